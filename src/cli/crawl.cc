// The crawl command.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunCrawl(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().String("url", "", "Override property URL to crawl");
  cmd.flags().Bool("js-render", false,
                   "Use headless browser to crawl JavaScript-rendered content (SPAs)");
  cmd.flags().String("browser-path", "",
                     "Path to Chrome/Chromium executable (optional, for --js-render)");
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
