/*
 * Checks BuildResultFromHTML and its helpers (JSON-LD extraction, character reference decoding,
 * link counting, same-site link lists, content hashing, WebMCP form tools and custom extractors)
 * against small inline pages and a reader-view corpus under ORBISK_TESTDATA. Every built page goes
 * through Input, which fixes the site domain to "fakehost" and attaches one Registry loaded once
 * from the bundled vocabulary, and usually through Build, which unwraps the StatusOr and records a
 * failure on error. Table-driven tests loop over their cases under SCOPED_TRACE, so a failed
 * expectation names its case. The corpus tests check rules that must hold on every page, figures
 * hand-counted on two pages, and that concurrent callers get the same results as a lone caller.
 */
#include "analysis/builder.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/builder_extractors.h"
#include "analysis/builder_jsonld.h"
#include "analysis/builder_links.h"
#include "analysis/jsonld_registry.h"
#include "absl/strings/escaping.h"
#include "common/hash.h"
#include "common/text.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"
#include "html/text.h"
#include "nlohmann/json.hpp"

namespace orbisk::model {
// Lets gtest print a VerificationIssue in failure messages as its four text fields instead of raw
// bytes; it has to live in the model namespace for argument-dependent lookup to find it.
void PrintTo(const VerificationIssue& i, std::ostream* os) {
  *os << "{" << i.category << " | " << i.field << " | " << i.severity << " | " << i.message
      << "}";
}
}  // namespace orbisk::model

namespace orbisk::analysis {
namespace {

using model::VerificationIssue;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Default page URL for Input; its host equals the "fakehost" site domain Input sets, so relative
// links on test pages resolve to same-site URLs.
constexpr char kPageURL[] = "http://fakehost/test/page.html";

// Returns the whole file as raw bytes; a file that cannot be opened gives an empty string, not an
// error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A parse failure is recorded with its status through EXPECT, so the test continues past it.
html::Document Parse(std::string_view html) {
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  EXPECT_TRUE(doc.ok()) << doc.status();
  return *std::move(doc);
}

// A registry that reads the real vocabulary from a fresh cache file and can
// never reach the network.
Registry& TestRegistry() {
  // Built once by the function-local static and never deleted, so every test, and every thread in
  // the concurrency test, shares one loaded registry. The directory name carries the process id so
  // test processes running side by side do not write the same cache file.
  static Registry* registry = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("builder_test_vocab_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "schemaorg-all-https.jsonld";
    // The bundled vocabulary is copied into the cache path, so LoadDefinitions reads its
    // definitions from there.
    std::ofstream(file, std::ios::binary)
        << ReadFile(std::string(ORBISK_TESTDATA) + "/schemaorg/schemaorg-all-https.jsonld");
    RegistryOptions options;
    options.cache_path = file.string();
    options.base_url = "http://127.0.0.1:9";
    auto* r = new Registry(options);
    EXPECT_TRUE(r->LoadDefinitions().ok());
    // The cache directory is removed right after loading, and tests keep using the registry, which
    // therefore works from what LoadDefinitions already read.
    std::filesystem::remove_all(dir);
    return r;
  }();
  return *registry;
}

// Every page built through here gets site domain "fakehost" and the shared registry; tests change
// other PageInput fields themselves before building.
PageInput Input(std::string html, std::string page_url = kPageURL) {
  PageInput in;
  in.html = std::move(html);
  in.page_url = std::move(page_url);
  in.site_domain = "fakehost";
  in.registry = &TestRegistry();
  return in;
}

// On failure an empty Result is returned after the failed expectation, so the remaining
// expectations of the test still run and report.
model::Result Build(PageInput in) {
  absl::StatusOr<BuiltPage> built = BuildResultFromHTML(std::move(in));
  EXPECT_TRUE(built.ok()) << built.status();
  if (!built.ok()) return {};
  return std::move(built->result);
}

// Keeps the messages of one category in their original order, so tests can compare exact sequences
// with ElementsAre or vector equality.
std::vector<std::string> Messages(const std::vector<VerificationIssue>& issues,
                                  std::string_view category) {
  std::vector<std::string> out;
  for (const VerificationIssue& i : issues) {
    if (i.category == category) out.push_back(i.message);
  }
  return out;
}

// --- the fields of the table -------------------------------------------

TEST(BuildResultFromHTMLTest, FillsTheFieldsFromThePage) {
  // The page holds duplicates and wrong-case variants on purpose: two lowercase descriptions, one
  // "Description", and "Canonical" next to "canonical", so the expectations below pin which one
  // wins.
  const std::string html = R"(<!DOCTYPE html><html><head>
<title>Doc title</title>
<meta name="description" content="First description">
<meta name="description" content="Second description">
<meta name="Description" content="Wrong case">
<meta property="og:title" content="OG T"><meta property="og:description" content="OG D">
<meta property="og:image" content="/og.png"><meta property="og:url" content="http://other/">
<meta name="twitter:card" content="summary"><meta name="twitter:site" content="@site">
<meta name="twitter:title" content="TW T"><meta name="twitter:description" content="TW D">
<meta name="twitter:image" content="/tw.png">
<link rel="Canonical" href="/wrong-case"><link rel="canonical" href="../as-written">
</head><body>
  <h1>One</h1><h1>Two</h1><svg><title>Icon</title></svg>
  <img src="a.png"><img src="b.png" alt="b"><picture><img src="c.png"></picture>
</body></html>)";
  PageInput in = Input(html);
  in.status_code = 200;
  in.redirect_count = 2;
  in.redirect_chain = {"http://fakehost/a", "http://fakehost/b", kPageURL};
  in.response_time_ms = 1234;
  in.content_encoding = "gzip";
  in.x_robots_tag = "noarchive";
  in.security_headers = SecurityHeaderMap{{"X-Frame-Options", "DENY"}};
  in.robots_disallowed = true;
  // Build takes its input by value, so `in` stays intact for the redirect_chain comparison below.
  const model::Result r = Build(in);

