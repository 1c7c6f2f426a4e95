// The service object: the database handles, the shared proxy pool with its
// periodic refresh, the in-memory plan caches, the event and call-log
// conventions, and the operations the commands (and the desktop application
// sharing the database) call on it.
//
//   std::unique_ptr<AppService> service =
//       NewAppService(/*app=*/nullptr, /*emitter=*/nullptr, queries.get(), db.get());
//   ASSIGN_OR_RETURN(storage::Property p, service->CreateProperty("Site", "https://example.com"));
//
// Construction reads the proxy settings and, when proxies are enabled, loads
// the pool from the list address before returning (a failed download leaves
// the pool empty: crawls then run without proxies). A background thread then
// reloads the pool every hour while proxies stay enabled. On the command
// line there is no window application: every window action (menu rebuild,
// opening a browser) does nothing.
//
// The Queries and Database given to NewAppService must outlive the service;
// destroying the service stops the refresh thread (interrupting a download
// in flight) and waits for it.
//
// Thread-safety: the service may be used from several threads; the proxy
// pool, the plan caches and the crawl cancel function have their own locks.
#ifndef ORBISK_APP_APP_SERVICE_H_
#define ORBISK_APP_APP_SERVICE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "app/action_plan.h"
#include "app/plan_cache.h"
#include "common/context.h"
#include "google/accounts.h"
#include "google/analytics.h"
#include "net/proxy.h"
#include "nlohmann/json.hpp"
#include "reports/anchor_text.h"
#include "reports/change_alerts.h"
#include "reports/content_decay.h"
#include "reports/competitor.h"
#include "reports/dashboard.h"
#include "reports/indexation.h"
#include "reports/linking.h"
#include "reports/priority_fix.h"
#include "reports/schema_coverage.h"
#include "reports/snapshots.h"
#include "reports/stored_pages.h"
#include "reports/traffic.h"
#include "reports/url_templates.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "storage/settings.h"

namespace orbisk::app {

// Receiver of named events (crawl progress and the like).
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void Emit(std::string_view name, const nlohmann::json& value) = 0;
};

// The desktop window application the service may be attached to. The
// command line has none.
class WindowApplication {
 public:
  virtual ~WindowApplication() = default;
  // Hands an event to the window's event manager with its argument list;
  // does nothing when the window has no event manager.
  virtual void EmitWindowEvent(std::string_view name, const nlohmann::json& args) = 0;
  // Rebuilds the window's properties menu after the property list changed.
  virtual void RebuildPropertiesMenu() = 0;
  // Opens `url` in the user's default browser.
  virtual void OpenBrowser(const std::string& url) = 0;
};

// `windowEventEmitter`: forwards each event to the window application with
// the value as a one-element argument list. A null application drops it.
class WindowEventEmitter final : public EventEmitter {
 public:
  explicit WindowEventEmitter(WindowApplication* app) : app_(app) {}
  void Emit(std::string_view name, const nlohmann::json& value) override;

 private:
  WindowApplication* app_;
};

struct AppServiceOptions {
  // Period of the proxy-list refresh. Default: 1 hour.
  absl::Duration proxy_refresh_interval = absl::Hours(1);
};

// How far a report could have the traffic figures of its pages.
struct TrafficFigures {
  // True when the analytics cache holds figures for at least one page of
  // the property.
  bool available = false;
  // Why the figures could not be refreshed from the product web service:
  // nothing to refresh from, no service access token, a lapsed Google
  // authorisation, or the failure itself. "" after a good refresh.
  std::string problem;
};

// Property action plans, cleaned.
using ActionPlanCache = PlanCache<PropertyActionPlan>;
// Competitor plans (no command of this program makes them), in their JSON
// form.
using CompetitorPlanCache = PlanCache<nlohmann::json>;

// The briefing of a property's action plan and the property it is about.
struct ActionPlanBriefing {
  storage::Property property;
  std::string text;
};

