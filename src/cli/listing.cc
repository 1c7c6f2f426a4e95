// Page listing, full-text search and the dashboard.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/csv.h"
#include "encoding/record.h"
#include "model/result.h"
#include "reports/dashboard.h"
#include "storage/page_rows.h"
#include "reports/stored_pages.h"

namespace orbisk::cli {
namespace {

using encoding::kNoFlags;
using encoding::MakeField;


// max(0, (page - 1) x limit), without overflow.
int64_t PageOffset(int64_t page, int64_t limit) {
  // The product is formed in 128 bits so a large page times a large limit cannot wrap before the
  // clamps below; page 3 with limit 50 gives (3 - 1) x 50 = 100.
  const __int128 offset = (static_cast<__int128>(page) - 1) * limit;
  // Page 1, and any page below 1 with a positive limit, gives 0 or less and so starts at the first
  // row.
  if (offset <= 0) return 0;
  // An offset past the int64 range is pinned to the int64 maximum rather than cut down by the
  // cast.
  if (offset > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(offset);
}

// One line of `pages -analytics`.
struct PageRowAnalytics {
  std::string url;
  int status_code = 0;
  std::string title;
  int64_t ga_page_views = 0;
  int64_t gsc_clicks = 0;
  int64_t ga_sessions = 0;

  using R = PageRowAnalytics;
  // Each MakeField entry pairs a member pointer with the names given beside it; the six entries
  // keep the same column order as the CSV header and table line below.
  static constexpr auto kFields = std::make_tuple(
      MakeField("URL", &R::url, "url", kNoFlags, "url"),
      MakeField("StatusCode", &R::status_code, "status_code", kNoFlags, "status_code"),
      MakeField("Title", &R::title, "title", kNoFlags, "title"),
      MakeField("GaPageViews", &R::ga_page_views, "ga_page_views", kNoFlags, "ga_page_views"),
      MakeField("GscClicks", &R::gsc_clicks, "gsc_clicks", kNoFlags, "gsc_clicks"),
      MakeField("GaSessions", &R::ga_sessions, "ga_sessions", kNoFlags, "ga_sessions"));
};

// Builds what PrintList receives for analytics rows: a CSV header, a per-row CSV mapping and a
// tab-separated table line, all three in one column order.
ListLayout<PageRowAnalytics> PageAnalyticsLayout() {
  ListLayout<PageRowAnalytics> layout;
  layout.csv_header = {"url", "status_code", "title", "ga_page_views", "gsc_clicks",
                       "ga_sessions"};
  layout.csv_row = [](const PageRowAnalytics& r) {
    return std::vector<std::string>{r.url,
                                    encoding::CsvCell(r.status_code),
                                    r.title,
                                    encoding::CsvCell(r.ga_page_views),
                                    encoding::CsvCell(r.gsc_clicks),
                                    encoding::CsvCell(r.ga_sessions)};
  };
  layout.table_line = [](const PageRowAnalytics& r) {
    // A row for url /a, status 200, title Home, 10 views, 2 clicks and 5 sessions prints
    // /a<TAB>200<TAB>Home<TAB>views=10 clicks=2 sessions=5.
    return absl::StrFormat("%s\t%d\t%s\tviews=%d clicks=%d sessions=%d\n", r.url, r.status_code,
                           r.title, r.ga_page_views, r.gsc_clicks, r.ga_sessions);
  };
  return layout;
}

}  // namespace

// Flags are registered before Parse, then storage is opened and the property resolved; the
// -analytics switch picks one of two queries that share the same limit and offset.
absl::Status RunPages(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  const int64_t* limit = cmd.flags().Int("limit", 50, "Items per page");
  const bool* analytics = cmd.flags().Bool("analytics", false,
                                           "Include GSC/GA metrics if available");
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  // Page 2 with the default limit of 50 gives an offset of 50, skipping the first page.
  const int64_t offset = PageOffset(cmd.page(), *limit);

  if (*analytics) {
    ASSIGN_OR_RETURN(std::vector<storage::AnalyticsRow> stored,
                     set.q->ListScrapeResultsWithAnalyticsByProperty(cmd.context(), property_id,
                                                                     *limit, offset));
    std::vector<PageRowAnalytics> rows;
    // Stored analytics rows are converted with an empty mode string, then the six printed fields
    // are copied out of each model::Result.
    for (const model::Result& r : reports::RowsWithAnalyticsToResultsWithMode(stored, "")) {
      rows.push_back({r.url, r.status_code, r.title, r.ga_page_views, r.gsc_clicks,
                      r.ga_sessions});
    }
    RETURN_IF_ERROR(PrintList(cmd.output_format(), rows, PageAnalyticsLayout()));
  } else {
    ASSIGN_OR_RETURN(
        std::vector<storage::ScrapeResult> stored,
        set.q->ListScrapeResultsByProperty(cmd.context(), property_id, *limit, offset));
    // Without analytics the rows take the same PageRows conversion and PageRowLayout that
    // RunSearch prints with.
    RETURN_IF_ERROR(PrintList(cmd.output_format(),
                              PageRows(reports::RowsToResultsWithMode(stored, "")),
                              PageRowLayout()));
  }
  return absl::OkStatus();
}

// The query comes from -q or from the positional words, not from both; property, page and limit
// are resolved as in RunPages and SearchScrapeResultsForProperty does the search.
absl::Status RunSearch(Command& cmd) {
  cmd.AddPropertyIDFlag();
  const std::string* q_flag = cmd.flags().String("q", "", "Search query");
  cmd.AddPageFlag();
  const int64_t* limit = cmd.flags().Int("limit", 50, "Items per page");
  cmd.AddOutputFlag();
  cmd.Parse();
  std::string query(TrimSpace(*q_flag));
  // With -q given, positional words are surplus and the first one goes to RejectArgument.
  if (!query.empty() && !cmd.Args().empty()) cmd.RejectArgument(cmd.Args().front());
  // Positional words are joined with single spaces and trimmed, so search red shoes searches for
  // red shoes.
  if (query.empty()) query = std::string(TrimSpace(absl::StrJoin(cmd.Args(), " ")));
  // An empty query stops here, before any storage is opened.
  if (query.empty()) return UsageError("orbisk search: query is required (-q or first argument)");

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  // Page and limit are narrowed with ClampToInt for this call, and count_total is false so no
  // total is asked for.
  ASSIGN_OR_RETURN(reports::PagedResults found,
                   reports::SearchScrapeResultsForProperty(cmd.context(), *set.q, property_id,
                                                           query, ClampToInt(cmd.page()),
                                                           ClampToInt(*limit),
                                                           /*count_total=*/false));
  return PrintList(cmd.output_format(), PageRows(found.results), PageRowLayout());
}

namespace {

// Produces a two-column metric,value CSV: the fixed metrics first, then one row per issue category
// named issue_<category>, so category title with 3 issues adds issue_title,3.
std::string DashboardCSV(const reports::DashboardMetrics& m) {
  std::vector<std::vector<std::string>> rows = {
      {"total_results", encoding::CsvCell(m.total_results)},
      {"pages_with_issues", encoding::CsvCell(m.pages_with_issues)},
      {"pages_with_security_issues", encoding::CsvCell(m.pages_with_security_issues)},
      {"non200_count", encoding::CsvCell(m.non_200_count)},
      {"total_words", encoding::CsvCell(m.total_words)},
      {"avg_words_per_page", absl::StrFormat("%.1f", m.avg_words_per_page)},
      {"total_images", encoding::CsvCell(m.total_images)},
      {"internal_links_count", encoding::CsvCell(m.internal_links_count)},
      {"external_links_count", encoding::CsvCell(m.external_links_count)},
      {"average_security_grade", m.average_security_grade},
  };
  for (const auto& [category, count] : m.issue_count_by_category) {
    rows.push_back({"issue_" + category, encoding::CsvCell(count)});
  }
  return RenderCSV({"metric", "value"}, rows);
}

// Formats the metrics as indented label-value lines under a heading with the property id; it
// leaves out the image and link counts that DashboardCSV carries.
std::string DashboardTable(int64_t property_id, const reports::DashboardMetrics& m) {
  std::string out = absl::StrFormat(
      "Property %d dashboard metrics\n"
      "  Total pages:              %d\n"
      "  Pages with SEO issues:    %d\n"
      "  Pages with security issues: %d\n"
      "  Non-200 pages:            %d\n"
      "  Total words:              %d\n"
      "  Avg words/page:           %.1f\n",
      property_id, m.total_results, m.pages_with_issues, m.pages_with_security_issues,
      m.non_200_count, m.total_words, m.avg_words_per_page);
  // The grade line appears only when a grade is present, while the CSV always carries that row,
  // possibly empty.
  if (!m.average_security_grade.empty()) {
    absl::StrAppendFormat(&out, "  Avg security grade:       %s\n", m.average_security_grade);
  }
  if (!m.issue_count_by_category.empty()) {
    out += "  Issues by category:\n";
    for (const auto& [category, count] : m.issue_count_by_category) {
      absl::StrAppendFormat(&out, "    %s: %d\n", category, count);
    }
  }
  return out;
}

}  // namespace

// Resolves the property, lets GetMetrics fill a DashboardMetrics in place, then picks one of four
// renderings by output format and writes it to stdout in one call.
absl::Status RunDashboard(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  reports::DashboardMetrics metrics;
  RETURN_IF_ERROR(
      reports::GetMetrics(cmd.context(), *set.q, set.db.get(), property_id, &metrics));
  std::string out;
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      out = RenderJSON(metrics);
      break;
    case OutputFormat::kYAML:
      out = RenderYAML(metrics);
      break;
    case OutputFormat::kCSV:
      out = DashboardCSV(metrics);
      break;
    case OutputFormat::kTable:
      out = DashboardTable(property_id, metrics);
      break;
  }
  RETURN_IF_ERROR(WriteStdout(out));
  return absl::OkStatus();
}

}  // namespace orbisk::cli
