// Link, duplicate and orphan reports, and near-duplicate groups.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunReportBrokenLinks(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 100, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunReportRedirects(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 100, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunReportDuplicates(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 50, "Groups per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunReportOrphans(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  cmd.flags().Int("limit", 100, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunReportNearDuplicates(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().String("method", "jaccard", "Similarity method: jaccard|semantic");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
