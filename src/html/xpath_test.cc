/*
 * Tests XPathDocument and XPathQuery against one shared sample page. Selected nodes must come back
 * as string values in document order, and scalar results as single text values. Malformed or
 * unevaluable expressions must fail with InvalidArgument quoting the expression, and blank input
 * must fail. Entity references must stay literal, a very costly nested expression must fail, and
 * parallel queries must succeed.
 */
#include "html/xpath.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::html {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The page has an unquoted attribute, a comment inside the price div, and unclosed p and i tags at
// the end, so the cases exercise the recovering parser and the exclusion of comments.
constexpr std::string_view kPage =
    "<html><head><title>The title</title></head><body>"
    "<div class=price>  <b>12</b>,<!-- hidden -->50 EUR </div>"
    "<a href='/a'>A</a><a href='/b'>B</a><p>unclosed <i>tags";

TEST(XPathTest, QueriesReturnStringValues) {
  struct Case {
    std::string expr;
    std::vector<std::string> want;
  };
  // For example, the price div gives "  12,50 EUR ": the b text plus the surrounding text nodes,
  // with the comment skipped and the outer blanks kept. count(//a) gives "2" and the comparison
  // gives "true". //nothing gives an empty list, not an error.
  const std::vector<Case> cases = {
      {"//title", {"The title"}},
      {"//div[@class='price']", {"  12,50 EUR "}},
      {"//a/@href", {"/a", "/b"}},
      {"//a/text()", {"A", "B"}},
      {"//p/i", {"tags"}},
      {"string(//title)", {"The title"}},
      {"count(//a)", {"2"}},
      {"//a[@href='/a'] = 'A'", {"true"}},
      {"//nothing", {}},
  };
  auto doc = XPathDocument::Parse(kPage);
  ASSERT_TRUE(doc.ok()) << doc.status();
  for (const Case& c : cases) {
    auto got = doc->Query(c.expr);
    ASSERT_TRUE(got.ok()) << c.expr << ": " << got.status();
    EXPECT_EQ(*got, c.want) << c.expr;
  }
}

TEST(XPathTest, InvalidExpressionsFail) {
  auto doc = XPathDocument::Parse(kPage);
  ASSERT_TRUE(doc.ok());
  // Each message must quote the expression exactly as given, including the empty one.
  for (std::string expr : {"//a[", "", "//a/@", "nosuchfunction()", "//a[@href=]", "///"}) {
    auto got = doc->Query(expr);
    ASSERT_FALSE(got.ok()) << expr;
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(got.status().message()), HasSubstr("invalid xpath expression \"" + expr + "\""));
  }
  // The five-byte string holds a NUL after "//a"; the query must fail as a whole rather than
  // succeed on the part before it.
  EXPECT_FALSE(doc->Query(std::string("//a\0b", 5)).ok());
}

TEST(XPathTest, BlankDocumentFails) {
  // Blank HTML yields no document, so the combined helper fails at the parse step before any query
  // runs.
  EXPECT_FALSE(XPathQuery("", "//a").ok());
}

TEST(XPathTest, NoExternalEntities) {
  // The SYSTEM entity names a local file; its contents must never reach the result.
  auto got = XPathQuery(
      "<!DOCTYPE html [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><p>x&e;y</p>", "//p");
  ASSERT_TRUE(got.ok()) << got.status();
  // The HTML parser skips the internal subset; the reference stays literal.
  EXPECT_THAT(*got, ElementsAre("]>", "x&e;y"));
}

TEST(XPathTest, ExpensiveExpressionIsCut) {
  std::string html = "<body>";
  for (int i = 0; i < 2000; ++i) html += "<p>x</p>";
  // With 2000 p elements, the three nested counts would need on the order of 2000³ steps, so the
  // query has to fail on the evaluation limit instead.
  auto got = XPathQuery(html, "count(//p[count(//p[count(//p) > 0]) > 0])");
  EXPECT_FALSE(got.ok());
}

TEST(XPathTest, ParallelQueries) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of ok, so no counter is shared. A round counts only
    // when the good query succeeds and the broken one fails on that same thread.
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < 50; ++i) {
        auto got = XPathQuery(kPage, "//a/@href");
        auto bad = XPathQuery(kPage, "//a[");
        if (got.ok() && got->size() == 2 && !bad.ok()) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(ok, ElementsAre(50, 50, 50, 50));
}

}  // namespace
}  // namespace orbisk::html
