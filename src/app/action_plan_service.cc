// The action plan operation of the service object: the property briefing
// gathered from every report, the model call, the cleaning of its answer
// and the two caches (15 minutes in memory, 24 hours in action_plan_cache).
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "app/action_plan.h"
#include "app/app_service.h"
#include "common/absl_view.h"
#include "common/log.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "encoding/json.h"
#include "google/service_config.h"
#include "reports/page_lists.h"
#include "reports/priority_fix.h"
#include "reports/stored_pages.h"
#include "storage/settings.h"
#include "storage/sqlite.h"
#include "url/user_info.h"

namespace orbisk::app {
namespace {

// The memory copy counts as fresh for 15 minutes and the database row for 24 hours, both measured
// from the time stored with the plan.
constexpr absl::Duration kMemoryFreshness = absl::Minutes(15);
constexpr absl::Duration kDatabaseFreshness = absl::Hours(24);
// Days of Google data the briefing looks at.
constexpr int kBriefingDays = 30;

// Bounds of the briefing's blocks.
constexpr int kOrphanRows = 10;
// Fewer rows are listed than are read: 10 orphan rows are read but 5 listed, and 5 issue examples
// or duplicate groups are read but 3 shown.
constexpr size_t kOrphanURLsShown = 5;
constexpr size_t kTopicsShown = 20;
constexpr size_t kClustersShown = 15;
constexpr size_t kClusterPagesShown = 4;
constexpr int kHighImpactPages = 50;
constexpr size_t kIssueCategoriesShown = 8;
constexpr int kIssueExamplePageSize = 5;
constexpr size_t kIssueExamplesShown = 3;
constexpr int kDuplicateGroupPageSize = 5;
constexpr size_t kDuplicateGroupsShown = 3;
constexpr size_t kDuplicateURLsShown = 3;
constexpr int kSitemapOnlyShown = 5;
constexpr size_t kRobotsLinesShown = 8;
constexpr size_t kEntityGapRowsRead = 8;
constexpr size_t kTemplateGapRowsRead = 5;

const char* Bool(bool v) { return v ? "true" : "false"; }

// Formats as YYYY-MM-DD, the date form passed to the Google reports.
std::string LocalDay(absl::CivilDay day) { return absl::FormatCivilTime(day); }

// "YYYY-MM-DD HH:MM:SS" in UTC, as action_plan_cache keeps it.
std::string CacheTime(absl::Time t) {
  return absl::FormatTime("%Y-%m-%d %H:%M:%S", t, absl::UTCTimeZone());
}

// Tries the plain layout that CacheTime writes first, then ISO forms with Z, with an offset or
// fractional seconds, and the plain form with fractions. Text without an offset is read as UTC.
// nullopt means none fits, and the caller then treats the row as stale.
std::optional<absl::Time> ParseCacheTime(std::string_view text) {
  absl::Time t;
  std::string err;
  const std::string s(TrimSpace(text));
  for (const char* layout : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%E*S%Ez",
                             "%Y-%m-%d %H:%M:%E*S"}) {
    if (absl::ParseTime(layout, s, absl::UTCTimeZone(), &t, &err)) return t;
  }
  return std::nullopt;
}

// A null column and one holding only white space both count as unset.
bool HasText(const storage::NullString& s) { return s.has_value() && !TrimSpace(*s).empty(); }

}  // namespace

// --- The caches ---------------------------------------------------------------------

