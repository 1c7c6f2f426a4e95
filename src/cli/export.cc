// The exports: dashboard summary JSON, pages as JSON Lines, client report.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

namespace {

// The options every export shares; returns the -output value.
std::string* AddExportFlags(Command& cmd) {
  cmd.AddPropertyIDFlag();
  return cmd.flags().String("output", "-", "Output file path (- for stdout)");
}

}  // namespace

absl::Status RunExportDashboardSummary(Command& cmd) {
  AddExportFlags(cmd);
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunExportWebpages(Command& cmd) {
  AddExportFlags(cmd);
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunExportClientReport(Command& cmd) {
  AddExportFlags(cmd);
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
