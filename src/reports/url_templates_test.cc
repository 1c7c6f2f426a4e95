/*
 * Tests template inference on in-memory page lists, the path and issue-list helpers, and the
 * storage-backed UrlTemplatesForProperty against a TestStore. Patterns and page counts are
 * compared regardless of output order wherever order is not what is being tested.
 */
#include "reports/url_templates.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// pattern -> page count, in any order.
std::vector<std::pair<std::string, int64_t>> Shape(const std::vector<UrlTemplate>& templates) {
  // Reduces templates to (pattern, page count) pairs, so cases compare shape without issues or
  // examples.
  std::vector<std::pair<std::string, int64_t>> out;
  for (const UrlTemplate& t : templates) out.emplace_back(t.pattern, t.page_count);
  return out;
}

std::vector<URLWithIssues> Pages(const std::vector<std::string>& urls) {
  std::vector<URLWithIssues> pages;
  // Gives each page one issue; Shape ignores it.
  for (const std::string& u : urls) pages.push_back({u, 1});
  return pages;
}

TEST(UrlTemplatesTest, InfersPatterns) {
  struct Case {
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, int64_t>> want;
  };
  std::vector<std::string> sixty;
  // Sixty distinct first segments exceed the first-position limit of 50, so "section0" to
  // "section59" become ":slug" although each is a word, while the shared "page" stays literal.
  for (int i = 0; i < 60; ++i) sixty.push_back(absl::StrCat("https://x.test/section", i, "/page"));
  std::vector<std::string> fifty;
  // Exactly fifty distinct words stay within the limit, so each URL becomes its own literal
  // template.
  for (int i = 0; i < 50; ++i) fifty.push_back(absl::StrCat("https://x.test/word", i));
  std::vector<std::pair<std::string, int64_t>> fifty_literals;
  for (int i = 0; i < 50; ++i) fifty_literals.emplace_back(absl::StrCat("/word", i), 1);
  const std::vector<Case> cases = {
      {{"https://x.test/blog/post-a", "https://x.test/blog/post-b", "https://x.test/blog/post-c",
        "https://x.test/about/team"},
       {{"/blog/:slug", 3}, {"/about/team", 1}}},
      // Up to two word values stay literal below the first segment.
      {{"https://x.test/docs/intro", "https://x.test/docs/setup"},
       {{"/docs/intro", 1}, {"/docs/setup", 1}}},
      {{"https://x.test/product/12", "https://x.test/product/34"}, {{"/product/:id", 2}}},
      {{"https://x.test/archive/2024-01-15", "https://x.test/archive/2024-02-01",
        "https://x.test/archive/2024-03-09"},
       {{"/archive/:date", 3}}},
      {{"https://x.test/item/9f86d081884c", "https://x.test/item/e3b0c44298fc",
        "https://x.test/item/a1b2c3d4e5f6"},
       {{"/item/:id", 3}}},
      // Dates mixed with hex ids are all hex-like.
      {{"https://x.test/v/2024-01-15", "https://x.test/v/deadbeef00"}, {{"/v/:id", 2}}},
      {{"https://x.test/p/12", "https://x.test/p/abc", "https://x.test/p/xyz"}, {{"/p/:slug", 3}}},
      {{"https://x.test/Blog/A", "https://x.test/blog/a"}, {{"/blog/a", 2}}},
      // The root, URLs that do not parse and query strings.
      {{"https://x.test/", "https://x.test", "http://[::1", "https://x.test/?page=2",
        "https://x.test/shop?page=2", "https://x.test/shop/"},
       {{"/shop", 2}}},
      {sixty, {{"/:slug/page", 60}}},
      {fifty, fifty_literals},
      // Doubled slashes leave an empty segment.
      {{"https://x.test/a//b"}, {{"/a//b", 1}}},
      // Percent-encoded and non-ASCII segments are decoded and lower-cased.
      {{"https://x.test/caf%C3%A9/%C3%89T%C3%89", "https://x.test/café/été"},
       {{"/café/été", 2}}},
      // Forty-digit ids are numbers like any other.
      {{"https://x.test/order/1234567890123456789012345678901234567890",
        "https://x.test/order/9999999999999999999999999999999999999999"},
       {{"/order/:id", 2}}},
  };
  // SCOPED_TRACE labels each failure with the URLs of its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.urls));
    EXPECT_THAT(Shape(ExtractTemplatesWithMapping(Pages(c.urls))),
                UnorderedElementsAreArray(c.want));
  }
}

