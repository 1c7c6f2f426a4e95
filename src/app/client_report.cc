/*
 * Collects every input of a property's client report and renders it as one HTML page.
 * BuildClientReport reads the dashboard metrics and then the property, and a failure of either
 * ends the build. It then gathers the page lists, the plan from its source and the extras from
 * gatherClientReportExtras, where each failed call only leaves its field at its default. The
 * freshness context is read through small one-row query helpers that turn every failure into an
 * empty string or zero. ExportClientReportToWriter accepts only the html format and writes the
 * finished page to the sink in a single write.
 */
#include "app/client_report.h"

#include <string>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "app/action_plan.h"
#include "app/export_service.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "google/analytics.h"
#include "reports/page_lists.h"
#include "reports/url_templates.h"
#include "storage/sqlite.h"

namespace orbisk::app {
namespace {

// A time as the database writes it ("2024-05-01 13:45:09", UTC) or as RFC
// 3339; nullopt for anything else.
std::optional<absl::Time> ParseStoredTime(std::string_view text) {
  // Trimmed first, so leading spaces or a trailing newline do not make every format fail; text
  // that is blank after trimming stops here.
  const std::string t(TrimSpace(text));
  if (t.empty()) return std::nullopt;
  absl::Time out;
  std::string err;
  // The formats are tried in order and the first match wins: the database form with no zone (read
  // as UTC), then 'T' with a numeric offset, a space with an offset, and 'T' with Z. An input
  // carrying +02:00 comes out two hours earlier in UTC. %E*S also takes fractional seconds. `err`
  // is overwritten on each failed attempt and never read.
  for (const char* format : {"%Y-%m-%d %H:%M:%E*S", "%Y-%m-%dT%H:%M:%E*S%Ez",
                             "%Y-%m-%d %H:%M:%E*S%Ez", "%Y-%m-%dT%H:%M:%E*SZ"}) {
    if (absl::ParseTime(format, t, absl::UTCTimeZone(), &out, &err)) return out;
  }
  return std::nullopt;
}

// The stored time as RFC 3339 in UTC; text that does not parse passes as
// it is.
std::string ReportTime(const std::string& stored) {
  std::optional<absl::Time> t = ParseStoredTime(stored);
  // A database time such as "YYYY-MM-DD hh:mm:ss" becomes "YYYY-MM-DDThh:mm:ssZ". An empty string
  // stays empty, and a word like "never" is returned unchanged.
  return t.has_value() ? formatReportTimeRFC3339(*t) : stored;
}

// One text column of the first row of `sql` bound to `property_id`; ""
// for NULL, no row or a failure.
std::string QueryText(const AppService& s, const char* sql, int64_t property_id) {
  // Every failure below returns "", the same as a NULL column or no row, so callers cannot tell a
  // missing value from a failed query.
  if (s.db() == nullptr) return "";
  absl::StatusOr<storage::Lease> conn = s.db()->Acquire(s.ctx());
  if (!conn.ok()) return "";
  // The statement comes from the connection's cache, which is why it is reset after a successful
  // read so that its next use starts at the first row.
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(sql);
  if (!stmt.ok() || !(*stmt)->BindAll(property_id).ok()) return "";
  absl::StatusOr<bool> row = (*stmt)->Step();
  if (!row.ok() || !*row) return "";
  // Only column 0 of the first row is read; any further rows are ignored. The text is copied into
  // `out` before the statement is reset.
  std::string out = (*stmt)->ColumnText(0);
  (*stmt)->Reset().IgnoreError();
  return out;
}

// Parses QueryText's result as an integer. Empty text, NULL, a failure and non-integer text all
// give 0. For example, "42" gives 42 and "3.5" gives 0, so a zero here can also mean the query
// failed.
int64_t QueryInt(const AppService& s, const char* sql, int64_t property_id) {
  const std::string text = QueryText(s, sql, property_id);
  int64_t v = 0;
  return absl::SimpleAtoi(text, &v) ? v : 0;
}

// Verification issues of the property's stored pages now: the elements of
// every page's SEO and security issue lists.
int64_t CurrentIssueCount(const AppService& s, int64_t property_id) {
  // Follows the same convention as QueryText: no database, no connection or a failed prepare or
  // bind gives 0.
  if (s.db() == nullptr) return 0;
  absl::StatusOr<storage::Lease> conn = s.db()->Acquire(s.ctx());
  if (!conn.ok()) return 0;
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(
      "SELECT seo_verification_errors, security_verification_errors FROM scrape_results "
      "WHERE property_id = ? LIMIT 100000");
  // The query stops at 100000 rows, so at most that many pages are counted.
  if (!stmt.ok() || !(*stmt)->BindAll(property_id).ok()) return 0;
  int64_t total = 0;
  // The loop steps until there are no more rows. A step error also ends it, keeping the total
  // counted so far.
  while (true) {
    absl::StatusOr<bool> row = (*stmt)->Step();
    if (!row.ok() || !*row) break;
    for (int col = 0; col < 2; ++col) {
      // Column 0 holds the SEO list and column 1 the security list. A NULL list adds nothing; any
      // other list adds the number of elements that countVerificationErrors finds in its text.
      if ((*stmt)->ColumnIsNull(col)) continue;
      total += reports::countVerificationErrors((*stmt)->ColumnText(col));
    }
  }
  (*stmt)->Reset().IgnoreError();
  return total;
}

}  // namespace

// Copies the plan field by field, keeping the order of sections, items and sources and dropping
// none. The empty braces start each nested list, which the inner loops then fill.
ReportActionPlan ReportPlanFrom(const PropertyActionPlan& plan) {
  ReportActionPlan out;
  out.property_id = plan.property_id;
  out.property_name = plan.property_name;
  out.summary = plan.summary;
  for (const ActionPlanSection& section : plan.sections) {
    ReportPlanSection s{section.title, {}};
    for (const ActionPlanItem& item : section.items) {
      ReportPlanItem i{item.title, item.details, {}};
      for (const ActionPlanSource& src : item.sources) {
        i.sources.push_back({src.kind, src.route, src.url, src.label, src.result_id});
      }
      s.items.push_back(std::move(i));
    }
    out.sections.push_back(std::move(s));
  }
  return out;
}

// Every lambda captures `service` by reference, so the returned sources must not outlive it.
// ClientReportExport holds both that reference and these sources.
ClientReportSources DefaultClientReportSources(const AppService& service) {
  ClientReportSources sources;
  // The plan from its caches, else generated now; a failure (no token, a
  // service error, an answer that is no plan) leaves the block out.
  sources.plan = [&service](int64_t property_id) -> std::optional<ReportActionPlan> {
    // force_refresh is false, so a cached plan is used when one exists.
    absl::StatusOr<PropertyActionPlan> plan =
        service.GetPropertyActionPlan(property_id, /*force_refresh=*/false);
    if (!plan.ok()) return std::nullopt;
    return ReportPlanFrom(*plan);
  };
  // Carries the baseline and check times and the reconnect flag across, and copies each alert in
  // order with its severity, category, title, message and URL.
  sources.alerts = [&service](int64_t property_id) -> std::optional<ReportAlerts> {
    absl::StatusOr<reports::ChangeAlertsReport> report =
        service.GetChangeAlertsForProperty(property_id);
    if (!report.ok()) return std::nullopt;
    ReportAlerts out{{}, report->BaselineAt, report->CheckedAt, report->NeedsGoogleReconnect};
    for (const reports::ChangeAlert& a : report->Alerts) {
      out.alerts.push_back({a.Severity, a.Category, a.Title, a.Message, a.URL});
    }
    return out;
  };
  sources.decay = [&service](int64_t property_id) -> std::optional<ReportDecay> {
    reports::ContentDecayReport report;
    // The report is filled through the out-parameter; on an error status, whatever was filled is
    // discarded and the block is left out.
    if (!service.GetContentDecayForProperty(property_id, 10, 20, &report).ok()) {
      return std::nullopt;
    }
    // The rows start empty and are filled by the loop below, keeping the order in which the
    // service returned them.
    ReportDecay out{report.CurrentStart, report.CurrentEnd, report.PriorStart, report.PriorEnd,
                    {}, report.Total, report.NeedsGoogleReconnect};
    for (const reports::ContentDecayRow& r : report.Rows) {
      out.rows.push_back({r.URL, r.Title, r.PriorClicks, r.CurrentClicks, r.ClicksChangePct,
                          r.ClicksAtRisk, r.LikelyCause});
    }
    return out;
  };
  return sources;
}

absl::StatusOr<PropertyReportContext> GetPropertyReportContext(const AppService& s,
                                                               int64_t property_id,
                                                               absl::Time now) {
  // With no database or query object, the early return gives an OK context holding only the id.
  // Every flag stays at its default there, including StaleCrawl, which the code below would
  // otherwise set for a property with no crawl.
  PropertyReportContext c;
  c.PropertyID = property_id;
  if (s.db() == nullptr || s.queries() == nullptr) return c;
  absl::StatusOr<storage::Property> p = s.queries()->GetProperty(s.ctx(), property_id);
  // Only a failure to read the property itself becomes the error; every later query failure just
  // leaves its field empty.
  if (!p.ok()) return p.status();
  // A site id counts as connected only when it is present and not blank; whitespace-only counts as
  // not connected.
  c.GscConnected = p->gsc_site_url.has_value() && !TrimSpace(*p->gsc_site_url).empty();
  c.GaConnected = p->ga_property_id.has_value() && !TrimSpace(*p->ga_property_id).empty();
  // This is the same default date range that gatherClientReportExtras passes to the indexation
  // query.
  const google::DateRange range = google::defaultAnalyticsDateRange();
  c.AnalyticsStartDate = range.start;
  c.AnalyticsEndDate = range.end;
  // PageCount is also 0 when the query fails.
  c.PageCount = QueryInt(s, "SELECT COUNT(*) FROM scrape_results WHERE property_id = ?",
                         property_id);
  const std::string last_crawl =
      QueryText(s, "SELECT MAX(updated_at) FROM scrape_results WHERE property_id = ?", property_id);
  c.LastCrawlAt = ReportTime(last_crawl);
  const std::optional<absl::Time> crawl_time = ParseStoredTime(last_crawl);
  // The crawl is stale when no crawl time parses or when the newest one is more than 168 hours
  // before `now`. A crawl 169 hours old is stale; one 167 hours old is not.
  c.StaleCrawl = !crawl_time.has_value() || now - *crawl_time > absl::Hours(24 * 7);
  const std::string gsc = QueryText(
      s, "SELECT MAX(updated_at) FROM analytics_page_cache WHERE property_id = ? AND source = 'gsc'",
      property_id);
  const std::string ga = QueryText(
      s, "SELECT MAX(updated_at) FROM analytics_page_cache WHERE property_id = ? AND source = 'ga4'",
      property_id);
  c.LastGscSyncAt = ReportTime(gsc);
  c.LastGaSyncAt = ReportTime(ga);
  // StaleAnalytics is only computed when at least one source is connected; otherwise it keeps its
  // default. The newer of the two sync times decides. If GSC synced 50 hours ago and GA4 10 hours
  // ago, the newest is 10 hours, which is under 48, so the data is not stale.
  if (c.GscConnected || c.GaConnected) {
    std::optional<absl::Time> newest = ParseStoredTime(gsc);
    if (std::optional<absl::Time> g = ParseStoredTime(ga); g.has_value()) {
      if (!newest.has_value() || *g > *newest) newest = g;
    }
    c.StaleAnalytics = !newest.has_value() || now - *newest > absl::Hours(48);
  }
  // Both snapshot queries use the same ordering, so each picks the newest snapshot, with ties on
  // created_at broken by the highest id.
  c.LatestSnapshotAt = ReportTime(QueryText(
      s,
      "SELECT created_at FROM crawl_snapshots WHERE property_id = ? "
      "ORDER BY created_at DESC, id DESC LIMIT 1",
      property_id));
  c.LatestSnapshotLabel = QueryText(
      s,
      "SELECT label FROM crawl_snapshots WHERE property_id = ? "
      "ORDER BY created_at DESC, id DESC LIMIT 1",
      property_id);
  return c;
}

clientReportExtras gatherClientReportExtras(const AppService& s,
                                            const ClientReportSources& sources,
                                            int64_t property_id) {
  // Each block below is optional: a failed call leaves its field at the default, which the section
  // builders render as an absent block.
  clientReportExtras x;
  // Asks for at most 12 fixes; the list is used as returned, with no status to check.
  x.PriorityFixes = s.GetPriorityFixList(property_id, 12);
  if (sources.decay) {
    if (std::optional<ReportDecay> d = sources.decay(property_id); d.has_value()) {
      x.Decay = *std::move(d);
    }
  }
  if (sources.alerts) {
    if (std::optional<ReportAlerts> a = sources.alerts(property_id); a.has_value()) {
      x.Alerts = *std::move(a);
    }
  }
  // The context is measured against the current time. On an error only the id is set, so every
  // freshness field stays empty.
  if (absl::StatusOr<PropertyReportContext> c = GetPropertyReportContext(s, property_id, Now());
      c.ok()) {
    x.Context = *std::move(c);
  } else {
    x.Context.PropertyID = property_id;
  }
  // The link opportunities are limited to 100 rows and the hub pages to 6.
  if (auto rows = s.GetLinkOpportunitiesForProperty(property_id, 100); rows.ok()) {
    x.LinkOpportunities = *std::move(rows);
  }
  if (auto rows = s.GetHubPagesForProperty(property_id, 6); rows.ok()) {
    x.HubPages = *std::move(rows);
  }
  // The anchor report is filled in place, so it is reset on failure and any partial fill is not
  // shown.
  if (!s.GetAnchorTextReportForProperty(property_id, 100, &x.AnchorReport).ok()) {
    x.AnchorReport = {};
  }
  if (auto sc = s.GetSchemaCoverageForProperty(property_id, 30); sc.ok()) {
    x.SchemaCoverage = *std::move(sc);
  }
  // This must come after the decay block, because it reads x.Decay; when decay is missing the flag
  // keeps the default of ReportDecay.
  x.DecayNeedsReconnect = x.Decay.needs_google_reconnect;
  // Asks for page 1 with 8 groups per page.
  if (auto groups = reports::ListDuplicateContentGroups(s.ctx(), s.db(), property_id, 1, 8);
      groups.ok()) {
    x.DuplicateGroups = std::move(groups->groups);
  }
  if (auto coverage = s.GetSitemapCoverageForProperty(property_id); coverage.ok()) {
    x.SitemapCoverage = *std::move(coverage);
  }
  const google::DateRange range = google::defaultAnalyticsDateRange();
  // Asks for up to 200 rows over the default analytics range. The highlights are taken from
  // idx->Rows before the result is moved into x.Indexation, so this order must be kept.
  if (auto idx = s.GetIndexationCoverageForProperty(property_id, 200, range.start, range.end, "");
      idx.ok()) {
    x.IndexationHighlights = indexationHighlightRows(idx->Rows, 8);
    x.Indexation = *std::move(idx);
  }
  // An llm text that is blank after trimming is treated as absent, and HasLlmTxt stays false.
  if (auto llm = s.GetPropertyLlmTxt(property_id); llm.ok() && !TrimSpace(llm->text).empty()) {
    x.HasLlmTxt = true;
    x.LlmTxt = std::move(llm->text);
  }
  // The inner COALESCE counts NULL clicks as 0, and the outer one gives 0 when there are no rows.
  // A failed query also reads as 0 through QueryInt.
  x.CachedGscClicks = QueryInt(
      s,
      "SELECT COALESCE(SUM(COALESCE(clicks, 0)), 0) FROM analytics_page_cache "
      "WHERE property_id = ? AND source = 'gsc'",
      property_id);
  x.CachedGaSessions = QueryInt(
      s,
      "SELECT COALESCE(SUM(COALESCE(sessions, 0)), 0) FROM analytics_page_cache "
      "WHERE property_id = ? AND source = 'ga4'",
      property_id);
  // The delta is the current issue count minus the sum of the per-URL counts in the newest
  // snapshot. With 40 issues then and 55 now it is 15; it goes negative when issues were fixed.
  // Without a snapshot it keeps its default.
  if (std::optional<reports::snapshotMeta> snap = s.latestSnapshotMeta(property_id);
      snap.has_value()) {
    int64_t then = 0;
    for (const auto& [url, count] : s.snapshotIssueCountsByURL(snap->ID)) then += count;
    x.NewIssuesDelta = CurrentIssueCount(s, property_id) - then;
  }
  return x;
}

absl::StatusOr<std::string> ClientReportExport::BuildClientReport(int64_t property_id) const {
  clientReportData data;
  // A metrics failure ends the build before the query object is even checked, and its message is
  // prefixed "get metrics".
  RETURN_IF_ERROR(Wrap(service_.GetPropertyDashboardMetrics(property_id, &data.Metrics),
                       "get metrics"));
  if (service_.queries() == nullptr) {
    return absl::FailedPreconditionError("get property: app not initialised");
  }
  absl::StatusOr<storage::Property> property =
      service_.queries()->GetProperty(service_.ctx(), property_id);
  if (!property.ok()) return Wrap(property.status(), "get property");
  // Asks for page 1 with up to 100 high-impact results; the HTML shows at most 25 of them.
  if (auto high = service_.ListHighImpactResultsForProperty(property_id, 1, 100); high.ok()) {
    data.HighImpact = std::move(high->results);
  }
  // Asks for page 1 with 20 broken links, and kSkip leaves out the total count; the HTML shows at
  // most 15.
  if (auto broken = reports::ListBrokenLinks(service_.ctx(), *service_.queries(), property_id, 1,
                                             20, reports::Total::kSkip);
      broken.ok()) {
    data.Broken = std::move(broken->results);
  }
  if (auto templates = service_.GetUrlTemplatesForProperty(property_id); templates.ok()) {
    data.Templates = *std::move(templates);
  }
  // The plan is asked for before the extras. It is passed on as a pointer only when present, and
  // null lets the plan section builder decide what to show.
  std::optional<ReportActionPlan> plan;
  if (sources_.plan) plan = sources_.plan(property_id);
  data.Extras = gatherClientReportExtras(service_, sources_, property_id);
  // The date text is formatted in the local time zone by reportDateText.
  return buildClientReportHTML(property->name, property->url, reportDateText(Now()),
                               plan.has_value() ? &*plan : nullptr, data);
}

// The passed context is unused; the build runs with the context that `app_` returns.
absl::Status ExportService::ExportClientReportToWriter(const ContextPtr& /*ctx*/,
                                                       reports::ByteSink& out,
                                                       int64_t property_id,
                                                       std::string_view format) const {
  // The format is compared exactly, so "HTML" or " html" is rejected.
  if (format != "html") return absl::InvalidArgumentError("only html format is supported");
  // The whole page is built in memory before anything is written, so a build error writes nothing
  // to the sink.
  ASSIGN_OR_RETURN(std::string html, ClientReportExport(app_).BuildClientReport(property_id));
  return out.Write(html);
}

}  // namespace orbisk::app
