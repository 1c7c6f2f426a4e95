#include "reports/dashboard.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "reports/issue_list.h"
#include "reports/page_lists.h"
#include "storage/sqlite.h"

namespace orbisk::reports {
namespace {

using model::VerificationIssue;

// The severities of one page's issues, as SeverityStats::Tally takes them.
struct PageIssues {
  int64_t issues = 0, errors = 0, warnings = 0, infos = 0;

  void Add(std::string_view severity) {
    ++issues;
    if (severity == model::kSeverityError) {
      ++errors;
    } else if (severity == model::kSeverityWarning) {
      ++warnings;
    } else if (severity == model::kSeverityInfo) {
      ++infos;
    }
  }
  void TallyInto(SeverityStats* stats) const { stats->Tally(issues, errors, warnings, infos); }
};

// Calls `fn(category, severity)` for each issue of a stored list; a missing
// text, or one that does not decode as a list of issues, has none.
template <class Fn>
void ForEachStoredIssue(const std::optional<std::string>& text, Fn fn) {
  if (text.has_value()) ForEachIssue(*text, fn);
}

// A stored accessibility result that shows the page was scanned.
bool HasAccessibilityScan(const std::optional<std::string>& text) {
  if (!text.has_value()) return false;
  const std::string_view t = TrimSpace(*text);
  return !t.empty() && t != "null" && t != "{}";
}

bool IsAccessibilityCategory(std::string_view category) {
  const std::string c = ToLowerUnicode(TrimSpace(category));
  return c == "accessibility" || c == "mobile";
}

// The stored-list test of the statement set's page counts: not NULL, not
// blank (SQL TRIM, blanks only), not "[]" and not "null".
bool IsNonEmptyList(const std::optional<std::string>& text) {
  if (!text.has_value() || *text == "[]" || *text == "null") return false;
  return text->find_first_not_of(' ') != std::string::npos;
}

// LIKE '%"severity":"error"%' (ASCII letters in any case).
bool HasErrorMember(std::string_view text) {
  static constexpr std::string_view kMember = "\"severity\":\"error\"";
  auto it = std::search(text.begin(), text.end(), kMember.begin(), kMember.end(),
                        [](char a, char b) { return absl::ascii_tolower(a) == b; });
  return it != text.end();
}

// What one reading of the property's pages yields.
struct PageScan {
  // Pages whose stored SEO list holds "severity":"error"; pages with a
  // non-empty stored security list.
  int64_t pages_with_issues = 0;
  int64_t pages_with_security_issues = 0;

  SeverityStats seo;
  SeverityStats accessibility;
  int64_t pages_with_accessibility_data = 0;
  CountMap by_category;

  // Optional column sums (missing values as 0).
  int64_t word_count_sum = 0;
  int64_t image_count_sum = 0;
  int64_t internal_links_sum = 0;
  int64_t external_links_sum = 0;

  // Redirect counts over every page (missing as 0); response times over the
  // pages that have one.
  int64_t pages = 0;
  int64_t redirect_sum = 0;
  int64_t redirect_max = 0;
  int64_t response_pages = 0;
  double response_sum = 0;
  int64_t response_max = 0;

  double grade_sum = 0;
  int64_t grades = 0;
};

// One pass over the property's pages reading every column the dashboard
// needs beyond the indexes. The issue lists sit behind the page bodies in
// each row, so reaching them means walking each row's overflow pages: that
// walk dominates the dashboard on a large site, and one pass makes it once
// (the page counts by issue list included) instead of once per figure.
absl::Status ScanPages(const ContextPtr& ctx, storage::Database* db, int64_t property_id,
                       PageScan* scan) {
  static constexpr std::string_view kSQL =
      "SELECT seo_verification_errors, accessibility_verification_errors, "
      "accessibility_result, word_count, image_count, internal_links_count, "
      "external_links_count, redirect_count, response_time_ms, security_grade, "
      "security_verification_errors FROM scrape_results WHERE property_id = ?";
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  storage::ScanCache scanning(*conn);
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kSQL));
  RETURN_IF_ERROR(stmt->BindAll(property_id));
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt->Step());
    if (!has_row) break;

    const std::optional<std::string> seo_text = stmt->ColumnOptionalText(0);
    if (IsNonEmptyList(seo_text) && HasErrorMember(*seo_text)) ++scan->pages_with_issues;
    if (IsNonEmptyList(stmt->ColumnOptionalText(10))) ++scan->pages_with_security_issues;

    // The SEO list's accessibility and mobile issues count with the
    // accessibility list's.
    PageIssues seo;
    PageIssues accessibility;
    ForEachStoredIssue(seo_text, [&](std::string_view category, std::string_view severity) {
      (IsAccessibilityCategory(category) ? accessibility : seo).Add(severity);
      if (!category.empty()) ++scan->by_category[std::string(category)];
    });
    ForEachStoredIssue(stmt->ColumnOptionalText(1),
                       [&](std::string_view category, std::string_view severity) {
                         accessibility.Add(severity);
                         if (!category.empty()) ++scan->by_category[std::string(category)];
                       });
    seo.TallyInto(&scan->seo);
    if (HasAccessibilityScan(stmt->ColumnOptionalText(2)) || accessibility.issues > 0) {
      accessibility.TallyInto(&scan->accessibility);
      ++scan->pages_with_accessibility_data;
    }

    scan->word_count_sum += stmt->ColumnInt64(3);
    scan->image_count_sum += stmt->ColumnInt64(4);
    scan->internal_links_sum += stmt->ColumnInt64(5);
    scan->external_links_sum += stmt->ColumnInt64(6);

    ++scan->pages;
    const int64_t redirects = stmt->ColumnInt64(7);
    scan->redirect_sum += redirects;
    scan->redirect_max = std::max(scan->redirect_max, redirects);
    if (std::optional<int64_t> ms = stmt->ColumnOptionalInt64(8)) {
      ++scan->response_pages;
      scan->response_sum += static_cast<double>(*ms);
      scan->response_max = scan->response_pages == 1 ? *ms : std::max(scan->response_max, *ms);
    }

    const std::string grade = stmt->ColumnText(9);
    if (!TrimSpace(grade).empty()) {
      const double score = gradeToScore(grade);
      if (score >= 0) {
        scan->grade_sum += score;
        ++scan->grades;
      }
    }
  }
  return absl::OkStatus();
}

