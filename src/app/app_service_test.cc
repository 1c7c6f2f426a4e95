/*
 * Tests the app service built by NewAppService against a temporary database. Proxy settings,
 * stored as JSON in app_settings, decide whether a proxy list is fetched from a loopback HTTP
 * site, both while the service is being built and later on a timed refresh thread that destruction
 * must stop promptly. Other tests cover call logging with JSON fields, filtering of external URLs,
 * routing of events to an emitter or a window, the single-shot crawl cancel hook, the plan caches,
 * and dashboard and broken-link reports built from stored pages. The helpers write settings before
 * the service is created, because building the service reads them.
 */
#include "app/app_service.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "common/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/loopback.h"
#include "storage/database.h"
#include "storage/page_rows.h"
#include "storage/queries.h"
#include "storage/sqlite.h"
#include "storage/temp_database_testing.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A temporary database with its statement set.
class ServiceTest : public storage::TempDatabaseTest {
 protected:
  // Builds the JSON by string concatenation, so list_url is inserted without escaping; the tests
  // pass only plain URLs. INSERT OR REPLACE keeps a single 'proxy' row, so a second call
  // overwrites the first, and the refresh test relies on that to turn proxies off mid-run.
  void StoreProxySettings(bool enabled, const std::string& list_url) {
    auto lease = db_->Acquire();
    ASSERT_TRUE(lease.ok());
    auto stmt = storage::Statement::Prepare(
        lease->handle(), "INSERT OR REPLACE INTO app_settings (key, value_json) VALUES ('proxy', ?)");
    ASSERT_TRUE(stmt.ok());
    std::string json = std::string("{\"enabled\":") + (enabled ? "true" : "false") +
                       ",\"list_url\":\"" + list_url + "\"}";
    ASSERT_TRUE(stmt->BindAll(json).ok());
    ASSERT_TRUE(stmt->Exec().ok());
  }

  // Passes no window and no emitter, so the service has nowhere to send events and window actions
  // do nothing.
  std::unique_ptr<AppService> NewService(AppServiceOptions options = {}) {
    return NewAppService(nullptr, nullptr, queries_.get(), db_.get(), options);
  }
};

// A loopback site serving a proxy list that the test can change.
class ProxyListSite {
 public:
  ProxyListSite() {
    server_.server().Get("/list.txt", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before taking the lock and kept atomic, because the handler runs on server threads
      // while the test reads the count.
      ++requests_;
      std::lock_guard<std::mutex> lock(mu_);
      res.set_content(list_, "text/plain");
    });
    // One request per connection, so stopping never waits on a kept-alive one.
    server_.server().set_keep_alive_max_count(1);
    server_.Start();
  }
  void SetList(std::string list) {
    std::lock_guard<std::mutex> lock(mu_);
    list_ = std::move(list);
  }
  std::string URL() const { return server_.URL("/list.txt"); }
  int requests() const { return requests_; }

 private:
  testing::HttpServer server_;
  std::mutex mu_;
  // Holds two entries by default, which the construction test expects in this order.
  std::string list_ = "http://127.0.0.1:9001\nsocks5://127.0.0.1:9002\n";
  std::atomic<int> requests_{0};
};

// When proxies are off, the pool stays empty and the list site is never contacted.
TEST_F(ServiceTest, DisabledProxiesMakeNoRequest) {
  ProxyListSite site;
  StoreProxySettings(false, site.URL());
  std::unique_ptr<AppService> service = NewService();
  EXPECT_EQ(service->proxy_pool()->Len(), 0);
  EXPECT_EQ(site.requests(), 0);
}

TEST_F(ServiceTest, EnabledProxiesLoadBeforeConstructionReturns) {
  ProxyListSite site;
  StoreProxySettings(true, site.URL());
  std::unique_ptr<AppService> service = NewService();
  EXPECT_THAT(service->proxy_pool()->Snapshot(),
              ElementsAre("http://127.0.0.1:9001", "socks5://127.0.0.1:9002"));
  // The list was fetched exactly once before construction returned.
  EXPECT_EQ(site.requests(), 1);
}

