/*
 * Tests the prepared-query layer over a real SQLite file: properties, the page upsert and its
 * busy-lock retry, full-text query quoting, listing and report queries, the issue filter, settings
 * lookup and the analytics caches. QueriesTest gives each test a fresh temporary directory, opens
 * a Database there and prepares a Queries set against it. Its helpers build pages with Page and
 * store them through ResultToUpsertParams and UpsertWithRetry, the same path a crawl uses.
 * Assertions read back either through Queries or through raw SQL on a leased connection. TearDown
 * closes the Queries before the Database, because statements are prepared against the Database's
 * connections.
 */
#include "storage/queries.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/page_rows.h"
#include "storage/settings.h"

namespace orbisk::storage {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Fixture owning one database file per test. The helpers share ctx_, db_ and q_, so OpenDB must
// run before any helper is called.
class QueriesTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX suffix in place, so the template string itself becomes the unique
  // directory name. On failure the ASSERT ends SetUp before any path is set.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orbisk-queries-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/orbisk.db";
    OpenDB();
  }
  // Either pointer may be null: a test may reset q_, or SetUp may have stopped early. remove_all
  // then deletes the database file along with anything SQLite left beside it.
  void TearDown() override {
    if (q_) {
      EXPECT_TRUE(q_->Close().ok());
    }
    if (db_) {
      EXPECT_TRUE(db_->Close().ok());
    }
    fs::remove_all(dir_);
  }

  // The ASSERTs only return from this helper. gtest still sees the fatal failure and skips the
  // test body, so a test never runs with a null q_.
  void OpenDB() {
    absl::StatusOr<std::unique_ptr<Database>> db = Open(path_);
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *std::move(db);
    absl::StatusOr<std::unique_ptr<Queries>> q = Queries::Prepare(ctx_, db_.get());
    ASSERT_TRUE(q.ok()) << q.status();
    q_ = *std::move(q);
  }

  // The uuid is derived from the URL, so a second call with the same URL breaks the unique
  // constraint. On any failure this records a non-fatal failure and returns 0, which no created
  // property has.
  int64_t NewProperty(const std::string& url) {
    absl::StatusOr<Property> p = q_->CreateProperty(ctx_, {URLUUID(url), "Site", url, "Globe"});
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? p->id : 0;
  }

  void Exec(const std::string& sql) { ASSERT_TRUE(db_->Exec(sql).ok()) << sql; }

  // Runs a single-value query outside the prepared set on a leased connection. It returns -1 when
  // the query fails, which no COUNT(*) can produce.
  int64_t Count(const std::string& sql) {
    absl::StatusOr<Lease> lease = db_->Acquire();
    EXPECT_TRUE(lease.ok());
    absl::StatusOr<int64_t> n = QueryInt64(lease->handle(), sql);
    EXPECT_TRUE(n.ok()) << n.status();
    return n.value_or(-1);
  }

  // Stores a page with the given fields.
  void Store(int64_t property_id, model::Result r) {
    // Converts the model result exactly as a crawl would and retries on lock contention with the
    // default pause. A failure aborts only this helper, but the test is still marked failed.
    absl::Status s = UpsertWithRetry(ctx_, *q_, ResultToUpsertParams(property_id, r));
    ASSERT_TRUE(s.ok()) << s;
  }

  // Status 200 and non-empty bodies keep a default page out of the broken-link report, and give
  // the listing tests bodies that should be left out. For example, Page(u, "T", "x") yields html
  // "<html>x</html>".
  static model::Result Page(std::string url, std::string title = "", std::string text = "") {
    model::Result r;
    r.url = std::move(url);
    r.title = std::move(title);
    r.text = std::move(text);
    r.html = "<html>" + r.text + "</html>";
    r.readable_html = "<p>" + r.text + "</p>";
    r.status_code = 200;
    return r;
  }

  // Keeps the row order, so ElementsAre can check sort order.
  static std::vector<std::string> URLs(const std::vector<ScrapeResult>& rows) {
    std::vector<std::string> out;
    for (const ScrapeResult& r : rows) out.push_back(r.url);
    return out;
  }

  ContextPtr ctx_ = Context::Background();
  std::string dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Queries> q_;
};

// ---------------------------------------------------------------------------
// Preparing and closing.

TEST_F(QueriesTest, PreparesEveryNamedQueryAndClosesTheHandles) {
  // Assumes Name values run contiguously from 0 to kNumQueries - 1. Every one of them must have a
  // prepared handle after Prepare.
  for (int i = 0; i < Queries::kNumQueries; ++i) {
    EXPECT_TRUE(q_->HasHandle(static_cast<Queries::Name>(i))) << i;
  }
  // QueryName is the query's own name; HandleName is the name of the statement field that holds
  // its handle.
  EXPECT_EQ(Queries::QueryName(Queries::kUpsertScrapeResult), "UpsertScrapeResult");
  EXPECT_EQ(Queries::HandleName(Queries::kUpsertScrapeResult), "upsertScrapeResultStmt");
  EXPECT_EQ(Queries::HandleName(Queries::kGetGAReportCache), "getGAReportCacheStmt");

  // Close drops every prepared handle but leaves the Queries object usable.
  ASSERT_TRUE(q_->Close().ok());
  EXPECT_FALSE(q_->HasHandle(Queries::kGetProperty));
  // Without handles the queries still run, compiling their text per call.
  const int64_t id = NewProperty("https://example.com");
  // With no handle, the call compiles the query text on the spot and gives the same result.
  absl::StatusOr<Property> p = q_->GetProperty(ctx_, id);
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->url, "https://example.com");
}

