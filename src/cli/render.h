// Output of command results in the four formats: JSON and YAML generated
// from the records' field lists, CSV with a header record, and plain table
// lines written by the command.
//
//   ListLayout<PageRow> layout;
//   layout.csv_header = {"url", "status_code", "title"};
//   layout.csv_row = [](const PageRow& r) {
//     return std::vector<std::string>{r.url, encoding::CsvCell(r.status_code), r.title};
//   };
//   layout.table_line = [](const PageRow& r) {
//     return absl::StrFormat("%s\t%d\t%s\n", r.url, r.status_code, r.title);
//   };
//   return PrintList(cmd.output_format(), rows, layout);
//
// Formats:
//   JSON   indented by two blanks, then a line feed; an empty list is "null".
//   YAML   block document with four-blank indentation; an empty list is "[]".
//   CSV    header first (also with no rows), records end in "\n".
//   table  one table_line per row; with no rows, table_empty. The text
//          fields of each row are passed through TableCell first, so one
//          row stays one line and page text cannot drive the terminal.
// CSV, JSON and YAML keep the text as it is, except that in every format
// the user names and passwords of URLs are masked ("http://user:***@host/").
//
// Thread-safe: pure functions, except that Print* write to standard output.
#ifndef ORBISK_CLI_RENDER_H_
#define ORBISK_CLI_RENDER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "cli/frame.h"
#include "encoding/csv.h"
#include "encoding/json.h"
#include "encoding/record.h"
#include "encoding/yaml.h"
#include "model/result.h"
#include "url/user_info.h"

namespace orbisk::cli {

// Indented JSON of `value` and a line feed.
template <class T>
std::string RenderJSON(const T& value) {
  return encoding::ToJSONIndent(value) + "\n";
}
template <class R>
std::string RenderJSON(const std::vector<R>& rows) {
  if (rows.empty()) return "null\n";
  return encoding::ToJSONIndent(rows) + "\n";
}

// YAML document of `value` (ends with a line feed).
template <class T>
std::string RenderYAML(const T& value) {
  return encoding::ToYAML(value);
}
template <class R>
std::string RenderYAML(const std::vector<R>& rows) {
  if (rows.empty()) return "[]\n";
  return encoding::ToYAML(rows);
}

// A text as a table cell prints it: a tab, line feed or carriage return
// (or a CR LF pair) becomes one blank; other control characters (C0, DEL and
// C1) and bytes that are not UTF-8 are written as escapes ("\x1b", "\u009b",
// "\xff"). Other text is left as it is.
std::string TableCell(std::string_view text);

namespace internal {
inline void CleanCells(std::string& text) { text = TableCell(text); }
inline void CleanCells(std::vector<std::string>& texts) {
  for (std::string& text : texts) text = TableCell(text);
}
template <class T>
void CleanCells(T&) {}

inline void MaskCells(std::string& text) { text = url::MaskUserInfo(text); }
inline void MaskCells(std::vector<std::string>& texts) {
  for (std::string& text : texts) text = url::MaskUserInfo(text);
}
template <class T>
void MaskCells(T&) {}
}  // namespace internal

// `row` with every text field, and every text of a list-of-text field,
// passed through TableCell.
template <class R>
R TableSafe(R row) {
  encoding::ForEachField<R>(
      [&row](const auto& field) { internal::CleanCells(row.*(field.member)); });
  return row;
}

// `row` with the user name and password of every URL in its texts, and in
// the texts of its list-of-text fields, masked (url::MaskUserInfo): no
// format prints them.
template <class R>
R MaskSecrets(R row) {
  encoding::ForEachField<R>(
      [&row](const auto& field) { internal::MaskCells(row.*(field.member)); });
  return row;
}

// The CSV text of a header record followed by `rows`.
std::string RenderCSV(const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows);

// How a list of records prints as CSV and as table lines.
template <class R>
struct ListLayout {
  std::vector<std::string> csv_header;
  std::function<std::vector<std::string>(const R&)> csv_row;
  // One table line, with its line feed.
  std::function<std::string(const R&)> table_line;
  // Printed in table form when there are no rows ("No properties found.\n").
  std::string table_empty;
};

// The text of `rows` in `format`, each row passed through MaskSecrets.
template <class R>
std::string RenderList(OutputFormat format, const std::vector<R>& all_rows,
                       const ListLayout<R>& layout) {
  std::vector<R> rows;
  rows.reserve(all_rows.size());
  for (const R& row : all_rows) rows.push_back(MaskSecrets(row));
  switch (format) {
    case OutputFormat::kJSON:
      return RenderJSON(rows);
    case OutputFormat::kYAML:
      return RenderYAML(rows);
    case OutputFormat::kCSV: {
      std::vector<std::vector<std::string>> cells;
      cells.reserve(rows.size());
      for (const R& row : rows) cells.push_back(layout.csv_row(row));
      return RenderCSV(layout.csv_header, cells);
    }
    case OutputFormat::kTable:
      break;
  }
  if (rows.empty()) return layout.table_empty;
  std::string out;
  for (const R& row : rows) out += layout.table_line(TableSafe(row));
  return out;
}

// Writes RenderList to standard output. Errors: "write /dev/stdout: <reason>".
template <class R>
absl::Status PrintList(OutputFormat format, const std::vector<R>& rows,
                       const ListLayout<R>& layout) {
  return WriteStdout(RenderList(format, rows, layout));
}

// The url / status_code / title record that the page listings print
// (pages, search, report-broken-links, report-orphans).
struct PageRow {
  std::string url;
  int status_code = 0;
  std::string title;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &PageRow::url, "url", encoding::kNoFlags, "url"),
      encoding::MakeField("StatusCode", &PageRow::status_code, "status_code", encoding::kNoFlags,
                          "status_code"),
      encoding::MakeField("Title", &PageRow::title, "title", encoding::kNoFlags, "title"));
};

// One PageRow per page, in order.
std::vector<PageRow> PageRows(const std::vector<model::Result>& results);

// CSV header url, status_code, title; table line "<url>\t<status>\t<title>".
ListLayout<PageRow> PageRowLayout();

}  // namespace orbisk::cli

#endif  // ORBISK_CLI_RENDER_H_
