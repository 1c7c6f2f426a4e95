/*
 * Builds the one table that maps each top-level command word, and for a group each second word, to
 * the function that runs it and its count of positional arguments. An entry with a null run is a
 * group, and its subcommands list picks the function.
 */
#include "cli/commands.h"

#include "cli/frame.h"

namespace orbisk::cli {

const std::vector<CommandEntry>& CommandTable() {
  // Built on the first call and never freed, so the returned reference stays valid until exit,
  // with no destructor to run at shutdown. C++ makes this first initialization thread-safe. An
  // entry without an explicit count takes max_args 0.
  static const auto* table = new std::vector<CommandEntry>{
      {"properties",
       nullptr,
       {{"list", RunPropertiesList},
        {"create", RunPropertiesCreate, 2},
        {"use", RunPropertiesUse, 1},
        {"default", RunPropertiesDefault},
        {"configure", RunPropertiesConfigure},
        {"competitors", RunPropertiesCompetitors, 3}}},
      {"crawl", RunCrawl, {}},
      {"pages", RunPages, {}},
      {"search", RunSearch, {}, kAnyArgs},
      {"dashboard", RunDashboard, {}},
      {"issues", nullptr, {{"seo", RunIssuesSEO}, {"security", RunIssuesSecurity}}},
      {"priority-fix", RunPriorityFix, {}},
      {"monitoring", nullptr, {{"alerts", RunMonitoringAlerts}, {"decay", RunMonitoringDecay}}},
      {"export",
       nullptr,
       {{"dashboard-summary", RunExportDashboardSummary},
        {"webpages", RunExportWebpages},
        {"client-report", RunExportClientReport}}},
      {"snapshots",
       nullptr,
       {{"list", RunSnapshotsList},
        {"create", RunSnapshotsCreate, 1},
        {"compare", RunSnapshotsCompare, 2}}},
      {"report-broken-links", RunReportBrokenLinks, {}},
      {"report-redirects", RunReportRedirects, {}},
      {"report-duplicates", RunReportDuplicates, {}},
      {"report-orphans", RunReportOrphans, {}},
      {"report-near-duplicates", RunReportNearDuplicates, {}},
  };
  return *table;
}

}  // namespace orbisk::cli
