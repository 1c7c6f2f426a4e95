// Generic-syntax URLs (RFC 3986), as the desktop application sharing the
// database parses them:
// Parse, ParseRequestURI, ResolveReference (RFC 3986 section 5.2 with
// dot-segment removal), escaped path and fragment, host name and port, query
// values, and a String serialisation that round-trips. Error texts are the
// ones that package prints, e.g.
//   parse "http://a b/": invalid character " " in host name
//
// The URL keys, the SEO checks and the link graph use it wherever the system
// says "parse as a URL" or "resolve as a reference".
//
// Thread-safety: GenericURL is a value type; all functions are re-entrant.
#ifndef ORBISK_URL_GENERIC_URL_H_
#define ORBISK_URL_GENERIC_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace orbisk::url {

// User name and optional password of a URL, stored decoded.
struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;

  // "user" or "user:password", escaped for the userinfo component.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

// Query parameters: key -> values in order of appearance. Keys are sorted,
// so Encode() is deterministic.
class QueryValues {
 public:
  // First value of `key`, or "" when absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const { return values_.find(std::string(key)) != values_.end(); }
  void Add(std::string key, std::string value) {
    values_[std::move(key)].push_back(std::move(value));
  }
  void Set(std::string key, std::string value) {
    values_[std::move(key)] = {std::move(value)};
  }
  void Del(std::string_view key) { values_.erase(std::string(key)); }
  // "a=1&b=2" with keys sorted and query-component escaping.
  std::string Encode() const;
  const std::map<std::string, std::vector<std::string>>& values() const { return values_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

// A parsed URL: [scheme:][//[userinfo@]host][/]path[?query][#fragment], or
// scheme:opaque[?query][#fragment].
struct GenericURL {
  std::string scheme;              // lower case
  std::string opaque;              // encoded opaque data
  std::optional<Userinfo> user;    // absent when the URL has no "@"
  std::string host;                // "host" or "host:port", decoded
  std::string path;                // decoded path
  std::string raw_path;            // encoded path hint (see EscapedPath)
  bool omit_host = false;          // "scheme:/path" form: no empty authority
  bool force_query = false;        // a "?" with an empty query
  std::string raw_query;           // encoded query, without "?"
  std::string fragment;            // decoded fragment, without "#"
  std::string raw_fragment;        // encoded fragment hint

  // The escaped path: raw_path when it is a valid encoding of path,
  // otherwise path escaped.
  std::string EscapedPath() const;
  // The escaped fragment, chosen like EscapedPath.
  std::string EscapedFragment() const;
  // Sets path and raw_path from an escaped path; fails on a bad escape.
  absl::Status SetPath(std::string_view escaped);
  // Sets fragment and raw_fragment from an escaped fragment.
  absl::Status SetFragment(std::string_view escaped);

  // Host without port and without IPv6 brackets.
  std::string Hostname() const;
  // Port digits, or "" when there is none.
  std::string Port() const;
  // Parsed raw_query; malformed pairs are dropped.
  QueryValues Query() const;
  // True when the URL has a scheme.
  bool IsAbs() const { return !scheme.empty(); }
  // The encoded path?query (or opaque?query) as sent in an HTTP request.
  std::string RequestURI() const;
  // The URL reassembled into a valid URL string.
  std::string String() const;
  // String() with the password replaced by "xxxxx".
  std::string Redacted() const;

  // Resolves `ref` against this URL per RFC 3986 section 5.2. Never fails.
  GenericURL ResolveReference(const GenericURL& ref) const;
  // Parses `ref` and resolves it against this URL.
  absl::StatusOr<GenericURL> Parse(std::string_view ref) const;
};

// Parses a URL or relative reference. Errors read
// `parse "<input>": <reason>`, the input quoted as common/text.h's Quote
// does, e.g.
// `parse "http://[::1": missing ']' in host`,
// `parse ":x": missing protocol scheme`,
// `parse "http://x/%zz": invalid URL escape "%zz"`,
// `parse "http://x\n": net/url: invalid control character in URL`.
absl::StatusOr<GenericURL> Parse(std::string_view raw_url);

// Parses a URL as received in an HTTP request line: absolute URI or absolute
// path, no fragment. Errors as Parse.
absl::StatusOr<GenericURL> ParseRequestURI(std::string_view raw_url);

// Parses "a=1&b=2". Returns the first error met (e.g. "invalid semicolon
// separator in query"); pairs that parse are stored either way.
absl::Status ParseQuery(std::string_view query, QueryValues* out);

// Escaping for one path segment ("/" becomes %2F) and for a query component
// (space becomes "+").
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);
// Inverses; InvalidArgument `invalid URL escape "%zz"` on a bad escape.
absl::StatusOr<std::string> PathUnescape(std::string_view s);
absl::StatusOr<std::string> QueryUnescape(std::string_view s);


}  // namespace orbisk::url

#endif  // ORBISK_URL_GENERIC_URL_H_
