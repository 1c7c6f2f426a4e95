/*
 * Tests the snapshot functions against a TestStore database. Taking a snapshot copies each page of
 * one property with its issue count in one transaction. A failed copy leaves no snapshot, and a
 * snapshot taken while another writer is busy still comes out whole. Listing and the latest lookup
 * order by time, then by id; issue counts and sides are read per snapshot and per property.
 * DiffSnapshots and StoredTimeRFC3339 are checked on hand-built inputs, and the fixture's Rows
 * helper reads stored rows back as text so whole tables can be matched at once.
 */
#include "reports/snapshots.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "encoding/json.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::Issue;
using testing::Page;
using testing::TestStore;

class SnapshotTest : public ::testing::Test {
 protected:
  // Runs sql on a connection leased from the store and returns every row as text, with NULL shown
  // as "<null>" so an absent column can be told from empty text; a step error ends the loop and
  // keeps the rows read so far.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    auto lease = store_.db()->Acquire(store_.ctx());
    EXPECT_TRUE(lease.ok());
    auto stmt = storage::Statement::Prepare(lease->handle(), sql);
    EXPECT_TRUE(stmt.ok()) << stmt.status();
    while (stmt.ok() && stmt->Step().value_or(false)) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < stmt->ColumnCount(); ++i) {
        row.push_back(stmt->ColumnIsNull(i) ? "<null>" : stmt->ColumnText(i));
      }
    }
    return rows;
  }

  TestStore store_;
};

TEST_F(SnapshotTest, CopiesEveryPageWithItsIssueCount) {
  model::Result a = Page("https://example.com/a");
  // Two SEO issues and one security issue, so the copied row below must count 3.
  a.seo_verification_errors = {Issue("meta", "error"), Issue("h1", "warning")};
  a.security_verification_errors = {Issue("security", "info")};
  a.redirect_chain = {"https://example.com/old", "https://example.com/a"};
  a.description = "About a";
  store_.Put(a);
  store_.Put(Page("https://example.com/b", 404));
  // A row with only its URL: every copied column stays NULL and the issue count is 0.
  store_.PutBareRow("https://example.com/bare");
  store_.Put(Page("https://example.com/broken-json"));
  // The expected row below shows the redirect chain copied verbatim as "[bad" and an issue count
  // of 0 for this page.
  store_.BreakJSON("https://example.com/broken-json");
  store_.Put(Page("https://example.com/listed"));
  // The SEO list ' [] ' with spaces counts 0 and the two-element security list counts 2, giving
  // this row its expected count of 2.
  store_.Exec(
      "UPDATE scrape_results SET seo_verification_errors = ' [] ', "
      "security_verification_errors = '[{\"category\":\"s\"},{\"category\":\"t\"}]' "
      "WHERE url = 'https://example.com/listed'");
  // Another property's pages stay out.
  store_.Put(store_.AddProperty("https://other.example/"), Page("https://other.example/x"));

  // The label is stored exactly as given, surrounding spaces included.
  absl::StatusOr<CrawlSnapshot> snap =
      insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "  before  ");
  ASSERT_TRUE(snap.ok()) << snap.status();
  EXPECT_EQ(snap->PropertyID, store_.property_id());
  EXPECT_EQ(snap->Label, "  before  ");
  // CreatedAt is the local time of creation here, so the pattern accepts either Z or a numeric
  // offset.
  EXPECT_THAT(snap->CreatedAt,
              MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(Z|[+-][0-9]{2}:[0-9]{2}))"));
  EXPECT_THAT(
      Rows(absl::StrCat("SELECT url, status_code, title, description, redirect_chain, "
                        "issue_count FROM scrape_result_snapshots WHERE snapshot_id = ",
                        snap->ID, " ORDER BY url")),
      ElementsAre(ElementsAre("https://example.com/a", "200", "Title of https://example.com/a",
                              "About a",
                              R"(["https://example.com/old","https://example.com/a"])", "3"),
                  ElementsAre("https://example.com/b", "404", "Title of https://example.com/b",
                              "<null>", "[]", "0"),
                  ElementsAre("https://example.com/bare", "<null>", "<null>", "<null>",
                              "<null>", "0"),
                  ElementsAre("https://example.com/broken-json", "200", ::testing::_, "<null>",
                              "[bad", "0"),
                  ElementsAre("https://example.com/listed", "200", ::testing::_, "<null>", "[]",
                              "2")));

  // A property without pages gets a snapshot without pages.
  const int64_t empty = store_.AddProperty("https://empty.example/");
  // An empty label is stored as empty text, not NULL, as the label query below checks.
  absl::StatusOr<CrawlSnapshot> none = insertCrawlSnapshot(store_.ctx(), store_.db(), empty, "");
  ASSERT_TRUE(none.ok()) << none.status();
  EXPECT_EQ(store_.Count(absl::StrCat(
                "SELECT COUNT(*) FROM scrape_result_snapshots WHERE snapshot_id = ", none->ID)),
            0);
  EXPECT_EQ(Rows(absl::StrCat("SELECT label FROM crawl_snapshots WHERE id = ", none->ID)),
            std::vector<std::vector<std::string>>{{""}});
}

