// Page operations of the application service that read stored pages: the
// full-text search and the analytics listing (both paged), the id lookup by
// URL and the JSON-LD validation mode of a property. The service object calls
// these with its statement set; they hold no state of their own.
//
// Thread-safety: as safe as the Queries they are given (see queries.h).
#ifndef ORBISK_STORAGE_STORED_PAGES_H_
#define ORBISK_STORAGE_STORED_PAGES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::storage {

// One page of results, with the total over all pages and the page number
// and size actually used.
struct PagedResults {
  std::vector<model::Result> results;
  int64_t total = 0;
  int page = 0;
  int limit = 0;
};

// Default page size of the paged operations.
inline constexpr int kDefaultPageLimit = 50;

// Pages of the property matching the search words, best match first,
// converted with the default (strict) JSON-LD mode. A blank query returns no
// results, total 0 and `page` and `limit` as given, without touching the
// database. Otherwise limit <= 0 becomes 50 and page <= 0 becomes 1. The
// pages carry no bodies (HTML, ReadableHTML and Text are empty). Without
// `count_total` the matches are not counted (total -1): counting reads every
// matching page, which a caller that does not show the total can skip.
absl::StatusOr<PagedResults> SearchScrapeResultsForProperty(const ContextPtr& ctx,
                                                            const Queries& q,
                                                            int64_t property_id,
                                                            std::string_view query, int page,
                                                            int limit, bool count_total = true);

// The property's pages, newest first, with their analytics figures,
// converted with the property's JSON-LD mode. limit <= 0 becomes 50, page
// <= 0 becomes 1. Database errors are returned.
absl::StatusOr<PagedResults> ListStoredResultsWithAnalyticsForProperty(const ContextPtr& ctx,
                                                                       const Queries& q,
                                                                       int64_t property_id,
                                                                       int page, int limit);

// The id of the property's row for `url` (trailing slashes ignored);
// NotFound("sql: no rows in result set") when there is none.
absl::StatusOr<std::string> GetScrapeResultIDByPropertyAndURL(const ContextPtr& ctx,
                                                              const Queries& q,
                                                              int64_t property_id,
                                                              std::string_view url);

// The normalised JSON-LD mode of the property's crawl configuration:
// "google" or "strict". "strict" without a database, without a property id,
// or when the configuration cannot be read.
std::string jsonldValidationMode(const ContextPtr& ctx, Database* db, int64_t property_id);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_STORED_PAGES_H_
