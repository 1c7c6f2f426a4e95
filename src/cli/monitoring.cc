// Change alerts and content decay.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunMonitoringAlerts(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunMonitoringDecay(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().Float64("min-drop", 20, "Minimum click drop percentage");
  cmd.flags().Int("limit", 100, "Maximum rows");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
