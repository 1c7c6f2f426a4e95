// The step that turns one fetched page into its full page result. The crawl
// engine hands every page fetched with a status below 203 to a
// `PageBuilder`; the default one is the page result builder of the analysis
// library (BuildResultFromHTML). Tests and other front ends may put their own
// in its place.
//
// Thread-safety: DefaultPageBuilder() returns a function that is safe to call
// from several threads at once.
#ifndef ORBISK_CRAWL_PAGE_BUILDER_H_
#define ORBISK_CRAWL_PAGE_BUILDER_H_

#include <functional>

#include "absl/status/statusor.h"
#include "analysis/builder.h"
#include "model/result.h"

namespace orbisk::crawl {

using analysis::ExtractorConfig;

// Builds the full result of a page, with the links read from it; an error
// means the page could not be analysed at all.
using PageBuilder =
    std::function<absl::StatusOr<analysis::BuiltPage>(analysis::PageInput page)>;

// BuildResultFromHTML.
PageBuilder DefaultPageBuilder();

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_PAGE_BUILDER_H_
