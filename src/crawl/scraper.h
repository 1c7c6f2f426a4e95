// The crawl engine: fetches the pages of one site over HTTP, follows the
// links that stay inside the crawl scope and turns every response into a page
// result, handed to a callback as soon as it exists.
//
// By default a crawl is synchronous and depth-first, one request at a time:
// a page is fetched and examined, then each of its links in document order is
// visited, with the whole subtree of a link done before the next link. Every
// URL's identity is its WHATWG serialisation; an identity is fetched once per
// crawl. Redirects are followed up to 9 in a row while they stay in scope; the
// bodies are read up to 10 MiB; each exchange has 30 seconds.
//
// WithConcurrency(N > 1) crawls breadth-first with up to N requests in
// flight: fetch workers take URLs from a frontier, fetched pages are parsed
// and built on a small pool of analysis workers (their links join the
// frontier before the page is built), and the callback and observer get the
// results from those threads, still one call at a time. The same pages are
// visited under the same rules; only the order differs. A depth limit
// (WithMaxDepth) also crawls breadth-first, with one request at a time when
// N is 1, so that "at most N steps" means the shortest path.
//
// Politeness: WithMaxRate caps requests per second over all connections. A
// 429 or 503 answer is not recorded at once: the crawl waits Retry-After (at
// most 60 s, else 1 s) before any further request, halves its concurrency
// for a while, and asks for the URL once more; the second answer is recorded
// whatever it is. WithRespectRobots leaves URLs that robots.txt disallows
// unfetched (the observer hears of each one).
//
// For every response the engine first records a header-phase result (status,
// timing, coding, robots flag, the SEO checks) and passes it to the callback;
// once the body is read it replaces that result, under the same ID, by the
// full result of the page builder (status below 203) or an error result
// (status 400 and above). A fetch that gets no usable page — a time-out, a
// refused or reset connection, a redirect loop or more than 9 redirects, a
// body that breaks off or does not decode — gets a result of status 0 whose
// one "http" issue (field "fetch") says what failed; it replaces the
// header-phase result when the head had come. A body cut at the limit is
// analysed as far as it was read, with an "http" warning (field
// "body_size"). robots.txt is fetched once and only marks results.
//
// Memory: by default a crawl that has a callback keeps no page results, so a
// site of any size is crawled in flat memory; the visited set costs 16 bytes
// per URL. WithRetainResults(true), or a crawl without a callback, keeps
// every result (full HTML included) and returns them.
//
// Thread-safety: a Scraper may run several crawls at once, each on its own
// thread; a crawl calls its callback and observer one call at a time (on its
// own thread when sequential, on its workers' threads otherwise), and they
// must not call back into the same crawl (see observer.h for observers
// shared by crawls).
#ifndef ORBISK_CRAWL_SCRAPER_H_
#define ORBISK_CRAWL_SCRAPER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "common/context.h"
#include "crawl/cookie.h"
#include "crawl/observer.h"
#include "crawl/page_builder.h"
#include "model/links.h"
#include "model/result.h"
#include "net/proxy.h"
#include "model/form_auth.h"

