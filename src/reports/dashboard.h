// The dashboard metrics of a property, computed from its stored pages: page
// counts by issue severity, the SEO improvement-opportunity score and the
// accessibility and usability score (0-100), issue counts by severity and
// category, the average security grade, content and link totals, redirect
// and response-time figures, status-code and redirect-count buckets, and the
// exact-duplicate summary.
//
//   reports::DashboardMetrics m;
//   RETURN_IF_ERROR(reports::GetMetrics(ctx, queries, db, property_id, &m));
//
// Thread-safety: GetMetrics is as safe as the Queries and Database it is
// given; the scoring helpers are pure.
#ifndef ORBISK_REPORTS_DASHBOARD_H_
#define ORBISK_REPORTS_DASHBOARD_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "common/context.h"
#include "encoding/record.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::reports {

// Issue count per key; the severity map always holds "error", "warning" and
// "info".
using CountMap = std::map<std::string, int64_t>;

struct DashboardMetrics {
  int64_t total_results = 0;
  // Pages whose SEO issue list holds an issue of severity "error".
  int64_t pages_with_issues = 0;
  // Pages with a non-empty security issue list.
  int64_t pages_with_security_issues = 0;
  int64_t pages_with_warnings = 0;
  int64_t pages_with_suggestions = 0;
  int64_t pages_with_improvements = 0;
  int64_t improvement_opportunity_score = 0;
  int64_t accessibility_usability_score = 0;
  int64_t pages_with_accessibility_usability_issues = 0;
  bool accessibility_usability_available = false;
  CountMap issue_count_by_severity;
  // "A+" ... "F", or empty when no page has a valid grade.
  std::string average_security_grade;
  int64_t non_200_count = 0;
  CountMap issue_count_by_category;
  int64_t total_words = 0;
  double avg_words_per_page = 0;
  int64_t total_images = 0;
  int64_t internal_links_count = 0;
  int64_t external_links_count = 0;
  double avg_redirects = 0;
  int64_t max_redirects = 0;
  double avg_response_time_ms = 0;
  int64_t max_response_time_ms = 0;
  int64_t status_200_count = 0;
  int64_t status_3xx_count = 0;
  int64_t status_4xx_count = 0;
  int64_t status_5xx_count = 0;
  int64_t status_unknown_count = 0;
  int64_t redirect_0_count = 0;
  int64_t redirect_1_count = 0;
  int64_t redirect_2_count = 0;
  int64_t redirect_3plus_count = 0;
  // Exact-duplicate groups other than host variants, and their pages.
  int64_t duplicate_group_count = 0;
  int64_t duplicate_page_count = 0;

  bool operator==(const DashboardMetrics&) const = default;

