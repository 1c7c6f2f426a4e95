// Comparison of a property with its crawled competitors, three ways: the
// named entities each side covers and on how many pages (entity gap), the
// URL templates each side has and how many pages follow them (template gap),
// and a set of site-quality figures (quality comparison). A competitor's
// pages live under a crawl property of its own in the same database.
//
// This file holds the computations; the service operations that read the
// configured competitors and assemble the reports are on app::AppService.
//
// Gap rows share their status rule: "missing" when you have none and a
// competitor has some, "trailing" when you have fewer than the best
// competitor, "tied" when as many (more than 0), else "leading"; gap = yours
// minus the best competitor's; rows sorted by gap (lowest first), then the
// best competitor's count (highest first), then name or pattern (byte
// order), and cut to kMaxGapRows.
//
// Thread-safety: pure functions, and storage reads as safe as the Queries
// and Database given.
#ifndef ORBISK_REPORTS_COMPETITOR_H_
#define ORBISK_REPORTS_COMPETITOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "reports/dashboard.h"
#include "reports/url_templates.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::reports {

inline constexpr size_t kMaxGapRows = 200;
// Pages read per property by the entity and issue tallies, newest first.
inline constexpr int64_t kCompetitorPageLimit = 50000;

inline constexpr std::string_view kStatusMissing = "missing";
inline constexpr std::string_view kStatusTrailing = "trailing";
inline constexpr std::string_view kStatusTied = "tied";
inline constexpr std::string_view kStatusLeading = "leading";
inline constexpr std::string_view kStatusNoCompetitors = "no_competitors";

// One configured competitor as the entity report lists it.
struct CompetitorSiteSnapshot {
  std::string domain;
  std::string name;
  int64_t crawl_property_id = 0;
  int64_t total_pages = 0;
  int64_t pages_with_entities = 0;
  int64_t entity_count = 0;

  bool operator==(const CompetitorSiteSnapshot&) const = default;

  using R = CompetitorSiteSnapshot;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Domain", &R::domain, "domain"),
      encoding::MakeField("Name", &R::name, "name", encoding::kOmitEmpty),
      encoding::MakeField("CrawlPropertyID", &R::crawl_property_id, "crawl_property_id",
                          encoding::kOmitEmpty),
      encoding::MakeField("TotalPages", &R::total_pages, "total_pages"),
      encoding::MakeField("PagesWithEntities", &R::pages_with_entities, "pages_with_entities"),
      encoding::MakeField("EntityCount", &R::entity_count, "entity_count"));
};

struct CompetitorEntityGapRow {
  std::string entity_name;  // as first met, trimmed
  std::string entity_key;   // lower-cased name
  std::string category;     // "people", "places", "organizations" or "events"
  int64_t your_page_count = 0;
  int64_t max_competitor = 0;
  int64_t gap = 0;
  std::string status;
  std::map<std::string, int64_t> competitor_counts;  // domain -> pages

  bool operator==(const CompetitorEntityGapRow&) const = default;

  using R = CompetitorEntityGapRow;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("EntityName", &R::entity_name, "entity_name"),
      encoding::MakeField("EntityKey", &R::entity_key, "entity_key", encoding::kOmitEmpty),
      encoding::MakeField("Category", &R::category, "category"),
      encoding::MakeField("YourPageCount", &R::your_page_count, "your_page_count"),
      encoding::MakeField("MaxCompetitor", &R::max_competitor, "max_competitor"),
      encoding::MakeField("Gap", &R::gap, "gap"),
      encoding::MakeField("Status", &R::status, "status"),
      encoding::MakeField("CompetitorCounts", &R::competitor_counts, "competitor_counts",
                          encoding::kOmitEmpty));
};

struct CompetitorTemplateGapRow {
  std::string pattern;
  int64_t your_page_count = 0;
  int64_t max_competitor = 0;
  // The domain first reaching the largest count.
  std::string best_competitor_domain;
  int64_t gap = 0;
  std::string status;
  std::map<std::string, int64_t> competitor_counts;
  // Your examples when you have the template, else the first competitor's.
  std::vector<std::string> example_urls;

  bool operator==(const CompetitorTemplateGapRow&) const = default;

  using R = CompetitorTemplateGapRow;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Pattern", &R::pattern, "pattern"),
      encoding::MakeField("YourPageCount", &R::your_page_count, "your_page_count"),
      encoding::MakeField("MaxCompetitor", &R::max_competitor, "max_competitor"),
      encoding::MakeField("BestCompetitorDomain", &R::best_competitor_domain,
                          "best_competitor_domain", encoding::kOmitEmpty),
      encoding::MakeField("Gap", &R::gap, "gap"),
      encoding::MakeField("Status", &R::status, "status"),
      encoding::MakeField("CompetitorCounts", &R::competitor_counts, "competitor_counts",
                          encoding::kOmitEmpty),
      encoding::MakeField("ExampleURLs", &R::example_urls, "example_urls",
                          encoding::kOmitEmpty));
};