// Merge key -> page result ID.
using URLResultIDMap = absl::flat_hash_map<std::string, std::string>;

class AppService {
 public:
  ~AppService();
  AppService(const AppService&) = delete;
  AppService& operator=(const AppService&) = delete;

  storage::Queries* queries() const { return queries_; }
  storage::Database* db() const { return db_; }
  // The context of storage calls (never cancelled).
  const ContextPtr& ctx() const { return ctx_; }
  // The context of the background refresh; cancelled when the service is
  // destroyed.
  const ContextPtr& root_ctx() const { return root_ctx_; }
  // The proxy pool shared by crawls started through the service.
  const std::shared_ptr<net::Pool>& proxy_pool() const { return proxy_pool_; }
  WindowApplication* app() const { return app_; }
  EventEmitter* emitter() const { return emitter_; }

  // The crawler's event function: passes (name, value) to the emitter, or
  // drops it when there is none.
  void EmitEvent(std::string_view name, const nlohmann::json& value) const;

  // The cancel function of the crawl the desktop application runs.
  void SetCrawlCancel(std::function<void()> cancel);
  // Calls and clears the crawl cancel function; false when there was none.
  bool CancelCrawl();

  ActionPlanCache& plan_cache() { return plan_cache_by_id_; }
  CompetitorPlanCache& competitor_plan_cache() { return competitor_plan_cache_by_id_; }

  // The call log line "app_call method=<method>" on the process log.
  void logCall(std::string_view method) const;
  // "app_call method=<method> fields=<compact JSON object, keys sorted>";
  // an empty object logs as the form without fields. When a field cannot be
  // encoded (a NaN or infinite number): "app_call method=<method>
  // fields_encode_error=json: unsupported value: NaN".
  void logCall(std::string_view method, const nlohmann::json& fields) const;

  // Opens `url` in the default browser through the window application, when
  // there is one and toSafeExternalURL accepts the URL; otherwise nothing.
  void openExternalURL(std::string_view url) const;

  // --- Properties -----------------------------------------------------------

  // Creates a property: name and URL trimmed ("name is required", "URL is
  // required" when blank), the URL checked with ValidateURL (its error
  // returned as is), the icon found with FetchIconFromURL ("Globe" when
  // none), the identifier URLUUID(url). The insert's error (for example the
  // unique constraint on uuid for a URL already registered) is returned as
  // is. The window's properties menu is rebuilt when there is a window.
  absl::StatusOr<storage::Property> CreateProperty(std::string_view name, std::string_view url);

  // --- Reports --------------------------------------------------------------

  // reports::GetMetrics with the service's context, statement set and
  // database.
  absl::Status GetPropertyDashboardMetrics(int64_t property_id,
                                           reports::DashboardMetrics* out) const;
  // reports::ListBrokenLinks, unchanged.
  absl::StatusOr<reports::PagedResults> ListBrokenLinksForProperty(int64_t property_id, int page,
                                                                   int page_size) const;

  // --- Priority fixes ---------------------------------------------------------

  // `ListHighImpactResultsForProperty`: logs the call with property_id, page
  // and limit, refreshes the analytics caches, and ranks the property's
  // newest pages (reports::ReadImpactCandidates) by impact. A limit below 1
  // means 50, a page below 1 means 1; total counts every ranked page. Errors:
  // storage's, as they are.
  absl::StatusOr<reports::PagedResults> ListHighImpactResultsForProperty(int64_t property_id,
                                                                         int page,
                                                                         int limit) const;

  // `GetPriorityFixList`: logs the call with property_id and limit,
  // refreshes the analytics caches and builds the fix list
  // (reports::BuildPriorityFixList) from the high-impact ranking, the first
  // `limit` broken and orphan pages and, when the property has a Search
  // Console site, the top queries of the default analytics range and the
  // cannibalisation clusters of the last 30 days; the issue-count changes
  // are against the latest snapshot. When no page of the property has any
  // traffic figure (no Google data yet, no service access token, a lapsed
  // authorisation), the high-impact source ranks the pages by their issues
  // alone. Never fails: a source that cannot be read is left out. `traffic`,
  // when given, learns how far the traffic figures could be had.
  std::vector<reports::PriorityFixItem> GetPriorityFixList(int64_t property_id, int limit,
                                                           TrafficFigures* traffic = nullptr) const;

