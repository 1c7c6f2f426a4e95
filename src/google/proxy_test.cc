#include "google/proxy.h"

#include <chrono>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "google/accounts.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "support/loopback.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::google {
namespace {

// Copies a status message into a std::string so it compares directly against expected text and
// matchers.
std::string Msg(const absl::Status& s) { return std::string(s.message()); }

using ::orbisk::testing::PageTraffic;
using ::orbisk::testing::ScopedEnv;
using ::orbisk::testing::ServiceStandin;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kToken[] = "tok-3f9a";

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    url_env_ = std::make_unique<ScopedEnv>(kServiceURLEnv, service_.URL());
  }

  ServiceStandin::Request OnlyRequest() {
    // Expects exactly one recorded request and clears the log, so a loop over cases sees only its
    // own iteration's request; with none recorded, it returns an empty Request so later checks
    // fail instead of crashing.
    std::vector<ServiceStandin::Request> r = service_.Requests();
    EXPECT_EQ(r.size(), 1u);
    service_.ClearRequests();
    return r.empty() ? ServiceStandin::Request{} : r.front();
  }

  absl::StatusOr<std::vector<SearchAnalyticsRow>> Query(
      const std::string& site, int64_t limit = 5000, const std::string& filter = "",
      const std::string& email = "") {
    // With the defaults (limit 5000, no filter, no email), the sent request has neither
    // dimensionFilterGroups nor google_email.
    return QuerySearchAnalytics(ctx_, kToken, email, site, limit, filter, "2024-03-02",
                                "2024-03-30", {"page"});
  }

  ServiceStandin service_{kToken, orbisk::testing::SampleSiteTraffic()};
  std::unique_ptr<ScopedEnv> url_env_;
  ContextPtr ctx_ = Context::Background();
};

TEST_F(ProxyTest, SearchConsoleRequestIsWrappedAsTheServiceExpects) {
  // Limit 0 must be sent as 1000, and with both email and filter given, every optional key
  // appears.
  ASSERT_TRUE(Query("https://shop.example/", 0, "https://shop.example/sale.html",
                    "owner@shop.example")
                  .ok());
  ServiceStandin::Request req = OnlyRequest();
  EXPECT_EQ(req.path, "/api/proxy/gsc");
  EXPECT_EQ(req.authorization, "Bearer tok-3f9a");
  EXPECT_EQ(req.content_type, "application/json");
  // Parsed JSON is compared, so key order does not matter, only keys and values.
  EXPECT_EQ(req.json, nlohmann::json::parse(R"({
    "url": "https://searchconsole.googleapis.com/webmasters/v3/sites/https:%2F%2Fshop.example%2F/searchAnalytics/query",
    "method": "POST", "startDate": "2024-03-02", "endDate": "2024-03-30",
    "dimensions": ["page"], "rowLimit": 1000, "google_email": "owner@shop.example",
    "dimensionFilterGroups": [{"filters": [{"dimension": "page", "operator": "equals",
                                            "expression": "https://shop.example/sale.html"}]}]
  })"));
}

TEST_F(ProxyTest, RowLimitSiteEscapingAndOptionalKeys) {
  struct Case {
    std::string site;
    int64_t limit;
    int64_t sent_limit;
    std::string sent_site;
  };
  // Cases cover the clamp at both ends, limits passed as given, and escaping: ":" stays, while
  // "/", space and "?" are encoded and "ü" becomes its UTF-8 bytes %C3%BC.
  const Case cases[] = {
      {"sc-domain:shop.example", -4, 1000, "sc-domain:shop.example"},
      {"sc-domain:shop.example", 1, 1, "sc-domain:shop.example"},
      {"https://shop.example/", 5000, 5000, "https:%2F%2Fshop.example%2F"},
      {"https://shop.example/", 6000, 5000, "https:%2F%2Fshop.example%2F"},
      {"https://bücher.example/a b?", 10, 10, "https:%2F%2Fb%C3%BCcher.example%2Fa%20b%3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    ASSERT_TRUE(Query(c.site, c.limit).ok());
    ServiceStandin::Request req = OnlyRequest();
    EXPECT_EQ(req.json["rowLimit"], c.sent_limit);
    EXPECT_EQ(req.json["url"], absl::StrCat("https://searchconsole.googleapis.com/webmasters/v3/sites/",
                                            c.sent_site, "/searchAnalytics/query"));
    // Query passes no email and no filter, so neither optional key may appear.
    EXPECT_FALSE(req.json.contains("google_email"));
    EXPECT_FALSE(req.json.contains("dimensionFilterGroups"));
  }
}

TEST_F(ProxyTest, RowsComeBackInAnswerOrder) {
  absl::StatusOr<std::vector<SearchAnalyticsRow>> rows = Query("http://127.0.0.1:8080/", 2);
  ASSERT_TRUE(rows.ok()) << rows.status();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].keys, std::vector<std::string>{"http://127.0.0.1:8080/"});
  EXPECT_EQ((*rows)[0].clicks, 412);
  EXPECT_EQ((*rows)[0].impressions, 9800);
  EXPECT_DOUBLE_EQ((*rows)[0].position, 3.1);
  EXPECT_EQ((*rows)[1].keys[0], "http://127.0.0.1:8080/products/fjord-shell-jacket.html");
}

