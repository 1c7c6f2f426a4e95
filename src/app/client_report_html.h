// The client report as HTML: one self-contained page about a property (style
// sheet inline, ring chart and bar charts as inline SVG, no script, no
// request leaving the file), built from data already gathered
// (client_report.h gathers it). Every value taken from data passes through
// escapeHTML, as element text and as link target; page links open in a new
// tab without opener access.
//
//   std::string html = buildClientReportHTML("Site", "https://example.com",
//                                            "5 March 2025", &plan, data);
//
// Each section builder returns its fragment, or "" when its section has
// nothing to show; buildClientReportHTML places them in their fixed order.
//
// Thread-safety: pure functions over plain values.
#ifndef ORBISK_APP_CLIENT_REPORT_HTML_H_
#define ORBISK_APP_CLIENT_REPORT_HTML_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "model/result.h"
#include "reports/anchor_text.h"
#include "reports/dashboard.h"
#include "reports/indexation.h"
#include "reports/linking.h"
#include "reports/page_lists.h"
#include "reports/priority_fix.h"
#include "reports/schema_coverage.h"
#include "reports/url_templates.h"

namespace orbisk::app {

// --- What the report shows of the action plan, alerts and decay -------------

struct ReportPlanSource {
  std::string kind;  // "app" or "page"
  std::string route;
  std::string url;
  std::string label;
  std::string result_id;
};

struct ReportPlanItem {
  std::string title;
  std::string details;
  std::vector<ReportPlanSource> sources;
};

struct ReportPlanSection {
  std::string title;
  std::vector<ReportPlanItem> items;
};

// The AI action plan as the report renders it.
struct ReportActionPlan {
  int64_t property_id = 0;
  std::string property_name;
  std::string summary;
  std::vector<ReportPlanSection> sections;
};

struct ReportChangeAlert {
  std::string severity;  // "info", "warning", "critical"
  std::string category;  // "baseline", "robots", "sitemap", "noindex", "cwv", "ok"
  std::string title;
  std::string message;
  std::string url;
};

struct ReportAlerts {
  std::vector<ReportChangeAlert> alerts;
  std::string baseline_at;
  std::string checked_at;
  bool needs_google_reconnect = false;
};

struct ReportDecayRow {
  std::string url;
  std::string title;
  int64_t prior_clicks = 0;
  int64_t current_clicks = 0;
  double clicks_change_pct = 0;
  int64_t clicks_at_risk = 0;
  std::string likely_cause;
};

struct ReportDecay {
  std::string current_start, current_end, prior_start, prior_end;
  std::vector<ReportDecayRow> rows;
  int64_t total = 0;
  bool needs_google_reconnect = false;
};

// --- Report inputs ------------------------------------------------------------

// `PropertyReportContext`: how fresh the property's data is.
struct PropertyReportContext {
  int64_t PropertyID = 0;
  int64_t PageCount = 0;
  std::string LastCrawlAt;
  std::string LastGscSyncAt;
  std::string LastGaSyncAt;
  std::string AnalyticsStartDate;
  std::string AnalyticsEndDate;
  bool GscConnected = false;
  bool GaConnected = false;
  std::string LatestSnapshotAt;
  std::string LatestSnapshotLabel;
  bool StaleAnalytics = false;
  bool StaleCrawl = false;

  bool operator==(const PropertyReportContext&) const = default;

  using R = PropertyReportContext;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &R::PropertyID, "property_id"),
      encoding::MakeField("PageCount", &R::PageCount, "page_count"),
      encoding::MakeField("LastCrawlAt", &R::LastCrawlAt, "last_crawl_at", encoding::kOmitEmpty),
      encoding::MakeField("LastGscSyncAt", &R::LastGscSyncAt, "last_gsc_sync_at",
                          encoding::kOmitEmpty),
      encoding::MakeField("LastGaSyncAt", &R::LastGaSyncAt, "last_ga_sync_at",
                          encoding::kOmitEmpty),
      encoding::MakeField("AnalyticsStartDate", &R::AnalyticsStartDate, "analytics_start_date",
                          encoding::kOmitEmpty),
      encoding::MakeField("AnalyticsEndDate", &R::AnalyticsEndDate, "analytics_end_date",
                          encoding::kOmitEmpty),
      encoding::MakeField("GscConnected", &R::GscConnected, "gsc_connected"),
      encoding::MakeField("GaConnected", &R::GaConnected, "ga_connected"),
      encoding::MakeField("LatestSnapshotAt", &R::LatestSnapshotAt, "latest_snapshot_at",
                          encoding::kOmitEmpty),
      encoding::MakeField("LatestSnapshotLabel", &R::LatestSnapshotLabel,
                          "latest_snapshot_label", encoding::kOmitEmpty),
      encoding::MakeField("StaleAnalytics", &R::StaleAnalytics, "stale_analytics"),
      encoding::MakeField("StaleCrawl", &R::StaleCrawl, "stale_crawl"));
};