TEST_F(SnapshotTest, AFailedCopyLeavesNoSnapshotBehind) {
  store_.Put(Page("https://example.com/a"));
  // The trigger makes the first page copy fail after the header row went in; the rollback must
  // remove that header too, and the trigger's message comes back unchanged.
  store_.Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON scrape_result_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'copy refused'); END");
  absl::StatusOr<CrawlSnapshot> snap =
      insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "x");
  EXPECT_FALSE(snap.ok());
  EXPECT_EQ(snap.status().message(), "copy refused");
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM crawl_snapshots"), 0);
  // Without a database the call fails at once with this message.
  EXPECT_EQ(insertCrawlSnapshot(store_.ctx(), nullptr, 1, "x").status().message(),
            "database not available");
}

// A crawl writing a batch of pages holds the write lock longer than the
// busy timeout: the snapshot waits for it, then holds the whole batch.
TEST_F(SnapshotTest, WaitsForAWriterAndSeesItsBatchWhole) {
  store_.Put(Page("https://example.com/first"));
  // A separate raw connection takes the write lock with BEGIN IMMEDIATE and inserts 50 pages it
  // has not yet committed.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(store_.db()->path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 50; ++i) {
    const std::string sql = absl::StrCat(
        "INSERT INTO scrape_results (id, property_id, url, status_code) VALUES ('w", i, "', ",
        store_.property_id(), ", 'https://example.com/batch/", i, "', 200)");
    ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Commits after 5.6 seconds; until then insertCrawlSnapshot keeps meeting a busy database and
  // must retry instead of failing.
  std::thread commit([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5600));
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  absl::StatusOr<CrawlSnapshot> snap =
      insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "during");
  // Joined before any ASSERT can return, since destroying a joinable std::thread terminates the
  // program.
  commit.join();
  sqlite3_close(writer);
  ASSERT_TRUE(snap.ok()) << snap.status();
  // 51 is the first page plus all 50 of the batch, so the snapshot saw the batch whole and none of
  // it in part.
  EXPECT_EQ(store_.Count(absl::StrCat(
                "SELECT COUNT(*) FROM scrape_result_snapshots WHERE snapshot_id = ", snap->ID)),
            51);
}

