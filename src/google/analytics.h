// Search Console and GA4 figures for a property's reports: fetched through
// the product web service (proxy.h) and kept in two caches of the database,
// the per-page cache (analytics_page_cache, one row per property, page URL
// and source "gsc" or "ga4") and the GA4 payload cache (ga_report_cache,
// entries used for 24 hours). On top of them: the default date ranges, the
// per-page lookup maps by URL key, the top query of each page, the query
// cannibalisation clusters and the site-wide GA4 totals.
//
//   AnalyticsService google(ctx, queries, db);
//   google.ensureAnalyticsCacheForProperty(3, "", "");   // refresh, never fails
//   auto [gsc, ga4] = google.analyticsCacheMaps(3);
//
// A lapsed Google authorisation makes GetAnalyticsReport return a report
// with only needs_google_reconnect set; the other operations return the
// re-authorisation error like any other, or swallow it where they swallow
// errors. Cache writes never fail an operation.
//
// Thread-safety: safe for concurrent use as far as the Queries given is
// (see storage/queries.h); every call works synchronously on the caller's
// thread.
#ifndef ORBISK_GOOGLE_ANALYTICS_H_
#define ORBISK_GOOGLE_ANALYTICS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "google/proxy.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::google {

// Cached figures of one URL key.
struct cachedMetrics {
  int64_t clicks = 0;
  int64_t impressions = 0;
  int64_t sessions = 0;
  int64_t pageViews = 0;

  bool operator==(const cachedMetrics&) const = default;
};

// URL key -> figures.
using CachedMetricsMap = absl::flat_hash_map<std::string, cachedMetrics>;

struct topQueryEntry {
  std::string Query;
  int64_t Clicks = 0;
  double Position = 0;

  bool operator==(const topQueryEntry&) const = default;
};

using TopQueryMap = absl::flat_hash_map<std::string, topQueryEntry>;

struct CannibalizationPage {
  std::string url;
  int64_t clicks = 0;
  int64_t impressions = 0;
  double position = 0;

  bool operator==(const CannibalizationPage&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &CannibalizationPage::url, "url"),
      encoding::MakeField("Clicks", &CannibalizationPage::clicks, "clicks"),
      encoding::MakeField("Impressions", &CannibalizationPage::impressions, "impressions"),
      encoding::MakeField("Position", &CannibalizationPage::position, "position"));
};

struct CannibalizationCluster {
  std::string query;
  std::vector<CannibalizationPage> pages;

  bool operator==(const CannibalizationCluster&) const = default;

  static constexpr auto kFields =
      std::make_tuple(encoding::MakeField("Query", &CannibalizationCluster::query, "query"),
                      encoding::MakeField("Pages", &CannibalizationCluster::pages, "pages"));
};

struct DateRange {
  std::string start;  // YYYY-MM-DD, local calendar
  std::string end;

  bool operator==(const DateRange&) const = default;
};

// `defaultAnalyticsDateRange`: end = yesterday, start = end minus 28 days
// (29 days, today excluded), from Now() in the local time zone.
DateRange defaultAnalyticsDateRange();
// The range a refresh uses when a date is missing: end = today, start =
// today minus 28 days.
DateRange defaultRefreshDateRange();

// `fullURLFromBaseAndPath`: the base trimmed and stripped of one trailing
// "/" (an empty base returns `path` as given); a blank path or "/" gives
// the normalised base; otherwise the normalised URL of base + path, with a
// "/" put before a path that lacks one.
std::string fullURLFromBaseAndPath(std::string_view base, std::string_view path);

// The GA4 resource name: `id` when it starts with "properties/", else
// "properties/" + id.
std::string GAResourceName(std::string_view id);

class AnalyticsService {
 public:
  // `queries` and `db` must outlive the service.
  AnalyticsService(ContextPtr ctx, const storage::Queries* queries, storage::Database* db)
      : ctx_(std::move(ctx)), q_(queries), db_(db) {}

  // Refreshes the per-page cache of the property for the dates (both
  // non-blank), else for defaultRefreshDateRange: GA4 page figures when the
  // property has a GA4 id (unless the payload cache holds them), Search
  // Console page figures when it has a Search Console site. Never fails.
  void ensureAnalyticsCacheForProperty(int64_t property_id, std::string_view start_date,
                                       std::string_view end_date) const;

  // Search Console rows by page (at most 5000), each stored as a "gsc" row
  // of the page cache under its full URL. Errors: the call parameters' and
  // the query's, as they are.
  absl::StatusOr<std::vector<SearchAnalyticsRow>> GetSearchConsolePageAnalytics(
      int64_t property_id, std::string_view gsc_site, std::string_view start_date,
      std::string_view end_date) const;

  // GA4 figures per page path, from the payload cache when it holds them,
  // else from the service (then cached); every entry is stored as a "ga4"
  // row of the page cache. "GA property ID is required" for an empty id.
  absl::StatusOr<AnalyticsPageMap> GetAnalyticsPageReport(int64_t property_id,
                                                          std::string_view ga_property_id,
                                                          std::string_view start_date,
                                                          std::string_view end_date) const;

  // GA4 site totals, from the payload cache when fresh, else from the
  // service (then cached). A lapsed authorisation gives an empty report
  // with needs_google_reconnect and no error (never cached). "property ID
  // is required" for an empty id.
  absl::StatusOr<AnalyticsReport> GetAnalyticsReport(int64_t property_id,
                                                     std::string_view ga_property_id,
                                                     std::string_view start_date,
                                                     std::string_view end_date) const;

  // The payload stored under `key` when it is at most 24 hours old.
  std::pair<std::string, bool> getGAReportCached(std::string_view key) const;
  // Stores the payload under `key`; errors are ignored.
  void setGAReportCached(std::string_view key, std::string_view payload) const;

  // The property's cached Search Console and GA4 figures by URL key; among
  // rows of one key each figure is the largest. A failed read leaves its
  // map empty.
  std::pair<CachedMetricsMap, CachedMetricsMap> analyticsCacheMaps(int64_t property_id) const;

  // The query with the most clicks per URL key (the first row wins a tie);
  // empty on any failure.
  TopQueryMap topQueriesByPageURL(int64_t property_id, std::string_view gsc_site,
                                  std::string_view start_date, std::string_view end_date) const;

  // Queries for which at least two pages get results, each page as the
  // answer names it, in answer order. Clusters come by total clicks, most
  // first, then by query. Errors: the call parameters' and the query's.
  absl::StatusOr<std::vector<CannibalizationCluster>> GetSearchConsoleCannibalizationClusters(
      int64_t property_id, std::string_view gsc_site, std::string_view start_date,
      std::string_view end_date) const;

  const ContextPtr& ctx() const { return ctx_; }

 private:
  // The property's trimmed base URL; "" when it cannot be read.
  std::string PropertyBaseURL(int64_t property_id) const;
  void StoreGA4Pages(int64_t property_id, std::string_view base,
                     const AnalyticsPageMap& pages) const;

  ContextPtr ctx_;
  const storage::Queries* q_;
  storage::Database* db_;
};

}  // namespace orbisk::google

#endif  // ORBISK_GOOGLE_ANALYTICS_H_
