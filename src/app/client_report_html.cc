// The client report page: the frame (head, style sheet, header band,
// footer), the blocks built straight from the dashboard metrics and the
// page lists, the formatting helpers, and the order of all blocks. The
// section builders of the other blocks are in client_report_sections.cc.
#include "app/client_report_html.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "app/client_report_parts.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "reports/issue_filter.h"

namespace orbisk::app {

using report_html::Bar;
using report_html::Append;
using report_html::Card;
using report_html::Cat;
using report_html::Cell;
using report_html::Legend;
using report_html::PageLink;
using report_html::Section;
using report_html::Stat;
using report_html::Table;

// --- Formatting --------------------------------------------------------------

std::string escapeHTML(std::string_view s) {
  // The reserve adds one eighth for escapes, so output that grows only a little does not
  // reallocate.
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // Only the four ASCII characters listed are replaced; every other byte below 0x80 is copied as
    // it is.
    if (b < 0x80) {
      switch (b) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    // A byte at or above 0x80 starts a multi-byte sequence, which is decoded as UTF-8 from this
    // position.
    const DecodedRune r = DecodeRune(s.substr(i));
    // Only a rune error of size 0 or 1 marks a bad byte. A real U+FFFD in the input decodes with
    // size 3 and is copied through the last branch instead.
    if (r.rune == kRuneError && r.size <= 1) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      // U+2028 and U+2029 are written as decimal references, giving &#8232; and &#8233;.
      Append(&out, "&#", static_cast<uint32_t>(r.rune), ";");
    } else {
      out.append(s.substr(i, static_cast<size_t>(r.size)));
    }
    // Steps at least one byte even when the decoder reports size 0, so the loop always ends.
    i += static_cast<size_t>(std::max(r.size, 1));
  }
  return out;
}

// Adds thousands separators to the decimal digits. For 1234567 the length is 7 and the lead group
// is 1 digit, giving "1,234,567". Negative numbers are below 1000 and come back without
// separators, so -12345 prints as "-12345".
std::string formatNumber(int64_t n) {
  if (n < 1000) return Cat(n);
  std::string digits = Cat(n);
  std::string out;
  // When the digit count is a multiple of 3, the lead group is a full three digits, so "123456"
  // becomes "123,456" rather than starting with a comma.
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return out;
}

std::string formatMs2(double ms) {
  // For example, 1840 gives "1.8s". A value of 999.6 stays in the millisecond branch and prints
  // "1000ms", because %.0f rounds it.
  if (ms >= 1000) return absl::StrFormat("%.1fs", ms / 1000);
  return absl::StrFormat("%.0fms", ms);
}

// Keeps the first 10 characters, the date part of a database or RFC 3339 time. Text starting with
// the zero date, or blank text, gives "", and text shorter than 10 characters is kept whole.
std::string reportDateLabel(std::string_view time_text) {
  const std::string_view t = TrimSpace(time_text);
  if (t.empty() || t.starts_with("0001-01-01")) return "";
  if (t.size() < 10) return std::string(t);
  return std::string(t.substr(0, 10));
}

