// The table of commands and subcommands of `orbisk`, and the functions that
// run them, one source file per command group:
//
//   properties.cc  properties list | create | use | default | configure | competitors
//   crawl.cc       crawl
//   listing.cc     pages, search, dashboard
//   issues.cc      issues seo | security, priority-fix
//   monitoring.cc  monitoring alerts | decay
//   export.cc      export dashboard-summary | webpages | client-report
//   snapshots.cc   snapshots list | create | compare
//   reports.cc     report-broken-links, report-redirects, report-duplicates,
//                  report-orphans, report-near-duplicates
//
// To add a command, write `absl::Status RunX(Command& cmd)` in its group's
// file (see frame.h for the pattern), declare it here and list it in
// CommandTable() in commands.cc, in the order the usage text lists it, with
// the number of positional arguments it takes.
//
// Thread-safe: the table is an immutable constant.
#ifndef ORBISK_CLI_COMMANDS_H_
#define ORBISK_CLI_COMMANDS_H_

#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace orbisk::cli {

class Command;

// Runs one command whose option set is `cmd`. Returns OK on success, a
// UsageError for a message printed alone, any other error for the fatal line.
using CommandFunc = absl::Status (*)(Command& cmd);

// `max_args` is the number of positional arguments the command takes
// (kAnyArgs in frame.h: any number); one more is an error.
struct Subcommand {
  std::string_view word;
  CommandFunc run;
  int max_args = 0;
};

// A top-level command word: either a command of its own (`run` set) or a
// group whose second argument picks one of `subcommands`.
struct CommandEntry {
  std::string_view word;
  CommandFunc run;
  std::vector<Subcommand> subcommands;
  int max_args = 0;
};

// Every command, in usage order.
const std::vector<CommandEntry>& CommandTable();

// properties.cc
absl::Status RunPropertiesList(Command& cmd);
absl::Status RunPropertiesCreate(Command& cmd);
absl::Status RunPropertiesUse(Command& cmd);
absl::Status RunPropertiesDefault(Command& cmd);
absl::Status RunPropertiesConfigure(Command& cmd);
absl::Status RunPropertiesCompetitors(Command& cmd);

// crawl.cc
absl::Status RunCrawl(Command& cmd);

// listing.cc
absl::Status RunPages(Command& cmd);
absl::Status RunSearch(Command& cmd);
absl::Status RunDashboard(Command& cmd);

// issues.cc
absl::Status RunIssuesSEO(Command& cmd);
absl::Status RunIssuesSecurity(Command& cmd);
absl::Status RunPriorityFix(Command& cmd);

// monitoring.cc
absl::Status RunMonitoringAlerts(Command& cmd);
absl::Status RunMonitoringDecay(Command& cmd);

// export.cc
absl::Status RunExportDashboardSummary(Command& cmd);
absl::Status RunExportWebpages(Command& cmd);
absl::Status RunExportClientReport(Command& cmd);

// snapshots.cc
absl::Status RunSnapshotsList(Command& cmd);
absl::Status RunSnapshotsCreate(Command& cmd);
absl::Status RunSnapshotsCompare(Command& cmd);

// reports.cc
absl::Status RunReportBrokenLinks(Command& cmd);
absl::Status RunReportRedirects(Command& cmd);
absl::Status RunReportDuplicates(Command& cmd);
absl::Status RunReportOrphans(Command& cmd);
absl::Status RunReportNearDuplicates(Command& cmd);

}  // namespace orbisk::cli

#endif  // ORBISK_CLI_COMMANDS_H_
