/*
 * Table-driven tests pin the exact issues each check emits, comparing whole VerificationIssue
 * values so category, field, message and severity all matter, with boundary cases on both sides of
 * every threshold. Repeat and Messages build long inputs and reduce results to message text, and
 * MustParse turns URL literals into GenericURL values for the canonical tests. GoodPage gives a
 * result that passes every check, and the Verify tests start from it or from a bare result to see
 * which issues appear and in what order. The last test builds its own Registry from a cached
 * vocabulary file and compares ValidateJSONLDErrors with direct Validate calls.
 */
#include "analysis/seo_checks.h"

#include <filesystem>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "analysis/jsonld_validation.h"
#include "analysis/seo_test_printers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"
#include "url/generic_url.h"

namespace orbisk::analysis {
namespace {

using model::VerificationIssue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Issues = std::vector<VerificationIssue>;

// Concatenates n copies of s; zero or a negative n gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Keeps only the messages, in order, for tests that check category and severity elsewhere.
std::vector<std::string> Messages(const Issues& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

// Braced in the struct's field order category, field, message, severity, not in Issue's argument
// order.
const VerificationIssue kMissingTitle{"meta", "title", "Missing page title", "error"};
const VerificationIssue kShortTitle{
    "meta", "title", "Title is too short (under 30 characters); consider expanding for SEO",
    "warning"};
const VerificationIssue kLongTitle{
    "meta", "title",
    "Title is too long (over 60 characters); may be truncated in search results", "warning"};
const VerificationIssue kMissingDescription{"meta", "description", "Missing meta description",
                                            "error"};
const VerificationIssue kShortDescription{
    "meta", "description", "Meta description is too short (under 120 characters)", "warning"};
const VerificationIssue kLongDescription{
    "meta", "description",
    "Meta description is too long (over 160 characters); may be truncated", "warning"};

TEST(VerifyMetaTest, TitleLengths) {
  // 140 characters keeps the description inside 120 to 160, so each case's result holds only title
  // issues.
  const std::string good_description = Repeat("d", 140);
  // The cases straddle both bounds: 29 and 61 warn, while 30 and 60 pass. The 31 CJK characters
  // take three bytes each and pass only because characters are counted, not bytes.
  struct Case {
    std::string title;
    Issues want;
  } cases[] = {
      {"", {kMissingTitle}},
      {" \t\n\u3000 ", {kMissingTitle}},
      {Repeat("a", 1), {kShortTitle}},
      {Repeat("a", 29), {kShortTitle}},
      {Repeat("a", 30), {}},
      {Repeat("a", 60), {}},
      {Repeat("a", 61), {kLongTitle}},
      // Code points, not bytes: 20 two-byte letters are short, 60 are fine.
      {Repeat("\u00e9", 20), {kShortTitle}},
      {Repeat("\u00e9", 60), {}},
      {Repeat("\u4e2d", 31), {}},
      // Unicode white space around the text does not count.
      {"\u00a0\u3000 " + Repeat("a", 29) + " \u2003", {kShortTitle}},
      {"  " + Repeat("a", 60) + "\n\n", {}},
      // Invalid bytes count one each.
      {Repeat("\xff", 30), {}},
  };
  for (const Case& c : cases) {
    // PrintToString shows escapes, so a failing white-space case stays readable.
    EXPECT_EQ(VerifyMeta(c.title, good_description), c.want) << ::testing::PrintToString(c.title);
  }
}

TEST(VerifyMetaTest, DescriptionLengths) {
  // 45 characters lies inside 30 to 60, so only description issues appear.
  const std::string good_title = Repeat("t", 45);
  // 119 and 161 warn, while 120 and 160 pass. The 150 two-byte letters take 300 bytes and would be
  // too long if bytes were counted.
  struct Case {
    std::string description;
    Issues want;
  } cases[] = {
      {"", {kMissingDescription}},
      {"   ", {kMissingDescription}},
      {Repeat("a", 119), {kShortDescription}},
      {Repeat("a", 120), {}},
      {Repeat("a", 160), {}},
      {Repeat("a", 161), {kLongDescription}},
      {Repeat("\u00fc", 150), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyMeta(good_title, c.description), c.want)
        << ::testing::PrintToString(c.description);
  }
  // Independent checks: both can fire, title first.
  EXPECT_EQ(VerifyMeta(" ", "\n"), (Issues{kMissingTitle, kMissingDescription}));
  // "short" has 5 characters and the description 200, giving one warning of each kind, title
  // first.
  EXPECT_EQ(VerifyMeta("short", Repeat("x", 200)), (Issues{kShortTitle, kLongDescription}));
}

TEST(VerifySocialTest, BlankTagsAreReported) {
  // A default OpenGraph is blank everywhere, so all three issues appear in title, description,
  // image order.
  EXPECT_EQ(VerifyOpenGraph({}),
            (Issues{{"open_graph", "og:title", "Missing og:title", "info"},
                    {"open_graph", "og:description", "Missing og:description", "info"},
                    {"open_graph", "og:image", "Missing og:image", "info"}}));
  // A description of one space is blank after trimming, so it alone is reported.
  EXPECT_EQ(VerifyOpenGraph({.title = "T", .description = " ", .image = "i.png", .url = ""}),
            (Issues{{"open_graph", "og:description", "Missing og:description", "info"}}));
  // The URL plays no part.
  EXPECT_THAT(VerifyOpenGraph({.title = "T", .description = "D", .image = "I", .url = ""}),
              IsEmpty());
  // A tab-only card is blank; the other fields, including a set title, do not matter.
  EXPECT_EQ(VerifyTwitterCard(
                {.card = "\t", .handle = "", .title = "x", .description = "", .image = "", .url = ""}),
            (Issues{{"twitter", "twitter:card", "Missing twitter:card", "info"}}));
  EXPECT_THAT(VerifyTwitterCard({.card = "summary",
                                  .handle = "",
                                  .title = "",
                                  .description = "",
                                  .image = "",
                                  .url = ""}), IsEmpty());
}

TEST(VerifyContentTest, ThinContentBelow300Words) {
  // The thin-content issue has an empty field.
  const VerificationIssue thin{
      "content", "",
      "Page has thin content (under 300 words); consider adding more substantive content",
      "info"};
  // 299 words are thin and exactly 300 are not, since only fewer than 300 is reported. In the last
  // case the repeated unit holds no separator at all, so the whole input is a single 1794-byte
  // word.
  struct Case {
    std::string text;
    bool thin;
  } cases[] = {
      {"", true},
      {Repeat("word ", 299), true},
      {Repeat("word ", 300), false},
      {Repeat(" \n\tword", 300), false},
      // No-break space and ideographic space separate words.
      {Repeat("w\u00a0", 150) + Repeat("w\u3000", 150), false},
      // Punctuation and invalid bytes are word characters, not separators.
      {Repeat("a,b.c\xff", 299), true},
  };
  for (const Case& c : cases) {
    // Printing only the first 40 bytes keeps failure output short for the long inputs.
    EXPECT_EQ(VerifyContent(c.text), c.thin ? Issues{thin} : Issues{})
        << ::testing::PrintToString(c.text.substr(0, 40));
  }
}

TEST(VerifyHTTPTest, StatusRedirectsAndSpeed) {
  const VerificationIssue redirects{"http", "redirect_count",
                                    "Too many redirects; consider simplifying the redirect chain",
                                    "warning"};
  const VerificationIssue slow{"http", "response_time",
                               "Slow response time; may affect user experience and SEO",
                               "warning"};
  // 200, 2, 2000 sits just under every threshold: 2 redirects are below 3, and 2000 ms is not
  // above 2000. 301 is an error because only 0 and 200 pass. The last case shows all three issues
  // in status, redirects, speed order.
  struct Case {
    int status;
    int redirects;
    int64_t ms;
    Issues want;
  } cases[] = {
      {0, 0, 0, {}},
      {200, 2, 2000, {}},
      {404, 0, 0, {{"http", "404", "HTTP 404; may affect indexing", "error"}}},
      {301, 0, 0, {{"http", "301", "HTTP 301; may affect indexing", "error"}}},
      {-1, 0, 0, {{"http", "-1", "HTTP -1; may affect indexing", "error"}}},
      {200, 3, 0, {redirects}},
      {200, 0, 2001, {slow}},
      {503, 7, 90000, {{"http", "503", "HTTP 503; may affect indexing", "error"}, redirects, slow}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyHTTP(c.status, c.redirects, c.ms), c.want)
        << c.status << " " << c.redirects << " " << c.ms;
  }
}

// On a parse failure records a non-fatal failure and returns a default GenericURL, so the rest of
// the table still runs.
url::GenericURL MustParse(std::string_view s) {
  absl::StatusOr<url::GenericURL> u = url::Parse(s);
  EXPECT_TRUE(u.ok()) << s << ": " << u.status();
  return u.ok() ? *u : url::GenericURL{};
}

TEST(CanonicalKeyTest, HostAndPathOnly) {
  // Port, query, fragment and user info drop out, and the host is lower-cased. Path case and
  // percent escapes stay. "///" strips to an empty path, so the key is the host alone. The IPv6
  // host appears without brackets, and the relative URL has no host, so its key is just the path.
  struct Case {
    std::string url;
    std::string key;
  } cases[] = {
      {"http://Example.com:8080/a/", "example.com/a"},
      {"https://example.com/a?x=1#f", "example.com/a"},
      {"https://user:pw@EXAMPLE.com", "example.com/"},
      {"https://example.com/", "example.com/"},
      {"https://example.com/A//", "example.com/A"},
      {"https://example.com/a%20b/", "example.com/a%20b"},
      {"https://example.com///", "example.com"},
      {"https://[::1]:80/x", "::1/x"},
      {"/relative/", "/relative"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicalKey(MustParse(c.url)), c.key) << c.url;
  }
}

TEST(IsWWWApexHostVariantTest, Table) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"https://example.com/a/", "https://www.example.com/a", true},
      {"https://WWW.example.com/a", "http://example.com:81/a/", true},
      {"https://example.com/a", "https://www.example.com/b", false},
      {"https://example.com/a", "https://example.com/a", false},
      {"https://www.example.com/", "https://www.example.com/", false},
      {"https://www.www.example.com/", "https://example.com/", false},
      {"https://www.example.com/", "https://example.org/", false},
      {"https://www./", "https://x/", false},
      {"https://www./", "https:///", false},
      {"https://m.example.com/", "https://example.com/", false},
  };
  for (const Case& c : cases) {
    const url::GenericURL a = MustParse(c.a), b = MustParse(c.b);
    // Each pair is checked in both argument orders, since these cases must give the same answer
    // either way.
    EXPECT_EQ(isWWWApexHostVariant(&a, &b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(isWWWApexHostVariant(&b, &a), c.want) << c.b << " vs " << c.a;
  }
  const url::GenericURL a = MustParse("https://www.example.com/");
  // A null on either side gives false.
  EXPECT_FALSE(isWWWApexHostVariant(&a, nullptr));
  EXPECT_FALSE(isWWWApexHostVariant(nullptr, &a));
}

TEST(VerifyCanonicalTest, Table) {
  // "/a/" resolves to the page's own key, and the padded canonical with a query, a fragment and an
  // upper-case host matches a page ending in a slash. The www case shows the info issue quoting
  // the resolved URL, and "../b?x=1" shows resolution against the page's directory.
  struct Case {
    std::string canonical;
    std::string page;
    Issues want;
  } cases[] = {
      {"", "https://example.com/a", {{"canonical", "", "Missing canonical URL", "warning"}}},
      {" \n ", "https://example.com/a", {{"canonical", "", "Missing canonical URL", "warning"}}},
      {"/a/", "https://example.com/a", {}},
      {" https://EXAMPLE.com/a?utm=1#top ", "https://example.com/a/", {}},
      {"https://www.example.com/a",
       "https://example.com/a/",
       {{"canonical", "canonical",
         "Canonical uses the alternate www/apex host (https://www.example.com/a). Prefer a 301 "
         "between hosts; canonical alone is a weaker signal.",
         "info"}}},
      {"https://example.com/b",
       "https://example.com/a/",
       {{"canonical", "canonical",
         "Canonical URL points to a different page (https://example.com/b)", "warning"}}},
      {"../b?x=1",
       "https://example.com/dir/a",
       {{"canonical", "canonical",
         "Canonical URL points to a different page (https://example.com/b?x=1)", "warning"}}},
      // Case of the path matters.
      {"/A", "https://example.com/a",
       {{"canonical", "canonical",
         "Canonical URL points to a different page (https://example.com/A)", "warning"}}},
      {"https://exa mple.com/\x01",
       "https://example.com/",
       {{"canonical", "canonical", "Canonical URL is not parseable: https://exa mple.com/\x01",
         "warning"}}},
      {"http://[::1", "https://example.com/",
       {{"canonical", "canonical", "Canonical URL is not parseable: http://[::1", "warning"}}},
      // An unparsable page URL silences the comparison, not the parse check.
      {"https://example.com/", "http://[::1", {}},
      {"http://a\x7f", "http://[::1",
       {{"canonical", "canonical", "Canonical URL is not parseable: http://a\x7f", "warning"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyCanonical(c.canonical, c.page), c.want)
        << ::testing::PrintToString(c.canonical) << " on " << c.page;
  }
}

// The text after the count words, so expected messages prepend "1 image " or "N images ".
constexpr char kAltMessage[] =
    "is missing or has empty alt text; add alt attributes for accessibility and SEO";

TEST(VerifyImageAltsTest, CountsImagesWithoutAlt) {
  // In the four-image case, '' and a value of a space plus a no-break space are both blank, one
  // image has alt=x and one has no alt, giving 3.
  struct Case {
    std::string html;
    std::string message;  // "" = no issue
  } cases[] = {
      {"", ""},
      {"   \n", ""},
      {"<p>no images</p>", ""},
      {"<img src=a alt='A cat'><IMG SRC=b ALT=dog>", ""},
      {"<img src=a>", absl::StrCat("1 image ", kAltMessage)},
      {"<img alt=''><img alt=' \u00a0'><img alt=x><img>", absl::StrCat("3 images ", kAltMessage)},
      // Only the first of duplicate attributes counts.
      {"<img alt='' alt='second'>", absl::StrCat("1 image ", kAltMessage)},
      {"<img alt='first' alt=''>", ""},
      // Images inside unclosed markup, templates and noscript still count.
      {"<div><p><img><template><img></template><noscript><img alt=n></noscript>",
       absl::StrCat("2 images ", kAltMessage)},
  };
  for (const Case& c : cases) {
    // Wrapping in string_view selects the text overload, which parses the HTML itself.
    const Issues got = VerifyImageAlts(std::string_view(c.html));
    if (c.message.empty()) {
      EXPECT_THAT(got, IsEmpty()) << c.html;
    } else {
      EXPECT_EQ(got, (Issues{{"images", "alt", c.message, "warning"}})) << c.html;
    }
  }
}

TEST(VerifyIconTest, Table) {
  const Issues missing{{"icon", "favicon",
                        "No favicon or app icon found in HTML (add link rel=\"icon\" or "
                        "apple-touch-icon if not relying on root /favicon.ico)",
                        "info"}};
  // rel may use any case and padding, but href must be non-blank and only link elements count.
  // With duplicate attributes, the first rel and first href decide, so the empty href wins.
  struct Case {
    std::string html;
    bool found;
  } cases[] = {
      {"<link rel='shortcut icon' href='/f.ico'>", true},
      {"<link rel=' Apple-Touch-Icon ' href='a.png'>", true},
      {"<link rel=mask-icon href=m.svg>", true},
      {"<body><link rel=icon href=x></body>", true},
      {"<link rel=icon href=''>", false},
      {"<link rel=icon href='  '>", false},
      {"<link rel=icon>", false},
      {"<link rel='' href=x><link rel=stylesheet href=s.css>", false},
      {"<a rel=icon href=x>icon</a>", false},
      {"<link rel=icon href='' rel=x href=y>", false},
      {"<p>plain page</p>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyIcon(std::string_view(c.html)), c.found ? Issues{} : missing) << c.html;
  }
  // Blank HTML gives nothing.
  EXPECT_THAT(VerifyIcon(std::string_view(" \n ")), IsEmpty());
}

TEST(VerifyXRobotsTagTest, Table) {
  const std::string prefix = "Page has X-Robots-Tag that may prevent indexing or following: ";
  // The expected list is lower-case and in directive-list order, whatever the header's own order
  // or case. A directive after a prefix still matches because matching is by substring.
  struct Case {
    std::string value;
    std::string found;  // "" = no issue
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"max-snippet:50", ""},
      {"index, follow", ""},
      {"NOINDEX, NoFollow", "noindex, nofollow"},
      {"none", "none"},
      {"googlebot: noarchive", "noarchive"},
      // Substrings: "noimageindex" contains "index" but not "noindex".
      {"noimageindex", "noimageindex"},
      {"nosnippet,noindex,none", "noindex, none, nosnippet"},
      {"unavailable_after: 2030", ""},
  };
  for (const Case& c : cases) {
    const Issues want = c.found.empty()
                            ? Issues{}
                            : Issues{{"x_robots_tag", "X-Robots-Tag", prefix + c.found, "warning"}};
    EXPECT_EQ(VerifyXRobotsTag(c.value), want) << c.value;
  }
}

TEST(VerifyWebMCPTest, OneWarningPerUndescribedTool) {
  const std::string msg =
      "WebMCP tool is missing a description. AI agents won't know how to use it.";
  // The first tool has a description and gives nothing. The second has a blank one, and the third,
  // with an empty name, gets the field "tool:".
  const std::vector<model::WebMCPTool> tools = {
      {"search", "Search the site", "declarative"},
      {"book table", "  ", "{}"},
      {"", "", "declarative"},
  };
  EXPECT_EQ(VerifyWebMCP(tools), (Issues{{"webmcp", "tool:book table", msg, "warning"},
                                         {"webmcp", "tool:", msg, "warning"}}));
  EXPECT_THAT(VerifyWebMCP({}), IsEmpty());
}

// A page that passes every check.
model::Result GoodPage() {
  // The title has 46 characters and the description 150, trimmed to 149, both inside their ranges.
  // The page URL with a trailing slash and the canonical without one share the key
  // "example.com/guide". h1_count is set directly because Verify reads the count, not the markup.
  model::Result r;
  r.url = "https://example.com/guide/";
  r.title = "A complete guide to auditing your site's pages";
  r.description = Repeat("Everything about page audits. ", 5);
  r.html =
      "<html><head><link rel=icon href=/favicon.ico></head>"
      "<body><h1>Guide</h1><img src=a.png alt='chart'></body></html>";
  r.text = Repeat("word ", 300);
  r.jsonld = nlohmann::json::array({{{"@type", "Article"}}});
  r.open_graph = {"T", "D", "I", r.url};
  r.twitter_graph = {"summary", "", "", "", "", r.url};
  r.status_code = 200;
  r.h1_count = 1;
  r.canonical_url = "https://example.com/guide";
  r.content_encoding = "br";
  return r;
}

TEST(VerifyTest, GoodPageHasNoIssues) { EXPECT_THAT(Verify(GoodPage()), IsEmpty()); }

TEST(VerifyTest, EveryCheckInOrder) {
  // Every field is chosen so that each check fires once: blank meta and social tags and no text,
  // status 500, 4 redirects, 2500 ms, two H1s, a www canonical, an empty JSON-LD array, two images
  // without alt and no icon link, noindex, no encoding, a robots.txt block and a tool without a
  // description.
  model::Result r;
  r.url = "https://example.com/a";
  r.html = "<title>x</title><img src=1><img src=2><h1>a</h1><h1>b</h1>";
  r.jsonld = nlohmann::json::array();
  r.status_code = 500;
  r.redirect_count = 4;
  r.response_time_ms = 2500;
  r.h1_count = 2;
  r.canonical_url = "https://www.example.com/a";
  r.x_robots_tag = "noindex";
  r.robots_disallowed = true;
  r.webmcp_tools = {{"t", "", ""}};
  const Issues got = Verify(r);
  std::vector<std::string> order;
  for (const auto& i : got) order.push_back(absl::StrCat(i.category, "/", i.field));
  EXPECT_THAT(order,
              ElementsAre("meta/title", "meta/description", "open_graph/og:title",
                          "open_graph/og:description", "open_graph/og:image",
                          "twitter/twitter:card", "content/", "http/500", "http/redirect_count",
                          "http/response_time", "h1/", "canonical/canonical", "jsonld/",
                          "images/alt", "icon/favicon", "x_robots_tag/X-Robots-Tag",
                          "compression/Content-Encoding", "robots/robots.txt", "webmcp/tool:t"));
  // Index 10 is the H1 issue: 2 meta, 3 Open Graph, 1 Twitter, 1 content and 3 HTTP issues precede
  // it.
  EXPECT_EQ(got[10].message, "Multiple H1 headings; consider using a single H1 per page");
  EXPECT_EQ(got[10].severity, "info");
  EXPECT_EQ(got[12], (VerificationIssue{"jsonld", "", "No JSON-LD structured data found on this page",
                                        "info"}));
  EXPECT_EQ(got[16].message,
            "Response is not compressed; consider enabling gzip or brotli compression to reduce "
            "bandwidth");
  EXPECT_EQ(got[17], (VerificationIssue{"robots", "robots.txt",
                                        "URL is disallowed by robots.txt for this user agent",
                                        "warning"}));
}

TEST(VerifyTest, BareResultOfFailedFetch) {
  model::Result r;
  // With no HTML the image and icon checks are skipped, and a blank X-Robots-Tag, no robots.txt
  // block and no tools add nothing, leaving 12 messages; 12 ms is fast.
  r.url = "https://example.com/missing";
  r.status_code = 404;
  r.response_time_ms = 12;
  EXPECT_THAT(Messages(Verify(r)),
              ElementsAre("Missing page title", "Missing meta description", "Missing og:title",
                          "Missing og:description", "Missing og:image", "Missing twitter:card",
                          ::testing::StartsWith("Page has thin content"),
                          "HTTP 404; may affect indexing", "Missing H1 heading",
                          "Missing canonical URL", "No JSON-LD structured data found on this page",
                          ::testing::StartsWith("Response is not compressed")));
}

TEST(VerifyTest, JSONLDPresenceNeedsANonEmptyList) {
  // Null, an empty array, an object and a string each lack a non-empty list.
  for (const nlohmann::json& v :
       {nlohmann::json(), nlohmann::json::array(), nlohmann::json::object({{"@type", "A"}}),
        nlohmann::json("text")}) {
    model::Result r = GoodPage();
    r.jsonld = v;
    EXPECT_EQ(Messages(Verify(r)),
              std::vector<std::string>{"No JSON-LD structured data found on this page"})
        << v.dump();
  }
  model::Result r = GoodPage();
  // An array holding one null passes, since presence looks only at the list and not at its
  // entries.
  r.jsonld = nlohmann::json::array({nullptr});
  EXPECT_THAT(Verify(r), IsEmpty());
}

TEST(VerifyTest, UsesTheGivenDocument) {
  model::Result r = GoodPage();
  // The document handed in is the one checked: here it has no icon link.
  absl::StatusOr<html::Document> other = html::Document::Parse("<img src=x>");
  ASSERT_TRUE(other.ok());
  // Two issues appear even though r.html has an icon link and an image with alt, because only the
  // given document is read.
  EXPECT_THAT(Messages(Verify(r, &*other)),
              ElementsAre(absl::StrCat("1 image ", kAltMessage), ::testing::StartsWith("No favicon")));
  // Blank HTML skips the markup checks even with a document.
  r.html = " \n\t";
  EXPECT_THAT(Verify(r, &*other), IsEmpty());
  // With blank HTML and no document nothing is parsed, and the rest of GoodPage passes.
  EXPECT_THAT(Verify(r), IsEmpty());
}

TEST(ValidateJSONLDErrorsTest, RunsTheValidatorWithTheFirstMode) {
  // The real vocabulary from a cache file that counts as fresh, no network.
  const std::string vocab = std::string(ORBISK_TESTDATA) + "/schemaorg/schemaorg-all-https.jsonld";
  ASSERT_TRUE(std::filesystem::exists(vocab));
  const absl::Time modified = absl::FromChrono(
      std::filesystem::file_time_type::clock::to_sys(std::filesystem::last_write_time(vocab)));
  RegistryOptions options;
  options.cache_path = vocab;
  options.base_url = "http://127.0.0.1:9";
  options.clock = [modified] { return modified + absl::Hours(1); };
  Registry registry(options);

  // The last breadcrumb lacks "item": only strict mode objects to that.
  const nlohmann::json data = nlohmann::json::parse(R"([{
    "@context": "https://schema.org", "@type": "BreadcrumbList",
    "itemListElement": [
      {"@type": "ListItem", "position": 1, "name": "Home", "item": "https://example.com/"},
      {"@type": "ListItem", "position": 2, "name": "Here"}]}])");
  // No modes gives the same errors as Validate with mode "".
  const auto strict = ValidateJSONLDErrors(registry, data);
  // Only "google" is used; the second mode is ignored.
  const auto google = ValidateJSONLDErrors(registry, data, {"google", "strict"});
  EXPECT_EQ(strict, Validate(registry, data, {""}));
  EXPECT_EQ(google, Validate(registry, data, {"google"}));
  EXPECT_NE(strict, google);
  // The registry was filled from the cache file alone and is complete.
  EXPECT_TRUE(registry.IsLoaded());
  EXPECT_FALSE(registry.IsIncomplete());

  EXPECT_THAT(ValidateJSONLDErrors(registry, nlohmann::json()), IsEmpty());
  // The registry-free form returns on null before reaching GetRegistry.
  EXPECT_THAT(ValidateJSONLDErrors(nlohmann::json(), {"google"}), IsEmpty());
}

}  // namespace
}  // namespace orbisk::analysis