std::optional<PropertyActionPlan> AppService::cachedActionPlan(int64_t property_id) const {
  // One `now` is used for both checks, so memory and database freshness are judged at the same
  // instant.
  const absl::Time now = Now();
  // The entry is returned by value, so moving its plan out leaves the cache itself untouched.
  if (std::optional<PlanCacheEntry<PropertyActionPlan>> entry = plan_cache_by_id_.Get(property_id);
      entry.has_value() && now - entry->updated_at < kMemoryFreshness) {
    return std::move(entry->plan);
  }
  // Without a database there is no fallback. Every failure below also ends as a plain miss, never
  // an error, so the caller just builds a new plan.
  if (db_ == nullptr) return std::nullopt;
  static constexpr std::string_view kSQL =
      "SELECT plan_json, updated_at FROM action_plan_cache WHERE property_id = ?";
  std::string plan_json, updated_at;
  {
    absl::StatusOr<storage::Lease> conn = db_->Acquire(ctx_);
    if (!conn.ok()) return std::nullopt;
    absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(kSQL);
    if (!stmt.ok() || !(*stmt)->BindAll(property_id).ok()) return std::nullopt;
    absl::StatusOr<bool> row = (*stmt)->Step();
    if (!row.ok() || !*row) return std::nullopt;
    plan_json = (*stmt)->ColumnText(0);
    updated_at = (*stmt)->ColumnText(1);
    (*stmt)->Reset().IgnoreError();
  }
  if (TrimSpace(plan_json).empty()) return std::nullopt;
  std::optional<absl::Time> stored = ParseCacheTime(updated_at);
  // A row exactly 24 hours old already counts as stale, and so does one with an unreadable
  // timestamp.
  if (!stored.has_value() || now - *stored >= kDatabaseFreshness) return std::nullopt;
  PropertyActionPlan plan;
  if (!encoding::FromJSON(plan_json, &plan).ok()) return std::nullopt;
  // Another program may have written the row: hold it to the same caps.
  CapPropertyActionPlan(&plan);
  // Filed under the row's own time, so the memory copy expires 15 minutes after the plan was
  // written, not after it was read. A row older than that is read from the database again on each
  // call.
  plan_cache_by_id_.Put(property_id, plan, *stored);
  return plan;
}

void AppService::storeActionPlan(int64_t property_id, const PropertyActionPlan& plan) const {
  // Memory is updated first, so the plan is served for 15 minutes even if the database write below
  // fails. Every write failure is dropped silently.
  const absl::Time now = Now();
  plan_cache_by_id_.Put(property_id, plan, now);
  if (db_ == nullptr) return;
  std::string plan_json;
  // A plan that ToJSON cannot encode stays in memory only.
  try {
    plan_json = encoding::ToJSON(plan);
  } catch (const std::exception&) {
    return;
  }
  // An upsert: one row per property, replaced on each store, with the time in the layout
  // ParseCacheTime tries first.
  static constexpr std::string_view kSQL =
      "INSERT INTO action_plan_cache (property_id, plan_json, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(property_id) DO UPDATE SET plan_json = excluded.plan_json, "
      "updated_at = excluded.updated_at";
  absl::StatusOr<storage::Lease> conn = db_->Acquire(ctx_);
  if (!conn.ok()) return;
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(kSQL);
  if (!stmt.ok() || !(*stmt)->BindAll(property_id, plan_json, CacheTime(now)).ok()) return;
  (void)(*stmt)->Step();
  (*stmt)->Reset().IgnoreError();
}

// --- The operation ---------------------------------------------------------------------