TEST_F(ProxyTest, FailuresOfTheService) {
  struct Case {
    ServiceStandin::Mode mode;
    std::string error;  // exact, or prefix when ending in "*"
    bool reauth;
  };
  // The plain-text reauth body already begins with the marker, so the fallback path prepends it
  // again; the malformed answer passes the service and fails decoding, so only its prefix is
  // checked.
  const Case cases[] = {
      {ServiceStandin::Mode::kReauth,
       "google_reauth_required: Google authorisation expired; reconnect the account", true},
      {ServiceStandin::Mode::kReauthPlain, "google_reauth_required: google_reauth_required: token revoked",
       true},
      {ServiceStandin::Mode::kUnauthorized,
       R"(API returned 401: {"code":"forbidden","message":"account not linked"})", false},
      {ServiceStandin::Mode::kServerError, "API returned 500: upstream failure", false},
      {ServiceStandin::Mode::kMalformed, "decode response: *", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    service_.SetMode(c.mode);
    absl::StatusOr<std::vector<SearchAnalyticsRow>> rows = Query("sc-domain:x.example");
    ASSERT_FALSE(rows.ok());
    if (c.error.back() == '*') {
      EXPECT_THAT(Msg(rows.status()), StartsWith(c.error.substr(0, c.error.size() - 1)));
    } else {
      EXPECT_EQ(Msg(rows.status()), c.error);
    }
    EXPECT_EQ(IsReauthRequired(rows.status()), c.reauth);
    // Wrapping must not hide re-authorisation, because IsReauthRequired also searches the message
    // text.
    EXPECT_EQ(IsReauthRequired(Wrap(rows.status(), "gsc")), c.reauth);
  }
}

TEST_F(ProxyTest, ReauthWithEmptyMessageAndWrongToken) {
  ServiceStandin::Options options;
  options.token = kToken;
  options.reauth_message = "";
  ServiceStandin empty_message(options);
  ASSERT_TRUE(empty_message.Start());
  empty_message.SetMode(ServiceStandin::Mode::kReauth);
  {
    // The trailing slash on the base must be dropped so the path stays /api/proxy/gsc; with an
    // empty reauth message, only the bare marker remains.
    ScopedEnv env(kServiceURLEnv, empty_message.URL() + "/");  // one trailing slash dropped
    absl::StatusOr<std::vector<SearchAnalyticsRow>> rows = Query("sc-domain:x.example");
    EXPECT_EQ(Msg(rows.status()), "google_reauth_required");
    EXPECT_EQ(empty_message.Requests().at(0).path, "/api/proxy/gsc");
  }
  absl::StatusOr<std::vector<SearchAnalyticsRow>> rows = QuerySearchAnalytics(
      ctx_, "wrong", "", "sc-domain:x.example", 10, "", "2024-01-01", "2024-01-02", {"page"});
  EXPECT_THAT(Msg(rows.status()), StartsWith("API returned 401: "));
  EXPECT_FALSE(IsReauthRequired(rows.status()));
}

TEST_F(ProxyTest, EmptyAnswerAndOversizedAnswer) {
  ServiceStandin quiet(kToken, {});
  ASSERT_TRUE(quiet.Start());
  ScopedEnv env(kServiceURLEnv, quiet.URL());
  absl::StatusOr<std::vector<SearchAnalyticsRow>> rows = Query("sc-domain:x.example");
  ASSERT_TRUE(rows.ok()) << rows.status();
  EXPECT_TRUE(rows->empty());

  // A body one byte over 64 MiB hits the client's cap, and callProxyBody reports the truncation as
  // a read-response error.
  quiet.SetMode(ServiceStandin::Mode::kHuge, 0, (size_t{64} << 20) + 1);
  rows = Query("sc-domain:x.example");
  EXPECT_EQ(Msg(rows.status()), "read response: response body larger than 64 MiB");
}

TEST_F(ProxyTest, CancellingTheContextEndsACallTheServiceNeverAnswers) {
  // The slow mode holds the answer far past the ten-second bound checked below, so only
  // cancellation can end the call in time.
  service_.SetMode(ServiceStandin::Mode::kSlow, 60000);
  ContextPtr ctx = Context::WithCancel(Context::Background());
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx->Cancel();
  });
  const absl::Time start = absl::Now();
  absl::StatusOr<std::vector<SearchAnalyticsRow>> rows = QuerySearchAnalytics(
      ctx, kToken, "", "sc-domain:x.example", 10, "", "2024-01-01", "2024-01-02", {"page"});
  canceller.join();
  EXPECT_LT(absl::Now() - start, absl::Seconds(10));
  // Cancellation surfaces with the `Post "` prefix, so callProxyBody files it under "do request".
  EXPECT_THAT(Msg(rows.status()), StartsWith("do request: Post \""));
  EXPECT_THAT(Msg(rows.status()), HasSubstr("context canceled"));
}