TEST_F(QueriesTest, PrepareFailureNamesTheFirstFailingQuery) {
  // A file whose cache table lacks a column the queries need.
  ASSERT_TRUE(q_->Close().ok());
  ASSERT_TRUE(db_->Close().ok());
  q_.reset();
  sqlite3* raw = nullptr;
  // Opens a separate raw connection, so the schema change bypasses the Database and its
  // migrations.
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "ALTER TABLE ga_report_cache RENAME COLUMN payload_json TO payload",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  absl::StatusOr<std::unique_ptr<Database>> db = Open(path_);
  ASSERT_TRUE(db.ok()) << db.status();
  db_ = *std::move(db);
  // Prepare stops at the first statement SQLite rejects and wraps SQLite's message with that
  // query's name.
  absl::StatusOr<std::unique_ptr<Queries>> q = Queries::Prepare(ctx_, db_.get());
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.status().message(),
            "error preparing query GetGAReportCache: no such column: payload_json");
}

// ---------------------------------------------------------------------------
// Properties.

TEST_F(QueriesTest, PropertiesCreateGetListAndUpdate) {
  absl::StatusOr<Property> a =
      q_->CreateProperty(ctx_, {URLUUID("https://a.test"), "A", "https://a.test", "Globe"});
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_GT(a->id, 0);
  EXPECT_EQ(a->uuid, URLUUID("https://a.test"));
  EXPECT_EQ(a->gsc_site_url, std::nullopt);
  // created_at comes back as SQLite's "YYYY-MM-DD HH:MM:SS" text.
  EXPECT_THAT(a->created_at, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}"));

  // The same URL text gives the same uuid, which must be unique.
  absl::StatusOr<Property> dup =
      q_->CreateProperty(ctx_, {URLUUID("https://a.test"), "A2", "https://a.test", "Globe"});
  ASSERT_FALSE(dup.ok());
  // The SQLite constraint message is passed through unchanged.
  EXPECT_EQ(dup.status().message(), "UNIQUE constraint failed: properties.uuid");

  const int64_t b = NewProperty("https://b.test");
  // Both rows would otherwise be created within the same second. Backdating a makes the
  // newest-first order of ListProperties deterministic.
  Exec("UPDATE properties SET created_at = '2020-01-01 00:00:00' WHERE id = " +
       std::to_string(a->id));
  // In the update calls the property id is the last argument. A nullopt integration is stored as
  // NULL.
  ASSERT_TRUE(q_->UpdatePropertyIntegrations(ctx_, "sc-domain:b.test", std::nullopt, b).ok());
  // The quotes in the name survive the round trip, so the value is bound, not spliced into SQL.
  ASSERT_TRUE(q_->UpdatePropertyName(ctx_, "B 'quoted'", b).ok());
  absl::StatusOr<std::vector<Property>> all = q_->ListProperties(ctx_);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, b);  // newest first
  EXPECT_EQ((*all)[0].name, "B 'quoted'");
  EXPECT_EQ((*all)[0].gsc_site_url, "sc-domain:b.test");
  EXPECT_EQ((*all)[1].id, a->id);

  absl::StatusOr<Property> missing = q_->GetProperty(ctx_, 999);
  // A missing row is reported as a distinct no-rows status that IsNoRows recognises.
  EXPECT_TRUE(IsNoRows(missing.status()));
  EXPECT_EQ(missing.status().message(), "sql: no rows in result set");
}

// ---------------------------------------------------------------------------
// Page upsert.

