// The URL templates of a site: the path patterns its pages share
// (/blog/:slug, /product/:id, /archive/:date), inferred from the stored page
// URLs, with the number of pages following each, the issues those pages
// carry and a few example URLs.
//
//   ASSIGN_OR_RETURN(std::vector<reports::UrlTemplate> templates,
//                    reports::UrlTemplatesForProperty(ctx, queries, property_id));
//
// Inference works depth by depth (pages with the same number of path
// segments) and segment by segment: one value at a position stays literal;
// several values stay literal branches while there are few of them (up to 50
// at the first segment, 2 deeper) and at least one reads as a word; otherwise
// the position becomes a placeholder, ":date" when every value is a
// yyyy-mm-dd date, ":id" when all are numbers or all hex-like (8 or more hex
// digits and hyphens), else ":slug". Literals are lower-cased; query
// strings and fragments play no part.
//
// Thread-safety: pure functions, and a storage read as safe as the Queries
// given.
#ifndef ORBISK_REPORTS_URL_TEMPLATES_H_
#define ORBISK_REPORTS_URL_TEMPLATES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "storage/queries.h"

namespace orbisk::reports {

struct UrlTemplate {
  // "/" and the segments joined with "/": lower-cased literals and the
  // placeholders ":id", ":date", ":slug".
  std::string pattern;
  int64_t page_count = 0;
  int64_t total_issues = 0;
  // Up to kTemplateExamples URLs of its pages, in input order.
  std::vector<std::string> example_urls;

  bool operator==(const UrlTemplate&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Pattern", &UrlTemplate::pattern, "pattern"),
      encoding::MakeField("PageCount", &UrlTemplate::page_count, "page_count"),
      encoding::MakeField("TotalIssues", &UrlTemplate::total_issues, "total_issues"),
      encoding::MakeField("ExampleURLs", &UrlTemplate::example_urls, "example_urls"));
};

inline constexpr size_t kTemplateExamples = 5;

// One page as template inference reads it.
struct URLWithIssues {
  std::string url;
  int64_t issues = 0;
};

// Page path (its decoded, normalised path as written) -> its template's
// pattern.
using TemplatePathMap = absl::flat_hash_map<std::string, std::string>;

// The templates of `pages`, grouped by depth and ordered by pattern within
// the inference (callers sort). URLs that do not parse and the site root
// give no template. When `paths` is not null it receives the path map.
std::vector<UrlTemplate> ExtractTemplatesWithMapping(const std::vector<URLWithIssues>& pages,
                                                     TemplatePathMap* paths = nullptr);

// The decoded path of `url`, normalised (leading "/" added, one trailing "/"
// removed, "/" stays "/"). Errors: the URL parser's.
absl::StatusOr<std::string> pathname(std::string_view url);

// The segments of a normalised path: none for "" and "/"; otherwise the path
// without its leading "/" split at every "/" (doubled slashes give empty
// segments).
std::vector<std::string> splitPath(std::string_view path);

// The number of issues of a stored issue list: 0 for NULL, blank text,
// "[]", "null" and text that is not a JSON list of issues; otherwise the
// number of elements.
int64_t countVerificationErrors(const storage::NullString& json);

// Pages read by UrlTemplatesForProperty.
inline constexpr int64_t kTemplatePageLimit = 50000;

// The templates of the property's first kTemplatePageLimit pages by URL,
// each page weighing its SEO plus security issues; largest page count
// first (equal counts by pattern). The read's error is returned.
absl::StatusOr<std::vector<UrlTemplate>> UrlTemplatesForProperty(const ContextPtr& ctx,
                                                                 const storage::Queries& q,
                                                                 int64_t property_id);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_URL_TEMPLATES_H_