  // The id does not depend on the HTML: BadInputGivesAResult expects this same value for very
  // different pages at the same URL.
  EXPECT_EQ(r.id, "2eef602b-5ab3-5c9e-89e2-8f6faf08afe9");
  EXPECT_EQ(r.url, kPageURL);
  EXPECT_EQ(r.title, "Doc titleIcon");  // the SVG title joins the document title
  EXPECT_EQ(r.description, "First description");
  EXPECT_EQ(r.html, html);
  EXPECT_EQ(r.open_graph, (model::OpenGraph{"OG T", "OG D", "/og.png", kPageURL}));
  EXPECT_EQ(r.twitter_graph,
            (model::TwitterGraph{"summary", "@site", "TW T", "TW D", "/tw.png", kPageURL}));
  // The canonical href is kept as written, not resolved, and rel matching is case-sensitive, so
  // the "Canonical" link before it is skipped.
  EXPECT_EQ(r.canonical_url, "../as-written");
  EXPECT_EQ(r.h1_count, 2);
  // The img inside picture counts too: a.png, b.png and c.png give 3, with or without alt.
  EXPECT_EQ(r.image_count, 3);
  EXPECT_EQ(r.text, "\n  OneTwoIcon\n  \n");  // body text, not trimmed
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.redirect_count, 2);
  EXPECT_EQ(r.redirect_chain, in.redirect_chain);
  EXPECT_EQ(r.response_time_ms, 1234);
  EXPECT_EQ(r.content_encoding, "gzip");
  EXPECT_EQ(r.x_robots_tag, "noarchive");
  EXPECT_EQ(r.security_headers, (std::map<std::string, std::string>{{"X-Frame-Options", "DENY"}}));
  EXPECT_TRUE(r.robots_disallowed);
  EXPECT_TRUE(r.jsonld.is_null());  // no JSON-LD on the page
  // The default Input has no security headers set, yet a grade and findings are still produced.
  EXPECT_FALSE(r.security_grade.empty());
  EXPECT_FALSE(r.security_verification_errors.empty());
  EXPECT_FALSE(r.accessibility_scanned);
}

TEST(BuildResultFromHTMLTest, AttributesMissingOnFoundElementsGiveEmptyText) {
  const model::Result r = Build(Input(
      R"(<head><meta name="description"><meta property="og:title"><link rel="canonical">
         </head><body>x</body>)"));
  EXPECT_EQ(r.description, "");
  EXPECT_EQ(r.open_graph.title, "");
  EXPECT_EQ(r.canonical_url, "");
}

// U+00A0 and U+3000 separate words like ASCII space: "one", "two", "three", "four" give 4.
TEST(BuildResultFromHTMLTest, WordCountPrefersMainContentThenBodyText) {
  // Too little prose for either extractor: the body text counts.
  const model::Result tiny = Build(Input("<body>  one\u00a0two\u3000three\n four </body>"));
  EXPECT_EQ(tiny.word_count, 4);

  // Twelve paragraphs of prose give the main-content extractor enough text to pick the article
  // over the nav and footer.
  std::string article = "<html><body><nav><a href='/'>Home</a> <a href='/x'>X</a></nav><article>";
  for (int i = 0; i < 12; ++i) {
    article += "<p>This paragraph carries the article text, with enough words, commas, and "
               "sentences to look like real prose to an extractor.</p>";
  }
  article += "</article><footer>Copyright footer words here</footer></body></html>";
  const model::Result r = Build(Input(article));
  ASSERT_FALSE(r.main_content_html.empty());
  // Each paragraph has 20 words when split on spaces ("This" through "extractor."), so 12
  // paragraphs give 240; the two nav links and the four footer words would raise it if counted.
  EXPECT_EQ(r.word_count, 12 * 20);  // the navigation and footer are not counted
}

TEST(BuildResultFromHTMLTest, SecuritySchemeComesFromThePageURL) {
  // Counts strict_transport_security findings for a page with an empty header map: a missing HSTS
  // header is reported only when the page is treated as https.
  auto hsts_issues = [](std::string page_url) {
    PageInput in = Input("<body>x</body>", std::move(page_url));
    in.security_headers = SecurityHeaderMap{};
    int n = 0;
    for (const VerificationIssue& i : Build(std::move(in)).security_verification_errors) {
      n += i.category == "strict_transport_security";
    }
    return n;
  };
  EXPECT_EQ(hsts_issues("http://fakehost/"), 0);
  EXPECT_EQ(hsts_issues("https://fakehost/"), 1);
  EXPECT_EQ(hsts_issues("//fakehost/no-scheme"), 1);  // no scheme: https
  // "%zz" does not parse as a URL, and the check then behaves as for https rather than skipping.
  EXPECT_EQ(hsts_issues("%zz"), 1);                   // does not parse: https
}

TEST(BuildResultFromHTMLTest, AbsentSecurityHeadersAreCheckedAsAnEmptyMap) {
  PageInput in = Input("<body>x</body>");
  // nullopt is treated like an empty header map: nothing is stored, but every header check still
  // runs and yields findings and a grade.
  in.security_headers = std::nullopt;
  const model::Result r = Build(std::move(in));
  EXPECT_TRUE(r.security_headers.empty());
  EXPECT_FALSE(r.security_verification_errors.empty());
  EXPECT_FALSE(r.security_grade.empty());
}

// --- issues -------------------------------------------------------------

TEST(BuildResultFromHTMLTest, IssuesComeAsChecksThenJSONLDThenHreflang) {
  // One invalid hreflang code, one valid JSON-LD block and one malformed block, so each issue
  // source contributes at least one entry.
  const std::string html = R"(<head>
<link rel="alternate" hreflang="not a code!" href="/fr/">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"Article"}</script>
<script type="application/ld+json">{broken</script>
</head><body>x</body>)";
  const model::Result r = Build(Input(html));
  const std::vector<VerificationIssue>& issues = r.seo_verification_errors;
  ASSERT_FALSE(issues.empty());
  // The parse issue opens the JSON-LD block, validation findings follow it,
  // the hreflang issue closes the list.
  size_t parse_at = issues.size();
  for (size_t i = 0; i < issues.size(); ++i) {
    if (issues[i].field == "parse") parse_at = i;
  }
  ASSERT_LT(parse_at, issues.size());
  // The malformed block is script 2 because blocks are numbered in document order from 1,
  // including the valid one before it.
  EXPECT_EQ(issues[parse_at].message,
            "JSON-LD script 2 is not valid JSON: invalid character 'b' looking for beginning "
            "of object key string");
  ASSERT_LT(parse_at + 1, issues.size());
  EXPECT_EQ(issues[parse_at + 1].category, "jsonld");
  // The bound i + 1 < size leaves out the last issue, which must be the hreflang one.
  for (size_t i = parse_at + 1; i + 1 < issues.size(); ++i) {
    EXPECT_EQ(issues[i].category, "jsonld") << i;
    EXPECT_FALSE(issues[i].severity.empty()) << i;
  }
  EXPECT_EQ(issues.back().category, "hreflang");
  for (size_t i = 0; i < parse_at; ++i) {
    EXPECT_NE(issues[i].category, "jsonld") << i;  // JSON-LD is present: no presence notice
    EXPECT_NE(issues[i].category, "hreflang") << i;
  }
  // Only the block that decoded is stored; the malformed one adds an issue but no value.
  EXPECT_THAT(r.jsonld, SizeIs(1));
}