struct IssueSeverityBreakdown {
  int64_t errors = 0;
  int64_t warnings = 0;
  int64_t info = 0;

  bool operator==(const IssueSeverityBreakdown&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Errors", &IssueSeverityBreakdown::errors, "errors"),
      encoding::MakeField("Warnings", &IssueSeverityBreakdown::warnings, "warnings"),
      encoding::MakeField("Info", &IssueSeverityBreakdown::info, "info"));
};

struct CompetitorFixSignals {
  int64_t broken_links = 0;
  int64_t orphan_pages = 0;
  int64_t pages_with_issues = 0;
  int64_t pages_with_security_issues = 0;
  int64_t non200_responses = 0;
  int64_t duplicate_pages = 0;

  bool operator==(const CompetitorFixSignals&) const = default;

  using R = CompetitorFixSignals;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("BrokenLinks", &R::broken_links, "broken_links"),
      encoding::MakeField("OrphanPages", &R::orphan_pages, "orphan_pages"),
      encoding::MakeField("PagesWithIssues", &R::pages_with_issues, "pages_with_issues"),
      encoding::MakeField("PagesWithSecurityIssues", &R::pages_with_security_issues,
                          "pages_with_security_issues"),
      encoding::MakeField("Non200Responses", &R::non200_responses, "non200_responses"),
      encoding::MakeField("DuplicatePages", &R::duplicate_pages, "duplicate_pages"));
};

struct CompetitorSiteQualitySnapshot {
  int64_t property_id = 0;
  std::string label;
  std::string domain;
  DashboardMetrics metrics;
  IssueSeverityBreakdown issue_severity;
  CompetitorFixSignals fix_signals;
  // Not computed: always -1 once a snapshot is built for a property.
  int64_t cannibalization_clusters = 0;

  bool operator==(const CompetitorSiteQualitySnapshot&) const = default;

  using R = CompetitorSiteQualitySnapshot;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &R::property_id, "property_id"),
      encoding::MakeField("Label", &R::label, "label"),
      encoding::MakeField("Domain", &R::domain, "domain", encoding::kOmitEmpty),
      encoding::MakeField("Metrics", &R::metrics, "metrics"),
      encoding::MakeField("IssueSeverity", &R::issue_severity, "issue_severity"),
      encoding::MakeField("FixSignals", &R::fix_signals, "fix_signals"),
      encoding::MakeField("CannibalizationClusters", &R::cannibalization_clusters,
                          "cannibalization_clusters"));
};

struct CompetitorQualityCompareRow {
  std::string metric_key;
  std::string metric_label;
  int64_t your_value = 0;
  int64_t best_competitor = 0;
  int64_t gap = 0;  // your value minus best
  bool lower_is_better = false;
  std::string status;

  bool operator==(const CompetitorQualityCompareRow&) const = default;

  using R = CompetitorQualityCompareRow;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("MetricKey", &R::metric_key, "metric_key"),
      encoding::MakeField("MetricLabel", &R::metric_label, "metric_label"),
      encoding::MakeField("YourValue", &R::your_value, "your_value"),
      encoding::MakeField("BestCompetitor", &R::best_competitor, "best_competitor"),
      encoding::MakeField("Gap", &R::gap, "gap"),
      encoding::MakeField("LowerIsBetter", &R::lower_is_better, "lower_is_better"),
      encoding::MakeField("Status", &R::status, "status"));
};

struct CompetitorEntityGapReport {
  int64_t property_id = 0;
  std::string property_name;
  std::string generated_at;  // local time, RFC 3339 with offset
  int64_t your_total_pages = 0;
  int64_t your_pages_with_entities = 0;
  // One per configured competitor, in configuration order.
  std::vector<CompetitorSiteSnapshot> competitors;
  std::vector<CompetitorEntityGapRow> rows;
  int64_t entities_compared = 0;
  int64_t leading_count = 0;
  int64_t gap_count = 0;  // "trailing" or "missing"
  int64_t shared_entities = 0;
  int64_t competitor_only_entities = 0;
  int64_t your_only_entities = 0;

  using R = CompetitorEntityGapReport;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &R::property_id, "property_id"),
      encoding::MakeField("PropertyName", &R::property_name, "property_name"),
      encoding::MakeField("GeneratedAt", &R::generated_at, "generated_at"),
      encoding::MakeField("YourTotalPages", &R::your_total_pages, "your_total_pages"),
      encoding::MakeField("YourPagesWithEntities", &R::your_pages_with_entities,
                          "your_pages_with_entities"),
      encoding::MakeField("Competitors", &R::competitors, "competitors"),
      encoding::MakeField("Rows", &R::rows, "rows"),
      encoding::MakeField("EntitiesCompared", &R::entities_compared, "entities_compared"),
      encoding::MakeField("LeadingCount", &R::leading_count, "leading_count"),
      encoding::MakeField("GapCount", &R::gap_count, "gap_count"),
      encoding::MakeField("SharedEntities", &R::shared_entities, "shared_entities"),
      encoding::MakeField("CompetitorOnlyEntities", &R::competitor_only_entities,
                          "competitor_only_entities"),
      encoding::MakeField("YourOnlyEntities", &R::your_only_entities, "your_only_entities"));
};

