// The building blocks of the client report page (section card, metric
// cards, stats, tables, page links, bars) and its document head with the
// style sheet. Values handed in as HTML must already be escaped; texts
// handed in as text are escaped here.
//
// Thread-safety: pure functions.
#ifndef ORBISK_APP_CLIENT_REPORT_PARTS_H_
#define ORBISK_APP_CLIENT_REPORT_PARTS_H_

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orbisk::app::report_html {

// Concatenation of texts (std::string_view and what converts to it) and
// integers.
inline void AppendPiece(std::string& out, std::string_view s) { out.append(s); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
void AppendPiece(std::string& out, T v) {
  out += std::to_string(v);
}
template <class... Args>
void Append(std::string* out, const Args&... args) {
  (AppendPiece(*out, args), ...);
}
template <class... Args>
std::string Cat(const Args&... args) {
  std::string out;
  (AppendPiece(out, args), ...);
  return out;
}

// The head, the style sheet and the opening of the page container;
// `escaped_name` goes into the title.
std::string Head(std::string_view escaped_name);

// A section card: icon tile, title, optional note, then `body_html`.
std::string Section(std::string_view icon, std::string_view icon_bg, std::string_view title,
                    std::string_view note, std::string_view body_html);

// A metric card (value above label); `color` "" for the default.
std::string Card(std::string_view label, std::string_view value_html, std::string_view color = "");
// A hero stat (value above label).
std::string Stat(std::string_view label, std::string_view value_html, std::string_view color);
// A legend entry: a coloured dot and the text.
std::string Legend(std::string_view color, std::string_view text);
// A cell body, right-aligned when `right`.
std::string Cell(std::string_view html, bool right);
// A table with a grey upper-case header row; rows alternate white and
// `tint`. Cells are HTML.
std::string Table(const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows, std::string_view tint);

// The URL when it may be a link target (http or https, nothing that a
// browser would read as another scheme), escaped; "" otherwise.
std::string SafeHref(std::string_view url);
// `text` as a link to `url` opening in a new tab, or as plain text when the
// URL may not be a link target.
std::string PageLink(std::string_view url, std::string_view text, std::string_view css_class);
// The title in bold (the URL when the title is empty) above the URL.
std::string PageCell(std::string_view title, std::string_view url);

// An inline SVG bar `width_pct` of 100 wide in `fill` on a grey track.
std::string BarSVG(int width_pct, std::string_view fill, bool rounded);
// One bar row: label column (HTML), bar, count.
std::string Bar(std::string_view label_html, int width_pct, std::string_view color,
                std::string_view count_text);

}  // namespace orbisk::app::report_html

#endif  // ORBISK_APP_CLIENT_REPORT_PARTS_H_
