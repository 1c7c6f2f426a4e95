// The site model operations of the service object: URL templates, linking
// reports, schema coverage and the competitor comparison.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "app/app_service.h"
#include "common/status_macros.h"
#include "common/time.h"
#include "storage/settings.h"
#include "storage/sqlite.h"

namespace orbisk::app {
namespace {

// Log fields for the methods whose only argument is the property id.
nlohmann::json PropertyField(int64_t property_id) {
  return nlohmann::json{{"property_id", property_id}};
}

// Local-time RFC 3339 stamp put on each report as it is returned.
std::string GeneratedAt() { return FormatRFC3339Local(Now()); }

}  // namespace

// Both hooks are replaced together under inputs_mu_. An empty hook turns that input off:
// RefreshAnalytics then does nothing, and Traffic reads the analytics cache.
void AppService::SetAnalyticsInputs(AnalyticsRefresh refresh, TrafficSource traffic) {
  absl::MutexLock lock(&inputs_mu_);
  analytics_refresh_ = std::move(refresh);
  traffic_source_ = std::move(traffic);
}

// The hook is copied under the lock and called after the lock is released. A slow hook therefore
// never holds inputs_mu_, and a hook that calls SetAnalyticsInputs cannot deadlock on the mutex.
void AppService::RefreshAnalytics(int64_t property_id) const {
  AnalyticsRefresh refresh;
  {
    absl::MutexLock lock(&inputs_mu_);
    refresh = analytics_refresh_;
  }
  if (refresh) refresh(property_id);
}

// Uses the same copy-then-call pattern; without a source, traffic comes from the analytics cache.
reports::TrafficMap AppService::Traffic(int64_t property_id) const {
  TrafficSource source;
  {
    absl::MutexLock lock(&inputs_mu_);
    source = traffic_source_;
  }
  if (source) return source(property_id);
  return reports::TrafficFromAnalyticsCache(ctx_, *queries_, property_id);
}

// Guard run first by every report getter in this file. It gives FailedPrecondition when any of
// ctx_, queries_ or db_ is null, and InvalidArgument only for id 0, so negative ids pass.
absl::Status AppService::requireCompetitors(int64_t property_id) const {
  if (ctx_ == nullptr || queries_ == nullptr || db_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  if (property_id == 0) return absl::InvalidArgumentError("invalid property id");
  return absl::OkStatus();
}

// Returns the crawl property to compare with, or 0 to skip this competitor.
int64_t AppService::ComparableCrawlProperty(int64_t property_id,
                                            const storage::PropertyCompetitor& competitor) const {
  const int64_t id = competitor.crawl_property_id;
  // 0 means no crawl is linked, and an equal id would compare the property with itself.
  if (id == 0 || id == property_id) return 0;
  absl::StatusOr<storage::Property> crawl = queries_->GetProperty(ctx_, id);
  // Only a not-found error drops the competitor. Any other lookup error keeps the id, and the
  // callers then skip that competitor if its own queries fail.
  if (!crawl.ok() && storage::IsNoRows(crawl.status())) return 0;
  return id;
}

// --- URL templates, linking, schema coverage -----------------------------------

absl::StatusOr<std::vector<reports::UrlTemplate>> AppService::GetUrlTemplatesForProperty(
    int64_t property_id) const {
  // Unlike the getters below, this one neither logs the call nor refreshes analytics.
  RETURN_IF_ERROR(requireCompetitors(property_id));
  return reports::UrlTemplatesForProperty(ctx_, *queries_, property_id);
}

absl::StatusOr<std::vector<reports::HubPageRow>> AppService::GetHubPagesForProperty(
    int64_t property_id, int32_t limit) const {
  logCall("GetHubPagesForProperty", {{"property_id", property_id}, {"limit", limit}});
  RETURN_IF_ERROR(requireCompetitors(property_id));
  // The refresh runs before Traffic is read, so HubPages gets traffic from the refreshed data.
  // Because validation comes first, an invalid id never triggers a refresh.
  RefreshAnalytics(property_id);
  return reports::HubPages(ctx_, db_, property_id, Traffic(property_id), limit);
}

absl::StatusOr<std::vector<reports::LinkOpportunityRow>>
AppService::GetLinkOpportunitiesForProperty(int64_t property_id, int32_t limit) const {
  logCall("GetLinkOpportunitiesForProperty", {{"property_id", property_id}, {"limit", limit}});
  RETURN_IF_ERROR(requireCompetitors(property_id));
  RefreshAnalytics(property_id);
  return reports::LinkOpportunities(ctx_, *queries_, property_id, limit);
}

absl::StatusOr<std::vector<reports::TopicCoverageRow>> AppService::GetTopicCoverageForProperty(
    int64_t property_id) const {
  RETURN_IF_ERROR(requireCompetitors(property_id));
  RefreshAnalytics(property_id);
  return reports::TopicCoverage(ctx_, *queries_, property_id);
}

absl::StatusOr<reports::SchemaCoverage> AppService::GetSchemaCoverageForProperty(
    int64_t property_id, int32_t page_limit) const {
  logCall("GetSchemaCoverageForProperty",
          {{"property_id", property_id}, {"page_limit", page_limit}});
  RETURN_IF_ERROR(requireCompetitors(property_id));
  // The JSON-LD validation mode is read from the property's settings at each call.
  return reports::SchemaCoverageForProperty(
      ctx_, *queries_, property_id, page_limit,
      storage::jsonldValidationMode(ctx_, db_, property_id));
}

// --- Competitor comparison -------------------------------------------------------

absl::StatusOr<reports::CompetitorEntityGapReport> AppService::GetCompetitorEntityGapAnalysis(
    int64_t property_id) const {
  logCall("GetCompetitorEntityGapAnalysis", PropertyField(property_id));
  RETURN_IF_ERROR(requireCompetitors(property_id));
  reports::CompetitorEntityGapReport report;
  report.property_id = property_id;
  // A missing property fails the whole report, as does a failure to read its competitor list
  // below.
  ASSIGN_OR_RETURN(storage::Property property, queries_->GetProperty(ctx_, property_id));
  report.property_name = property.name;
  std::vector<storage::PropertyCompetitor> configured;
  RETURN_IF_ERROR(storage::GetPropertyCompetitors(ctx_, db_, property_id, &configured));
  // Your own totals propagate errors, while competitor figures use value_or(0) or are skipped, so
  // a competitor's failure never fails the report.
  ASSIGN_OR_RETURN(report.your_total_pages,
                   queries_->CountScrapeResultsByProperty(ctx_, property_id));
  ASSIGN_OR_RETURN(reports::EntityMentions yours,
                   reports::EntityMentionCounts(ctx_, *queries_, property_id));
  report.your_pages_with_entities = yours.pages_with_entities;

  // The mentions are kept apart from the list the rows point into, so that
  // growing it moves nothing they refer to.
  std::vector<std::unique_ptr<reports::EntityMentions>> kept;
  // Each pair holds a competitor domain and a pointer into kept, which stays valid for as long as
  // kept lives.
  std::vector<std::pair<std::string, const reports::EntityMentions*>> compared;
  for (const storage::PropertyCompetitor& c : configured) {
    // Every configured competitor gets a snapshot entry, even when it is skipped; its crawl fields
    // then keep their defaults.
    reports::CompetitorSiteSnapshot snapshot;
    snapshot.domain = c.domain;
    snapshot.name = c.name;
    const int64_t crawl_id = ComparableCrawlProperty(property_id, c);
    if (crawl_id != 0) {
      snapshot.crawl_property_id = crawl_id;
      snapshot.total_pages = queries_->CountScrapeResultsByProperty(ctx_, crawl_id).value_or(0);
      absl::StatusOr<reports::EntityMentions> mentions =
          reports::EntityMentionCounts(ctx_, *queries_, crawl_id);
      if (mentions.ok()) {
        snapshot.pages_with_entities = mentions->pages_with_entities;
        snapshot.entity_count = static_cast<int64_t>(mentions->entities.size());
        kept.push_back(std::make_unique<reports::EntityMentions>(*std::move(mentions)));
        // Only competitors whose mention counts loaded take part in the row comparison.
        compared.emplace_back(c.domain, kept.back().get());
      }
    }
    report.competitors.push_back(std::move(snapshot));
  }

  report.rows = reports::BuildEntityGapRows(yours, compared);
  report.entities_compared = static_cast<int64_t>(report.rows.size());
  // A row counts at most once as leading or as a gap. It also counts in at most one of shared,
  // competitor-only and your-only.
  for (const reports::CompetitorEntityGapRow& row : report.rows) {
    if (row.status == reports::kStatusLeading) ++report.leading_count;
    if (row.status == reports::kStatusTrailing || row.status == reports::kStatusMissing) {
      ++report.gap_count;
    }
    // For example, your_page_count 3 with max_competitor 0 counts as your-only, 0 with 5 as
    // competitor-only, and 0 with 0 in none of the three.
    if (row.your_page_count > 0 && row.max_competitor > 0) ++report.shared_entities;
    if (row.your_page_count == 0 && row.max_competitor > 0) ++report.competitor_only_entities;
    if (row.your_page_count > 0 && row.max_competitor == 0) ++report.your_only_entities;
  }
  report.generated_at = GeneratedAt();
  return report;
}

// Unlike the entity report, competitors without a comparable crawl or whose template lookup fails
// are left out of the result entirely.
absl::StatusOr<reports::CompetitorTemplateGapReport> AppService::GetCompetitorTemplateGap(
    int64_t property_id) const {
  logCall("GetCompetitorTemplateGap", PropertyField(property_id));
  RETURN_IF_ERROR(requireCompetitors(property_id));
  reports::CompetitorTemplateGapReport report;
  report.property_id = property_id;
  ASSIGN_OR_RETURN(storage::Property property, queries_->GetProperty(ctx_, property_id));
  report.property_name = property.name;
  ASSIGN_OR_RETURN(std::vector<reports::UrlTemplate> yours,
                   reports::UrlTemplatesForProperty(ctx_, *queries_, property_id));
  std::vector<storage::PropertyCompetitor> configured;
  RETURN_IF_ERROR(storage::GetPropertyCompetitors(ctx_, db_, property_id, &configured));
  std::vector<std::pair<std::string, std::vector<reports::UrlTemplate>>> compared;
  for (const storage::PropertyCompetitor& c : configured) {
    const int64_t crawl_id = ComparableCrawlProperty(property_id, c);
    if (crawl_id == 0) continue;
    absl::StatusOr<std::vector<reports::UrlTemplate>> templates =
        reports::UrlTemplatesForProperty(ctx_, *queries_, crawl_id);
    if (templates.ok()) compared.emplace_back(c.domain, *std::move(templates));
  }
  report.rows = reports::BuildTemplateGapRows(yours, compared);
  report.templates_compared = static_cast<int64_t>(report.rows.size());
  for (const reports::CompetitorTemplateGapRow& row : report.rows) {
    // Trailing and missing rows are the gaps; leading rows are not counted here.
    if (row.status == reports::kStatusTrailing || row.status == reports::kStatusMissing) {
      ++report.gap_count;
    }
  }
  report.generated_at = GeneratedAt();
  return report;
}

absl::StatusOr<reports::CompetitorQualityReport> AppService::GetCompetitorQualityComparison(
    int64_t property_id) const {
  logCall("GetCompetitorQualityComparison", PropertyField(property_id));
  RETURN_IF_ERROR(requireCompetitors(property_id));
  reports::CompetitorQualityReport report;
  report.property_id = property_id;
  ASSIGN_OR_RETURN(storage::Property property, queries_->GetProperty(ctx_, property_id));
  report.property_name = property.name;
  // Your side is labelled "Your site" with an empty domain.
  ASSIGN_OR_RETURN(report.yours, reports::BuildSiteQualitySnapshot(ctx_, *queries_, db_,
                                                                   property_id, "Your site", ""));
  std::vector<storage::PropertyCompetitor> configured;
  RETURN_IF_ERROR(storage::GetPropertyCompetitors(ctx_, db_, property_id, &configured));
  for (const storage::PropertyCompetitor& c : configured) {
    const int64_t crawl_id = ComparableCrawlProperty(property_id, c);
    if (crawl_id == 0) continue;
    absl::StatusOr<reports::CompetitorSiteQualitySnapshot> snapshot =
        reports::BuildSiteQualitySnapshot(ctx_, *queries_, db_, crawl_id,
                                          c.name.empty() ? c.domain : c.name, c.domain);
    if (snapshot.ok()) report.competitors.push_back(*std::move(snapshot));
  }
  // Rows are built only from the competitor snapshots that loaded.
  report.rows = reports::BuildQualityCompareRows(report.competitors, report.yours);
  report.generated_at = GeneratedAt();
  return report;
}

}  // namespace orbisk::app
