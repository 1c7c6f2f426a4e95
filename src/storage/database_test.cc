/*
 * Tests for storage::Open, the connection pool behind Database, ScanCache, ReleaseMemory and
 * Transaction, each run against a real SQLite file in a temporary directory that the fixture
 * creates before the test and removes after it. The helpers Strings, Int, Columns and Match each
 * lease a connection for one query and give it back on return, so a test that holds every lease
 * itself must not call them. Environment variables set with ScopedEnv take effect only when set
 * before Open, which reads them. The kTables, kIndexes, kTriggers and column lists hold the schema
 * that a new file and an upgraded file must both reach.
 */
#include "storage/database.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/scoped_env.h"
#include "storage/sqlite.h"

namespace orbisk::storage {
namespace {

using testing::ScopedEnv;

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;


class DatabaseTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX of the template in place, which is why it gets the string's
  // writable buffer and not a copy.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orbisk-storage-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Only joins the name onto the temporary directory; nothing is created here.
  std::string Path(std::string_view name) const { return (dir_ / std::string(name)).string(); }

  // ASSERT cannot be used in a function that returns a value, so a failed Open is recorded with
  // EXPECT and reported as nullptr, which every caller then checks with ASSERT_NE.
  static std::unique_ptr<Database> MustOpen(const std::string& path) {
    auto db = Open(path);
    EXPECT_TRUE(db.ok()) << db.status();
    return db.ok() ? *std::move(db) : nullptr;
  }

  // Rows of a one-column text query.
  static std::vector<std::string> Strings(Database* db, std::string_view sql) {
    std::vector<std::string> out;
    // The lease is held until the function returns; if the caller already holds every connection,
    // this Acquire waits with no deadline.
    auto lease = db->Acquire();
    EXPECT_TRUE(lease.ok());
    auto stmt = Statement::Prepare(lease->handle(), sql);
    EXPECT_TRUE(stmt.ok()) << stmt.status();
    while (stmt.ok() && stmt->Step().value_or(false)) out.push_back(stmt->ColumnText(0));
    return out;
  }

  // Yields -1 after recording a failure when the query fails, so a -1 in a later expectation
  // points back to that failure.
  static int64_t Int(Database* db, std::string_view sql) {
    auto lease = db->Acquire();
    EXPECT_TRUE(lease.ok());
    auto v = QueryInt64(lease->handle(), sql);
    EXPECT_TRUE(v.ok()) << v.status();
    return v.value_or(-1);
  }

  static std::vector<std::string> Columns(Database* db, std::string_view table) {
    return Strings(db, absl::StrCat("SELECT name FROM pragma_table_info('", std::string(table), "')"));
  }

  // Joins on rowid because the full-text rows share their rowid with scrape_results. The words go
  // inside single quotes unescaped, so they must not contain a quote.
  static std::vector<std::string> Match(Database* db, std::string_view words) {
    return Strings(db, absl::StrCat("SELECT sr.id FROM scrape_results sr JOIN scrape_results_fts "
                                    "f ON f.rowid = sr.rowid WHERE scrape_results_fts MATCH '",
                                    std::string(words), "' ORDER BY sr.id"));
  }