  // `priorityFixMetricsByURL`: the cached traffic of the property's pages by
  // merge key (reports::PriorityFixTraffic).
  reports::TrafficMap priorityFixMetricsByURL(int64_t property_id) const;

  // --- Crawl snapshots ---------------------------------------------------------
  //
  // Each logs its call ("property_id" and "label"; "property_id";
  // "property_id", "snapshot_a" and "snapshot_b") and fails with "database
  // not available" without a database.

  // `CreateCrawlSnapshot`: reports::insertCrawlSnapshot with the label as
  // given.
  absl::StatusOr<reports::CrawlSnapshot> CreateCrawlSnapshot(int64_t property_id,
                                                             std::string_view label) const;
  // `ListCrawlSnapshots`: newest first.
  absl::StatusOr<std::vector<reports::CrawlSnapshot>> ListCrawlSnapshots(
      int64_t property_id) const;
  // `CompareCrawlSnapshots`: both snapshots must belong to the property
  // (NotFound "snapshot <id> not found for property <id>" otherwise); the
  // analytics caches are refreshed and each item gets the cached clicks and
  // impressions of its URL.
  absl::StatusOr<reports::CompareResult> CompareCrawlSnapshots(int64_t property_id,
                                                               int64_t snapshot_a,
                                                               int64_t snapshot_b) const;
  // `latestSnapshotMeta` and `snapshotIssueCountsByURL` (reports/snapshots.h).
  std::optional<reports::snapshotMeta> latestSnapshotMeta(int64_t property_id) const;
  reports::SnapshotIssueMap snapshotIssueCountsByURL(int64_t snapshot_id) const;

  // --- Monitoring -------------------------------------------------------------

  // `GetChangeAlertsForProperty`: logs the call with property_id and
  // compares the stored monitoring baseline with the property's stored
  // data now (reports::GetChangeAlerts), with the cached Search Console
  // clicks of its pages. Errors: the baseline's, when it cannot be read.
  absl::StatusOr<reports::ChangeAlertsReport> GetChangeAlertsForProperty(
      int64_t property_id) const;

  // `GetContentDecayForProperty`: logs the call with property_id,
  // min_drop_pct and limit, fetches the Search Console page figures of the
  // two periods of reports::decayDateRanges and fills *out with the
  // decaying pages (at most `limit`, 100 below 1; threshold `min_drop_pct`,
  // 20 when not above 0). A lapsed Google authorisation gives a report with
  // only needs_google_reconnect set and OK. Errors: reading the property;
  // "connect Google Search Console for this property to detect content
  // decay" when it has neither a Search Console site nor a URL; any other
  // Search Console failure (then *out holds the four dates).
  absl::Status GetContentDecayForProperty(int64_t property_id, int limit, double min_drop_pct,
                                          reports::ContentDecayReport* out) const;

  // `gscPageStatsForRange`: the Search Console figures of each page of the
  // property for the dates, by URL key. Errors: the call parameters' and
  // the query's, as they are.
  absl::StatusOr<reports::GscPageStatMap> gscPageStatsForRange(int64_t property_id,
                                                               std::string_view gsc_site,
                                                               std::string_view start_date,
                                                               std::string_view end_date) const;

  // --- Google data (through the product web service) -------------------------

  // The analytics caches and Google data operations, bound to the service's
  // context, statement set and database (google/analytics.h).
  const google::AnalyticsService& analytics() const { return analytics_; }

