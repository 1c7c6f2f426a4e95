/*
 * Tests the date-range and URL helpers directly, then runs AnalyticsService against a temporary
 * database and a local ServiceStandin server whose URL and token reach the code through
 * environment variables. The fixture creates one property, serves fixed per-page and per-query
 * traffic, and lets each test inspect the cache tables with raw SQL and list the requests the
 * server received. Tests fake the clock to check date ranges and the 24-hour payload cache, and
 * switch the server's mode to produce lapsed authorisation and server errors.
 */
#include "google/analytics.h"

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "common/time.h"
#include "gmock/gmock.h"
#include "google/accounts.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "storage/sqlite.h"
#include "storage/temp_database_testing.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::google {
namespace {


using ::orbisk::testing::PageTraffic;
using ::orbisk::testing::QueryTraffic;
using ::orbisk::testing::ScopedEnv;
using ::orbisk::testing::ServiceStandin;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr char kToken[] = "tok-analytics";
constexpr char kBase[] = "https://shop.example";

absl::Time LocalNoon(int y, int m, int d) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, 12, 0, 0), absl::LocalTimeZone());
}

TEST(DateRangeTest, DefaultsAroundTheEndOfMarch) {
  // ScopedFakeNow pins the clock that Today() reads; noon keeps the local day clear of midnight
  // edges.
  ScopedFakeNow now(LocalNoon(2024, 3, 31));
  // The analytics range ends on the 30th and starts 28 days earlier, on the 2nd. The refresh range
  // ends on the 31st and starts on the 3rd.
  EXPECT_EQ(defaultAnalyticsDateRange(), (DateRange{"2024-03-02", "2024-03-30"}));
  EXPECT_EQ(defaultRefreshDateRange(), (DateRange{"2024-03-03", "2024-03-31"}));
  now.Set(LocalNoon(2024, 1, 1));
  // On New Year's Day the whole range falls in the previous December, which checks civil-day
  // arithmetic across a year boundary.
  EXPECT_EQ(defaultAnalyticsDateRange(), (DateRange{"2023-12-03", "2023-12-31"}));
}

TEST(FullURLTest, JoinsBaseAndPath) {
  // Each case is base, path and expected URL. Together they cover a trailing slash, surrounding
  // spaces, a root or blank path, an empty base, a base of a lone slash and a fragment that does
  // not survive normalisation.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://shop.example/", "blog/a.html", "https://shop.example/blog/a.html"},
      {" https://shop.example ", "/blog/", "https://shop.example/blog"},
      {"https://shop.example/", "/", "https://shop.example"},
      {"https://shop.example/", "  ", "https://shop.example"},
      {"", "/x/", "/x/"},
      {" / ", "x", "x"},
      {"https://shop.example/", "/a?b=1#frag", "https://shop.example/a?b=1"},
  };
  for (const auto& [base, path, want] : cases) {
    EXPECT_EQ(fullURLFromBaseAndPath(base, path), want) << base << " + " << path;
  }
  EXPECT_EQ(GAResourceName("123"), "properties/123");
  EXPECT_EQ(GAResourceName("properties/123"), "properties/123");
}

class AnalyticsTest : public storage::TempDatabaseTest {
 protected:
  // The server must start before its URL is exported. The property's base keeps a trailing slash
  // so the joins have to strip it.
  void SetUp() override {
    TempDatabaseTest::SetUp();
    ASSERT_TRUE(service_.Start());
    url_env_ = std::make_unique<ScopedEnv>(kServiceURLEnv, service_.URL());
    token_env_ = std::make_unique<ScopedEnv>(kServiceTokenEnv, kToken);
    absl::StatusOr<storage::Property> p =
        queries_->CreateProperty(ctx_, {"uuid-1", "Shop", absl::StrCat(kBase, "/"), "Globe"});
    ASSERT_TRUE(p.ok()) << p.status();
    id_ = p->id;
    analytics_ = std::make_unique<AnalyticsService>(ctx_, queries_.get(), db_.get());
  }
  void TearDown() override {
    // Teardown reverses setup: the service goes first, then the environment variables are
    // restored, then the database is removed.
    analytics_.reset();
    token_env_.reset();
    url_env_.reset();
    TempDatabaseTest::TearDown();
  }