TEST_F(ServiceTest, FailedListDownloadLeavesAUsableService) {
  // The port of a server that was started and then destroyed refuses connections, so the list
  // download fails. The service must still build with an empty pool and keep answering other
  // queries.
  int port;
  {
    testing::HttpServer closed;  // bound, then closed: nothing listens there
    closed.Start();
    port = closed.port();
  }
  StoreProxySettings(true, "http://127.0.0.1:" + std::to_string(port) + "/list.txt");
  std::unique_ptr<AppService> service = NewService();
  EXPECT_EQ(service->proxy_pool()->Len(), 0);
  EXPECT_THAT(service->urlResultIDMap(1), IsEmpty());
}

TEST_F(ServiceTest, UnreadableProxySettingsAreIgnored) {
  ProxyListSite site;
  StoreProxySettings(true, site.URL());
  // The row still exists but no longer parses, so the service treats it as no proxy setting and
  // sends no request.
  ASSERT_TRUE(db_->Exec("UPDATE app_settings SET value_json = '{not json' WHERE key = 'proxy'").ok());
  std::unique_ptr<AppService> service = NewService();
  EXPECT_EQ(service->proxy_pool()->Len(), 0);
  EXPECT_EQ(site.requests(), 0);
}

TEST_F(ServiceTest, RefreshTaskReloadsThePoolAndStops) {
  ProxyListSite site;
  StoreProxySettings(true, site.URL());
  AppServiceOptions options;
  // A short interval lets the polling loop below see a reload quickly.
  options.proxy_refresh_interval = absl::Milliseconds(20);
  std::unique_ptr<AppService> service = NewService(options);
  ASSERT_EQ(service->proxy_pool()->Len(), 2);

  site.SetList("http://127.0.0.1:9003\n");
  // Polls up to 500 × 10 ms = 5 s until the pool shrinks from two entries to the single new one.
  for (int i = 0; i < 500 && service->proxy_pool()->Len() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(service->proxy_pool()->Snapshot(), ElementsAre("http://127.0.0.1:9003"));

  // Disabling proxies stops the reloads: the pool keeps what it has. A
  // reload that read the settings just before may still be on its way, so
  // wait until the requests have stopped before changing the list.
  StoreProxySettings(false, site.URL());
  // Starting seen at -1 forces at least one 200 ms sleep, which is ten refresh intervals. The loop
  // ends only when the request count stays the same across a whole sleep.
  for (int seen = -1; seen != site.requests();) {
    seen = site.requests();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  site.SetList("http://127.0.0.1:9004\n");
  // 100 ms is five refresh intervals, long enough for a reload to have replaced the pool if
  // reloads were still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THAT(service->proxy_pool()->Snapshot(), ElementsAre("http://127.0.0.1:9003"));
  service.reset();  // joins the refresh thread
}

TEST_F(ServiceTest, DestructionInterruptsADownloadInFlight) {
  std::atomic<int> calls{0};
  absl::Notification release;
  testing::HttpServer server;
  server.server().Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
    // The first request, made during construction, is answered at once. Later requests come from
    // the refresh thread and block for up to 20 s until release is notified.
    if (calls++ > 0) release.WaitForNotificationWithTimeout(absl::Seconds(20));
    res.set_content("http://127.0.0.1:9001\n", "text/plain");
  });
  server.server().set_keep_alive_max_count(1);
  server.Start();
  StoreProxySettings(true, server.URL("/list.txt"));
  AppServiceOptions options;
  options.proxy_refresh_interval = absl::Milliseconds(10);
  std::unique_ptr<AppService> service = NewService(options);
  // A second request means the refresh thread is now held inside the handler.
  for (int i = 0; i < 500 && calls < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(calls, 2);
  // The refresh is now waiting on the server; destruction must not wait for it.
  service.reset();
  EXPECT_FALSE(release.HasBeenNotified());
  // Lets the still-blocked handler return so the server can shut down.
  release.Notify();
}

TEST_F(ServiceTest, LogCall) {
  std::unique_ptr<AppService> service = NewService();
  ScopedLogCapture capture;
  service->logCall("ListCrawlSnapshots");
  service->logCall("ListStoredResultsWithAnalyticsForProperty",
                   {{"property_id", 3}, {"page", 1}, {"limit", 500}});
  service->logCall("Search", {{"query", "<a & b>"}, {"score", 0.5}});
  service->logCall("Empty", nlohmann::json::object());
  service->logCall("Bad", {{"ratio", std::numeric_limits<double>::quiet_NaN()}});
  service->logCall("Worse", {{"nested", {{"x", -std::numeric_limits<double>::infinity()}}}});
  EXPECT_THAT(
      capture.Messages(),
      ElementsAre("app_call method=ListCrawlSnapshots",
                  R"(app_call method=ListStoredResultsWithAnalyticsForProperty fields={"limit":500,"page":1,"property_id":3})",
                  R"(app_call method=Search fields={"query":"\u003ca \u0026 b\u003e","score":0.5})",
                  "app_call method=Empty",
                  "app_call method=Bad fields_encode_error=json: unsupported value: NaN",
                  "app_call method=Worse fields_encode_error=json: unsupported value: -Inf"));
}

// Only http and https URLs with a valid host pass. Surrounding whitespace is trimmed, the scheme
// is lowercased, and characters such as ( ) ; | ! * { } [ ] < > and space are percent-encoded,
// while ~ and $ are kept. Blank strings, fragments, other schemes, relative paths and unparsable
// hosts all give "".
TEST(SafeExternalURLTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"#", ""},
      {" # ", ""},
      {"mailto:someone@example.com", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"ftp://example.com/x", ""},
      {"/relative/path", ""},
      {"http://[::1", ""},
      {"https://example.com", "https://example.com"},
      {"  HTTPS://example.com/a  ", "https://example.com/a"},
      {"https://example.com/~user/$price(1)", "https://example.com/~user/$price%281%29"},
      {"https://example.com/a;b|c!d*e", "https://example.com/a%3Bb%7Cc%21d%2Ae"},
      {"https://example.com/?q={x}[y]<z>", "https://example.com/?q=%7Bx%7D%5By%5D%3Cz%3E"},
      {"https://example.com/a b", "https://example.com/a%20b"},
  };
  for (const Case& c : cases) EXPECT_EQ(toSafeExternalURL(c.in), c.want) << c.in;
}