namespace orbisk::crawl {

// User-Agent sent when none is configured.
inline constexpr std::string_view kDefaultUserAgent = "Orbisk/1.0";
// Body bytes read per response; the rest is cut off.
inline constexpr int64_t kMaxBodyBytes = 10485760;
// Requests of one fetch at most (9 redirects).
inline constexpr int kMaxRequestsPerFetch = 10;
// Requests in flight at most.
inline constexpr int kMaxConcurrency = 64;
// Longest Retry-After a crawl honours.
inline constexpr absl::Duration kMaxRetryAfter = absl::Seconds(60);
// Pause after a 429 or 503 answer without a usable Retry-After.
inline constexpr absl::Duration kDefaultRetryAfter = absl::Seconds(1);
// How long a 429 or 503 answer halves the concurrency.
inline constexpr absl::Duration kBackoffWindow = absl::Seconds(30);

// Settings of a crawl through the headless browser.
struct HeadlessOptions {
  // Browser executable; empty: found by the usual means.
  std::string browser_path;
  // Pages open at once; below 1 means 2.
  int max_concurrency = 0;
  // Pause after the load event; below 1 ns means 1 s.
  absl::Duration wait_after_load = absl::ZeroDuration();
  // Deadline of one page fetch; below 1 ns means 30 s.
  absl::Duration navigation_timeout = absl::ZeroDuration();
  // Crawl scope, copied from the crawl's configuration.
  std::string scope;
  // Emulate a phone and run the mobile-usability checks.
  bool mobile_usability = false;
};

// `ResultCallback`: receives every page result the crawl creates or
// replaces, with the links read from the page for the full result of a
// page the builder analysed (null for the other results). Its error is
// ignored (the crawl goes on).
using ResultCallback = std::function<absl::Status(
    int64_t property_id, const model::Result& page, const model::LinkList* links)>;

// `crawlConfig`: built fresh for every crawl from its options.
struct CrawlConfig {
  // When set, every request goes through the proxy layer over this pool.
  std::shared_ptr<net::Pool> proxy_pool;
  // The proxy list address for on-demand reloads.
  std::function<std::string()> get_list_url;
  // Blank (after trimming) means kDefaultUserAgent.
  std::string user_agent;
  // Extra request headers, set on every request (replacing a value of the
  // same name).
  std::map<std::string, std::string> headers;
  // Extra start URLs, visited before the start URL (blank ones skipped).
  std::vector<std::string> seed_urls;
  // Present: crawl with the headless browser.
  std::optional<HeadlessOptions> js_render_opts;
  // Custom extractors run on every page.
  std::vector<ExtractorConfig> extractors;
  // "host" or "registrable" (anything else).
  std::string scope;
  // Sent with every request.
  std::vector<Cookie> cookies;
  // JSON-LD validation mode for the page builder.
  std::string jsonld_mode;
  // A login form the headless crawl submits before its first page (see
  // crawl/headless.h). Holds a password: never print or log it.
  std::optional<model::CrawlFormAuth> form_auth;
  // Keep every page result and return them. Default: only when the crawl has
  // no callback.
  std::optional<bool> retain_results;
  // Bound on one exchange, redirects and body included. Default: 30 s.
  absl::Duration request_timeout = absl::Seconds(30);
  // Turns a fetched page into its full result. Default: DefaultPageBuilder().
  PageBuilder page_builder;
  // Requests in flight at most, clamped to 1..kMaxConcurrency. 1: the
  // sequential depth-first crawl.
  int concurrency = 1;
  // Pages recorded at most (a page counts when its header-phase result is
  // made); 0 or less: no limit. The crawl then ends as a finished one.
  int64_t max_pages = 0;
  // Links followed at most this many steps from the start URL (and the
  // seeds); 0 or less: no limit.
  int max_depth = 0;
  // Requests per second at most, over all connections and redirects; 0 or
  // less: no cap.
  double max_rate = 0;
  // Leave URLs that robots.txt disallows for the user agent unfetched.
  bool respect_robots = false;
};

// `CrawlOption`: edits a CrawlConfig; options apply in order, a later one
// wins.
using CrawlOption = std::function<void(CrawlConfig&)>;

CrawlOption WithProxy(std::shared_ptr<net::Pool> pool,
                      std::function<std::string()> get_list_url);
CrawlOption WithJSRendering(HeadlessOptions options);
CrawlOption WithUserAgent(std::string user_agent);
CrawlOption WithHeaders(std::map<std::string, std::string> headers);
CrawlOption WithSeedURLs(std::vector<std::string> seed_urls);
CrawlOption WithExtractors(std::vector<ExtractorConfig> extractors);
CrawlOption WithScope(std::string scope);
CrawlOption WithCookies(std::vector<Cookie> cookies);
CrawlOption WithJSONLDMode(std::string mode);
CrawlOption WithRetainResults(bool retain);
CrawlOption WithRequestTimeout(absl::Duration timeout);
CrawlOption WithPageBuilder(PageBuilder builder);
CrawlOption WithConcurrency(int concurrency);
CrawlOption WithMaxPages(int64_t max_pages);
CrawlOption WithMaxDepth(int max_depth);
CrawlOption WithMaxRate(double requests_per_second);
CrawlOption WithRespectRobots(bool respect);

// The pause a Retry-After value asks for, seen at `now`: delta seconds or
// an HTTP date, clamped to 0..kMaxRetryAfter; kDefaultRetryAfter when the
// value is blank or unreadable.
absl::Duration RetryAfterDelay(std::string_view value, absl::Time now);

// The crawl through the headless browser, handed the whole crawl when
// JavaScript rendering is asked for: (context, property id, start URL, start
// host, callback, site domain, configuration, observer or null).
using HeadlessCrawler = std::function<absl::StatusOr<std::vector<model::Result>>(
    const ContextPtr& ctx, int64_t property_id, const std::string& start_url,
    const std::string& start_host, const ResultCallback& callback,
    const std::string& site_domain, const CrawlConfig& config,
    CrawlObserver* observer)>;

class Scraper {
 public:
  // A scraper whose crawls print nothing and send no events.
  Scraper();
  // A scraper that reports lines and events to `observer` (may be null).
  explicit Scraper(std::shared_ptr<CrawlObserver> observer);

  // Crawls the site of `start_url`. The property id is only passed to the
  // callback. Returns the parse error of an unparsable start URL (nothing is
  // fetched then), and the headless crawl's error on that path. A cancelled
  // crawl returns what it gathered and no error. The returned list is empty
  // unless results are retained (see CrawlConfig::retain_results).
  absl::StatusOr<std::vector<model::Result>> Crawl(
      const ContextPtr& ctx, int64_t property_id, std::string_view start_url,
      ResultCallback callback, absl::Span<const CrawlOption> options = {}) const;

  // Replaces the headless crawl. Until one is installed, a crawl asking for
  // JavaScript rendering fails with Unimplemented.
  void set_headless_crawler(HeadlessCrawler crawler) {
    headless_ = std::move(crawler);
  }

  // A background context, for callers that have none of their own; Crawl
  // uses the context passed to it.
  const ContextPtr& ctx() const { return ctx_; }
  CrawlObserver* observer() const { return observer_.get(); }

 private:
  ContextPtr ctx_;
  std::shared_ptr<CrawlObserver> observer_;
  HeadlessCrawler headless_;
};

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_SCRAPER_H_
