/*
 * Builds the data behind competitor comparisons: counts read from a property's stored pages, and
 * rows that set your property's figures against the best competitor's. EntityMentionCounts and
 * IssueSeverityCounts each lease a connection. They read every page of the property through an
 * index when AllPagesWithin says the property fits kCompetitorPageLimit, and otherwise only the
 * newest pages up to that limit. The gap builders merge your counts and the competitors' by entity
 * key or URL pattern into rows with gap = yours minus best and a GapStatus, then sort them deficit
 * first. BuildQualityCompareRows compares snapshots from BuildSiteQualitySnapshot metric by
 * metric.
 */
#include "reports/competitor.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "model/result.h"
#include "reports/issue_list.h"
#include "reports/stored_pages.h"
#include "reports/page_scan.h"

namespace orbisk::reports {
namespace {

// Missing when you have none and a competitor has some. Trailing when you are behind. Tied only
// when equal and nonzero. Leading otherwise, including both at 0. For example 0 vs 4 is missing, 3
// vs 5 trailing, 5 vs 5 tied, and 0 vs 0 or 6 vs 5 leading.
std::string_view GapStatus(int64_t yours, int64_t best) {
  if (yours == 0 && best > 0) return kStatusMissing;
  if (yours < best) return kStatusTrailing;
  if (yours == best && best > 0) return kStatusTied;
  return kStatusLeading;
}

// Sorts gap rows and keeps the first kMaxGapRows. `name` is the row's name
// or pattern.
template <class Row>
void SortGapRows(std::vector<Row>& rows, std::string Row::*name) {
  // Rows come out most negative gap (largest deficit) first. Equal gaps put the larger
  // best-competitor count first, then the name in ascending order, so ties do not depend on the
  // hash-map order the rows came from.
  std::sort(rows.begin(), rows.end(), [name](const Row& a, const Row& b) {
    if (a.gap != b.gap) return a.gap < b.gap;
    if (a.max_competitor != b.max_competitor) return a.max_competitor > b.max_competitor;
    return a.*name < b.*name;
  });
  if (rows.size() > kMaxGapRows) rows.resize(kMaxGapRows);
}

// The stored entities of a property's pages, newest first: from the index
// of the pages with entities when the property's pages are all within the
// limit, else from the rows of its newest `limit` pages.
constexpr std::string_view kEntitiesWhole =
    "SELECT url, extracted_entities FROM scrape_results "
    "INDEXED BY idx_scrape_results_property_entities "
    "WHERE property_id = ? AND extracted_entities IS NOT NULL "
    "ORDER BY updated_at DESC";
// Binds a second value, the page limit.
constexpr std::string_view kEntitiesNewest =
    "SELECT url, extracted_entities FROM scrape_results WHERE property_id = ? "
    "ORDER BY updated_at DESC LIMIT ?";

}  // namespace

absl::StatusOr<EntityMentions> EntityMentionCounts(const ContextPtr& ctx,
                                                   const storage::Queries& q,
                                                   int64_t property_id) {
  EntityMentions out;
  ASSIGN_OR_RETURN(storage::Lease conn, q.db()->Acquire(ctx));
  ScanCache scan(*conn);
  // whole picks both the query and its binding: the indexed query takes only the property id,
  // while the newest-pages query also takes the limit.
  ASSIGN_OR_RETURN(const bool whole, AllPagesWithin(*conn, property_id, kCompetitorPageLimit));
  ASSIGN_OR_RETURN(storage::Statement * stmt,
                   conn->Cached(whole ? kEntitiesWhole : kEntitiesNewest));
  RETURN_IF_ERROR(whole ? stmt->BindAll(property_id)
                        : stmt->BindAll(property_id, kCompetitorPageLimit));
  // Gives each distinct trimmed URL the index of its slot in out.urls; mentions record these
  // indexes, not URLs.
  absl::flat_hash_map<std::string, uint32_t> url_index;
  // kCategories[c] names the list at position c of lists below.
  static constexpr std::array<std::string_view, 4> kCategories = {"people", "places",
                                                                  "organizations", "events"};
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    std::optional<model::ExtractedEntities> entities =
        DecodeStoredEntities(stmt->ColumnOptionalText(1));
    // Rows without decodable entities are not counted. A decoded row counts as a page even if its
    // URL is blank and is then skipped.
    if (!entities.has_value()) continue;
    ++out.pages_with_entities;
    const std::string url(TrimSpace(stmt->ColumnText(0)));
    if (url.empty()) continue;
    auto [it, added] = url_index.try_emplace(url, static_cast<uint32_t>(out.urls.size()));
    if (added) out.urls.push_back(url);
    const uint32_t page = it->second;
    const std::array<const std::vector<std::string>*, 4> lists = {
        &entities->people, &entities->places, &entities->organizations, &entities->events};
    for (size_t c = 0; c < lists.size(); ++c) {
      for (const std::string& raw : *lists[c]) {
        const std::string_view name = TrimSpace(raw);
        if (name.empty()) continue;
        // Mentions merge by lower-cased trimmed name, so "Paris" and "paris" are one entity. The
        // first spelling met and the category of its list are kept; later lists do not change the
        // category.
        EntityMention& m = out.entities[ToLowerUnicode(name)];
        if (m.name.empty()) {
          m.name = std::string(name);
          m.category = std::string(kCategories[c]);
        }
        // All mentions in one row share a page index, so checking only the last entry stops a page
        // from being listed twice for an entity named twice on it. Each new URL gets the next
        // higher index, which keeps the lists ascending while every URL is new.
        if (m.pages.empty() || m.pages.back() != page) m.pages.push_back(page);
      }
    }
  }
  // A URL stored twice (it differs only in surrounding white space) may have
  // put its pages out of order.
  if (url_index.size() < static_cast<size_t>(out.pages_with_entities)) {
    // Sorting and dropping repeats restores ascending, distinct indexes. A skipped blank URL also
    // makes the counts differ; the sort then leaves the lists as they were.
    for (auto& [key, m] : out.entities) {
      std::sort(m.pages.begin(), m.pages.end());
      m.pages.erase(std::unique(m.pages.begin(), m.pages.end()), m.pages.end());
    }
  }
  return out;
}