  fs::path dir_;
};

// Column order of a newly created file; an upgraded file ends with the same set but in a different
// order.
const std::vector<std::string> kScrapeResultsColumns = {
    "id", "property_id", "url", "title", "description", "html", "readable_html",
    "main_content_html", "content_author", "content_language", "content_date",
    "content_sitename", "text", "open_graph_json", "twitter_graph_json", "jsonld_json",
    "jsonld_schema_errors", "status_code", "redirect_count", "response_time_ms",
    "seo_verification_errors", "h1_count", "canonical_url", "word_count", "image_count",
    "internal_links_count", "external_links_count", "x_robots_tag", "redirect_chain",
    "security_headers", "security_verification_errors", "security_grade", "content_hash",
    "extracted_entities", "on_page_recommendations", "fanout_coverage", "embedding",
    "updated_at", "accessibility_result", "accessibility_verification_errors",
    "custom_extractions", "hreflang_links"};

const std::vector<std::string> kPropertiesColumns = {
    "id", "uuid", "name", "url", "icon", "gsc_site_url", "ga_property_id", "created_at"};

// The queries that use this list filter with NOT LIKE '%fts_%'; since '_' matches any one
// character, this drops the full-text index's auxiliary tables, whose names go on after "fts", but
// keeps scrape_results_fts itself.
const std::vector<std::string> kTables = {
    "action_plan_cache", "analytics_page_cache", "analytics_timeseries_cache", "app_settings",
    "bot_hits", "bot_log_imports", "competitor_plan_cache", "crawl_snapshots",
    "duckduckgo_search_cache", "fanout_runs", "fanout_seeds", "ga_report_cache",
    "integration_accounts", "page_link_anchors", "page_links", "pagespeed_cache", "properties",
    "scrape_result_snapshots", "scrape_results", "scrape_results_fts", "sitemap_urls",
    "sitemaps"};

// Only names starting "idx_" are compared, which leaves out indexes SQLite makes on its own for
// unique constraints.
const std::vector<std::string> kIndexes = {
    "idx_analytics_cache_updated", "idx_analytics_page_cache_property_source",
    "idx_analytics_page_cache_property_source_trimmed_url",
    "idx_analytics_page_cache_property_url", "idx_analytics_timeseries_date",
    "idx_analytics_timeseries_property_url", "idx_bot_hits_property_bot",
    "idx_bot_hits_property_url", "idx_crawl_snapshots_property",
    "idx_duckduckgo_search_cache_updated", "idx_fanout_runs_property_updated",
    "idx_ga_report_cache_updated", "idx_integration_accounts_provider",
    "idx_integration_accounts_provider_email", "idx_page_link_anchors_from",
    "idx_page_link_anchors_to", "idx_page_links_from", "idx_page_links_to",
    "idx_pagespeed_cache_updated", "idx_properties_created_at",
    "idx_scrape_result_snapshots_url", "idx_scrape_results_property_content_hash",
    "idx_scrape_results_property_dashboard", "idx_scrape_results_property_entities",
    "idx_scrape_results_property_jsonld",
    "idx_scrape_results_property_redirect_url", "idx_scrape_results_property_robots_tag",
    "idx_scrape_results_property_security_updated",
    "idx_scrape_results_property_seo_updated", "idx_scrape_results_property_status_url",
    "idx_scrape_results_property_updated", "idx_sitemap_urls_url", "idx_sitemaps_property"};

// These triggers keep the full-text index in step with scrape_results;
// FullTextFollowsInsertUpdateDelete checks each of them.
const std::vector<std::string> kTriggers = {"scrape_results_fts_delete",
                                            "scrape_results_fts_insert",
                                            "scrape_results_fts_update"};

// Binary mode so the bytes read back compare exactly with those written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DatabaseTest, NewFileGetsDirectoryAndFullSchema) {
  const std::string path = Path("a/b/orbisk.db");
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->path(), path);
  for (const char* d : {"a", "a/b"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(d).c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits and compares only the permission bits, so both
    // created directory levels must be owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0700) << d;
  }
  EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                "name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts_%' "
                                "ORDER BY name"),
              ElementsAreArray(kTables));
  EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                "name LIKE 'idx_%' ORDER BY name"),
              ElementsAreArray(kIndexes));
  EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                "ORDER BY name"),
              ElementsAreArray(kTriggers));
  EXPECT_THAT(Columns(db.get(), "scrape_results"), ElementsAreArray(kScrapeResultsColumns));
  EXPECT_THAT(Columns(db.get(), "properties"), ElementsAreArray(kPropertiesColumns));
  EXPECT_THAT(Columns(db.get(), "scrape_result_snapshots"),
              ElementsAreArray({"snapshot_id", "url", "status_code", "title", "description",
                                "redirect_chain", "issue_count"}));
  // user_version 1 is the mark that the full-text index is built;
  // SecondOpenChangesNothingAndKeepsTheIndex relies on it.
  EXPECT_EQ(Int(db.get(), "PRAGMA user_version"), 1);
  // Partial index condition and the unique pair.
  EXPECT_THAT(Strings(db.get(), "SELECT sql FROM sqlite_master WHERE name = "
                                "'idx_scrape_results_property_seo_updated'"),
              ElementsAreArray({HasSubstr("seo_verification_errors != 'null'")}));
  // "unique" is quoted because it is an SQL keyword; the column is 1 for a unique index.
  EXPECT_EQ(Int(db.get(), "SELECT \"unique\" FROM pragma_index_list('integration_accounts') "
                          "WHERE name = 'idx_integration_accounts_provider_email'"),
            1);
}

