#include "cli/render.h"

#include <sstream>

#include "absl/strings/str_format.h"

namespace orbisk::cli {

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
