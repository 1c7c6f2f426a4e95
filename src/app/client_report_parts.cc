/*
 * Produces the HTML pieces the client report page is assembled from. Head opens the document and
 * embeds the inline style sheet. The other functions each return one new fragment (section card,
 * metric card, stat, legend entry, table, page link, bar) built with Cat and Append. Parameters
 * carrying plain text (titles, labels, notes, headers, link text) are escaped here with
 * escapeHTML, while parameters named as HTML, colours and icons are inserted exactly as given.
 * URLs reach an href only through SafeHref, which PageLink and PageCell call. No state is shared
 * between calls; callers put Head's output first and write the rest of the page, closing tags
 * included.
 */
#include "app/client_report_parts.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "app/client_report_html.h"
#include "common/absl_view.h"
#include "common/text.h"

namespace orbisk::app::report_html {
namespace {

// The page's style sheet. The Inter typeface is used when installed;
// nothing is fetched, so the file opens offline and tells no one it was
// opened.
constexpr std::string_view kStyle = R"css(
*,*::before,*::after{box-sizing:border-box;margin:0;padding:0}
html{-webkit-text-size-adjust:100%}
body{font-family:Inter,-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:#1f2937;background:#f8fafc;line-height:1.5;font-size:14px}
.page{max-width:1200px;margin:0 auto;padding:24px 16px 48px}
a{color:#4f46e5;text-decoration:none}
a:hover{text-decoration:underline}
.band{position:relative;overflow:hidden;border-radius:16px;padding:32px;margin-bottom:24px;color:#ffffff;background:linear-gradient(135deg,#0f172a 0%,#1e293b 50%,#334155 100%)}
.band::before,.band::after{content:"";position:absolute;border-radius:50%;pointer-events:none}
.band::before{width:420px;height:420px;top:-180px;right:-120px;background:radial-gradient(circle,rgba(99,102,241,.35),rgba(99,102,241,0) 70%)}
.band::after{width:360px;height:360px;bottom:-200px;left:-100px;background:radial-gradient(circle,rgba(139,92,246,.3),rgba(139,92,246,0) 70%)}
.band-top{position:relative;display:flex;justify-content:space-between;align-items:flex-start;gap:16px;flex-wrap:wrap}
.band h1{font-size:28px;font-weight:800;letter-spacing:-.02em}
.band-url{font-size:16px;opacity:.9;overflow-wrap:anywhere;word-break:break-word}
.band-date{font-size:13px;opacity:.7}
.powered{display:inline-block;border:1px solid rgba(255,255,255,.25);border-radius:999px;padding:4px 12px;font-size:12px;font-weight:600;background:rgba(255,255,255,.08)}
.band-context{position:relative;margin-top:12px;font-size:12px;color:rgba(255,255,255,.55);overflow-wrap:anywhere}
.section{background:#ffffff;border-radius:12px;border:1px solid #e5e7eb;box-shadow:0 1px 3px rgba(15,23,42,.06);padding:24px;margin-bottom:20px;min-width:0}
.section.summary{border-left:4px solid #6366f1}
.section-title{display:flex;align-items:center;gap:12px;font-size:18px;font-weight:700;margin-bottom:8px}
.icon{display:inline-flex;align-items:center;justify-content:center;width:32px;height:32px;border-radius:8px;font-size:16px;flex:none}
.note{color:#6b7280;font-size:13px;margin-bottom:16px}
.empty{color:#6b7280}
.summary ul{padding-left:20px}
.summary li{margin:6px 0}
.hero{display:grid;grid-template-columns:160px 1fr;gap:32px;align-items:center}
.ring{position:relative;width:160px;height:160px}
.ring-svg{display:block}
.ring-label{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center}
.ring-pct{font-size:32px;font-weight:800;line-height:1}
.ring-cap{font-size:12px;color:#6b7280;text-transform:lowercase}
.stats{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:16px}
.stat-value{font-size:22px;font-weight:700}
.stat-label{font-size:12px;color:#6b7280}
.metrics{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:12px;margin-bottom:12px}
.card{border:1px solid #e5e7eb;border-radius:10px;padding:14px;background:#ffffff;min-width:0}
.card-value{font-size:20px;font-weight:700;overflow-wrap:anywhere}
.card-label{font-size:12px;color:#6b7280}
.legend{display:flex;flex-wrap:wrap;gap:16px;margin-top:16px;font-size:12px;color:#4b5563}
.lg{display:inline-flex;align-items:center;gap:6px}
.dot{width:10px;height:10px;border-radius:50%;display:inline-block}
.table-wrap{width:100%;overflow-x:auto;border-radius:10px;border:1px solid #e5e7eb;margin:8px 0 16px}
table{width:100%;border-collapse:collapse;font-size:13px}
th{background:#f9fafb;color:#6b7280;text-transform:uppercase;font-size:11px;letter-spacing:.05em;text-align:left;padding:10px 12px;border-bottom:1px solid #e5e7eb}
td{padding:10px 12px;border-bottom:1px solid #f3f4f6;vertical-align:top;overflow-wrap:anywhere;word-break:break-word}
tr:last-child td{border-bottom:none}
.r{text-align:right;white-space:nowrap}
.pc{min-width:0}
.pt{font-weight:600;overflow-wrap:anywhere;word-break:break-word}
.pu{display:block;font-size:12px;color:#6b7280;overflow-wrap:anywhere;word-break:break-all}
.sub{font-size:12px;color:#6b7280;margin-top:2px}
.badge{display:inline-block;border-radius:6px;padding:2px 8px;font-weight:700;font-size:12px}
.pill{display:inline-block;border-radius:999px;padding:2px 8px;font-size:10px;font-weight:700;text-transform:uppercase;letter-spacing:.05em}
.bars{display:flex;flex-direction:column;gap:8px}
.bar-row{display:grid;grid-template-columns:minmax(0,180px) minmax(0,1fr) auto;gap:12px;align-items:center}
.bar-label{text-align:right;font-size:13px;color:#374151;overflow-wrap:anywhere}
.bar-svg{display:block;width:100%;height:12px}
.bar-count{font-size:13px;font-weight:600;min-width:40px;text-align:right}
.tpl{margin-bottom:12px}
.tpl-head{display:flex;justify-content:space-between;gap:12px;flex-wrap:wrap;margin-bottom:4px}
.tpl-pattern{font-family:ui-monospace,SFMono-Regular,Menlo,monospace;font-size:12px;overflow-wrap:anywhere;word-break:break-all}
.tpl-count{font-size:12px;color:#6b7280}
.divider{margin:32px 0 12px;font-size:11px;font-weight:700;letter-spacing:.12em;text-transform:uppercase;color:#9ca3af}
.recs{list-style:none}
.rec{display:flex;gap:12px;padding:12px 0;border-bottom:1px solid #f3f4f6}
.rec:last-child{border-bottom:none}
.rec-head{display:flex;gap:8px;align-items:center;flex-wrap:wrap}
.num{display:inline-flex;align-items:center;justify-content:center;width:26px;height:26px;border-radius:50%;font-weight:700;font-size:13px;flex:none}
.plan-summary{background:#f9fafb;border-left:4px solid #6366f1;border-radius:8px;padding:12px 16px;margin-bottom:16px}
.plan-head{display:flex;align-items:center;gap:10px;margin:16px 0 8px;font-weight:700}
.plan-item{border:1px solid #e5e7eb;border-radius:10px;padding:12px 14px;margin-bottom:8px}
.plan-item p{color:#4b5563;margin-top:4px}
.chips{display:flex;flex-wrap:wrap;gap:6px;margin-top:8px}
.chip{display:inline-block;border-radius:999px;padding:2px 10px;font-size:11px;color:#4338ca;background:#f9fafb;border:1px solid #e0e7ff;overflow-wrap:anywhere;max-width:100%}
.alert{border-radius:10px;padding:12px 14px;margin-bottom:8px;overflow-wrap:anywhere}
.caption{font-size:12px;color:#6b7280;margin-bottom:8px}
h3{font-size:14px;margin:16px 0 4px}
.footer{text-align:center;color:#9ca3af;font-size:12px;margin-top:32px}
.footer a{color:#6366f1}
@media (max-width:900px){.stats{grid-template-columns:repeat(2,minmax(0,1fr))}.metrics{grid-template-columns:repeat(2,minmax(0,1fr))}}
@media (max-width:640px){.page{padding:12px 8px 32px}.band{padding:20px}.section{padding:16px}.hero{grid-template-columns:1fr;justify-items:center}.stats{width:100%}.bar-row{grid-template-columns:minmax(0,96px) minmax(0,1fr) auto;gap:8px}}
@media print{body{background:#ffffff}.section,.card{box-shadow:none}.section,.plan-item,.alert,tr{break-inside:avoid;page-break-inside:avoid}.band,.badge,.pill,.icon,.dot,.chip{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)css";

}  // namespace

// The result leaves html, body and the div with class "page" open, so whatever follows must add
// the remaining markup and close them; `escaped_name` goes into the title unchanged, so the caller
// escapes it first.
std::string Head(std::string_view escaped_name) {
  // 'unsafe-inline' is what lets both the style element and the style attributes written by
  // Section, Card, Table and Legend apply. The zero-size, absolutely positioned SVG only defines
  // the gradient with id "tplgrad", so later SVG on the page can fill with url(#tplgrad); it takes
  // no layout space and is hidden from screen readers.
  return Cat(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
      // The page runs no script and fetches nothing.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:; font-src data:; base-uri 'none'; "
      "form-action 'none'\">\n",
      "<title>SEO Audit Report – ", escaped_name, "</title>\n<style>", kStyle,
      "</style>\n</head>\n<body>\n",
      R"(<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs>)"
      R"(<linearGradient id="tplgrad" x1="0" x2="1" y1="0" y2="0">)"
      R"(<stop offset="0" stop-color="#f59e0b"/><stop offset="1" stop-color="#f97316"/>)"
      R"(</linearGradient></defs></svg>)",
      "\n<div class=\"page\">\n");
}

std::string Section(std::string_view icon, std::string_view icon_bg, std::string_view title,
                    std::string_view note, std::string_view body_html) {
  // Only the title is escaped; icon goes in as markup and icon_bg as a raw CSS value inside the
  // style attribute, so both must come from the caller's own constants.
  std::string out = Cat(
      R"(<section class="section"><h2 class="section-title"><span class="icon" style="background:)",
      icon_bg, R"(">)", icon, "</span>", escapeHTML(title), "</h2>");
  // An empty note writes no paragraph at all, so the body follows the heading directly.
  if (!note.empty()) Append(&out, R"(<p class="note">)", escapeHTML(note), "</p>");
  // body_html is appended verbatim; any data inside it must already be escaped by the caller.
  Append(&out, body_html, "</section>\n");
  return out;
}

std::string Card(std::string_view label, std::string_view value_html, std::string_view color) {
  // When `color` is empty no style attribute is written and the card keeps its class colour;
  // otherwise the value goes raw into the attribute, e.g. "#16a34a" gives style="color:#16a34a".
  // Only the label is escaped.
  return Cat(R"(<div class="card"><div class="card-value")",
                      color.empty() ? "" : Cat(R"( style="color:)", color, "\""), ">",
                      value_html, R"(</div><div class="card-label">)", escapeHTML(label),
                      "</div></div>");
}

std::string Stat(std::string_view label, std::string_view value_html, std::string_view color) {
  // Same shape as Card, but the stat-value and stat-label classes make kStyle draw the value
  // larger (22px against 20px) for the hero grid.
  return Cat(R"(<div class="stat"><div class="stat-value")",
                      color.empty() ? "" : Cat(R"( style="color:)", color, "\""), ">",
                      value_html, R"(</div><div class="stat-label">)", escapeHTML(label),
                      "</div></div>");
}

std::string Legend(std::string_view color, std::string_view text) {
  // The colour goes raw into the dot's background; only the text is escaped.
  return Cat(R"(<span class="lg"><span class="dot" style="background:)", color,
                      R"("></span>)", escapeHTML(text), "</span>");
}

std::string Cell(std::string_view html, bool right) {
  // Without `right` the HTML is returned unchanged; with it, the div.r wrapper aligns the content
  // right and keeps it on one line (white-space:nowrap), as numeric columns need.
  if (!right) return std::string(html);
  return Cat(R"(<div class="r">)", html, "</div>");
}

std::string Table(const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows, std::string_view tint) {
  // Headers are escaped, but cells are not: each row's strings are expected to be finished HTML,
  // built with Cell, PageCell and the like.
  std::string out = R"(<div class="table-wrap"><table><thead><tr>)";
  for (const std::string& h : headers) Append(&out, "<th>", escapeHTML(h), "</th>");
  Append(&out, "</tr></thead><tbody>");
  // Shading follows the row index: rows 0, 2, 4 are white and rows 1, 3 take `tint`, so three rows
  // give white, tint, white. Each row writes exactly its own cells, whatever the header count.
  for (size_t i = 0; i < rows.size(); ++i) {
    Append(&out, R"(<tr style="background:)", i % 2 == 0 ? "#ffffff" : tint, R"(">)");
    for (const std::string& c : rows[i]) Append(&out, "<td>", c, "</td>");
    Append(&out, "</tr>");
  }
  Append(&out, "</tbody></table></div>");
  return out;
}

std::string SafeHref(std::string_view url) {
  const std::string_view t = TrimSpace(url);
  const std::string lower = absl::AsciiStrToLower(AV(t.substr(0, 8)));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return "";
  // Control characters and blanks have no place in a link target.
  for (char c : t) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return "";
  }
  // Escaping last turns & in query strings into &amp;, which the browser reads back as & inside
  // the attribute value.
  return escapeHTML(t);
}

std::string PageLink(std::string_view url, std::string_view text, std::string_view css_class) {
  // An empty href means SafeHref refused the URL.
  const std::string href = SafeHref(url);
  const std::string cls = css_class.empty() ? "" : Cat(" class=\"", css_class, "\"");
  // The refused URL's text still shows, in a span carrying the same class, so it keeps its styling
  // but is not clickable.
  if (href.empty()) return Cat("<span", cls, ">", escapeHTML(text), "</span>");
  // With noopener the new tab gets no window.opener handle back to the report, and noreferrer
  // keeps the browser from sending a Referer header.
  return Cat("<a", cls, " href=\"", href,
                      "\" target=\"_blank\" rel=\"noopener noreferrer\">", escapeHTML(text),
                      "</a>");
}

std::string PageCell(std::string_view title, std::string_view url) {
  // When the title is empty the URL appears twice, once in bold and once as the grey link below.
  // The link text is the escaped URL as given, not the trimmed href.
  return Cat(R"(<div class="pc"><div class="pt">)",
                      escapeHTML(title.empty() ? url : title), "</div>", PageLink(url, url, "pu"),
                      "</div>");
}

std::string BarSVG(int width_pct, std::string_view fill, bool rounded) {
  const std::string_view rx = rounded ? R"( rx="2")" : "";
  // The viewBox is 100 wide and preserveAspectRatio="none" stretches it to the element's width, so
  // width_pct is a share of the row: 40 fills 40% of the grey track. When rounded, rx applies to
  // both the track and the fill.
  return absl::StrFormat(
      R"(<svg class="bar-svg" viewBox="0 0 100 10" preserveAspectRatio="none" aria-hidden="true">)"
      R"(<rect width="100" height="10"%s fill="#f3f4f6"/><rect width="%d" height="10"%s fill="%s"/></svg>)",
      rx, width_pct, rx, fill);
}

std::string Bar(std::string_view label_html, int width_pct, std::string_view color,
                std::string_view count_text) {
  // Every bar is drawn rounded; label_html and count_text are inserted unescaped, so callers
  // escape any data they put in them.
  return Cat(R"(<div class="bar-row"><span class="bar-label">)", label_html,
                      "</span>", BarSVG(width_pct, color, true), R"(<span class="bar-count">)",
                      count_text, "</span></div>");
}

}  // namespace orbisk::app::report_html
