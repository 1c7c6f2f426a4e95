#include "storage/page_links.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/database.h"
#include "storage/sqlite.h"
#include "storage/temp_database_testing.h"

namespace orbisk::storage {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr char kSite[] = "https://example.com/";

using LinkRow = std::tuple<int64_t, std::string, std::string>;
using AnchorRow = std::tuple<int64_t, std::string, std::string, std::string>;

class PageLinksTest : public TempDatabaseTest {
 protected:
  void Exec(const std::string& sql) {
    ASSERT_TRUE(db_->Exec(sql).ok()) << sql;
  }

  std::vector<LinkRow> Links() {
    std::vector<LinkRow> rows;
    auto lease = db_->Acquire();
    EXPECT_TRUE(lease.ok());
    auto stmt = Statement::Prepare(
        lease->handle(), "SELECT property_id, from_url, to_url FROM page_links ORDER BY 1, 2, 3");
    EXPECT_TRUE(stmt.ok());
    while (*stmt->Step()) rows.emplace_back(stmt->ColumnInt64(0), stmt->ColumnText(1), stmt->ColumnText(2));
    return rows;
  }

  std::vector<AnchorRow> Anchors() {
    std::vector<AnchorRow> rows;
    auto lease = db_->Acquire();
    EXPECT_TRUE(lease.ok());
    auto stmt = Statement::Prepare(lease->handle(),
                                   "SELECT property_id, from_url, to_url, anchor_text "
                                   "FROM page_link_anchors ORDER BY 1, 2, 3, 4");
    EXPECT_TRUE(stmt.ok());
    while (*stmt->Step()) {
      rows.emplace_back(stmt->ColumnInt64(0), stmt->ColumnText(1), stmt->ColumnText(2),
                        stmt->ColumnText(3));
    }
    return rows;
  }

  // Inserts anchor rows (and the matching link rows) directly.
  void InsertAnchors(int64_t property_id, const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok());
    for (const auto& [from, to, text] : rows) {
      auto stmt = Statement::Prepare(lease->handle(),
                                     "INSERT OR IGNORE INTO page_link_anchors VALUES (?, ?, ?, ?)");
      ASSERT_TRUE(stmt.ok());
      ASSERT_TRUE(stmt->BindAll(property_id, from, to, text).ok());
      ASSERT_TRUE(stmt->Exec().ok());
      auto link = Statement::Prepare(lease->handle(),
                                     "INSERT OR IGNORE INTO page_links VALUES (?, ?, ?)");
      ASSERT_TRUE(link.ok());
      ASSERT_TRUE(link->BindAll(property_id, from, to).ok());
      ASSERT_TRUE(link->Exec().ok());
    }
  }

  ContextPtr ctx_ = Context::Background();
};

TEST_F(PageLinksTest, UpsertStoresDistinctTargetsAndPairs) {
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
  // The source URL is stored as given, trailing slash and all.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 3, "https://example.com/blog/", html, kSite).ok());
  const std::string from = "https://example.com/blog/";
  EXPECT_THAT(Links(), ElementsAre(LinkRow{3, from, "https://docs.example.com/start"},
                                   LinkRow{3, from, "https://example.com/about"},
                                   LinkRow{3, from, "https://example.com/pricing"}));
  EXPECT_THAT(Anchors(),
              ElementsAre(AnchorRow{3, from, "https://docs.example.com/start", "Docs"},
                          AnchorRow{3, from, "https://example.com/about", ""},
                          AnchorRow{3, from, "https://example.com/pricing", "Pricing"},
                          AnchorRow{3, from, "https://example.com/pricing", "See pricing"}));
}

TEST_F(PageLinksTest, RestoringAPageReplacesOnlyItsRows) {
  const std::string a = "https://example.com/a";
  const std::string b = "https://example.com/b";
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, R"(<a href="/x">X</a><a href="/y">Y</a>)", kSite).ok());
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, b, R"(<a href="/x">X</a>)", kSite).ok());
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 2, a, R"(<a href="/z">Z</a>)", kSite).ok());

  // Page a of property 1 now has one link, then none at all.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, R"(<a href="/y">Why</a>)", kSite).ok());
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, a, "https://example.com/y", "Why"},
                                     AnchorRow{1, b, "https://example.com/x", "X"},
                                     AnchorRow{2, a, "https://example.com/z", "Z"}));
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, "<p>No links any more</p>", kSite).ok());
  EXPECT_THAT(Links(), ElementsAre(LinkRow{1, b, "https://example.com/x"},
                                   LinkRow{2, a, "https://example.com/z"}));
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, b, "https://example.com/x", "X"},
                                     AnchorRow{2, a, "https://example.com/z", "Z"}));
}