  using M = DashboardMetrics;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("TotalResults", &M::total_results, "total_results"),
      encoding::MakeField("PagesWithIssues", &M::pages_with_issues, "pages_with_issues"),
      encoding::MakeField("PagesWithSecurityIssues", &M::pages_with_security_issues,
                          "pages_with_security_issues"),
      encoding::MakeField("PagesWithWarnings", &M::pages_with_warnings, "pages_with_warnings"),
      encoding::MakeField("PagesWithSuggestions", &M::pages_with_suggestions,
                          "pages_with_suggestions"),
      encoding::MakeField("PagesWithImprovements", &M::pages_with_improvements,
                          "pages_with_improvements"),
      encoding::MakeField("ImprovementOpportunityScore", &M::improvement_opportunity_score,
                          "improvement_opportunity_score"),
      encoding::MakeField("AccessibilityUsabilityScore", &M::accessibility_usability_score,
                          "accessibility_usability_score"),
      encoding::MakeField("PagesWithAccessibilityUsabilityIssues",
                          &M::pages_with_accessibility_usability_issues,
                          "pages_with_accessibility_usability_issues"),
      encoding::MakeField("AccessibilityUsabilityAvailable",
                          &M::accessibility_usability_available,
                          "accessibility_usability_available"),
      encoding::MakeField("IssueCountBySeverity", &M::issue_count_by_severity,
                          "issue_count_by_severity", encoding::kEmptyNotNull),
      encoding::MakeField("AverageSecurityGrade", &M::average_security_grade,
                          "average_security_grade"),
      encoding::MakeField("Non200Count", &M::non_200_count, "non_200_count"),
      encoding::MakeField("IssueCountByCategory", &M::issue_count_by_category,
                          "issue_count_by_category", encoding::kEmptyNotNull),
      encoding::MakeField("TotalWords", &M::total_words, "total_words"),
      encoding::MakeField("AvgWordsPerPage", &M::avg_words_per_page, "avg_words_per_page"),
      encoding::MakeField("TotalImages", &M::total_images, "total_images"),
      encoding::MakeField("InternalLinksCount", &M::internal_links_count,
                          "internal_links_count"),
      encoding::MakeField("ExternalLinksCount", &M::external_links_count,
                          "external_links_count"),
      encoding::MakeField("AvgRedirects", &M::avg_redirects, "avg_redirects"),
      encoding::MakeField("MaxRedirects", &M::max_redirects, "max_redirects"),
      encoding::MakeField("AvgResponseTimeMs", &M::avg_response_time_ms,
                          "avg_response_time_ms"),
      encoding::MakeField("MaxResponseTimeMs", &M::max_response_time_ms,
                          "max_response_time_ms"),
      encoding::MakeField("Status200Count", &M::status_200_count, "status_200_count"),
      encoding::MakeField("Status3xxCount", &M::status_3xx_count, "status_3xx_count"),
      encoding::MakeField("Status4xxCount", &M::status_4xx_count, "status_4xx_count"),
      encoding::MakeField("Status5xxCount", &M::status_5xx_count, "status_5xx_count"),
      encoding::MakeField("StatusUnknownCount", &M::status_unknown_count,
                          "status_unknown_count"),
      encoding::MakeField("Redirect0Count", &M::redirect_0_count, "redirect_0_count"),
      encoding::MakeField("Redirect1Count", &M::redirect_1_count, "redirect_1_count"),
      encoding::MakeField("Redirect2Count", &M::redirect_2_count, "redirect_2_count"),
      encoding::MakeField("Redirect3PlusCount", &M::redirect_3plus_count,
                          "redirect_3plus_count"),
      encoding::MakeField("DuplicateGroupCount", &M::duplicate_group_count,
                          "duplicate_group_count"),
      encoding::MakeField("DuplicatePageCount", &M::duplicate_page_count,
                          "duplicate_page_count"));
};

// Severity statistics of one kind of issue list (SEO, or accessibility and
// mobile), tallied page by page.
struct SeverityStats {
  int64_t pages_with_warnings = 0;
  int64_t pages_with_suggestions = 0;
  // Pages with a warning or an info.
  int64_t pages_with_improvements = 0;
  // Pages whose list is not empty.
  int64_t pages_tallied = 0;
  // Sum of the page scores of the tallied pages.
  double score_sum = 0;
  // "error", "warning", "info" -> issue count; the three keys always present.
  CountMap by_severity = {{"error", 0}, {"info", 0}, {"warning", 0}};

  bool operator==(const SeverityStats&) const = default;

  // Adds one page's list. An empty list is not tallied. The page's penalty
  // is 24 per error, 3 per warning and 2 per info, at most 100; its score is
  // 100 - penalty. Severities other than the three are ignored.
  void Tally(const std::vector<model::VerificationIssue>& issues);

  // The same for a list already counted: `issues` in all, of which
  // `errors`, `warnings` and `infos` have those severities.
  void Tally(int64_t issues, int64_t errors, int64_t warnings, int64_t infos);
};

// 0-100: the mean page score over `pages` pages, every page that was not
// tallied counting as 100; rounded half away from zero. 0 when pages < 1.
int64_t ImprovementOpportunityScore(const SeverityStats& stats, int64_t pages);

// "A+" 4.33, "A" 4, "B" 3, "C" 2, "D" 1, "F" 0 (trimmed, any case); -1 for
// anything else.
double gradeToScore(std::string_view grade);

// The grade of an average grade score: >= 4.16 "A+", >= 3.5 "A", >= 2.5 "B",
// >= 1.5 "C", >= 0.5 "D", else "F".
std::string scoreToGrade(double score);

// Fills *out with the property's metrics. Only the page counts and the
// reading of the stored issue lists can fail: then *out is all zero and the
// database error is returned. Every later figure is best effort and stays
// zero (or empty) when its query fails.
absl::Status GetMetrics(const ContextPtr& ctx, const storage::Queries& q,
                        storage::Database* db, int64_t property_id, DashboardMetrics* out);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_DASHBOARD_H_
