/*
 * Tests for the report's formatting helpers, its full-page rendering and its section builders,
 * plus a check that hostile field values come out as inert text. Assertions are substring checks
 * and occurrence counts on the returned HTML, using the local Count helper. Whole-page tests go
 * through Page, which calls buildClientReportHTML with a fixed site name, URL and generation date,
 * so those strings can be matched exactly. Section tests call the builders directly with
 * hand-filled extras, so each check depends only on the fields that test sets.
 */
#include "app/client_report_html.h"
#include "app/client_report_parts.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Counts non-overlapping matches, because each search resumes past the previous match: "aaaa"
// contains "aa" twice. The needle must be non-empty, since the scan advances by its length.
size_t Count(const std::string& haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

std::string Page(const clientReportData& data, const ReportActionPlan* plan = nullptr) {
  return buildClientReportHTML("Site", "https://example.com", "5 March 2025", plan, data);
}

// Each case pairs an actual value with its expected value, and a failure names the case index.
// Negative numbers get no grouping. Durations switch from milliseconds to seconds at 1000 ms, and
// 999.4 rounds to 999ms. Single quotes are left unescaped, and invalid bytes are replaced in the
// output. Dates are trimmed and cut to their date part, while a zero time gives "".
TEST(FormattingTest, Table) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {formatNumber(0), "0"},
      {formatNumber(999), "999"},
      {formatNumber(1000), "1,000"},
      {formatNumber(1234567), "1,234,567"},
      {formatNumber(-1234567), "-1234567"},
      {formatMs2(1534), "1.5s"},
      {formatMs2(234.6), "235ms"},
      {formatMs2(999.4), "999ms"},
      {escapeHTML(R"(a&b<c>"d"'e &amp;)"), "a&amp;b&lt;c&gt;&quot;d&quot;'e &amp;amp;"},
      {escapeHTML("x\xE2\x80\xA8y"), "x&#8232;y"},
      {escapeHTML("bad\xFF\xC3"), "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {escapeHTML("caf\xC3\xA9"), "caf\xC3\xA9"},
      {reportDateLabel("  2024-05-01 13:45:09 "), "2024-05-01"},
      {reportDateLabel("0001-01-01T00:00:00Z"), ""},
      {reportDateLabel("2024-05"), "2024-05"},
      {reportDateLabel(""), ""},
      {formatReportTimeRFC3339(absl::Time()), ""},
      {formatReportTimeRFC3339(absl::FromUnixSeconds(1714571109)), "2024-05-01T13:45:09Z"},
      {indexationCategoryLabel(" no_gsc "), "No GSC data"},
      {indexationCategoryLabel(" odd "), " odd "},
      {indexationCategoryLabel(""), "—"},
      {std::string(gradeColor("A+")), "#22c55e"},
      {std::string(gradeColor("A")), "#22c55e"},
      {std::string(gradeColor("B+")), "#9ca3af"},
      {std::string(gradeColor("E")), "#ef4444"},
      {std::string(statusColor(0)), "#9ca3af"},
      {std::string(statusColor(301)), "#3b82f6"},
      {std::string(statusColor(404)), "#ef4444"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

// Setting HasLlmTxt leaves the health fallback as the only bullet. With no results, the metric and
// optimization blocks are absent. The report must be self-contained, with no scripts, imports or
// src attributes, and a default-src 'none' policy.
TEST(ClientReportPageTest, PropertyWithoutPages) {
  clientReportData data;
  data.Extras.HasLlmTxt = true;
  const std::string html = Page(data);
  EXPECT_THAT(html, HasSubstr("<title>SEO Audit Report – Site</title>"));
  EXPECT_THAT(html, HasSubstr("Executive Summary"));
  EXPECT_THAT(html, HasSubstr("No crawl data for this property yet."));
  EXPECT_THAT(html, HasSubstr("The site is in reasonable health."));
  EXPECT_EQ(Count(html, "<li>"), 1u);
  EXPECT_THAT(html, Not(HasSubstr("Key Metrics")));
  EXPECT_THAT(html, Not(HasSubstr("Optimization Overview")));
  EXPECT_THAT(html, Not(HasSubstr("Recommendations</h2>")));
  EXPECT_EQ(Count(html, R"(<p class="divider">)"), 4u);
  // Self-contained: nothing is fetched, nothing runs.
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, Not(HasSubstr("@import")));
  EXPECT_THAT(html, Not(HasSubstr("src=")));
  EXPECT_THAT(html, HasSubstr("default-src 'none'"));
}

// 10 results, 3 with issues and 1 non-200 give 70% healthy and "Healthy (7)". The arcs take 70%,
// 20% and 10% of 339.3, which is 237.5, 67.9 and 33.9. Each offset is minus the sum of the arcs
// before it: 0, -237.5 and -305.4.
TEST(ClientReportPageTest, RingChart) {
  clientReportData data;
  data.Metrics.total_results = 10;
  data.Metrics.pages_with_issues = 3;
  data.Metrics.non_200_count = 1;
  std::string html = buildSiteHealthHTML(data.Metrics);
  EXPECT_THAT(html, HasSubstr(R"(<span class="ring-pct">70%</span>)"));
  EXPECT_THAT(html, HasSubstr(R"(stroke="#22c55e" stroke-width="12" stroke-linecap="round" stroke-dasharray="237.5 339.3" stroke-dashoffset="-0.0")"));
  EXPECT_THAT(html, HasSubstr(R"(stroke-dasharray="67.9 339.3" stroke-dashoffset="-237.5")"));
  EXPECT_THAT(html, HasSubstr(R"(stroke-dasharray="33.9 339.3" stroke-dashoffset="-305.4")"));
  EXPECT_THAT(html, HasSubstr("Healthy (7)"));
  // Green and amber fill the circle: no red arc.
  data.Metrics.non_200_count = 0;
  html = buildSiteHealthHTML(data.Metrics);
  EXPECT_THAT(html, Not(HasSubstr("#ef4444\" stroke-width")));
}

// Each block is searched for from the previous match, so the whole list must appear in this order.
TEST(ClientReportPageTest, BlocksAppearInOrder) {
  clientReportData data;
  reports::DashboardMetrics& m = data.Metrics;
  m.total_results = 40;
  m.pages_with_issues = 5;
  m.non_200_count = 2;
  m.pages_with_improvements = 10;
  m.issue_count_by_category = {{"meta", 1000}, {"http", 1}};
  m.issue_count_by_severity = {{"error", 5}, {"warning", 3}, {"info", 2}};
  m.status_200_count = 38;
  m.status_4xx_count = 2;
  m.avg_words_per_page = 299.6;
  ReportActionPlan plan;
  plan.sections = {{"Skipped", {}}, {"Second", {{"Do it", "", {}}, {"And this", "why", {}}}}};
  data.HighImpact.resize(30);
  data.Broken.resize(40);
  for (auto& r : data.Broken) r.status_code = 404;
  for (int i = 0; i < 12; ++i) data.Templates.push_back({absl::StrCat("/t", i), 1, i, {}});
  data.Extras.PriorityFixes.resize(1);
  data.Extras.DuplicateGroups.push_back({"h", 7, {"https://e/1", "https://e/2", "https://e/3",
                                                  "https://e/4", "https://e/5", "https://e/6",
                                                  "https://e/7"}, "duplicate"});
  const std::string html = Page(data, &plan);
  const std::vector<std::string> order = {
      "Executive Summary", "Site Health Overview", "Key Metrics", "Optimization Overview",
      "AI-Generated Action Plan", "Priority actions", "Fix This Week", "High-Impact Pages",
      "Growth opportunities", "Duplicate Content", "Technical detail", "Issues by Category",
      "HTTP Status Distribution", "Broken Pages", "Template Health", ">Recommendations<",
      "Recommendations</h2>", "Report generated on 5 March 2025"};
  size_t pos = 0;
  for (const std::string& block : order) {
    const size_t at = html.find(block, pos);
    ASSERT_NE(at, std::string::npos) << block;
    pos = at;
  }
  // Plan: the empty first section is skipped but keeps its number.
  EXPECT_THAT(html, Not(HasSubstr("Skipped")));
  EXPECT_THAT(html, HasSubstr(R"(color:#4338ca">2</span>Second)"));
  // Limits: 25 high-impact rows, 15 broken rows, 8 templates.
  EXPECT_EQ(Count(html, "(untitled)"), 25u + 15u);
  EXPECT_EQ(Count(html, R"(color:#dc2626;background:#fef2f2">404)"), 15u);
  EXPECT_EQ(Count(html, R"(<div class="tpl">)"), 8u);
  // Template i has i issues. Only 8 of the 12 templates are shown, and the one with 11 issues
  // appears while the one with 3 does not.
  EXPECT_THAT(html, HasSubstr("11 issues · 1 pages"));
  EXPECT_THAT(html, Not(HasSubstr("3 issues · 1 pages")));
  // A category of 1 beside one of 1000 still gets a 4 % bar.
  EXPECT_THAT(html, HasSubstr(R"(<rect width="4" height="10" rx="2" fill="#8b5cf6"/>)"));
  EXPECT_THAT(html, HasSubstr("Average word count is 300 per page"));
  // Duplicate group of 7: four links and the rest counted.
  EXPECT_EQ(Count(html, R"(href="https://e/)"), 4u);
  EXPECT_THAT(html, HasSubstr("+3 more URLs"));
}

// An app route is trimmed and mapped to its display name. A page URL's ampersand and quotes are
// escaped inside the href, and a javascript: URL appears only as chip text.
TEST(ClientReportSectionsTest, PlanSources) {
  ReportPlanSource page{"page", "", "", "", ""};
  EXPECT_EQ(actionPlanSourceLabel(page), "Source");
  EXPECT_EQ(actionPlanSourceLabel({"app", " linking ", "", "", ""}), "Internal linking");
  EXPECT_EQ(actionPlanSourceLabel({"app", " custom/x ", "", "", ""}), "custom/x");
  EXPECT_EQ(actionPlanSourceLabel({"app", "linking", "", "  Mine ", ""}), "Mine");
  const std::string chips = buildActionPlanSourcesHTML(
      {page, {"page", "", "https://example.com/a?x=1&y=\"2\"", "", ""},
       {"page", "", "javascript:alert(1)", "", ""}});
  EXPECT_THAT(chips, HasSubstr(R"(<span class="chip">Source</span>)"));
  EXPECT_THAT(chips, HasSubstr(R"(href="https://example.com/a?x=1&amp;y=&quot;2&quot;" target="_blank" rel="noopener noreferrer")"));
  EXPECT_THAT(chips, Not(HasSubstr(R"(href="javascript)")));
  EXPECT_THAT(chips, HasSubstr(">javascript:alert(1)</span>"));
  EXPECT_EQ(buildActionPlanSourcesHTML({}), "");
}

// Seven critical alerts, one switched to warning, render 6 boxes, exactly one of them amber. A
// lone "ok" alert yields no section.
TEST(ClientReportSectionsTest, Alerts) {
  std::vector<ReportChangeAlert> alerts(7, {"critical", "robots", "Robots changed", "msg", ""});
  alerts[1].severity = "warning";
  const std::string html = buildAlertsSectionHTML(alerts, "", "", false);
  EXPECT_EQ(Count(html, R"(<div class="alert")"), 6u);
  EXPECT_EQ(Count(html, "#fffbeb"), 1u);
  EXPECT_EQ(buildAlertsSectionHTML({{"info", "ok", "No critical changes", "", ""}}, "", "", false),
            "");
}

TEST(ClientReportSectionsTest, ExecutiveSummaryBullets) {
  struct Case {
    std::string name;
    clientReportExtras extras;
    std::string want;  // "" : only the reasonable-health bullet
  };
  // Every case starts with llms.txt present, so that bullet cannot hide the one under test. The
  // metrics are all zero.
  auto with = [](auto fill) {
    clientReportExtras x;
    x.HasLlmTxt = true;
    fill(x);
    return x;
  };
  std::vector<Case> cases = {
      {"nothing", with([](auto&) {}), ""},
      {"schema 49%", with([](auto& x) {
         x.SchemaCoverage.pages_scanned = 100;
         x.SchemaCoverage.pages_with_types = 49;
       }),
       "Only 49% of crawled pages have JSON-LD"},
      {"schema 50% with errors", with([](auto& x) {
         x.SchemaCoverage.pages_scanned = 100;
         x.SchemaCoverage.pages_with_types = 50;
         x.SchemaCoverage.pages.resize(3);
         x.SchemaCoverage.pages[0].errors.resize(1);
         x.SchemaCoverage.pages[2].errors.resize(2);
       }),
       "2 pages have JSON-LD validation or schema issues"},
      {"sitemap not discovered", with([](auto& x) {
         x.SitemapCoverage = {{"covered", 0}, {"sitemap_only", 0}, {"crawl_only", 120}};
       }),
       "Sitemap data was not discovered for this property — 120 crawled URLs"},
      {"no overlap", with([](auto& x) {
         x.SitemapCoverage = {{"covered", 0}, {"sitemap_only", 40}, {"crawl_only", 120}};
       }),
       "Sitemap and crawl URL sets do not overlap (40 sitemap-only, 120 crawl-only)"},
      {"covered only", with([](auto& x) {
         x.SitemapCoverage = {{"covered", 10}, {"sitemap_only", 0}, {"crawl_only", 0}};
       }),
       ""},
      {"host variants", with([](auto& x) {
         x.DuplicateGroups = {{"a", 2, {}, "host_variant"}, {"b", 2, {}, "host_variant"},
                              {"c", 2, {}, "duplicate"}};
       }),
       "1 duplicate content groups were found"},
      {"no llms.txt", with([](auto& x) { x.HasLlmTxt = false; }), "No llms.txt file was found"},
      {"issues fell", with([](auto& x) { x.NewIssuesDelta = -1500; }),
       "decreased by 1,500 since the latest crawl snapshot — good progress."},
      {"clicks at risk", with([](auto& x) {
         x.Decay.rows = {{"u", "", 0, 0, 0, 700, ""}, {"v", "", 0, 0, 0, 800, ""}};
       }),
       "Approximately 1,500 GSC clicks are at risk"},
  };
  for (const Case& c : cases) {
    const std::string html = buildExecutiveSummaryHTML(c.extras, reports::DashboardMetrics{});
    if (c.want.empty()) {
      EXPECT_THAT(html, HasSubstr("The site is in reasonable health.")) << c.name;
      EXPECT_EQ(Count(html, "<li>"), 1u) << c.name;
    } else {
      EXPECT_THAT(html, HasSubstr(c.want)) << c.name;
      EXPECT_THAT(html, Not(HasSubstr("reasonable health"))) << c.name;
    }
  }
}

// Ten "covered" rows are all dropped, so the section has no Notable URLs table.
TEST(ClientReportSectionsTest, IndexationHighlights) {
  std::vector<reports::IndexationCoverageRow> rows(10);
  for (auto& r : rows) r.Category = "covered";
  clientReportExtras x;
  x.Indexation.CrawledURLs = 10;
  x.IndexationHighlights = indexationHighlightRows(rows, 8);
  EXPECT_TRUE(x.IndexationHighlights.empty());
  EXPECT_THAT(buildIndexationSectionHTML(x), Not(HasSubstr("Notable URLs")));

  rows[0].Category = "with_traffic";
  rows[1].Category = "crawl_only";
  rows[1].GscClicks = 1;
  rows[2].Category = "crawl_only";
  rows[2].GscClicks = 9;
  rows[3].Category = " sitemap_only ";
  // A limit of 0 keeps all four ranked rows. The padded sitemap_only is still ranked first, and
  // the crawl_only row with 9 clicks comes before the one with 1.
  std::vector<reports::IndexationCoverageRow> ranked = indexationHighlightRows(rows, 0);
  ASSERT_EQ(ranked.size(), 4u);
  EXPECT_EQ(ranked[0].Category, " sitemap_only ");
  EXPECT_EQ(ranked[1].GscClicks, 9);
  EXPECT_EQ(ranked[3].Category, "with_traffic");
  EXPECT_EQ(indexationHighlightRows(rows, 2).size(), 2u);
}

// Markup planted in every text field, URL, category, template and plan part must come out escaped.
// The unsafe bytes must be absent, and the javascript: URLs must never become hrefs.
TEST(ClientReportHostileTest, DataShowsAsText) {
  const std::string evil_title = "<script>alert(1)</script>\"><img src=x onerror=alert(2)>\xE2\x80\xA8\xFF";
  const std::string evil_url = "https://example.com/\"><img/src=x/onerror=alert(3)>";
  clientReportData data;
  data.Metrics.total_results = 2;
  data.Metrics.issue_count_by_category = {{"<b>cat</b>", 2}};
  model::Result r;
  r.url = evil_url;
  r.title = evil_title;
  r.status_code = 500;
  data.HighImpact = {r};
  model::Result js;
  js.url = "javascript:alert(4)";
  js.title = "js";
  data.Broken = {js};
  data.Templates = {{"/<svg onload=alert(5)>", 1, 1, {}}};
  data.Extras.PriorityFixes = {{}};
  data.Extras.PriorityFixes[0].URL = evil_url;
  data.Extras.PriorityFixes[0].Title = evil_title;
  data.Extras.PriorityFixes[0].TopQuery = "<i>q</i>";
  data.Extras.Context.LatestSnapshotLabel = "<b>snap</b>";
  ReportActionPlan plan;
  plan.summary = "<script>x</script>";
  plan.sections = {{"<h1>t</h1>", {{"<em>i</em>", "<u>d</u>", {{"page", "", "javascript:x()", "", ""}}}}}};
  const std::string html =
      buildClientReportHTML("<Site & Co>", evil_url, "5 March 2025", &plan, data);
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("<svg onload")));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
  EXPECT_THAT(html, Not(HasSubstr("<i>q")));
  EXPECT_THAT(html, Not(HasSubstr("<h1>t")));
  EXPECT_THAT(html, Not(HasSubstr("href=\"javascript")));
  EXPECT_THAT(html, Not(HasSubstr("\xE2\x80\xA8")));
  EXPECT_THAT(html, Not(HasSubstr("\xFF")));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;&lt;img"));
  EXPECT_THAT(html, HasSubstr(R"(href="https://example.com/&quot;&gt;&lt;img/src=x/onerror=alert(3)&gt;")"));
  // A URL with a blank is shown, not linked.
  EXPECT_EQ(report_html::SafeHref("https://example.com/a b"), "");
  EXPECT_THAT(html, HasSubstr("<title>SEO Audit Report – &lt;Site &amp; Co&gt;</title>"));
}

}  // namespace
}  // namespace orbisk::app