TEST_F(PageLinksTest, UpsertWithoutInputDoesNothing) {
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, "https://example.com/a", R"(<a href="/x">X</a>)", kSite).ok());
  const std::vector<LinkRow> before = Links();
  EXPECT_TRUE(UpsertPageLinks(ctx_, nullptr, 1, "https://example.com/a", "<p></p>", kSite).ok());
  EXPECT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, "https://example.com/a", "", kSite).ok());
  EXPECT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, "", "<p></p>", kSite).ok());
  EXPECT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, "https://example.com/a", "<p></p>", "").ok());
  EXPECT_EQ(Links(), before);
}

TEST_F(PageLinksTest, FailedWriteKeepsTheOldRows) {
  const std::string a = "https://example.com/a";
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, R"(<a href="/x">X</a>)", kSite).ok());
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON page_link_anchors WHEN NEW.anchor_text = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'anchor refused'); END");
  absl::Status status =
      UpsertPageLinks(ctx_, db_.get(), 1, a, R"(<a href="/y">Y</a><a href="/z">boom</a>)", kSite);
  EXPECT_EQ(status.message(), "anchor refused");
  EXPECT_THAT(Links(), ElementsAre(LinkRow{1, a, "https://example.com/x"}));
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, a, "https://example.com/x", "X"}));
}

// Inside a caller's transaction: a page whose links fail keeps its old rows,
// the pages around it are written, and nothing shows before the commit.
TEST_F(PageLinksTest, WritesInsideATransactionPageByPage) {
  const std::string a = "https://example.com/a";
  const std::string b = "https://example.com/b";
  const std::string c = "https://example.com/c";
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, b, R"(<a href="/old">Old</a>)", kSite).ok());
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON page_link_anchors WHEN NEW.anchor_text = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'anchor refused'); END");
  const auto links = [](std::string_view from, std::string_view html) {
    return analysis::ExtractPageLinks(html, from, kSite);
  };
  {
    absl::StatusOr<Transaction> tx = Transaction::Begin(db_.get(), Transaction::Mode::kImmediate);
    ASSERT_TRUE(tx.ok()) << tx.status();
    EXPECT_TRUE(UpsertPageLinks(*tx, 1, a, links(a, R"(<a href="/x">X</a>)")).ok());
    // Two rows of page b are written before the third is refused.
    EXPECT_EQ(UpsertPageLinks(*tx, 1, b,
                              links(b, R"(<a href="/y">Y</a><a href="/z">Z</a><a href="/w">boom</a>)"))
                  .message(),
              "anchor refused");
    EXPECT_TRUE(UpsertPageLinks(*tx, 1, c, links(c, R"(<a href="/x">Again</a>)")).ok());
    EXPECT_TRUE(UpsertPageLinks(*tx, 1, "", links(c, R"(<a href="/q">Q</a>)")).ok());
    // Another connection sees none of it yet.
    EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, b, "https://example.com/old", "Old"}));
    ASSERT_TRUE(tx->Commit().ok());
  }
  EXPECT_THAT(Links(), ElementsAre(LinkRow{1, a, "https://example.com/x"},
                                   LinkRow{1, b, "https://example.com/old"},
                                   LinkRow{1, c, "https://example.com/x"}));
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, a, "https://example.com/x", "X"},
                                     AnchorRow{1, b, "https://example.com/old", "Old"},
                                     AnchorRow{1, c, "https://example.com/x", "Again"}));
}

TEST_F(PageLinksTest, InlinkCountsSumTargetsSharingAMergeKey) {
  Exec("INSERT INTO page_links VALUES "
       "(1, 'https://example.com/', 'https://example.com/a'),"
       "(1, 'https://example.com/b', 'http://www.example.com/a/'),"
       "(1, 'https://example.com/a', 'https://example.com/a'),"  // self link
       "(1, 'https://example.com/', 'https://example.com/b'),"
       "(2, 'https://example.com/', 'https://example.com/b')");
  URLCountMap inlinks;
  ASSERT_TRUE(ComputeInlinkCounts(ctx_, db_.get(), 1, &inlinks).ok());
  EXPECT_THAT(inlinks, UnorderedElementsAre(Pair("https://example.com/a", 3),
                                            Pair("https://example.com/b", 1)));
  EXPECT_TRUE(ComputeInlinkCounts(ctx_, nullptr, 1, &inlinks).ok());
  EXPECT_THAT(inlinks, IsEmpty());
}

