/*
 * Builds the dashboard summary export from computed metrics and streams a property's stored pages
 * as JSON Lines. dashboardSummaryExportFromMetrics copies the figures across and
 * DashboardSummaryJSON encodes the result. WriteWebpagesJSONL walks the pages through the
 * statement set, turning each row into a page result, redoing its JSON-LD findings and writing one
 * line to the sink, while reporting listing blocks to an optional callback.
 */
#include "reports/exports.h"

#include <string>
#include <utility>

#include "common/status_macros.h"
#include "encoding/json.h"
#include "model/result.h"
#include "reports/stored_pages.h"
#include "storage/page_rows.h"

namespace orbisk::reports {

// Copies only the figures the summary holds; the security, accessibility, status and redirect
// bucket and duplicate figures of m have no place in it.
dashboardSummaryExport dashboardSummaryExportFromMetrics(int64_t property_id,
                                                         std::string_view property_name,
                                                         const DashboardMetrics& m) {
  dashboardSummaryExport s;
  s.PropertyID = property_id;
  s.PropertyName = std::string(property_name);
  s.TotalPages = m.total_results;
  s.PagesWithIssues = m.pages_with_issues;
  s.PagesWithWarnings = m.pages_with_warnings;
  s.PagesWithSuggestions = m.pages_with_suggestions;
  s.PagesWithImprovements = m.pages_with_improvements;
  s.ImprovementOpportunityScore = m.improvement_opportunity_score;
  s.IssueCountBySeverity = m.issue_count_by_severity;
  s.Non200Count = m.non_200_count;
  s.TotalWords = m.total_words;
  s.AvgWordsPerPage = m.avg_words_per_page;
  s.TotalImages = m.total_images;
  s.InternalLinksCount = m.internal_links_count;
  s.ExternalLinksCount = m.external_links_count;
  s.AvgRedirects = m.avg_redirects;
  s.MaxRedirects = m.max_redirects;
  s.AvgResponseTimeMs = m.avg_response_time_ms;
  s.MaxResponseTimeMs = m.max_response_time_ms;
  s.IssueCountByCategory = m.issue_count_by_category;
  return s;
}

std::string DashboardSummaryJSON(const dashboardSummaryExport& summary) {
  return encoding::ToJSONIndent(summary);
}

absl::Status WriteWebpagesJSONL(const ContextPtr& ctx, const storage::Queries& q,
                                int64_t property_id, std::string_view jsonld_mode,
                                ByteSink& sink, const std::function<void(int page)>& on_block) {
  int64_t rows = 0;
  absl::Status write_error;
  absl::Status status = q.ForEachScrapeResultWithAnalyticsByProperty(
      ctx, property_id, [&](const storage::AnalyticsRow& row) -> absl::Status {
        // Fires before the first row of each block: at rows 0, 500 and 1000 it reports pages 1, 2
        // and 3.
        if (on_block && rows % kWebpagesBlockRows == 0) {
          on_block(static_cast<int>(rows / kWebpagesBlockRows) + 1);
        }
        ++rows;
        model::Result r = storage::AnalyticsRowToResult(row);
        RefreshJSONLDFindings(jsonld_mode, &r);
        // The write status is kept as well as returned, so that after the listing a sink failure
        // can be told apart from a read failure.
        write_error = sink.Write(encoding::ToJSONLine(r));
        return write_error;
      });
  // Checked before status, which may carry the same error passed back from the callback, so a sink
  // failure is reported as "write".
  if (!write_error.ok()) return Wrap(write_error, "write");
  if (!status.ok()) return Wrap(status, "list results");
  // The request a paged listing makes after a full last block.
  if (on_block && rows % kWebpagesBlockRows == 0) {
    // With 0 rows this reports page 1, with exactly 500 rows page 2, and with 501 rows nothing
    // more.
    on_block(static_cast<int>(rows / kWebpagesBlockRows) + 1);
  }
  return absl::OkStatus();
}

}  // namespace orbisk::reports
