// The crawl command: crawls one property's site through the crawl operation
// of the service layer, which stores every page with its internal links, and
// prints the operation's lines: the start, the crawler's "Visiting" and
// "Skipping" lines, a "Saved" line per stored page, a summary line, and the
// end — "Crawl completed." when every page was saved, else a fatal line
// saying how many pages were not saved and why. With -competitors it crawls
// the property's selected competitors instead.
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

// "Summary: 26 pages saved, 2 with HTTP errors, 1 fetch failure, took 3.2s."
std::string SummaryLine(const app::CrawlSummary& done) {
  return absl::StrFormat("Summary: %s saved, %d with HTTP errors, %s, took %s.\n",
                         Count(done.pages_saved, "page", "pages"), done.http_errors,
                         Count(done.fetch_failures, "fetch failure", "fetch failures"),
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

// Crawls the selected competitors; fails when any of them failed, after
// trying them all.
absl::Status CrawlCompetitors(StatementSet& set, const app::CrawlRequest& request,
                              ConsoleCrawlObserver& console) {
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
  for (const app::CompetitorCrawl& c : *crawled) failed += c.status.ok() ? 0 : 1;
  if (failed > 0) {
    return absl::UnknownError(absl::StrFormat(
        "competitor crawl: %d of %d competitors failed (orbisk properties competitors list "
        "shows why)",
        failed, crawled->size()));
  }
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
  cmd.Parse();
  if (*competitors && !url_flag->empty()) {
    return UsageError("orbisk crawl: -url cannot be used with -competitors");
  }

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  app::CrawlRequest request;
  request.property_id = property_id;
  request.url = *url_flag;
  request.js_render = *js_render;
  request.browser_path = *browser_path;
  request.render_concurrency = *render_concurrency;
  ConsoleCrawlObserver console;
  if (*competitors) return CrawlCompetitors(set, request, console);
  ASSIGN_OR_RETURN(const app::CrawlSummary done,
                   app::CrawlProperty(cmd.context(), *set.q, *set.db, request, console));
  RETURN_IF_ERROR(WriteStdout(SummaryLine(done)));
  // "Crawl completed." only when every page is in the database.
  if (done.pages_not_saved > 0) {
    return NotSavedError(done, ResolveDBPath(cmd.db_flag()).value_or(cmd.db_flag()));
  }
  return WriteStdout("Crawl completed.\n");
}

}  // namespace orbisk::cli