TEST_F(SnapshotTest, ListsNewestFirstAndFindsTheLatest) {
  // With no snapshot yet, the result is nullopt, not an error.
  EXPECT_FALSE(latestSnapshotMeta(store_.ctx(), store_.db(), store_.property_id()).has_value());
  store_.Put(Page("https://example.com/a"));
  auto first = insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "one");
  auto second = insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "two");
  auto third = insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "three");
  ASSERT_TRUE(first.ok() && second.ok() && third.ok());
  store_.Exec(absl::StrCat("UPDATE crawl_snapshots SET created_at = '2024-05-01 13:45:09' "
                           "WHERE id = ", first->ID));
  // A created_at that is not a time and a NULL label: the list returns the text unchanged and the
  // label as empty.
  store_.Exec(absl::StrCat("UPDATE crawl_snapshots SET created_at = 'yesterday', label = NULL "
                           "WHERE id = ", third->ID));
  // Another property's snapshot stays out.
  const int64_t other = store_.AddProperty("https://other.example/");
  ASSERT_TRUE(insertCrawlSnapshot(store_.ctx(), store_.db(), other, "theirs").ok());

  absl::StatusOr<std::vector<CrawlSnapshot>> list =
      ListCrawlSnapshots(store_.ctx(), store_.db(), store_.property_id());
  ASSERT_TRUE(list.ok()) << list.status();
  ASSERT_EQ(list->size(), 3u);
  // Text sorts after digits: the row whose time is not a time comes first.
  EXPECT_EQ((*list)[0], (CrawlSnapshot{third->ID, store_.property_id(), "yesterday", ""}));
  // Second keeps the time the database wrote, which the list rewrites to RFC 3339 UTC.
  EXPECT_EQ((*list)[1].ID, second->ID);
  EXPECT_THAT((*list)[1].CreatedAt, MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z)"));
  EXPECT_EQ((*list)[2],
            (CrawlSnapshot{first->ID, store_.property_id(), "2024-05-01T13:45:09Z", "one"}));
  // The JSON keys are the snake_case names given in kFields.
  EXPECT_EQ(encoding::ToJSON((*list)[2]),
            absl::StrCat(R"({"id":)", first->ID, R"(,"property_id":)", store_.property_id(),
                         R"(,"created_at":"2024-05-01T13:45:09Z","label":"one"})"));

  std::optional<snapshotMeta> latest =
      latestSnapshotMeta(store_.ctx(), store_.db(), store_.property_id());
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->ID, third->ID);
  // Two snapshots taken in the same second: the later one is the latest.
  store_.Exec(absl::StrCat("UPDATE crawl_snapshots SET created_at = '2030-01-01 00:00:00' "
                           "WHERE id IN (", first->ID, ", ", second->ID, ")"));
  store_.Exec(absl::StrCat("UPDATE crawl_snapshots SET created_at = '2020-01-01 00:00:00' "
                           "WHERE id = ", third->ID));
  EXPECT_EQ(latestSnapshotMeta(store_.ctx(), store_.db(), store_.property_id())->ID, second->ID);
}

TEST_F(SnapshotTest, IssueCountsAreKeyedByMergeKey) {
  model::Result a = Page("http://www.example.com/a/");
  a.seo_verification_errors = {Issue("meta", "error"), Issue("meta", "info")};
  store_.Put(a);
  store_.Put(Page("https://example.com/b"));
  auto snap = insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "s");
  ASSERT_TRUE(snap.ok());
  EXPECT_THAT(snapshotIssueCountsByURL(store_.ctx(), store_.db(), snap->ID),
              ::testing::UnorderedElementsAre(::testing::Pair("https://example.com/a", 2),
                                              ::testing::Pair("https://example.com/b", 0)));
  // Id 0 and a null database both give an empty map rather than an error.
  EXPECT_TRUE(snapshotIssueCountsByURL(store_.ctx(), store_.db(), 0).empty());
  EXPECT_TRUE(snapshotIssueCountsByURL(store_.ctx(), nullptr, snap->ID).empty());
}