TEST_F(DatabaseTest, ReleaseMemoryEmptiesTheCacheAndKeepsTheSettings) {
  auto db = MustOpen(Path("p.db"));
  ASSERT_NE(db, nullptr);
  // 2000 rows of 500 random bytes make about 1 MB of pages, which stay in the cache of the
  // connection that wrote them after it goes back to the pool.
  ASSERT_TRUE(db->Exec("CREATE TABLE t(x TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 2000) INSERT INTO t SELECT randomblob(500) FROM n;")
                  .ok());
  // The lease is released when the lambda returns, which matters: ReleaseMemory acts only on idle
  // connections, so a lease held across it would keep its cache.
  auto cache_used = [&] {
    auto lease = db->Acquire();
    EXPECT_TRUE(lease.ok());
    int current = 0, high = 0;
    sqlite3_db_status(lease->handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &high, 0);
    return current;
  };
  const int before = cache_used();
  EXPECT_GT(before, 500 * 1000);
  db->ReleaseMemory();
  // For example, 1 000 000 bytes cached before must drop below 100 000 after.
  EXPECT_LT(cache_used(), before / 10);
  auto lease = db->Acquire();
  ASSERT_TRUE(lease.ok());
  // The memory map is dropped, not switched off: the setting still reads as configured and the
  // rows are all still there.
  EXPECT_EQ(QueryInt64(lease->handle(), "PRAGMA mmap_size").value(),
            db->settings().mmap_size_bytes);
  EXPECT_EQ(QueryInt64(lease->handle(), "SELECT COUNT(*) FROM t").value(), 2000);
}

TEST_F(DatabaseTest, ScanReadsThroughASmallCacheAndGivesTheSettingsBack) {
  auto db = MustOpen(Path("p.db"));
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t(x TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 6000) INSERT INTO t SELECT randomblob(1000) FROM n;")
                  .ok());
  auto lease = db->Acquire();
  ASSERT_TRUE(lease.ok());
  sqlite3* h = lease->handle();
  auto settings = [&] {
    return std::pair(QueryInt64(h, "PRAGMA cache_size").value(),
                     QueryInt64(h, "PRAGMA mmap_size").value());
  };
  // cache_size reports a size in KiB as a negative number, so 262144 KiB reads back as -262144;
  // mmap_size is in bytes.
  const auto configured = std::pair(-db->settings().cache_size_kb, db->settings().mmap_size_bytes);
  ASSERT_EQ(settings(), configured);
  // While scanning: a 2000 KiB cache (reported as -2000) and a map size of 0, meaning no map.
  const auto scanning = std::pair<int64_t, int64_t>(-kScanCacheKiB, 0);
  {
    // The two-argument constructor only forwards to the one-argument one.
    ScanCache scan(**lease, *db);
    EXPECT_EQ(settings(), scanning);
    {
      // The nested guard finds the scanning values already set and restores those same values, so
      // the outer guard's settings stay in force.
      ScanCache nested(**lease);
      EXPECT_EQ(settings(), scanning);
    }
    // The nested guard leaves the outer one's settings in force.
    EXPECT_EQ(settings(), scanning);
    // 6 MB of rows read through a 2 MB cache.
    EXPECT_EQ(QueryInt64(h, "SELECT SUM(LENGTH(x)) FROM t").value(), 6000 * 1000);
    // 6000 rows of 1000 bytes are 6 000 000 bytes read; a 2000 KiB cache is about 2 048 000 bytes,
    // so staying under 3 000 000 shows the cache never grew toward the configured size.
    int current = 0, high = 0;
    sqlite3_db_status(h, SQLITE_DBSTATUS_CACHE_USED, &current, &high, 0);
    EXPECT_LT(current, 3 * 1000 * 1000);
  }
  // The outer guard's destructor restores the values it found, the configured ones.
  EXPECT_EQ(settings(), configured);
}