// The single integer of `sql` run with the property id; nullopt when the
// query fails.
std::optional<int64_t> QueryPropertyInt(const ContextPtr& ctx, storage::Database* db,
                                        std::string_view sql, int64_t property_id) {
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return std::nullopt;
  storage::ScanCache scan(**conn);
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(sql);
  if (!stmt.ok() || !(*stmt)->BindAll(property_id).ok() || !(*stmt)->StepRow().ok()) {
    return std::nullopt;
  }
  return (*stmt)->ColumnInt64(0);
}

// Words of the stored page texts: per page with a non-blank text, the
// blanks of the trimmed text plus one.
std::optional<int64_t> WordsFromText(const ContextPtr& ctx, storage::Database* db,
                                     int64_t property_id) {
  return QueryPropertyInt(
      ctx, db,
      "SELECT COALESCE(SUM(LENGTH(t) - LENGTH(REPLACE(t, ' ', '')) + 1), 0) FROM ("
      "SELECT TRIM(text, ' ' || char(9, 10, 11, 12, 13)) AS t FROM scrape_results "
      "WHERE property_id = ? AND text IS NOT NULL) WHERE t != ''",
      property_id);
}

std::optional<int64_t> CountNon200(const ContextPtr& ctx, storage::Database* db,
                                   int64_t property_id) {
  return QueryPropertyInt(
      ctx, db,
      "SELECT COUNT(*) FROM scrape_results WHERE property_id = ? AND status_code IS NOT NULL "
      "AND status_code != 200",
      property_id);
}

// The status and redirect buckets. Each half reads only the index on
// (property_id, status_code, url) or (property_id, redirect_count, url).
void FillBuckets(const ContextPtr& ctx, storage::Database* db, int64_t property_id,
                 DashboardMetrics* m) {
  static constexpr std::string_view kSQL =
      "SELECT * FROM ("
      "SELECT COALESCE(SUM(status_code = 200), 0), "
      "COALESCE(SUM(status_code BETWEEN 300 AND 399), 0), "
      "COALESCE(SUM(status_code BETWEEN 400 AND 499), 0), "
      "COALESCE(SUM(status_code >= 500), 0), "
      "COALESCE(SUM(status_code IS NULL), 0) "
      "FROM scrape_results WHERE property_id = ?1), ("
      "SELECT COALESCE(SUM(COALESCE(redirect_count, 0) = 0), 0), "
      "COALESCE(SUM(redirect_count = 1), 0), "
      "COALESCE(SUM(redirect_count = 2), 0), "
      "COALESCE(SUM(redirect_count >= 3), 0) "
      "FROM scrape_results WHERE property_id = ?1)";
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return;
  storage::ScanCache scan(**conn);
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(kSQL);
  if (!stmt.ok() || !(*stmt)->BindAll(property_id).ok() || !(*stmt)->StepRow().ok()) return;
  const storage::Statement& s = **stmt;
  m->status_200_count = s.ColumnInt64(0);
  m->status_3xx_count = s.ColumnInt64(1);
  m->status_4xx_count = s.ColumnInt64(2);
  m->status_5xx_count = s.ColumnInt64(3);
  m->status_unknown_count = s.ColumnInt64(4);
  m->redirect_0_count = s.ColumnInt64(5);
  m->redirect_1_count = s.ColumnInt64(6);
  m->redirect_2_count = s.ColumnInt64(7);
  m->redirect_3plus_count = s.ColumnInt64(8);
}