TEST(BuildResultFromHTMLTest, WithoutJSONLDTheOnlyJSONLDIssueIsThePresenceNotice) {
  // A block of white space trims to empty and is skipped without a parse issue, so the page counts
  // as having no JSON-LD at all.
  const model::Result r =
      Build(Input("<head><script type=\"application/ld+json\">  </script></head><body>x</body>"));
  EXPECT_THAT(Messages(r.seo_verification_errors, "jsonld"),
              ElementsAre("No JSON-LD structured data found on this page"));
}

TEST(BuildResultFromHTMLTest, ValidJSONLDInGoogleModeIsValidatedWithTheMode) {
  const std::string html = R"(<head><script type="application/ld+json">
{"@context":"https://schema.org","@type":"Organization","name":"Acme","url":"https://acme.example/",
 "logo":"https://acme.example/logo.png"}</script></head><body>x</body>)";
  PageInput in = Input(html);
  // With "google" mode this Organization, which has name, url and logo, yields no jsonld issues at
  // all.
  in.jsonld_mode = "google";
  const model::Result r = Build(std::move(in));
  EXPECT_THAT(Messages(r.seo_verification_errors, "jsonld"), IsEmpty());
  EXPECT_EQ(r.jsonld[0]["name"], "Acme");
}

TEST(BuildResultFromHTMLTest, NamesTheEntitiesOfJSONLDAndMicrodata) {
  // JSON-LD and microdata together, a corporation being an organisation in
  // the vocabulary.
  const model::Result both = Build(Input(R"(<head><script type="application/ld+json">
{"@context":"https://schema.org","@type":"NewsArticle","headline":"h",
 "author":{"@type":"Person","name":"Ada Lovelace"},"publisher":{"@type":"Corporation","name":"Acme"}}
</script></head><body><div itemscope itemtype="https://schema.org/Event">
<span itemprop="name">Launch</span></div></body>)"));
  // The Corporation publisher lands under organizations, which needs the registry's type hierarchy
  // rather than a literal type-name match; the microdata Event comes from itemscope markup.
  ASSERT_TRUE(both.extracted_entities.has_value());
  EXPECT_THAT(both.extracted_entities->people, ElementsAre("Ada Lovelace"));
  EXPECT_THAT(both.extracted_entities->organizations, ElementsAre("Acme"));
  EXPECT_THAT(both.extracted_entities->events, ElementsAre("Launch"));
  // A page naming nobody has none (so storage keeps what it holds).
  EXPECT_FALSE(Build(Input("<body><p>Nobody here</p></body>")).extracted_entities.has_value());
}

// --- JSON-LD extraction -------------------------------------------------

struct JSONLDCase {
  // Label passed to SCOPED_TRACE.
  std::string name;
  std::string html;
  // Compared with nlohmann's compact dump, so whole-number doubles print with ".0", as in
  // {"a":1.0}.
  std::vector<std::string> values;  // compact JSON of each decoded value
  // Only the messages are compared here; field and severity are checked separately for every
  // issue.
  std::vector<std::string> issues;
};

TEST(ExtractJSONLDTest, Cases) {
  // Each case pins one rule of the block search or the cleaning: quoting and spacing of the type
  // attribute, case sensitivity, shortest content, CDATA and template delimiters, references,
  // surrounding text and decoder messages.
  const std::vector<JSONLDCase> cases = {
      {"plain", R"(<script type="application/ld+json">{"a":1}</script>)", {R"({"a":1.0})"}, {}},
      {"single quotes and spaces", "<script id=x type = 'application/ld+json' defer>[1,2]</script>",
       {"[1.0,2.0]"}, {}},
      {"spans lines",
       "<script\ntype=\"application/ld+json\"\n>\n{\"a\":\n\"b\"}\n</script>", {R"({"a":"b"})"}, {}},
      {"other type", R"(<script type="application/json">{"a":1}</script>)", {}, {}},
      {"type is case-sensitive", R"(<script type="Application/LD+JSON">{"a":1}</script>)", {}, {}},
      {"tag is case-sensitive", R"(<SCRIPT type="application/ld+json">{"a":1}</SCRIPT>)", {}, {}},
      {"no end tag", R"(<script type="application/ld+json">{"a":1})", {}, {}},
      {"shortest content",
       R"(<script type="application/ld+json">{"a":1}</script><p></script>)", {R"({"a":1.0})"}, {}},
      {"cdata", "<script type=\"application/ld+json\">\n<![CDATA[ {\"a\":\"x\"} ]]>\n</script>",
       {R"({"a":"x"})"}, {}},
      {"template delimiters", R"(<script type="application/ld+json"> {% {"a":true} %} </script>)",
       {R"({"a":true})"}, {}},
      {"entities", R"(<script type="application/ld+json">{&quot;a&quot;:&quot;R&amp;D &lt;b&gt; &eacute;&#39;&#x27;&quot;}</script>)",
       {R"({"a":"R&D <b> é''"})"}, {}},
      {"text around the value",
       R"(<script type="application/ld+json">var data = {"a":null}; // end</script>)",
       {R"({"a":null})"}, {}},
      {"empty then malformed",
       R"(<script type="application/ld+json"></script><script type="application/ld+json">{"a":}</script>)",
       {}, {"JSON-LD script 2 is not valid JSON: invalid character '}' looking for beginning of value"}},
      {"bad script does not stop the others",
       R"(<script type="application/ld+json">nonsense</script><script type="application/ld+json">{"b":2}</script>)",
       {R"({"b":2.0})"},
       {"JSON-LD script 1 is not valid JSON: invalid character 'o' in literal null (expecting 'u')"}},
      {"truncated", R"(<script type="application/ld+json">{"a":[1,2}</script>)", {},
       {"JSON-LD script 1 is not valid JSON: invalid character '}' after array element"}},
      {"large integers become doubles",
       R"(<script type="application/ld+json">{"n":12345678901234567890123,"m":9007199254740993}</script>)",
       {R"({"m":9.007199254740992e+15,"n":1.2345678901234568e+22})"}, {}},
  };
  // In "large integers become doubles", 9007199254740993 is one past 2^53, the first integer a
  // double cannot hold, so it rounds to ...992; the dump also sorts the keys, putting "m" before
  // "n".
  for (const JSONLDCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractedJSONLD got = extractJSONLD(c.html);
    std::vector<std::string> values;
    for (const nlohmann::json& v : got.values) values.push_back(v.dump());
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(Messages(got.issues, "jsonld"), c.issues);
    // Every extraction issue is a "parse" error; no other kind comes out of extractJSONLD.
    for (const VerificationIssue& i : got.issues) {
      EXPECT_EQ(i.field, "parse");
      EXPECT_EQ(i.severity, "error");
    }
  }
}

// Integers are converted at every depth: top-level array items, and an item of an array inside an
// object inside the array.
TEST(ExtractJSONLDTest, DecodedNumbersAreDoubles) {
  ExtractedJSONLD got =
      extractJSONLD(R"(<script type="application/ld+json">[1, -2, {"x": [3]}]</script>)");
  ASSERT_THAT(got.values, SizeIs(1));
  const nlohmann::json& v = got.values[0];
  EXPECT_TRUE(v[0].is_number_float());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2]["x"][0].is_number_float());
}