TEST_F(SnapshotTest, ASideBelongsToItsProperty) {
  store_.Put(Page("https://example.com/a"));
  auto mine = insertCrawlSnapshot(store_.ctx(), store_.db(), store_.property_id(), "mine");
  const int64_t other = store_.AddProperty("https://other.example/");
  store_.Put(other, Page("https://other.example/x"));
  auto theirs = insertCrawlSnapshot(store_.ctx(), store_.db(), other, "theirs");
  ASSERT_TRUE(mine.ok() && theirs.ok());

  absl::StatusOr<SnapshotSide> side =
      LoadSnapshotSide(store_.ctx(), store_.db(), store_.property_id(), mine->ID);
  ASSERT_TRUE(side.ok()) << side.status();
  EXPECT_EQ(side->label, "mine");
  ASSERT_EQ(side->pages.size(), 1u);
  EXPECT_EQ(side->pages[0].url, "https://example.com/a");

  // Another property's snapshot, an id that does not exist and a negative id all give the same
  // NotFound message.
  for (int64_t id : {theirs->ID, int64_t{999}, int64_t{-1}}) {
    absl::StatusOr<SnapshotSide> wrong =
        LoadSnapshotSide(store_.ctx(), store_.db(), store_.property_id(), id);
    EXPECT_TRUE(absl::IsNotFound(wrong.status()));
    EXPECT_EQ(wrong.status().message(),
              absl::StrCat("snapshot ", id, " not found for property ", store_.property_id()));
  }
}

// A page with only status and title set; description and redirect chain stay empty, which the JSON
// check below relies on.
SnapshotPage P(std::string url, int status, std::string title = "T") {
  return {std::move(url), status, std::move(title), "", ""};
}