void FillDuplicateSummary(const ContextPtr& ctx, storage::Database* db, int64_t property_id,
                          DashboardMetrics* m) {
  absl::StatusOr<std::vector<DuplicateContentGroup>> groups =
      AllDuplicateContentGroups(ctx, db, property_id);
  if (!groups.ok()) return;
  for (const DuplicateContentGroup& g : *groups) {
    if (g.kind == kKindHostVariant) continue;
    ++m->duplicate_group_count;
    m->duplicate_page_count += static_cast<int64_t>(g.urls.size());
  }
}

}  // namespace

void SeverityStats::Tally(const std::vector<VerificationIssue>& issues) {
  PageIssues page;
  for (const VerificationIssue& issue : issues) page.Add(issue.severity);
  page.TallyInto(this);
}

void SeverityStats::Tally(int64_t issues, int64_t errors, int64_t warnings, int64_t infos) {
  if (issues == 0) return;
  by_severity["error"] += errors;
  by_severity["warning"] += warnings;
  by_severity["info"] += infos;
  ++pages_tallied;
  const int64_t penalty = std::clamp<int64_t>(24 * errors + 3 * warnings + 2 * infos, 0, 100);
  score_sum += static_cast<double>(100 - penalty);
  if (warnings > 0) ++pages_with_warnings;
  if (infos > 0) ++pages_with_suggestions;
  if (warnings > 0 || infos > 0) ++pages_with_improvements;
}

int64_t ImprovementOpportunityScore(const SeverityStats& stats, int64_t pages) {
  if (pages < 1) return 0;
  const double untallied = static_cast<double>(std::max<int64_t>(pages - stats.pages_tallied, 0));
  const double score = (stats.score_sum + untallied * 100) / static_cast<double>(pages);
  return static_cast<int64_t>(std::round(std::clamp(score, 0.0, 100.0)));
}

double gradeToScore(std::string_view grade) {
  const std::string g = absl::AsciiStrToUpper(std::string(TrimSpace(grade)));
  if (g == "A+") return 4.33;
  if (g == "A") return 4;
  if (g == "B") return 3;
  if (g == "C") return 2;
  if (g == "D") return 1;
  if (g == "F") return 0;
  return -1;
}

std::string scoreToGrade(double score) {
  if (score >= 4.16) return "A+";
  if (score >= 3.5) return "A";
  if (score >= 2.5) return "B";
  if (score >= 1.5) return "C";
  if (score >= 0.5) return "D";
  return "F";
}

absl::Status GetMetrics(const ContextPtr& ctx, const storage::Queries& q,
                        storage::Database* db, int64_t property_id, DashboardMetrics* out) {
  *out = DashboardMetrics{};
  DashboardMetrics m;
  ASSIGN_OR_RETURN(m.total_results, q.CountScrapeResultsByProperty(ctx, property_id));
  if (db == nullptr) db = q.db();

  PageScan scan;
  RETURN_IF_ERROR(ScanPages(ctx, db, property_id, &scan));
  m.pages_with_issues = scan.pages_with_issues;
  m.pages_with_security_issues = scan.pages_with_security_issues;

  m.non_200_count = CountNon200(ctx, db, property_id).value_or(0);
  m.improvement_opportunity_score = ImprovementOpportunityScore(scan.seo, m.total_results);
  m.accessibility_usability_score =
      ImprovementOpportunityScore(scan.accessibility, scan.pages_with_accessibility_data);
  m.pages_with_warnings = scan.seo.pages_with_warnings;
  m.pages_with_suggestions = scan.seo.pages_with_suggestions;
  m.pages_with_improvements = scan.seo.pages_with_improvements;
  m.issue_count_by_severity = scan.seo.by_severity;
  m.pages_with_accessibility_usability_issues = scan.accessibility.pages_tallied;
  m.accessibility_usability_available = scan.pages_with_accessibility_data > 0;
  m.issue_count_by_category = std::move(scan.by_category);

  // Word totals: the stored word counts when there are any, else the words
  // of the stored texts.
  if (scan.word_count_sum > 0) {
    m.total_words = scan.word_count_sum;
  } else {
    m.total_words = WordsFromText(ctx, db, property_id).value_or(0);
  }
  if (m.total_results > 0) {
    m.avg_words_per_page =
        static_cast<double>(m.total_words) / static_cast<double>(m.total_results);
  }
  m.total_images = scan.image_count_sum;
  m.internal_links_count = scan.internal_links_sum;
  m.external_links_count = scan.external_links_sum;
  if (scan.pages > 0) {
    m.avg_redirects = static_cast<double>(scan.redirect_sum) / static_cast<double>(scan.pages);
  }
  m.max_redirects = scan.redirect_max;
  if (scan.response_pages > 0) {
    m.avg_response_time_ms = scan.response_sum / static_cast<double>(scan.response_pages);
  }
  m.max_response_time_ms = scan.response_max;

  if (scan.grades > 0) {
    m.average_security_grade = scoreToGrade(scan.grade_sum / static_cast<double>(scan.grades));
  }
  FillBuckets(ctx, db, property_id, &m);
  FillDuplicateSummary(ctx, db, property_id, &m);
  *out = std::move(m);
  return absl::OkStatus();
}

}  // namespace orbisk::reports
