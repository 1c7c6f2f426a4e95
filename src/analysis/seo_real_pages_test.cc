// The checks over 65 real web pages (testdata/readability): nothing
// crashes, the shared-document and self-parsing forms agree, and a few pages'
// findings match what their markup really holds (counted by hand).
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/hreflang.h"
#include "analysis/security_headers.h"
#include "analysis/seo_checks.h"
#include "analysis/seo_test_printers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"
#include "html/text.h"

namespace orbisk::analysis {
namespace {

using model::VerificationIssue;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kPageURL[] = "http://fakehost/test/page.html";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path Corpus() {
  return std::filesystem::path(ORBISK_TESTDATA) / "readability";
}

// The fields the checks read, filled the way the page builder fills them.
model::Result ResultOf(const std::string& html, const html::Document& doc) {
  model::Result r;
  r.url = kPageURL;
  r.html = html;
  r.title = html::TitleText(doc);
  r.description = doc.SelectFirst("meta[name='description']").AttrOr("content");
  r.text = html::BodyText(doc);
  r.jsonld = nlohmann::json::array();
  r.open_graph.title = doc.SelectFirst("meta[property='og:title']").AttrOr("content");
  r.open_graph.description = doc.SelectFirst("meta[property='og:description']").AttrOr("content");
  r.open_graph.image = doc.SelectFirst("meta[property='og:image']").AttrOr("content");
  r.twitter_graph.card = doc.SelectFirst("meta[name='twitter:card']").AttrOr("content");
  r.status_code = 200;
  r.h1_count = static_cast<int>(doc.ElementsByTag("h1").size());
  r.canonical_url = doc.SelectFirst("link[rel='canonical']").AttrOr("href");
  r.content_encoding = "gzip";
  return r;
}

struct Page {
  std::string html;
  std::optional<html::Document> doc;
  model::Result result;
  std::vector<VerificationIssue> issues;
};

Page Load(const std::string& name) {
  Page p;
  p.html = ReadFile(Corpus() / name / "source.html");
  EXPECT_FALSE(p.html.empty()) << name;
  absl::StatusOr<html::Document> doc = html::Document::Parse(p.html);
  EXPECT_TRUE(doc.ok()) << name << ": " << doc.status();
  if (!doc.ok()) return p;
  p.doc.emplace(*std::move(doc));
  p.result = ResultOf(p.html, *p.doc);
  p.issues = Verify(p.result, &*p.doc);
  return p;
}

std::vector<std::string> Messages(const std::vector<VerificationIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

const char kLongTitle[] =
    "Title is too long (over 60 characters); may be truncated in search results";
const char kShortTitle[] = "Title is too short (under 30 characters); consider expanding for SEO";
const char kNoIcon[] =
    "No favicon or app icon found in HTML (add link rel=\"icon\" or apple-touch-icon if not "
    "relying on root /favicon.ico)";
const char kMultipleH1[] = "Multiple H1 headings; consider using a single H1 per page";

std::string AltMessage(int n) {
  return (n == 1 ? std::string("1 image") : std::to_string(n) + " images") +
         " is missing or has empty alt text; add alt attributes for accessibility and SEO";
}

TEST(RealPagesTest, EveryPageChecksCleanly) {
  const std::set<std::string> known = {"meta",       "open_graph", "twitter", "content",
                                       "http",       "h1",         "canonical", "jsonld",
                                       "images",     "icon",       "x_robots_tag",
                                       "compression", "robots",    "webmcp"};
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Corpus())) {
    if (!std::filesystem::exists(entry.path() / "source.html")) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    Page p = Load(name);
    ASSERT_TRUE(p.doc.has_value());
    ++pages;
    for (const VerificationIssue& i : p.issues) {
      EXPECT_TRUE(known.count(i.category)) << i.category;
      EXPECT_THAT(i.severity, ::testing::AnyOf("error", "warning", "info"));
      EXPECT_FALSE(i.message.empty());
    }
    // Verify's own parse sees the same document.
    EXPECT_EQ(Verify(p.result), p.issues);
    EXPECT_THAT(VerifyHreflang(*p.doc, kPageURL), IsEmpty());
    for (const model::HreflangLink& link : ExtractHreflang(*p.doc, kPageURL)) {
      EXPECT_FALSE(link.lang.empty());
      EXPECT_FALSE(link.href.empty());
    }
    // Every page is served over http here: the grade never asks for HSTS.
    const auto security = VerifySecurityHeaders({}, "http");
    EXPECT_EQ(ComputeSecurityGrade({}, "http", security), "C");
  }
  EXPECT_EQ(pages, 65);
}

// Counts below were taken by reading each page's markup.
TEST(RealPagesTest, NicolasPerriaultCodeCoverage) {
  Page p = Load("001");
  // <title>Get your Frontend JavaScript Code Covered | Code | Nicolas
  // Perriault</title>: 68 characters. Description "Nicolas Perriault's
  // homepage.": 29. One img, with alt="screenshot". No icon link, one h1.
  EXPECT_THAT(Messages(p.issues), Contains(kLongTitle));
  EXPECT_THAT(Messages(p.issues),
              Contains("Meta description is too short (under 120 characters)"));
  EXPECT_THAT(Messages(p.issues), Contains(kNoIcon));
  EXPECT_THAT(Messages(p.issues), Contains("Missing canonical URL"));
  for (const auto& i : p.issues) {
    EXPECT_NE(i.category, "images");
    EXPECT_NE(i.category, "h1");
  }
  // Five rel=alternate feed links, none with hreflang.
  EXPECT_THAT(ExtractHreflang(*p.doc, kPageURL), IsEmpty());
  EXPECT_THAT(VerifyHreflang(*p.doc, kPageURL), IsEmpty());
}

TEST(RealPagesTest, MozillaCustomize) {
  Page p = Load("mozilla-1");
  // A 101-character title across a line break, an empty description, two h1
  // elements, seven images of which five have alt="", icon links, and a
  // canonical on www.mozilla.org.
  EXPECT_THAT(Messages(p.issues), Contains(kLongTitle));
  EXPECT_THAT(Messages(p.issues), Contains("Missing meta description"));
  EXPECT_THAT(Messages(p.issues), Contains(kMultipleH1));
  EXPECT_THAT(Messages(p.issues), Contains(AltMessage(5)));
  EXPECT_THAT(Messages(p.issues), Not(Contains(kNoIcon)));
  EXPECT_THAT(Messages(p.issues),
              Contains("Canonical URL points to a different page "
                       "(https://www.mozilla.org/en-US/firefox/desktop/customize/)"));
  // 84 rel=alternate links with valid codes (x-default, af ... zh-TW); the
  // canonical link's hreflang="en" is not an alternate.
  const std::vector<model::HreflangLink> links = ExtractHreflang(*p.doc, kPageURL);
  ASSERT_EQ(links.size(), 84u);
  EXPECT_EQ(links.front(), (model::HreflangLink{
                               "x-default", "https://www.mozilla.org/firefox/desktop/customize/"}));
  EXPECT_EQ(links.back(),
            (model::HreflangLink{"zh-TW",
                                 "https://www.mozilla.org/zh-TW/firefox/desktop/customize/"}));
  EXPECT_THAT(VerifyHreflang(*p.doc, kPageURL), IsEmpty());
}

TEST(RealPagesTest, WikipediaMozilla) {
  Page p = Load("wikipedia");
  // "Mozilla - Wikipedia" (19 characters); nine images with alt="".
  EXPECT_THAT(Messages(p.issues), Contains(kShortTitle));
  EXPECT_THAT(Messages(p.issues), Contains(AltMessage(9)));
  EXPECT_THAT(Messages(p.issues), Not(Contains(kNoIcon)));
  EXPECT_THAT(Messages(p.issues),
              Contains("Canonical URL points to a different page "
                       "(https://en.wikipedia.org/wiki/Mozilla)"));
}

TEST(RealPagesTest, OtherPages) {
  // Thirteen h1 elements.
  EXPECT_THAT(Messages(Load("google-sre-book-1").issues), Contains(kMultipleH1));
  // A protocol-relative canonical resolves against the http page.
  EXPECT_THAT(Messages(Load("yahoo-2").issues),
              Contains("Canonical URL points to a different page (http://us.yahoo.com/news/)"));
  // Two alternates: en-gb on bbc.co.uk and en on bbc.com.
  Page bbc = Load("bbc-1");
  EXPECT_EQ(ExtractHreflang(*bbc.doc, kPageURL),
            (std::vector<model::HreflangLink>{
                {"en-gb", "http://www.bbc.co.uk/news/world-us-canada-33646704"},
                {"en", "http://www.bbc.com/news/world-us-canada-33646704"}}));
}

}  // namespace
}  // namespace orbisk::analysis
