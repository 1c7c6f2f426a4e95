// The crawl command: crawls one property's site through the crawl operation
// of the service layer, which stores every page with its internal links, and
// prints the operation's lines: the start, the crawler's "Visiting" and
// "Skipping" lines, a "Saved" line per stored page, and the end.
#include <cstdio>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"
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
  cmd.Parse();

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  app::CrawlRequest request;
  request.property_id = property_id;
  request.url = *url_flag;
  request.js_render = *js_render;
  request.browser_path = *browser_path;
  request.render_concurrency = *render_concurrency;
  ConsoleCrawlObserver console;
  RETURN_IF_ERROR(
      app::CrawlProperty(cmd.context(), *set.q, *set.db, request, console).status());
  return WriteStdout("Crawl completed.\n");
}

}  // namespace orbisk::cli