TEST(DecodeCharacterReferencesTest, Cases) {
  // Cases cover the full named table (including two-code-point results such as &NotEqualTilde;),
  // astral numeric references, legacy names without ";", C1 remapping, unknown names left alone, a
  // leading line feed that survives, a literal "</textarea>" that does not end the decoding, and a
  // CR kept as CR.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no references", "no references"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&notin; &NotEqualTilde; &#x1F600; &#128512;", "\u2209 \u2242\u0338 \U0001F600 \U0001F600"},
      {"&amp &copy x", "& \u00a9 x"},  // legacy names without ";"
      {"&#x80;", "\u20ac"},           // windows-1252 remap of C1 references
      {"&unknown; & &#;", "&unknown; & &#;"},
      {"&#10;lead", "\nlead"},
      {"a<b>&amp;</textarea>c", "a<b>&</textarea>c"},
      {"cr\r\nlf&amp;", "cr\r\nlf&"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(DecodeCharacterReferences(in), want) << in;
  }
}

// --- links --------------------------------------------------------------

struct LinkCase {
  std::string name;
  std::string body;
  int internal;
  int external;
};

TEST(CountLinksByDomainTest, Cases) {
  const std::vector<LinkCase> cases = {
      {"skipped hrefs",
       R"(<a href="">e</a><a href="#top">f</a><a href="javascript:void 0">j</a>
          <a href="mailto:a@example.com">m</a><a href="tel:123">t</a><a>none</a>)",
       0, 0},
      {"javascript is case-sensitive; uppercase parses without host",
       R"(<a href="JavaScript:x">j</a>)", 0, 0},
      {"same page counted once",
       R"(<a href="/a">1</a><a href="/a/">2</a><a href="/a#frag">3</a>
          <a href="https://example.com/a">4</a>)",
       1, 0},
      {"home with and without slash", R"(<a href="/">1</a><a href="https://example.com">2</a>)",
       1, 0},
      {"scheme and host case are kept in the key",
       R"(<a href="http://example.com/a">1</a><a href="https://example.com/a">2</a>)", 2, 0},
      {"relative resolves against the page", R"(<a href="other.html">1</a><a href="../x">2</a>)",
       2, 0},
      {"subdomains are internal",
       R"(<a href="http://blog.example.com/">1</a><a href="https://www.example.com:8443/">2</a>)",
       2, 0},
      {"external", R"(<a href="https://other.org/a">1</a><a href="//example.co.uk/">2</a>
          <a href="https://other.org/a/">dup</a><a href="https://example.com.evil.net/">3</a>)",
       0, 3},
      {"non-content path", R"(<a href="/cdn-cgi/l/email-protection">1</a>)", 0, 0},
      {"unparsable href", R"(<a href="http://a b/">1</a><a href="%zz">2</a>)", 0, 0},
      {"base element is ignored", R"(<base href="https://other.org/"><a href="x">1</a>)", 1, 0},
      {"svg links count", R"(<svg><a href="/svg-link"><text>x</text></a></svg>)", 1, 0},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each body is wrapped in a body element before parsing, so the svg and base cases go through
    // the HTML parser's normal insertion rules.
    const html::Document doc = Parse("<body>" + c.body + "</body>");
    const LinkCounts counts =
        countLinksByDomain(doc, "https://example.com/test/page.html", "example.com");
    EXPECT_EQ(counts.internal, c.internal);
    EXPECT_EQ(counts.external, c.external);
  }
}