TEST(DiffSnapshotsTest, FlagsBrokenPagesTitleChangesAndTrafficLoss) {
  // The pages are not in URL order here, so the sorted output checked below shows that
  // DiffSnapshots orders each group itself.
  SnapshotSide a{1, "a", {P("https://example.com/ok-to-404", 200),
                          P("https://example.com/404-to-500", 404),
                          P("https://example.com/null-to-503", 0),
                          P("https://example.com/to-600", 200),
                          P("https://example.com/to-blank", 200, "Old"),
                          P("https://example.com/to-trailing", 200, "Title"),
                          P("https://example.com/gone", 200)}};
  SnapshotSide b{2, "b", {P("https://example.com/ok-to-404", 404),
                          P("https://example.com/404-to-500", 500),
                          P("https://example.com/null-to-503", 503),
                          P("https://example.com/to-600", 600),
                          P("https://example.com/to-blank", 200, " \t"),
                          P("https://example.com/to-trailing", 200, "Title "),
                          P("https://example.com/new-500", 500)}};
  TrafficMap traffic;
  // The first figure is clicks and the second impressions, as the GscClicks and gsc_impressions
  // checks below show.
  traffic["https://example.com/ok-to-404"] = {5, 100, 0, 0};
  traffic["https://example.com/to-trailing"] = {1, 0, 0, 0};
  traffic["https://example.com/null-to-503"] = {0, 40, 0, 0};
  const std::vector<CompareDiffItem> items = DiffSnapshots(a, b, traffic);

  struct Want {
    std::string url;
    bool a_only, b_only, broken, title, loss;
    std::string change;
  };
  // 404 to 500 is not new because A was already broken; status 0 in A counts as below 400, so 503
  // is new; 600 lies outside 400-599; a whitespace-only B title counts as blank; "Title" to "Title
  // " differs exactly, and its one click makes it a traffic loss; new-500 is broken but has no
  // traffic.
  const Want want[] = {
      {"https://example.com/ok-to-404", false, false, true, false, true, "changed"},
      {"https://example.com/404-to-500", false, false, false, false, false, "changed"},
      {"https://example.com/null-to-503", false, false, true, false, false, "changed"},
      {"https://example.com/to-600", false, false, false, false, false, "changed"},
      {"https://example.com/to-blank", false, false, false, false, false, "changed"},
      {"https://example.com/to-trailing", false, false, false, true, true, "changed"},
      {"https://example.com/gone", true, false, false, false, false, "removed"},
      {"https://example.com/new-500", false, true, true, false, false, "added"},
  };
  ASSERT_EQ(items.size(), std::size(want));
  // The pages of A in URL order, then the one only in B.
  std::vector<std::string> order;
  for (const CompareDiffItem& item : items) order.push_back(item.URL);
  // end() - 1 leaves out the B-only item, which follows the whole A group.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end() - 1));
  EXPECT_EQ(order.back(), "https://example.com/new-500");
  std::map<std::string, CompareDiffItem> by_url;
  for (const CompareDiffItem& item : items) by_url[item.URL] = item;
  for (const Want& w : want) {
    SCOPED_TRACE(w.url);
    const CompareDiffItem& item = by_url[w.url];
    EXPECT_EQ(item.InAOnly, w.a_only);
    EXPECT_EQ(item.InBOnly, w.b_only);
    EXPECT_EQ(item.NewBrokenInB, w.broken);
    EXPECT_EQ(item.TitleChanged, w.title);
    EXPECT_EQ(item.TrafficLoss, w.loss);
    EXPECT_EQ(ChangeType(item), w.change);
  }
  EXPECT_EQ(by_url["https://example.com/ok-to-404"].GscClicks, 5);
  // The fields of the side a URL is absent from stay at 0 and empty.
  EXPECT_EQ(by_url["https://example.com/gone"].StatusCodeB, 0);
  EXPECT_EQ(by_url["https://example.com/gone"].TitleB, "");
  EXPECT_EQ(by_url["https://example.com/new-500"].StatusCodeA, 0);
  // Titles are kept as stored, whitespace included; only the blank test trims them.
  EXPECT_EQ(by_url["https://example.com/to-blank"].TitleA, "Old");
  EXPECT_EQ(by_url["https://example.com/to-blank"].TitleB, " \t");
  // Impressions without clicks are no traffic loss; zero figures and false
  // flags of the optional kind are left out.
  EXPECT_EQ(encoding::ToJSON(by_url["https://example.com/null-to-503"]),
            R"({"url":"https://example.com/null-to-503","in_a_only":false,"in_b_only":false,)"
            R"("status_code_a":0,"status_code_b":503,"title_a":"T","title_b":"T",)"
            R"("description_a":"","description_b":"","new_broken_in_b":true,)"
            R"("redirect_chain_a":"","redirect_chain_b":"","gsc_impressions":40})");

  // A snapshot compared with itself: every URL, nothing flagged.
  for (const CompareDiffItem& item : DiffSnapshots(a, a, traffic)) {
    EXPECT_FALSE(item.InAOnly || item.InBOnly || item.NewBrokenInB || item.TitleChanged ||
                 item.TrafficLoss)
        << item.URL;
  }
  // The sides are taken by value, so the same side can be diffed with itself again; one item per
  // page of a.
  EXPECT_EQ(DiffSnapshots(a, a, traffic).size(), a.pages.size());
}

TEST(StoredTimeTest, DatabaseTimesBecomeRFC3339) {
  // The space becomes T and Z marks UTC.
  EXPECT_EQ(StoredTimeRFC3339("2024-05-01 13:45:09"), "2024-05-01T13:45:09Z");
  // Fractional seconds are dropped.
  EXPECT_EQ(StoredTimeRFC3339("2024-05-01T13:45:09.123Z"), "2024-05-01T13:45:09Z");
  // The offset is applied: 15:45 at +02:00 is 13:45 UTC.
  EXPECT_EQ(StoredTimeRFC3339("2024-05-01 15:45:09+02:00"), "2024-05-01T13:45:09Z");
  // A date alone becomes midnight UTC.
  EXPECT_EQ(StoredTimeRFC3339("2024-05-01"), "2024-05-01T00:00:00Z");
  // Text that is not a time, the empty string included, passes unchanged.
  EXPECT_EQ(StoredTimeRFC3339("last week"), "last week");
  EXPECT_EQ(StoredTimeRFC3339(""), "");
}

}  // namespace
}  // namespace orbisk::reports