TEST_F(DatabaseTest, EveryConnectionGetsItsPragmas) {
  // Set before Open, since the settings are read when the database is opened.
  ScopedEnv cache("FENM_DB_CACHE_SIZE_KB", "1024");
  ScopedEnv mmap("FENM_DB_MMAP_SIZE_BYTES", "65536");
  auto db = MustOpen(Path("p.db"));
  ASSERT_NE(db, nullptr);
  // Two leases at once: the second is a fresh connection.
  auto first = db->Acquire();
  auto second = db->Acquire();
  ASSERT_TRUE(first.ok() && second.ok());
  // &*first takes the Lease out of its StatusOr, so the loop checks each of the two connections.
  for (Lease* lease : {&*first, &*second}) {
    sqlite3* h = lease->handle();
    auto text = [&](const char* sql) {
      auto s = Statement::Prepare(h, sql);
      EXPECT_TRUE(s.ok() && s->StepRow().ok());
      // Yields an empty string when preparing fails, so the comparison below then fails as well.
      return s.ok() ? s->ColumnText(0) : "";
    };
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryInt64(h, "PRAGMA busy_timeout").value(), 5000);
    EXPECT_EQ(QueryInt64(h, "PRAGMA synchronous").value(), 1);  // NORMAL
    EXPECT_EQ(QueryInt64(h, "PRAGMA temp_store").value(), 2);   // MEMORY
    // -1024 is the 1024 KiB from the environment in cache_size's KiB form.
    EXPECT_EQ(QueryInt64(h, "PRAGMA cache_size").value(), -1024);
    EXPECT_EQ(QueryInt64(h, "PRAGMA mmap_size").value(), 65536);
    EXPECT_EQ(QueryInt64(h, "PRAGMA foreign_keys").value(), 1);
  }
  EXPECT_EQ(db->OpenConnections(), 2);
}

TEST_F(DatabaseTest, MaxOpenConnectionsFromEnvironment) {
  // The fallback depends on the CPUs available, so each case is compared with it and not with a
  // fixed number.
  const int fallback = DefaultMaxOpenConns();
  EXPECT_GE(fallback, 4);
  EXPECT_LE(fallback, 8);
  // "+6" is accepted while " 5" and "5x" are not: a leading plus sign counts, but leading space or
  // trailing characters reject the value. A value too large for an int falls back, and nullptr
  // leaves the variable unset.
  struct Case {
    const char* value;
    int want;
  } cases[] = {{"16", 16}, {"1", 1},  {"0", fallback},  {"-3", fallback}, {"abc", fallback},
               {"", fallback}, {" 5", fallback}, {"5x", fallback}, {"+6", 6},
               {"99999999999999999999", fallback}, {nullptr, fallback}};
  for (const Case& c : cases) {
    // Each ScopedEnv restores the variable at the end of its iteration, so the cases do not affect
    // one another.
    ScopedEnv env("FENM_DB_MAX_OPEN_CONNS", c.value);
    EXPECT_EQ(SettingsFromEnvironment().max_open_conns, c.want)
        << "FENM_DB_MAX_OPEN_CONNS=" << (c.value ? c.value : "(unset)");
  }
  // -1 and "many" are both rejected, so the defaults 262144 and 268435456 apply.
  ScopedEnv cache("FENM_DB_CACHE_SIZE_KB", "-1");
  ScopedEnv mmap("FENM_DB_MMAP_SIZE_BYTES", "many");
  EXPECT_EQ(SettingsFromEnvironment().cache_size_kb, 262144);
  EXPECT_EQ(SettingsFromEnvironment().mmap_size_bytes, 268435456);
}

TEST_F(DatabaseTest, PoolOpensUpToTheMaximumAndThenWaits) {
  // 16 is above the CPU-derived maximum of 8, which the environment value overrides since it is
  // not clamped.
  ScopedEnv env("FENM_DB_MAX_OPEN_CONNS", "16");
  auto db = MustOpen(Path("pool.db"));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->settings().max_open_conns, 16);
  std::vector<Lease> leases;
  // Each Acquire while all earlier leases are held opens a new connection, up to the limit of 16.
  for (int i = 0; i < 16; ++i) {
    auto lease = db->Acquire();
    ASSERT_TRUE(lease.ok()) << lease.status();
    leases.push_back(*std::move(lease));
  }
  EXPECT_EQ(db->OpenConnections(), 16);
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  // With every connection leased, Acquire waits until the 100 ms deadline passes and then returns
  // DeadlineExceeded.
  EXPECT_TRUE(absl::IsDeadlineExceeded(db->Acquire(ctx).status()));

  // A waiter gets the connection another thread gives back; nothing new opens.
  std::thread giver([&] {
    // The 50 ms delay makes it likely that the main thread is already waiting in Acquire when the
    // lease comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Destroying the lease returns its connection to the pool, which hands it to the waiting
    // Acquire.
    leases.pop_back();
  });
  auto waited = db->Acquire();
  giver.join();
  EXPECT_TRUE(waited.ok());
  EXPECT_EQ(db->OpenConnections(), 16);
  // Every lease is returned before Close, so Close can close all 16 connections at once and
  // OpenConnections drops to 0.
  leases.clear();
  waited->Release();

  EXPECT_TRUE(db->Close().ok());
  EXPECT_EQ(db->Acquire().status().message(), "sql: database is closed");
  EXPECT_EQ(db->OpenConnections(), 0);
}

