#include "cli/render.h"

#include <sstream>

#include "absl/strings/str_format.h"
#include "common/text.h"

namespace orbisk::cli {

std::string TableCell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n' || c == '\t') {
      out.push_back(' ');
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c < 0x20 || c == 0x7F) {
      absl::StrAppendFormat(&out, "\\x%02x", c);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t n = UTF8SequenceLength(text, i); n == 0) {
      absl::StrAppendFormat(&out, "\\x%02x", c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the C1 controls.
      absl::StrAppendFormat(&out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string RenderCSV(const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  encoding::CsvWriter writer(&out);
  writer.Write(header);
  for (const std::vector<std::string>& row : rows) writer.Write(row);
  // A string stream does not fail.
  (void)writer.Flush();
  return out.str();
}

std::vector<PageRow> PageRows(const std::vector<model::Result>& results) {
  std::vector<PageRow> rows;
  rows.reserve(results.size());
  for (const model::Result& r : results) rows.push_back({r.url, r.status_code, r.title});
  return rows;
}

ListLayout<PageRow> PageRowLayout() {
  ListLayout<PageRow> layout;
  layout.csv_header = {"url", "status_code", "title"};
  layout.csv_row = [](const PageRow& r) {
    return std::vector<std::string>{r.url, encoding::CsvCell(r.status_code), r.title};
  };
  layout.table_line = [](const PageRow& r) {
    return absl::StrFormat("%s\t%d\t%s\n", r.url, r.status_code, r.title);
  };
  return layout;
}

}  // namespace orbisk::cli
