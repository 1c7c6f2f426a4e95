/*
 * Tests the anchor report against a temporary database. A fixture helper writes anchor rows and
 * their link rows directly into the tables, and another reads the anchor table back in a fixed
 * order. The tests cover storing a page's extracted links, a failing row query, classification and
 * tallies under different limits, empty inputs and the default limit.
 */
#include "reports/anchor_text.h"

#include <string>
#include <tuple>
#include <vector>

#include "analysis/link_graph.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/page_links.h"
#include "storage/sqlite.h"
#include "storage/temp_database_testing.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using AnchorRow = std::tuple<int64_t, std::string, std::string, std::string>;

class AnchorTextTest : public storage::TempDatabaseTest {
 protected:
  // Inserts anchor rows (and the matching link rows) directly.
  void InsertAnchors(int64_t property_id,
                     const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
    // One lease serves all inserts. A failed ASSERT returns only from this helper, so callers
    // continue with whatever rows were written.
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok());
    for (const auto& [from, to, text] : rows) {
      // INSERT OR IGNORE makes SQLite skip a row that breaks a table constraint instead of failing
      // the statement.
      auto stmt = storage::Statement::Prepare(
          lease->handle(), "INSERT OR IGNORE INTO page_link_anchors VALUES (?, ?, ?, ?)");
      ASSERT_TRUE(stmt.ok());
      ASSERT_TRUE(stmt->BindAll(property_id, from, to, text).ok());
      ASSERT_TRUE(stmt->Exec().ok());
      // Each anchor also gets its page_links row, keyed by property, source and target.
      auto link = storage::Statement::Prepare(lease->handle(),
                                              "INSERT OR IGNORE INTO page_links VALUES (?, ?, ?)");
      ASSERT_TRUE(link.ok());
      ASSERT_TRUE(link->BindAll(property_id, from, to).ok());
      ASSERT_TRUE(link->Exec().ok());
    }
  }

  // Returns the anchor rows of every property, sorted by all four columns, so comparisons do not
  // depend on insertion order.
  std::vector<AnchorRow> Anchors() {
    std::vector<AnchorRow> rows;
    auto lease = db_->Acquire();
    EXPECT_TRUE(lease.ok());
    auto stmt = storage::Statement::Prepare(lease->handle(),
                                            "SELECT property_id, from_url, to_url, anchor_text "
                                            "FROM page_link_anchors ORDER BY 1, 2, 3, 4");
    EXPECT_TRUE(stmt.ok());
    while (*stmt->Step()) {
      rows.emplace_back(stmt->ColumnInt64(0), stmt->ColumnText(1), stmt->ColumnText(2),
                        stmt->ColumnText(3));
    }
    return rows;
  }

  ContextPtr ctx_ = Context::Background();
};

// A page's HTML goes to the store as the crawl hands it over: one row per
// distinct target and per distinct (target, text) pair, internal links only.
TEST_F(AnchorTextTest, APageStoresItsDistinctInternalTargetsAndPairs) {
  // The links include a repeat, a trailing-slash variant, a subdomain, an external host, a mailto,
  // a fragment, and an image link whose only text is an alt attribute.
  const std::string html = R"(<html><body>
      <a href="/pricing">Pricing</a>
      <a href="/pricing/">See pricing</a>
      <a href="/pricing">Pricing</a>
      <a href="https://docs.example.com/start">Docs</a>
      <a href="https://other.org/">Elsewhere</a>
      <a href="mailto:hi@example.com">Mail</a>
      <a href="#top">Top</a>
      <a href="/about"><img src="a.png" alt="About"></a>
      </body></html>)";
  const std::string from = "https://example.com/blog/";
  ASSERT_TRUE(storage::UpsertPageLinks(
                  ctx_, db_.get(), 3, from,
                  analysis::ExtractPageLinks(html, from, "https://example.com/"))
                  .ok());
  // Expected: "/pricing/" merges with "/pricing"; the repeated "Pricing" is stored once;
  // docs.example.com is kept while other.org, mailto and #top are dropped; the image link is
  // stored with empty text despite alt="About". Rows come back sorted by target.
  EXPECT_THAT(Anchors(),
              ElementsAre(AnchorRow{3, from, "https://docs.example.com/start", "Docs"},
                          AnchorRow{3, from, "https://example.com/about", ""},
                          AnchorRow{3, from, "https://example.com/pricing", "Pricing"},
                          AnchorRow{3, from, "https://example.com/pricing", "See pricing"}));
}

