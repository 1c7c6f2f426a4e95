/*
 * Tests the link store against a temporary database. Links are written through UpsertPageLinks,
 * and the raw rows of both tables are read back in sorted order on a separate lease. Resolved
 * builds link sets with repeated targets and pairs dropped, as link resolution gives them, and
 * InsertAnchors writes rows directly for the count tests. The failure cases either add a trigger
 * that aborts any anchor insert with the text "boom" or drop the tables, which drives the rollback
 * and error paths.
 */
#include "storage/page_links.h"

#include <stdlib.h>

#include <algorithm>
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

// The resolved links of a page: its (target, anchor text) pairs in order;
// targets are relative to https://example.com. Repeated targets and pairs
// are kept once, as link resolution gives them.
model::PageLinks Resolved(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  model::PageLinks out;
  for (const auto& [path, text] : pairs) {
    const std::string target = path.starts_with("https://") ? path : "https://example.com" + path;
    // The linear search keeps first-seen order: ("/pricing", "Pricing"), ("/pricing", "See
    // pricing"), ("/pricing", "Pricing") give one target and two anchors.
    if (std::find(out.targets.begin(), out.targets.end(), target) == out.targets.end()) {
      out.targets.push_back(target);
    }
    model::InternalLink link{target, text};
    if (std::find(out.anchors.begin(), out.anchors.end(), link) == out.anchors.end()) {
      out.anchors.push_back(link);
    }
  }
  return out;
}

using LinkRow = std::tuple<int64_t, std::string, std::string>;
using AnchorRow = std::tuple<int64_t, std::string, std::string, std::string>;

class PageLinksTest : public TempDatabaseTest {
 protected:
  // A failed statement marks the test as failed and shows the SQL, but ASSERT only returns from
  // this helper, so the calling test carries on.
  void Exec(const std::string& sql) {
    ASSERT_TRUE(db_->Exec(sql).ok()) << sql;
  }

  std::vector<LinkRow> Links() {
    std::vector<LinkRow> rows;
    // Each read takes its own lease, and WritesInsideATransactionPageByPage relies on this to show
    // that uncommitted writes are not visible.
    auto lease = db_->Acquire();
    EXPECT_TRUE(lease.ok());
    // ORDER BY 1, 2, 3 sorts by property, source and target, so the expectations can use
    // ElementsAre in a fixed order.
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
      // VALUES without a column list relies on the table's column order being property_id,
      // from_url, to_url, anchor_text.
      auto stmt = Statement::Prepare(lease->handle(),
                                     "INSERT OR IGNORE INTO page_link_anchors VALUES (?, ?, ?, ?)");
      ASSERT_TRUE(stmt.ok());
      ASSERT_TRUE(stmt->BindAll(property_id, from, to, text).ok());
      ASSERT_TRUE(stmt->Exec().ok());
      // Each anchor row gets its matching link row, so both tables agree as an upsert would leave
      // them; OR IGNORE turns a repeated (from, to) link row into a no-op.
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
  // The three /pricing pairs, one of them repeated, give one target and two anchor rows; "/about"
  // with empty text still stores an anchor row with "".
  const model::PageLinks links =
      Resolved({{"/pricing", "Pricing"}, {"/pricing", "See pricing"}, {"/pricing", "Pricing"},
             {"https://docs.example.com/start", "Docs"}, {"/about", ""}});
  // The source URL is stored as given, trailing slash and all.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 3, "https://example.com/blog/", links).ok());
  const std::string from = "https://example.com/blog/";
  // The expected rows follow sorted order, not input order: docs.example.com sorts before
  // example.com.
  EXPECT_THAT(Links(), ElementsAre(LinkRow{3, from, "https://docs.example.com/start"},
                                   LinkRow{3, from, "https://example.com/about"},
                                   LinkRow{3, from, "https://example.com/pricing"}));
  EXPECT_THAT(Anchors(),
              ElementsAre(AnchorRow{3, from, "https://docs.example.com/start", "Docs"},
                          AnchorRow{3, from, "https://example.com/about", ""},
                          AnchorRow{3, from, "https://example.com/pricing", "Pricing"},
                          AnchorRow{3, from, "https://example.com/pricing", "See pricing"}));
}

TEST_F(PageLinksTest, StoresURLsWithoutUserNamesAndPasswords) {
  model::PageLinks links;
  links.targets = {"https://u:p@example.com/pricing", "https://example.com/about"};
  links.anchors = {{"https://u:p@example.com/pricing", "Pricing"}};
  // "u:p@" is stripped from the source URL as well as from the target.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 3, "https://u:p@example.com/", links).ok());
  const std::string from = "https://example.com/";
  EXPECT_THAT(Links(), ElementsAre(LinkRow{3, from, "https://example.com/about"},
                                   LinkRow{3, from, "https://example.com/pricing"}));
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{3, from, "https://example.com/pricing", "Pricing"}));
}

