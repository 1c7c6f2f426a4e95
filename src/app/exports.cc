// The dashboard summary and webpages exports.
#include <string>

#include "app/export_service.h"
#include "common/status_macros.h"
#include "common/time.h"
#include "storage/settings.h"

namespace orbisk::app {

// Metrics are fetched before the queries check, so a metrics failure is reported as "get metrics:
// <error>" even when the service has no statements.
absl::Status ExportService::ExportDashboardSummaryToWriter(const ContextPtr& ctx,
                                                           reports::ByteSink& out,
                                                           int64_t property_id) const {
  reports::DashboardMetrics metrics;
  if (absl::Status s = app_.GetPropertyDashboardMetrics(property_id, &metrics); !s.ok()) {
    return Wrap(s, "get metrics");
  }
  // Guards the dereference of queries() below; a service built without statements fails here with
  // FailedPrecondition rather than crashing.
  if (app_.queries() == nullptr) return absl::FailedPreconditionError("app not initialised");
  absl::StatusOr<storage::Property> property = app_.queries()->GetProperty(ctx, property_id);
  if (!property.ok()) return Wrap(property.status(), "get property");
  reports::dashboardSummaryExport summary =
      reports::dashboardSummaryExportFromMetrics(property_id, property->name, metrics);
  // The stamp is set after the summary is built from the metrics, so it records the time of export
  // in RFC 3339 UTC.
  summary.ExportedAt = FormatRFC3339UTC(Now());
  // The whole document goes out in a single write, and a sink failure is returned as it is.
  return out.Write(reports::DashboardSummaryJSON(summary));
}

absl::Status ExportService::ExportWebpagesJSONLToWriter(const ContextPtr& ctx,
                                                        reports::ByteSink& out,
                                                        int64_t property_id) const {
  if (app_.queries() == nullptr) return absl::FailedPreconditionError("app not initialised");
  // The property's JSON-LD validation mode is read once, so every line of the export is checked
  // the same way.
  const std::string mode = storage::jsonldValidationMode(ctx, app_.db(), property_id);
  return reports::WriteWebpagesJSONL(
      ctx, *app_.queries(), property_id, mode, out, [&](int page) {
        // Runs once per block the writer lists, with that block's page number and the fixed block
        // size as the logged limit.
        app_.logCall("ListStoredResultsWithAnalyticsForProperty",
                     {{"property_id", property_id},
                      {"page", page},
                      {"limit", reports::kWebpagesBlockRows}});
      });
}

}  // namespace orbisk::app