  absl::StatusOr<google::CallParams> gscCallParamsForProperty(int64_t property_id) const;
  absl::StatusOr<std::unique_ptr<net::Client>> analyticsProxyClient(int64_t property_id) const;
  absl::StatusOr<std::vector<google::SearchAnalyticsRow>> GetSearchConsolePageAnalytics(
      int64_t property_id, std::string_view gsc_site, std::string_view start_date,
      std::string_view end_date) const;
  absl::StatusOr<google::AnalyticsPageMap> GetAnalyticsPageReport(
      int64_t property_id, std::string_view ga_property_id, std::string_view start_date,
      std::string_view end_date) const;
  absl::StatusOr<google::AnalyticsReport> GetAnalyticsReport(int64_t property_id,
                                                             std::string_view ga_property_id,
                                                             std::string_view start_date,
                                                             std::string_view end_date) const;
  absl::StatusOr<std::vector<google::CannibalizationCluster>>
  GetSearchConsoleCannibalizationClusters(int64_t property_id, std::string_view gsc_site,
                                          std::string_view start_date,
                                          std::string_view end_date) const;

  // --- Indexation and sitemap coverage ----------------------------------------

  // reports::IndexationCoverageForProperty; logs the call with property_id,
  // limit and category.
  absl::StatusOr<reports::IndexationCoverageSummary> GetIndexationCoverageForProperty(
      int64_t property_id, int32_t limit, std::string_view start_date,
      std::string_view end_date, std::string_view category) const;
  // reports::SitemapCoverageForProperty; logs the call with property_id.
  // "app not initialised" without a statement set.
  absl::StatusOr<std::map<std::string, int64_t>> GetSitemapCoverageForProperty(
      int64_t property_id) const;
  // reports::SitemapOnlyURLsForProperty; logs the call with property_id and
  // limit. "app not initialised" without a statement set.
  absl::StatusOr<std::vector<std::string>> GetSitemapOnlyURLsForProperty(int64_t property_id,
                                                                         int32_t limit) const;
  // reports::PropertyLlmTxt; logs the call with property_id. "app not
  // initialised" without a database or statement set.
  absl::StatusOr<reports::LlmTxt> GetPropertyLlmTxt(int64_t property_id) const;

  // --- Link graph -----------------------------------------------------------

  // The anchor text report (reports::AnchorTextReportForProperty) with each
  // row's FromResultID and ToResultID filled from urlResultIDMap by the
  // merge keys of its URLs (left empty when unknown). Logs the call with
  // property_id and limit. On error *out is an empty report.
  absl::Status GetAnchorTextReportForProperty(int64_t property_id, int32_t limit,
                                              reports::AnchorTextReport* out) const;

  // --- Site model -----------------------------------------------------------
  //
  // The operations below need an initialised service (statement set and
  // database) and a property id other than 0: otherwise they fail with
  // FailedPrecondition "app not initialised" or InvalidArgument "invalid
  // property id".

  // reports::UrlTemplatesForProperty.
  absl::StatusOr<std::vector<reports::UrlTemplate>> GetUrlTemplatesForProperty(
      int64_t property_id) const;

  // reports::HubPages with the traffic of traffic_source() after
  // analytics_refresh() ran. Logs the call with property_id and limit.
  absl::StatusOr<std::vector<reports::HubPageRow>> GetHubPagesForProperty(int64_t property_id,
                                                                         int32_t limit) const;
  // reports::LinkOpportunities after analytics_refresh() ran. Logs the call
  // with property_id and limit.
  absl::StatusOr<std::vector<reports::LinkOpportunityRow>> GetLinkOpportunitiesForProperty(
      int64_t property_id, int32_t limit) const;
  // reports::TopicCoverage after analytics_refresh() ran.
  absl::StatusOr<std::vector<reports::TopicCoverageRow>> GetTopicCoverageForProperty(
      int64_t property_id) const;

  // reports::SchemaCoverageForProperty in the property's JSON-LD validation
  // mode ("strict" when it cannot be read). Logs the call with property_id
  // and page_limit.
  absl::StatusOr<reports::SchemaCoverage> GetSchemaCoverageForProperty(int64_t property_id,
                                                                      int32_t page_limit) const;

