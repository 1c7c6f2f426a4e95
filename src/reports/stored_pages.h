// Stored pages as the reports read them: a row turned into its page result
// with the JSON-LD findings worked out afresh (so they follow the current
// vocabulary and the property's validation mode), and the page operations
// over stored rows: full-text search and the analytics listing (both paged),
// and the id lookup by URL.
//
// Thread-safety: as safe as the Queries given (see storage/queries.h);
// JSON-LD validation uses the process-wide schema registry, which has its own
// lock.
#ifndef ORBISK_REPORTS_STORED_PAGES_H_
#define ORBISK_REPORTS_STORED_PAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "model/result.h"
#include "storage/queries.h"

namespace orbisk::reports {

// Replaces the page's stored JSON-LD findings by a fresh validation of its
// JSON-LD in `mode` ("google" or strict). Parse failures and informational
// notes survive, as do the issues of every other category.
void RefreshJSONLDFindings(std::string_view mode, model::Result* r);

// storage::RowToResult with the JSON-LD findings refreshed.
model::Result rowToResult(const storage::ScrapeResult& row, std::string_view mode);

std::vector<model::Result> RowsToResultsWithMode(const std::vector<storage::ScrapeResult>& rows,
                                                 std::string_view mode);

// As RowsToResultsWithMode, plus the six analytics figures (NULL gives 0).
std::vector<model::Result> RowsWithAnalyticsToResultsWithMode(
    const std::vector<storage::AnalyticsRow>& rows, std::string_view mode);

// A stored extracted_entities column as a page result holds it: absent for
// NULL, blank text, "{}", "[]", "null" and text that does not decode.
std::optional<model::ExtractedEntities> DecodeStoredEntities(
    const std::optional<std::string>& column);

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
                                                            const storage::Queries& q,
                                                            int64_t property_id,
                                                            std::string_view query, int page,
                                                            int limit, bool count_total = true);

// The property's pages, newest first, with their analytics figures,
// converted with the property's JSON-LD mode. limit <= 0 becomes 50, page
// <= 0 becomes 1. Database errors are returned.
absl::StatusOr<PagedResults> ListStoredResultsWithAnalyticsForProperty(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id, int page, int limit);

// The id of the property's row for `url` (trailing slashes ignored);
// NotFound("sql: no rows in result set") when there is none.
absl::StatusOr<std::string> GetScrapeResultIDByPropertyAndURL(const ContextPtr& ctx,
                                                              const storage::Queries& q,
                                                              int64_t property_id,
                                                              std::string_view url);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_STORED_PAGES_H_
