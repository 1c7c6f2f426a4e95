#include "cli/render.h"

#include <sstream>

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

}  // namespace orbisk::cli
