// The section builders of the client report that read the gathered extras
// and the action plan: report context line, executive summary,
// optimization overview, action plan, priority fixes, change alerts,
// content decay, internal linking, schema, indexation and duplicates.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "app/client_report_html.h"
#include "app/client_report_parts.h"
#include "common/absl_view.h"
#include "common/text.h"

namespace orbisk::app {

using report_html::Append;
using report_html::Card;
using report_html::Cat;
using report_html::Cell;
using report_html::Legend;
using report_html::PageCell;
using report_html::PageLink;
using report_html::Section;
using report_html::Stat;
using report_html::Table;

namespace {

// Copies the trimmed view into an owned string, so callers can keep the result after the source
// goes away and compare it with empty().
std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// A missing key counts as zero, so callers can read a severity or category that the metrics never
// recorded without checking for it first.
int64_t CountOf(const reports::CountMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// The same zero-for-missing lookup, for the plain map that holds sitemap coverage counts.
int64_t MapValue(const std::map<std::string, int64_t>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Alerts in the "ok" and "baseline" categories are hidden everywhere. The summary's alert count
// and the Change Alerts section both filter through this check, but the summary also counts only
// critical and warning severities.
bool AlertShown(const ReportChangeAlert& a) {
  return a.category != "ok" && a.category != "baseline";
}

// The in-app routes and their display names.
std::string_view RouteLabel(std::string_view route) {
  // The table is scanned linearly. An unknown route returns an empty view, which tells
  // actionPlanSourceLabel to fall back to the trimmed raw route.
  static constexpr std::pair<std::string_view, std::string_view> kRoutes[] = {
      {"verifications", "Verifications"}, {"sitemaps", "Sitemaps"},
      {"robots", "robots.txt"},           {"search-console", "Search Console"},
      {"analytics", "Analytics"},         {"linking", "Internal linking"},
      {"entities", "Entities"},           {"competitors", "Competitors"},
      {"indexation", "Indexation"},       {"llm-txt", "llms.txt"},
      {"results", "Pages"},               {"graph", "Site graph"},
      {"in-search", "In Search"},         {"schema", "Schema"},
      {"templates", "Templates"},         {"monitoring", "Monitoring"},
  };
  for (const auto& [r, label] : kRoutes) {
    if (r == route) return label;
  }
  return "";
}

// Unknown reasons, including an empty one, pass through unchanged and are escaped by the caller.
std::string ReasonLabel(std::string_view reason) {
  if (reason == "high_impact") return "High impact";
  if (reason == "broken") return "Broken";
  if (reason == "orphan") return "Orphan";
  if (reason == "cannibalization") return "Cannibalization";
  return std::string(reason);
}

// Only an empty category becomes an em dash. Any other unknown value is shown as given.
std::string FixCategoryLabel(std::string_view category) {
  if (category == "technical") return "Technical";
  if (category == "content") return "Content";
  if (category == "internal_links") return "Internal links";
  if (category == "consolidation") return "Consolidation";
  if (category.empty()) return "—";
  return std::string(category);
}

// Used for optional table cells so that blank values still show a visible placeholder.
std::string OrDash(std::string_view s) { return s.empty() ? "—" : std::string(s); }

}  // namespace

// Each fact is added only when it is known, and the parts are joined with " · " before the whole
// line is escaped once. When nothing is known it returns "", which lets the page leave the band
// out. A zero timestamp also counts as unknown, because reportDateLabel turns
// "0001-01-01T00:00:00Z" into "". The analytics window needs both dates.
std::string buildReportContextHTML(const clientReportExtras& extras) {
  const PropertyReportContext& c = extras.Context;
  std::vector<std::string> parts;
  if (const std::string crawl = reportDateLabel(c.LastCrawlAt); !crawl.empty()) {
    parts.push_back("Last crawl: " + crawl);
  }
  if (c.GscConnected) parts.push_back("Search Console connected");
  if (c.GaConnected) parts.push_back("GA4 connected");
  if (!c.AnalyticsStartDate.empty() && !c.AnalyticsEndDate.empty()) {
    parts.push_back(
        absl::StrFormat("Analytics window: %s → %s", c.AnalyticsStartDate, c.AnalyticsEndDate));
  }
  if (!c.LatestSnapshotLabel.empty()) parts.push_back("Snapshot: " + c.LatestSnapshotLabel);
  if (parts.empty()) return "";
  return Cat(R"(<p class="band-context">)", escapeHTML(absl::StrJoin(parts, " · ")),
                      "</p>");
}

// Builds the summary as plain-text bullets in a fixed order, one per condition that holds, and
// escapes each bullet when it is rendered. The "reasonable health" fallback appears only when no
// other bullet fired. With empty extras (llms.txt present) and zero metrics, that fallback is the
// single <li>.
std::string buildExecutiveSummaryHTML(const clientReportExtras& x,
                                      const reports::DashboardMetrics& m) {
  std::vector<std::string> bullets;
  int64_t at_risk = 0;
  // Sums clicks_at_risk over every decay row. For example, rows of 700 and 800 give "Approximately
  // 1,500".
  for (const ReportDecayRow& r : x.Decay.rows) at_risk += r.clicks_at_risk;
  if (at_risk > 0) {
    bullets.push_back(absl::StrFormat(
        "Approximately %s GSC clicks are at risk on pages with declining search performance.",
        formatNumber(at_risk)));
  }
  if (!x.PriorityFixes.empty()) {
    bullets.push_back(absl::StrFormat(
        "%d high-priority fixes were identified — start with traffic-bearing URLs that have "
        "technical or content issues.",
        x.PriorityFixes.size()));
  }
  if (m.pages_with_issues > 0) {
    bullets.push_back(absl::StrFormat("%s pages have critical SEO errors that should be fixed first.",
                                      formatNumber(m.pages_with_issues)));
  }
  // When there are no improvement pages, the "strong" bullet still needs a score of at least 95
  // and at least one crawled result. With zero results, neither bullet appears.
  if (m.pages_with_improvements > 0) {
    bullets.push_back(absl::StrFormat(
        "%s pages have warnings or suggestions (optimization completeness %d%% — suggestions "
        "count less than errors).",
        formatNumber(m.pages_with_improvements), m.improvement_opportunity_score));
  } else if (m.improvement_opportunity_score >= 95 && m.total_results > 0) {
    bullets.push_back(
        "Optimization score is strong — few warnings or suggestions remain across crawled pages.");
  }
  if (m.non_200_count > 0) {
    bullets.push_back(absl::StrFormat(
        "%s pages return non-200 status codes and should be corrected to protect crawl budget "
        "and user experience.",
        formatNumber(m.non_200_count)));
  }
  // Counts only shown alerts of critical or warning severity. An "info" alert, or any alert in the
  // ok/baseline category, adds nothing.
  int64_t alerts = 0;
  for (const ReportChangeAlert& a : x.Alerts.alerts) {
    if ((a.severity == "critical" || a.severity == "warning") && AlertShown(a)) ++alerts;
  }
  if (alerts > 0) {
    bullets.push_back(absl::StrFormat(
        "%d change alerts vs the last crawl (robots, indexation, CWV, or traffic shifts) need "
        "review.",
        alerts));
  }
  if (!x.LinkOpportunities.empty()) {
    bullets.push_back(absl::StrFormat(
        "%d internal link opportunities were found — pages that share topics with "
        "higher-traffic hubs but don't link to them yet.",
        x.LinkOpportunities.size()));
  }
  const reports::SchemaCoverage& sc = x.SchemaCoverage;
  if (sc.pages_scanned > 0) {
    // Integer division truncates. 49 of 100 gives 49%, and 99 of 200 also gives 49%. The
    // pages_scanned > 0 guard prevents division by zero. Error pages are reported only when
    // coverage is 50% or more, so a low-coverage site gets the coverage bullet instead.
    const int64_t p = sc.pages_with_types * 100 / sc.pages_scanned;
    int64_t k = 0;
    for (const reports::SchemaPageRow& row : sc.pages) {
      if (!row.errors.empty()) ++k;
    }
    if (p < 50) {
      bullets.push_back(absl::StrFormat(
          "Only %d%% of crawled pages have JSON-LD structured data — improving schema coverage "
          "can unlock rich results.",
          p));
    } else if (k > 0) {
      bullets.push_back(absl::StrFormat(
          "%d pages have JSON-LD validation or schema issues that may affect rich result "
          "eligibility.",
          k));
    }
  }
  {
    // Absent keys read as zero. Traced cases: covered 10 with nothing else gives no bullet.
    // Covered 5, sitemap-only 3, crawl-only 2 gives the gap bullet. Covered 0, sitemap-only 40,
    // crawl-only 120 gives the no-overlap bullet. Covered 0 and sitemap-only 0 with crawl-only 120
    // gives "not discovered".
    const int64_t covered = MapValue(x.SitemapCoverage, "covered");
    const int64_t s = MapValue(x.SitemapCoverage, "sitemap_only");
    const int64_t c = MapValue(x.SitemapCoverage, "crawl_only");
    if (s >= 1 || c > 0) {
      // The gap bullet applies when some URLs overlap, or when only sitemap-only URLs exist. The
      // no-overlap wording is kept for the case where both sides are non-zero and nothing is
      // covered.
      if (covered > 0 || (s >= 1 && c == 0)) {
        bullets.push_back(absl::StrFormat(
            "Sitemap coverage gap: %s URLs in sitemap but not crawled, %s crawled but missing "
            "from sitemap.",
            formatNumber(s), formatNumber(c)));
      } else if (s >= 1 && c >= 1) {
        bullets.push_back(absl::StrFormat(
            "Sitemap and crawl URL sets do not overlap (%s sitemap-only, %s crawl-only) — often "
            "a www/apex or http/https identity mismatch rather than a missing sitemap. Verify "
            "host and scheme alignment before treating these as missing pages.",
            formatNumber(s), formatNumber(c)));
      } else {
        bullets.push_back(absl::StrFormat(
            "Sitemap data was not discovered for this property — %s crawled URLs could not be "
            "checked against a sitemap. Confirm sitemap.xml / robots.txt Sitemap directives and "
            "refresh sitemaps.",
            formatNumber(c)));
      }
    }
  }
  // This reads the indexation summary rather than the sitemap coverage map, so it can appear
  // alongside one of the sitemap bullets above.
  if (x.Indexation.SitemapOnly > 0 || x.Indexation.CrawlOnly > 0) {
    bullets.push_back(absl::StrFormat(
        "Indexation review flagged %s sitemap-only and %s crawl-only URLs when cross-checking "
        "crawl, sitemap, and Search Console.",
        formatNumber(x.Indexation.SitemapOnly), formatNumber(x.Indexation.CrawlOnly)));
  }
  // Host-variant groups are left out of the count. Two host_variant groups plus one duplicate
  // group give "1 duplicate content groups". The Duplicate Content section itself does not filter
  // by kind.
  int64_t dup_groups = 0;
  for (const reports::DuplicateContentGroup& g : x.DuplicateGroups) {
    if (g.kind != reports::kKindHostVariant) ++dup_groups;
  }
  if (dup_groups > 0) {
    bullets.push_back(absl::StrFormat(
        "%d duplicate content groups were found — consolidate with canonical tags or redirects "
        "to protect rankings.",
        dup_groups));
  }
  if (!x.HasLlmTxt) {
    bullets.push_back(
        "No llms.txt file was found on the root domain — consider publishing one so AI crawlers "
        "understand your site.");
  }
  // Reads the "webmcp" entry of the per-category issue counts. A missing entry means no bullet.
  if (const int64_t webmcp = CountOf(m.issue_count_by_category, "webmcp"); webmcp > 0) {
    bullets.push_back(absl::StrFormat(
        "%s WebMCP tool issues were detected — AI agents may not be able to use exposed tools "
        "correctly.",
        formatNumber(webmcp)));
  }
  if (x.DecayNeedsReconnect) {
    bullets.push_back(
        "Google integration needs reconnection — reconnect Search Console and GA4 in Orbisk for "
        "accurate traffic metrics.");
  }
  // A negative delta is negated before formatting because formatNumber adds digit grouping only
  // for non-negative values. For example, -1500 is shown as "decreased by 1,500", whereas
  // formatNumber(-1234567) would give "-1234567".
  if (x.NewIssuesDelta > 0) {
    bullets.push_back(absl::StrFormat(
        "Total verification issues increased by %s since the latest crawl snapshot.",
        formatNumber(x.NewIssuesDelta)));
  } else if (x.NewIssuesDelta < 0) {
    bullets.push_back(absl::StrFormat(
        "Total verification issues decreased by %s since the latest crawl snapshot — good "
        "progress.",
        formatNumber(-x.NewIssuesDelta)));
  }
  if (bullets.empty()) {
    bullets.push_back(
        "The site is in reasonable health. Focus on high-traffic pages and template-level fixes "
        "for the best ROI.");
  }
  std::string body = "<ul>";
  for (const std::string& b : bullets) Append(&body, "<li>", escapeHTML(b), "</li>");
  Append(&body, "</ul>");
  // The replace swaps the first N characters, where N is the length of the plain opener. It
  // therefore relies on Section's output starting with exactly that opening tag text.
  std::string section = Section("📋", "#eef2ff", "Executive Summary", "", body);
  // The summary card carries an indigo left border.
  section.replace(0, std::string_view(R"(<section class="section")").size(),
                  R"(<section class="section summary")");
  return section;
}

// Returns "" when there are no crawled results, or when no page needs improvement and every
// severity count is zero. That keeps an empty panel off an untouched property.
std::string buildOptimizationOverviewHTML(const reports::DashboardMetrics& m) {
  const int64_t errors = CountOf(m.issue_count_by_severity, "error");
  const int64_t warnings = CountOf(m.issue_count_by_severity, "warning");
  const int64_t infos = CountOf(m.issue_count_by_severity, "info");
  if (m.total_results <= 0) return "";
  if (m.pages_with_improvements == 0 && errors == 0 && warnings == 0 && infos == 0) return "";
  // Clamped at zero in case the improvement count ever exceeds the total. For example, 40 results
  // with 10 improvement pages give 30 optimized.
  const int64_t optimized = std::max<int64_t>(0, m.total_results - m.pages_with_improvements);
  std::string body = Cat(
      R"(<div class="stats" style="margin-bottom:16px">)",
      Stat("Optimization score", Cat(m.improvement_opportunity_score, "%"), "#2563eb"),
      Stat("Pages optimized", formatNumber(optimized), "#2563eb"),
      Stat("Pages with improvements", formatNumber(m.pages_with_improvements), "#0284c7"),
      Stat("Pages with warnings", formatNumber(m.pages_with_warnings), "#d97706"),
      Stat("Pages with suggestions", formatNumber(m.pages_with_suggestions), "#0284c7"),
      "</div>", R"(<div class="metrics">)", Card("Error issues", formatNumber(errors), "#dc2626"),
      Card("Warning issues", formatNumber(warnings), "#d97706"),
      Card("Suggestion items", formatNumber(infos), "#0284c7"), "</div>",
      R"(<div class="legend">)",
      Legend("#2563eb", absl::StrFormat("Optimized (%s)", formatNumber(optimized))),
      Legend("#7dd3fc", absl::StrFormat("Has improvements (%s)",
                                        formatNumber(m.pages_with_improvements))),
      "</div>");
  return Section("✨", "#eff6ff", "Optimization Overview",
                 "Health score tracks critical errors. Optimization score is a weighted "
                 "completeness rating — errors count more than warnings, and suggestions barely "
                 "move the needle.",
                 body);
}

// The precedence is: a non-blank trimmed label; then, for "app" sources, the display name of the
// trimmed route or the route itself; then the URL; then "Source". For example, " linking " gives
// "Internal linking", " custom/x " gives "custom/x", and a label of "  Mine " wins over the route
// as "Mine".
std::string actionPlanSourceLabel(const ReportPlanSource& source) {
  if (const std::string label = Trimmed(source.label); !label.empty()) return label;
  if (source.kind == "app") {
    const std::string route = Trimmed(source.route);
    const std::string_view known = RouteLabel(route);
    return known.empty() ? route : std::string(known);
  }
  return source.url.empty() ? "Source" : source.url;
}

// Only "page" sources with a URL go through PageLink, which decides whether the URL becomes an
// href. In the tests a javascript: URL comes back as plain chip text. Every other source is an
// escaped span. An empty list gives "" with no wrapper.
std::string buildActionPlanSourcesHTML(const std::vector<ReportPlanSource>& sources) {
  if (sources.empty()) return "";
  std::string out = R"(<div class="chips">)";
  for (const ReportPlanSource& s : sources) {
    const std::string label = actionPlanSourceLabel(s);
    if (s.kind == "page" && !s.url.empty()) {
      Append(&out, PageLink(s.url, label, "chip"));
    } else {
      Append(&out, R"(<span class="chip">)", escapeHTML(label), "</span>");
    }
  }
  Append(&out, "</div>");
  return out;
}

// Returns "" for a null plan or one with no sections. A plan whose sections all lack items still
// yields the section, holding only the summary, if any.
std::string buildActionPlanSectionHTML(const ReportActionPlan* plan) {
  if (plan == nullptr || plan->sections.empty()) return "";
  std::string body;
  if (!plan->summary.empty()) {
    Append(&body, R"(<div class="plan-summary">)", escapeHTML(plan->summary), "</div>");
  }
  // The number is the position in plan->sections plus one, taken before empty sections are
  // skipped. So when the first section is empty, the second still shows as 2.
  for (size_t i = 0; i < plan->sections.size(); ++i) {
    const ReportPlanSection& s = plan->sections[i];
    if (s.items.empty()) continue;
    Append(&body, R"(<div class="plan-head"><span class="num" style="background:#eef2ff;)"
                           R"(color:#4338ca">)",
                    i + 1, "</span>", escapeHTML(s.title), "</div>");
    for (const ReportPlanItem& item : s.items) {
      Append(&body, R"(<div class="plan-item"><strong>)", escapeHTML(item.title),
                      "</strong>");
      if (!item.details.empty()) Append(&body, "<p>", escapeHTML(item.details), "</p>");
      Append(&body, buildActionPlanSourcesHTML(item.sources), "</div>");
    }
  }
  return Section("🤖", "#eef2ff", "AI-Generated Action Plan",
                 "Custom SEO strategy and priority tasks generated by AI from your crawl and "
                 "analytics data.",
                 body);
}

// Keeps the input order and shows at most the first 10 items. The "why" line is WhyNow, falling
// back to PrimaryIssue. It is inserted just before PageCell's final closing tag, so it sits inside
// the page cell. This relies on PageCell's output ending with "</div>".
std::string buildPriorityFixesHTML(const std::vector<reports::PriorityFixItem>& items) {
  if (items.empty()) return "";
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < items.size() && i < 10; ++i) {
    const reports::PriorityFixItem& it = items[i];
    std::string page = PageCell(it.Title, it.URL);
    const std::string& why = it.WhyNow.empty() ? it.PrimaryIssue : it.WhyNow;
    if (!why.empty()) {
      page.insert(page.size() - std::string_view("</div>").size(),
                  Cat(R"(<div class="sub">)", escapeHTML(why), "</div>"));
    }
    // Effort is trimmed before the dash fallback, so an all-blank hint shows as a dash. TopQuery
    // is not trimmed.
    rows.push_back({page, escapeHTML(ReasonLabel(it.Reason)),
                    escapeHTML(FixCategoryLabel(it.FixCategory)),
                    escapeHTML(OrDash(Trimmed(it.EffortHint))), escapeHTML(OrDash(it.TopQuery)),
                    Cell(formatNumber(it.GscClicks), true), Cell(Cat(it.IssueCount), true)});
  }
  return Section("⚡", "#fef3c7", "Fix This Week",
                 "Prioritised actions ranked by traffic impact and issue severity — the "
                 "recommended starting point for your team.",
                 Table({"Page", "Reason", "Category", "Effort", "Top query", "GSC clicks", "Issues"},
                       rows, "#f9fafb"));
}

// The baseline, checked-at and reconnect arguments are accepted but never read here. Hidden alerts
// are skipped before counting, and the loop stops at the seventh visible one, so at most 6 are
// rendered. Critical alerts get a red box. Every other severity gets the amber style.
std::string buildAlertsSectionHTML(const std::vector<ReportChangeAlert>& alerts,
                                   std::string_view /*baseline_at*/,
                                   std::string_view /*checked_at*/, bool /*needs_reconnect*/) {
  std::string body;
  int shown = 0;
  for (const ReportChangeAlert& a : alerts) {
    if (!AlertShown(a)) continue;
    if (shown == 6) break;
    ++shown;
    const bool critical = a.severity == "critical";
    Append(
        &body,
        absl::StrFormat(R"(<div class="alert" style="border:1px solid %s;background:%s">)",
                        critical ? "rgba(220,38,38,.25)" : "rgba(245,158,11,.25)",
                        critical ? "#fef2f2" : "#fffbeb"),
        "<strong>", escapeHTML(a.title), "</strong><div>", escapeHTML(a.message), "</div>");
    if (!a.url.empty()) Append(&body, R"(<div class="sub">)", escapeHTML(a.url), "</div>");
    Append(&body, "</div>");
  }
  // Returns "" if every alert was hidden, for example a list holding only an "ok" alert.
  if (shown == 0) return "";
  return Section("🔔", "#fef2f2", "Change Alerts", "Changes detected since the last crawl baseline.",
                 body);
}

std::string buildDecaySectionHTML(const ReportDecay& decay) {
  if (decay.rows.empty()) return "";
  std::string body;
  if (!decay.current_start.empty()) {
    int64_t at_risk = 0;
    for (const ReportDecayRow& r : decay.rows) at_risk += r.clicks_at_risk;
    Append(&body, R"(<p class="caption">)",
                    escapeHTML(absl::StrFormat("Compared %s–%s vs %s–%s · ~%s clicks at risk on "
                                               "listed pages.",
                                               decay.current_start, decay.current_end,
                                               decay.prior_start, decay.prior_end,
                                               formatNumber(at_risk))),
                    "</p>");
  }
  std::vector<std::vector<std::string>> rows;
  for (const ReportDecayRow& r : decay.rows) {
    rows.push_back({PageCell(r.title, r.url),
                    Cell(absl::StrFormat("%d → %d", r.prior_clicks, r.current_clicks), true),
                    Cell(absl::StrFormat(R"(<span style="color:#dc2626;font-weight:600">%.0f%%</span>)",
                                         r.clicks_change_pct),
                         true),
                    escapeHTML(r.likely_cause)});
  }
  Append(&body, Table({"Page", "GSC clicks", "Change", "Likely cause"}, rows, "#fff7ed"));
  return Section("📉", "#fff7ed", "Content Decay", "", body);
}

// The section is left out only when there are no opportunities, no hubs and no anchor issues.
// Anchor issues are the sum of empty, generic and overused anchors. Opportunities are capped at 8
// rows, while every hub page is listed.
std::string buildLinkingSectionHTML(const clientReportExtras& x) {
  const reports::AnchorTextReport& a = x.AnchorReport;
  const int64_t anchor_issues = a.empty + a.generic + a.overused;
  if (x.LinkOpportunities.empty() && x.HubPages.empty() && anchor_issues == 0) return "";
  std::string body = Cat(
      R"(<div class="metrics">)",
      Card("Link opportunities", Cat(x.LinkOpportunities.size())),
      Card("Hub pages", Cat(x.HubPages.size())),
      Card("Anchor issues", formatNumber(anchor_issues)),
      Card("Internal links", formatNumber(a.total)), "</div>");
  if (!x.LinkOpportunities.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < x.LinkOpportunities.size() && i < 8; ++i) {
      const reports::LinkOpportunityRow& r = x.LinkOpportunities[i];
      rows.push_back({PageCell(r.source_title, r.source_url), PageCell(r.target_title, r.target_url),
                      escapeHTML(r.topic), Cell(formatNumber(r.target_clicks), true)});
    }
    // The caption is a raw HTML literal, so its apostrophe is already written as an entity rather
    // than passed through escapeHTML.
    Append(&body, "<h3>Top link opportunities</h3>",
                    R"(<p class="caption">Source pages that share a topic with a higher-traffic )"
                    R"(page but don&#39;t link to it yet.</p>)",
                    Table({"Source page", "Link to (hub)", "Shared topic", "Hub clicks"}, rows,
                          "#faf5ff"));
  }
  if (!x.HubPages.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const reports::HubPageRow& r : x.HubPages) {
      rows.push_back({PageCell(r.title, r.url), Cell(formatNumber(r.inlinks), true),
                      Cell(formatNumber(r.outlinks), true), Cell(formatNumber(r.gsc_clicks), true)});
    }
    Append(&body, "<h3>Hub pages</h3>",
                    R"(<p class="caption">High inlink pages with traffic — strong candidates to )"
                    R"(link from related content.</p>)",
                    Table({"Page", "Inlinks", "Outlinks", "GSC clicks"}, rows, "#f9fafb"));
  }
  if (anchor_issues > 0) {
    Append(&body, R"(<p class="caption">)",
                    escapeHTML(absl::StrFormat(
                        "Anchor text: %s empty, %s generic (e.g. \"click here\"), %s overused "
                        "across multiple targets.",
                        formatNumber(a.empty), formatNumber(a.generic), formatNumber(a.overused))),
                    "</p>");
  }
  return Section("🔗", "#f5f3ff", "Internal Linking",
                 "Hub pages, link opportunities, and anchor text quality from the latest crawl.",
                 body);
}

