#include "app/crawl.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "app/page_saver.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "crawl/headless.h"
#include "net/proxy.h"
#include "storage/settings.h"
#include "url/whatwg_url.h"

namespace orbisk::app {
namespace {

// Only web pages can be crawled: an absolute http or https URL with a host.
// Text that looks like a URL but does not parse is left to the crawler,
// which names the fault.
absl::Status CheckStartURL(const std::string& start_url) {
  absl::StatusOr<url::WhatwgURL> parsed = url::ParseWhatwg(start_url);
  if (!parsed.ok() && start_url.find("://") != std::string::npos) return absl::OkStatus();
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https") ||
      parsed->hostname().empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("start URL %s is not an http or https address", Quote(start_url)));
  }
  return absl::OkStatus();
}

// Passes the engine's lines and events on to the caller's observer and keeps
// the first fetch that got no response at all, to explain a crawl that
// could store nothing.
class EngineObserver final : public crawl::CrawlObserver {
 public:
  explicit EngineObserver(CrawlRunObserver& out) : out_(out) {}

  void OnLine(std::string_view line) override { out_.OnLine(line); }
  void OnEvent(std::string_view name, const crawl::EventPayload& payload) override {
    out_.OnEvent(name, payload);
  }
  void OnRobotsDisallowed(std::string_view url) override {
    ++robots_disallowed_;
    out_.OnRobotsDisallowed(url);
  }
  void OnFetchFailed(std::string_view url, const absl::Status& error) override {
    {
      absl::MutexLock lock(&mu_);
      if (first_failure_.ok()) first_failure_ = Wrap(error, absl::StrFormat("fetch %s", url));
    }
    out_.OnFetchFailed(url, error);
  }

  absl::Status first_failure() const {
    absl::MutexLock lock(&mu_);
    return first_failure_;
  }
  int64_t robots_disallowed() const { return robots_disallowed_; }

 private:
  CrawlRunObserver& out_;
  std::atomic<int64_t> robots_disallowed_ = 0;
  mutable absl::Mutex mu_;
  absl::Status first_failure_ ABSL_GUARDED_BY(mu_);
};

// The proxy option of a crawl, when the stored settings enable proxies. The
// pool is loaded from the list address now; a list that cannot be loaded
// leaves it empty, and the proxy layer then reloads on demand or goes
// direct. Unreadable settings mean no proxies.
std::optional<crawl::CrawlOption> ProxyOption(const ContextPtr& ctx, storage::Database& db) {
  bool enabled = false;
  std::string list_url;
  if (!storage::GetProxySettings(ctx, &db, &enabled, &list_url).ok() || !enabled) {
    return std::nullopt;
  }
  auto pool = std::make_shared<net::Pool>();
  if (!list_url.empty()) pool->LoadFromURL(ctx, list_url).IgnoreError();
  return crawl::WithProxy(std::move(pool), [list_url] { return list_url; });
}

}  // namespace

absl::StatusOr<CrawlSummary> CrawlProperty(const ContextPtr& ctx, storage::Queries& q,
                                           storage::Database& db, const CrawlRequest& request,
                                           CrawlRunObserver& observer) {
  const int64_t property_id = request.property_id;
  absl::StatusOr<storage::Property> property = q.GetProperty(ctx, property_id);
  if (!property.ok()) {
    return Wrap(property.status(), absl::StrFormat("get property %d", property_id));
  }

  std::string start_url(TrimSpace(request.url));
  if (start_url.empty()) start_url = std::string(TrimSpace(property->url));
  if (start_url.empty()) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "property %d has empty URL; set one in the desktop app first", property_id));
  }
  observer.OnStart(*property, start_url);
  if (absl::Status status = CheckStartURL(start_url); !status.ok()) {
    return Wrap(status, "crawl error");
  }

  std::vector<crawl::CrawlOption> options;
  if (std::optional<crawl::CrawlOption> proxy = ProxyOption(ctx, db)) {
    options.push_back(*std::move(proxy));
  }
  if (request.js_render) {
    crawl::HeadlessOptions headless;
    headless.browser_path = std::string(TrimSpace(request.browser_path));
    headless.max_concurrency =
        static_cast<int>(std::clamp<int64_t>(request.render_concurrency, 1, 64));
    options.push_back(crawl::WithJSRendering(std::move(headless)));
    observer.OnNote("JavaScript rendering enabled (headless browser).");
  }
  options.push_back(crawl::WithConcurrency(
      static_cast<int>(std::clamp<int64_t>(request.concurrency, 1, crawl::kMaxConcurrency))));
  options.push_back(crawl::WithMaxPages(std::max<int64_t>(request.max_pages, 0)));
  options.push_back(crawl::WithMaxDepth(
      static_cast<int>(std::clamp<int64_t>(request.max_depth, 0, std::numeric_limits<int>::max()))));
  options.push_back(crawl::WithMaxRate(std::max(request.max_rate, 0.0)));
  options.push_back(crawl::WithRespectRobots(request.respect_robots));
  options.insert(options.end(), request.extra_options.begin(), request.extra_options.end());

  CrawlSummary summary;
  std::atomic<int64_t> saved = 0;
  std::atomic<int64_t> not_saved = 0;
  auto engine_observer = std::make_shared<EngineObserver>(observer);
  crawl::Scraper scraper(engine_observer);
  scraper.set_headless_crawler(crawl::NewHeadlessCrawler());
  // Links are stored against the property's own URL, whatever the start.
  // What the crawl handed over is stored even when it is cancelled, so the
  // saver does not share its context.
  PageSaver saver(
      Context::Background(), &q, &db, property_id, property->url,
      [&](const model::Result& page) {
        ++saved;
        observer.OnSaved(page);
      },
      [&](const model::Result& page, const absl::Status& error) {
        ++not_saved;
        observer.OnNotSaved(page, error);
      });
  absl::StatusOr<std::vector<model::Result>> outcome = scraper.Crawl(
      ctx, property_id, start_url,
      [&saver, &summary](int64_t, const model::Result& page, const model::LinkList* links) {
        ++summary.results;
        saver.Add(page, links);
        return absl::OkStatus();
      },
      options);
  saver.Finish();
  summary.saved = saved;
  summary.not_saved = not_saved;
  summary.robots_disallowed = engine_observer->robots_disallowed();
  if (!outcome.ok()) return Wrap(outcome.status(), "crawl error");
  // A crawl that got no page at all did not crawl the site: say why rather
  // than report it completed.
  if (absl::Status failure = engine_observer->first_failure();
      summary.results == 0 && !failure.ok()) {
    return Wrap(failure, "crawl error");
  }
  return summary;
}

}  // namespace orbisk::app
