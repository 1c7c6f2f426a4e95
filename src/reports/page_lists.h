// The paged lists over a property's stored pages: pages with SEO issues and
// with security-header issues (each page's list cut down to the requested
// category and severity), broken pages, redirected pages and orphan pages,
// and the groups of pages sharing one content hash.
//
//   ASSIGN_OR_RETURN(reports::PagedResults broken,
//                    reports::ListBrokenLinks(ctx, queries, property_id, 1, 100));
//   for (const model::Result& page : broken.results) ...
//
// Pages are read through the statement set and converted with the default
// (strict) JSON-LD mode; the lists never carry page bodies (HTML,
// ReadableHTML and Text are empty).
//
// Paging: a page below 1 becomes 1, a page size below 1 becomes 50 (20 for
// duplicate groups), and the offset is (page - 1) x page size. The returned
// page and page size are the corrected values; total counts every match.
// Errors are the database's, returned as they are.
//
// Thread-safety: as safe as the Queries or Database they are given.
#ifndef ORBISK_REPORTS_PAGE_LISTS_H_
#define ORBISK_REPORTS_PAGE_LISTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "reports/stored_pages.h"

namespace orbisk::reports {

// Default page sizes.
inline constexpr int kDefaultListPageSize = 50;
inline constexpr int kDefaultDuplicateGroupPageSize = 20;

// A corrected page request.
struct Paging {
  int page = 1;
  int page_size = 0;
  int64_t offset = 0;
};

// `page` below 1 -> 1, `page_size` below 1 -> `default_size`; the offset
// never overflows.
Paging CorrectPaging(int page, int page_size, int default_size);

// Whether an issue list counts every matching page for its total. Counting
// reads the issue list of every page of the property, which on a large site
// costs far more than the page asked for; callers that do not show the
// total pass kSkip and get total -1.
enum class Total { kCount, kSkip };

// Pages whose stored SEO issue list has at least one issue matching
// `category` and `severity` (storage's issue filter), newest first; each
// result's SEOVerificationErrors holds only the issues Filter keeps.
absl::StatusOr<reports::PagedResults> ListResultsWithSEOVerificationErrors(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id, int page,
    int page_size, std::string_view category, std::string_view severity,
    Total total = Total::kCount);

// The same over the security issue lists, without a category.
absl::StatusOr<reports::PagedResults> ListResultsWithSecurityVerificationErrors(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id, int page,
    int page_size, std::string_view severity, Total total = Total::kCount);

// Pages with a status code of 400 or more or none stored; pages without a
// status first, then by status, then by URL.
absl::StatusOr<reports::PagedResults> ListBrokenLinks(const ContextPtr& ctx,
                                                      const storage::Queries& q,
                                                      int64_t property_id, int page,
                                                      int page_size, Total total = Total::kCount);

// For each of `pages`, in order, the stored pages of the property that link
// to it (the from_url of its page_links rows), sorted and each once. A page
// is linked as its URL normalised, or, when it was reached through
// redirects, as any URL of its redirect chain. The rows are found in the
// index on (property_id, to_url).
absl::StatusOr<std::vector<std::vector<std::string>>> PagesLinkingTo(
    const ContextPtr& ctx, storage::Database& db, int64_t property_id,
    const std::vector<model::Result>& pages);

// Pages with a redirect count above 0; most redirects first, then by URL.
absl::StatusOr<reports::PagedResults> ListRedirects(const ContextPtr& ctx,
                                                    const storage::Queries& q,
                                                    int64_t property_id, int page,
                                                    int page_size);

// Pages whose URL is no target of the property's stored internal links; by
// URL.
absl::StatusOr<reports::PagedResults> ListOrphanPages(const ContextPtr& ctx,
                                                      const storage::Queries& q,
                                                      int64_t property_id, int page,
                                                      int page_size, Total total = Total::kCount);

// Pages sharing one content hash.
struct DuplicateContentGroup {
  std::string content_hash;
  int64_t count = 0;
  std::vector<std::string> urls;
  // "host_variant" when every URL has the same merge key (the pages differ
  // only in http/https, a leading "www.", a trailing slash or a fragment),
  // else "duplicate".
  std::string kind;

  bool operator==(const DuplicateContentGroup&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ContentHash", &DuplicateContentGroup::content_hash, "content_hash"),
      encoding::MakeField("Count", &DuplicateContentGroup::count, "count"),
      encoding::MakeField("URLs", &DuplicateContentGroup::urls, "urls"),
      encoding::MakeField("Kind", &DuplicateContentGroup::kind, "kind", encoding::kOmitEmpty));
};

inline constexpr std::string_view kKindHostVariant = "host_variant";
inline constexpr std::string_view kKindDuplicate = "duplicate";

struct DuplicateGroupsPage {
  std::vector<DuplicateContentGroup> groups;
  // Number of groups over all pages.
  int64_t total = 0;
  int page = 0;
  int page_size = 0;
};

// The groups of two or more pages of the property that share a non-blank
// content hash, largest first (ties by hash), each with its URLs sorted.
// The groups are found in the index on (property_id, content_hash); only
// the pages of the groups returned are read for their URLs.
// Without a database: an empty page with zeros and no error.
absl::StatusOr<DuplicateGroupsPage> ListDuplicateContentGroups(const ContextPtr& ctx,
                                                              storage::Database* db,
                                                              int64_t property_id, int page,
                                                              int page_size);

// Every duplicate group of the property, unpaged (as above).
absl::StatusOr<std::vector<DuplicateContentGroup>> AllDuplicateContentGroups(
    const ContextPtr& ctx, storage::Database* db, int64_t property_id);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_PAGE_LISTS_H_