TEST(CountLinksByDomainTest, UnparsablePageURLCountsNothing) {
  const html::Document doc = Parse(R"(<a href="http://fakehost/a">1</a>)");
  const LinkCounts counts = countLinksByDomain(doc, "http://a b/", "fakehost");
  EXPECT_EQ(counts.internal, 0);
  EXPECT_EQ(counts.external, 0);
  EXPECT_THAT(extractSameDomainLinks(doc, "http://a b/", "fakehost"), IsEmpty());
}

TEST(ExtractSameDomainLinksTest, KeepsSiteLinksOnceInDocumentOrder) {
  // Mixes repeats, an external link, a fragment, a query, an uppercase host with a port, a
  // non-content path and a mailto link to show what the same-site list keeps.
  const html::Document doc = Parse(R"(<body>
    <a href="/b/">b</a><a href="https://other.org/x">ext</a><a href="#top">top</a>
    <a href="/a?q=1#f">a</a><a href="/b">b again</a><a href="http://WWW.Example.com:8080/c/">c</a>
    <a href="/cdn-cgi/trace">cdn</a><a href="mailto:x@example.com">mail</a></body>)");
  // "/b/" and "/b" collapse to one entry at the first one's position; the fragment is dropped but
  // the query kept; the uppercase host and port stay as written, with only the trailing slash
  // gone.
  EXPECT_THAT(extractSameDomainLinks(doc, "https://example.com/dir/page", "example.com"),
              ElementsAre("https://example.com/b", "https://example.com/a?q=1",
                          "http://WWW.Example.com:8080/c"));
}

// --- content hash, WebMCP -----------------------------------------------

TEST(ComputeContentHashTest, CollapsesWhiteSpace) {
  // Empty and all-space text give an empty string, not the digest of an empty input.
  EXPECT_EQ(computeContentHash(""), "");
  EXPECT_EQ(computeContentHash(" \n\t\u00a0"), "");
  // SHA-256 of "a b".
  EXPECT_EQ(computeContentHash("  a \n\u2003 b\t"),
            "c8687a08aa5d6ed2044328fa6a697ab8e96dc34291e8c2034ae8c38e6fcc6d65");
  // CR LF pairs, line feeds and runs of spaces all collapse to one space, and leading and trailing
  // space is dropped.
  EXPECT_EQ(computeContentHash("a b"), computeContentHash("\na\r\n\r\nb  "));
  EXPECT_NE(computeContentHash("a b"), computeContentHash("ab"));
}

// The hash is of CollapseSpace's output, whatever bytes the text holds.
TEST(ComputeContentHashTest, AgreesWithCollapseSpaceOnAwkwardText) {
  // Each string mixes bytes that are or are not treated as space, valid or not as UTF-8, so any
  // divergence between hashing and CollapseSpace shows up.
  const std::string_view cases[] = {
      "\x85" "a\xc2\x85" "b",           // a lone continuation byte; U+0085 (NEL)
      "a\xe3\x80\x80" "b\xe2\x80\xa8",  // U+3000, U+2028
      "\xff\xfe \xc3",                 // invalid lead bytes, truncated sequence
      "\xed\xa0\x80 x",               // an encoded surrogate
      "\v\fword\x1c\x1fword",          // \v and \f are space; 0x1c-0x1f are not
      "caf\xc3\xa9 \xf0\x9f\x98\x80  \xe2\x80\x8b",  // zero-width space is no space
  };
  for (std::string_view text : cases) {
    // CHexEscape keeps the failure message readable for the non-printable bytes.
    EXPECT_EQ(computeContentHash(text), Sha256Hex(CollapseSpace(text))) << absl::CHexEscape(std::string(text));
  }
}

TEST(BuildResultFromHTMLTest, ContentHashIsOfTheBodyText) {
  // Both bodies collapse to "Hello world": tags between words add no text, and the blank lines and
  // spaces collapse.
  const model::Result a = Build(Input("<body><p>Hello   world</p>\n\n</body>"));
  const model::Result b = Build(Input("<body>\n<p>Hello</p> <p>world</p></body>"));
  EXPECT_EQ(a.content_hash, b.content_hash);
  EXPECT_EQ(a.content_hash, computeContentHash("Hello world"));
  // The title is not part of the body text, so a blank body gives an empty hash even though the
  // page has text.
  EXPECT_EQ(Build(Input("<head><title>t</title></head><body> </body>")).content_hash, "");
}

TEST(ExtractWebMCPFormToolsTest, Cases) {
  // Forms qualify by a data-webmcp-tool attribute or by rel exactly "webmcp-tool"; the wrong-case
  // rel, the plain form and the div give no tool.
  const html::Document doc = Parse(R"(<body>
    <form data-webmcp-tool="search" name="ignored" title="Search the site" aria-label="no"></form>
    <form data-webmcp-tool="" name="" aria-label="Label only"></form>
    <form data-webmcp-tool=""></form>
    <form rel="webmcp-tool" name="contact" title=""></form>
    <form rel="WebMCP-tool" name="wrong-case"></form>
    <form name="plain"></form>
    <div data-webmcp-tool="not-a-form"></div></body>)");
  using T = model::WebMCPTool;
  // The tool attribute wins over name and title over aria-label; attributes present but empty stay
  // empty, as in the second and fourth tools, and only the form with neither a name nor a title or
  // label gets the placeholder pair.
  EXPECT_THAT(extractWebMCPFormTools(doc),
              ElementsAre(T{"search", "Search the site", "declarative"},
                          T{"", "Label only", "declarative"},
                          T{"unnamed_tool", "Declarative WebMCP form tool", "declarative"},
                          T{"contact", "", "declarative"}));
}

// --- custom extractors --------------------------------------------------

struct ExtractorCase {
  std::string name;
  std::vector<ExtractorConfig> extractors;
  std::optional<std::map<std::string, std::string>> want;
};

TEST(RunCustomExtractorsTest, Cases) {
  // Two price divs, a span whose text spans a child element, and an HTML comment, so CSS, regex
  // and XPath each see different parts of one page.
  const std::string html = R"(<html><head><title>T</title></head><body>
<div class="price"> 12 EUR </div><div class="price">99 EUR</div>
<span id="sku" data-sku="A-1">  SKU <b>A-1</b> </span>
<!-- build: 2024.7 -->
</body></html>)";
  using M = std::map<std::string, std::string>;
  // "regex unmatched group gives nothing": "(zzz)?T" matches the "T" of the title, but its group
  // is unset, the value is empty and so dropped.
  const std::vector<ExtractorCase> cases = {
      {"css first match trimmed", {{"price", "css", ".price"}}, M{{"price", "12 EUR"}}},
      {"css text of descendants", {{"sku", "CSS", "#sku"}}, M{{"sku", "SKU A-1"}}},
      {"css no match", {{"x", "css", ".missing"}}, std::nullopt},
      {"css invalid selector", {{"x", "css", "div[["}}, std::nullopt},
      {"regex group over raw html", {{"sku", "regex", R"re(id="sku"[^>]*>(.*?)</span>)re"}},
       M{{"sku", "SKU <b>A-1</b>"}}},
      {"regex sees comments", {{"build", "Regex", R"(build: ([0-9.]+))"}},
       M{{"build", "2024.7"}}},
      {"regex without group", {{"eur", "regex", R"(\d+ EUR)"}}, M{{"eur", "12 EUR"}}},
      {"regex invalid", {{"x", "regex", "(unclosed"}}, std::nullopt},
      {"regex unmatched group gives nothing", {{"x", "regex", "(zzz)?T"}}, std::nullopt},
      {"xpath", {{"sku", "xpath", "//span[@id='sku']/@data-sku"}}, M{{"sku", "A-1"}}},
      {"xpath element text", {{"p", "XPath", "(//div[@class='price'])[2]"}},
       M{{"p", "99 EUR"}}},
      {"xpath invalid", {{"x", "xpath", "//div[["}}, std::nullopt},
      {"xpath scalar", {{"n", "xpath", "count(//div)"}}, M{{"n", "2"}}},
      {"unknown type", {{"x", "json", "$.a"}}, std::nullopt},
      {"type is not trimmed", {{"x", " css", ".price"}}, std::nullopt},
      {"blank name or selector", {{"  ", "css", ".price"}, {"y", "css", "  "}}, std::nullopt},
      {"name and selector trimmed", {{" price ", "css", "  .price  "}}, M{{"price", "12 EUR"}}},
      {"later extractor overwrites",
       {{"v", "css", ".price"}, {"v", "regex", "(99) EUR"}, {"v", "css", ".missing"}},
       M{{"v", "99"}}},
  };
  // The document is parsed once and reused; the raw html goes alongside because regex extractors
  // search the text, not the parse.
  const html::Document doc = Parse(html);
  for (const ExtractorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In "later extractor overwrites", the css value "12 EUR" is replaced by the regex group "99",
    // and the final css extractor that matches nothing leaves "99" in place.
    EXPECT_EQ(runCustomExtractors(doc, html, c.extractors), c.want);
  }
}