TEST_F(ProxyTest, UnreachableOrUnusableServiceAddress) {
  {
    // An ftp scheme fails CheckServiceURL before any connection is tried.
    ScopedEnv env(kServiceURLEnv, "ftp://127.0.0.1:1");
    EXPECT_EQ(Query("sc-domain:x.example").status().message(),
              "new request: unsupported protocol scheme \"ftp\"");
  }
  // A server whose handler sends nothing makes the client call itself fail, which is reported as
  // "do request".
  orbisk::testing::RawServer closes([](int, const std::string&) {});
  ScopedEnv env(kServiceURLEnv, closes.URL());
  EXPECT_THAT(Msg(Query("sc-domain:x.example").status()), StartsWith("do request: "));
}

TEST(ReauthTest, ErrFromProxyResponse) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" for none
  };
  // Rows cover the structured path with and without a message, the trimmed-text fallback, a JSON
  // body whose marker sits in another field, a 401 without the marker, and the marker under other
  // statuses, which are never examined.
  const Case cases[] = {
      {401, R"({"code":"google_reauth_required","message":"expired"})",
       "google_reauth_required: expired"},
      {401, R"({"code":"google_reauth_required"})", "google_reauth_required"},
      {401, "\n  please google_reauth_required now \t", "google_reauth_required: please google_reauth_required now"},
      {401, R"({"code":"other","message":"google_reauth_required"})",
       R"(google_reauth_required: {"code":"other","message":"google_reauth_required"})"},
      {401, R"({"code":"unauthorized"})", ""},
      {403, R"({"code":"google_reauth_required"})", ""},
      {500, "google_reauth_required", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    absl::Status err = ErrFromProxyResponse(c.status, c.body);
    EXPECT_EQ(std::string(err.message()), c.error);
    EXPECT_EQ(IsReauthRequired(err), !c.error.empty());
  }
  EXPECT_FALSE(IsReauthRequired(absl::OkStatus()));
  // The message text alone is enough for a status that never carried the payload.
  EXPECT_TRUE(IsReauthRequired(absl::UnknownError("x: googleapi: google_reauth_required")));
}

// --- GA4 through the transport --------------------------------------------------

class Ga4Test : public ProxyTest {
 protected:
  net::Client ProxyClient(const std::string& email = "") {
    return net::Client(std::make_shared<GoogleProxyTransport>(email, net::DefaultTransport(),
                                                              kToken, service_.URL()));
  }
};

