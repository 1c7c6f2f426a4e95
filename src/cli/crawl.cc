// The crawl command: crawls one property's site through the crawl operation
// of the service layer, which stores every page with its internal links, and
// prints the operation's lines: the start, the crawler's "Visiting" and
// "Skipping" lines, a "Saved" line per stored page, a summary line, and the
// end — "Crawl completed." when every page was saved, else a fatal line
// saying how many pages were not saved and why, or that a signal
// interrupted the crawl. With -competitors it crawls
// the property's selected competitors instead.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "app/app_service.h"
#include "app/competitors.h"
#include "app/crawl.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "common/context.h"
#include "common/log.h"
#include "common/status_macros.h"
#include "crawl/observer.h"
#include "url/user_info.h"

namespace orbisk::cli {
namespace {

// The crawl's lines on standard output, each written whole under the
// stream's lock, so the saver's lines and the crawler's never mix. URLs in
// them show no user name and password.
class ConsoleCrawlObserver final : public app::CrawlRunObserver {
 public:
  void OnLine(std::string_view line) override { Print(line); }
  void OnStart(const storage::Property& property, std::string_view start_url) override {
    Print(absl::StrFormat("Starting crawl for property %d (%s) at %s", property.id,
                          property.name, start_url));
  }
  void OnNote(std::string_view note) override { Print(note); }
  void OnSaved(const model::Result& page) override {
    Print(absl::StrFormat("Saved: %s (status %d, %d words)", page.url, page.status_code,
                          page.word_count));
  }

 private:
  void Print(std::string_view line) { printer_.OnLine(url::MaskUserInfo(line)); }

  crawl::ConsolePrinter printer_{stdout};
};

// "1 page" / "2 pages".
std::string Count(int64_t n, std::string_view one, std::string_view many) {
  return absl::StrFormat("%d %s", n, n == 1 ? one : many);
}

// "0.4s", "12.0s", "3m05s".
std::string Took(absl::Duration elapsed) {
  const double seconds = absl::ToDoubleSeconds(elapsed);
  if (seconds < 60) return absl::StrFormat("%.1fs", seconds);
  const int64_t whole = absl::ToInt64Seconds(elapsed);
  return absl::StrFormat("%dm%02ds", whole / 60, whole % 60);
}

// "Summary: 26 pages saved, 2 with HTTP errors, 1 fetch failure, took 3.2s.",
// with ", 3 disallowed by robots.txt" before the time when robots.txt kept
// URLs from being fetched.
std::string SummaryLine(const app::CrawlSummary& done, std::string_view label = "Summary") {
  std::string robots;
  if (done.robots_disallowed > 0) {
    robots = absl::StrFormat(", %d disallowed by robots.txt", done.robots_disallowed);
  }
  return absl::StrFormat("%s: %s saved, %d with HTTP errors, %s%s, took %s.\n", label,
                         Count(done.pages_saved, "page", "pages"), done.http_errors,
                         Count(done.fetch_failures, "fetch failure", "fetch failures"), robots,
                         Took(done.elapsed));
}

// "3 pages were not saved in <path>: attempt to write a readonly database",
// with the pages per reason when there were several.
absl::Status NotSavedError(const app::CrawlSummary& done, std::string_view db_path) {
  std::string why;
  if (done.not_saved_reasons.size() == 1) {
    why = done.not_saved_reasons.front().first;
  } else {
    for (const auto& [text, pages] : done.not_saved_reasons) {
      if (!why.empty()) why += "; ";
      absl::StrAppend(&why, text, " (", Count(pages, "page", "pages"), ")");
    }
  }
  return absl::DataLossError(absl::StrFormat(
      "%s %s not saved in %s: %s", Count(done.pages_not_saved, "page", "pages"),
      done.pages_not_saved == 1 ? "was" : "were", db_path, why));
}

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

// Crawls the selected competitors; fails when any of them failed, after
// trying them all, and when pages of theirs could not be saved.
absl::Status CrawlCompetitors(StatementSet& set, const app::CrawlRequest& request,
                              ConsoleCrawlObserver& console, std::string_view db_path) {
  std::unique_ptr<app::AppService> service =
      app::NewAppService(/*app=*/nullptr, /*emitter=*/nullptr, set.q.get(), set.db.get());
  absl::StatusOr<std::vector<app::CompetitorCrawl>> crawled =
      app::CrawlCompetitors(*service, request.property_id, request, console);
  if (absl::IsFailedPrecondition(crawled.status())) {
    return WithHint(crawled.status(),
                    "Add one with: orbisk properties competitors add <domain> [name]");
  }
  RETURN_IF_ERROR(crawled.status());
  int failed = 0;
  for (const app::CompetitorCrawl& c : *crawled) {
    if (c.summary.results > 0) {
      RETURN_IF_ERROR(
          WriteStdout(SummaryLine(c.summary, absl::StrCat("Summary of competitor ", c.domain))));
    }
    failed += c.status.ok() ? 0 : 1;
  }
  app::CrawlSummary unsaved;
  for (const app::CompetitorCrawl& c : *crawled) {
    unsaved.pages_not_saved += c.summary.pages_not_saved;
    for (const auto& [text, pages] : c.summary.not_saved_reasons) {
      auto same = std::find_if(unsaved.not_saved_reasons.begin(), unsaved.not_saved_reasons.end(),
                               [&text](const auto& r) { return r.first == text; });
      if (same == unsaved.not_saved_reasons.end()) {
        unsaved.not_saved_reasons.emplace_back(text, pages);
      } else {
        same->second += pages;
      }
    }
  }
  const std::string failures = absl::StrFormat(
      "competitor crawl: %d of %d competitors failed (orbisk properties competitors list "
      "shows why)",
      failed, crawled->size());
  // Pages that could not be stored are the more precise news: their count
  // and reason end the output, after the line on the failed competitors.
  if (unsaved.pages_not_saved > 0) {
    if (failed > 0) LogLine(failures);
    return NotSavedError(unsaved, db_path);
  }
  if (failed > 0) return absl::UnknownError(failures);
  return WriteStdout("Crawl completed.\n");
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
  bool* competitors = cmd.flags().Bool(
      "competitors", false,
      "Crawl the property's selected competitors instead, each into a property of its own");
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
  if (*competitors && !url_flag->empty()) {
    return UsageError("orbisk crawl: -url cannot be used with -competitors");
  }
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
  const std::string db_path = ResolveDBPath(cmd.db_flag()).value_or(cmd.db_flag());
  if (*competitors) return CrawlCompetitors(set, request, console, db_path);
  const ContextPtr ctx = Context::WithCancel(cmd.context());
  absl::StatusOr<app::CrawlSummary> outcome;
  {
    InterruptScope interrupt(ctx);
    outcome = app::CrawlProperty(ctx, *set.q, *set.db, request, console);
  }
  // An interrupted crawl stored what it fetched, but is not complete.
  const int sig = InterruptScope::signal();
  const absl::Status interrupted =
      sig == 0 ? absl::OkStatus()
               : absl::CancelledError(absl::StrFormat("crawl interrupted by %s",
                                                      sig == SIGINT ? "SIGINT" : "SIGTERM"));
  if (!outcome.ok()) return interrupted.ok() ? outcome.status() : interrupted;
  const app::CrawlSummary& done = *outcome;
  RETURN_IF_ERROR(WriteStdout(SummaryLine(done)));
  RETURN_IF_ERROR(interrupted);
  // "Crawl completed." only when every page is in the database.
  if (done.pages_not_saved > 0) {
    return NotSavedError(done, db_path);
  }
  return WriteStdout("Crawl completed.\n");
}

}  // namespace orbisk::cli
