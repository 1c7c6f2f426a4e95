/*
 * Fetches Search Console and GA4 figures for a property through the proxied service and mirrors
 * them into two database caches. One is a per-page cache keyed by property, URL and source; the
 * other holds whole GA4 answers keyed by kind, resource name and both dates.
 * GetAnalyticsPageReport and GetAnalyticsReport read the payload cache first, fall back to the
 * service and then write back, while GetSearchConsolePageAnalytics always calls the service.
 * ensureAnalyticsCacheForProperty drives the page-level fetches from the property's configured
 * ids, and analyticsCacheMaps reads the page cache back into maps keyed by url::MergeKey.
 */
#include "google/analytics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "encoding/json.h"
#include "google/accounts.h"
#include "url/keys.h"

namespace orbisk::google {
namespace {

// getGAReportCached compares with a strict greater-than, so an entry exactly this old is still
// fresh.
constexpr absl::Duration kGAReportCacheAge = absl::Hours(24);

std::string FormatDay(absl::CivilDay day) { return absl::FormatCivilTime(day); }

// Reads the overridable Now() clock in the local zone, so every date range follows the local
// calendar.
absl::CivilDay Today() { return absl::ToCivilDay(Now(), absl::LocalTimeZone()); }

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

bool HasValue(const storage::NullString& s) { return s.has_value() && !Blank(*s); }

// Figures arrive as floats; the cache keeps whole numbers, cut toward zero.
int64_t Truncate(double v) {
  // NaN and infinities become 0, and finite values at or beyond plus or minus 9.2e18 are clamped
  // to the int64 limits before the cast. For example, 12.9 clicks become 12 and -3.7 becomes -3.
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A Search Console page key as a full URL.
std::string PageKeyURL(std::string_view base, std::string_view key) {
  // A key that already carries a scheme is only normalised. A bare path is joined to the property
  // base, so "/blog/" becomes base + "/blog" after normalisation.
  if (key.find("://") != std::string_view::npos) return orbisk::url::NormalizeURL(key);
  return fullURLFromBaseAndPath(base, key);
}

std::string CacheKey(std::string_view kind, std::string_view resource, std::string_view start,
                     std::string_view end) {
  // absl::StrCat takes absl::string_view, so each std::string_view is rewrapped by pointer and
  // size.
  auto sv = [](std::string_view s) { return absl::string_view(s.data(), s.size()); };
  // For example, kind page_report, resource properties/123 and two dates give
  // "page_report|properties/123|start|end". The resource name is normalised before this point, so
  // ids with and without the prefix share one entry.
  return absl::StrCat(sv(kind), "|", sv(resource), "|", sv(start), "|", sv(end));
}

}  // namespace

DateRange defaultAnalyticsDateRange() {
  // The range ends yesterday and starts 28 days before that, so it covers 29 days. Civil-day
  // arithmetic crosses month and year borders: from the 1st of January the range runs from the 3rd
  // to the 31st of December.
  const absl::CivilDay end = Today() - 1;
  return {FormatDay(end - 28), FormatDay(end)};
}

DateRange defaultRefreshDateRange() {
  const absl::CivilDay end = Today();
  // Unlike the analytics range, this one includes today.
  return {FormatDay(end - 28), FormatDay(end)};
}

std::string fullURLFromBaseAndPath(std::string_view base_in, std::string_view path_in) {
  std::string base(TrimSpace(base_in));
  // One trailing slash is dropped before the emptiness check, so a base of only "/" counts as
  // empty and the path is returned untrimmed and unnormalised.
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::string(path_in);
  std::string path(TrimSpace(path_in));
  // A blank or root path yields the base alone, so the site root and "/" map to one URL.
  if (path.empty() || path == "/") return orbisk::url::NormalizeURL(base);
  // A missing leading slash is added, so "blog/a.html" joins as base + "/blog/a.html".
  if (path.front() != '/') path.insert(path.begin(), '/');
  // NormalizeURL also reshapes the joined URL: a trailing slash and a fragment do not survive, so
  // "/blog/" gives base + "/blog".
  return orbisk::url::NormalizeURL(base + path);
}

std::string GAResourceName(std::string_view id) {
  // substr clamps to the id's length, so a shorter id simply fails the comparison.
  if (id.substr(0, 11) == "properties/") return std::string(id);
  return absl::StrCat("properties/", absl::string_view(id.data(), id.size()));
}

std::string AnalyticsService::PropertyBaseURL(int64_t property_id) const {
  // Any failure to read the property becomes an empty base, and fullURLFromBaseAndPath then
  // returns paths without joining them.
  absl::StatusOr<storage::Property> property = q_->GetProperty(ctx_, property_id);
  if (!property.ok()) return "";
  return std::string(TrimSpace(property->url));
}

void AnalyticsService::ensureAnalyticsCacheForProperty(int64_t property_id,
                                                       std::string_view start_date,
                                                       std::string_view end_date) const {
  absl::StatusOr<storage::Property> property = q_->GetProperty(ctx_, property_id);
  // An unreadable property ends the refresh with nothing fetched.
  if (!property.ok()) return;
  DateRange range{std::string(start_date), std::string(end_date)};
  // If either date is blank, both are replaced, so a lone end date is discarded in favour of the
  // refresh range.
  if (Blank(start_date) || Blank(end_date)) range = defaultRefreshDateRange();
  // GA4 goes first and may be answered from the payload cache, which still rewrites the ga4 page
  // rows. The Search Console fetch always calls the service, and both results and errors are
  // dropped.
  if (HasValue(property->ga_property_id)) {
    (void)GetAnalyticsPageReport(property_id, *property->ga_property_id, range.start, range.end);
  }
  if (HasValue(property->gsc_site_url)) {
    (void)GetSearchConsolePageAnalytics(property_id, *property->gsc_site_url, range.start,
                                        range.end);
  }
}

absl::StatusOr<std::vector<SearchAnalyticsRow>> AnalyticsService::GetSearchConsolePageAnalytics(
    int64_t property_id, std::string_view gsc_site, std::string_view start_date,
    std::string_view end_date) const {
  // Token and e-mail are resolved before the query, so a missing token fails without any request.
  ASSIGN_OR_RETURN(CallParams params, gscCallParamsForProperty(ctx_, db_, property_id));
  ASSIGN_OR_RETURN(std::vector<SearchAnalyticsRow> rows,
                   QuerySearchAnalytics(ctx_, params.token, params.email, gsc_site, 5000, "",
                                        start_date, end_date, {"page"}));
  // The base is read once per call and reused for every row.
  const std::string base = PropertyBaseURL(property_id);
  for (const SearchAnalyticsRow& row : rows) {
    // Rows without keys are left out of the cache but still returned to the caller.
    if (row.keys.empty()) continue;
    storage::UpsertAnalyticsCacheParams p;
    p.property_id = property_id;
    p.url = PageKeyURL(base, TrimSpace(row.keys[0]));
    p.source = "gsc";
    // Only clicks and impressions are set, truncated, for gsc rows; the GA4 fields of p stay
    // unset.
    p.clicks = Truncate(row.clicks);
    p.impressions = Truncate(row.impressions);
    (void)q_->UpsertAnalyticsCache(ctx_, p);
  }
  return rows;
}

void AnalyticsService::StoreGA4Pages(int64_t property_id, std::string_view base,
                                     const AnalyticsPageMap& pages) const {
  // Each page path is expanded to a full URL against the base; the Search Console fields of these
  // rows stay unset.
  for (const auto& [path, stats] : pages) {
    storage::UpsertAnalyticsCacheParams p;
    p.property_id = property_id;
    p.url = fullURLFromBaseAndPath(base, path);
    p.source = "ga4";
    p.sessions = stats.sessions;
    p.page_views = stats.page_views;
    p.bounce_rate = stats.bounce_rate;
    p.avg_session_duration = stats.average_session_duration;
    (void)q_->UpsertAnalyticsCache(ctx_, p);
  }
}

absl::StatusOr<AnalyticsPageMap> AnalyticsService::GetAnalyticsPageReport(
    int64_t property_id, std::string_view ga_property_id, std::string_view start_date,
    std::string_view end_date) const {
  if (ga_property_id.empty()) return absl::InvalidArgumentError("GA property ID is required");
  const std::string resource = GAResourceName(ga_property_id);
  const std::string base = PropertyBaseURL(property_id);
  const std::string key = CacheKey("page_report", resource, start_date, end_date);
  // A hit whose payload does not parse falls through to a fresh fetch, and that fetch overwrites
  // the broken entry.
  if (auto [payload, found] = getGAReportCached(key); found) {
    AnalyticsPageMap cached;
    if (encoding::FromJSON(payload, &cached).ok()) {
      // Cached answers are still written into the page cache, so a refresh repopulates the ga4
      // rows without sending a request.
      StoreGA4Pages(property_id, base, cached);
      return cached;
    }
  }
  ASSIGN_OR_RETURN(std::unique_ptr<net::Client> client,
                   analyticsProxyClient(ctx_, db_, property_id));
  ASSIGN_OR_RETURN(AnalyticsPageMap pages,
                   RunPageReport(ctx_, *client, resource, start_date, end_date));
  // The payload is cached before the page rows are stored, and a failed write does not fail the
  // call.
  setGAReportCached(key, encoding::ToJSON(pages));
  StoreGA4Pages(property_id, base, pages);
  return pages;
}

absl::StatusOr<AnalyticsReport> AnalyticsService::GetAnalyticsReport(
    int64_t property_id, std::string_view ga_property_id, std::string_view start_date,
    std::string_view end_date) const {
  if (ga_property_id.empty()) return absl::InvalidArgumentError("property ID is required");
  const std::string resource = GAResourceName(ga_property_id);
  const std::string key = CacheKey("report", resource, start_date, end_date);
  if (auto [payload, found] = getGAReportCached(key); found) {
    AnalyticsReport cached;
    if (encoding::FromJSON(payload, &cached).ok()) return cached;
  }
  ASSIGN_OR_RETURN(std::unique_ptr<net::Client> client,
                   analyticsProxyClient(ctx_, db_, property_id));
  absl::StatusOr<AnalyticsReport> report =
      RunReport(ctx_, *client, resource, start_date, end_date);
  if (!report.ok()) {
    // Only a re-authorisation error becomes a successful report with needs_google_reconnect. It
    // returns before the cache write, so any existing entry is left untouched.
    if (IsReauthRequired(report.status())) {
      AnalyticsReport reconnect;
      reconnect.needs_google_reconnect = true;
      return reconnect;
    }
    return report.status();
  }
  // Only successful reports reach the cache; every other error returns without writing.
  setGAReportCached(key, encoding::ToJSON(*report));
  return report;
}

std::pair<std::string, bool> AnalyticsService::getGAReportCached(std::string_view key) const {
  absl::StatusOr<storage::GetGAReportCacheRow> row = q_->GetGAReportCache(ctx_, key);
  // Any read error, including a missing row, counts as a miss.
  if (!row.ok()) return {"", false};
  absl::Time updated;
  std::string err;
  // updated_at is parsed as UTC in the "YYYY-MM-DD HH:MM:SS" form; an unparsable stamp counts as a
  // miss.
  if (!absl::ParseTime("%Y-%m-%d %H:%M:%S", row->updated_at, absl::UTCTimeZone(), &updated,
                       &err)) {
    return {"", false};
  }
  // An entry exactly 24 hours old is still served; one second more makes it a miss.
  if (Now() - updated > kGAReportCacheAge) return {"", false};
  return {std::move(row->payload_json), true};
}

void AnalyticsService::setGAReportCached(std::string_view key, std::string_view payload) const {
  // Empty payloads are never stored.
  if (payload.empty()) return;
  (void)q_->UpsertGAReportCache(ctx_, key, payload);
}

std::pair<CachedMetricsMap, CachedMetricsMap> AnalyticsService::analyticsCacheMaps(
    int64_t property_id) const {
  std::pair<CachedMetricsMap, CachedMetricsMap> maps;
  if (absl::StatusOr<std::vector<storage::AnalyticsPageCache>> rows =
          q_->GetAnalyticsCache(ctx_, property_id, "gsc");
      rows.ok()) {
    for (const storage::AnalyticsPageCache& row : *rows) {
      // Several stored URLs can share one merge key, such as scheme, www or trailing-slash
      // variants. Each figure takes its largest value independently, so one key may combine the
      // clicks of one row with the impressions of another.
      std::string key = orbisk::url::MergeKey(row.url);
      // URLs whose merge key is empty are dropped.
      if (key.empty()) continue;
      // operator[] creates a zeroed entry, so a key whose rows have only NULL figures still
      // appears with zeros.
      cachedMetrics& m = maps.first[key];
      if (row.clicks.has_value()) m.clicks = std::max(m.clicks, *row.clicks);
      if (row.impressions.has_value()) m.impressions = std::max(m.impressions, *row.impressions);
    }
  }
  if (absl::StatusOr<std::vector<storage::AnalyticsPageCache>> rows =
          q_->GetAnalyticsCache(ctx_, property_id, "ga4");
      rows.ok()) {
    for (const storage::AnalyticsPageCache& row : *rows) {
      std::string key = orbisk::url::MergeKey(row.url);
      if (key.empty()) continue;
      // GA4 rows go to the second map and fill only sessions and page views; bounce rate and
      // duration are not read back.
      cachedMetrics& m = maps.second[key];
      if (row.sessions.has_value()) m.sessions = std::max(m.sessions, *row.sessions);
      if (row.page_views.has_value()) m.pageViews = std::max(m.pageViews, *row.page_views);
    }
  }
  return maps;
}

TopQueryMap AnalyticsService::topQueriesByPageURL(int64_t property_id, std::string_view gsc_site,
                                                  std::string_view start_date,
                                                  std::string_view end_date) const {
  TopQueryMap top;
  // Every failure in this function returns the empty map rather than an error.
  absl::StatusOr<CallParams> params = gscCallParamsForProperty(ctx_, db_, property_id);
  if (!params.ok()) return top;
  absl::StatusOr<std::vector<SearchAnalyticsRow>> rows =
      QuerySearchAnalytics(ctx_, params->token, params->email, gsc_site, 5000, "", start_date,
                           end_date, {"page", "query"});
  if (!rows.ok()) return top;
  const std::string base = PropertyBaseURL(property_id);
  for (const SearchAnalyticsRow& row : *rows) {
    if (row.keys.size() < 2) continue;
    std::string page(TrimSpace(row.keys[0]));
    // Pages that already carry a scheme are kept as given; MergeKey is what brings both forms to
    // one key.
    if (page.find("://") == std::string::npos) page = fullURLFromBaseAndPath(base, page);
    const std::string key = orbisk::url::MergeKey(page);
    const int64_t clicks = Truncate(row.clicks);
    auto it = top.find(key);
    // Only strictly more clicks replace an entry, so among equal clicks the first row of the
    // answer wins: "wax" and "tie" at 3 clicks on one page keep "wax".
    if (it == top.end() || clicks > it->second.Clicks) {
      // Position is copied as the service returns it; only clicks are truncated.
      top[key] = topQueryEntry{std::string(TrimSpace(row.keys[1])), clicks, row.position};
    }
  }
  return top;
}

absl::StatusOr<std::vector<CannibalizationCluster>>
AnalyticsService::GetSearchConsoleCannibalizationClusters(int64_t property_id,
                                                          std::string_view gsc_site,
                                                          std::string_view start_date,
                                                          std::string_view end_date) const {
  ASSIGN_OR_RETURN(CallParams params, gscCallParamsForProperty(ctx_, db_, property_id));
  ASSIGN_OR_RETURN(std::vector<SearchAnalyticsRow> rows,
                   QuerySearchAnalytics(ctx_, params.token, params.email, gsc_site, 5000, "",
                                        start_date, end_date, {"query", "page"}));
  std::vector<CannibalizationCluster> clusters;
  // Maps each query to its cluster's index, so clusters keep the order of first appearance and
  // pages keep answer order.
  absl::flat_hash_map<std::string, size_t> index;
  for (const SearchAnalyticsRow& row : rows) {
    // Rows with an empty query or page are dropped before grouping.
    if (row.keys.size() < 2 || row.keys[0].empty() || row.keys[1].empty()) continue;
    auto [it, added] = index.try_emplace(row.keys[0], clusters.size());
    if (added) clusters.push_back({row.keys[0], {}});
    clusters[it->second].pages.push_back(
        {row.keys[1], Truncate(row.clicks), Truncate(row.impressions), row.position});
  }
  // Single-page queries are removed before sorting.
  std::erase_if(clusters, [](const CannibalizationCluster& c) { return c.pages.size() < 2; });
  auto total_clicks = [](const CannibalizationCluster& c) {
    int64_t sum = 0;
    for (const CannibalizationPage& p : c.pages) sum += p.clicks;
    return sum;
  };
  // Total clicks are recomputed on every comparison; equal totals fall back to byte-wise query
  // order.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [&](const CannibalizationCluster& a, const CannibalizationCluster& b) {
                     const int64_t ca = total_clicks(a), cb = total_clicks(b);
                     if (ca != cb) return ca > cb;
                     return a.query < b.query;
                   });
  return clusters;
}

}  // namespace orbisk::google
