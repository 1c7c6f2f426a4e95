// Page listing, full-text search and the dashboard.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunPages(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 50, "Items per page");
  cmd.flags().Bool("analytics", false, "Include GSC/GA metrics if available");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunSearch(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().String("q", "", "Search query");
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 50, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunDashboard(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