TEST_F(Ga4Test, PageReportIsWrappedAndMergesPathsThatNormaliseAlike) {
  auto page = [](std::string path, int64_t sessions, int64_t views, double bounce,
                 double duration) {
    PageTraffic p;
    p.path = std::move(path);
    p.sessions = sessions;
    p.page_views = views;
    p.bounce_rate = bounce;
    p.average_session_duration = duration;
    return p;
  };
  // "/a/" and "/a" normalise to "/a" and merge: sessions 3+4=7, views 5+6=11, and duration 10 and
  // bounce rate 0.5 are kept because the later zeros are not positive; "b" becomes "/b".
  ServiceStandin site(kToken, {page("/a/", 3, 5, 0.5, 10), page("/a", 4, 6, 0, 0),
                               page("b", 1, 1, 0.25, 0)});
  ASSERT_TRUE(site.Start());
  net::Client client(std::make_shared<GoogleProxyTransport>("me@x.example",
                                                            net::DefaultTransport(), kToken,
                                                            site.URL()));
  absl::StatusOr<AnalyticsPageMap> pages =
      RunPageReport(ctx_, client, "properties/42", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(pages.ok()) << pages.status();
  EXPECT_EQ(*pages, (AnalyticsPageMap{{"/a", {7, 11, 10, 0.5}}, {"/b", {1, 1, 0, 0.25}}}));

  std::vector<ServiceStandin::Request> reqs = site.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/proxy/ga4");
  EXPECT_EQ(reqs[0].authorization, "Bearer tok-3f9a");
  // The wrapped JSON holds url and method from the transport, google_email from the transport's
  // email, and the runReport body's keys copied to the top level.
  EXPECT_EQ(reqs[0].json, nlohmann::json::parse(R"({
    "url": "https://analyticsdata.googleapis.com/v1beta/properties/42:runReport",
    "method": "POST", "google_email": "me@x.example",
    "dateRanges": [{"startDate": "2024-03-02", "endDate": "2024-03-30"}],
    "metrics": [{"name": "sessions"}, {"name": "screenPageViews"},
                {"name": "averageSessionDuration"}, {"name": "bounceRate"}],
    "dimensions": [{"name": "pagePath"}], "limit": "10000"
  })"));
}

TEST_F(Ga4Test, TotalsReport) {
  net::Client client = ProxyClient();
  absl::StatusOr<AnalyticsReport> report =
      RunReport(ctx_, client, "properties/42", "2024-03-02", "2024-03-30");
  ASSERT_TRUE(report.ok()) << report.status();
  EXPECT_EQ(report->property_id, "properties/42");
  EXPECT_EQ(report->total_sessions, 4586);
  EXPECT_EQ(report->total_page_views, 6191);
  EXPECT_GT(report->average_session_duration, 0);
  EXPECT_FALSE(service_.Requests().at(0).json.contains("google_email"));
  EXPECT_EQ(service_.Requests().at(0).json["limit"], "1");
  EXPECT_FALSE(service_.Requests().at(0).json.contains("dimensions"));

  ServiceStandin empty(kToken, {});
  ASSERT_TRUE(empty.Start());
  net::Client none(
      std::make_shared<GoogleProxyTransport>("", net::DefaultTransport(), kToken, empty.URL()));
  report = RunReport(ctx_, none, "properties/7", "2024-01-01", "2024-01-31");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(*report, (AnalyticsReport{"properties/7", "2024-01-01", "2024-01-31"}));
}

TEST_F(Ga4Test, ReauthAnswerIsRewrittenToGooglesErrorShape) {
  service_.SetMode(ServiceStandin::Mode::kReauth);
  net::Client client = ProxyClient();
  net::HttpRequest req;
  req.method = "POST";
  req.url = "https://analyticsdata.googleapis.com/v1beta/properties/1:runReport";
  req.body = "{}";
  // Called directly, the client sees the rewritten 401: the body is replaced by the 57-byte Google
  // shape, and the length matches it.
  absl::StatusOr<net::HttpResponse> resp = client.Do(ctx_, req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->status_code, 401);
  EXPECT_EQ(resp->body, R"({"error":{"message":"google_reauth_required","code":401}})");
  EXPECT_EQ(resp->content_length, 57);

  // Through RunReport, the rewritten body parses as a Google error, giving a googleapi message
  // that still carries the marker.
  absl::StatusOr<AnalyticsReport> report = RunReport(ctx_, client, "properties/1", "a", "b");
  EXPECT_EQ(Msg(report.status()),
            "analytics runReport: googleapi: Error 401: google_reauth_required");
  EXPECT_TRUE(IsReauthRequired(report.status()));

  // A 401 without the marker keeps its body.
  service_.SetMode(ServiceStandin::Mode::kUnauthorized);
  resp = client.Do(ctx_, req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->body, R"({"code":"forbidden","message":"account not linked"})");
  // A body without an error object is quoted whole by GoogleAPIError.
  EXPECT_THAT(std::string(RunPageReport(ctx_, client, "properties/1", "a", "b").status().message()),
              StartsWith("analytics runPageReport: googleapi: got HTTP response code 401 with "
                         "body: {"));
  service_.SetMode(ServiceStandin::Mode::kServerError);
  EXPECT_EQ(RunReport(ctx_, client, "properties/1", "a", "b").status().message(),
            "analytics runReport: googleapi: got HTTP response code 500 with body: upstream "
            "failure");
}

TEST_F(Ga4Test, OtherHostsPassThroughUntouched) {
  orbisk::testing::HttpServer plain;
  plain.server().Get("/x", [](const httplib::Request& req, httplib::Response& res) {
    // The handler answers "leaked" if an Authorization header arrived, so "direct" shows that the
    // request bypassed the service and gained no token.
    res.set_content(req.has_header("Authorization") ? "leaked" : "direct", "text/plain");
  });
  plain.server().set_keep_alive_max_count(1);
  plain.Start();
  net::HttpRequest req;
  req.url = plain.URL("/x");
  absl::StatusOr<net::HttpResponse> resp = ProxyClient().Do(ctx_, req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "direct");
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(Ga4Test, MissingAndUnparsableValuesReadZero) {
  orbisk::testing::HttpServer ga;
  ga.server().Post("/api/proxy/ga4", [](const httplib::Request& req, httplib::Response& res) {
    // One handler serves both reports and tells them apart by the pagePath dimension in the
    // wrapped body.
    const bool per_page = req.body.find("pagePath") != std::string::npos;
    // /ok has an unparsable page-view count, /short has too few metrics, the third row has no
    // dimension, and /nulls has a missing value, a null, a space-led duration and a bad rate.
    res.set_content(
        per_page ? R"({"rows":[
          {"dimensionValues":[{"value":"/ok"}],"metricValues":[{"value":"5"},{"value":"x"},{"value":"1.5"},{"value":"0.2"}]},
          {"dimensionValues":[{"value":"/short"}],"metricValues":[{"value":"9"}]},
          {"dimensionValues":[],"metricValues":[{"value":"1"},{"value":"1"},{"value":"1"},{"value":"1"}]},
          {"dimensionValues":[{"value":"/nulls"}],"metricValues":[{},{"value":null},{"value":" 3"},{"value":"NaNx"}]}]})"
                 : R"({"rows":[{"metricValues":[{"value":"12"},{"value":"1e3"}]}]})",
        "application/json");
  });
  ga.server().set_keep_alive_max_count(1);
  ga.Start();
  net::Client client(std::make_shared<GoogleProxyTransport>("", net::DefaultTransport(), kToken,
                                                            ga.URL("")));
  absl::StatusOr<AnalyticsPageMap> pages = RunPageReport(ctx_, client, "properties/1", "a", "b");
  ASSERT_TRUE(pages.ok()) << pages.status();
  // /short and the dimensionless row are skipped, and /nulls is kept with all zeros because each
  // of its values reads 0.
  EXPECT_EQ(*pages, (AnalyticsPageMap{{"/ok", {5, 0, 1.5, 0.2}}, {"/nulls", {0, 0, 0, 0}}}));
  absl::StatusOr<AnalyticsReport> report = RunReport(ctx_, client, "properties/1", "a", "b");
  ASSERT_TRUE(report.ok());
  // "12" parses, while "1e3" is not a whole integer and reads 0.
  EXPECT_EQ(report->total_sessions, 12);
  EXPECT_EQ(report->total_page_views, 0);
}

}  // namespace
}  // namespace orbisk::google
