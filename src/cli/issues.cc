// The SEO and security issue lists and the prioritised fix list.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunIssuesSEO(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 50, "Items per page");
  cmd.AddOutputFlag();
  cmd.flags().String("category", "", "SEO issue category (meta, http, hreflang, etc.)");
  cmd.flags().String("severity", "", "Filter by severity (error, warning, info)");
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunIssuesSecurity(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 50, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunPriorityFix(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().Int("limit", 50, "Maximum items");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