TEST_F(PageLinksTest, RestoringAPageReplacesOnlyItsRows) {
  const std::string a = "https://example.com/a";
  const std::string b = "https://example.com/b";
  // Two sources of property 1 plus URL a under property 2, so rewriting (1, a) must leave both the
  // other source and the other property alone.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, Resolved({{"/x", "X"}, {"/y", "Y"}})).ok());
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, b, Resolved({{"/x", "X"}})).ok());
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 2, a, Resolved({{"/z", "Z"}})).ok());

  // Page a of property 1 now has one link, then none at all.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, Resolved({{"/y", "Why"}})).ok());
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, a, "https://example.com/y", "Why"},
                                     AnchorRow{1, b, "https://example.com/x", "X"},
                                     AnchorRow{2, a, "https://example.com/z", "Z"}));
  // An empty link set deletes page a's rows from both tables.
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, Resolved({})).ok());
  EXPECT_THAT(Links(), ElementsAre(LinkRow{1, b, "https://example.com/x"},
                                   LinkRow{2, a, "https://example.com/z"}));
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, b, "https://example.com/x", "X"},
                                     AnchorRow{2, a, "https://example.com/z", "Z"}));
}

TEST_F(PageLinksTest, UpsertWithoutInputDoesNothing) {
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, "https://example.com/a", Resolved({{"/x", "X"}})).ok());
  const std::vector<LinkRow> before = Links();
  // If either call reached the tables, its empty link set would delete rows; the unchanged
  // snapshot shows neither did.
  EXPECT_TRUE(UpsertPageLinks(ctx_, nullptr, 1, "https://example.com/a", Resolved({})).ok());
  EXPECT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, "", Resolved({})).ok());
  EXPECT_EQ(Links(), before);
}

TEST_F(PageLinksTest, FailedWriteKeepsTheOldRows) {
  const std::string a = "https://example.com/a";
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, a, Resolved({{"/x", "X"}})).ok());
  // The trigger aborts only the "boom" anchor, which comes after the /y rows were already written
  // in the same transaction.
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON page_link_anchors WHEN NEW.anchor_text = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'anchor refused'); END");
  absl::Status status =
      UpsertPageLinks(ctx_, db_.get(), 1, a, Resolved({{"/y", "Y"}, {"/z", "boom"}}));
  // The message given to RAISE comes back unchanged as the status message.
  EXPECT_EQ(status.message(), "anchor refused");
  // Only the old /x rows remain, so the deletes and the /y inserts were undone along with the
  // failed insert.
  EXPECT_THAT(Links(), ElementsAre(LinkRow{1, a, "https://example.com/x"}));
  EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, a, "https://example.com/x", "X"}));
}

// Inside a caller's transaction: a page whose links fail keeps its old rows,
// the pages around it are written, and nothing shows before the commit.
TEST_F(PageLinksTest, WritesInsideATransactionPageByPage) {
  const std::string a = "https://example.com/a";
  const std::string b = "https://example.com/b";
  const std::string c = "https://example.com/c";
  ASSERT_TRUE(UpsertPageLinks(ctx_, db_.get(), 1, b, Resolved({{"/old", "Old"}})).ok());
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON page_link_anchors WHEN NEW.anchor_text = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'anchor refused'); END");
  {
    // A transaction owned by the test; each UpsertPageLinks call below runs in a savepoint inside
    // it.
    absl::StatusOr<Transaction> tx = Transaction::Begin(db_.get(), Transaction::Mode::kImmediate);
    ASSERT_TRUE(tx.ok()) << tx.status();
    EXPECT_TRUE(UpsertPageLinks(*tx, 1, a, Resolved({{"/x", "X"}})).ok());
    // Two rows of page b are written before the third is refused.
    EXPECT_EQ(UpsertPageLinks(*tx, 1, b, Resolved({{"/y", "Y"}, {"/z", "Z"}, {"/w", "boom"}}))
                  .message(),
              "anchor refused");
    // Page c links to /x like page a, so the two sources of one target each get their own rows.
    EXPECT_TRUE(UpsertPageLinks(*tx, 1, c, Resolved({{"/x", "Again"}})).ok());
    // An empty source URL returns OK and writes nothing, so /q shows up in neither table after the
    // commit.
    EXPECT_TRUE(UpsertPageLinks(*tx, 1, "", Resolved({{"/q", "Q"}})).ok());
    // Another connection sees none of it yet.
    EXPECT_THAT(Anchors(), ElementsAre(AnchorRow{1, b, "https://example.com/old", "Old"}));
    // After the commit, page b still has only its "Old" rows, because its savepoint was rolled
    // back, while the rows of a and c were released into the transaction.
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
  // a gets 3: one link from /, one from b through the www spelling, and one from a itself; b gets
  // 1 because the property 2 row is excluded.
  EXPECT_THAT(inlinks, UnorderedElementsAre(Pair("https://example.com/a", 3),
                                            Pair("https://example.com/b", 1)));
  // A null database clears the map that the call above filled.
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
  // With both tables dropped, preparing each query fails, so the scan never starts.
  Exec("DROP TABLE page_links; DROP TABLE page_link_anchors");
  // The stale entry shows that a failure clears the map rather than leaving it as it was.
  URLCountMap counts = {{"stale", 1}};
  EXPECT_FALSE(ComputeInlinkCounts(ctx_, db_.get(), 1, &counts).ok());
  EXPECT_THAT(counts, IsEmpty());
  counts = {{"stale", 1}};
  EXPECT_FALSE(CountOutlinks(ctx_, db_.get(), 1, &counts).ok());
  EXPECT_THAT(counts, IsEmpty());
  // The SQLite message about the missing table comes back as the status message.
  EXPECT_EQ(ScanAnchorRows(ctx_, db_.get(), 1, 10, [](std::string, std::string, std::string) {})
                .message(),
            "no such table: page_link_anchors");
}

}  // namespace
}  // namespace orbisk::storage