struct CompetitorTemplateGapReport {
  int64_t property_id = 0;
  std::string property_name;
  std::string generated_at;
  std::vector<CompetitorTemplateGapRow> rows;
  int64_t templates_compared = 0;
  int64_t gap_count = 0;

  using R = CompetitorTemplateGapReport;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &R::property_id, "property_id"),
      encoding::MakeField("PropertyName", &R::property_name, "property_name"),
      encoding::MakeField("GeneratedAt", &R::generated_at, "generated_at"),
      encoding::MakeField("Rows", &R::rows, "rows"),
      encoding::MakeField("TemplatesCompared", &R::templates_compared, "templates_compared"),
      encoding::MakeField("GapCount", &R::gap_count, "gap_count"));
};

struct CompetitorQualityReport {
  int64_t property_id = 0;
  std::string property_name;
  std::string generated_at;
  CompetitorSiteQualitySnapshot yours;
  std::vector<CompetitorSiteQualitySnapshot> competitors;
  std::vector<CompetitorQualityCompareRow> rows;

  using R = CompetitorQualityReport;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &R::property_id, "property_id"),
      encoding::MakeField("PropertyName", &R::property_name, "property_name"),
      encoding::MakeField("GeneratedAt", &R::generated_at, "generated_at"),
      encoding::MakeField("Yours", &R::yours, "yours"),
      encoding::MakeField("Competitors", &R::competitors, "competitors"),
      encoding::MakeField("Rows", &R::rows, "rows"));
};

// --- Entities ----------------------------------------------------------------

// One entity of a site: its name and category as first met, and the pages
// naming it (indexes into EntityMentions::urls, ascending, each once).
struct EntityMention {
  std::string name;
  std::string category;
  std::vector<uint32_t> pages;
};

struct EntityMentions {
  // Lower-cased name -> mention.
  absl::flat_hash_map<std::string, EntityMention> entities;
  // Pages with stored entities.
  int64_t pages_with_entities = 0;
  // The distinct trimmed page URLs the mentions point into.
  std::vector<std::string> urls;
};

// The entities named by the property's newest kCompetitorPageLimit pages
// with stored entities: people, places, organisations and events (categories
// "people", "places", "organizations", "events"), each trimmed non-empty
// name keyed by its lower-cased form; the first occurrence sets name and
// category. A page with a blank URL counts as a page with entities but
// names nothing. The read's error is returned.
absl::StatusOr<EntityMentions> EntityMentionCounts(const ContextPtr& ctx,
                                                   const storage::Queries& q,
                                                   int64_t property_id);

// The entity gap rows of your entities against each (domain, entities) of
// the competitors; an entity first met on a competitor takes its name and
// category from there.
std::vector<CompetitorEntityGapRow> BuildEntityGapRows(
    const EntityMentions& yours,
    const std::vector<std::pair<std::string, const EntityMentions*>>& competitors);

// --- Templates ---------------------------------------------------------------

// The template gap rows, templates merged by exact pattern (empty patterns
// skipped); a competitor's count becomes the best when it exceeds the best
// so far.
std::vector<CompetitorTemplateGapRow> BuildTemplateGapRows(
    const std::vector<UrlTemplate>& yours,
    const std::vector<std::pair<std::string, std::vector<UrlTemplate>>>& competitors);

// --- Quality -----------------------------------------------------------------

// The score of a security grade text (exact): "A+" 100, "A" 95, "A-" 90,
// "B+" 85, "B" 80, "B-" 75, "C+" 70, "C" 65, "C-" 60, "D+" 55, "D" 50, "D-"
// 45, "F" 30, anything else 0.
int64_t SecurityGradeScore(std::string_view grade);

// Issues of the property's newest kCompetitorPageLimit pages whose stored SEO
// list is a list of issues: severity "error", "warning", anything else
// counting as info. The read's error is returned.
absl::StatusOr<IssueSeverityBreakdown> IssueSeverityCounts(const ContextPtr& ctx,
                                                           storage::Database* db,
                                                           int64_t property_id);

// The quality snapshot of a property: its dashboard metrics (errors
// returned), its issue severities (errors returned), and its fix signals
// (broken and orphan page counts, 0 when they cannot be counted, and four
// figures of the metrics). Property id 0 gives an all-zero snapshot.
absl::StatusOr<CompetitorSiteQualitySnapshot> BuildSiteQualitySnapshot(
    const ContextPtr& ctx, const storage::Queries& q, storage::Database* db,
    int64_t property_id, std::string_view label, std::string_view domain);

// The comparison rows: the security grade row when there is a competitor,
// then one row per quality figure; without competitors every row has best 0
// and status "no_competitors".
std::vector<CompetitorQualityCompareRow> BuildQualityCompareRows(
    const std::vector<CompetitorSiteQualitySnapshot>& competitors,
    const CompetitorSiteQualitySnapshot& yours);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_COMPETITOR_H_
