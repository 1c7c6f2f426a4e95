// The properties commands: list, create, use, default.
#include "cli/commands.h"
#include "cli/frame.h"

namespace orbisk::cli {

absl::Status RunPropertiesList(Command& cmd) {
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunPropertiesCreate(Command& cmd) {
  cmd.flags().String("name", "", "Property name");
  cmd.flags().String("url", "", "Property URL");
  cmd.AddOutputFlag();
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunPropertiesUse(Command& cmd) {
  cmd.flags().Int64("id", 0, "Property ID to set as default");
  cmd.Parse();
  return NotAvailable(cmd);
}

absl::Status RunPropertiesDefault(Command& cmd) {
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
