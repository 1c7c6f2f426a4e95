// The exports: dashboard summary JSON, pages as JSON Lines, client report.
#include <csignal>
#include <memory>

#include "app/export_service.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/service.h"
#include "common/status_macros.h"
#include "reports/exports.h"

namespace orbisk::cli {

namespace {

// The options every export shares; returns the -output value.
std::string* AddExportFlags(Command& cmd) {
  cmd.AddPropertyIDFlag();
  return cmd.flags().String("output", "-", "Output file path (- for stdout)");
}

// An export's output as the byte sink the export operations write to.
class OutputSink final : public reports::ByteSink {
 public:
  explicit OutputSink(ExportOutput& out) : out_(out) {}
  absl::Status Write(std::string_view data) override { return out_.Write(data); }

 private:
  ExportOutput& out_;
};

// Opens the service and the output, resolves the property, runs `write`
// and puts the output in place with the note `what`. A reader that goes
// away (a closed pipe) ends the export with a write error rather than a
// signal.
template <class Fn>
absl::Status RunExport(Command& cmd, const std::string& output, std::string_view what,
                       Fn write) {
  std::signal(SIGPIPE, SIG_IGN);
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  ASSIGN_OR_RETURN(std::unique_ptr<ExportOutput> out, ExportOutput::Open(output));
  OutputSink sink(*out);
  app::ExportService exports(*s.service);
  RETURN_IF_ERROR(write(exports, sink, property_id));
  return out->Finish(what);
}

}  // namespace

absl::Status RunExportDashboardSummary(Command& cmd) {
  const std::string* output = AddExportFlags(cmd);
  cmd.Parse();
  return RunExport(cmd, *output, "Wrote dashboard summary",
                   [&](const app::ExportService& exports, reports::ByteSink& sink,
                       int64_t property_id) {
                     return exports.ExportDashboardSummaryToWriter(cmd.context(), sink,
                                                                   property_id);
                   });
}

absl::Status RunExportWebpages(Command& cmd) {
  const std::string* output = AddExportFlags(cmd);
  cmd.Parse();
  return RunExport(cmd, *output, "Wrote webpages JSONL",
                   [&](const app::ExportService& exports, reports::ByteSink& sink,
                       int64_t property_id) {
                     return exports.ExportWebpagesJSONLToWriter(cmd.context(), sink,
                                                                property_id);
                   });
}

absl::Status RunExportClientReport(Command& cmd) {
  AddExportFlags(cmd);
  cmd.Parse();
  return NotAvailable(cmd);
}

}  // namespace orbisk::cli
