// The SEO and security issue lists and the prioritised fix list.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_format.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "cli/service.h"
#include "common/status_macros.h"
#include "encoding/record.h"
#include "model/result.h"
#include "reports/page_lists.h"
#include "reports/priority_fix.h"

namespace orbisk::cli {
namespace {

using encoding::kNoFlags;
using encoding::kOmitEmpty;
using encoding::MakeField;


// One issue of one page, as `issues seo` and `issues security` print it.
struct IssueRow {
  std::string url;
  std::string severity;
  std::string category;
  std::string field;
  std::string message;

  // Each entry pairs a column heading with a member and its keys; only Field carries kOmitEmpty,
  // the others kNoFlags.
  static constexpr auto kFields = std::make_tuple(
      MakeField("URL", &IssueRow::url, "url", kNoFlags, "url"),
      MakeField("Severity", &IssueRow::severity, "severity", kNoFlags, "severity"),
      MakeField("Category", &IssueRow::category, "category", kNoFlags, "category"),
      MakeField("Field", &IssueRow::field, "field", kOmitEmpty, "field"),
      MakeField("Message", &IssueRow::message, "message", kNoFlags, "message"));
};

// Every issue of every page, in order, with the page URL.
std::vector<IssueRow> IssueRows(
    const std::vector<model::Result>& pages,
    std::vector<model::VerificationIssue> model::Result::*list) {
  // The member pointer selects which issue list of each page is flattened. Pages come first, then
  // their issues in order, and a page without issues adds no row: two pages with 2 and 0 issues
  // give 2 rows, both with the first page's URL.
  std::vector<IssueRow> rows;
  for (const model::Result& page : pages) {
    for (const model::VerificationIssue& issue : page.*list) {
      rows.push_back({page.url, issue.severity, issue.category, issue.field, issue.message});
    }
  }
  return rows;
}

ListLayout<IssueRow> IssueLayout() {
  ListLayout<IssueRow> layout;
  // CSV keeps all five columns, while the table line drops `field` and prints four tab-separated
  // cells ending in a line feed.
  layout.csv_header = {"url", "severity", "category", "field", "message"};
  layout.csv_row = [](const IssueRow& r) {
    return std::vector<std::string>{r.url, r.severity, r.category, r.field, r.message};
  };
  layout.table_line = [](const IssueRow& r) {
    return absl::StrFormat("%s\t%s\t%s\t%s\n", r.url, r.severity, r.category, r.message);
  };
  return layout;
}

}  // namespace

// All options, shared and own, are declared before Parse, and the returned pointers are read only
// after it. Page and limit are narrowed with ClampToInt, and an empty category or severity is
// passed on as it is.
absl::Status RunIssuesSEO(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  const int64_t* limit = cmd.flags().Int("limit", 50, "Items per page");
  cmd.AddOutputFlag();
  const std::string* category =
      cmd.flags().String("category", "", "SEO issue category (meta, http, hreflang, etc.)");
  const std::string* severity =
      cmd.flags().String("severity", "", "Filter by severity (error, warning, info)");
  cmd.Parse();
  // The statement set closes its statements and then the database when this function returns,
  // after the list has been printed.
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  ASSIGN_OR_RETURN(reports::PagedResults pages,
                   reports::ListResultsWithSEOVerificationErrors(
                       cmd.context(), *set.q, property_id, ClampToInt(cmd.page()),
                       ClampToInt(*limit), *category, *severity, reports::Total::kSkip));
  RETURN_IF_ERROR(PrintList(cmd.output_format(),
                            IssueRows(pages.results, &model::Result::seo_verification_errors),
                            IssueLayout()));
  return absl::OkStatus();
}

// Unlike the SEO list there are no category or severity options: the fixed value "all" is passed
// in their place.
absl::Status RunIssuesSecurity(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  const int64_t* limit = cmd.flags().Int("limit", 50, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  ASSIGN_OR_RETURN(reports::PagedResults pages,
                   reports::ListResultsWithSecurityVerificationErrors(
                       cmd.context(), *set.q, property_id, ClampToInt(cmd.page()),
                       ClampToInt(*limit), "all", reports::Total::kSkip));
  RETURN_IF_ERROR(
      PrintList(cmd.output_format(),
                IssueRows(pages.results, &model::Result::security_verification_errors),
                IssueLayout()));
  return absl::OkStatus();
}

namespace {

ListLayout<reports::PriorityFixItem> PriorityFixLayout() {
  ListLayout<reports::PriorityFixItem> layout;
  // CSV has seven columns; title and status code appear only there. The table line shows the URL,
  // the reason and labelled counts.
  layout.csv_header = {"url",         "title",      "reason",     "issue_count",
                       "status_code", "gsc_clicks", "ga_sessions"};
  layout.csv_row = [](const reports::PriorityFixItem& r) {
    return std::vector<std::string>{r.URL,
                                    r.Title,
                                    r.Reason,
                                    encoding::CsvCell(r.IssueCount),
                                    encoding::CsvCell(r.StatusCode),
                                    encoding::CsvCell(r.GscClicks),
                                    encoding::CsvCell(r.GaSessions)};
  };
  layout.table_line = [](const reports::PriorityFixItem& r) {
    return absl::StrFormat("%s\t%s\tissues=%d\tclicks=%d\tsessions=%d\n", r.URL, r.Reason,
                           r.IssueCount, r.GscClicks, r.GaSessions);
  };
  return layout;
}

// The note on standard error when the list had to do without traffic
// figures, or with old ones; "" when the figures were refreshed.
std::string TrafficNote(const app::TrafficFigures& figures) {
  // Three cases: no figures at all (using the given problem, or a fixed reason when it is empty),
  // figures kept from before because the refresh failed, or nothing to say. The problem text goes
  // through TableCell before it is placed in the sentence.
  if (!figures.available) {
    const std::string why = figures.problem.empty()
                                ? "the product web service has none for its pages"
                                : figures.problem;
    return absl::StrFormat(
        "Note: no traffic figures for this property: %s. Fixes are ranked by what the crawl "
        "found.\n",
        TableCell(why));
  }
  if (!figures.problem.empty()) {
    return absl::StrFormat(
        "Note: traffic figures could not be refreshed: %s. The cached figures are used.\n",
        TableCell(figures.problem));
  }
  return "";
}

}  // namespace

// This list takes no -page option: -limit caps the number of items instead. The service call fills
// `figures` alongside the items.
absl::Status RunPriorityFix(Command& cmd) {
  cmd.AddPropertyIDFlag();
  const int64_t* limit = cmd.flags().Int("limit", 50, "Maximum items");
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  app::TrafficFigures figures;
  const std::vector<reports::PriorityFixItem> items =
      s.service->GetPriorityFixList(property_id, ClampToInt(*limit), &figures);
  // The note goes to standard error, so standard output holds only the list in the chosen format.
  if (const std::string note = TrafficNote(figures); !note.empty()) {
    std::fputs(note.c_str(), stderr);
  }
  return PrintList(cmd.output_format(), items, PriorityFixLayout());
}

}  // namespace orbisk::cli
