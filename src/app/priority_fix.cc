// The impact ranking and the prioritised fix list of the service object.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "app/app_service.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "google/proxy.h"
#include "reports/page_lists.h"
#include "reports/stored_pages.h"

namespace orbisk::app {
namespace {

// Days of Search Console data the cannibalisation clusters look at.
constexpr int kCannibalizationDays = 30;

// True when any page has a positive click, impression, session or page-view count; an empty map
// gives false.
bool HasFigures(const reports::TrafficMap& traffic) {
  return std::any_of(traffic.begin(), traffic.end(), [](const auto& entry) {
    const reports::PageTraffic& t = entry.second;
    return t.clicks > 0 || t.impressions > 0 || t.sessions > 0 || t.page_views > 0;
  });
}

// Turns a refresh outcome into a message for the caller. A reauthorisation error gets a reconnect
// hint and any other error its own message. A refresh with no site or GA4 property configured gets
// a setup hint, and success gives an empty string.
std::string RefreshProblem(const google::AnalyticsService::RefreshOutcome& outcome) {
  if (!outcome.status.ok()) {
    if (google::IsReauthRequired(outcome.status)) {
      return "the Google authorisation has lapsed; reconnect the Google account";
    }
    return std::string(outcome.status.message());
  }
  if (!outcome.configured) {
    return "no Search Console site or GA4 property is set (orbisk properties configure sets "
           "them)";
  }
  return "";
}

// Formats the day in absl's civil-day form, year-month-day.
std::string LocalDay(absl::CivilDay day) { return absl::FormatCivilTime(day); }

}  // namespace

reports::TrafficMap AppService::priorityFixMetricsByURL(int64_t property_id) const {
  return reports::PriorityFixTraffic(ctx_, db_, property_id);
}

// Ranks every impact candidate and returns one page of them. A page or limit below 1 falls back to
// 1 or the default limit. For example, page 3 with limit 20 takes ranks 40 to 59, and a page past
// the end returns no results with the total still set.
absl::StatusOr<reports::PagedResults> AppService::ListHighImpactResultsForProperty(
    int64_t property_id, int page, int limit) const {
  logCall("ListHighImpactResultsForProperty",
          {{"property_id", property_id}, {"page", page}, {"limit", limit}});
  if (queries_ == nullptr || db_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  // Makes sure the property's analytics cache is loaded before the traffic figures are read below.
  analytics_.ensureAnalyticsCacheForProperty(property_id, "", "");
  ASSIGN_OR_RETURN(std::vector<model::Result> pages,
                   reports::ReadImpactCandidates(ctx_, *queries_, property_id,
                                                 priorityFixMetricsByURL(property_id)));
  std::vector<model::Result> ranked = reports::RankByImpact(std::move(pages));
  if (limit < 1) limit = reports::kDefaultPriorityFixLimit;
  if (page < 1) page = 1;
  reports::PagedResults out;
  out.total = static_cast<int64_t>(ranked.size());
  out.page = page;
  out.limit = limit;
  // 64-bit arithmetic keeps a large page times limit from overflowing int.
  const int64_t offset = (static_cast<int64_t>(page) - 1) * limit;
  if (offset < out.total) {
    const auto first = ranked.begin() + offset;
    const auto last = ranked.begin() + std::min<int64_t>(out.total, offset + limit);
    out.results.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  return out;
}

// Collects each input of the fix list: traffic, top queries, snapshot issues, high-impact pages,
// broken links, orphans and cannibalisation clusters. Each source that fails stays empty instead
// of failing the list. *traffic, when given, reports whether figures exist and any refresh
// problem.
std::vector<reports::PriorityFixItem> AppService::GetPriorityFixList(
    int64_t property_id, int limit, TrafficFigures* traffic) const {
  logCall("GetPriorityFixList", {{"property_id", property_id}, {"limit", limit}});
  TrafficFigures figures;
  if (queries_ == nullptr || db_ == nullptr) {
    figures.problem = "app not initialised";
    if (traffic != nullptr) *traffic = figures;
    return {};
  }
  // Refreshes the cache and keeps the outcome, so the caller can learn why figures may be missing.
  const google::AnalyticsService::RefreshOutcome refreshed =
      analytics_.refreshAnalyticsCache(property_id, "", "");
  reports::PriorityFixSources sources;
  sources.traffic = priorityFixMetricsByURL(property_id);
  // available and problem are set independently, so figures can be available while problem still
  // reports a failed refresh.
  figures.available = HasFigures(sources.traffic);
  figures.problem = RefreshProblem(refreshed);

  std::optional<std::string> gsc_site;
  // Top queries and cannibalisation clusters need a Search Console site that is not blank; without
  // one, both stay empty.
  if (absl::StatusOr<storage::Property> property = queries_->GetProperty(ctx_, property_id);
      property.ok() && property->gsc_site_url.has_value() &&
      !TrimSpace(*property->gsc_site_url).empty()) {
    gsc_site = *property->gsc_site_url;
    const google::DateRange range = google::defaultAnalyticsDateRange();
    sources.top_queries =
        analytics_.topQueriesByPageURL(property_id, *gsc_site, range.start, range.end);
  }
  // Issue counts come only from the latest snapshot, and only when one exists.
  if (std::optional<reports::snapshotMeta> latest = latestSnapshotMeta(property_id)) {
    sources.snapshot_issues = snapshotIssueCountsByURL(latest->ID);
  }
  if (limit < 1) limit = reports::kDefaultPriorityFixLimit;

  // Without any traffic figure every impact score is 0; the pages are then
  // ranked by what the crawl found on them.
  if (figures.available) {
    if (auto top = reports::TopImpactResults(ctx_, *queries_, property_id, sources.traffic, limit);
        top.ok()) {
      sources.high_impact = *std::move(top);
    }
  } else if (auto pages = reports::ReadImpactCandidates(ctx_, *queries_, property_id,
                                                        sources.traffic);
             pages.ok()) {
    // With no traffic figures, candidates are ranked by their crawl-only score and then cut to
    // limit.
    sources.high_impact =
        reports::RankByScore(*std::move(pages), reports::crawlOnlyScoreForResult);
    if (sources.high_impact.size() > static_cast<size_t>(limit)) {
      sources.high_impact.resize(static_cast<size_t>(limit));
    }
  }
  // Broken links and orphans are read as page 1 of limit rows, with Total::kSkip passed for the
  // total.
  if (auto broken = reports::ListBrokenLinks(ctx_, *queries_, property_id, 1, limit,
                                             reports::Total::kSkip);
      broken.ok()) {
    sources.broken = std::move(broken->results);
  }
  if (auto orphans = reports::ListOrphanPages(ctx_, *queries_, property_id, 1, limit,
                                              reports::Total::kSkip);
      orphans.ok()) {
    sources.orphans = std::move(orphans->results);
  }
  if (gsc_site.has_value()) {
    // The cluster window runs from kCannibalizationDays (30) days before today to today, with days
    // taken in the local time zone.
    const absl::CivilDay today = absl::ToCivilDay(Now(), absl::LocalTimeZone());
    if (auto clusters = analytics_.GetSearchConsoleCannibalizationClusters(
            property_id, *gsc_site, LocalDay(today - kCannibalizationDays), LocalDay(today));
        clusters.ok()) {
      sources.clusters = *std::move(clusters);
    }
  }

  // Maps a URL to its stored page id and, when the row loads, its status code (0 when unset) and
  // X-Robots-Tag (empty when unset). An unknown URL gives nullopt. A row that fails to load still
  // yields the id with default fields.
  const reports::StoredPageLookup lookup =
      [this, property_id](std::string_view url) -> std::optional<reports::StoredPageRef> {
    absl::StatusOr<std::string> id =
        reports::GetScrapeResultIDByPropertyAndURL(ctx_, *queries_, property_id, url);
    if (!id.ok()) return std::nullopt;
    reports::StoredPageRef ref;
    ref.id = *id;
    if (absl::StatusOr<storage::ScrapeResult> row = queries_->GetScrapeResult(ctx_, *id);
        row.ok()) {
      ref.status_code = static_cast<int>(row->status_code.value_or(0));
      ref.x_robots_tag = row->x_robots_tag.value_or("");
    }
    return ref;
  };
  std::vector<reports::PriorityFixItem> items =
      reports::BuildPriorityFixList(sources, limit, lookup);
  // On this path *traffic is written only after the list is built.
  if (traffic != nullptr) *traffic = figures;
  return items;
}

}  // namespace orbisk::app
