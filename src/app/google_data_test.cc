// The Google data operations of the service object against the loopback
// stand-in of the product web service: the call log, the reconnect flag,
// and that the service access token never leaves the Authorization header.
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "app/app_service.h"
#include "common/log.h"
#include "gmock/gmock.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "storage/sitemaps.h"
#include "storage/temp_database_testing.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::app {
namespace {

using ::orbisk::testing::ScopedEnv;
using ::orbisk::testing::ServiceStandin;
using ::testing::HasSubstr;

// A distinctive token, so a substring search over headers, bodies, logs and database files cannot
// match it by chance.
constexpr char kToken[] = "secret-token-7Qx9";

std::string FileBytes(const std::string& path) {
  // Read in binary so the search also covers raw database pages, not just text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GoogleDataTest : public storage::TempDatabaseTest {
 protected:
  // The service is started before its URL is exported, and both variables are set before the
  // service object is created at the end, so the object sees them.
  void SetUp() override {
    TempDatabaseTest::SetUp();
    ASSERT_TRUE(service_.Start());
    url_ = std::make_unique<ScopedEnv>(google::kServiceURLEnv, service_.URL());
    token_ = std::make_unique<ScopedEnv>(google::kServiceTokenEnv, kToken);
    absl::StatusOr<storage::Property> p =
        queries_->CreateProperty(ctx_, {"u", "Shop", "https://shop.example/", "Globe"});
    ASSERT_TRUE(p.ok());
    id_ = p->id;
    ASSERT_TRUE(queries_
                    ->UpdatePropertyIntegrations(ctx_, std::string("https://shop.example/"),
                                                 std::string("123"), id_)
                    .ok());
    // Links property 1 to account 1 through the connection setting. The key names property 1,
    // which is the id the first property in a fresh database gets, as the logged fields checked
    // later also expect.
    ASSERT_TRUE(db_->Exec("INSERT INTO integration_accounts (id, provider, account_email, scopes, "
                          "token_json) VALUES (1, 'google', 'owner@shop.example', '[]', '{}');"
                          "INSERT INTO app_settings (key, value_json) VALUES "
                          "('property_google_connection:1', '{\"google_account_id\":1}')")
                    .ok());
    app_ = NewAppService(nullptr, nullptr, queries_.get(), db_.get());
  }
  void TearDown() override {
    // Teardown runs in reverse order: the service object goes before the variables it read are
    // restored, and the database goes last.
    app_.reset();
    token_.reset();
    url_.reset();
    TempDatabaseTest::TearDown();
  }

  ContextPtr ctx_ = Context::Background();
  ServiceStandin service_{kToken, orbisk::testing::SampleSiteTraffic()};
  std::unique_ptr<ScopedEnv> url_;
  std::unique_ptr<ScopedEnv> token_;
  int64_t id_ = 0;
  std::unique_ptr<AppService> app_;
};

TEST_F(GoogleDataTest, TheTokenTravelsOnlyInTheAuthorizationHeader) {
  ScopedLogCapture log;
  std::string texts;
  storage::SitemapFileRow sitemap;
  sitemap.url = "https://shop.example/sitemap.xml";
  sitemap.type = "urlset";
  sitemap.source = "default";
  sitemap.urls.emplace_back().url = "https://shop.example/";
  sitemap.urls.emplace_back().url = "https://shop.example/sale.html";
  // Two sitemap URLs and no crawled pages, so both URLs count as sitemap-only in the coverage
  // below.
  ASSERT_TRUE(storage::ReplacePropertySitemaps(ctx_, db_.get(), id_, {sitemap}).ok());
  absl::StatusOr<reports::IndexationCoverageSummary> coverage =
      app_->GetIndexationCoverageForProperty(id_, 0, "", "", "all");
  ASSERT_TRUE(coverage.ok()) << coverage.status();
  EXPECT_EQ(coverage->SitemapOnly, 2);
  // The sitemap lists the home page with a trailing slash, but the coverage row reports it without
  // one.
  EXPECT_EQ(coverage->Rows.at(0).URL, "https://shop.example");
  EXPECT_EQ(coverage->Rows.at(0).GscClicks, 412);
  EXPECT_EQ(coverage->Rows.at(0).GaSessions, 1630);
  EXPECT_EQ(coverage->Rows.at(0).TopQuery, "northwind outfitters");
  absl::StatusOr<google::AnalyticsReport> totals =
      app_->GetAnalyticsReport(id_, "123", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(totals->total_sessions, 4586);
  EXPECT_TRUE(app_->GetSearchConsoleCannibalizationClusters(id_, "https://shop.example/", "a", "b")
                  .ok());

  // Each failure mode is tried on both calls. An analytics error is recorded only when the call
  // fails. A reauth answer can succeed with the reconnect flag set, so it may add no text.
  for (ServiceStandin::Mode mode :
       {ServiceStandin::Mode::kReauth, ServiceStandin::Mode::kServerError,
        ServiceStandin::Mode::kUnauthorized, ServiceStandin::Mode::kMalformed}) {
    service_.SetMode(mode);
    absl::StatusOr<google::AnalyticsReport> r =
        app_->GetAnalyticsReport(id_, "123", "2023-01-01", "2023-01-31");
    // The page analytics message is appended even on success, where it is empty.
    if (!r.ok()) absl::StrAppend(&texts, r.status().message(), "\n");
    absl::StatusOr<std::vector<google::SearchAnalyticsRow>> rows =
        app_->GetSearchConsolePageAnalytics(id_, "https://shop.example/", "a", "b");
    absl::StrAppend(&texts, rows.status().message(), "\n");
  }
  // A reauth answer does not fail the analytics call; it returns a report that asks for the Google
  // account to be reconnected.
  service_.SetMode(ServiceStandin::Mode::kReauth);
  absl::StatusOr<google::AnalyticsReport> reconnect =
      app_->GetAnalyticsReport(id_, "123", "2022-01-01", "2022-01-31");
  ASSERT_TRUE(reconnect.ok());
  EXPECT_TRUE(reconnect->needs_google_reconnect);

  // The logged fields appear with their keys in sorted order.
  EXPECT_THAT(log.Text(),
              HasSubstr("app_call method=GetIndexationCoverageForProperty "
                        "fields={\"category\":\"all\",\"limit\":0,\"property_id\":1}"));
  EXPECT_THAT(texts, HasSubstr("API returned 500: upstream failure"));
  EXPECT_THAT(texts, HasSubstr("google_reauth_required"));

  // Every request carried the token and the account's e-mail.
  for (const ServiceStandin::Request& req : service_.Requests()) {
    // The token may appear only in the Authorization header, never in the body, while the account
    // e-mail travels as a JSON field.
    EXPECT_EQ(req.authorization, absl::StrCat("Bearer ", kToken));
    EXPECT_EQ(req.json.value("google_email", ""), "owner@shop.example");
    EXPECT_FALSE(absl::StrContains(req.body, kToken));
  }
  // The service and both database handles are closed first, so everything is written out before
  // the main, -wal and -shm files are searched.
  app_.reset();
  queries_->Close().IgnoreError();
  ASSERT_TRUE(db_->Close().ok());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string bytes = FileBytes((dir_ / "orbisk.db").string() + suffix);
    EXPECT_FALSE(absl::StrContains(bytes, kToken)) << suffix;
    // Looks for the e-mail as a JSON string followed by another field, which catches it stored
    // inside a serialised token or request.
    EXPECT_FALSE(absl::StrContains(bytes, "owner@shop.example\",\"")) << suffix;
  }
  EXPECT_FALSE(absl::StrContains(log.Text(), kToken));
  EXPECT_FALSE(absl::StrContains(texts, kToken));
}

// A service with no statements or database still logs each call with its fields before failing.
// ElementsAre also proves that nothing else was logged and that the calls keep their order.
TEST_F(GoogleDataTest, OperationsWithoutAStatementSet) {
  std::unique_ptr<AppService> bare = NewAppService(nullptr, nullptr, nullptr, nullptr);
  ScopedLogCapture log;
  EXPECT_EQ(bare->GetSitemapCoverageForProperty(1).status().message(), "app not initialised");
  EXPECT_EQ(bare->GetSitemapOnlyURLsForProperty(1, 5).status().message(), "app not initialised");
  EXPECT_EQ(bare->GetPropertyLlmTxt(1).status().message(), "app not initialised");
  EXPECT_THAT(log.Messages(),
              ::testing::ElementsAre(
                  "app_call method=GetSitemapCoverageForProperty fields={\"property_id\":1}",
                  "app_call method=GetSitemapOnlyURLsForProperty fields={\"limit\":5,\"property_id\":1}",
                  "app_call method=GetPropertyLlmTxt fields={\"property_id\":1}"));
}

}  // namespace
}  // namespace orbisk::app