TEST_F(DatabaseTest, ReturnedConnectionIsRolledBack) {
  // With a single connection, the second Acquire below must get back the very connection the first
  // lease used.
  ScopedEnv env("FENM_DB_MAX_OPEN_CONNS", "1");
  auto db = MustOpen(Path("r.db"));
  ASSERT_NE(db, nullptr);
  {
    auto lease = db->Acquire();
    ASSERT_TRUE(lease.ok());
    // The batch leaves a transaction open; the lease is destroyed at the end of the block and the
    // pool rolls the transaction back before reuse.
    ASSERT_TRUE((*lease)->Exec("BEGIN; INSERT INTO app_settings (key) VALUES ('k')").ok());
  }
  auto lease = db->Acquire();
  ASSERT_TRUE(lease.ok());
  // A nonzero autocommit flag means no transaction is open on the connection.
  EXPECT_NE(sqlite3_get_autocommit(lease->handle()), 0);
  EXPECT_EQ(QueryInt64(lease->handle(), "SELECT COUNT(*) FROM app_settings").value(), 0);
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBack) {
  auto db = MustOpen(Path("tx.db"));
  ASSERT_NE(db, nullptr);
  {
    // This transaction is destroyed without Commit, so its destructor rolls back the 'dropped'
    // row.
    auto tx = Transaction::Begin(db.get());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->conn().Exec("INSERT INTO app_settings (key) VALUES ('dropped')").ok());
  }  // destroyed without Commit
  {
    auto tx = Transaction::Begin(db.get(), Transaction::Mode::kImmediate);
    ASSERT_TRUE(tx.ok());
    auto stmt = tx->conn().Cached("INSERT INTO app_settings (key, value_json) VALUES (?, ?)");
    ASSERT_TRUE(stmt.ok());
    // BindAll binds its arguments to the two placeholders in order.
    ASSERT_TRUE((*stmt)->BindAll("kept", "{\"a\":1}").ok());
    ASSERT_TRUE((*stmt)->Exec().ok());
    // A failed statement leaves the transaction going.
    EXPECT_FALSE(tx->conn().Exec("INSERT INTO no_such_table VALUES (1)").ok());
    EXPECT_FALSE(tx->Ended());
    EXPECT_TRUE(tx->Commit().ok());
    EXPECT_TRUE(tx->Ended());
    // Commit a second time fails with this exact message and changes nothing.
    EXPECT_EQ(tx->Commit().message(),
              "sql: transaction has already been committed or rolled back");
  }
  {
    // Rolled back under the transaction's feet, as SQLite does after some
    // failures.
    auto tx = Transaction::Begin(db.get());
    ASSERT_TRUE(tx.ok());
    // The ROLLBACK is sent straight through the connection, bypassing the Transaction, and Ended
    // still reports the transaction as over.
    ASSERT_TRUE(tx->conn().Exec("ROLLBACK").ok());
    EXPECT_TRUE(tx->Ended());
  }
  // Only 'kept' remains: the first transaction was rolled back and the third inserted nothing.
  EXPECT_THAT(Strings(db.get(), "SELECT key FROM app_settings"), ElementsAreArray({"kept"}));
}