std::vector<CompetitorEntityGapRow> BuildEntityGapRows(
    const EntityMentions& yours,
    const std::vector<std::pair<std::string, const EntityMentions*>>& competitors) {
  // Your entities go in first, so an entity you share with competitors keeps your spelling and
  // category.
  absl::flat_hash_map<std::string, CompetitorEntityGapRow> merged;
  for (const auto& [key, m] : yours.entities) {
    CompetitorEntityGapRow& row = merged[key];
    row.entity_name = m.name;
    row.entity_key = key;
    row.category = m.category;
    row.your_page_count = static_cast<int64_t>(m.pages.size());
  }
  for (const auto& [domain, mentions] : competitors) {
    if (mentions == nullptr) continue;
    for (const auto& [key, m] : mentions->entities) {
      // An entity that only competitors have takes the name and category from the first competitor
      // listing it.
      auto [it, added] = merged.try_emplace(key);
      CompetitorEntityGapRow& row = it->second;
      if (added) {
        row.entity_name = m.name;
        row.entity_key = key;
        row.category = m.category;
      }
      const int64_t count = static_cast<int64_t>(m.pages.size());
      // A domain listed twice keeps its last count, while max_competitor keeps the largest.
      row.competitor_counts[domain] = count;
      row.max_competitor = std::max(row.max_competitor, count);
    }
  }
  std::vector<CompetitorEntityGapRow> rows;
  rows.reserve(merged.size());
  for (auto& [key, row] : merged) {
    // For example, you on 2 pages and competitors on 5 and 3 gives gap 2 - 5 = -3, status
    // trailing.
    row.gap = row.your_page_count - row.max_competitor;
    row.status = std::string(GapStatus(row.your_page_count, row.max_competitor));
    rows.push_back(std::move(row));
  }
  SortGapRows(rows, &CompetitorEntityGapRow::entity_name);
  return rows;
}

std::vector<CompetitorTemplateGapRow> BuildTemplateGapRows(
    const std::vector<UrlTemplate>& yours,
    const std::vector<std::pair<std::string, std::vector<UrlTemplate>>>& competitors) {
  absl::flat_hash_map<std::string, CompetitorTemplateGapRow> merged;
  // A pattern repeated in your list keeps its last page count and its first non-empty example
  // URLs.
  for (const UrlTemplate& t : yours) {
    if (t.pattern.empty()) continue;
    CompetitorTemplateGapRow& row = merged[t.pattern];
    row.pattern = t.pattern;
    row.your_page_count = t.page_count;
    if (row.example_urls.empty()) row.example_urls = t.example_urls;
  }
  for (const auto& [domain, templates] : competitors) {
    for (const UrlTemplate& t : templates) {
      if (t.pattern.empty()) continue;
      CompetitorTemplateGapRow& row = merged[t.pattern];
      row.pattern = t.pattern;
      row.competitor_counts[domain] = t.page_count;
      // Only a strictly larger count moves the best domain, so on a tie the earlier competitor
      // stays.
      if (t.page_count > row.max_competitor) {
        row.max_competitor = t.page_count;
        row.best_competitor_domain = domain;
      }
      // Example URLs come from the first source that has any, yours before the competitors'.
      if (row.example_urls.empty()) row.example_urls = t.example_urls;
    }
  }
  std::vector<CompetitorTemplateGapRow> rows;
  rows.reserve(merged.size());
  for (auto& [pattern, row] : merged) {
    row.gap = row.your_page_count - row.max_competitor;
    row.status = std::string(GapStatus(row.your_page_count, row.max_competitor));
    rows.push_back(std::move(row));
  }
  SortGapRows(rows, &CompetitorTemplateGapRow::pattern);
  return rows;
}