// `clientReportExtras`: every field starts empty or zero; a gathering
// failure leaves its field so.
struct clientReportExtras {
  std::vector<reports::PriorityFixItem> PriorityFixes;
  ReportDecay Decay;
  ReportAlerts Alerts;
  PropertyReportContext Context;
  int64_t CachedGscClicks = 0;
  int64_t CachedGaSessions = 0;
  int64_t NewIssuesDelta = 0;
  std::vector<reports::LinkOpportunityRow> LinkOpportunities;
  std::vector<reports::HubPageRow> HubPages;
  reports::AnchorTextReport AnchorReport;
  reports::SchemaCoverage SchemaCoverage;
  bool DecayNeedsReconnect = false;
  std::vector<reports::DuplicateContentGroup> DuplicateGroups;
  // Keys "covered", "sitemap_only", "crawl_only"; empty when unknown.
  std::map<std::string, int64_t> SitemapCoverage;
  reports::IndexationCoverageSummary Indexation;
  std::vector<reports::IndexationCoverageRow> IndexationHighlights;
  bool HasLlmTxt = false;
  std::string LlmTxt;
};

// `clientReportData`: everything the page renders besides the plan.
struct clientReportData {
  reports::DashboardMetrics Metrics;
  std::vector<model::Result> HighImpact;
  std::vector<model::Result> Broken;
  std::vector<reports::UrlTemplate> Templates;
  clientReportExtras Extras;
};

// --- Formatting -----------------------------------------------------------------

// &, <, > and " as entities in one pass; the apostrophe is kept. Invalid
// UTF-8 becomes U+FFFD, and U+2028 / U+2029 are written as character
// references, so no byte of data can end a line of script or confuse a
// parser.
std::string escapeHTML(std::string_view s);
// 1234567 -> "1,234,567"; below 1000 (negatives included) plain.
std::string formatNumber(int64_t n);
// 1534 -> "1.5s"; 234.6 -> "235ms".
std::string formatMs2(double ms);
// The date part of a stored time text; "" for blank or the zero date.
std::string reportDateLabel(std::string_view time_text);
// RFC 3339 in UTC with whole seconds; "" for the zero time
// (absl::InfinitePast() or the Unix epoch's zero value absl::Time()).
std::string formatReportTimeRFC3339(absl::Time t);
// "5 March 2025" for the local date of `t`.
std::string reportDateText(absl::Time t);
// A green label, or a grey em dash.
std::string boolBadge(bool flag, std::string_view label);
std::string buildReportSectionDivider(std::string_view label);
std::string trafficMetricsHTML(const clientReportExtras& extras);
// Colours shared by the sections.
std::string_view statusColor(int status);
std::string_view gradeColor(std::string_view grade);

// --- Sections -------------------------------------------------------------------

std::string buildReportContextHTML(const clientReportExtras& extras);
std::string buildExecutiveSummaryHTML(const clientReportExtras& extras,
                                      const reports::DashboardMetrics& m);
std::string buildOptimizationOverviewHTML(const reports::DashboardMetrics& m);
// `plan` may be null.
std::string buildActionPlanSectionHTML(const ReportActionPlan* plan);
std::string buildActionPlanSourcesHTML(const std::vector<ReportPlanSource>& sources);
std::string actionPlanSourceLabel(const ReportPlanSource& source);
std::string buildPriorityFixesHTML(const std::vector<reports::PriorityFixItem>& items);
std::string buildAlertsSectionHTML(const std::vector<ReportChangeAlert>& alerts,
                                   std::string_view baseline_at, std::string_view checked_at,
                                   bool needs_reconnect);
std::string buildDecaySectionHTML(const ReportDecay& decay);
std::string buildLinkingSectionHTML(const clientReportExtras& extras);
std::string buildSchemaSectionHTML(int64_t pages_with_types, int64_t pages_scanned,
                                   const std::vector<reports::SchemaCoverageRow>& coverage,
                                   const std::vector<reports::SchemaPageRow>& pages);
std::string buildIndexationSectionHTML(const clientReportExtras& extras);
std::string indexationCategoryLabel(std::string_view category);
std::vector<reports::IndexationCoverageRow> indexationHighlightRows(
    std::vector<reports::IndexationCoverageRow> rows, int limit);
std::string buildDuplicatesSectionHTML(const std::vector<reports::DuplicateContentGroup>& groups);

// The blocks of the page built from the dashboard metrics and the lists.
std::string buildSiteHealthHTML(const reports::DashboardMetrics& m);
std::string buildKeyMetricsHTML(const reports::DashboardMetrics& m,
                                const clientReportExtras& extras);
std::string buildHighImpactHTML(const std::vector<model::Result>& pages);
std::string buildIssuesByCategoryHTML(const reports::DashboardMetrics& m);
std::string buildStatusDistributionHTML(const reports::DashboardMetrics& m);
std::string buildBrokenPagesHTML(const std::vector<model::Result>& pages);
std::string buildTemplateHealthHTML(std::vector<reports::UrlTemplate> templates);
std::string buildRecommendationsHTML(const reports::DashboardMetrics& m);

// `buildClientReportHTML`: the whole page. `plan` may be null.
std::string buildClientReportHTML(std::string_view property_name, std::string_view property_url,
                                  std::string_view date_label, const ReportActionPlan* plan,
                                  const clientReportData& data);

}  // namespace orbisk::app

#endif  // ORBISK_APP_CLIENT_REPORT_HTML_H_