TEST_F(DatabaseTest, SecondOpenChangesNothingAndKeepsTheIndex) {
  const std::string path = Path("twice.db");
  std::string schema_before;
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Exec("INSERT INTO properties (uuid, name, url) VALUES ('u', 'n', 'x');"
                         "INSERT INTO scrape_results (id, property_id, url, title) "
                         "VALUES ('p1', 1, 'https://x/', 'orchard');"
                         // Take the row out of the index only: a rebuild would put it back.
                         "INSERT INTO scrape_results_fts(scrape_results_fts, rowid, title, "
                         "description, text) SELECT 'delete', rowid, title, description, text "
                         "FROM scrape_results;")
                    .ok());
    // Confirms that the row is gone from the index while still being in scrape_results.
    ASSERT_TRUE(Match(db.get(), "orchard").empty());
    // The type, name and SQL of every schema object, to be compared after the reopen.
    schema_before = absl::StrJoin(
        Strings(db.get(), "SELECT type || name || coalesce(sql, '') FROM sqlite_master "
                          "ORDER BY name"),
        "\n");
  }
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Int(db.get(), "PRAGMA user_version"), 1);
  // With user_version still 1 the second Open does not rebuild the index, so the removed row stays
  // unfindable.
  EXPECT_TRUE(Match(db.get(), "orchard").empty()) << "index was rebuilt";
  EXPECT_EQ(absl::StrJoin(Strings(db.get(), "SELECT type || name || coalesce(sql, '') FROM "
                                            "sqlite_master ORDER BY name"),
                          "\n"),
            schema_before);

  // user_version 0 with the index present: dropped, recreated and rebuilt.
  ASSERT_TRUE(db->Exec("PRAGMA user_version = 0").ok());
  // Closing and reopening runs Open's schema steps again, now with user_version 0.
  db.reset();
  db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Int(db.get(), "PRAGMA user_version"), 1);
  EXPECT_THAT(Match(db.get(), "orchard"), ElementsAreArray({"p1"}));
}

TEST_F(DatabaseTest, FullTextFollowsInsertUpdateDelete) {
  auto db = MustOpen(Path("fts.db"));
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("INSERT INTO properties (uuid, name, url) VALUES ('u', 'n', 'x')").ok());
  auto lease = db->Acquire();
  ASSERT_TRUE(lease.ok());
  auto ins = Statement::Prepare(lease->handle(),
                                "INSERT INTO scrape_results (id, property_id, url, title, "
                                "description, text) VALUES (?, 1, ?, ?, ?, ?)");
  ASSERT_TRUE(ins.ok());
  // The empty description is stored as an empty string; nullptr in the next call binds NULL for
  // text.
  ASSERT_TRUE(ins->BindAll("p1", "https://x/1", "Copper kettles", "", "Polished daily").ok());
  ASSERT_TRUE(ins->Exec().ok());
  // Reset comes before rebinding so that the prepared statement can run a second time.
  ASSERT_TRUE(ins->Reset().ok());
  ASSERT_TRUE(ins->BindAll("p2", "https://x/2", "Tin cups", "copper rims", nullptr).ok());
  ASSERT_TRUE(ins->Exec().ok());
  // The lease is given back before the Match helpers take leases of their own.
  lease->Release();

  // p1 matches through its title and p2 through its description.
  EXPECT_THAT(Match(db.get(), "copper"), ElementsAreArray({"p1", "p2"}));
  EXPECT_THAT(Match(db.get(), "polished"), ElementsAreArray({"p1"}));

  // The update trigger replaces p1's indexed words: "copper" and "polished" disappear from it and
  // "brass" appears.
  ASSERT_TRUE(db->Exec("UPDATE scrape_results SET text = 'Brass only', title = 'Kettles' "
                       "WHERE id = 'p1'")
                  .ok());
  EXPECT_THAT(Match(db.get(), "copper"), ElementsAreArray({"p2"}));
  EXPECT_THAT(Match(db.get(), "brass"), ElementsAreArray({"p1"}));
  EXPECT_TRUE(Match(db.get(), "polished").empty());

  // The upsert path fires the update trigger as well.
  ASSERT_TRUE(db->Exec("INSERT INTO scrape_results (id, property_id, url, title) VALUES "
                       "('p2', 1, 'https://x/2', 'Pewter') ON CONFLICT(property_id, url) DO "
                       "UPDATE SET title = excluded.title, description = NULL")
                  .ok());
  // Setting the description to NULL removes "copper rims", so nothing matches "copper" any longer.
  EXPECT_TRUE(Match(db.get(), "copper").empty());
  EXPECT_THAT(Match(db.get(), "pewter"), ElementsAreArray({"p2"}));

  ASSERT_TRUE(db->Exec("DELETE FROM scrape_results WHERE id = 'p1'").ok());
  EXPECT_TRUE(Match(db.get(), "brass").empty());
  // Only p2's index row is left after the delete.
  EXPECT_EQ(Int(db.get(), "SELECT COUNT(*) FROM scrape_results_fts"), 1);
}