TEST_F(AnchorTextTest, AFailingRowQueryLeavesAnEmptyReport) {
  InsertAnchors(1, {{"https://example.com/", "https://example.com/a", "A"}});
  // Dropping both tables makes the row query fail, and SQLite's message is passed through
  // unchanged.
  ASSERT_TRUE(db_->Exec("DROP TABLE page_links; DROP TABLE page_link_anchors").ok());
  AnchorTextReport report;
  // A nonzero total seeds the report so the test can see it reset to empty.
  report.total = 9;
  absl::Status status = AnchorTextReportForProperty(ctx_, db_.get(), 1, 10, &report);
  EXPECT_EQ(status.message(), "no such table: page_link_anchors");
  EXPECT_EQ(report, AnchorTextReport());
}

TEST_F(AnchorTextTest, AnchorTextReportClassifiesAndTallies) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  // "Pricing plans" on 8 rows (overused), "Contact our team today now" (5
  // words) on 8 rows (ok), "Click here" (generic), "" (empty), "Unique" (ok).
  for (int i = 0; i < 8; ++i) {
    std::string from = "https://example.com/p" + std::to_string(i);
    rows.push_back({from, "https://example.com/pricing", "Pricing plans"});
    rows.push_back({from, "https://example.com/contact", "Contact our team today now"});
  }
  rows.push_back({"https://example.com/a", "https://example.com/x", "Click here"});
  rows.push_back({"https://example.com/a", "https://example.com/y", ""});
  rows.push_back({"https://example.com/a", "https://example.com/z", "Unique"});
  InsertAnchors(4, rows);
  // This property-5 row is neither scanned nor tallied: the total below stays 19 = 8 × 2 + 3.
  InsertAnchors(5, {{"https://example.com/a", "https://example.com/x", "Pricing plans"}});

  AnchorTextReport report;
  // Limit 0 becomes 200, so up to 600 rows may be scanned and all 19 are read.
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 4, 0, &report).ok());
  EXPECT_EQ(report.total, 19);
  EXPECT_EQ(report.empty, 1);
  EXPECT_EQ(report.generic, 1);
  // Only the 8 "Pricing plans" rows are overused; the 8 contact rows are used just as often but
  // stay ok.
  EXPECT_EQ(report.overused, 8);
  // 10 listed = 1 generic + 1 empty + 8 overused; "Unique" and the contact rows are ok and not
  // listed.
  ASSERT_EQ(report.rows.size(), 10u);
  // Ordered by source, then target.
  EXPECT_EQ(report.rows[0], (model::AnchorTextRow{"https://example.com/a", "https://example.com/x",
                                                     "", "", "Click here", "generic"}));
  EXPECT_EQ(report.rows[1], (model::AnchorTextRow{"https://example.com/a", "https://example.com/y",
                                                     "", "", "", "empty"}));
  // "a" sorts before "p0". p0/contact sorts first but is ok, so p0/pricing is the first overused
  // row.
  EXPECT_EQ(report.rows[2], (model::AnchorTextRow{"https://example.com/p0",
                                                     "https://example.com/pricing", "", "",
                                                     "Pricing plans", "overused"}));

  // Limit 2: 6 rows scanned (a/x, a/y, a/z, p0/contact, p0/pricing,
  // p1/contact), tallies over those only, 2 listed.
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 4, 2, &report).ok());
  // 3 × 2 = 6 rows are scanned, and listing stops at 2 although 3 of them have issues.
  EXPECT_EQ(report.total, 6);
  EXPECT_EQ(report.generic, 1);
  EXPECT_EQ(report.empty, 1);
  // Only p0/pricing is scanned among the overused rows, yet it is classified with its full count
  // of 8.
  EXPECT_EQ(report.overused, 1);
  EXPECT_EQ(report.rows.size(), 2u);

  // A previously filled report is still reset to empty, both for property 0 here and for a null
  // database below.
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 0, 10, &report).ok());
  EXPECT_EQ(report, AnchorTextReport());
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, nullptr, 4, 10, &report).ok());
  EXPECT_EQ(report, AnchorTextReport());
}

TEST_F(AnchorTextTest, AnchorTextReportDefaultLimit) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  // 700 rows, each from a different page to the root and each with empty text.
  for (int i = 0; i < 700; ++i) {
    rows.push_back({"https://example.com/p" + std::to_string(i), "https://example.com/", ""});
  }
  InsertAnchors(1, rows);
  AnchorTextReport report;
  // -5 becomes 200. The scan stops at 600 = 3 × 200, all of them empty, and listing stops at 200.
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 1, -5, &report).ok());
  EXPECT_EQ(report.total, 600);
  EXPECT_EQ(report.empty, 600);
  EXPECT_EQ(report.rows.size(), 200u);
}

}  // namespace
}  // namespace orbisk::reports
