// Change alerts and content decay.
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "cli/service.h"
#include "common/status_macros.h"
#include "encoding/csv.h"
#include "reports/change_alerts.h"
#include "reports/content_decay.h"

namespace orbisk::cli {
namespace {

// Emits one CSV row per alert with severity, category, title, message and url, in the header's
// order.
std::string AlertsCSV(const reports::ChangeAlertsReport& report) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(report.Alerts.size());
  for (const reports::ChangeAlert& a : report.Alerts) {
    rows.push_back({a.Severity, a.Category, a.Title, a.Message, a.URL});
  }
  return RenderCSV({"severity", "category", "title", "message", "url"}, rows);
}

// Prints a baseline line only when BaselineAt is set, then one line per alert as [severity] title:
// message, with (url) added when the alert has one; each text value passes through TableCell.
std::string AlertsTable(const reports::ChangeAlertsReport& report) {
  std::string out;
  if (!report.BaselineAt.empty()) {
    absl::StrAppendFormat(&out, "Baseline: %s  Checked: %s\n", TableCell(report.BaselineAt),
                          TableCell(report.CheckedAt));
  }
  for (const reports::ChangeAlert& a : report.Alerts) {
    absl::StrAppendFormat(&out, "[%s] %s: %s", TableCell(a.Severity), TableCell(a.Title),
                          TableCell(a.Message));
    if (!a.URL.empty()) absl::StrAppend(&out, " (", TableCell(a.URL), ")");
    out += "\n";
  }
  return out;
}

// Copies each decay row into seven CSV columns; the change percentage keeps its sign and one
// decimal, so -35.24 is written -35.2.
std::string DecayCSV(const reports::ContentDecayReport& report) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(report.Rows.size());
  for (const reports::ContentDecayRow& r : report.Rows) {
    rows.push_back({r.URL, r.Title, encoding::CsvCell(r.PriorClicks),
                    encoding::CsvCell(r.CurrentClicks),
                    absl::StrFormat("%.1f", r.ClicksChangePct), encoding::CsvCell(r.ClicksAtRisk),
                    r.LikelyCause});
  }
  return RenderCSV({"url", "title", "prior_clicks", "current_clicks", "clicks_change_pct",
                    "clicks_at_risk", "likely_cause"},
                   rows);
}

std::string DecayTable(const reports::ContentDecayReport& report) {
  // When Google access needs reconnecting only this notice is printed, and any rows in the report
  // are not shown.
  if (report.NeedsGoogleReconnect) {
    return "The Google authorisation has lapsed: reconnect the Google account to see content "
           "decay.\n";
  }
  // The window line names the prior period first and the current one second.
  std::string out = absl::StrFormat("Window: %s to %s vs %s to %s\n", report.PriorStart,
                                    report.PriorEnd, report.CurrentStart, report.CurrentEnd);
  // The drop is the negated change, so ClicksChangePct -35.0 with clicks going 100 to 65 prints
  // 35% drop.
  for (const reports::ContentDecayRow& r : report.Rows) {
    // Adding 0.0 turns a change of 0 into +0, so it prints "0% drop".
    absl::StrAppendFormat(&out, "%s\t%.0f%% drop\tclicks %d→%d\trisk=%d\t%s\n", TableCell(r.URL),
                          -r.ClicksChangePct + 0.0, r.PriorClicks, r.CurrentClicks,
                          r.ClicksAtRisk, TableCell(r.LikelyCause));
  }
  return out;
}

}  // namespace

// Secrets are masked in each alert before rendering, so all four formats print masked values;
// JSON, YAML and CSV return inside the switch and the table form is written after it.
absl::Status RunMonitoringAlerts(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  ASSIGN_OR_RETURN(reports::ChangeAlertsReport report,
                   s.service->GetChangeAlertsForProperty(property_id));
  for (reports::ChangeAlert& a : report.Alerts) a = MaskSecrets(std::move(a));
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      return WriteStdout(RenderJSON(report));
    case OutputFormat::kYAML:
      return WriteStdout(RenderYAML(report));
    case OutputFormat::kCSV:
      return WriteStdout(AlertsCSV(report));
    case OutputFormat::kTable:
      break;
  }
  return WriteStdout(AlertsTable(report));
}

absl::Status RunMonitoringDecay(Command& cmd) {
  cmd.AddPropertyIDFlag();
  // min-drop defaults to 20 percent and limit to 100 rows; the limit is narrowed with ClampToInt
  // before it reaches the service.
  const double* min_drop = cmd.flags().Float64("min-drop", 20, "Minimum click drop percentage");
  const int64_t* limit = cmd.flags().Int("limit", 100, "Maximum rows");
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  reports::ContentDecayReport report;
  // The service fills report in place rather than returning it.
  RETURN_IF_ERROR(s.service->GetContentDecayForProperty(property_id, ClampToInt(*limit),
                                                        *min_drop, &report));
  // Rows are masked before rendering, as alerts are in RunMonitoringAlerts.
  for (reports::ContentDecayRow& r : report.Rows) r = MaskSecrets(std::move(r));
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      return WriteStdout(RenderJSON(report));
    case OutputFormat::kYAML:
      return WriteStdout(RenderYAML(report));
    case OutputFormat::kCSV:
      return WriteStdout(DecayCSV(report));
    case OutputFormat::kTable:
      break;
  }
  // The table form, including the reconnect notice, is written here.
  return WriteStdout(DecayTable(report));
}

}  // namespace orbisk::cli
