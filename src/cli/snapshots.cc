// Crawl snapshots: list, create, compare.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunSnapshotsList(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunSnapshotsCreate(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().String("label", "", "Snapshot label");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunSnapshotsCompare(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.flags().Int64("a", 0, "First snapshot ID");
  cmd.flags().Int64("b", 0, "Second snapshot ID");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