  // A null argument stores NULL for that integration; the first argument is the Search Console
  // site and the second the GA4 id.
  void Configure(const char* gsc, const char* ga) {
    ASSERT_TRUE(queries_->UpdatePropertyIntegrations(ctx_, gsc ? storage::NullString(gsc)
                                                               : std::nullopt,
                                                     ga ? storage::NullString(ga) : std::nullopt,
                                                     id_)
                    .ok());
  }

  // Returns only the first row, its columns joined by "|" with NULL spelled out, or "" when the
  // statement yields no row or fails.
  std::string Query(const std::string& sql) {
    absl::StatusOr<storage::Lease> conn = db_->Acquire(ctx_);
    EXPECT_TRUE(conn.ok());
    absl::StatusOr<storage::Statement> stmt = storage::Statement::Prepare(conn->handle(), sql);
    EXPECT_TRUE(stmt.ok()) << stmt.status();
    absl::StatusOr<bool> row = stmt->Step();
    if (!row.ok() || !*row) return "";
    std::string out;
    for (int i = 0; i < stmt->ColumnCount(); ++i) {
      absl::StrAppend(&out, i ? "|" : "", stmt->ColumnIsNull(i) ? "NULL" : stmt->ColumnText(i));
    }
    return out;
  }
  void Exec(const std::string& sql) { ASSERT_TRUE(db_->Exec(sql).ok()) << sql; }

  // Page figures are fractional so truncation shows. The query rows include a tie, a query shared
  // by two pages and an empty query, and one page has no queries at all.
  static std::vector<PageTraffic> Traffic() {
    return {
        {"/", 12.9, 300.7, 2.5, 40, 60, 0.4, 30, {{"shop", 10, 200, 1.5}, {"shop sale", 2, 80, 4}}},
        {"/blog/a.html", 5, 90, 6, 8, 9, 0.5, 20, {{"wax", 3, 50, 5}, {"tie", 3, 40, 7}}},
        {"/blog/b.html", 1, 10, 9, 0, 0, 0, 0, {{"wax", 1, 10, 9}, {"", 4, 4, 4}}},
        {"/blog/c/", 0, 3, 30, 2, 2, 0, 0, {}},
    };
  }

  ContextPtr ctx_ = Context::Background();
  ServiceStandin service_{kToken, Traffic()};
  std::unique_ptr<ScopedEnv> url_env_;
  std::unique_ptr<ScopedEnv> token_env_;
  int64_t id_ = 0;
  std::unique_ptr<AnalyticsService> analytics_;
};