// A window application that records what the service asks of it.
class FakeWindow : public WindowApplication {
 public:
  // Records each event as its name and the dumped JSON arguments, so tests can compare plain
  // strings.
  void EmitWindowEvent(std::string_view name, const nlohmann::json& args) override {
    events.push_back(std::string(name) + " " + args.dump());
  }
  void RebuildPropertiesMenu() override { ++menu_rebuilds; }
  void OpenBrowser(const std::string& url) override { opened.push_back(url); }

  std::vector<std::string> events;
  int menu_rebuilds = 0;
  std::vector<std::string> opened;
};

class RecordingEmitter : public EventEmitter {
 public:
  void Emit(std::string_view name, const nlohmann::json& value) override {
    events.push_back(std::string(name) + " " + value.dump());
  }
  std::vector<std::string> events;
};

TEST_F(ServiceTest, EventsAndWindowActions) {
  // No window, no emitter: events are dropped and window actions do nothing.
  {
    // Without a window or an emitter, these calls must simply do nothing.
    std::unique_ptr<AppService> service = NewService();
    EXPECT_EQ(service->emitter(), nullptr);
    service->EmitEvent("crawl:progress", {{"n", 1}});
    service->openExternalURL("https://example.com");
  }
  // A window without an emitter gets one that wraps the value in a list.
  {
    FakeWindow window;
    std::unique_ptr<AppService> service =
        NewAppService(&window, nullptr, queries_.get(), db_.get());
    service->EmitEvent("crawl:result", {{"url", "https://example.com"}});
    service->openExternalURL("javascript:alert(1)");
    service->openExternalURL(" https://example.com/a b ");
    // The window-backed emitter wraps the value in a one-element array. The javascript URL is
    // rejected, so only the trimmed and encoded https URL is opened.
    EXPECT_THAT(window.events, ElementsAre(R"(crawl:result [{"url":"https://example.com"}])"));
    EXPECT_THAT(window.opened, ElementsAre("https://example.com/a%20b"));
  }
  // A given emitter wins over the window.
  {
    FakeWindow window;
    RecordingEmitter emitter;
    std::unique_ptr<AppService> service =
        NewAppService(&window, &emitter, queries_.get(), db_.get());
    // A given emitter receives the value unwrapped, and the window receives nothing.
    service->EmitEvent("crawl:complete", 7);
    EXPECT_THAT(emitter.events, ElementsAre("crawl:complete 7"));
    EXPECT_THAT(window.events, IsEmpty());
  }
}

TEST_F(ServiceTest, CrawlCancelAndPlanCaches) {
  std::unique_ptr<AppService> service = NewService();
  // With no hook set, CancelCrawl returns false. A set hook runs once and is then cleared, so a
  // second cancel returns false and the counter stays at 1.
  EXPECT_FALSE(service->CancelCrawl());
  int cancelled = 0;
  service->SetCrawlCancel([&] { ++cancelled; });
  EXPECT_TRUE(service->CancelCrawl());
  EXPECT_FALSE(service->CancelCrawl());
  EXPECT_EQ(cancelled, 1);

  const absl::Time t = absl::FromUnixSeconds(1700000000);
  PropertyActionPlan plan;
  plan.summary = "fix titles";
  // Entries are keyed by property id and keep the timestamp given to Put. The competitor cache is
  // separate, so the same id finds nothing there.
  service->plan_cache().Put(3, plan, t);
  auto entry = service->plan_cache().Get(3);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->plan.summary, "fix titles");
  EXPECT_EQ(entry->updated_at, t);
  EXPECT_FALSE(service->competitor_plan_cache().Get(3).has_value());
  EXPECT_FALSE(service->plan_cache().Get(4).has_value());
}

TEST_F(ServiceTest, DashboardAndBrokenPagesComeFromTheStoredPages) {
  const ContextPtr ctx = Context::Background();
  absl::StatusOr<storage::Property> property =
      queries_->CreateProperty(ctx, {"uuid-1", "Site", "https://example.com", "Globe"});
  ASSERT_TRUE(property.ok()) << property.status();
  // Three stored pages, two of them with a non-200 status, give the dashboard counts 3 and 2
  // checked below.
  for (const auto& [url, status] :
       std::vector<std::pair<std::string, int>>{{"https://example.com/", 200},
                                                {"https://example.com/gone", 404},
                                                {"https://example.com/error", 500}}) {
    model::Result page;
    page.url = url;
    page.status_code = status;
    ASSERT_TRUE(storage::UpsertWithRetry(ctx, *queries_,
                                         storage::ResultToUpsertParams(property->id, page))
                    .ok());
  }
  std::unique_ptr<AppService> service = NewService();
  reports::DashboardMetrics metrics;
  ASSERT_TRUE(service->GetPropertyDashboardMetrics(property->id, &metrics).ok());
  EXPECT_EQ(metrics.total_results, 3);
  EXPECT_EQ(metrics.non_200_count, 2);

  absl::StatusOr<reports::PagedResults> broken =
      service->ListBrokenLinksForProperty(property->id, 1, 1);
  ASSERT_TRUE(broken.ok()) << broken.status();
  EXPECT_EQ(broken->total, 2);
  ASSERT_EQ(broken->results.size(), 1u);
  EXPECT_EQ(broken->results[0].url, "https://example.com/gone");
}

}  // namespace
}  // namespace orbisk::app