TEST_F(DatabaseTest, OlderFileIsUpgradedKeepingItsRows) {
  const std::string path = Path("older.db");
  const std::string script = std::string(ORBISK_TESTDATA) + "/storage/older_schema.sql";
  // Builds the older file with the sqlite3 command-line shell, which has to be on the PATH.
  ASSERT_EQ(std::system(absl::StrCat("sqlite3 '", path, "' < '", script, "'").c_str()), 0);

  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  // Old columns keep their places; the missing ones follow in the order the
  // upgrade adds them.
  EXPECT_THAT(
      Columns(db.get(), "scrape_results"),
      ElementsAreArray(
          {"id", "property_id", "url", "title", "description", "html", "text",
           "open_graph_json", "twitter_graph_json", "jsonld_json", "updated_at",
           "readable_html", "jsonld_schema_errors", "status_code", "redirect_count",
           "response_time_ms", "seo_verification_errors", "h1_count", "canonical_url",
           "extracted_entities", "on_page_recommendations", "word_count", "image_count",
           "internal_links_count", "external_links_count", "x_robots_tag", "redirect_chain",
           "security_verification_errors", "security_grade", "security_headers",
           "content_hash", "accessibility_result", "accessibility_verification_errors",
           "custom_extractions", "embedding", "hreflang_links", "fanout_coverage",
           "main_content_html", "content_author", "content_language", "content_date",
           "content_sitename"}));
  // Old columns first; gsc_site_url and ga_property_id were added at the end by the upgrade.
  EXPECT_THAT(Columns(db.get(), "properties"),
              ElementsAreArray({"id", "uuid", "name", "url", "icon", "created_at",
                                "gsc_site_url", "ga_property_id"}));
  EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                "name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts_%' "
                                "ORDER BY name"),
              ElementsAreArray(kTables));
  EXPECT_THAT(Strings(db.get(), "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                "name LIKE 'idx_%' ORDER BY name"),
              ElementsAreArray(kIndexes));

  EXPECT_THAT(Strings(db.get(), "SELECT id || '|' || title || '|' || text || '|' || updated_at "
                                "FROM scrape_results ORDER BY id"),
              ElementsAreArray({"a1|Welcome to Example|Welcome to the lighthouse keepers "
                                "guild|2023-05-01 10:05:00",
                                "a2|About us|We restore old harbour cranes|2023-05-01 10:06:00",
                                "b1|Shop|Hand-bound notebooks|2023-06-02 11:31:00"}));
  // Columns added by the upgrade are NULL in rows written before it.
  EXPECT_THAT(Strings(db.get(), "SELECT name || '|' || coalesce(gsc_site_url, 'NULL') FROM "
                                "properties ORDER BY id"),
              ElementsAreArray({"Example|NULL", "Shop|NULL"}));
  EXPECT_EQ(Int(db.get(), "PRAGMA user_version"), 1);
  // The index finds rows that existed before the upgrade, so it was filled from the table's
  // existing contents.
  EXPECT_THAT(Match(db.get(), "lighthouse"), ElementsAreArray({"a1"}));
  EXPECT_THAT(Match(db.get(), "cranes"), ElementsAreArray({"a2"}));

  // Duplicate accounts: the oldest row of each pair stays.
  EXPECT_THAT(Strings(db.get(), "SELECT id || ' ' || account_email FROM integration_accounts "
                                "ORDER BY id"),
              ElementsAreArray({"1 owner@example.com", "2 other@example.com"}));
  // A second account with this email fails to insert once duplicates have been merged.
  EXPECT_FALSE(db->Exec("INSERT INTO integration_accounts (provider, account_email, scopes, "
                        "token_json) VALUES ('google', 'other@example.com', '', '')")
                   .ok());

  // The upgraded file behaves like a new one on the next open.
  db.reset();
  db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  // The reopened file ends up with exactly as many scrape_results columns as a new one.
  EXPECT_EQ(Columns(db.get(), "scrape_results").size(), kScrapeResultsColumns.size());
}

TEST_F(DatabaseTest, UriEscapesReservedCharacters) {
  // A space is left as it is; only '%', '?' and '#' are encoded.
  EXPECT_EQ(DatabaseURI("/tmp/a b/x.db"), "file:/tmp/a b/x.db");
  // '?' becomes %3F, '#' becomes %23 and '%' becomes %25, so the literal "%20" turns into "%2520"
  // and is not read as a space.
  EXPECT_EQ(DatabaseURI("/tmp/we?ird#na%20me.db"), "file:/tmp/we%3Fird%23na%2520me.db");

  const std::string path = Path("we?ird#na%20me.db");
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  db.reset();
  EXPECT_TRUE(fs::exists(path));
  // No file named "we" exists, so the name was not cut short at the '?'.
  EXPECT_FALSE(fs::exists(Path("we")));
}

