// The client report export: gathers every input of the report from the
// service object's operations (each failure only leaves its block empty),
// renders the page (client_report_html.h) and writes it in one write.
//
//   ClientReportExport report(*service);
//   ASSIGN_OR_RETURN(std::string html, report.BuildClientReport(property_id));
//
// ExportService::ExportClientReportToWriter (export_service.h) writes it.
//
// Thread-safety: as safe as the AppService it holds.
#ifndef ORBISK_APP_CLIENT_REPORT_H_
#define ORBISK_APP_CLIENT_REPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "app/app_service.h"
#include "app/client_report_html.h"
#include "common/context.h"

namespace orbisk::app {

// Where the report takes the action plan, the change alerts and the content
// decay from. An empty function (or one returning nullopt) leaves its block
// out; the defaults are the service's own operations.
struct ClientReportSources {
  std::function<std::optional<ReportActionPlan>(int64_t property_id)> plan;
  std::function<std::optional<ReportAlerts>(int64_t property_id)> alerts;
  // Asked with limit 10 and a minimum drop of 20 percent.
  std::function<std::optional<ReportDecay>(int64_t property_id)> decay;
};

// The service's own sources.
ClientReportSources DefaultClientReportSources(const AppService& service);

// The action plan as the report shows it.
struct PropertyActionPlan;
ReportActionPlan ReportPlanFrom(const PropertyActionPlan& plan);

// `GetPropertyReportContext`: how fresh the property's data is. A property
// that cannot be read is returned as its error, with the context holding
// only the id; other query failures leave their fields empty. `now` is the
// time stale data is measured against.
absl::StatusOr<PropertyReportContext> GetPropertyReportContext(const AppService& service,
                                                               int64_t property_id,
                                                               absl::Time now);

// `gatherClientReportExtras`: every failure ignored.
clientReportExtras gatherClientReportExtras(const AppService& service,
                                            const ClientReportSources& sources,
                                            int64_t property_id);

// The client report of a property, built from the service's operations
// (or other sources).
class ClientReportExport {
 public:
  explicit ClientReportExport(const AppService& service)
      : ClientReportExport(service, DefaultClientReportSources(service)) {}
  ClientReportExport(const AppService& service, ClientReportSources sources)
      : service_(service), sources_(std::move(sources)) {}

  // The whole page. Errors: "get metrics: <error>", "get property:
  // <error>"; every other input failure only leaves its block out.
  absl::StatusOr<std::string> BuildClientReport(int64_t property_id) const;

 private:
  const AppService& service_;
  ClientReportSources sources_;
};

}  // namespace orbisk::app

#endif  // ORBISK_APP_CLIENT_REPORT_H_
