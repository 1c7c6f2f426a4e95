#include "crawl/page_builder.h"

#include <utility>

namespace orbisk::crawl {

PageBuilder DefaultPageBuilder() {
  return [](analysis::PageInput page) -> absl::StatusOr<model::Result> {
    absl::StatusOr<analysis::BuiltPage> built =
        analysis::BuildResultFromHTML(std::move(page));
    if (!built.ok()) return built.status();
    return std::move(built->result);
  };
}

}  // namespace orbisk::crawl