// Matches the grade text exactly, case included. Anything else, empty included, scores 0, which
// the compare row treats as no grade when it decides a tie.
int64_t SecurityGradeScore(std::string_view grade) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 13> kScores = {{
      {"A+", 100}, {"A", 95}, {"A-", 90}, {"B+", 85}, {"B", 80}, {"B-", 75}, {"C+", 70},
      {"C", 65}, {"C-", 60}, {"D+", 55}, {"D", 50}, {"D-", 45}, {"F", 30}}};
  for (const auto& [g, score] : kScores) {
    if (g == grade) return score;
  }
  return 0;
}

absl::StatusOr<IssueSeverityBreakdown> IssueSeverityCounts(const ContextPtr& ctx,
                                                           storage::Database* db,
                                                           int64_t property_id) {
  // Every page of a property within the limit is read from the dashboard's
  // index, which holds the issue lists; a larger property's newest pages
  // from their rows.
  static constexpr std::string_view kWhole =
      "SELECT seo_verification_errors FROM scrape_results "
      "INDEXED BY idx_scrape_results_property_dashboard WHERE property_id = ?";
  static constexpr std::string_view kNewest =
      "SELECT seo_verification_errors FROM scrape_results WHERE property_id = ? "
      "ORDER BY updated_at DESC LIMIT ?";
  IssueSeverityBreakdown out;
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  ScanCache scan(*conn);
  ASSIGN_OR_RETURN(const bool whole, AllPagesWithin(*conn, property_id, kCompetitorPageLimit));
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(whole ? kWhole : kNewest));
  RETURN_IF_ERROR(whole ? stmt->BindAll(property_id)
                        : stmt->BindAll(property_id, kCompetitorPageLimit));
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    const std::optional<std::string> text = stmt->ColumnOptionalText(0);
    // Null or blank issue lists are skipped, as is text CountIssueList cannot read. Every kind
    // other than errors and warnings is added to info.
    if (!text.has_value() || TrimSpace(*text).empty()) continue;
    if (const std::optional<IssueListCounts> counts = CountIssueList(*text)) {
      out.errors += counts->errors;
      out.warnings += counts->warnings;
      out.info += counts->others;
    }
  }
  return out;
}

absl::StatusOr<CompetitorSiteQualitySnapshot> BuildSiteQualitySnapshot(
    const ContextPtr& ctx, const storage::Queries& q, storage::Database* db,
    int64_t property_id, std::string_view label, std::string_view domain) {
  CompetitorSiteQualitySnapshot s;
  // Property 0 gets the default snapshot without any reads.
  if (property_id == 0) return s;
  if (db == nullptr) db = q.db();
  s.property_id = property_id;
  s.label = std::string(label);
  s.domain = std::string(domain);
  s.cannibalization_clusters = -1;
  // A failed metrics or issue-severity read fails the snapshot, whereas failed broken-link or
  // orphan counts become 0.
  RETURN_IF_ERROR(GetMetrics(ctx, q, db, property_id, &s.metrics));
  ASSIGN_OR_RETURN(s.issue_severity, IssueSeverityCounts(ctx, db, property_id));
  s.fix_signals.broken_links = q.CountBrokenLinksByProperty(ctx, property_id).value_or(0);
  s.fix_signals.orphan_pages = q.CountOrphanPagesByProperty(ctx, property_id).value_or(0);
  s.fix_signals.pages_with_issues = s.metrics.pages_with_issues;
  s.fix_signals.pages_with_security_issues = s.metrics.pages_with_security_issues;
  s.fix_signals.non200_responses = s.metrics.non_200_count;
  s.fix_signals.duplicate_pages = s.metrics.duplicate_page_count;
  return s;
}

