// The crawl command: crawls one property's site through the crawl operation
// of the service layer, which stores every page with its internal links, and
// prints the operation's lines: the start, the crawler's "Visiting" and
// "Skipping" lines, a "Saved" line per stored page, and the end.
#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"
#include "app/crawl.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "common/context.h"
#include "common/status_macros.h"
#include "crawl/observer.h"

namespace orbisk::cli {
namespace {

// The crawl's lines on standard output, each written whole under the
// stream's lock, so the saver's lines and the crawler's never mix.
class ConsoleCrawlObserver final : public app::CrawlRunObserver {
 public:
  void OnLine(std::string_view line) override { printer_.OnLine(line); }
  void OnStart(const storage::Property& property, std::string_view start_url) override {
    printer_.OnLine(absl::StrFormat("Starting crawl for property %d (%s) at %s", property.id,
                                    property.name, start_url));
  }
  void OnNote(std::string_view note) override { printer_.OnLine(note); }
  void OnSaved(const model::Result& page) override {
    printer_.OnLine(absl::StrFormat("Saved: %s (status %d, %d words)", page.url,
                                    page.status_code, page.word_count));
  }

 private:
  crawl::ConsolePrinter printer_{stdout};
};

// While it lives, SIGINT (Ctrl-C) and SIGTERM cancel `ctx`: the crawl sends
// no new request and stores what it already fetched. The first signal of
// each kind is caught; the next one ends the process as usual.
class InterruptScope {
 public:
  explicit InterruptScope(const ContextPtr& ctx) {
    target_.store(ctx.get());
    struct sigaction sa = {};
    sa.sa_handler = &InterruptScope::Handle;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~InterruptScope() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    target_.store(nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // The signal that interrupted the crawl, 0 when none did.
  static int signal() { return signal_.load(); }

 private:
  // Only lock-free atomic stores: safe in a signal handler.
  static void Handle(int sig) {
    signal_.store(sig);
    if (Context* ctx = target_.load()) ctx->Cancel();
  }

  static inline std::atomic<Context*> target_{nullptr};
  static inline std::atomic<int> signal_{0};
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
};

// A crawl allocates page bodies, trees and results of every size up to
// megabytes on several threads. With the allocator's defaults each thread's
// arena keeps what it once held (the threshold above which blocks are
// mapped and given back rises with the largest block freed), and a long
// crawl sits at twice or thrice the memory it uses. Fixed: blocks of
// 256 KiB and more are mapped and unmapped, and two arenas serve all
// threads.
void SetCrawlAllocator() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

absl::Status CheckLimits(int64_t concurrency, int64_t max_pages, int64_t max_depth,
                         double max_rate) {
  if (concurrency < 1 || concurrency > crawl::kMaxConcurrency) {
    return UsageError(absl::StrFormat("orbisk crawl: -concurrency must be between 1 and %d",
                                      crawl::kMaxConcurrency));
  }
  if (max_pages < 0) return UsageError("orbisk crawl: -max-pages must not be negative");
  if (max_depth < 0) return UsageError("orbisk crawl: -max-depth must not be negative");
  if (!std::isfinite(max_rate) || max_rate < 0) {
    return UsageError("orbisk crawl: -max-rate must be a number of requests per second, 0 or more");
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status RunCrawl(Command& cmd) {
  cmd.AddPropertyIDFlag();
  std::string* url_flag = cmd.flags().String("url", "", "Override property URL to crawl");
  bool* js_render = cmd.flags().Bool(
      "js-render", false, "Use headless browser to crawl JavaScript-rendered content (SPAs)");
  std::string* browser_path = cmd.flags().String(
      "browser-path", "", "Path to Chrome/Chromium executable (optional, for --js-render)");
  int64_t* render_concurrency = cmd.flags().Int(
      "render-concurrency", 1, "Pages rendered at once with --js-render");
  int64_t* concurrency = cmd.flags().Int(
      "concurrency", app::kDefaultCrawlConcurrency,
      "Requests in flight at once (1: one at a time, depth first)");
  int64_t* max_pages =
      cmd.flags().Int("max-pages", 0, "Stop after this many pages are stored (0: no limit)");
  int64_t* max_depth = cmd.flags().Int(
      "max-depth", 0, "Follow links at most this many steps from the start URL (0: no limit)");
  double* max_rate = cmd.flags().Float64(
      "max-rate", 0, "Requests per second at most, over all connections (0: no cap)");
  bool* respect_robots =
      cmd.flags().Bool("respect-robots", false, "Do not fetch URLs that robots.txt disallows");
  cmd.Parse();
  RETURN_IF_ERROR(CheckLimits(*concurrency, *max_pages, *max_depth, *max_rate));
  SetCrawlAllocator();

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  app::CrawlRequest request;
  request.property_id = property_id;
  request.url = *url_flag;
  request.js_render = *js_render;
  request.browser_path = *browser_path;
  request.render_concurrency = *render_concurrency;
  request.concurrency = *concurrency;
  request.max_pages = *max_pages;
  request.max_depth = *max_depth;
  request.max_rate = *max_rate;
  request.respect_robots = *respect_robots;
  ConsoleCrawlObserver console;
  const ContextPtr ctx = Context::WithCancel(cmd.context());
  absl::Status status;
  {
    InterruptScope interrupt(ctx);
    status = app::CrawlProperty(ctx, *set.q, *set.db, request, console).status();
  }
  if (const int sig = InterruptScope::signal(); sig != 0) {
    return absl::CancelledError(
        absl::StrFormat("crawl interrupted by %s", sig == SIGINT ? "SIGINT" : "SIGTERM"));
  }
  RETURN_IF_ERROR(status);
  return WriteStdout("Crawl completed.\n");
}

}  // namespace orbisk::cli