TEST(BuildResultFromHTMLTest, CustomExtractionsAbsentWithoutValues) {
  PageInput in = Input("<body><h2>Sub</h2></body>");
  EXPECT_TRUE(Build(in).custom_extractions.empty());
  // The h3 extractor matches nothing and is dropped, leaving a map of one entry.
  in.extractors = {{"h2", "css", "h2"}, {"none", "css", "h3"}};
  EXPECT_EQ(Build(in).custom_extractions, (std::map<std::string, std::string>{{"h2", "Sub"}}));
}

// --- bad input ----------------------------------------------------------

TEST(BuildResultFromHTMLTest, BadInputGivesAResult) {
  std::string binary;
  // 200000 bytes of arbitrary values, most of them not valid UTF-8 and not markup.
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>((i * 7919) ^ (i >> 3)));
  // 20000 braces before a script block whose content is 100000 nested "[", so the JSON-LD search,
  // cleaning and decoding all meet extreme depth.
  const std::string jsonld_flood =
      std::string(20000, '{') + "<script type=\"application/ld+json\">" + std::string(100000, '[') +
      "</script>";
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"frameset without body", "<html><frameset><frame src=a></frameset></html>"},
      {"binary", binary},
      {"nesting", std::string(100000, '<') + std::string(100000, 'd')},
      {"deep divs", [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "<div>";
         return s + "deep";
       }()},
      {"json-ld flood", jsonld_flood},
  };
  for (const auto& [name, html] : inputs) {
    SCOPED_TRACE(name);
    PageInput in = Input(html);
    // All three extractor kinds run on every bad input too, against both the raw text and the
    // parse.
    in.extractors = {{"x", "xpath", "//title"}, {"r", "regex", "(d+)"}, {"c", "css", "title"}};
    absl::StatusOr<BuiltPage> built = BuildResultFromHTML(std::move(in));
    ASSERT_TRUE(built.ok()) << built.status();
    EXPECT_EQ(built->result.html.size(), html.size());
    // Same id as in FillsTheFieldsFromThePage, since every input uses the default page URL.
    EXPECT_EQ(built->result.id, "2eef602b-5ab3-5c9e-89e2-8f6faf08afe9");
  }
}