std::vector<CompetitorQualityCompareRow> BuildQualityCompareRows(
    const std::vector<CompetitorSiteQualitySnapshot>& competitors,
    const CompetitorSiteQualitySnapshot& yours) {
  using Snapshot = CompetitorSiteQualitySnapshot;
  struct Metric {
    std::string_view key;
    std::string_view label;
    std::function<int64_t(const Snapshot&)> value;
    bool lower_is_better;
  };
  // Built once, on the first call, and shared by later calls. Each entry reads one figure from a
  // snapshot and says which direction is better; its order is the row order after the security
  // row.
  static const auto* kMetrics = new std::vector<Metric>{
      {"pages_with_issues", "Pages with SEO issues",
       [](const Snapshot& s) { return s.metrics.pages_with_issues; }, true},
      {"issue_errors", "Issue severity: errors",
       [](const Snapshot& s) { return s.issue_severity.errors; }, true},
      {"issue_warnings", "Issue severity: warnings",
       [](const Snapshot& s) { return s.issue_severity.warnings; }, true},
      {"issue_info", "Issue severity: suggestions",
       [](const Snapshot& s) { return s.issue_severity.info; }, true},
      {"optimization_score", "Optimization score",
       [](const Snapshot& s) { return s.metrics.improvement_opportunity_score; }, false},
      {"pages_with_improvements", "Pages with improvements",
       [](const Snapshot& s) { return s.metrics.pages_with_improvements; }, true},
      {"broken_links", "Broken links (4xx/5xx)",
       [](const Snapshot& s) { return s.fix_signals.broken_links; }, true},
      {"orphan_pages", "Orphan pages",
       [](const Snapshot& s) { return s.fix_signals.orphan_pages; }, true},
      {"duplicate_pages", "Duplicate content pages",
       [](const Snapshot& s) { return s.metrics.duplicate_page_count; }, true},
      {"non200", "Non-200 responses",
       [](const Snapshot& s) { return s.metrics.non_200_count; }, true},
      {"total_pages", "Pages crawled",
       [](const Snapshot& s) { return s.metrics.total_results; }, false},
  };

  std::vector<CompetitorQualityCompareRow> rows;
  // The security row exists only when there are competitors. Grades become scores and the best is
  // the highest. A tie needs a nonzero score, so an ungraded you against ungraded competitors
  // counts as leading.
  if (!competitors.empty()) {
    CompetitorQualityCompareRow row{"security_grade", "Security grade (score)"};
    row.your_value = SecurityGradeScore(yours.metrics.average_security_grade);
    for (const Snapshot& c : competitors) {
      row.best_competitor =
          std::max(row.best_competitor, SecurityGradeScore(c.metrics.average_security_grade));
    }
    row.gap = row.your_value - row.best_competitor;
    row.status = std::string(row.your_value < row.best_competitor ? kStatusTrailing
                             : row.your_value == row.best_competitor && row.your_value != 0
                                 ? kStatusTied
                                 : kStatusLeading);
    rows.push_back(std::move(row));
  }
  for (const Metric& m : *kMetrics) {
    CompetitorQualityCompareRow row{std::string(m.key), std::string(m.label)};
    row.lower_is_better = m.lower_is_better;
    row.your_value = m.value(yours);
    // Without competitors the status says so and best_competitor keeps its default.
    if (competitors.empty()) {
      row.status = std::string(kStatusNoCompetitors);
    } else {
      // When lower is better, a 0 counts as no figure: a best of 0 is replaced by the next value,
      // and a later 0 never replaces it. Best ends as the smallest nonzero value, or 0 only when
      // all competitors are 0. For example, 0, 7, 3 gives 7, then 3; 5, 0 keeps 5.
      int64_t best = m.value(competitors.front());
      for (size_t i = 1; i < competitors.size(); ++i) {
        const int64_t v = m.value(competitors[i]);
        if (!m.lower_is_better) {
          best = std::max(best, v);
        } else if (best == 0 || (v >= 1 && v < best)) {
          best = v;
        }
      }
      row.best_competitor = best;
      const int64_t you = row.your_value;
      // You trail when you exceed best by at least 1 and tie when equal and nonzero. For example 4
      // vs 3 trails, while 0 vs 3 and 0 vs 0 lead.
      if (m.lower_is_better) {
        row.status = std::string(you - best >= 1                ? kStatusTrailing
                                 : you == best && best > 0      ? kStatusTied
                                                                : kStatusLeading);
      } else {
        row.status = std::string(you < best                     ? kStatusTrailing
                                 : you == best && best > 0      ? kStatusTied
                                                                : kStatusLeading);
      }
    }
    // Gap is always yours minus best, so for lower-is-better metrics a positive gap means you are
    // behind.
    row.gap = row.your_value - row.best_competitor;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orbisk::reports