absl::StatusOr<PropertyActionPlan> AppService::GetPropertyActionPlan(int64_t property_id,
                                                                     bool force_refresh) const {
  // Logged before any check, so rejected calls are logged too.
  logCall("GetPropertyActionPlan",
          {{"property_id", property_id}, {"force_refresh", force_refresh}});
  if (ctx_ == nullptr || db_ == nullptr || queries_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  // Zero is refused before any cache or database read.
  if (property_id == 0) return absl::InvalidArgumentError("invalid property id");
  // force_refresh skips both caches, but the new plan still replaces what they hold.
  if (!force_refresh) {
    if (std::optional<PropertyActionPlan> cached = cachedActionPlan(property_id)) {
      return *std::move(cached);
    }
  }
  // Order: briefing, then access token, then model. A failure in any step returns its error and
  // leaves both caches as they were.
  ASSIGN_OR_RETURN(ActionPlanBriefing briefing, buildActionPlanBriefing(property_id));
  ASSIGN_OR_RETURN(std::string token, google::ModelAccessToken());
  ASSIGN_OR_RETURN(PropertyActionPlan plan,
                   GeneratePropertyActionPlan(ctx_, property_id, briefing.property.name,
                                              briefing.text, token));
  // Sanitizing uses briefing.text, the text the prompt was built from, so page sources are checked
  // against the URLs the model was given.
  plan = finalizeActionPlan(property_id, briefing.text, std::move(plan));
  // The finalized plan is what gets stored, so cache hits return already cleaned sources with
  // their page ids.
  storeActionPlan(property_id, plan);
  return plan;
}

PropertyActionPlan AppService::finalizeActionPlan(int64_t property_id, std::string_view briefing,
                                                  PropertyActionPlan plan) const {
  // Sanitizing comes first because it rebuilds every source without a result_id. The ids set below
  // are therefore the only ones kept, and only URLs that passed the briefing check are looked up.
  plan = SanitizePropertyActionPlan(std::move(plan), briefing);
  resolveActionPlanSourcePages(property_id, &plan);
  return plan;
}

void AppService::resolveActionPlanSourcePages(int64_t property_id,
                                              PropertyActionPlan* plan) const {
  if (queries_ == nullptr) return;
  for (ActionPlanSection& section : plan->sections) {
    for (ActionPlanItem& item : section.items) {
      for (ActionPlanSource& source : item.sources) {
        // One query per page source that has a URL. A failed or empty lookup leaves result_id
        // empty.
        if (source.kind != "page" || TrimSpace(source.url).empty()) continue;
        absl::StatusOr<std::string> id =
            reports::GetScrapeResultIDByPropertyAndURL(ctx_, *queries_, property_id, source.url);
        if (id.ok() && !id->empty()) source.result_id = *id;
      }
    }
  }
}

// --- The briefing ------------------------------------------------------------------------

void AppService::readSecurityGrades(std::vector<model::Result>* pages) const {
  // The ranking reads the pages without their grades.
  static constexpr std::string_view kSQL = "SELECT security_grade FROM scrape_results WHERE id = ?";
  // One cached statement serves every page: it is bound, stepped and reset in turn. Pages that
  // already have a grade or lack an id are skipped, and any failure leaves that page's grade as it
  // was.
  absl::StatusOr<storage::Lease> conn = db_->Acquire(ctx_);
  if (!conn.ok()) return;
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(kSQL);
  if (!stmt.ok()) return;
  for (model::Result& page : *pages) {
    if (!page.security_grade.empty() || page.id.empty()) continue;
    if ((*stmt)->BindAll(page.id).ok()) {
      if (absl::StatusOr<bool> row = (*stmt)->Step(); row.ok() && *row) {
        page.security_grade = (*stmt)->ColumnText(0);
      }
    }
    (*stmt)->Reset().IgnoreError();
  }
}

absl::StatusOr<ActionPlanBriefing> AppService::buildActionPlanBriefing(
    int64_t property_id) const {
  // Only the property row and the dashboard metrics are required; their errors end the call.
  if (ctx_ == nullptr || db_ == nullptr || queries_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  ActionPlanBriefing out;
  ASSIGN_OR_RETURN(out.property, queries_->GetProperty(ctx_, property_id));
  reports::DashboardMetrics metrics;
  RETURN_IF_ERROR(GetPropertyDashboardMetrics(property_id, &metrics));

  // Everything else is best effort: a failure leaves its block out.
  std::map<std::string, int64_t> coverage =
      GetSitemapCoverageForProperty(property_id).value_or(std::map<std::string, int64_t>());
  // Page 1 of the orphan list with kOrphanRows rows. The total is the whole count and goes in the
  // heading, though only five URLs are listed.
  int64_t orphan_total = 0;
  std::vector<std::string> orphan_urls;
  if (absl::StatusOr<reports::PagedResults> orphans =
          reports::ListOrphanPages(ctx_, *queries_, property_id, 1, kOrphanRows);
      orphans.ok()) {
    orphan_total = orphans->total;
    for (const model::Result& r : orphans->results) orphan_urls.push_back(r.url);
  }
  // The first pages of the high-impact ranking (ListHighImpactResultsForProperty
  // ranks them all): only the pages that can still rank among them are read
  // past their bodies.
  std::vector<model::Result> high_impact;
  analytics_.ensureAnalyticsCacheForProperty(property_id, "", "");
  if (absl::StatusOr<std::vector<model::Result>> ranked = reports::TopImpactResults(
          ctx_, *queries_, property_id, priorityFixMetricsByURL(property_id), kHighImpactPages);
      ranked.ok()) {
    // Security grades are filled in only for the ranked pages, the ones the briefing lists.
    high_impact = *std::move(ranked);
    readSecurityGrades(&high_impact);
  }
  std::vector<reports::TopicCoverageRow> topics =
      GetTopicCoverageForProperty(property_id).value_or(std::vector<reports::TopicCoverageRow>());
  // Both dates are local calendar days: start is 30 days before today and end is today.
  const absl::CivilDay today = absl::ToCivilDay(Now(), absl::LocalTimeZone());
  const std::string start = LocalDay(today - kBriefingDays), end = LocalDay(today);
  std::vector<google::CannibalizationCluster> clusters;
  // Cannibalisation needs a Search Console site URL and GA4 needs a GA property id. Without one,
  // that block is left out.
  if (HasText(out.property.gsc_site_url)) {
    clusters = analytics_
                   .GetSearchConsoleCannibalizationClusters(property_id, *out.property.gsc_site_url,
                                                            start, end)
                   .value_or(std::vector<google::CannibalizationCluster>());
  }
  std::optional<google::AnalyticsReport> ga4;
  if (HasText(out.property.ga_property_id)) {
    absl::StatusOr<google::AnalyticsReport> report =
        analytics_.GetAnalyticsReport(property_id, *out.property.ga_property_id, start, end);
    // A report that asks for a Google reconnect is treated as having no data.
    if (report.ok() && !report->needs_google_reconnect) ga4 = *std::move(report);
  }
  storage::PropertyCrawlConfig crawl_config;
  // A failed config read counts as JS rendering being disabled.
  const bool js_rendering =
      storage::GetPropertyCrawlConfig(ctx_, db_, property_id, &crawl_config).ok() &&
      crawl_config.js_rendering;

  // The briefing is built in a fixed block order, and a block with no data is left out entirely.
  // Several blocks carry instructions to the model that echo the system prompt's guidelines.
  std::string& b = out.text;
  // 1. Identity. The property row keeps the address as typed; a user name or
  // password in it stays out of the briefing.
  absl::StrAppend(&b, "Property name: ", out.property.name, "\nProperty URL: ",
                  url::StripUserInfo(out.property.url), "\n\n");

  // 2. Methodology.
  absl::StrAppend(&b, "=== Crawl methodology ===\n");
  absl::StrAppendFormat(&b, "JS rendering (headless): %s\n", Bool(js_rendering));
  absl::StrAppend(
      &b,
      "Link extraction uses server-returned HTML <a href> anchors only (unless JS rendering is "
      "enabled).\n",
      "Orphan pages = crawled URLs with 0 incoming internal links in this crawl's link graph — "
      "not proof that navigation is client-side JavaScript.\n",
      "Do NOT invent root causes (JS-rendered nav, SPA routing, CDN quirks, CMS bugs) unless "
      "explicitly supported by numbers below.\n\n");

  // 3. Overview.
  const int64_t total = metrics.total_results;
  absl::StrAppend(&b, "=== Crawl & verification overview ===\n");
  absl::StrAppendFormat(&b, "Total pages: %d\n", total);
  // With no crawled pages only a note is written, and the sitemap and orphan blocks below are
  // skipped too.
  if (total > 0) {
    absl::StrAppendFormat(&b, "Pages with critical SEO errors: %d\n", metrics.pages_with_issues);
    absl::StrAppendFormat(&b, "Pages with warnings: %d\n", metrics.pages_with_warnings);
    absl::StrAppendFormat(&b, "Pages with suggestions: %d\n", metrics.pages_with_suggestions);
    absl::StrAppendFormat(&b, "Pages with improvements (warnings and/or suggestions): %d\n",
                          metrics.pages_with_improvements);
    absl::StrAppendFormat(&b, "Optimization score: %d%%\n",
                          metrics.improvement_opportunity_score);
    if (!metrics.issue_count_by_severity.empty()) {
      absl::StrAppend(&b, "Issue counts by severity:\n");
      // Severities are listed in this fixed order with zero counts left out. Any other severity
      // key is not listed.
      for (const char* severity : {"error", "warning", "info"}) {
        auto it = metrics.issue_count_by_severity.find(severity);
        if (it != metrics.issue_count_by_severity.end() && it->second > 0) {
          absl::StrAppendFormat(&b, "- %s: %d\n", severity, it->second);
        }
      }
    }
    absl::StrAppendFormat(&b, "Pages with security issues: %d\n",
                          metrics.pages_with_security_issues);
    absl::StrAppendFormat(&b, "Average security grade: %s\n", metrics.average_security_grade);
    absl::StrAppendFormat(&b, "Non-200 responses: %d\n", metrics.non_200_count);
    absl::StrAppendFormat(&b, "Duplicate page count: %d (across %d groups)\n",
                          metrics.duplicate_page_count, metrics.duplicate_group_count);
    absl::StrAppendFormat(&b, "Average response time (ms): %.0f; max: %d\n",
                          metrics.avg_response_time_ms, metrics.max_response_time_ms);
    if (!metrics.issue_count_by_category.empty()) {
      absl::StrAppend(&b, "Issue counts by category:\n");
      // Categories appear in the map's own order here; block 10a lists them again, sorted by
      // count.
      for (const auto& [category, count] : metrics.issue_count_by_category) {
        absl::StrAppendFormat(&b, "- %s: %d\n", category, count);
      }
    }
    absl::StrAppend(&b, "\n");
  } else {
    absl::StrAppend(&b,
                    "NOTE: No crawl data for this property. Do NOT invent health/optimization "
                    "percentages, orphan counts, or sitemap gaps. Recommend running a crawl "
                    "first.\n\n");
  }

  // 4. Sitemap against crawl.
  if (total > 0 && !coverage.empty()) {
    // operator[] adds a missing key with value 0, so an absent count reads as zero.
    const int64_t covered = coverage["covered"];
    const int64_t sitemap_only = coverage["sitemap_only"];
    const int64_t crawl_only = coverage["crawl_only"];
    absl::StrAppend(&b, "=== Sitemap vs crawl coverage ===\n");
    absl::StrAppendFormat(&b, "URLs in both sitemap & crawl (covered): %d\n", covered);
    absl::StrAppendFormat(&b, "URLs only in sitemap (not crawled): %d\n", sitemap_only);
    absl::StrAppendFormat(&b, "URLs only in crawl (not in sitemap): %d\n", crawl_only);
    // Example: covered=0, sitemap_only=0, crawl_only=120 means the crawl found pages but no
    // sitemap URLs, so the model is told not to suggest creating a sitemap. covered=0,
    // sitemap_only=40, crawl_only=120 points to a host or scheme mismatch instead. Any overlap
    // writes no note.
    if (covered == 0 && sitemap_only == 0 && crawl_only > 0) {
      absl::StrAppend(&b,
                      "NOTE: No sitemap URLs were discovered for this property. Do NOT recommend "
                      "creating a sitemap as a quick win until /sitemap.xml and robots.txt "
                      "Sitemap directives are confirmed missing. Prefer recommending a sitemap "
                      "refresh/discovery check.\n");
    } else if (covered == 0 && sitemap_only >= 1 && crawl_only > 0) {
      absl::StrAppend(&b,
                      "NOTE: Zero overlap between large sitemap and crawl sets often means "
                      "www/apex or http/https identity mismatch — do NOT claim the sitemap is "
                      "missing or abandoned until host/scheme alignment is verified.\n");
    }
    absl::StrAppend(&b, "\n");
  }

  // 5. Orphans.
  if (total > 0 && orphan_total > 0) {
    absl::StrAppend(&b, "=== Orphan Pages ===\n");
    absl::StrAppendFormat(&b, "Total Orphan Pages (0 incoming internal links): %d\n",
                          orphan_total);
    // Repeats the JS setting next to the orphan count, because the prompt's orphan rule depends on
    // it.
    absl::StrAppendFormat(&b, "JS rendering was %s for this crawl.\n",
                          js_rendering ? "ENABLED" : "DISABLED");
    absl::StrAppend(&b,
                    "When recommending orphan fixes, stick to adding internal links or verifying "
                    "link extraction — do not claim the nav is client-side JS unless JS "
                    "rendering was enabled and inlinks are still missing.\n");
    for (size_t i = 0; i < orphan_urls.size() && i < kOrphanURLsShown; ++i) {
      absl::StrAppend(&b, "- ", orphan_urls[i], "\n");
    }
    absl::StrAppend(&b, "\n");
  }

  // 6. GA4 totals.
  if (ga4.has_value()) {
    // The heading's 30 days match kBriefingDays, the window the report was asked for.
    absl::StrAppend(&b, "=== Analytics (GA4, last 30 days) ===\n");
    absl::StrAppendFormat(&b, "Sessions: %d, page views: %d\n", ga4->total_sessions,
                          ga4->total_page_views);
    absl::StrAppendFormat(&b, "Average session duration (s): %.1f\n",
                          ga4->average_session_duration);
    absl::StrAppendFormat(&b, "Bounce rate: %.3f\n", ga4->bounce_rate);
    absl::StrAppend(&b, "\n");
  }

  // 7. Topics.
  if (!topics.empty()) {
    absl::StrAppend(&b, "=== Top topics/entities with traffic ===\n");
    // Only the first 20 topics, in the order the report returns them.
    for (size_t i = 0; i < topics.size() && i < kTopicsShown; ++i) {
      const reports::TopicCoverageRow& t = topics[i];
      absl::StrAppendFormat(&b, "- %s: clicks=%d, impressions=%d, sessions=%d, pages=%d\n",
                            t.topic, t.total_clicks, t.total_impressions, t.total_sessions,
                            t.pages.size());
    }
    absl::StrAppend(&b, "\n");
  }

  // 8. Cannibalisation.
  if (!clusters.empty()) {
    absl::StrAppend(&b, "=== Example cannibalisation clusters (query with multiple pages) ===\n");
    for (size_t i = 0; i < clusters.size() && i < kClustersShown; ++i) {
      const google::CannibalizationCluster& c = clusters[i];
      // The count covers all pages in the cluster, though at most four are listed.
      absl::StrAppendFormat(&b, "Query: %s (%d pages)\n", Quote(c.query), c.pages.size());
      for (size_t j = 0; j < c.pages.size() && j < kClusterPagesShown; ++j) {
        const google::CannibalizationPage& p = c.pages[j];
        absl::StrAppendFormat(&b, "  - %s (clicks=%d, impressions=%d, position=%.1f)\n", p.url,
                              p.clicks, p.impressions, p.position);
      }
    }
    absl::StrAppend(&b, "\n");
  }

  // 9. High-impact pages.
  if (!high_impact.empty()) {
    absl::StrAppend(&b, "=== High-impact pages with issues ===\n");
    // Every ranked page is listed, up to kHighImpactPages. The issue count adds SEO and security
    // verification errors together.
    for (const model::Result& r : high_impact) {
      absl::StrAppendFormat(
          &b, "- %s (URL=%s) — GA sessions=%d, GSC clicks=%d, issues=%d, security_grade=%s\n",
          TrimSpace(r.title), r.url, r.ga_sessions, r.gsc_clicks,
          r.seo_verification_errors.size() + r.security_verification_errors.size(),
          r.security_grade);
    }
    absl::StrAppend(&b, "\n");
  }

  // The issue and competitor blocks are appended to the same text last, and each adds nothing when
  // its data is missing.
  appendActionPlanIssueContext(&b, property_id, metrics);
  appendCompetitorActionPlanContext(&b, property_id);
  return out;
}

// Example: "disallow:/private" and an empty "Disallow:" are kept, while "Disallow: /$" is skipped.
std::vector<std::string> robotsDisallowHighlights(std::string_view robots_txt) {
  std::vector<std::string> lines;
  for (absl::string_view raw : absl::StrSplit(AV(robots_txt), '\n')) {
    // Only kept lines are counted, so at most eight Disallow lines are returned, in file order.
    if (lines.size() >= kRobotsLinesShown) break;
    const std::string_view line = TrimSpace(SV(raw));
    // The nine characters of "disallow:" are matched without regard to case. Lines such as
    // "Allow:" or "User-agent:" are ignored.
    if (line.size() < 9 || !absl::EqualsIgnoreCase(AV(line.substr(0, 9)), "disallow:")) continue;
    if (TrimSpace(line.substr(9)) == "/$") continue;
    lines.emplace_back(line);
  }
  return lines;
}

void AppService::appendActionPlanIssueContext(std::string* b, int64_t property_id,
                                              const reports::DashboardMetrics& metrics) const {
  // 10a. The categories with the most issues, with example pages.
  if (queries_ != nullptr && !metrics.issue_count_by_category.empty()) {
    // Blank names and zero counts are dropped before sorting.
    std::vector<std::pair<std::string, int64_t>> categories;
    for (const auto& [category, count] : metrics.issue_count_by_category) {
      if (!TrimSpace(category).empty() && count > 0) categories.emplace_back(category, count);
    }
    // Highest count first, with ties in name order, so the choice of the top eight does not vary
    // from call to call. Example: {b:5, a:5, c:9} sorts as c, a, b.
    std::sort(categories.begin(), categories.end(), [](const auto& x, const auto& y) {
      if (x.second != y.second) return x.second > y.second;
      return x.first < y.first;
    });
    if (categories.size() > kIssueCategoriesShown) categories.resize(kIssueCategoriesShown);
    if (!categories.empty()) {
      absl::StrAppend(b, "=== Top verification issues (with example URLs) ===\n");
      for (const auto& [category, count] : categories) {
        absl::StrAppendFormat(b, "- %s: %d pages\n", category, count);
        absl::StatusOr<reports::PagedResults> examples =
            reports::ListResultsWithSEOVerificationErrors(ctx_, *queries_, property_id, 1,
                                                          kIssueExamplePageSize, category, "all",
                                                          reports::Total::kSkip);
        // A failed example query still leaves the category's count line in place.
        if (!examples.ok()) continue;
        size_t shown = 0;
        for (const model::Result& r : examples->results) {
          if (shown >= kIssueExamplesShown) break;
          // Blank URLs do not use up one of the three example places.
          if (TrimSpace(r.url).empty()) continue;
          absl::StrAppend(b, "  example: ", r.url, "\n");
          ++shown;
        }
      }
      // Names the "verifications" route, which is in the route table, so a source that cites it
      // survives sanitizing.
      absl::StrAppend(b, "Review in-app: verifications\n\n");
    }
  }

  // 10b. Duplicate content.
  if (db_ != nullptr) {
    // Only the first page of five groups is read and three are shown; the heading gives the total
    // group count.
    absl::StatusOr<reports::DuplicateGroupsPage> groups = reports::ListDuplicateContentGroups(
        ctx_, db_, property_id, 1, kDuplicateGroupPageSize);
    if (groups.ok() && !groups->groups.empty()) {
      absl::StrAppend(b, "=== Duplicate content groups ===\n");
      absl::StrAppendFormat(b, "Duplicate groups: %d\n", groups->total);
      for (size_t i = 0; i < groups->groups.size() && i < kDuplicateGroupsShown; ++i) {
        const reports::DuplicateContentGroup& g = groups->groups[i];
        absl::StrAppendFormat(b, "- %d URLs sharing content\n", g.count);
        for (size_t j = 0; j < g.urls.size() && j < kDuplicateURLsShown; ++j) {
          absl::StrAppend(b, "  ", g.urls[j], "\n");
        }
      }
      absl::StrAppend(b, "Review in-app: verifications\n\n");
    }
  }

  // 10c. Sitemap URLs the crawl did not reach.
  if (absl::StatusOr<std::vector<std::string>> sitemap_only =
          GetSitemapOnlyURLsForProperty(property_id, kSitemapOnlyShown);
      sitemap_only.ok() && !sitemap_only->empty()) {
    // The query itself caps the list at kSitemapOnlyShown, so the count in the heading is the
    // number shown, not the size of the gap.
    absl::StrAppend(b, "=== Sitemap URLs not yet crawled (indexation gap) ===\n");
    absl::StrAppendFormat(b, "Sample of sitemap-only URLs (%d shown):\n", sitemap_only->size());
    for (const std::string& u : *sitemap_only) absl::StrAppend(b, "- ", u, "\n");
    absl::StrAppend(b, "Review in-app: sitemaps, indexation\n\n");
  }

  // 10d. robots.txt.
  if (db_ != nullptr) {
    std::string content, fetched_at;
    // If the robots.txt content is missing, unreadable or blank, the block is left out.
    if (storage::GetPropertyRobotsFromStore(ctx_, db_, property_id, &content, &fetched_at).ok() &&
        !TrimSpace(content).empty()) {
      std::vector<std::string> lines = robotsDisallowHighlights(content);
      if (!lines.empty()) {
        absl::StrAppend(b, "=== robots.txt disallow highlights ===\n");
        for (const std::string& line : lines) absl::StrAppend(b, "- ", line, "\n");
        absl::StrAppend(b, "Review in-app: robots\n\n");
      }
    }
  }
}

void AppService::appendCompetitorActionPlanContext(std::string* b, int64_t property_id) const {
  if (ctx_ == nullptr || db_ == nullptr) return;
  std::vector<storage::PropertyCompetitor> competitors;
  // Any failure reading the competitor list ends the call silently with nothing appended.
  if (!storage::GetPropertyCompetitors(ctx_, db_, property_id, &competitors).ok()) return;
  // The block is written only when at least one competitor has its own crawl (crawl_property_id >
  // 0).
  if (std::none_of(competitors.begin(), competitors.end(),
                   [](const storage::PropertyCompetitor& c) { return c.crawl_property_id > 0; })) {
    return;
  }
  // The heading is written before the three reports run, so it stands alone if all of them fail.
  absl::StrAppend(b, "=== Competitor comparison highlights ===\n");
  if (absl::StatusOr<reports::CompetitorEntityGapReport> entities =
          GetCompetitorEntityGapAnalysis(property_id);
      entities.ok()) {
    absl::StrAppendFormat(
        b, "Entity gaps: %d trailing/missing of %d compared entities; %d competitor-only topics\n",
        entities->gap_count, entities->entities_compared, entities->competitor_only_entities);
    // Only the first eight rows are read, and only the trailing or missing ones among them are
    // listed, so fewer than eight may appear.
    for (size_t i = 0; i < entities->rows.size() && i < kEntityGapRowsRead; ++i) {
      const reports::CompetitorEntityGapRow& row = entities->rows[i];
      if (row.status != reports::kStatusTrailing && row.status != reports::kStatusMissing) {
        continue;
      }
      absl::StrAppendFormat(b, "- Entity gap: %s (%s) — your pages: %d, best competitor: %d\n",
                            row.entity_name, row.category, row.your_page_count,
                            row.max_competitor);
    }
  }
  if (absl::StatusOr<reports::CompetitorQualityReport> quality =
          GetCompetitorQualityComparison(property_id);
      quality.ok()) {
    // Every quality row is read, but only trailing metrics are listed.
    for (const reports::CompetitorQualityCompareRow& row : quality->rows) {
      if (row.status != reports::kStatusTrailing) continue;
      absl::StrAppendFormat(b, "- Quality gap: trailing on %s (you: %d, best competitor: %d)\n",
                            row.metric_label, row.your_value, row.best_competitor);
    }
  }
  if (absl::StatusOr<reports::CompetitorTemplateGapReport> templates =
          GetCompetitorTemplateGap(property_id);
      templates.ok()) {
    // Only the first five template rows are read, and of those only missing or trailing ones are
    // listed.
    for (size_t i = 0; i < templates->rows.size() && i < kTemplateGapRowsRead; ++i) {
      const reports::CompetitorTemplateGapRow& row = templates->rows[i];
      if (row.status != reports::kStatusMissing && row.status != reports::kStatusTrailing) {
        continue;
      }
      absl::StrAppendFormat(b, "- URL template gap: %s — you: %d pages, best competitor: %d (%s)\n",
                            row.pattern, row.your_page_count, row.max_competitor,
                            row.best_competitor_domain);
    }
  }
  // A blank line ends this block, as it does every other block.
  absl::StrAppend(b, "\n");
}

}  // namespace orbisk::app
