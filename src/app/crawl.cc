#include "app/crawl.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/numeric/int128.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "app/page_saver.h"
#include "app/monitor_baseline.h"
#include "app/sitemaps.h"
#include "common/hash.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "crawl/headless.h"
#include "net/proxy.h"
#include "storage/settings.h"
#include "url/keys.h"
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

  void OnRobotsTxt(std::string_view url, int status_code, std::string_view body) override {
    absl::MutexLock lock(&mu_);
    robots_ = RobotsAnswer{status_code, std::string(body)};
  }
  std::optional<RobotsAnswer> robots() const {
    absl::MutexLock lock(&mu_);
    return robots_;
  }

 private:
  CrawlRunObserver& out_;
  std::atomic<int64_t> robots_disallowed_ = 0;
  mutable absl::Mutex mu_;
  absl::Status first_failure_ ABSL_GUARDED_BY(mu_);
  std::optional<RobotsAnswer> robots_ ABSL_GUARDED_BY(mu_);
};

// Counts pages, not results: every page is known by its stored URL, and its
// counts follow its last result and the last write of its row.
class PageTally {
 public:
  // The crawl handed over `page`.
  void Fetched(const model::Result& page) {
    const Kind kind = page.status_code == 0    ? Kind::kFetchFailure
                      : page.status_code >= 400 ? Kind::kHttpError
                                                : Kind::kPage;
    absl::MutexLock lock(&mu_);
    pages_[Key(page)].kind = kind;
  }
  // The row of `page` was written, or could not be.
  void Written(const model::Result& page, const absl::Status& error) {
    absl::MutexLock lock(&mu_);
    State& state = pages_[Key(page)];
    state.write = error.ok() ? Write::kSaved : Write::kNotSaved;
    if (error.ok() || state.reason >= 0) return;
    const std::string text(error.message());
    for (size_t i = 0; i < reasons_.size(); ++i) {
      if (reasons_[i] == text) state.reason = static_cast<int>(i);
    }
    if (state.reason < 0 && reasons_.size() < kMaxReasons) {
      state.reason = static_cast<int>(reasons_.size());
      reasons_.push_back(text);
    }
  }

  void Fill(CrawlSummary& summary) const {
    absl::MutexLock lock(&mu_);
    std::vector<int64_t> per_reason(reasons_.size(), 0);
    for (const auto& [key, state] : pages_) {
      summary.http_errors += state.kind == Kind::kHttpError;
      summary.fetch_failures += state.kind == Kind::kFetchFailure;
      if (state.write == Write::kSaved) ++summary.pages_saved;
      if (state.write != Write::kNotSaved) continue;
      ++summary.pages_not_saved;
      if (state.reason >= 0) ++per_reason[static_cast<size_t>(state.reason)];
    }
    for (size_t i = 0; i < reasons_.size(); ++i) {
      if (per_reason[i] > 0) summary.not_saved_reasons.emplace_back(reasons_[i], per_reason[i]);
    }
  }

 private:
  static constexpr size_t kMaxReasons = 5;
  enum class Kind : uint8_t { kPage, kHttpError, kFetchFailure };
  enum class Write : uint8_t { kPending, kSaved, kNotSaved };
  struct State {
    Kind kind = Kind::kPage;
    Write write = Write::kPending;
    // Index into reasons_ of the first error that stopped the row.
    int reason = -1;
  };

  // A digest of the stored URL, so the tally does not grow with URL length.
  static absl::uint128 Key(const model::Result& page) {
    const std::array<unsigned char, 32> md = Sha256(url::NormalizeURL(page.url));
    uint64_t hi = 0, lo = 0;
    std::memcpy(&hi, md.data(), 8);
    std::memcpy(&lo, md.data() + 8, 8);
    return absl::MakeUint128(hi, lo);
  }

  mutable absl::Mutex mu_;
  absl::flat_hash_map<absl::uint128, State> pages_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> reasons_ ABSL_GUARDED_BY(mu_);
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
  const absl::Time started = absl::Now();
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

  MonitorBaselineStep baseline = MonitorBaselineStep::Begin(ctx, &db, property_id);
  CrawlSummary summary;
  PageTally tally;
  auto engine_observer = std::make_shared<EngineObserver>(observer);
  crawl::Scraper scraper(engine_observer);
  scraper.set_headless_crawler(crawl::NewHeadlessCrawler());
  // Links are stored against the property's own URL, whatever the start.
  // What the crawl handed over is stored even when it is cancelled, so the
  // saver does not share its context.
  PageSaver saver(
      Context::Background(), &q, &db, property_id, property->url,
      [&](const model::Result& page) {
        tally.Written(page, absl::OkStatus());
        observer.OnSaved(page);
      },
      [&](const model::Result& page, const absl::Status& error) {
        tally.Written(page, error);
        observer.OnNotSaved(page, error);
      });
  // Fetch failures that got no response at all (status 0, no redirect
  // followed) are held back until some fetch gets one: a crawl that never
  // reached the site stores nothing and says why, rather than filling the
  // property with failures of a wrong address. A redirect loop did reach it.
  absl::Mutex hold_mu;
  bool reached = false;
  std::vector<model::Result> held;
  absl::StatusOr<std::vector<model::Result>> outcome = scraper.Crawl(
      ctx, property_id, start_url,
      [&](int64_t, const model::Result& page, const model::LinkList* links) {
        {
          absl::MutexLock lock(&hold_mu);
          if (!reached) {
            if (page.status_code == 0 && page.redirect_count == 0 && links == nullptr) {
              held.push_back(page);
              return absl::OkStatus();
            }
            reached = true;
            for (const model::Result& failed : held) {
              ++summary.results;
              tally.Fetched(failed);
              saver.Add(failed, nullptr);
            }
            held.clear();
          }
          ++summary.results;
        }
        tally.Fetched(page);
        saver.Add(page, links);
        return absl::OkStatus();
      },
      options);
  saver.Finish();
  tally.Fill(summary);
  summary.elapsed = absl::Now() - started;
  summary.robots_disallowed = engine_observer->robots_disallowed();
  if (!outcome.ok()) return Wrap(outcome.status(), "crawl error");
  // A crawl that got no page at all did not crawl the site: say why rather
  // than report it completed.
  if (absl::Status failure = engine_observer->first_failure(); !reached && !failure.ok()) {
    return Wrap(failure, "crawl error");
  }
  IngestSitemaps(ctx, db, property_id, property->url,
                 [&observer](std::string_view line) { observer.OnNote(line); });
  if (!ctx->Cancelled()) {
    if (absl::Status s = baseline.Finish(engine_observer->robots()); !s.ok()) {
      observer.OnNote(absl::StrCat("Monitoring baseline not stored: ", s.message()));
    }
  }
  return summary;
}

}  // namespace orbisk::app