TEST_F(AnalyticsTest, WithoutATokenNothingIsSent) {
  // A blank token counts as missing, so each call that returns errors gives the same message and
  // topQueriesByPageURL stays empty.
  ScopedEnv no_token(kServiceTokenEnv, "  ");
  const std::string want = "Google integration is not available: set ORBISK_SERVICE_TOKEN";
  EXPECT_EQ(analytics_->GetSearchConsolePageAnalytics(id_, "sc-domain:x", "a", "b")
                .status()
                .message(),
            want);
  EXPECT_EQ(analytics_->GetAnalyticsPageReport(id_, "1", "a", "b").status().message(), want);
  EXPECT_EQ(analytics_->GetAnalyticsReport(id_, "1", "a", "b").status().message(), want);
  EXPECT_EQ(analytics_->GetSearchConsoleCannibalizationClusters(id_, "x", "a", "b")
                .status()
                .message(),
            want);
  EXPECT_THAT(analytics_->topQueriesByPageURL(id_, "x", "a", "b"), IsEmpty());
  // The empty-id checks run before any token lookup, so their own messages win.
  EXPECT_EQ(analytics_->GetAnalyticsReport(id_, "", "a", "b").status().message(),
            "property ID is required");
  EXPECT_EQ(analytics_->GetAnalyticsPageReport(id_, "", "a", "b").status().message(),
            "GA property ID is required");
  // Every path stopped before sending anything to the server.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(AnalyticsTest, SearchConsolePagesFillTheCacheAndMapsTakeTheLargerFigure) {
  ASSERT_TRUE(analytics_->GetSearchConsolePageAnalytics(id_, "https://shop.example/", "a", "b")
                  .ok());
  // The root page's 12.9 clicks and 300.7 impressions are truncated to 12 and 300, the GA4 columns
  // stay NULL, and the root path maps to the base without a slash.
  EXPECT_EQ(Query("SELECT clicks, impressions, sessions, page_views, bounce_rate "
                  "FROM analytics_page_cache WHERE url = 'https://shop.example' AND source = 'gsc'"),
            "12|300|NULL|NULL|NULL");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM analytics_page_cache WHERE source = 'gsc'"), "4");
  // Only the fourth page has zero clicks, and its trailing slash is gone after normalisation.
  EXPECT_EQ(Query("SELECT url FROM analytics_page_cache WHERE clicks = 0"),
            "https://shop.example/blog/c");

  // A variant of the same URL key with fewer clicks but more impressions.
  Exec(absl::StrCat("INSERT INTO analytics_page_cache (property_id, url, source, clicks, "
                    "impressions) VALUES (", id_, ", 'http://www.shop.example/blog/a.html/', "
                    "'gsc', 2, 500)"));
  // The inserted variant shares the merge key of the fetched blog/a.html row, so the map takes 5
  // clicks from the fetched row and 500 impressions from the inserted one.
  auto [gsc, ga4] = analytics_->analyticsCacheMaps(id_);
  EXPECT_EQ(gsc["https://shop.example/blog/a.html"], (cachedMetrics{5, 500, 0, 0}));
  EXPECT_THAT(ga4, IsEmpty());
}

TEST_F(AnalyticsTest, PageReportIsCachedForADayUnderOneKeyWithOrWithoutPrefix) {
  // Freezing the clock makes the 24-hour boundary exact.
  ScopedFakeNow now(absl::Now());
  absl::StatusOr<AnalyticsPageMap> first =
      analytics_->GetAnalyticsPageReport(id_, "123", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(first.ok()) << first.status();
  EXPECT_EQ(first->size(), 3u);
  // The key is built from the prefixed resource name and both dates.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ga_report_cache WHERE cache_key = "
                  "'page_report|properties/123|2024-03-02|2024-03-30'"),
            "1");
  // GA4 rows carry sessions and page views but no clicks.
  EXPECT_EQ(Query("SELECT sessions, page_views, clicks FROM analytics_page_cache "
                  "WHERE source = 'ga4' AND url = 'https://shop.example/blog/a.html'"),
            "8|9|NULL");
  service_.ClearRequests();
  // The prefixed id resolves to the same key, so the second call is answered from the payload
  // cache without a request.
  absl::StatusOr<AnalyticsPageMap> again =
      analytics_->GetAnalyticsPageReport(id_, "properties/123", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(service_.Requests().empty());

  // A day and a second later the entry is ignored; a broken payload is a miss.
  now.Advance(absl::Hours(24) + absl::Seconds(1));
  // Just past 24 hours the entry is a miss, so one request goes out and the rewritten entry
  // restarts its age.
  ASSERT_TRUE(analytics_->GetAnalyticsPageReport(id_, "123", "2024-03-02", "2024-03-30").ok());
  EXPECT_EQ(service_.Requests().size(), 1u);
  now.Set(absl::Now());
  // Back at the real time the rewritten entry is fresh, so no new request is made.
  ASSERT_TRUE(analytics_->GetAnalyticsPageReport(id_, "123", "2024-03-02", "2024-03-30").ok());
  EXPECT_EQ(service_.Requests().size(), 1u);
  // An unparsable payload is a miss even when fresh, which forces a second request.
  Exec("UPDATE ga_report_cache SET payload_json = '{broken'");
  ASSERT_TRUE(analytics_->GetAnalyticsPageReport(id_, "123", "2024-03-02", "2024-03-30").ok());
  EXPECT_EQ(service_.Requests().size(), 2u);
}

