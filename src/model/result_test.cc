/*
 * Tests the fallback order of the best-extract methods, tag stripping, agreement between word
 * counting and the built text, SchemaError conversion, and how the page record is written to and
 * read back from JSON.
 */
#include "model/result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "encoding/json.h"

namespace orbisk::model {
namespace {

TEST(BestExtracted, FallsBackFromBlankMainContentToReadable) {
  Result r;
  // Main content holding only white space counts as blank, so both the HTML and the text come from
  // the readable extract.
  r.main_content_html = " \n\t ";
  r.readable_html = "  <p>Hi</p>\n";
  r.text = "body text";
  EXPECT_EQ(r.BestExtractedHTML(), "<p>Hi</p>");
  EXPECT_EQ(r.BestExtractedText(), "Hi");
}

TEST(BestExtracted, PrefersMainContent) {
  Result r;
  r.main_content_html = "<div><p>Main  words</p></div>";
  r.readable_html = "<p>Reader</p>";
  EXPECT_EQ(r.BestExtractedHTML(), "<div><p>Main  words</p></div>");
  // The run of two blanks inside the text collapses to one.
  EXPECT_EQ(r.BestExtractedText(), "Main words");
}

TEST(BestExtracted, UsesTrimmedBodyTextWhenBothExtractsAreEmpty) {
  Result r;
  // "<div> </div>" is not blank as HTML, so BestExtractedHTML keeps it. Its plain text is empty,
  // though, so the text falls back to the body text, trimmed of the no-break and ideographic
  // spaces.
  r.main_content_html = "<div> </div>";
  r.text = "\u00a0 Body text\u3000";
  EXPECT_EQ(r.BestExtractedHTML(), "<div> </div>");
  EXPECT_EQ(r.BestExtractedText(), "Body text");
}

// Counting words without building the text gives the words of the text:
// random markup with unclosed tags, Unicode and invalid bytes, in each
// field of the fallback order.
TEST(BestExtracted, WordCountMatchesTheText) {
  // The pieces include lone '<' and '>', a tag spanning a line break, non-ASCII white space and
  // stray bytes that are not valid UTF-8, so the scanner and Fields must agree on these edge cases
  // too.
  const std::vector<std::string> pieces = {
      "<p>", "</p>", "<", ">", " ", "\n", "\u00a0", "\u3000", "a", "bc", "\u00e9t\u00e9",
      "\xe2", "\x82", "<b\nclass='x'>", "&amp;", "\t"};
  // The fixed seed makes any failing input reproducible.
  std::mt19937 rng(7);
  const auto random_text = [&] {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < n; ++i) {
      s += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    }
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    Result r;
    r.main_content_html = random_text();
    r.readable_html = random_text();
    r.text = random_text();
    const size_t words = Fields(r.BestExtractedText()).size();
    // Limits 0, 1 and 2 check the early stop. At most 12 single-word pieces means no input reaches
    // 1000, so that limit checks the full count.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
      ASSERT_EQ(r.BestExtractedWordsUpTo(limit), std::min(words, limit))
          << "main: " << r.main_content_html << "\nreadable: " << r.readable_html
          << "\ntext: " << r.text << "\nlimit: " << limit;
    }
    // Also checks the free function on one field alone, outside the fallback order.
    ASSERT_EQ(PlainTextWordsUpTo(r.readable_html, 1000),
              Fields(htmlToPlainText(r.readable_html)).size());
  }
}

TEST(HtmlToPlainText, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a<b>b</b>\n\n c", "a b c"},
      {"a &amp; b", "a &amp; b"},
      {"   \n\t", ""},
      {"<p\nclass=\"x\">line\nbreak</p>", "line break"},
      {"x < y", "x < y"},              // no closing '>' keeps the text
      {"a\u2003b\u00a0c", "a b c"},    // Unicode white space collapses
      {"<br><br>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlToPlainText(c.in), c.want) << "input: " << c.in;
  }
}

TEST(SchemaErrorToIssue, DefaultsSeverityToError) {
  // The empty severity becomes "error" and the type is dropped; a set severity passes through
  // unchanged.
  SchemaError e{"Article", "headline", "missing", ""};
  EXPECT_EQ(e.ToIssue(), (VerificationIssue{"jsonld", "headline", "missing", "error"}));
  e.severity = "warning";
  EXPECT_EQ(e.ToIssue().severity, "warning");
}

TEST(ResultJSON, IssueWithEmptyFieldHasThreeKeys) {
  VerificationIssue issue{"meta", "", "Missing <title>", "error"};
  EXPECT_EQ(encoding::ToJSON(issue),
            R"({"category":"meta","message":"Missing \u003ctitle\u003e","severity":"error"})");
}

TEST(ResultJSON, EmptyResultWritesNamedFieldsAndNeverTheScannedFlag) {
  Result r;
  r.accessibility_scanned = true;
  // Fields without an omit option are written even when empty, and JSONLD as null.
  // accessibility_scanned is true, yet kSkip keeps it out.
  EXPECT_EQ(encoding::ToJSON(r),
            R"({"ID":"","URL":"","Title":"","Description":"","HTML":"","ReadableHTML":"",)"
            R"("Text":"","JSONLD":null,"OpenGraph":{"Title":"","Description":"","Image":"",)"
            R"("URL":""},"TwitterGraph":{"Card":"","Handle":"","Title":"","Description":"",)"
            R"("Image":"","URL":""}})");
}

TEST(ResultJSON, RoundTripsEveryField) {
  Result r;
  r.id = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
  // Reserved characters in the URL and the quoted title check that escaping survives the round
  // trip.
  r.url = "https://example.com/a?b=1&c=<2>";
  r.title = "Caf\u00e9 \"quoted\"";
  r.main_content_html = "<main>x</main>";
  r.jsonld = nlohmann::json::parse(R"([{"@type":"Article","headline":"H"}])");
  r.status_code = 301;
  r.redirect_count = 1;
  r.redirect_chain = {"http://example.com/a"};
  r.response_time_ms = 1234;
  r.seo_verification_errors = {{"meta", "title", "Title too short", "warning"}};
  r.security_headers = {{"strict-transport-security", "max-age=1"}, {"a", "b"}};
  // Nested records, optionals, maps and an empty string inside a violation must all read back
  // equal.
  r.accessibility_result = AccessibilityResult{{{"image-alt", "critical", "", "img"}}, 12};
  r.custom_extractions = {{"price", "12.00"}};
  r.hreflang_links = {{"en", "https://example.com/en"}};
  r.extracted_entities = ExtractedEntities{{"Ada"}, {}, {"ACME"}, {}, "s"};
  r.ga_bounce_rate = 0.25;
  r.robots_disallowed = true;
  r.webmcp_tools = {{"search", "Search the site", "declarative"}};

  Result back;
  ASSERT_TRUE(encoding::FromJSON(encoding::ToJSON(r), &back).ok());
  EXPECT_EQ(back, r);
}

}  // namespace
}  // namespace orbisk::model