TEST(BuildResultFromHTMLTest, TenMegabytePageIsReadWhole) {
  // Long paragraphs keep the element count (and the test) small; the
  // benchmark builds a 10 MB page of many small elements.
  const std::string words = [] {
    std::string w;
    while (w.size() < 10000) w += "lorem ipsum dolor sit amet ";
    return w;
  }();
  std::string big = "<html><head><title>Big</title></head><body>";
  int n = 0;
  // Appends paragraphs until the page reaches 10 MiB; n ends as the number of paragraphs, each
  // with one distinct link "/p<n>" and one image.
  for (; big.size() < 10 * 1024 * 1024; ++n) {
    big += "<p>" + words + "<a href=\"/p" + std::to_string(n) + "\">link</a><img src=i.png></p>";
  }
  // The trailing "/p0/" normalizes to the same target as "/p0", so the internal count stays n.
  big += "<a href=\"/p0/\">again</a><script type=\"application/ld+json\">{\"@type\":\"Thing\"}"
         "</script></body></html>";
  PageInput in = Input(big);
  // The match sits at the very end, so the regex extractor has to search the whole 10 MiB of raw
  // html.
  in.extractors = {{"last", "regex", "(again)</a>"}};
  const model::Result r = Build(std::move(in));
  EXPECT_EQ(r.internal_links_count, n);
  EXPECT_EQ(r.image_count, n);
  // Each paragraph gives the words of `words` plus "link", and the closing anchor adds "again": n
  // × (CountWords(words) + 1) + 1; "Big" is in the head and not counted.
  EXPECT_EQ(r.word_count, n * static_cast<int>(html::CountWords(words) + 1) + 1);
  EXPECT_EQ(r.jsonld.size(), 1u);
  EXPECT_EQ(r.custom_extractions.at("last"), "again");
  EXPECT_EQ(r.html.size(), big.size());
}

// --- the reader-view corpus ---------------------------------------------