  // The competitor comparisons, each logging its call with property_id. A
  // configured competitor takes part when its crawl property exists and is
  // not the property itself; the others are listed (entity report) or left
  // out. Reading the property, the configured competitors and (entity
  // report) your own page count and entities, (template report) your own
  // templates, (quality report) your own snapshot: their errors are
  // returned. A competitor whose figures cannot be read takes no part.
  absl::StatusOr<reports::CompetitorEntityGapReport> GetCompetitorEntityGapAnalysis(
      int64_t property_id) const;
  absl::StatusOr<reports::CompetitorTemplateGapReport> GetCompetitorTemplateGap(
      int64_t property_id) const;
  absl::StatusOr<reports::CompetitorQualityReport> GetCompetitorQualityComparison(
      int64_t property_id) const;
  // The preconditions of the site model operations.
  absl::Status requireCompetitors(int64_t property_id) const;

  // --- AI action plan -------------------------------------------------------

  // `GetPropertyActionPlan`: logs the call with property_id and
  // force_refresh. Unless `force_refresh`, a cached plan that is fresh (15
  // minutes in memory, 24 hours in action_plan_cache) is returned as it is.
  // Otherwise the briefing is built, sent to the model with the model
  // access token (google::ModelAccessToken), cleaned (finalizeActionPlan),
  // put in both caches and returned. Errors: "app not initialised", "invalid
  // property id", the property and dashboard reads', the token's, and
  // GeneratePropertyActionPlan's; a failure caches nothing.
  absl::StatusOr<PropertyActionPlan> GetPropertyActionPlan(int64_t property_id,
                                                           bool force_refresh) const;

  // The property briefing: identity, crawl methodology, overview, sitemap
  // coverage, orphans, GA4 totals (last 30 days), topics, cannibalisation
  // clusters (last 30 days), high-impact pages, then the issue context and
  // the competitor highlights; each block bounded. Only reading the
  // property or its dashboard metrics can fail; any other read that fails
  // leaves its block out. Refreshes the analytics caches (through the
  // high-impact ranking and topic coverage).
  absl::StatusOr<ActionPlanBriefing> buildActionPlanBriefing(int64_t property_id) const;
  // `appendActionPlanIssueContext`: the top issue categories with example
  // URLs, duplicate groups, sitemap-only URLs and robots.txt disallow lines.
  void appendActionPlanIssueContext(std::string* briefing, int64_t property_id,
                                    const reports::DashboardMetrics& metrics) const;
  // `appendCompetitorActionPlanContext`: entity, quality and template gaps
  // when a competitor of the property has been crawled.
  void appendCompetitorActionPlanContext(std::string* briefing, int64_t property_id) const;
  // `finalizeActionPlan`: SanitizePropertyActionPlan, then
  // resolveActionPlanSourcePages.
  PropertyActionPlan finalizeActionPlan(int64_t property_id, std::string_view briefing,
                                        PropertyActionPlan plan) const;
  // `resolveActionPlanSourcePages`: the stored page id of each "page"
  // source's URL, when found.
  void resolveActionPlanSourcePages(int64_t property_id, PropertyActionPlan* plan) const;

  // --- Analytics inputs -----------------------------------------------------

  // Brings the property's analytics caches up to date before a report reads
  // them. Default: analytics().ensureAnalyticsCacheForProperty for the
  // default date range.
  using AnalyticsRefresh = std::function<void(int64_t property_id)>;
  // The traffic of the property's pages by merge key. Default: the cached
  // figures (analytics().analyticsCacheMaps).
  using TrafficSource = std::function<reports::TrafficMap(int64_t property_id)>;
  // Replaces either input; an empty function restores its default.
  void SetAnalyticsInputs(AnalyticsRefresh refresh, TrafficSource traffic);