// n is shown as the crawled-page count and w as the JSON-LD page count. Coverage truncates, so 3
// of 7 gives 42%. With n of zero or below, nothing renders.
std::string buildSchemaSectionHTML(int64_t w, int64_t n,
                                   const std::vector<reports::SchemaCoverageRow>& coverage,
                                   const std::vector<reports::SchemaPageRow>& pages) {
  if (n <= 0) return "";
  const int64_t pct = w * 100 / n;
  std::vector<const reports::SchemaPageRow*> with_errors;
  for (const reports::SchemaPageRow& p : pages) {
    if (!p.errors.empty()) with_errors.push_back(&p);
  }
  // When there are no type rows and no JSON-LD pages, a fixed zero-coverage card set and advice
  // paragraph replace the tables.
  if (coverage.empty() && w <= 0) {
    std::string body = Cat(
        R"(<div class="metrics">)", Card("Crawled pages", formatNumber(n)),
        Card("With JSON-LD", "0"), Card("Coverage", "0%"), "</div>",
        R"(<p class="empty">No JSON-LD was detected on crawled pages. Adding structured data )"
        R"((Article, Product, FAQ, Organization, etc.) can improve rich result eligibility.</p>)");
    return Section("🧩", "#ecfdf5", "Schema & SERP Readiness",
                   "JSON-LD structured data coverage across crawled pages.", body);
  }
  std::string body = Cat(
      R"(<div class="metrics">)", Card("Crawled pages", formatNumber(n)),
      Card("With JSON-LD", formatNumber(w)), Card("Coverage", Cat(pct, "%")),
      Card("Pages with errors", Cat(with_errors.size())), "</div>");
  if (!coverage.empty()) {
    std::vector<std::vector<std::string>> rows;
    // Types are shown in the order given, capped at 10. The error count turns red from 1 upward.
    for (size_t i = 0; i < coverage.size() && i < 10; ++i) {
      const reports::SchemaCoverageRow& r = coverage[i];
      rows.push_back(
          {escapeHTML(r.schema_type), Cell(formatNumber(r.page_count), true),
           Cell(absl::StrFormat(R"(<span style="color:%s;font-weight:600">%s</span>)",
                                r.error_count >= 1 ? "#dc2626" : "#374151",
                                formatNumber(r.error_count)),
                true),
           escapeHTML(r.rich_results.empty() ? "—" : absl::StrJoin(r.rich_results, ", "))});
    }
    Append(&body, "<h3>Schema types</h3>",
                    Table({"Type", "Pages", "With errors", "Rich result hints"}, rows, "#f0fdf4"));
  }
  if (!with_errors.empty()) {
    std::vector<std::vector<std::string>> rows;
    // At most 8 error pages are listed, in input order. Each shows its first error message, plus
    // "(+k more)" when there are more. Three errors give " (+2 more)".
    for (size_t i = 0; i < with_errors.size() && i < 8; ++i) {
      const reports::SchemaPageRow& p = *with_errors[i];
      std::string issue = p.errors.front().message;
      if (p.errors.size() > 1) Append(&issue, absl::StrFormat(" (+%d more)", p.errors.size() - 1));
      rows.push_back({PageCell(p.title, p.url),
                      escapeHTML(p.types.empty() ? "—" : absl::StrJoin(p.types, ", ")),
                      Cat(R"(<span style="color:#dc2626">)", escapeHTML(issue), "</span>")});
    }
    Append(&body, "<h3>Pages with schema issues</h3>",
                    Table({"Page", "Types", "Issue"}, rows, "#fef2f2"));
  }
  return Section("🧩", "#ecfdf5", "Schema & SERP Readiness",
                 "JSON-LD type coverage, validation issues, and rich result eligibility.", body);
}

// Matching uses the trimmed value, so " no_gsc " gives "No GSC data". An unmatched value is
// returned untrimmed, so " odd " stays " odd ". Only a truly empty string becomes a dash; an
// all-blank value is returned as is.
std::string indexationCategoryLabel(std::string_view category) {
  const std::string_view t = TrimSpace(category);
  if (t == "no_gsc") return "No GSC data";
  if (t == "covered") return "Covered";
  if (t == "crawl_only") return "Crawl only";
  if (t == "sitemap_only") return "Sitemap only";
  if (t == "with_traffic") return "With traffic";
  if (category.empty()) return "—";
  return std::string(category);
}

// Drops blank and "covered" rows, then ranks the rest as sitemap_only, crawl_only, no_gsc,
// with_traffic and then anything else. Within a rank, rows with more GSC clicks come first, and
// the stable sort keeps the input order for full ties. A limit below 1 means no cap.
std::vector<reports::IndexationCoverageRow> indexationHighlightRows(
    std::vector<reports::IndexationCoverageRow> rows, int limit) {
  auto score = [](const reports::IndexationCoverageRow& r) {
    const std::string_view c = TrimSpace(r.Category);
    if (c == "sitemap_only") return 0;
    if (c == "crawl_only") return 1;
    if (c == "no_gsc") return 2;
    if (c == "with_traffic") return 3;
    return 4;
  };
  std::erase_if(rows, [](const reports::IndexationCoverageRow& r) {
    const std::string_view c = TrimSpace(r.Category);
    return c.empty() || c == "covered";
  });
  // For example, with_traffic, crawl_only/1, crawl_only/9 and " sitemap_only " sort to
  // sitemap_only, crawl_only/9, crawl_only/1, with_traffic.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    const int sa = score(a), sb = score(b);
    if (sa != sb) return sa < sb;
    return a.GscClicks > b.GscClicks;
  });
  if (limit >= 1 && rows.size() > static_cast<size_t>(limit)) rows.resize(static_cast<size_t>(limit));
  return rows;
}

// Returns "" only when there is no coverage map, no crawled URLs and no highlights. The summary's
// cards take priority over the coverage map's. Highlights are rendered as given, so callers rank
// and cap them first with indexationHighlightRows.
std::string buildIndexationSectionHTML(const clientReportExtras& x) {
  const reports::IndexationCoverageSummary& s = x.Indexation;
  if (x.SitemapCoverage.empty() && s.CrawledURLs == 0 && x.IndexationHighlights.empty()) return "";
  std::string body = R"(<div class="metrics">)";
  if (s.CrawledURLs > 0) {
    Append(&body, Card("Crawled URLs", formatNumber(s.CrawledURLs)),
                    Card("In sitemap", formatNumber(s.InSitemapCount)),
                    Card("Sitemap only", formatNumber(s.SitemapOnly)),
                    Card("Crawl only", formatNumber(s.CrawlOnly)));
  } else if (!x.SitemapCoverage.empty()) {
    Append(&body, Card("Covered", formatNumber(MapValue(x.SitemapCoverage, "covered"))),
                    Card("Sitemap only", formatNumber(MapValue(x.SitemapCoverage, "sitemap_only"))),
                    Card("Crawl only", formatNumber(MapValue(x.SitemapCoverage, "crawl_only"))));
  }
  // The GSC card also appears when every crawled URL lacks GSC data, in which case it shows 0.
  if (s.WithGscData > 0 || s.CrawledWithoutGsc > 0) {
    Append(&body, Card("GSC with data", formatNumber(s.WithGscData)));
  }
  Append(&body, "</div>");
  if (!x.IndexationHighlights.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const reports::IndexationCoverageRow& r : x.IndexationHighlights) {
      rows.push_back({PageCell(r.Title, r.URL), escapeHTML(indexationCategoryLabel(r.Category)),
                      Cell(formatNumber(r.GscClicks), true), boolBadge(r.InSitemap, "Sitemap"),
                      boolBadge(r.InCrawl, "Crawl")});
    }
    Append(&body, "<h3>Notable URLs</h3>",
                    Table({"Page", "Category", "GSC clicks", "Sitemap", "Crawl"}, rows, "#eff6ff"));
  }
  return Section("🗺️", "#eff6ff", "Indexation & Sitemap Coverage",
                 "How crawled URLs align with your sitemap and Search Console indexation signals.",
                 body);
}

// Each group lists its first 4 URLs as links, and the rest are summarised. A group of 7 gives four
// links and "+3 more URLs". The Pages column shows g.count, not the number of listed URLs.
std::string buildDuplicatesSectionHTML(const std::vector<reports::DuplicateContentGroup>& groups) {
  if (groups.empty()) return "";
  std::vector<std::vector<std::string>> rows;
  for (const reports::DuplicateContentGroup& g : groups) {
    std::string urls;
    for (size_t i = 0; i < g.urls.size() && i < 4; ++i) {
      Append(&urls, "<div>", PageLink(g.urls[i], g.urls[i], "pu"), "</div>");
    }
    if (g.urls.size() > 4) {
      Append(&urls, R"(<div class="sub">)",
                      absl::StrFormat("+%d more URLs", g.urls.size() - 4), "</div>");
    }
    rows.push_back({Cell(formatNumber(g.count), true), urls});
  }
  return Section("📄", "#fef3c7", "Duplicate Content",
                 "URL groups sharing identical body content. Consolidate with canonical tags or "
                 "redirects to avoid keyword cannibalization.",
                 Table({"Pages", "URLs"}, rows, "#f9fafb"));
}

}  // namespace orbisk::app