TEST(UrlTemplatesTest, CountsIssuesKeepsFiveExamplesAndMapsPaths) {
  std::vector<URLWithIssues> pages;
  // Page i carries i % 3 issues, and its last segment is numeric, so all thousand pages share
  // ":id".
  for (int i = 0; i < 1000; ++i) pages.push_back({absl::StrCat("https://x.test/p/", i), i % 3});
  // This page has the same depth as the "/p/" pages, so position 0 splits into the literal
  // branches "docs" and "p"; pathname drops the trailing slash.
  pages.push_back({"https://x.test/Docs/Intro/", 4});
  TemplatePathMap paths;
  std::vector<UrlTemplate> templates = ExtractTemplatesWithMapping(pages, &paths);
  ASSERT_EQ(templates.size(), 2u);
  // Assumes no order between the two templates.
  const UrlTemplate& ids = templates[1].pattern == "/p/:id" ? templates[1] : templates[0];
  EXPECT_EQ(ids.page_count, 1000);
  EXPECT_EQ(ids.total_issues, 999);  // 333 x 1 + 333 x 2
  // The first five pages in input order.
  EXPECT_THAT(ids.example_urls,
              ElementsAre("https://x.test/p/0", "https://x.test/p/1", "https://x.test/p/2",
                          "https://x.test/p/3", "https://x.test/p/4"));
  // One entry per page path: 1000 "/p/" paths plus "/Docs/Intro".
  EXPECT_EQ(paths.size(), 1001u);
  EXPECT_EQ(paths["/p/17"], "/p/:id");
  // The key keeps the path's original case, while the pattern is lower-cased.
  EXPECT_EQ(paths["/Docs/Intro"], "/docs/intro");
}

TEST(UrlTemplatesTest, DeepPathsAndEmptyInput) {
  EXPECT_THAT(ExtractTemplatesWithMapping({}), IsEmpty());
  // 200 segments, and a path far deeper than any stack would hold in a
  // recursion.
  std::string deep = "https://x.test";
  // Each position holds one value, so the whole path stays literal.
  for (int i = 0; i < 200; ++i) absl::StrAppend(&deep, "/s", i);
  std::string deeper = "https://x.test";
  // One hundred thousand segments, walked by InferDepth's explicit stack.
  for (int i = 0; i < 100000; ++i) absl::StrAppend(&deeper, "/a");
  std::vector<UrlTemplate> t = ExtractTemplatesWithMapping(Pages({deep, deeper}));
  // Depth 200 is inferred before depth 100000, so t[0] is the 200-segment page.
  ASSERT_EQ(t.size(), 2u);
  // The pattern is all literal and already lower case, so it equals the URL's path and has the
  // same length.
  EXPECT_EQ(t[0].pattern.size(), deep.size() - std::string("https://x.test").size());
  EXPECT_EQ(t[1].page_count, 1);
}

TEST(UrlTemplatesTest, SplitPathAndIssueCounts) {
  EXPECT_THAT(splitPath(""), IsEmpty());
  EXPECT_THAT(splitPath("/"), IsEmpty());
  EXPECT_THAT(splitPath("/a/b"), ElementsAre("a", "b"));
  EXPECT_THAT(splitPath("/a//b"), ElementsAre("a", "", "b"));
  // The query, the fragment and the trailing slash are all dropped.
  EXPECT_EQ(*pathname("https://x.test/a/b/?q=1#f"), "/a/b");
  EXPECT_FALSE(pathname("http://[::1").ok());

  struct Case {
    storage::NullString json;
    int64_t want;
  };
  // "[1,2]" is a list but not of issues, so it counts 0, while "{}" as an element still counts as
  // an issue, giving 2; truncated JSON and a bare object count 0.
  const Case cases[] = {
      {std::nullopt, 0},
      {"  ", 0},
      {"[]", 0},
      {"null", 0},
      {"[{\"category\":\"meta\",\"message\":\"m\",\"severity\":\"error\"},{}]", 2},
      {"[1,2]", 0},  // not issues
      {"[{\"category\":", 0},
      {"{\"category\":\"meta\"}", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countVerificationErrors(c.json), c.want) << c.json.value_or("NULL");
  }
}

// Checks that both issue lists add up per page and that the result is sorted by page count.
TEST(UrlTemplatesTest, PropertyTemplatesWeighBothIssueListsAndSortByPages) {
  testing::TestStore store;
  for (const char* slug : {"a", "b", "c"}) {
    model::Result r = testing::Page(absl::StrCat("https://example.com/blog/", slug));
    // Each blog page carries two SEO issues and one security issue: 3 per page, 9 across the three
    // pages.
    r.seo_verification_errors = {testing::Issue("meta", "error"), testing::Issue("h1", "warning")};
    r.security_verification_errors = {testing::Issue("hsts", "warning")};
    store.Put(r);
  }
  store.Put(testing::Page("https://example.com/about/team"));
  // The root page is stored but yields no template, leaving two.
  store.Put(testing::Page("https://example.com/"));
  absl::StatusOr<std::vector<UrlTemplate>> t =
      UrlTemplatesForProperty(store.ctx(), store.q(), store.property_id());
  ASSERT_TRUE(t.ok()) << t.status();
  ASSERT_EQ(t->size(), 2u);
  // Three pages outrank one, so the blog template comes first.
  EXPECT_EQ((*t)[0].pattern, "/blog/:slug");
  EXPECT_EQ((*t)[0].total_issues, 9);
  EXPECT_EQ((*t)[1].pattern, "/about/team");
  EXPECT_EQ((*t)[1].total_issues, 0);
}

}  // namespace
}  // namespace orbisk::reports