TEST_F(QueriesTest, SecondUpsertUpdatesTheRowInPlace) {
  const int64_t p = NewProperty("https://example.com");
  // This page is stored with a trailing slash, while id and the second store use the bare URL, so
  // both must map to one row.
  model::Result first = Page("https://example.com/a/", "First", "one");
  first.accessibility_scanned = true;
  first.accessibility_result = model::AccessibilityResult{{{"image-alt", "serious", "", ""}}, 3};
  first.accessibility_verification_errors = {{"accessibility", "image-alt", "m", "error"}};
  Store(p, first);
  const std::string id = URLUUID("https://example.com/a");
  // Fills the fields that later steps compute, to show which ones a fresh crawl keeps and which it
  // clears.
  ASSERT_TRUE(q_->UpdateOnPageRecommendations(ctx_, "stale advice", id).ok());
  ASSERT_TRUE(q_->UpdateExtractedEntities(ctx_, R"({"people":["Ann"]})", id).ok());
  ASSERT_TRUE(q_->UpdateEmbedding(ctx_, "[0.1,0.2]", id).ok());
  // Backdating proves the second upsert refreshes updated_at.
  Exec("UPDATE scrape_results SET updated_at = '2000-01-01 00:00:00'");

  // The second crawl ran without an accessibility scan.
  Store(p, Page("https://example.com/a", "Second", "two"));

  EXPECT_EQ(Count("SELECT COUNT(*) FROM scrape_results"), 1);
  absl::StatusOr<AnalyticsRow> row = q_->GetScrapeResultWithAnalytics(ctx_, id);
  ASSERT_TRUE(row.ok()) << row.status();
  EXPECT_EQ(row->title, "Second");
  EXPECT_EQ(row->text, "two");
  EXPECT_NE(row->updated_at, "2000-01-01 00:00:00");
  // Recommendations are cleared on re-crawl. Entities and the embedding are kept, because the new
  // result carries none.
  EXPECT_EQ(row->on_page_recommendations, std::nullopt);
  EXPECT_EQ(row->extracted_entities, R"({"people":["Ann"]})");
  EXPECT_EQ(row->embedding, "[0.1,0.2]");
  // The accessibility data from the first crawl remains because the second crawl was not scanned.
  // Entries keep only non-empty fields, so id and impact are stored but the two empty strings are
  // not.
  EXPECT_EQ(row->accessibility_result,
            R"({"violations":[{"id":"image-alt","impact":"serious"}],"passes":3})");
  EXPECT_THAT(row->accessibility_verification_errors, ::testing::Optional(HasSubstr("image-alt")));
  // The full-text index follows the update.
  EXPECT_EQ(*q_->CountSearchScrapeResultsByProperty(ctx_, "two", p), 1);
  EXPECT_EQ(*q_->CountSearchScrapeResultsByProperty(ctx_, "one", p), 0);

  // A crawl that found entities replaces the stored ones.
  model::Result third = Page("https://example.com/a", "Third", "three");
  // The fields fill people, places, organizations and events in order. An empty list is stored as
  // null, as the expected JSON shows.
  third.extracted_entities = model::ExtractedEntities{{"Ada"}, {}, {"Acme"}, {}, ""};
  Store(p, third);
  row = q_->GetScrapeResultWithAnalytics(ctx_, id);
  ASSERT_TRUE(row.ok()) << row.status();
  EXPECT_EQ(row->extracted_entities,
            R"({"people":["Ada"],"places":null,"organizations":["Acme"],"events":null})");
}

TEST_F(QueriesTest, SameURLUnderTwoPropertiesIsStoredTwice) {
  const int64_t a = NewProperty("https://example.com");
  const int64_t b = NewProperty("https://www.example.com");
  const std::string url = "https://example.com/shared";
  const std::string url_id = URLUUID(url);

  Store(a, Page(url, "A's copy"));
  Store(b, Page(url, "B's copy"));
  // The trailing slash still lands on B's existing row, so the total stays at two.
  Store(b, Page(url + "/", "B's copy, again"));  // same row on later crawls
  Store(a, Page(url, "A's copy, again"));

  EXPECT_EQ(Count("SELECT COUNT(*) FROM scrape_results"), 2);
  // The first property keeps the URL's own id; the second gets a derived,
  // deterministic one.
  EXPECT_EQ(*q_->GetScrapeResultIDByPropertyAndURL(ctx_, a, url), url_id);
  // B's row cannot reuse url_id, which A already holds. AlternatePageID derives another id from
  // url_id and the property id, and repeated calls give the same value.
  const std::string b_id = AlternatePageID(url_id, b);
  EXPECT_NE(b_id, url_id);
  EXPECT_EQ(b_id, AlternatePageID(url_id, b));
  EXPECT_EQ(*q_->GetScrapeResultIDByPropertyAndURL(ctx_, b, url + "/"), b_id);
  EXPECT_EQ(q_->GetScrapeResult(ctx_, b_id)->title, "B's copy, again");
  EXPECT_EQ(q_->GetScrapeResult(ctx_, url_id)->title, "A's copy, again");

  // Other constraint failures are returned as they are.
  absl::Status bad = q_->UpsertScrapeResult(ctx_, ResultToUpsertParams(999, Page("https://x.test")));
  EXPECT_EQ(bad.message(), "FOREIGN KEY constraint failed");
}

TEST_F(QueriesTest, UpsertInsideATransaction) {
  const int64_t p = NewProperty("https://example.com");
  {
    absl::StatusOr<Transaction> tx = Transaction::Begin(db_.get());
    ASSERT_TRUE(tx.ok());
    // WithTx gives a Queries bound to the open transaction. Its count sees the uncommitted row,
    // while q_ is not asked until after the rollback.
    std::unique_ptr<Queries> qtx = q_->WithTx(&*tx);
    ASSERT_TRUE(UpsertWithRetry(ctx_, *qtx, ResultToUpsertParams(p, Page("https://example.com/1"))).ok());
    EXPECT_EQ(*qtx->CountScrapeResultsByProperty(ctx_, p), 1);
    ASSERT_TRUE(tx->Rollback().ok());
  }
  // The rollback discarded the row.
  EXPECT_EQ(*q_->CountScrapeResultsByProperty(ctx_, p), 0);
  absl::StatusOr<Transaction> tx = Transaction::Begin(db_.get());
  ASSERT_TRUE(tx.ok());
  // The transaction-bound copy is a temporary here. Only the committed transaction makes its row
  // visible to q_.
  ASSERT_TRUE(q_->WithTx(&*tx)->UpsertScrapeResult(ctx_, ResultToUpsertParams(p, Page("https://example.com/2"))).ok());
  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(*q_->CountScrapeResultsByProperty(ctx_, p), 1);
}