TEST_F(PageLinksTest, OutlinkCountsDistinctTargetsPerSource) {
  InsertAnchors(1, {{"https://example.com/", "https://example.com/a", "A"},
                    {"https://example.com/", "https://example.com/a", "Another A"},
                    {"https://example.com/", "https://example.com/b", "B"},
                    {"https://example.com/c", "https://example.com/a", "A"},
                    {"http://www.example.com/c/", "https://example.com/a", "A"},
                    {"http://www.example.com/c/", "https://example.com/b", "B"}});
  URLCountMap outlinks;
  ASSERT_TRUE(CountOutlinks(ctx_, db_.get(), 1, &outlinks).ok());
  ASSERT_EQ(outlinks.size(), 2u);
  EXPECT_EQ(outlinks["https://example.com"], 2);
  // Two sources share this key: one of their counts wins, they are not summed.
  EXPECT_THAT(outlinks["https://example.com/c"], AnyOf(1, 2));
}

TEST_F(PageLinksTest, CountQueriesReportFailures) {
  InsertAnchors(1, {{"https://example.com/", "https://example.com/a", "A"}});
  Exec("DROP TABLE page_links; DROP TABLE page_link_anchors");
  URLCountMap counts = {{"stale", 1}};
  EXPECT_FALSE(ComputeInlinkCounts(ctx_, db_.get(), 1, &counts).ok());
  EXPECT_THAT(counts, IsEmpty());
  counts = {{"stale", 1}};
  EXPECT_FALSE(CountOutlinks(ctx_, db_.get(), 1, &counts).ok());
  EXPECT_THAT(counts, IsEmpty());
  AnchorTextReport report;
  report.total = 9;
  absl::Status status = AnchorTextReportForProperty(ctx_, db_.get(), 1, 10, &report);
  EXPECT_EQ(status.message(), "no such table: page_link_anchors");
  EXPECT_EQ(report, AnchorTextReport());
}

TEST_F(PageLinksTest, AnchorTextReportClassifiesAndTallies) {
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
  InsertAnchors(5, {{"https://example.com/a", "https://example.com/x", "Pricing plans"}});

  AnchorTextReport report;
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 4, 0, &report).ok());
  EXPECT_EQ(report.total, 19);
  EXPECT_EQ(report.empty, 1);
  EXPECT_EQ(report.generic, 1);
  EXPECT_EQ(report.overused, 8);
  ASSERT_EQ(report.rows.size(), 10u);
  // Ordered by source, then target.
  EXPECT_EQ(report.rows[0], (model::AnchorTextRow{"https://example.com/a", "https://example.com/x",
                                                     "", "", "Click here", "generic"}));
  EXPECT_EQ(report.rows[1], (model::AnchorTextRow{"https://example.com/a", "https://example.com/y",
                                                     "", "", "", "empty"}));
  EXPECT_EQ(report.rows[2], (model::AnchorTextRow{"https://example.com/p0",
                                                     "https://example.com/pricing", "", "",
                                                     "Pricing plans", "overused"}));

  // Limit 2: 6 rows scanned (a/x, a/y, a/z, p0/contact, p0/pricing,
  // p1/contact), tallies over those only, 2 listed.
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 4, 2, &report).ok());
  EXPECT_EQ(report.total, 6);
  EXPECT_EQ(report.generic, 1);
  EXPECT_EQ(report.empty, 1);
  EXPECT_EQ(report.overused, 1);
  EXPECT_EQ(report.rows.size(), 2u);

  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 0, 10, &report).ok());
  EXPECT_EQ(report, AnchorTextReport());
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, nullptr, 4, 10, &report).ok());
  EXPECT_EQ(report, AnchorTextReport());
}

TEST_F(PageLinksTest, AnchorTextReportDefaultLimit) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (int i = 0; i < 700; ++i) {
    rows.push_back({"https://example.com/p" + std::to_string(i), "https://example.com/", ""});
  }
  InsertAnchors(1, rows);
  AnchorTextReport report;
  ASSERT_TRUE(AnchorTextReportForProperty(ctx_, db_.get(), 1, -5, &report).ok());
  EXPECT_EQ(report.total, 600);
  EXPECT_EQ(report.empty, 600);
  EXPECT_EQ(report.rows.size(), 200u);
}

}  // namespace
}  // namespace orbisk::storage
