/*
 * Table-driven tests of the hreflang checker, the URL check and the extractor, run through the
 * HTML-text forms. Expected issues are built by helpers that copy the checker's exact messages and
 * "warning" severity, and a last test checks that the Document and text forms agree.
 */
#include "analysis/hreflang.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "analysis/seo_test_printers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "common/text.h"
#include "html/document.h"

namespace orbisk::analysis {
namespace {

using model::HreflangLink;
using model::VerificationIssue;
using ::testing::IsEmpty;

using Issues = std::vector<VerificationIssue>;

constexpr char kPage[] = "https://example.com/en/page";

// The expected text must match hreflang.cc word for word, so rewording a message there means
// updating these helpers.
VerificationIssue BadCode(const std::string& code) {
  return {"hreflang", "hreflang", absl::StrCat("Invalid hreflang code on alternate link: ", code),
          "warning"};
}
VerificationIssue BadURL(const std::string& href) {
  return {"hreflang", "href", absl::StrCat("Alternate hreflang link has an invalid URL: ", href),
          "warning"};
}
const VerificationIssue kNoTarget{"hreflang", "href",
                                  "Alternate hreflang link is missing href target", "warning"};

// Attributes are double-quoted without escaping, so codes and hrefs passed in must not contain a
// double quote.
std::string Alt(const std::string& lang, const std::string& href) {
  return absl::StrCat("<link rel=\"alternate\" hreflang=\"", lang, "\" href=\"", href, "\">");
}

// The cases probe the pattern's edges. Two- and eight-character parts pass, while a one-character
// primary ("e") or subtag ("en-u"), a nine-character subtag, an underscore, a digit-only primary,
// a non-ASCII letter or an embedded newline fail.
TEST(VerifyHreflangTest, LanguageCodes) {
  struct Case {
    std::string code;
    bool valid;
  } cases[] = {
      {"en", true},          {"en-US", true},          {"zh-hant", true},
      {"x-default", true},   {"X-DEFAULT", true},      {" de-CH ", true},
      {"es-419", true},      {"abcdefgh-12345678", true},
      {"en_US", false},      {"portuguese-br", false}, {"en-US-x", false},
      {"e", false},          {"en-", false},           {"en-u", false},
      {"123", false},        {"en-abcdefghi", false},  {"x-default-x", false},
      {"\u00e9n", false},    {"en\n-US", false},
  };
  for (const Case& c : cases) {
    const Issues got = VerifyHreflang(Alt(c.code, "/de/"), kPage);
    // The expected message carries the trimmed code because the checker trims before matching and
    // reporting, which is also why " de-CH " is valid.
    EXPECT_EQ(got, c.valid ? Issues{} : Issues{BadCode(std::string(TrimSpace(c.code)))})
        << ::testing::PrintToString(c.code);
  }
}

// Each case pairs page text with a page URL. The groups cover which elements count as alternate
// links, blank targets, relative and malformed hrefs, scheme-less and unparsable page URLs, and
// document order.
TEST(VerifyHreflangTest, LinkSelectionAndTargets) {
  struct Case {
    std::string html;
    std::string page;
    Issues want;
  } cases[] = {
      // Not alternate links, or nothing to check.
      {"<link rel=stylesheet hreflang=xx href=/s.css>", kPage, {}},
      {"<link hreflang=xx href=/a>", kPage, {}},
      {"<link rel=alternate href='https://example.com/feed'>", kPage, {}},
      {"<link rel=alternate hreflang=' ' href=' '>", kPage, {}},
      {"<a rel=alternate hreflang=xx_x href=/a>x</a>", kPage, {}},
      // rel is matched as a lower-cased substring; the tag name in any case.
      {"<LINK REL='Alternate Stylesheet' HREFLANG=en_GB HREF=/a>", kPage, {BadCode("en_GB")}},
      {"<link rel=alternate hreflang=fr>", kPage, {kNoTarget}},
      {"<link rel=alternate hreflang=fr_FR href='  '>", kPage, {BadCode("fr_FR"), kNoTarget}},
      // Relative hrefs are fine against a page URL with a scheme.
      {Alt("de", "de/page"), kPage, {}},
      {Alt("de", "?lang=de"), kPage, {}},
      {Alt("de", "http://[::1"), kPage, {BadURL("http://[::1")}},
      {Alt("de", "%zz"), kPage, {BadURL("%zz")}},
      {Alt("de_x", "https://a b/"), kPage, {BadCode("de_x"), BadURL("https://a b/")}},
      // Without a scheme on the page, only rooted or fragment hrefs pass.
      {Alt("de", "de/page"), "example.com/en", {BadURL("de/page")}},
      {Alt("de", "/de/page"), "example.com/en", {}},
      {Alt("de", "#de"), "example.com/en", {}},
      {Alt("de", "https://example.de/"), "example.com/en", {}},
      // An unparsable page URL rejects every href.
      {Alt("de", "https://example.de/"), "http://[::1", {BadURL("https://example.de/")}},
      // Document order across head and body.
      {absl::StrCat("<head>", Alt("en_US", "/us"), "</head><body>", Alt("x-default", ""),
                    "</body>"),
       kPage,
       {BadCode("en_US"), kNoTarget}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyHreflang(c.html, c.page), c.want) << c.html << " on " << c.page;
  }
  // Whitespace-only text is rejected before parsing and yields no issues.
  EXPECT_THAT(VerifyHreflang(std::string_view("  "), kPage), IsEmpty());
}

// Relative references resolve against a base with a scheme and pass, including "//cdn.e.com/x".
// Against "e.com" or an empty base, only rooted, fragment or absolute hrefs such as "mailto:a@b"
// pass, and an unparsable base fails every href.
TEST(LooksLikeValidURLTest, Table) {
  struct Case {
    std::string base, href;
    bool want;
  } cases[] = {
      {"https://e.com/", "", false},
      {"https://e.com/", "x", true},
      {"https://e.com/", "//cdn.e.com/x", true},
      {"https://e.com/", "http://a\x01", false},
      {"e.com", "x", false},
      {"e.com", "/x", true},
      {"e.com", "#x", true},
      {"e.com", "mailto:a@b", true},
      {"", "x", false},
      {"", "/x", true},
      {"http://[::1", "/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeValidURL(c.base, c.href), c.want) << c.base << " + " << c.href;
  }
}

TEST(ExtractHreflangTest, ResolvesAndDeduplicates) {
  const std::string html = absl::StrCat(
      "<head>", Alt(" EN ", "/en/page/"), Alt("en", "https://example.com/en/page#top"),
      Alt("en", "/en/other"), Alt("de", "../de/page"), Alt("fr", "http://[::1"),
      Alt("", "/none"), Alt("it", ""), "<link rel=alternate hreflang=en_GB href=/gb>",
      Alt("x-default", "https://EXAMPLE.com/"), "</head>");
  EXPECT_EQ(ExtractHreflang(html, kPage),
            (std::vector<HreflangLink>{
                {"EN", "https://example.com/en/page/"},
                {"en", "https://example.com/en/other"},
                {"de", "https://example.com/de/page"},
                {"fr", "http://[::1"},
                {"en_GB", "https://example.com/gb"},
                {"x-default", "https://EXAMPLE.com/"},
            }));
}

// With an unparsable page URL, hrefs stay trimmed but unresolved. "DE" with "de/page/" repeats
// "de" with "de/page" after lower-casing and normalising, so only the first remains.
TEST(ExtractHreflangTest, UnparsablePageURLKeepsHrefsAsWritten) {
  const std::string html = absl::StrCat(Alt("de", " de/page "), Alt("DE", "de/page/"));
  EXPECT_EQ(ExtractHreflang(html, "http://[::1"),
            (std::vector<HreflangLink>{{"de", "de/page"}}));
  EXPECT_THAT(ExtractHreflang(std::string_view(""), kPage), IsEmpty());
}

TEST(HreflangTest, DocumentAndTextFormsAgree) {
  const std::string html = absl::StrCat(Alt("en", "/a"), Alt("en_x", "/b"), Alt("fr", ""));
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(VerifyHreflang(*doc, kPage), VerifyHreflang(std::string_view(html), kPage));
  EXPECT_EQ(ExtractHreflang(*doc, kPage), ExtractHreflang(std::string_view(html), kPage));
  // Two issues: the invalid code "en_x" and the missing target of "fr".
  EXPECT_EQ(VerifyHreflang(*doc, kPage).size(), 2u);
}

}  // namespace
}  // namespace orbisk::analysis
