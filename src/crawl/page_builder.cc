/*
 * Supplies the default page builder, which forwards each page to BuildResultFromHTML.
 */
#include "crawl/page_builder.h"

#include <utility>

namespace orbisk::crawl {

PageBuilder DefaultPageBuilder() {
  return [](analysis::PageInput page) { return analysis::BuildResultFromHTML(std::move(page)); };
}

}  // namespace orbisk::crawl