TEST_F(AnalyticsTest, TotalsReportFreshnessAndReconnect) {
  const std::string key = "report|properties/9|2024-03-02|2024-03-30";
  // The entry is inserted by hand with a UTC timestamp exactly 24 hours before the faked clock,
  // the last moment it still counts as fresh.
  Exec(absl::StrCat("INSERT INTO ga_report_cache (cache_key, payload_json, updated_at) VALUES ('",
                    key, "', '{\"property_id\":\"properties/9\",\"total_sessions\":77}', "
                    "'2024-04-01 10:00:00')"));
  ScopedFakeNow now(absl::FromCivil(absl::CivilSecond(2024, 4, 2, 10, 0, 0), absl::UTCTimeZone()));
  absl::StatusOr<AnalyticsReport> report =
      analytics_->GetAnalyticsReport(id_, "9", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->total_sessions, 77);
  EXPECT_TRUE(service_.Requests().empty());

  // One second later the entry is stale, so the service is asked and now demands re-authorisation.
  now.Advance(absl::Seconds(1));
  service_.SetMode(ServiceStandin::Mode::kReauth);
  report = analytics_->GetAnalyticsReport(id_, "9", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(report.ok()) << report.status();
  AnalyticsReport reconnect;
  reconnect.needs_google_reconnect = true;
  // The reconnect report is all defaults except the flag, and its JSON form shows each field.
  EXPECT_EQ(*report, reconnect);
  EXPECT_EQ(encoding::ToJSON(*report),
            R"({"property_id":"","start_date":"","end_date":"","total_sessions":0,)"
            R"("total_page_views":0,"average_session_duration":0,"bounce_rate":0,)"
            R"("needs_google_reconnect":true})");
  // The stale entry with 77 sessions is not overwritten by the reconnect answer.
  EXPECT_EQ(Query(absl::StrCat("SELECT payload_json FROM ga_report_cache WHERE cache_key = '", key,
                               "'")),
            R"({"property_id":"properties/9","total_sessions":77})");

  service_.SetMode(ServiceStandin::Mode::kNormal);
  report = analytics_->GetAnalyticsReport(id_, "9", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(report.ok());
  // In normal mode the service's total of 50 replaces the cached 77.
  EXPECT_EQ(report->total_sessions, 50);
  EXPECT_THAT(Query(absl::StrCat("SELECT payload_json FROM ga_report_cache WHERE cache_key = '",
                                 key, "'")),
              ::testing::HasSubstr("\"total_sessions\":50"));

  service_.SetMode(ServiceStandin::Mode::kServerError);
  // A new date range has no cache entry, so the server error surfaces as an error.
  EXPECT_FALSE(analytics_->GetAnalyticsReport(id_, "9", "2024-01-01", "2024-01-02").ok());
}

TEST_F(AnalyticsTest, TopQueryPerPageKeepsTheFirstOfEqualClicks) {
  TopQueryMap top = analytics_->topQueriesByPageURL(id_, "https://shop.example/", "a", "b");
  // On the root page "shop" with 10 clicks beats "shop sale" with 2. On blog/a.html, "wax" and
  // "tie" both have 3 clicks and the first listed wins.
  EXPECT_EQ(top["https://shop.example"], (topQueryEntry{"shop", 10, 1.5}));
  EXPECT_EQ(top["https://shop.example/blog/a.html"], (topQueryEntry{"wax", 3, 5}));
  // The request asks for page before query, which matches the code reading keys[0] as the page.
  EXPECT_EQ(service_.Requests().at(0).json["dimensions"], nlohmann::json({"page", "query"}));
}

TEST_F(AnalyticsTest, CannibalisationClusters) {
  absl::StatusOr<std::vector<CannibalizationCluster>> clusters =
      analytics_->GetSearchConsoleCannibalizationClusters(id_, "https://shop.example/", "a", "b");
  ASSERT_TRUE(clusters.ok()) << clusters.status();
  // "wax" is the only query with two pages; the empty query is skipped.
  ASSERT_EQ(clusters->size(), 1u);
  EXPECT_EQ((*clusters)[0].query, "wax");
  // Pages keep answer order, and position is not truncated.
  EXPECT_THAT((*clusters)[0].pages,
              ElementsAre(CannibalizationPage{"https://shop.example/blog/a.html", 3, 50, 5},
                          CannibalizationPage{"https://shop.example/blog/b.html", 1, 10, 9}));
  // Cannibalisation asks for query before page, the reverse of the top-query call.
  EXPECT_EQ(service_.Requests().at(0).json["dimensions"], nlohmann::json({"query", "page"}));
}

TEST_F(AnalyticsTest, RefreshFetchesWhatThePropertyHas) {
  ScopedFakeNow now(LocalNoon(2024, 3, 31));
  analytics_->ensureAnalyticsCacheForProperty(id_, "", "");
  // Before Configure the property has neither id.
  EXPECT_TRUE(service_.Requests().empty());  // neither site nor GA4 id

  Configure("  https://shop.example/ ", "123");
  // A blank start makes both dates fall back to the refresh range, so the end date given is
  // ignored. The GA4 request starts 28 days before the faked day, and the Search Console request
  // ends on it.
  analytics_->ensureAnalyticsCacheForProperty(id_, "", "2024-03-30");
  std::vector<ServiceStandin::Request> reqs = service_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // GA4 is requested before Search Console.
  EXPECT_EQ(reqs[0].path, "/api/proxy/ga4");
  EXPECT_EQ(reqs[0].json["dateRanges"][0]["startDate"], "2024-03-03");
  EXPECT_EQ(reqs[1].path, "/api/proxy/gsc");
  EXPECT_EQ(reqs[1].json["endDate"], "2024-03-31");

  // A failing service leaves the cache as it was, without an error.
  service_.SetMode(ServiceStandin::Mode::kServerError);
  analytics_->ensureAnalyticsCacheForProperty(id_, "2024-01-01", "2024-01-31");
  // The 7 rows are the four gsc and three ga4 rows of the previous refresh, left intact.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM analytics_page_cache"), "7");
}

TEST_F(AnalyticsTest, TheLinkedAccountsEmailTravelsWithTheCall) {
  struct Case {
    std::string setting;  // property_google_connection value, "" for none
    std::string email;
  };
  // Account 6 exists under another provider, so it must not resolve as a Google account.
  Exec("INSERT INTO integration_accounts (id, provider, account_email, scopes, token_json) "
       "VALUES (5, 'google', 'owner@shop.example', '[]', '{}'), "
       "(6, 'other', 'x@y.example', '[]', '{}')");
  // The settings cover none, a zero id, an unknown id, the other provider's id, the linked Google
  // account and text that is not JSON. Only the linked account yields an e-mail.
  const Case cases[] = {
      {"", ""},
      {R"({"google_account_id":0})", ""},
      {R"({"google_account_id":99})", ""},
      {R"({"google_account_id":6})", ""},
      {R"({"google_account_id":5})", "owner@shop.example"},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Settings are cleared for each case so no earlier value carries over.
    Exec(absl::StrCat("DELETE FROM app_settings"));
    if (!c.setting.empty()) {
      Exec(absl::StrCat("INSERT INTO app_settings (key, value_json) VALUES "
                        "('property_google_connection:", id_, "', '", c.setting, "')"));
    }
    EXPECT_EQ(googleEmailForProperty(ctx_, db_.get(), id_), c.email);
    service_.ClearRequests();
    ASSERT_TRUE(analytics_->GetSearchConsolePageAnalytics(id_, "x", "a", "b").ok());
    const nlohmann::json sent = service_.Requests().at(0).json;
    EXPECT_EQ(sent.value("google_email", ""), c.email);
    // An empty e-mail is left out of the request body rather than sent as an empty string.
    EXPECT_EQ(sent.contains("google_email"), !c.email.empty());
  }
  absl::StatusOr<Account> account = GetGoogleAccountByID(ctx_, db_.get(), 6);
  // A row of another provider reads as no rows rather than as some other error.
  EXPECT_TRUE(storage::IsNoRows(account.status()));
}

}  // namespace
}  // namespace orbisk::google