TEST_F(DatabaseTest, RelativePathBecomesAbsolute) {
  const fs::path old = fs::current_path();
  // The working directory is restored before any ASSERT can return early and leave the process in
  // the temporary directory.
  fs::current_path(dir_);
  auto db = Open("sub/../rel.db");
  fs::current_path(old);
  ASSERT_TRUE(db.ok()) << db.status();
  // "sub/.." is collapsed, so the stored path equals the plain absolute path.
  EXPECT_EQ((*db)->path(), Path("rel.db"));
}

// Each case must fail with a message containing the expected text and no line break.
TEST_F(DatabaseTest, BadPathsFailWithOneLineErrors) {
  ASSERT_TRUE(fs::create_directory(Path("adir")));
  {
    std::ofstream(Path("plain")) << "not a directory";
  }
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {Path("adir"), "unable to open database file"},
      {Path("plain/sub/x.db"), "mkdir " + Path("plain") + ": not a directory"},
      // Root cannot create files in /proc either.
      {"/proc/self/orbisk.db", "unable to open database file"},
      {"/proc/orbisk-missing/x.db", "mkdir /proc/orbisk-missing: "},
  };
  for (const Case& c : cases) {
    auto db = Open(c.path);
    ASSERT_FALSE(db.ok()) << c.path;
    EXPECT_THAT(db.status().message(), HasSubstr(c.want)) << c.path;
    EXPECT_EQ(std::string(db.status().message()).find('\n'), std::string::npos);
  }
}

TEST_F(DatabaseTest, RandomBytesFileFailsAndStaysUntouched) {
  const std::string path = Path("noise.db");
  std::string bytes(64 * 1024, '\0');
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  auto db = Open(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.status().message(), "file is not a database");
  // The file is unchanged and no -wal file exists, so a failed Open writes nothing next to the
  // file.
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST_F(DatabaseTest, WriteWaitsForAnotherWriter) {
  const std::string path = Path("busy.db");
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);

  // An outside writer (a separate connection, as the desktop application
  // would have) holds the write lock for about a second.
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    sqlite3* other = nullptr;
    // A plain sqlite3_open, without the pool's settings; BEGIN IMMEDIATE then takes the write lock
    // at once.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_TRUE(Exec(other, "BEGIN IMMEDIATE; INSERT INTO app_settings (key) VALUES ('a')").ok());
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(Exec(other, "COMMIT").ok());
    sqlite3_close(other);
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  absl::Status status = db->Exec("INSERT INTO app_settings (key) VALUES ('b')");
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_TRUE(status.ok()) << status;
  // Waiting at least 500 ms shows the insert waited under the busy timeout instead of failing at
  // once as busy.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_THAT(Strings(db.get(), "SELECT key FROM app_settings ORDER BY key"),
              ElementsAreArray({"a", "b"}));
}

TEST_F(DatabaseTest, ThreadsShareThePool) {
  // 8 threads share 3 connections, so most Acquire calls wait for another thread to give one back.
  ScopedEnv env("FENM_DB_MAX_OPEN_CONNS", "3");
  auto db = MustOpen(Path("threads.db"));
  ASSERT_NE(db, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRows = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        auto lease = db->Acquire();
        if (!lease.ok()) {
          ++failures;
          continue;
        }
        // Each connection has its own statement cache, and a lease is exclusive, so no two threads
        // ever use one cached statement at the same time.
        auto stmt = (*lease)->Cached("INSERT INTO app_settings (key, value_json) VALUES (?, ?)");
        if (!stmt.ok() || !(*stmt)->BindAll(absl::StrCat(t, ":", i), "{}").ok() ||
            !(*stmt)->Exec().ok()) {
          ++failures;
        }
        // The count must include at least the row this thread just inserted.
        if (QueryInt64(lease->handle(), "SELECT COUNT(*) FROM app_settings").value_or(-1) < 1) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(db->OpenConnections(), 3);
  // 8 threads times 40 rows give 320 rows when no insert was lost.
  EXPECT_EQ(Int(db.get(), "SELECT COUNT(*) FROM app_settings"), kThreads * kRows);
}

}  // namespace
}  // namespace orbisk::storage