  // Merge key of each stored page URL of the property -> its result ID, from
  // at most 10000 pages read newest first (so among pages sharing a key the
  // least recently updated wins). Empty when the pages cannot be read.
  URLResultIDMap urlResultIDMap(int64_t property_id) const;

 private:
  friend std::unique_ptr<AppService> NewAppService(WindowApplication* app,
                                                   EventEmitter* emitter,
                                                   storage::Queries* queries,
                                                   storage::Database* db,
                                                   AppServiceOptions options);
  AppService(WindowApplication* app, EventEmitter* emitter, storage::Queries* queries,
             storage::Database* db, AppServiceOptions options);

  // Reads the proxy settings and, when proxies are enabled with a list
  // address, reloads the pool from it. Failures are ignored.
  void LoadProxiesIfEnabled();
  // `proxyRefreshTicker`.
  void ProxyRefreshLoop();

  WindowApplication* app_;
  std::unique_ptr<EventEmitter> owned_emitter_;
  EventEmitter* emitter_;
  ContextPtr root_ctx_;
  ContextPtr ctx_;
  storage::Queries* queries_;
  storage::Database* db_;
  std::shared_ptr<net::Pool> proxy_pool_;
  AppServiceOptions options_;
  google::AnalyticsService analytics_;

  absl::Mutex crawl_mu_;
  std::function<void()> crawl_cancel_ ABSL_GUARDED_BY(crawl_mu_);

  mutable ActionPlanCache plan_cache_by_id_;
  CompetitorPlanCache competitor_plan_cache_by_id_;

  // The fresh cached plan of the property: the in-memory entry when younger
  // than 15 minutes, else the action_plan_cache row when its plan decodes
  // and it is younger than 24 hours (it then becomes the in-memory entry,
  // with its stored time).
  std::optional<PropertyActionPlan> cachedActionPlan(int64_t property_id) const;
  // Puts the plan in both caches with the current time; a failed database
  // write is ignored.
  void storeActionPlan(int64_t property_id, const PropertyActionPlan& plan) const;
  // Fills in the security grade of pages read without it.
  void readSecurityGrades(std::vector<model::Result>* pages) const;

  void RefreshAnalytics(int64_t property_id) const;
  reports::TrafficMap Traffic(int64_t property_id) const;
  // A configured competitor's crawl property when it takes part in a
  // comparison of `property_id`: it has one, it still exists and it is not
  // the property itself; else 0.
  int64_t ComparableCrawlProperty(int64_t property_id,
                                  const storage::PropertyCompetitor& competitor) const;

  mutable absl::Mutex inputs_mu_;
  AnalyticsRefresh analytics_refresh_ ABSL_GUARDED_BY(inputs_mu_);
  TrafficSource traffic_source_ ABSL_GUARDED_BY(inputs_mu_);

  absl::Mutex refresh_mu_;
  bool stop_refresh_ ABSL_GUARDED_BY(refresh_mu_) = false;
  std::thread refresh_thread_;
};

// `NewAppService`: never fails. `app` and `emitter` may be null; without an
// emitter, a window application gets a WindowEventEmitter. `queries` and
// `db` must outlive the service.
std::unique_ptr<AppService> NewAppService(WindowApplication* app, EventEmitter* emitter,
                                          storage::Queries* queries, storage::Database* db,
                                          AppServiceOptions options = {});

// The URL made safe to hand to the operating system's browser launcher:
// trimmed; "" for blank input, "#", text that does not parse or a scheme
// other than http and https; otherwise the URL serialised again with each
// of ; | ` \ < > * { } [ ] ( ) ! blank and tab percent-encoded ($ and ~
// stay).
std::string toSafeExternalURL(std::string_view url);

// The robots.txt lines the action plan briefing shows: trimmed lines that
// start with "disallow:" in any letter case, except those whose value is
// exactly "/$"; at most 8.
std::vector<std::string> robotsDisallowHighlights(std::string_view robots_txt);

}  // namespace orbisk::app

#endif  // ORBISK_APP_APP_SERVICE_H_
