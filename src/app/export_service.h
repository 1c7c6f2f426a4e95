// `ExportService`: the export operations on top of the service object. The
// command line builds one around its service for each export.
//
//   ExportService exports(*service);
//   RETURN_IF_ERROR(exports.ExportWebpagesJSONLToWriter(ctx, sink, 3));
//
// Thread-safety: as safe as the AppService it holds.
#ifndef ORBISK_APP_EXPORT_SERVICE_H_
#define ORBISK_APP_EXPORT_SERVICE_H_

#include <cstdint>

#include "absl/status/status.h"
#include "app/app_service.h"
#include "common/context.h"
#include "reports/exports.h"

namespace orbisk::app {

class ExportService {
 public:
  // `app` must outlive the export service.
  explicit ExportService(const AppService& app) : app_(app) {}

  // `ExportDashboardSummaryToWriter`: the property's dashboard summary as
  // indented JSON, stamped with the current UTC time, in one write and
  // without a line feed after the closing brace. Errors: "get metrics:
  // <error>", "get property: <error>", the sink's error as it is.
  absl::Status ExportDashboardSummaryToWriter(const ContextPtr& ctx, reports::ByteSink& out,
                                              int64_t property_id) const;

  // `ExportWebpagesJSONLToWriter`: every stored page of the property as
  // JSON Lines (reports::WriteWebpagesJSONL in the property's JSON-LD
  // validation mode), logging one call of the page listing per block of
  // 500 pages. Errors: "list results: <error>", "write: <error>".
  absl::Status ExportWebpagesJSONLToWriter(const ContextPtr& ctx, reports::ByteSink& out,
                                           int64_t property_id) const;

 private:
  const AppService& app_;
};

}  // namespace orbisk::app

#endif  // ORBISK_APP_EXPORT_SERVICE_H_
