// Reading robots.txt and deciding whether a URL may be crawled, after the
// Robots Exclusion Protocol (RFC 9309):
//
//  - a group is a run of consecutive User-agent lines followed by its rules;
//    blank lines and other fields (Sitemap, Crawl-delay, unknown ones) do not
//    end the run, an Allow or Disallow line does;
//  - the crawler's user agent is reduced to its product token (its leading
//    run of letters, "_" and "-": "Orbisk/1.0" -> "Orbisk") and compared with
//    each User-agent value's token without regard to letter case; the rules of
//    every group naming the token are merged, and only when no group names it
//    do the groups of "*" apply;
//  - Allow and Disallow patterns match from the start of the path and query,
//    "*" matching any run of octets and a final "$" anchoring the end; the
//    longest pattern (in octets) wins and Allow wins a tie; an empty pattern
//    matches nothing; /robots.txt itself is always allowed.
//
// Patterns are compared as octets after percent-encoding their non-ASCII
// bytes; hex digits of %XX escapes are compared without regard to case. A URL
// is expected as it goes on the wire (already percent-encoded, as every
// serialised URL is); escapes of unreserved characters are not decoded, so
// "%62" and "b" stay different, as the reference crawlers treat them.
//
// Limits: the first 512,000 bytes (500 KiB) of a file are read, in whole
// lines; a line is read up to its first 16,663 bytes. Matching costs time
// linear in the pattern and path, however many "*" a pattern holds.
//
// Everything here is pure; a `Rules` value and a `RobotsTester` are immutable
// once built and safe to use from any number of threads.
#ifndef ORBISK_CRAWL_ROBOTS_H_
#define ORBISK_CRAWL_ROBOTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace orbisk::robots {

// Bytes of a robots.txt file that `Parse` reads; the rest, and the line the
// limit cuts through, are ignored.
inline constexpr size_t kMaxParseBytes = 512000;
// Bytes of one line that `Parse` reads; the rest of the line is ignored.
inline constexpr size_t kMaxLineBytes = 16663;
// Bytes of the robots.txt response body the fetch reads; the rest is ignored.
inline constexpr size_t kMaxFetchBytes = 1048576;

// One Allow or Disallow line of the group that applies.
struct Rule {
  bool allow = false;
  // The value as written in the file, blanks and comment removed.
  std::string pattern;
};

// What `Rules::Test` decided for one URL.
struct TestResult {
  bool allowed = true;
  // The path and query that were matched ("/" when the URL has neither).
  std::string path;
  // The Disallow pattern (as written) that made the URL not allowed; empty
  // when allowed.
  std::string matched_rule;
};

// The rules of the group(s) that apply to one user agent.
class Rules {
 public:
  // No rules: everything is allowed.
  Rules() = default;

  // Decides for a URL (absolute, scheme-relative "//host/..." or a bare path;
  // the fragment is ignored). An empty text is the path "/".
  TestResult Test(std::string_view url) const;

  // The rules in the order they are tried: longest pattern first, Allow
  // before Disallow at equal length, then in file order. Empty patterns are
  // left out.
  std::vector<Rule> rules() const;

 private:
  friend Rules Parse(std::string_view, std::string_view);
  friend bool PatternMatches(std::string_view, std::string_view);

  // One rule made ready for matching.
  struct Compiled {
    Rule rule;
    std::string octets;  // normalised pattern without its "$" anchor
    bool anchored = false;
    size_t priority = 0;  // normalised length in octets, "$" included
    // The pieces between the "*"s, as offsets into `octets`; every piece but
    // the first carries the KMP failure table that finds it in the path.
    struct Piece {
      uint32_t begin = 0;
      uint32_t size = 0;
      std::vector<uint32_t> failure;
    };
    std::vector<Piece> pieces;
  };

  static Compiled Compile(Rule rule);
  static bool Matches(const Compiled& c, std::string_view path);

  std::vector<Compiled> compiled_;
};

// Reads a robots.txt text for one user agent and returns the rules of the
// groups that apply to it (see above). Never fails: lines that cannot be read
// are skipped. A User-agent, Allow or Disallow line may also omit the colon
// when its value is a single word ("disallow /private").
Rules Parse(std::string_view robots_txt, std::string_view user_agent);

// The product token of a user agent: its leading run of ASCII letters, "_"
// and "-" after trimming ("Orbisk/1.0" -> "Orbisk"); empty when there is
// none.
std::string ProductToken(std::string_view user_agent);

// Whether the value of a User-agent line applies to a crawler whose product
// token is `token`: "*" applies to everyone; otherwise the value's own product
// token must equal `token`, letter case ignored. An empty value or token
// matches nothing but "*".
bool UserAgentMatches(std::string_view value, std::string_view token);

// Whether an Allow or Disallow value matches a path (and query) under the
// rules above; an empty pattern matches nothing.
bool PatternMatches(std::string_view pattern, std::string_view path);

// Answers true when robots.txt does not allow the URL.
using RobotsTester = std::function<bool(std::string_view url)>;

// A tester that allows every URL: used when there is no client or start URL,
// and when fetching robots.txt failed.
RobotsTester AllowAllTester();

// The response to GET <scheme>://<host>[:port]/robots.txt of the start URL.
struct FetchedRobots {
  int status = 0;
  // The first kMaxFetchBytes bytes of the body at most.
  std::string body;
};

// The "User-Agent" header for the robots.txt request, and the agent the rules
// are chosen for: the trimmed user agent, or "Orbisk" when it is blank.
std::string RobotsUserAgent(std::string_view user_agent);

// Builds the crawl's tester from the robots.txt fetch, which the crawl engine
// makes once per crawl: GET of the start URL's scheme and host (port
// included) with the path "/robots.txt", sent through the crawl's own client
// (its transport layers, timeout and redirect policy apply) with
// RobotsUserAgent(user_agent) as "User-Agent", reading at most kMaxFetchBytes
// of the body. `fetched` holds an
// error when the request could not be built, the exchange failed or the body
// could not be read; that, or a status of 400 or above, gives a tester that
// allows everything. Otherwise the body is parsed for
// RobotsUserAgent(user_agent) and the tester answers from `Rules::Test`.
RobotsTester TesterFromFetch(const absl::StatusOr<FetchedRobots>& fetched,
                             std::string_view user_agent);

}  // namespace orbisk::robots

#endif  // ORBISK_CRAWL_ROBOTS_H_
