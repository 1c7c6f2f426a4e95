// The crawl of a property as one operation: every step before the crawl
// (the property and its start URL, the proxy pool, rendering), the crawl
// itself with each page stored as it comes (app/page_saver.h), and every step
// after it. What happens is told to an observer; the operation prints
// nothing.
//
//   ConsoleCrawlObserver console;        // prints the lines, see cli/crawl.cc
//   ASSIGN_OR_RETURN(CrawlSummary done,
//                    CrawlProperty(ctx, *q, *db, {.property_id = 3}, console));
//
// Thread-safety: one call runs one crawl; the observer is called from the
// crawl's thread (lines, events, OnStart, OnNote) and from the saver's thread
// (OnSaved, OnNotSaved), so it must be thread-safe.
#ifndef ORBISK_APP_CRAWL_H_
#define ORBISK_APP_CRAWL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "crawl/observer.h"
#include "crawl/scraper.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::app {

inline constexpr int64_t kDefaultCrawlConcurrency = 4;

struct CrawlRequest {
  int64_t property_id = 0;
  // Start URL in place of the property's URL, when not blank.
  std::string url;
  // Crawl through the headless browser, at `browser_path` when not blank,
  // with up to `render_concurrency` pages open at once (clamped to 1..64).
  bool js_render = false;
  std::string browser_path;
  int64_t render_concurrency = 1;
  // Requests in flight at most over HTTP (clamped to 1..64); 1 is the
  // sequential depth-first crawl.
  int64_t concurrency = kDefaultCrawlConcurrency;
  // Stop once this many pages are stored; 0: no limit.
  int64_t max_pages = 0;
  // Follow links at most this many steps from the start URL; 0: no limit.
  int64_t max_depth = 0;
  // Requests per second at most; 0: no cap.
  double max_rate = 0;
  // Leave URLs that robots.txt disallows unfetched.
  bool respect_robots = false;
  // Further crawl options, applied after the ones the operation sets.
  std::vector<crawl::CrawlOption> extra_options;
};

// What a finished crawl did. A page is one stored row (one normalised URL);
// its counts follow the last result the crawl gave it and the last write of
// its row.
struct CrawlSummary {
  // Page results the crawl handed over (header-phase and full results).
  int64_t results = 0;
  // Pages whose row was written, and pages whose row could not be.
  int64_t pages_saved = 0;
  int64_t pages_not_saved = 0;
  // Pages that answered with status 400 or more, and fetches that got no
  // usable page (status 0).
  int64_t http_errors = 0;
  int64_t fetch_failures = 0;
  // Why rows could not be written: each distinct error text with the
  // number of pages it stopped, in the order first seen (at most 5 texts).
  std::vector<std::pair<std::string, int64_t>> not_saved_reasons;
  // From the start of the operation to the last row written.
  absl::Duration elapsed;
  // URLs left unfetched because robots.txt disallows them (with
  // respect_robots only).
  int64_t robots_disallowed = 0;
};

// The engine's lines and events (crawl::CrawlObserver) plus the steps of
// the operation around them.
class CrawlRunObserver : public crawl::CrawlObserver {
 public:
  // The crawl of `property` starts at `start_url`.
  virtual void OnStart(const storage::Property& property, std::string_view start_url) {}
  // A note about how the crawl runs ("JavaScript rendering enabled
  // (headless browser).").
  virtual void OnNote(std::string_view note) {}
  // A page result was stored, with its links.
  virtual void OnSaved(const model::Result& page) {}
  // A page result could not be stored.
  virtual void OnNotSaved(const model::Result& page, const absl::Status& error) {}
};

// Crawls the property of `request` and stores every page result, with the
// internal links of each page, under that property. `q` and `db` must
// outlive the call. Cancelling `ctx` stops the crawl: no new request is
// sent, and every page result the crawl handed over is still stored.
//
// Errors, in the order the steps run: "get property <id>: <error>";
// FailedPrecondition "property <id> has empty URL; set one in the desktop app
// first" (nothing fetched); "crawl error: <error>" for a start URL that is
// not an http or https address, a crawl that fails, or a crawl that got no
// response at all (the first fetch failure, "fetch <url>: <error>").
//
// After a completed crawl the site's sitemaps are read and replace the
// property's stored ones (app/sitemaps.h); their lines come through OnNote,
// and a sitemap failure never fails the crawl.
absl::StatusOr<CrawlSummary> CrawlProperty(const ContextPtr& ctx, storage::Queries& q,
                                           storage::Database& db, const CrawlRequest& request,
                                           CrawlRunObserver& observer);

}  // namespace orbisk::app

#endif  // ORBISK_APP_CRAWL_H_
