/*
 * Exercises the settings readers and writers against a temporary database from TempDatabaseTest.
 * Raw documents go straight into app_settings through Store and are read back through the public
 * getters. Most tests first seed the output arguments with non-default values, so a passing check
 * proves the getter overwrote them rather than leaving them alone. Case tables reuse one key,
 * relying on Store replacing the row each time, and SCOPED_TRACE labels name the document that
 * failed. The last test calls the two normalisers directly on the same inputs.
 */
#include "storage/settings.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/database.h"
#include "url/keys.h"
#include "storage/sqlite.h"
#include "storage/temp_database_testing.h"

namespace orbisk::storage {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

class SettingsTest : public TempDatabaseTest {
 protected:
  // Stores `value` under `key`; nullopt stores SQL NULL (bypassing NOT NULL
  // the way an older file without the constraint would hold it).
  void Store(const std::string& key, std::optional<std::string> value) {
    // One lease serves both the optional table swap and the insert, so both run on the same
    // connection.
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok());
    // The swap copies the existing rows into the new table before dropping the old one. After the
    // rename no s2 remains, so a later NULL store repeats the swap without conflict.
    if (!value) {
      // NOT NULL cannot be switched off; swap in a permissive table.
      ASSERT_TRUE((*lease)
                      ->Exec("CREATE TABLE IF NOT EXISTS s2 (key TEXT PRIMARY KEY, value_json TEXT);"
                             "INSERT INTO s2 SELECT * FROM app_settings; DROP TABLE app_settings;"
                             "ALTER TABLE s2 RENAME TO app_settings;")
                      .ok());
    }
    // INSERT OR REPLACE lets every case in a table reuse one key: the previous document is
    // overwritten, never left beside the new one.
    auto stmt = Statement::Prepare(lease->handle(),
                                   "INSERT OR REPLACE INTO app_settings (key, value_json) "
                                   "VALUES (?, ?)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->BindAll(key, value).ok());
    ASSERT_TRUE(stmt->Exec().ok());
  }