std::string formatReportTimeRFC3339(absl::Time t) {
  // A default absl::Time is the Unix epoch, so the epoch itself also prints as "". Fractional
  // seconds are dropped by the format.
  if (t == absl::Time() || t == absl::InfinitePast()) return "";
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

std::string reportDateText(absl::Time t) {
  // Prints the day without a leading zero and the full month name, in the local time zone.
  return absl::FormatTime("%-d %B %Y", t, absl::LocalTimeZone());
}

std::string boolBadge(bool flag, std::string_view label) {
  // A true flag shows the escaped label in green; a false flag shows a grey dash and ignores the
  // label.
  if (flag) {
    return Cat(R"(<span style="color:#16a34a;font-weight:700;font-size:12px">)",
                        escapeHTML(label), "</span>");
  }
  return R"(<span style="color:#9ca3af;font-size:12px">&mdash;</span>)";
}

std::string buildReportSectionDivider(std::string_view label) {
  return Cat(R"(<p class="divider">)", escapeHTML(label), "</p>\n");
}

std::string trafficMetricsHTML(const clientReportExtras& extras) {
  // The whole card row is hidden when both cached totals are 0, even if decaying pages or priority
  // fixes exist.
  if (extras.CachedGscClicks == 0 && extras.CachedGaSessions == 0) return "";
  return Cat(
      R"(<div class="metrics">)", Card("GSC clicks (cached)", formatNumber(extras.CachedGscClicks)),
      Card("GA4 sessions (cached)", formatNumber(extras.CachedGaSessions)),
      Card("Decaying pages", formatNumber(extras.Decay.total)),
      Card("Priority fixes", formatNumber(static_cast<int64_t>(extras.PriorityFixes.size()))),
      "</div>\n");
}

std::string_view statusColor(int status) {
  // Codes from 400 up are red, 300 to 399 blue, 1 to 299 green, and 0 or below grey.
  if (status >= 400) return "#ef4444";
  if (status >= 300) return "#3b82f6";
  if (status >= 1) return "#22c55e";
  return "#9ca3af";
}

std::string_view gradeColor(std::string_view grade) {
  // Any grade not listed, including "N/A" and "—", is grey.
  if (grade == "A+" || grade == "A") return "#22c55e";
  if (grade == "B") return "#84cc16";
  if (grade == "C") return "#f59e0b";
  if (grade == "D") return "#f97316";
  if (grade == "E" || grade == "F") return "#ef4444";
  return "#9ca3af";
}

// --- Blocks built from the metrics and lists ---------------------------------

namespace {

// This is the circumference of the r="54" circles that the ring draws.
constexpr double kRingCircumference = 339.29200658769764;  // 2 pi x 54

std::string OneDecimal(double v) { return absl::StrFormat("%.1f", v); }

// The ring chart: a grey track, then green, amber and red arcs from twelve
// o'clock.
std::string RingSVG(int64_t healthy_pct, double amber_pct) {
  const double c = kRingCircumference;
  // Each arc length is its share of the circumference. With h=80 and amber 15, green is about
  // 271.4, amber 50.9 and the red remainder 17.0.
  const double g = static_cast<double>(healthy_pct) / 100 * c;
  // A negative amber share is treated as 0, and the red remainder never goes below 0.
  const double am = std::max(amber_pct, 0.0) / 100 * c;
  const double r = std::max(c - g - am, 0.0);
  // Each arc is a dash of `length` followed by a gap of the full circumference. The negative
  // offset starts it where the previous arcs end, and the rotation puts the start at twelve
  // o'clock.
  auto arc = [&](std::string_view color, double length, double offset) {
    return absl::StrFormat(
        R"(<circle cx="80" cy="80" r="54" fill="none" stroke="%s" stroke-width="12" )"
        R"(stroke-linecap="round" stroke-dasharray="%s %s" stroke-dashoffset="%s" )"
        R"svg(transform="rotate(-90 80 80)"/>)svg",
        color, OneDecimal(length), OneDecimal(c), OneDecimal(-offset));
  };
  std::string svg = Cat(
      R"(<svg class="ring-svg" viewBox="0 0 160 160" width="160" height="160" role="img" )"
      R"(aria-label="Site health ring chart">)",
      R"(<circle cx="80" cy="80" r="54" fill="none" stroke="#f3f4f6" stroke-width="12"/>)");
  if (g > 0) Append(&svg, arc("#22c55e", g, 0));
  if (am > 0) Append(&svg, arc("#f59e0b", am, g));
  // A red remainder of 0.5 or less is not drawn.
  if (r > 0.5) Append(&svg, arc("#ef4444", r, g + am));
  Append(&svg, "</svg>");
  return svg;
}

// Returns the count as a rounded percentage of the largest, with a minimum of 4. For a largest of
// 120, a count of 3 gives 2.5, rounds to 3 and is raised to 4; a count of 60 gives 50. When
// largest is 0 or less, every bar is 4.
int BarWidth(int64_t count, int64_t largest) {
  if (largest <= 0) return 4;
  const int w = static_cast<int>(std::llround(static_cast<double>(count) /
                                              static_cast<double>(largest) * 100));
  return std::max(w, 4);
}

// Categories with a count above 0, largest first (equal counts by key).
std::vector<std::pair<std::string, int64_t>> SortedCategories(const reports::DashboardMetrics& m) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [k, v] : m.issue_count_by_category) {
    if (v > 0) out.emplace_back(k, v);
  }
  // The stable sort keeps the input order for equal counts, so ties come out in the same order on
  // every run.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Title, else URL, else "(untitled)", above the URL as a link.
std::string HighImpactPageCell(const model::Result& r) {
  // Falls back when the title is empty; both fallbacks are string views of `r` or a literal, so
  // nothing is copied.
  std::string_view title = r.title;
  if (title.empty()) title = r.url;
  if (title.empty()) title = "(untitled)";
  return Cat(R"(<div class="pc"><div class="pt">)", escapeHTML(title), "</div>",
                      PageLink(r.url, r.url, "pu"), "</div>");
}

std::string StatusBadge(int status) {
  // The code is printed as a number on the background colour from statusColor.
  return absl::StrFormat(R"(<span class="badge" style="background:%s;color:#ffffff">%d</span>)",
                         statusColor(status), status);
}

}  // namespace

std::string buildSiteHealthHTML(const reports::DashboardMetrics& m) {
  const int64_t t = m.total_results;
  // A property with no results gets only the empty message; the callers also skip the key metrics
  // and optimization blocks in that case.
  if (t < 1) {
    return Section("💊", "#f0fdf4", "Site Health Overview", "",
                   R"(<p class="empty">No crawl data for this property yet. Run a crawl before )"
                   R"(treating health or optimization scores as meaningful.</p>)");
  }
  const int64_t e = m.pages_with_issues;
  const int64_t n = m.non_200_count;
  // Clamped at 0 in case pages_with_issues exceeds the total.
  const int64_t healthy = std::max<int64_t>(0, t - e);
  // With t=200, e=30 and n=10: healthy is 170 and h is 85. Amber is (30-10)/200, or 10 percent, so
  // the ring is 85 green, 10 amber and the remaining 5 red.
  const int64_t h = std::llround(static_cast<double>(healthy) / static_cast<double>(t) * 100);
  const double amber = static_cast<double>(e - n) / static_cast<double>(t) * 100;
  const std::string grade =
      m.average_security_grade.empty() ? "N/A" : m.average_security_grade;
  std::string body = Cat(
      R"(<div class="hero"><div class="ring">)", RingSVG(h, amber),
      R"(<div class="ring-label"><span class="ring-pct">)", h,
      R"(%</span><span class="ring-cap">healthy</span></div></div><div class="stats">)",
      Stat("Total pages", formatNumber(t), ""), Stat("Pages with errors", formatNumber(e), "#f59e0b"),
      Stat("Optimization score", Cat(m.improvement_opportunity_score, "%"), "#2563eb"),
      Stat("Pages with improvements", formatNumber(m.pages_with_improvements), "#0284c7"),
      Stat("Non-200 pages", formatNumber(n), "#ef4444"),
      Stat("Security grade", escapeHTML(grade), gradeColor(grade)), "</div></div>",
      R"(<div class="legend">)", Legend("#22c55e", absl::StrFormat("Healthy (%d)", healthy)),
      Legend("#f59e0b", absl::StrFormat("With errors (%d)", e)),
      Legend("#ef4444", absl::StrFormat("Non-200 (%d)", n)), "</div>");
  return Section("💊", "#f0fdf4", "Site Health Overview",
                 "Health score reflects pages without critical SEO errors. See the optimization "
                 "section below for warnings and suggestions.",
                 body);
}

std::string buildKeyMetricsHTML(const reports::DashboardMetrics& m,
                                const clientReportExtras& extras) {
  // The traffic row comes first when it is not hidden; the average words per page is rounded to a
  // whole number.
  std::string body = trafficMetricsHTML(extras);
  Append(
      &body, R"(<div class="metrics">)", Card("Total words", formatNumber(m.total_words)),
      Card("Avg words/page", formatNumber(std::llround(m.avg_words_per_page))),
      Card("Images", formatNumber(m.total_images)),
      Card("Internal links", formatNumber(m.internal_links_count)),
      Card("External links", formatNumber(m.external_links_count)),
      Card("Avg response", formatMs2(m.avg_response_time_ms)),
      Card("Duplicate groups", formatNumber(m.duplicate_group_count)),
      Card("Duplicate pages", formatNumber(m.duplicate_page_count)), "</div>");
  return Section("📊", "#eff6ff", "Key Metrics", "", body);
}

std::string buildHighImpactHTML(const std::vector<model::Result>& pages) {
  if (pages.empty()) return "";
  std::vector<std::vector<std::string>> rows;
  // At most 25 pages are shown, in the order given.
  for (size_t i = 0; i < pages.size() && i < 25; ++i) {
    const model::Result& r = pages[i];
    // The issue count is the total number of elements in both verification lists.
    const size_t issues = r.seo_verification_errors.size() + r.security_verification_errors.size();
    const std::string issue_cell =
        issues > 0
            ? absl::StrFormat(R"(<span style="color:#f59e0b;font-weight:600">%d issues</span>)",
                              issues)
            : std::string(R"(<span style="color:#22c55e;font-weight:600">Clean</span>)");
    // An empty security grade shows as a dash; the colour is used for the text, and with "1a"
    // appended it forms an eight-digit hex background of the same hue.
    const std::string grade = r.security_grade.empty() ? "—" : r.security_grade;
    const std::string_view color = gradeColor(grade);
    rows.push_back({HighImpactPageCell(r), StatusBadge(r.status_code),
                    Cell(formatNumber(r.ga_sessions), true), Cell(formatNumber(r.gsc_clicks), true),
                    issue_cell,
                    absl::StrFormat(R"(<span class="badge" style="color:%s;background:%s1a">%s</span>)",
                                    color, color, escapeHTML(grade))});
  }
  return Section("🎯", "#eef2ff", "High-Impact Pages",
                 "Pages ranked by traffic volume and issue count. Fix these first for maximum SEO "
                 "impact.",
                 Table({"Page", "Status", "GA Sessions", "GSC Clicks", "Issues", "Security"}, rows,
                       "#f9fafb"));
}

std::string buildIssuesByCategoryHTML(const reports::DashboardMetrics& m) {
  // There are 8 colours, so the ninth category reuses the first one.
  static constexpr std::string_view kColors[] = {"#6366f1", "#8b5cf6", "#a78bfa", "#c4b5fd",
                                                 "#818cf8", "#7c3aed", "#6d28d9", "#5b21b6"};
  const auto cats = SortedCategories(m);
  // With no category above 0, the whole section is left out.
  if (cats.empty()) return "";
  const int64_t largest = cats.front().second;
  std::string body = R"(<div class="bars">)";
  for (size_t i = 0; i < cats.size(); ++i) {
    Append(&body, Bar(escapeHTML(reports::CategoryLabel(cats[i].first)),
                               BarWidth(cats[i].second, largest), kColors[i % 8],
                               formatNumber(cats[i].second)));
  }
  Append(&body, "</div>");
  return Section("⚠️", "#fef3c7", "Issues by Category", "", body);
}

std::string buildStatusDistributionHTML(const reports::DashboardMetrics& m) {
  // The buckets keep a fixed order: 200, 3xx, 4xx, 5xx, each with its colour at the same index.
  const std::pair<std::string_view, int64_t> buckets[] = {{"200", m.status_200_count},
                                                          {"3xx", m.status_3xx_count},
                                                          {"4xx", m.status_4xx_count},
                                                          {"5xx", m.status_5xx_count}};
  static constexpr std::string_view kColors[] = {"#22c55e", "#3b82f6", "#f59e0b", "#ef4444"};
  int64_t largest = 0;
  for (const auto& b : buckets) largest = std::max(largest, b.second);
  // The section is left out when every bucket is 0; an empty bucket gets no bar.
  if (largest == 0) return "";
  std::string body = R"(<div class="bars">)";
  for (size_t i = 0; i < 4; ++i) {
    if (buckets[i].second == 0) continue;
    Append(&body, Bar(std::string(buckets[i].first), BarWidth(buckets[i].second, largest),
                               kColors[i], formatNumber(buckets[i].second)));
  }
  Append(&body, "</div>");
  return Section("🌐", "#ecfdf5", "HTTP Status Distribution", "", body);
}

std::string buildBrokenPagesHTML(const std::vector<model::Result>& pages) {
  if (pages.empty()) return "";
  std::vector<std::vector<std::string>> rows;
  // At most 15 pages are shown.
  for (size_t i = 0; i < pages.size() && i < 15; ++i) {
    rows.push_back({HighImpactPageCell(pages[i]),
                    absl::StrFormat(R"(<span class="badge" style="color:#dc2626;background:#fef2f2">%d</span>)",
                                    pages[i].status_code)});
  }
  return Section("🔗", "#fef2f2", "Broken Pages",
                 "Pages returning error status codes that need immediate attention.",
                 Table({"Page", "Status"}, rows, "#fef2f2"));
}

// The list is taken by value, so sorting and trimming do not change the caller's copy.
std::string buildTemplateHealthHTML(std::vector<reports::UrlTemplate> templates) {
  if (templates.empty()) return "";
  // Sorted by total_issues, highest first, with ties keeping the input order; only the top 8 are
  // kept.
  std::stable_sort(templates.begin(), templates.end(),
                   [](const reports::UrlTemplate& a, const reports::UrlTemplate& b) {
                     return a.total_issues > b.total_issues;
                   });
  if (templates.size() > 8) templates.resize(8);
  int64_t largest = 0;
  for (const auto& t : templates) largest = std::max(largest, t.total_issues);
  std::string body = R"(<div class="templates">)";
  for (const reports::UrlTemplate& t : templates) {
    // Widths are relative to the top template, which therefore gets 100.
    const int w = BarWidth(t.total_issues, largest);
    Append(
        &body, R"(<div class="tpl"><div class="tpl-head"><code class="tpl-pattern">)",
        escapeHTML(t.pattern), R"(</code><span class="tpl-count">)",
        absl::StrFormat("%d issues · %d pages", t.total_issues, t.page_count), "</span></div>",
        report_html::BarSVG(w, "url(#tplgrad)", true), "</div>");
  }
  Append(&body, "</div>");
  return Section("🏗️", "#faf5ff", "Template Health",
                 "URL patterns with the most accumulated issues. Fixing template-level problems "
                 "resolves issues at scale.",
                 body);
}

std::string buildRecommendationsHTML(const reports::DashboardMetrics& m) {
  struct Rec {
    std::string_view priority;
    std::string title;
    std::string text;
  };
  std::vector<Rec> recs;
  // The recommendations are added in a fixed order: High, then Medium, then Low, each only when
  // its count is above 0.
  if (m.non_200_count > 0) {
    recs.push_back({"High", "Fix broken and non-200 pages",
                    absl::StrFormat("%d pages return non-success HTTP status codes. These pages "
                                    "cannot be indexed and create poor user experiences. "
                                    "Prioritise fixing 4xx and 5xx errors first.",
                                    m.non_200_count)});
  }
  if (m.pages_with_security_issues > 0) {
    recs.push_back(
        {"High", "Strengthen HTTP security headers",
         absl::StrFormat("%d pages have missing or weak security headers (current avg grade: %s). "
                         "Add headers like Content-Security-Policy, X-Content-Type-Options, and "
                         "Strict-Transport-Security.",
                         m.pages_with_security_issues,
                         m.average_security_grade.empty() ? "N/A" : m.average_security_grade)});
  }
  if (m.duplicate_page_count > 0) {
    recs.push_back({"Medium", "Consolidate duplicate content",
                    absl::StrFormat("%d pages across %d groups share identical content. Use "
                                    "canonical tags or 301 redirects to consolidate link equity "
                                    "and avoid keyword cannibalization.",
                                    m.duplicate_page_count, m.duplicate_group_count)});
  }
  // The thin-content item needs crawl data, so an empty crawl with an average of 0 does not
  // trigger it.
  if (m.total_results >= 1 && m.avg_words_per_page < 300) {
    recs.push_back({"Medium", "Improve thin content pages",
                    absl::StrFormat("Average word count is %.0f per page (below recommended "
                                    "300). Pages with thin content rank poorly. Consider "
                                    "expanding key landing pages with original, valuable content.",
                                    m.avg_words_per_page)});
  }
  if (m.redirect_3plus_count > 0) {
    recs.push_back({"Medium", "Reduce long redirect chains",
                    absl::StrFormat("%d pages involve 3 or more redirect hops. Long chains slow "
                                    "page loads and waste crawl budget. Update links to point "
                                    "directly to final destinations.",
                                    m.redirect_3plus_count)});
  }
  // The Low item names the first category after sorting, which is the largest.
  const auto cats = SortedCategories(m);
  if (!cats.empty()) {
    recs.push_back({"Low", "Address remaining SEO issues by category",
                    absl::StrFormat("The most common issue type is \"%s\" with %d occurrences. "
                                    "Review the verifications tab for detailed per-page guidance.",
                                    reports::CategoryLabel(cats.front().first),
                                    cats.front().second)});
  }
  if (recs.empty()) return "";
  std::string body = R"(<ol class="recs">)";
  for (size_t i = 0; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    // Low keeps the green default; High and Medium overwrite both colours.
    std::string_view fg = "#22c55e", bg = "#f0fdf4";
    if (r.priority == "High") fg = "#dc2626", bg = "#fef2f2";
    if (r.priority == "Medium") fg = "#f59e0b", bg = "#fffbeb";
    Append(
        &body,
        absl::StrFormat(R"(<li class="rec"><span class="num" style="background:%s;color:%s">%d</span>)"
                        R"(<div><div class="rec-head"><strong>%s</strong>)"
                        R"(<span class="pill" style="background:%s;color:%s">%s</span></div>)"
                        R"(<p>%s</p></div></li>)",
                        bg, fg, i + 1, escapeHTML(r.title), bg, fg, r.priority,
                        escapeHTML(r.text)));
  }
  Append(&body, "</ol>");
  return Section("✅", "#ecfdf5", "Recommendations",
                 "Prioritised action items based on your audit findings.", body);
}

// --- The page -------------------------------------------------------------------

std::string buildClientReportHTML(std::string_view property_name, std::string_view property_url,
                                  std::string_view date_label, const ReportActionPlan* plan,
                                  const clientReportData& data) {
  // The blocks are appended in a fixed order; a builder that returns "" leaves no trace, but the
  // dividers are always written.
  const reports::DashboardMetrics& m = data.Metrics;
  const clientReportExtras& x = data.Extras;
  std::string out;
  // Reserves 64 KiB up front, so typical pages are built without reallocating.
  out.reserve(64 * 1024);
  Append(&out, report_html::Head(escapeHTML(property_name)));
  // Header band.
  const std::string_view shown_url = property_url.empty() ? property_name : property_url;
  Append(&out, R"(<header class="band"><div class="band-top"><div>)",
                  R"(<h1>SEO Audit Report</h1><p class="band-url">)", escapeHTML(shown_url),
                  R"(</p><p class="band-date">Generated on )", escapeHTML(date_label),
                  R"(</p></div><span class="powered">Powered by Orbisk</span></div>)",
                  buildReportContextHTML(x), "</header>\n");
  Append(&out, buildExecutiveSummaryHTML(x, m));
  Append(&out, buildSiteHealthHTML(m));
  // Key metrics and the optimization overview need crawl data, matching the empty case of
  // buildSiteHealthHTML.
  if (m.total_results >= 1) {
    Append(&out, buildKeyMetricsHTML(m, x));
    Append(&out, buildOptimizationOverviewHTML(m));
  }
  Append(&out, buildActionPlanSectionHTML(plan));
  Append(&out, buildReportSectionDivider("Priority actions"));
  // The priority fixes, alerts, decay and high-impact blocks follow this divider in turn.
  Append(&out, buildPriorityFixesHTML(x.PriorityFixes));
  Append(&out, buildAlertsSectionHTML(x.Alerts.alerts, x.Alerts.baseline_at,
                                               x.Alerts.checked_at,
                                               x.Alerts.needs_google_reconnect));
  Append(&out, buildDecaySectionHTML(x.Decay));
  Append(&out, buildHighImpactHTML(data.HighImpact));
  Append(&out, buildReportSectionDivider("Growth opportunities"));
  Append(&out, buildLinkingSectionHTML(x));
  // Schema coverage is passed as its separate fields: the count of pages with types, the pages
  // scanned, the coverage and the page list.
  Append(&out, buildSchemaSectionHTML(x.SchemaCoverage.pages_with_types,
                                               x.SchemaCoverage.pages_scanned,
                                               x.SchemaCoverage.coverage, x.SchemaCoverage.pages));
  Append(&out, buildIndexationSectionHTML(x));
  Append(&out, buildDuplicatesSectionHTML(x.DuplicateGroups));
  Append(&out, buildReportSectionDivider("Technical detail"));
  Append(&out, buildIssuesByCategoryHTML(m));
  Append(&out, buildStatusDistributionHTML(m));
  Append(&out, buildBrokenPagesHTML(data.Broken));
  Append(&out, buildTemplateHealthHTML(data.Templates));
  Append(&out, buildReportSectionDivider("Recommendations"));
  Append(&out, buildRecommendationsHTML(m));
  // The footer ends the document with its closing tags, so nothing may be appended after it.
  Append(&out, R"(<footer class="footer"><p>Report generated on )",
                  escapeHTML(date_label),
                  R"( by <a href="https://orbisk.app" target="_blank" rel="noopener noreferrer">)"
                  R"(Orbisk</a></p><p>This report is a snapshot of the site at crawl time. )"
                  R"(Re-crawl periodically to track progress.</p></footer>)",
                  "\n</div>\n</body>\n</html>\n");
  return out;
}

}  // namespace orbisk::app