// ---------------------------------------------------------------------------
// Busy retry.

// A database whose only connection does not wait for locks, and a second,
// raw connection that can hold the write lock.
class BusyTest : public QueriesTest {
 protected:
  // The environment variable is set only while the base SetUp opens the database, then removed so
  // it cannot reach other tests. busy_timeout 0 makes a locked write fail at once instead of
  // waiting inside SQLite.
  void SetUp() override {
    setenv("FENM_DB_MAX_OPEN_CONNS", "1", 1);
    QueriesTest::SetUp();
    unsetenv("FENM_DB_MAX_OPEN_CONNS");
    Exec("PRAGMA busy_timeout = 0");
    property_ = NewProperty("https://example.com");
    // A second raw connection to the same file, used only to hold the write lock.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &blocker_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(blocker_);
    QueriesTest::TearDown();
  }
  // BEGIN IMMEDIATE takes the write lock at once, so every upsert attempt sees "database is
  // locked" until Unlock commits.
  void Lock() { ASSERT_EQ(sqlite3_exec(blocker_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); }
  void Unlock() { ASSERT_EQ(sqlite3_exec(blocker_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }

  int64_t property_ = 0;
  sqlite3* blocker_ = nullptr;
};

// Pauses start at 10 ms and double each time: 10 + 20 + 40 = 70 ms over three busy attempts, and
// the fourth attempt succeeds.
TEST_F(BusyTest, ThreeBusyErrorsThenSuccessPauseSeventyMilliseconds) {
  Lock();
  std::vector<absl::Duration> pauses;
  absl::Status s = UpsertWithRetry(ctx_, *q_, ResultToUpsertParams(property_, Page("https://example.com/p")),
                                   [&](absl::Duration d) {
                                     pauses.push_back(d);
                                     // Releasing the lock during the third pause lets the next
                                     // attempt through.
                                     if (pauses.size() == 3) Unlock();
                                   });
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_THAT(pauses, ElementsAre(absl::Milliseconds(10), absl::Milliseconds(20), absl::Milliseconds(40)));
  absl::Duration total;
  for (absl::Duration d : pauses) total += d;
  EXPECT_EQ(total, absl::Milliseconds(70));
  EXPECT_EQ(*q_->CountScrapeResultsByProperty(ctx_, property_), 1);
}

// Twenty attempts leave nineteen pauses between them. Doubling reaches 1280 ms at index 7, then
// stays at the 2 s cap. The total is 10 + 20 + … + 1280 = 2550 ms, plus 11 × 2 s, giving 24550 ms.
// The last busy error is returned unchanged.
TEST_F(BusyTest, GivesUpAfterTwentyAttempts) {
  Lock();
  std::vector<absl::Duration> pauses;
  absl::Status s = UpsertWithRetry(ctx_, *q_, ResultToUpsertParams(property_, Page("https://example.com/p")),
                                   [&](absl::Duration d) { pauses.push_back(d); });
  EXPECT_EQ(s.message(), "database is locked");
  ASSERT_EQ(pauses.size(), 19u);
  EXPECT_EQ(pauses[7], absl::Milliseconds(1280));
  EXPECT_EQ(pauses[8], absl::Seconds(2));
  absl::Duration total;
  for (absl::Duration d : pauses) total += d;
  EXPECT_EQ(total, absl::Milliseconds(24550));
  // Releases the blocker's transaction before TearDown closes its connection.
  Unlock();
}

TEST_F(BusyTest, OtherErrorsAreNotRetried) {
  std::vector<absl::Duration> pauses;
  // Property 4242 does not exist and no lock is held, so the first attempt fails with a non-busy
  // error and no pause is requested.
  absl::Status s = UpsertWithRetry(ctx_, *q_, ResultToUpsertParams(4242, Page("https://example.com/p")),
                                   [&](absl::Duration d) { pauses.push_back(d); });
  EXPECT_EQ(s.message(), "FOREIGN KEY constraint failed");
  EXPECT_THAT(pauses, IsEmpty());
}

TEST_F(BusyTest, WaitsForARealWriterToFinish) {
  Lock();
  // A real concurrent writer releases the lock after about 120 ms. The callback really sleeps, so
  // the retries must outlast it.
  std::thread writer([&] {
    absl::SleepFor(absl::Milliseconds(120));
    Unlock();
  });
  // Atomic because the count is read after the writer thread has run alongside the retries.
  std::atomic<int> retries = 0;
  absl::Status s = UpsertWithRetry(ctx_, *q_, ResultToUpsertParams(property_, Page("https://example.com/p")),
                                   [&](absl::Duration d) {
                                     ++retries;
                                     absl::SleepFor(d);
                                   });
  writer.join();
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_GE(retries.load(), 1);
  EXPECT_EQ(*q_->CountScrapeResultsByProperty(ctx_, property_), 1);
}

// ---------------------------------------------------------------------------
// Full-text search.

TEST(PrepareFTSQueryTest, QuotesEveryWord) {
  // Each word is wrapped in double quotes, and quotes inside a word are doubled, so FTS5 syntax
  // such as NEAR, OR, a prefix *, a column filter, - or ^ becomes a literal term. For example, say
  // "hi" becomes "say" """hi""". Input that is empty or all white space gives an empty query.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"foo  bar", R"("foo" "bar")"},
      {"  \t\n ", ""},
      {"", ""},
      {R"(say "hi")", R"("say" """hi""")"},
      {"a\u3000b", R"("a" "b")"},  // Unicode white space separates words
      {"NEAR(a b) OR c*", R"x("NEAR(a" "b)" "OR" "c*")x"},
      {"title:x -y ^z", R"("title:x" "-y" "^z")"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepareFTSQuery(c.in), c.want) << c.in;
}

// ---------------------------------------------------------------------------
// Listings.

TEST_F(QueriesTest, LightListsNeverCarryPageBodies) {
  // A 404 page with a redirect and both issue lists, so it qualifies for every listing below.
  const int64_t p = NewProperty("https://example.com");
  model::Result broken = Page("https://example.com/broken", "Broken", "missing body");
  broken.status_code = 404;
  broken.seo_verification_errors = {{"http", "", "Not found", "error"}};
  broken.security_verification_errors = {{"headers", "", "x", "warning"}};
  broken.redirect_count = 1;
  Store(p, broken);

  // Each list is held as its status so the loop can report which query failed.
  std::vector<std::pair<std::string, absl::StatusOr<std::vector<ScrapeResult>>>> lists;
  lists.emplace_back("broken", q_->ListBrokenLinksByProperty(ctx_, p, 10, 0));
  lists.emplace_back("redirects", q_->ListRedirectsByProperty(ctx_, p, 10, 0));
  lists.emplace_back("orphans", q_->ListOrphanPagesByProperty(ctx_, p, 10, 0));
  // "body" is not a word in the page, yet the search finds it through the html column, whose value
  // is "<html>missing body</html>".
  lists.emplace_back("search", q_->SearchScrapeResultsByProperty(ctx_, "body", p, 10, 0));
  lists.emplace_back("seo issues",
                     q_->ListScrapeResultsWithSEOVerificationIssuesByProperty(ctx_, p, "", "", 10, 0));
  lists.emplace_back("security issues",
                     q_->ListScrapeResultsWithSecurityVerificationIssuesByProperty(ctx_, p, "all", 10, 0));
  absl::StatusOr<std::vector<AnalyticsRow>> sorted =
      q_->ListScrapeResultsWithAnalyticsByPropertySorted(ctx_, p, 10, 0, "gsc_clicks", "asc");
  ASSERT_TRUE(sorted.ok()) << sorted.status();
  // Sorted rows carry analytics columns. The range constructor slices each row down to its
  // ScrapeResult part so it is checked like the others.
  lists.emplace_back("sorted", std::vector<ScrapeResult>(sorted->begin(), sorted->end()));
  for (const auto& [name, rows] : lists) {
    ASSERT_TRUE(rows.ok()) << name << ": " << rows.status();
    ASSERT_EQ(rows->size(), 1u) << name;
    const ScrapeResult& r = rows->front();
    EXPECT_EQ(r.title, "Broken") << name;
    EXPECT_EQ(r.html, std::nullopt) << name;
    EXPECT_EQ(r.readable_html, std::nullopt) << name;
    EXPECT_EQ(r.text, std::nullopt) << name;
  }
  // The error lists do carry them.
  absl::StatusOr<std::vector<ScrapeResult>> errors =
      q_->ListScrapeResultsWithSEOVerificationErrorsByProperty(ctx_, p, 10, 0);
  ASSERT_TRUE(errors.ok());
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_EQ(errors->front().text, "missing body");
}

TEST_F(QueriesTest, LinkReportsSelectAndOrder) {
  const int64_t p = NewProperty("https://example.com");
  model::Result ok = Page("https://example.com/ok");
  model::Result gone = Page("https://example.com/gone");
  gone.status_code = 410;
  model::Result missing = Page("https://example.com/unfetched");
  // Status 0, a page never fetched, counts as broken just as 410 does.
  missing.status_code = 0;
  model::Result moved = Page("https://example.com/moved");
  moved.redirect_count = 3;
  model::Result hop = Page("https://example.com/hop");
  hop.redirect_count = 1;
  for (const model::Result& r : {ok, gone, missing, moved, hop}) Store(p, r);
  // ok links to gone and hop. The link into ok belongs to property 999, so it gives ok no incoming
  // link within p.
  Exec("INSERT INTO page_links (property_id, from_url, to_url) VALUES (" + std::to_string(p) +
       ", 'https://example.com/ok', 'https://example.com/gone'), (" + std::to_string(p) +
       ", 'https://example.com/ok', 'https://example.com/hop'), (999, 'x', 'https://example.com/ok')");

  // The broken list holds only the 0 and 410 pages: unfetched, then gone.
  EXPECT_THAT(URLs(*q_->ListBrokenLinksByProperty(ctx_, p, 10, 0)),
              ElementsAre("https://example.com/unfetched", "https://example.com/gone"));
  EXPECT_EQ(*q_->CountBrokenLinksByProperty(ctx_, p), 2);
  // moved, with 3 redirects, comes before hop, with 1. Pages with no redirect are left out.
  EXPECT_THAT(URLs(*q_->ListRedirectsByProperty(ctx_, p, 10, 0)),
              ElementsAre("https://example.com/moved", "https://example.com/hop"));
  EXPECT_EQ(*q_->CountRedirectsByProperty(ctx_, p), 2);
  // moved, ok and unfetched have no incoming link within p. They come back in URL order, and the
  // count agrees at 3.
  EXPECT_THAT(URLs(*q_->ListOrphanPagesByProperty(ctx_, p, 10, 0)),
              ElementsAre("https://example.com/moved", "https://example.com/ok",
                          "https://example.com/unfetched"));
  EXPECT_EQ(*q_->CountOrphanPagesByProperty(ctx_, p), 3);
  // With limit 1 and offset 1, only the second orphan, ok, is returned.
  EXPECT_THAT(URLs(*q_->ListOrphanPagesByProperty(ctx_, p, 1, 1)), ElementsAre("https://example.com/ok"));
  EXPECT_EQ(q_->ListDistinctScrapedURLsByProperty(ctx_, p)->size(), 5u);
}

TEST_F(QueriesTest, SortedAnalyticsListing) {
  const int64_t p = NewProperty("https://example.com");
  for (const char* path : {"a", "b", "c"}) Store(p, Page(std::string("https://example.com/") + path));
  // Distinct update times give a fixed tie-break: c is newest and a is oldest.
  Exec("UPDATE scrape_results SET updated_at = CASE url WHEN 'https://example.com/a' THEN '2024-01-01' "
       "WHEN 'https://example.com/b' THEN '2024-01-02' ELSE '2024-01-03' END");
  auto gsc = [&](const std::string& url, int64_t clicks, int64_t impressions) {
    ASSERT_TRUE(q_->UpsertAnalyticsCache(ctx_, {p, url, "gsc", clicks, impressions, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt})
                    .ok());
  };
  // The cache row for a/ matches the stored page URL a, so the join ignores the trailing slash.
  gsc("https://example.com/a/", 5, 100);  // trailing slash still joins
  gsc("https://example.com/b", 50, 10);
  ASSERT_TRUE(q_->UpsertAnalyticsCache(ctx_, {p, "https://example.com/c", "ga4", std::nullopt,
                                              std::nullopt, 3, 30, 0.1, 2})
                  .ok());

  auto order = [&](const std::string& key, const std::string& dir) {
    absl::StatusOr<std::vector<AnalyticsRow>> rows =
        q_->ListScrapeResultsWithAnalyticsByPropertySorted(ctx_, p, 10, 0, key, dir);
    EXPECT_TRUE(rows.ok()) << rows.status();
    std::vector<std::string> out;
    for (const AnalyticsRow& r : *rows) out.push_back(r.url.substr(20));
    return out;
  };
  // By clicks: b has 50, a has 5, and c has none. The direction keyword is matched
  // case-insensitively.
  EXPECT_THAT(order("gsc_clicks", "DESC"), ElementsAre("b", "a", "c"));
  // In ascending order SQLite places NULL lowest, so c comes first.
  EXPECT_THAT(order("gsc_clicks", "aSc"), ElementsAre("c", "a", "b"));  // NULL first
  // By impressions: a has 100, b has 10, and c has NULL and comes last.
  EXPECT_THAT(order("gsc_impressions", "desc"), ElementsAre("a", "b", "c"));
  // c is the only page with GA4 data. a and b both have NULL there, so the updated_at DESC
  // tie-break puts the newer b first.
  EXPECT_THAT(order("ga_views", "desc"), ElementsAre("c", "b", "a"));
  // The key with SQL text in it matches no column. The listing falls back to update time, here
  // oldest first, and the properties table is untouched.
  EXPECT_THAT(order("updated_at; DROP TABLE properties", "asc"), ElementsAre("a", "b", "c"));
  // An empty key with an unknown direction gives the default order, newest update first.
  EXPECT_THAT(order("", "sideways"), ElementsAre("c", "b", "a"));

  // A recognised key maps to its cache column, and updated_at DESC is always appended as the
  // tie-break.
  EXPECT_EQ(AnalyticsOrderBy("gsc_clicks", "ASC"), "ac_gsc.clicks ASC, sr.updated_at DESC");
  // Quote-bearing key and direction values never reach the clause; only the default order comes
  // back.
  EXPECT_EQ(AnalyticsOrderBy("x'--", "asc'--"), "sr.updated_at DESC");

  absl::StatusOr<std::vector<AnalyticsRow>> rows =
      q_->ListScrapeResultsWithAnalyticsByPropertySorted(ctx_, p, 1, 0, "gsc_clicks", "desc");
  ASSERT_TRUE(rows.ok());
  // The first row is b with its GSC figures. ga_sessions is NULL because b has no GA4 cache row.
  EXPECT_EQ(rows->front().gsc_clicks, 50);
  EXPECT_EQ(rows->front().gsc_impressions, 10);
  EXPECT_EQ(rows->front().ga_sessions, std::nullopt);
}

// ---------------------------------------------------------------------------
// Issue filter.

TEST(JsonIssuesWhereTest, ValuesAreBoundNeverSpliced) {
  const std::string hostile = "meta' OR 1=1 --\"";
  // The arguments are column, category, severity. The padded, mixed-case "improvements" maps to
  // warning and info. The category becomes the last bound value, so its quotes and comment markers
  // never enter the SQL text.
  SQLFilter f = jsonIssuesWhere("sr.seo_verification_errors", hostile, " ImProvements ");
  EXPECT_EQ(f.sql.find("OR 1=1"), std::string::npos);
  EXPECT_THAT(f.args, ElementsAre("warning", "info", hostile));
  EXPECT_EQ(f.sql,
            "sr.seo_verification_errors IS NOT NULL AND TRIM(sr.seo_verification_errors) != '' AND "
            "sr.seo_verification_errors != '[]' AND sr.seo_verification_errors != 'null' AND "
            "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(sr.seo_verification_errors) "
            "THEN sr.seo_verification_errors ELSE '[]' END) AS je WHERE je.type = 'object' AND "
            "json_extract(je.value, '$.severity') IN (?, ?) AND "
            "json_extract(je.value, '$.category') = ?)");

  // A blank category with severity all keeps only the non-empty checks and binds no values.
  f = jsonIssuesWhere("c", "  ", "all");
  EXPECT_EQ(f.sql, "c IS NOT NULL AND TRIM(c) != '' AND c != '[]' AND c != 'null'");
  EXPECT_THAT(f.args, IsEmpty());
}

TEST_F(QueriesTest, IssueFilterSelectsBySeverityAndCategory) {
  const int64_t p = NewProperty("https://example.com");
  auto store = [&](const std::string& name, std::vector<model::VerificationIssue> issues) {
    model::Result r = Page("https://example.com/" + name);
    r.seo_verification_errors = std::move(issues);
    // The security column gets the same issues, so the security counts below can be derived from
    // the same fixtures.
    r.security_verification_errors = r.seo_verification_errors;
    Store(p, r);
  };
  store("none", {});
  store("meta-error", {{"meta", "title", "Missing", "error"}});
  store("meta-warning", {{"meta", "description", "Short", "warning"}});
  store("http-info", {{"http", "", "Slow", "info"}});
  // Category and severity must hold for one and the same issue.
  store("mixed", {{"meta", "", "x", "info"}, {"http", "", "y", "error"}});
  store("quote-cat", {{"it's \"odd\"", "", "z", "warning"}});
  // A whitespace-only column must be treated as having no issues, through the TRIM check.
  Exec("UPDATE scrape_results SET seo_verification_errors = '  ', security_verification_errors = '  ' "
       "WHERE url = 'https://example.com/none'");

  struct Case {
    std::string category;
    std::string severity;
    std::set<std::string> want;
  } cases[] = {
      {"", "", {"meta-error", "mixed"}},
      {"", "error", {"meta-error", "mixed"}},
      {"", "bogus", {"meta-error", "mixed"}},
      {"", "all", {"meta-error", "meta-warning", "http-info", "mixed", "quote-cat"}},
      {"  ", "ALL", {"meta-error", "meta-warning", "http-info", "mixed", "quote-cat"}},
      {"", "warning", {"meta-warning", "quote-cat"}},
      {"", " Info ", {"http-info", "mixed"}},
      {"", "IMPROVEMENTS", {"meta-warning", "http-info", "mixed", "quote-cat"}},
      {"", "improvement", {"meta-warning", "http-info", "mixed", "quote-cat"}},
      {"meta", "", {"meta-error"}},
      {"meta", "all", {"meta-error", "meta-warning", "mixed"}},
      {"meta", "info", {"mixed"}},
      {"http", "error", {"mixed"}},
      {"http", "warning", {}},
      {" meta", "all", {}},  // the category is compared as given
      {"it's \"odd\"", "warning", {"quote-cat"}},
      {"meta' OR '1'='1", "all", {}},
      {"meta') OR 1=1 --", "all", {}},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::vector<ScrapeResult>> rows =
        q_->ListScrapeResultsWithSEOVerificationIssuesByProperty(ctx_, p, c.category, c.severity, 50, 0);
    ASSERT_TRUE(rows.ok()) << rows.status();
    std::set<std::string> got;
    for (const ScrapeResult& r : *rows) got.insert(r.url.substr(20));
    EXPECT_EQ(got, c.want) << "category [" << c.category << "] severity [" << c.severity << "]";
    // Each count must equal the size of the matching list for the same filter.
    EXPECT_EQ(*q_->CountScrapeResultsWithSEOVerificationIssuesByProperty(ctx_, p, c.category, c.severity),
              static_cast<int64_t>(c.want.size()))
        << c.category << "/" << c.severity;
  }
  // The security variant has no category.
  EXPECT_EQ(*q_->CountScrapeResultsWithSecurityVerificationIssuesByProperty(ctx_, p, "warning"), 2);
  // Limit 1 with offset 1 returns exactly one of the pages that have issues.
  EXPECT_EQ(q_->ListScrapeResultsWithSecurityVerificationIssuesByProperty(ctx_, p, "", 1, 1)->size(), 1u);
  // The named counts: at least one error / any security issue.
  EXPECT_EQ(*q_->CountScrapeResultsWithSEOVerificationErrorsByProperty(ctx_, p), 2);
  EXPECT_EQ(*q_->CountScrapeResultsWithSecurityVerificationErrorsByProperty(ctx_, p), 5);
}

// ---------------------------------------------------------------------------
// Other lookups and caches.

TEST_F(QueriesTest, JSONLDModeComesFromTheCrawlConfiguration) {
  const int64_t p = NewProperty("https://example.com");
  // A null database or a zero property id gives the default mode without a query, as does a
  // property with no saved configuration.
  EXPECT_EQ(jsonldValidationMode(ctx_, nullptr, p), "strict");
  EXPECT_EQ(jsonldValidationMode(ctx_, db_.get(), 0), "strict");
  EXPECT_EQ(jsonldValidationMode(ctx_, db_.get(), p), "strict");
  const std::string key = "property_crawl_config:" + std::to_string(p);
  // The mode is read from a JSON setting keyed by property id, then trimmed and lower-cased: "
  // Google " becomes google.
  Exec("INSERT INTO app_settings (key, value_json) VALUES ('" + key +
       "', '{\"jsonld_validation_mode\":\" Google \"}')");
  EXPECT_EQ(jsonldValidationMode(ctx_, db_.get(), p), "google");
  // Truncated JSON falls back to strict instead of returning an error.
  Exec("UPDATE app_settings SET value_json = '{\"jsonld_validation_mode\":' WHERE key = '" + key + "'");
  EXPECT_EQ(jsonldValidationMode(ctx_, db_.get(), p), "strict");
}

TEST_F(QueriesTest, CachesAndTimeSeries) {
  const int64_t p = NewProperty("https://example.com");
  ASSERT_TRUE(q_->UpsertGAReportCache(ctx_, "report|properties/1|a|b", "{\"x\":1}").ok());
  // A second write under the same key replaces the payload.
  ASSERT_TRUE(q_->UpsertGAReportCache(ctx_, "report|properties/1|a|b", "{\"x\":2}").ok());
  EXPECT_EQ(q_->GetGAReportCache(ctx_, "report|properties/1|a|b")->payload_json, "{\"x\":2}");
  EXPECT_TRUE(IsNoRows(q_->GetGAReportCache(ctx_, "nope").status()));

  ASSERT_TRUE(q_->UpsertAnalyticsCache(ctx_, {p, "https://example.com/a", "gsc", 1, 2, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt})
                  .ok());
  // A second write for the same property, URL and source replaces the row, leaving one entry with
  // the newer clicks and NULL for the GA-only fields.
  ASSERT_TRUE(q_->UpsertAnalyticsCache(ctx_, {p, "https://example.com/a", "gsc", 3, 4, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt})
                  .ok());
  absl::StatusOr<std::vector<AnalyticsPageCache>> cache = q_->GetAnalyticsCache(ctx_, p, "gsc");
  ASSERT_TRUE(cache.ok());
  ASSERT_EQ(cache->size(), 1u);
  EXPECT_EQ(cache->front().clicks, 3);
  EXPECT_EQ(cache->front().sessions, std::nullopt);

  for (const char* date : {"2024-01-01", "2024-01-02", "2024-01-03"}) {
    // Stored under a trailing-slash URL, yet the lookup below uses the bare URL and still finds
    // these rows.
    ASSERT_TRUE(q_->UpsertAnalyticsTimeSeries(ctx_, {p, "https://example.com/a/", date, 1, 10, 0.1, 3.5}).ok());
  }
  absl::StatusOr<std::vector<GetAnalyticsTimeSeriesByUrlRow>> series =
      q_->GetAnalyticsTimeSeriesByUrl(ctx_, {p, "https://example.com/a", "2024-01-02"});
  ASSERT_TRUE(series.ok()) << series.status();
  ASSERT_EQ(series->size(), 2u);
  EXPECT_EQ((*series)[0].date, "2024-01-02");
  EXPECT_EQ((*series)[1].position, 3.5);
  // Deletes rows dated before the cutoff. 01 and 02 go, and only 2024-01-03 remains.
  ASSERT_TRUE(q_->DeleteOldAnalyticsTimeSeries(ctx_, "2024-01-03").ok());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM analytics_timeseries_cache"), 1);
}

}  // namespace
}  // namespace orbisk::storage