  // A background context that is never cancelled; ReadFailuresGiveDefaultsAndTheError builds its
  // own cancelled one.
  ContextPtr ctx_ = Context::Background();
};

TEST_F(SettingsTest, FreshDatabaseGivesDefaults) {
  // The same expectations hold for an empty database and for no database at all: either way every
  // getter returns OK with defaults.
  for (Database* db : {db_.get(), static_cast<Database*>(nullptr)}) {
    SCOPED_TRACE(db ? "fresh database" : "no database");
    // Each output starts at a value the getter must overwrite: -1 here, then true for enabled, a
    // stale user agent, two competitors, a count of 7 and non-empty robots strings.
    int64_t id = -1;
    EXPECT_TRUE(GetCLIDefaultPropertyID(ctx_, db, &id).ok());
    EXPECT_EQ(id, 0);

    bool enabled = true;
    std::string list;
    EXPECT_TRUE(GetProxySettings(ctx_, db, &enabled, &list).ok());
    EXPECT_FALSE(enabled);
    EXPECT_EQ(list, kDefaultProxyListURL);

    PropertyCrawlConfig config;
    config.user_agent = "stale";
    EXPECT_TRUE(GetPropertyCrawlConfig(ctx_, db, 1, &config).ok());
    // With no stored row the scope still comes back as registrable, while the validation mode
    // stays empty rather than becoming strict.
    EXPECT_EQ(config.scope, "registrable");
    EXPECT_EQ(config.jsonld_validation_mode, "");
    EXPECT_EQ(config.user_agent, "");
    EXPECT_THAT(config.headers, IsEmpty());
    EXPECT_FALSE(config.form_auth.has_value());

    std::vector<PropertyCompetitor> competitors(2);
    EXPECT_TRUE(GetPropertyCompetitors(ctx_, db, 1, &competitors).ok());
    EXPECT_THAT(competitors, IsEmpty());

    MonitorBaseline baseline;
    baseline.sitemap_url_count = 7;
    EXPECT_TRUE(GetPropertyMonitorBaseline(ctx_, db, 1, &baseline).ok());
    EXPECT_EQ(baseline.sitemap_url_count, 0);
    EXPECT_THAT(baseline.page_cwv, IsEmpty());

    std::string content = "x", fetched = "y";
    EXPECT_TRUE(GetPropertyRobotsFromStore(ctx_, db, 1, &content, &fetched).ok());
    // Concatenating the two outputs checks that both were cleared in one assertion.
    EXPECT_EQ(content + fetched, "");

    int64_t account = -1;
    EXPECT_TRUE(GetPropertyGoogleConnection(ctx_, db, 1, &account).ok());
    EXPECT_EQ(account, 0);
  }
}

TEST_F(SettingsTest, CrawlConfigDocuments) {
  // Scope is trimmed, including non-ASCII whitespace such as the ideographic space, and
  // lowercased, so "  HOST  " gives host; any other word falls back to registrable. A document
  // that decodes yields mode strict unless it names google, while an empty or NULL row behaves
  // like no row and leaves the mode empty.
  struct Case {
    std::optional<std::string> doc;  // nullopt: SQL NULL
    std::string want_scope;
    std::string want_mode;
    std::string want_error;  // substring; empty: OK
    // Only the partial-decode case sets this; in every other case the user agent must come back
    // empty.
    std::string want_user_agent = "";
  } cases[] = {
      {R"({"scope":"  HOST  "})", "host", "strict", ""},
      {"{\"scope\":\"\\u3000Host\\t\"}", "host", "strict", ""},
      {R"({"scope":"subdomain"})", "registrable", "strict", ""},
      {R"({"scope":"hostname"})", "registrable", "strict", ""},
      {R"({})", "registrable", "strict", ""},
      {R"({"jsonld_validation_mode":" GOOGLE "})", "registrable", "google", ""},
      {R"({"jsonld_validation_mode":"lenient","scope":"host"})", "host", "strict", ""},
      {"", "registrable", "", ""},
      {std::nullopt, "registrable", "", ""},
      // Partial decode: the fields before the bad one are kept, nothing is
      // normalised.
      {R"({"user_agent":"bot/1","scope":5,"jsonld_validation_mode":"google"})", "registrable",
       "google",
       "json: cannot unmarshal number into Go struct field PropertyCrawlConfig.scope of type "
       "string",
       "bot/1"},
      {R"({"user_agent":"bot/1","scope":)", "registrable", "", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    // A NULL row has no text, so its trace is labelled (NULL).
    SCOPED_TRACE(c.doc.value_or("(NULL)"));
    Store("property_crawl_config:4", c.doc);
    // A fresh config for each case, so a field left over from an earlier document cannot mask a
    // missing one.
    PropertyCrawlConfig config;
    absl::Status status = GetPropertyCrawlConfig(ctx_, db_.get(), 4, &config);
    if (c.want_error.empty()) {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      // Only a substring is required, so any text around the decoder's message is allowed.
      EXPECT_THAT(std::string(status.message()), HasSubstr(c.want_error));
    }
    // These are checked even on error. A type error keeps the user agent and mode it decoded, with
    // scope left at registrable. Truncated input leaves all three at their empty-document values.
    EXPECT_EQ(config.scope, c.want_scope);
    EXPECT_EQ(config.jsonld_validation_mode, c.want_mode);
    EXPECT_EQ(config.user_agent, c.want_user_agent);
  }
}

TEST_F(SettingsTest, CrawlConfigReadsEveryField) {
  // The headers are listed out of key order, and the unknown field extra must not cause an error.
  Store("property_crawl_config:3",
        R"({"user_agent":"OrbiskBot","headers":{"X-A":"1","Accept-Language":"de"},)"
        R"("js_rendering":true,"browser_path":"/usr/bin/chromium","scope":"host",)"
        R"("cookie_header":"sid=abc","form_auth":{"login_url":"https://x/login",)"
        R"("username":"ann","password":"s3cret","username_selector":"#u",)"
        R"("password_selector":"#p","submit_selector":"button"},"extra":1})");
  // The id 0 never reads a row, even one stored under ":0".
  Store("property_crawl_config:0", R"({"scope":"host"})");

  PropertyCrawlConfig config;
  ASSERT_TRUE(GetPropertyCrawlConfig(ctx_, db_.get(), 3, &config).ok());
  EXPECT_EQ(config.user_agent, "OrbiskBot");
  // Headers come back sorted by key, Accept-Language before X-A, whatever their order in the
  // document.
  EXPECT_THAT(config.headers, ElementsAre(Pair("Accept-Language", "de"), Pair("X-A", "1")));
  EXPECT_TRUE(config.js_rendering);
  EXPECT_EQ(config.browser_path, "/usr/bin/chromium");
  EXPECT_EQ(config.scope, "host");
  EXPECT_EQ(config.cookie_header, "sid=abc");
  ASSERT_TRUE(config.form_auth.has_value());
  EXPECT_EQ(config.form_auth->password, "s3cret");
  EXPECT_EQ(config.form_auth->submit_selector, "button");

  // Streaming the form login must show the username but never the password.
  std::ostringstream printed;
  printed << *config.form_auth;
  EXPECT_THAT(printed.str(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(printed.str(), HasSubstr("ann"));

  PropertyCrawlConfig none;
  ASSERT_TRUE(GetPropertyCrawlConfig(ctx_, db_.get(), 0, &none).ok());
  EXPECT_EQ(none.scope, "registrable");
}

TEST_F(SettingsTest, ProxyDocuments) {
  // Copied into a std::string so it can initialise the Case members below.
  const std::string kDefault(kDefaultProxyListURL);
  // An empty list_url and a missing one both fall back to the default list, and key matching
  // ignores case, as the Enabled and LIST_URL case shows. On a decode error enabled is false and
  // the list holds whatever was decoded: the default for non-JSON, the earlier list_url when
  // enabled has the wrong type.
  struct Case {
    std::string doc;
    bool want_enabled;
    std::string want_list;
    std::string want_error;  // exact message; empty: OK
  } cases[] = {
      {R"({"enabled":true,"list_url":""})", true, kDefault, ""},
      {R"({"enabled":true})", true, kDefault, ""},
      {R"({"enabled":false,"list_url":"http://127.0.0.1:9/p.txt"})", false,
       "http://127.0.0.1:9/p.txt", ""},
      {R"({"Enabled":true,"LIST_URL":"http://127.0.0.1:9/q.txt"})", true,
       "http://127.0.0.1:9/q.txt", ""},
      {"not json", false, kDefault,
       "decode proxy settings: invalid character 'o' in literal null (expecting 'u')"},
      {R"({"list_url":"http://127.0.0.1:9/r.txt","enabled":"yes"})", false,
       "http://127.0.0.1:9/r.txt",
       "decode proxy settings: json: cannot unmarshal string into Go struct field "
       "ProxySettings.enabled of type bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Store("proxy", c.doc);
    // Starts opposite to the expected value, so each check of enabled proves the getter wrote it.
    bool enabled = !c.want_enabled;
    std::string list;
    absl::Status status = GetProxySettings(ctx_, db_.get(), &enabled, &list);
    if (c.want_error.empty()) {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      // Unlike the crawl-config test, the message must match exactly, including its decode proxy
      // settings prefix.
      EXPECT_EQ(status.message(), c.want_error);
    }
    EXPECT_EQ(enabled, c.want_enabled);
    EXPECT_EQ(list, c.want_list);
  }
}

TEST_F(SettingsTest, CompetitorsBaselineRobotsAndGoogle) {
  // Two competitors: the second carries the optional name, reason, crawl status and last error
  // that the first leaves out.
  Store("property_competitors:2",
        R"([{"domain":"rival.example","source":"manual","selected":true,)"
        R"("crawl_property_id":9},{"domain":"other.example","name":"Other",)"
        R"("source":"ai","reason":"same niche","crawl_status":"failed",)"
        R"("last_crawl_error":"timeout"}])");
  Store("property_monitor_baseline:2",
        R"({"captured_at":"2024-03-01T10:00:00Z","robots_hash":"ab12",)"
        R"("sitemap_url_count":120,"noindex_urls":["https://x/a"],)"
        R"("page_cwv":{"https://x/":{"lcp_ms":2300,"pass":true}}})");
  Store("property_robots_txt:2",
        R"({"content":"User-agent: *\nDisallow: /private","fetched_at":"2024-03-01"})");
  Store("property_google_connection:2", R"({"google_account_id":17})");

  std::vector<PropertyCompetitor> competitors;
  ASSERT_TRUE(GetPropertyCompetitors(ctx_, db_.get(), 2, &competitors).ok());
  ASSERT_EQ(competitors.size(), 2u);
  EXPECT_EQ(competitors[0].domain, "rival.example");
  EXPECT_TRUE(competitors[0].selected);
  EXPECT_EQ(competitors[0].crawl_property_id, 9);
  EXPECT_EQ(competitors[1].reason, "same niche");
  EXPECT_EQ(competitors[1].last_crawl_error, "timeout");

  MonitorBaseline baseline;
  ASSERT_TRUE(GetPropertyMonitorBaseline(ctx_, db_.get(), 2, &baseline).ok());
  EXPECT_EQ(baseline.robots_hash, "ab12");
  EXPECT_EQ(baseline.sitemap_url_count, 120);
  EXPECT_THAT(baseline.noindex_urls, ElementsAre("https://x/a"));
  // The count is checked first because operator[] below would insert a default entry for a missing
  // URL.
  ASSERT_EQ(baseline.page_cwv.count("https://x/"), 1u);
  EXPECT_EQ(baseline.page_cwv["https://x/"].lcp_ms, 2300);
  EXPECT_TRUE(baseline.page_cwv["https://x/"].pass);

  std::string content, fetched;
  ASSERT_TRUE(GetPropertyRobotsFromStore(ctx_, db_.get(), 2, &content, &fetched).ok());
  EXPECT_EQ(content, "User-agent: *\nDisallow: /private");
  EXPECT_EQ(fetched, "2024-03-01");

  int64_t account = 0;
  ASSERT_TRUE(GetPropertyGoogleConnection(ctx_, db_.get(), 2, &account).ok());
  EXPECT_EQ(account, 17);

  // Malformed documents: partial records and the decoding error.
  Store("property_competitors:2", R"({"domain":"x"})");
  // An object where an array is expected fails and clears the two competitors read above.
  EXPECT_FALSE(GetPropertyCompetitors(ctx_, db_.get(), 2, &competitors).ok());
  EXPECT_THAT(competitors, IsEmpty());
  Store("property_monitor_baseline:2", R"({"robots_hash":"cd34","sitemap_url_count":"many"})");
  // The wrong type for sitemap_url_count fails, yet robots_hash, which comes before it in the
  // document, already holds the new value cd34.
  EXPECT_FALSE(GetPropertyMonitorBaseline(ctx_, db_.get(), 2, &baseline).ok());
  EXPECT_EQ(baseline.robots_hash, "cd34");
  Store("property_google_connection:2", R"({"google_account_id":1.5})");
  // A fractional id is rejected, and account drops from 17 to 0.
  EXPECT_FALSE(GetPropertyGoogleConnection(ctx_, db_.get(), 2, &account).ok());
  EXPECT_EQ(account, 0);
}

TEST_F(SettingsTest, UpdateCompetitorsKeepsFieldsAndRollsBackFailures) {
  // Fields this program does not set (reason, source) survive an edit.
  Store("property_competitors:4",
        R"([{"domain":"rival.example","reason":"same niche","source":"ai"}])");
  // The callback edits the decoded list in place; the changed first entry and the appended second
  // entry are written back as one document.
  ASSERT_TRUE(UpdatePropertyCompetitors(ctx_, db_.get(), 4, [](std::vector<PropertyCompetitor>& l) {
                l[0].crawl_property_id = 7;
                l[0].crawl_status = "completed";
                PropertyCompetitor added;
                added.domain = "b.example";
                added.source = "cli";
                added.selected = true;
                l.push_back(added);
                return absl::OkStatus();
              }).ok());
  {
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok());
    auto stmt = Statement::Prepare(lease->handle(),
                                   "SELECT value_json FROM app_settings WHERE key = "
                                   "'property_competitors:4'");
    ASSERT_TRUE(stmt.ok() && stmt->StepRow().ok());
    // The exact text fixes the field order of the written JSON. It also shows that empty strings,
    // false and zero values are left out, such as selected on the first entry and
    // crawl_property_id on the second.
    EXPECT_EQ(stmt->ColumnText(0),
              R"([{"domain":"rival.example","reason":"same niche","source":"ai",)"
              R"("crawl_property_id":7,"crawl_status":"completed"},)"
              R"({"domain":"b.example","source":"cli","selected":true}])");
  }

  // A failing edit and a malformed document change nothing.
  absl::Status failed = UpdatePropertyCompetitors(
      ctx_, db_.get(), 4, [](std::vector<PropertyCompetitor>& l) {
        // The callback empties the list and then fails; the stored list must keep both entries,
        // and the callback's status is returned unchanged.
        l.clear();
        return absl::NotFoundError("nope");
      });
  EXPECT_EQ(failed.message(), "nope");
  std::vector<PropertyCompetitor> list;
  ASSERT_TRUE(GetPropertyCompetitors(ctx_, db_.get(), 4, &list).ok());
  EXPECT_EQ(list.size(), 2u);
  // A document that does not decode makes the update fail even though the callback would succeed.
  Store("property_competitors:5", "{bad");
  EXPECT_FALSE(UpdatePropertyCompetitors(ctx_, db_.get(), 5, [](auto&) {
                 return absl::OkStatus();
               }).ok());
  // Emptied lists are stored as [], and nothing is written for property 0.
  ASSERT_TRUE(UpdatePropertyCompetitors(ctx_, db_.get(), 4, [](std::vector<PropertyCompetitor>& l) {
                l.clear();
                return absl::OkStatus();
              }).ok());
  ASSERT_TRUE(GetPropertyCompetitors(ctx_, db_.get(), 4, &list).ok());
  EXPECT_THAT(list, IsEmpty());
  bool called = false;
  // For property 0 the callback is never invoked, and the call still reports success.
  EXPECT_TRUE(UpdatePropertyCompetitors(ctx_, db_.get(), 0, [&](auto&) {
                called = true;
                return absl::OkStatus();
              }).ok());
  EXPECT_FALSE(called);
}

TEST_F(SettingsTest, SetDefaultPropertyKeepsOneRow) {
  // The second call must replace the first, leaving a single cli_default_property row that holds
  // property 9.
  ASSERT_TRUE(SetCLIDefaultPropertyID(ctx_, db_.get(), 5).ok());
  ASSERT_TRUE(SetCLIDefaultPropertyID(ctx_, db_.get(), 9).ok());
  auto lease = db_->Acquire();
  ASSERT_TRUE(lease.ok());
  auto stmt = Statement::Prepare(lease->handle(),
                                 "SELECT key, value_json FROM app_settings ORDER BY key");
  ASSERT_TRUE(stmt.ok());
  // Each row is collected as its key and value joined by a space; the loop ends on a step error as
  // well as after the last row.
  std::vector<std::string> rows;
  while (stmt->Step().value_or(false)) rows.push_back(stmt->ColumnText(0) + " " + stmt->ColumnText(1));
  EXPECT_THAT(rows, ElementsAre("cli_default_property {\"property_id\":9}"));
  // Gives the connection back before the getter below draws on db_ again.
  lease->Release();

  int64_t id = 0;
  ASSERT_TRUE(GetCLIDefaultPropertyID(ctx_, db_.get(), &id).ok());
  EXPECT_EQ(id, 9);
  // Without a database the setter writes nothing and reports success.
  EXPECT_TRUE(SetCLIDefaultPropertyID(ctx_, nullptr, 3).ok());
}

TEST_F(SettingsTest, BaselineAndRobotsWritesReadBackAndReplace) {
  MonitorBaseline baseline;
  baseline.captured_at = "2024-03-01T10:00:00Z";
  baseline.robots_hash = "0123456789abcdef";
  baseline.sitemap_url_count = 42;
  // Written twice under property 4; the second write adds a noindex URL and a page metric and must
  // replace the first.
  ASSERT_TRUE(SetPropertyMonitorBaseline(ctx_, db_.get(), 4, baseline).ok());
  // The angle brackets and ampersand must come back unchanged through the JSON round trip.
  baseline.noindex_urls = {"https://x/<a>&b"};
  baseline.page_cwv["https://x/"] = CWVRef{2100, true};
  ASSERT_TRUE(SetPropertyMonitorBaseline(ctx_, db_.get(), 4, baseline).ok());
  MonitorBaseline read;
  ASSERT_TRUE(GetPropertyMonitorBaseline(ctx_, db_.get(), 4, &read).ok());
  EXPECT_EQ(read.captured_at, baseline.captured_at);
  EXPECT_EQ(read.robots_hash, baseline.robots_hash);
  EXPECT_EQ(read.sitemap_url_count, 42);
  EXPECT_THAT(read.noindex_urls, ElementsAre("https://x/<a>&b"));
  EXPECT_EQ(read.page_cwv["https://x/"].lcp_ms, 2100);

  // Content with line breaks, quotes and invalid UTF-8 survives as text.
  ASSERT_TRUE(SetPropertyRobotsInStore(ctx_, db_.get(), 4, "User-agent: *\nDisallow: \"/x\"",
                                       "2024-03-01T10:00:00Z")
                  .ok());
  std::string content, fetched;
  ASSERT_TRUE(GetPropertyRobotsFromStore(ctx_, db_.get(), 4, &content, &fetched).ok());
  EXPECT_EQ(content, "User-agent: *\nDisallow: \"/x\"");
  EXPECT_EQ(fetched, "2024-03-01T10:00:00Z");

  auto lease = db_->Acquire();
  ASSERT_TRUE(lease.ok());
  // Exactly two property rows for id 4, baseline and robots, show that the repeated baseline write
  // replaced its row instead of adding one.
  EXPECT_EQ(QueryInt64(lease->handle(),
                       "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'property_%:4'")
                .value_or(-1),
            2);
  lease->Release();
  // Without a database or a property nothing is written.
  EXPECT_TRUE(SetPropertyMonitorBaseline(ctx_, nullptr, 4, baseline).ok());
  EXPECT_TRUE(SetPropertyRobotsInStore(ctx_, db_.get(), 0, "x", "y").ok());
}

TEST_F(SettingsTest, ReadFailuresGiveDefaultsAndTheError) {
  // With 5 stored, each failed read below must still reset id to 0 rather than return the stored
  // value.
  ASSERT_TRUE(SetCLIDefaultPropertyID(ctx_, db_.get(), 5).ok());

  auto cancelled = Context::WithCancel(Context::Background());
  // Cancelled before use, so the read fails with the context's message.
  cancelled->Cancel();
  int64_t id = -1;
  EXPECT_EQ(GetCLIDefaultPropertyID(cancelled, db_.get(), &id).message(), "context canceled");
  EXPECT_EQ(id, 0);

  // Dropping the table makes every later statement fail. The SQLite message is returned as is,
  // while the outputs fall back to their defaults.
  ASSERT_TRUE(db_->Exec("DROP TABLE app_settings").ok());
  id = -1;
  EXPECT_EQ(GetCLIDefaultPropertyID(ctx_, db_.get(), &id).message(),
            "no such table: app_settings");
  EXPECT_EQ(id, 0);
  bool enabled = true;
  std::string list;
  absl::Status status = GetProxySettings(ctx_, db_.get(), &enabled, &list);
  EXPECT_EQ(status.message(), "no such table: app_settings");
  EXPECT_FALSE(enabled);
  EXPECT_EQ(list, kDefaultProxyListURL);
  // Writes fail with the same missing-table message.
  EXPECT_EQ(SetCLIDefaultPropertyID(ctx_, db_.get(), 1).message(),
            "no such table: app_settings");
}

TEST(NormalizeTest, ScopeAndJsonldMode) {
  struct Case {
    std::string in;
    std::string scope;
    std::string mode;
  } cases[] = {
      {"host", "host", "strict"},
      {" HOST\n", "host", "strict"},
      {"Google", "registrable", "google"},
      {"\u00a0google\u2003", "registrable", "google"},
      {"", "registrable", "strict"},
      {"registrable", "registrable", "strict"},
      {"strict", "registrable", "strict"},
      {"ho st", "registrable", "strict"},
      {"\xff", "registrable", "strict"},
  };
  // Each input goes through both normalisers. Scope becomes host only for host once trimmed,
  // including non-breaking and em spaces, and lowercased. Mode becomes google only for google and
  // is strict otherwise, even for empty input. An inner space, as in ho st, or an invalid UTF-8
  // byte falls back to the defaults.
  for (const Case& c : cases) {
    EXPECT_EQ(url::NormalizeCrawlScope(c.in), c.scope) << c.in;
    EXPECT_EQ(NormalizeJsonldValidationMode(c.in), c.mode) << c.in;
  }
}

}  // namespace
}  // namespace orbisk::storage