std::vector<std::filesystem::path> CorpusPages() {
  // Only subdirectories holding a source.html are corpus pages; sorting gives a fixed order across
  // filesystems.
  std::vector<std::filesystem::path> dirs;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(ORBISK_TESTDATA) + "/readability")) {
    if (std::filesystem::exists(entry.path() / "source.html")) dirs.push_back(entry.path());
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

TEST(BuildResultFromHTMLCorpusTest, EveryPageBuilds) {
  const std::vector<std::filesystem::path> dirs = CorpusPages();
  // Guards against a corpus that failed to load, which would otherwise make the loop pass
  // vacuously.
  ASSERT_GE(dirs.size(), 60u);
  for (const std::filesystem::path& dir : dirs) {
    SCOPED_TRACE(dir.filename().string());
    const std::string html = ReadFile((dir / "source.html").string());
    const nlohmann::json meta =
        nlohmann::json::parse(ReadFile((dir / "expected-metadata.json").string()));
    PageInput in = Input(html);
    // Extractors run on every corpus page as well, with no expectation on their values.
    in.extractors = {{"h1", "css", "h1"}, {"title", "xpath", "//title"}};
    absl::StatusOr<BuiltPage> built = BuildResultFromHTML(std::move(in));
    ASSERT_TRUE(built.ok()) << built.status();
    const model::Result& r = built->result;
    EXPECT_EQ(r.html.size(), html.size());
    EXPECT_FALSE(r.seo_verification_errors.empty());
    // Only pages marked readerable in expected-metadata.json must yield body text, words, a hash
    // and reader or main-content HTML.
    if (meta.value("readerable", false)) {
      EXPECT_FALSE(TrimSpace(r.text).empty());
      EXPECT_GT(r.word_count, 0);
      EXPECT_FALSE(r.content_hash.empty());
      EXPECT_FALSE(r.readable_html.empty() && r.main_content_html.empty());
    }
    for (const std::string& link : built->same_site_links) {
      EXPECT_TRUE(link.starts_with("http://fakehost")) << link;
    }
    // The test expects each same-site target listed once to also be counted once as internal, so
    // the two figures agree on every corpus page.
    EXPECT_EQ(static_cast<size_t>(r.internal_links_count), built->same_site_links.size());
  }
}

// The reader view runs on a shared helper thread or on the caller's own;
// callers on several threads at once get what a lone caller gets.
TEST(BuildResultFromHTMLCorpusTest, ConcurrentCallersGetTheSameResults) {
  const std::vector<std::filesystem::path> dirs = CorpusPages();
  ASSERT_GE(dirs.size(), 4u);
  std::vector<std::string> pages;
  std::vector<model::Result> alone;
  // The first four corpus pages, each built once on this thread as the reference.
  for (size_t i = 0; i < 4; ++i) {
    pages.push_back(ReadFile((dirs[i] / "source.html").string()));
    alone.push_back(Build(Input(pages.back())));
  }
  std::vector<std::vector<model::Result>> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    // Each of four threads builds the four pages three times, starting at page t, so the threads
    // are on different pages at the same moment.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < pages.size(); ++i) {
          absl::StatusOr<BuiltPage> built = BuildResultFromHTML(Input(pages[(i + t) % 4]));
          // A failed build is stored as an empty Result, so the comparison below reports it.
          got[t].push_back(built.ok() ? built->result : model::Result());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < 4; ++t) {
    ASSERT_EQ(got[t].size(), 12u);
    for (size_t k = 0; k < got[t].size(); ++k) {
      // The k-th build of thread t was page (k % 4 + t) % 4; for example thread 2, k = 5 gives (1
      // + 2) % 4 = 3.
      const model::Result& want = alone[(k % 4 + t) % 4];
      EXPECT_EQ(got[t][k].readable_html, want.readable_html);
      EXPECT_EQ(got[t][k].main_content_html, want.main_content_html);
      EXPECT_EQ(got[t][k].word_count, want.word_count);
    }
  }
}

TEST(BuildResultFromHTMLCorpusTest, CountsMatchHandCountedPages) {
  // Counted by reading the sources: anchors inside conditional comments do
  // not count; "/" and "/code/2013/..." links repeat.
  const std::string html =
      ReadFile(std::string(ORBISK_TESTDATA) + "/readability/001/source.html");
  absl::StatusOr<BuiltPage> built = BuildResultFromHTML(Input(html));
  ASSERT_TRUE(built.ok());
  const model::Result& r = built->result;
  EXPECT_EQ(r.title, "Get your Frontend JavaScript Code Covered | Code | Nicolas Perriault");
  EXPECT_EQ(r.description, "Nicolas Perriault's homepage.");
  EXPECT_EQ(r.h1_count, 1);
  EXPECT_EQ(r.image_count, 1);
  EXPECT_EQ(r.internal_links_count, 9);
  EXPECT_EQ(r.external_links_count, 15);
  EXPECT_THAT(built->same_site_links,
              ElementsAre("http://fakehost",
                          "http://fakehost/code/2013/get-your-frontend-javascript-code-covered",
                          "http://fakehost/code/2013/"
                          "testing-frontend-javascript-code-using-mocha-chai-and-sinon",
                          "http://fakehost/code",
                          "http://fakehost/code/2013/functional-javascript-for-crawling-the-web",
                          "http://fakehost/photography", "http://fakehost/talks",
                          "http://fakehost/carnet", "http://fakehost/contact"));
  EXPECT_EQ(r.content_language, "en");
  // This page has no JSON-LD, so the stored value stays null rather than an empty array.
  EXPECT_TRUE(r.jsonld.is_null());
}

TEST(BuildResultFromHTMLCorpusTest, ReadsCDATAWrappedJSONLDOfARealPage) {
  // Three blocks, each "<![CDATA[" + object + "]]>" with white space around.
  const std::string html =
      ReadFile(std::string(ORBISK_TESTDATA) + "/readability/gitlab-blog/source.html");
  const model::Result r = Build(Input(html));
  ASSERT_EQ(r.jsonld.size(), 3u);
  EXPECT_EQ(r.jsonld[0]["@type"], "Organization");
  EXPECT_EQ(r.jsonld[1]["@type"], "BreadcrumbList");
  // Numbers in stored JSON-LD are doubles, so the breadcrumb position compares equal to 1.0.
  EXPECT_EQ(r.jsonld[1]["itemListElement"][0]["position"], 1.0);
  EXPECT_EQ(r.jsonld[2]["@type"], "BlogPosting");
  // With the CDATA wrappers stripped all three blocks decode, so no "parse" issue may appear.
  for (const VerificationIssue& i : r.seo_verification_errors) {
    EXPECT_NE(i.field, "parse") << i.message;
  }
  EXPECT_EQ(r.h1_count, 1);
  EXPECT_EQ(r.image_count, 5);
}

}  // namespace
}  // namespace orbisk::analysis
