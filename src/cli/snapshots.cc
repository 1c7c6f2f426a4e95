// Crawl snapshots: list, create, compare.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "cli/service.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/csv.h"
#include "reports/snapshots.h"

namespace orbisk::cli {
namespace {

// Implements the three `snapshots` subcommands. Each one declares its flags, calls cmd.Parse(),
// checks the leftover words, opens the service, resolves the property ID against the database and
// then renders the service result in the chosen output format. Listing goes through PrintList with
// the layout built here, whose CSV columns are id, label, created_at while the table line puts the
// time before the label. Create and compare switch on the format themselves, and compare has its
// own CSV and table renderers below. Flag values are read through their pointers only after Parse
// has run.
ListLayout<reports::CrawlSnapshot> SnapshotLayout() {
  ListLayout<reports::CrawlSnapshot> layout;
  layout.csv_header = {"id", "label", "created_at"};
  layout.csv_row = [](const reports::CrawlSnapshot& s) {
    return std::vector<std::string>{encoding::CsvCell(s.ID), s.Label, s.CreatedAt};
  };
  layout.table_line = [](const reports::CrawlSnapshot& s) {
    return absl::StrFormat("%d\t%s\t%s\n", s.ID, s.CreatedAt, s.Label);
  };
  return layout;
}

// A snapshot ID given as a word: a decimal integer, else 0.
int64_t SnapshotIDArg(const std::vector<std::string>& args, size_t index) {
  // Zero doubles as "not given": a missing word, non-numeric text such as "abc" or a number out of
  // int64 range all yield 0, and RunSnapshotsCompare treats 0 as absent.
  int64_t id = 0;
  if (index >= args.size() || !absl::SimpleAtoi(AV(args[index]), &id)) return 0;
  return id;
}

// One CSV row per diff item, in result order, under a fixed seven-column header; the status codes
// and NewBrokenInB go through CsvCell, while the URL and titles are used as they are.
std::string CompareCSV(const reports::CompareResult& result) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(result.Items.size());
  for (const reports::CompareDiffItem& item : result.Items) {
    rows.push_back({std::string(reports::ChangeType(item)), item.URL,
                    encoding::CsvCell(item.StatusCodeA), encoding::CsvCell(item.StatusCodeB),
                    item.TitleA, item.TitleB, encoding::CsvCell(item.NewBrokenInB)});
  }
  return RenderCSV({"change_type", "url", "status_a", "status_b", "title_a", "title_b",
                    "new_broken_in_b"},
                   rows);
}

// A summary line with both IDs, their labels and the item count, then one tab-separated line per
// item of the form "<type>\t<url>\tstatus 200→404"; labels and URL pass through TableCell, and
// titles are left out of the table.
std::string CompareTable(int64_t a, int64_t b, const reports::CompareResult& result) {
  std::string out = absl::StrFormat("Compared snapshots %d (%s) vs %d (%s): %d changes\n", a,
                                    TableCell(result.SnapshotALabel), b,
                                    TableCell(result.SnapshotBLabel), result.Items.size());
  for (const reports::CompareDiffItem& item : result.Items) {
    absl::StrAppendFormat(&out, "%s\t%s\tstatus %d→%d\n", reports::ChangeType(item),
                          TableCell(item.URL), item.StatusCodeA, item.StatusCodeB);
  }
  return out;
}

}  // namespace

absl::Status RunSnapshotsList(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  ASSIGN_OR_RETURN(std::vector<reports::CrawlSnapshot> snapshots,
                   s.service->ListCrawlSnapshots(property_id));
  return PrintList(cmd.output_format(), snapshots, SnapshotLayout());
}

absl::Status RunSnapshotsCreate(Command& cmd) {
  cmd.AddPropertyIDFlag();
  const std::string* label_flag = cmd.flags().String("label", "", "Snapshot label");
  cmd.AddOutputFlag();
  cmd.Parse();
  // A label flag together with a word is refused; otherwise the flag wins, then the first word,
  // then the default. For example, `snapshots create "  weekly "` yields the label "weekly", and
  // an all-blank label falls back to "snapshot".
  std::string label(TrimSpace(*label_flag));
  if (!label.empty() && !cmd.Args().empty()) cmd.RejectArgument(cmd.Args().front());
  if (label.empty() && !cmd.Args().empty()) label = std::string(TrimSpace(cmd.Args().front()));
  if (label.empty()) label = "snapshot";

  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  ASSIGN_OR_RETURN(reports::CrawlSnapshot snapshot,
                   s.service->CreateCrawlSnapshot(property_id, label));
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      return WriteStdout(RenderJSON(snapshot));
    case OutputFormat::kYAML:
      return WriteStdout(RenderYAML(snapshot));
    case OutputFormat::kCSV:
      return absl::OkStatus();
    case OutputFormat::kTable:
      break;
  }
  return WriteStdout(absl::StrFormat("Created snapshot %d (%s) at %s\n", snapshot.ID,
                                     TableCell(snapshot.Label), snapshot.CreatedAt));
}

absl::Status RunSnapshotsCompare(Command& cmd) {
  cmd.AddPropertyIDFlag();
  const int64_t* a_flag = cmd.flags().Int64("a", 0, "First snapshot ID");
  const int64_t* b_flag = cmd.flags().Int64("b", 0, "Second snapshot ID");
  cmd.AddOutputFlag();
  cmd.Parse();
  const std::vector<std::string>& args = cmd.Args();
  // An option takes precedence over the word in the same position, and words are read by fixed
  // position, so `compare 4 9` gives a=4 and b=9.
  const int64_t a = *a_flag != 0 ? *a_flag : SnapshotIDArg(args, 0);
  const int64_t b = *b_flag != 0 ? *b_flag : SnapshotIDArg(args, 1);
  // This returns before OpenService, so a missing ID never opens the database.
  if (a == 0 || b == 0) {
    return UsageError(
        "orbisk snapshots compare: snapshot IDs required (-a and -b, or two arguments)");
  }
  // A word whose place an option took is one too many.
  if (*a_flag != 0 && !args.empty()) cmd.RejectArgument(args[0]);
  // With `-a 3 4 9`, a is 3 and b comes from the second word, 9, and the first word "4" was
  // rejected above; when `-b` is set, a second word is rejected here.
  if (*b_flag != 0 && args.size() >= 2) cmd.RejectArgument(args[1]);

  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  ASSIGN_OR_RETURN(reports::CompareResult result,
                   s.service->CompareCrawlSnapshots(property_id, a, b));
  // JSON and YAML render the whole result; CSV uses CompareCSV, and table falls through to
  // CompareTable after the switch.
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      return WriteStdout(RenderJSON(result));
    case OutputFormat::kYAML:
      return WriteStdout(RenderYAML(result));
    case OutputFormat::kCSV:
      return WriteStdout(CompareCSV(result));
    case OutputFormat::kTable:
      break;
  }
  return WriteStdout(CompareTable(a, b, result));
}

}  // namespace orbisk::cli
