/*
 * Implements the paged reads of a property's stored pages. The search and the analytics listing
 * both normalise page and limit, turn them into a row offset and hand both to the Queries
 * statement set, then convert the returned rows to model results. The URL lookup passes straight
 * through to Queries. jsonldValidationMode reads the property's crawl configuration and falls back
 * to "strict" when it cannot.
 */
#include "storage/stored_pages.h"

#include "common/status_macros.h"
#include "common/text.h"
#include "storage/page_rows.h"
#include "storage/settings.h"

namespace orbisk::storage {
namespace {

// A non-positive limit becomes kDefaultPageLimit and a non-positive page becomes 1; for example
// page 0 with limit -3 becomes page 1 with limit 50.
void NormalizePaging(int* page, int* limit) {
  if (*limit <= 0) *limit = kDefaultPageLimit;
  if (*page <= 0) *page = 1;
}

// Both values are widened to int64 before multiplying so that a large page times limit cannot
// overflow int; page 3 with limit 50 gives offset 100.
int64_t Offset(int page, int limit) {
  return (static_cast<int64_t>(page) - 1) * static_cast<int64_t>(limit);
}

}  // namespace

absl::StatusOr<PagedResults> SearchScrapeResultsForProperty(const ContextPtr& ctx,
                                                            const Queries& q,
                                                            int64_t property_id,
                                                            std::string_view query, int page,
                                                            int limit, bool count_total) {
  PagedResults out;
  // These are set before the blank-query return so that the caller gets page and limit back as
  // given.
  out.page = page;
  out.limit = limit;
  const std::string match = PrepareFTSQuery(TrimSpace(query));
  // A query that trims to nothing yields an empty match, and the function returns total 0 without
  // running any statement.
  if (match.empty()) return out;
  if (count_total) {
    ASSIGN_OR_RETURN(out.total, q.CountSearchScrapeResultsByProperty(ctx, match, property_id));
  } else {
    // -1 marks the total as not counted.
    out.total = -1;
  }
  // Normalising comes after the count, which does not depend on paging.
  NormalizePaging(&page, &limit);
  out.page = page;
  out.limit = limit;
  ASSIGN_OR_RETURN(std::vector<ScrapeResult> rows,
                   q.SearchScrapeResultsByProperty(ctx, match, property_id, limit,
                                                   Offset(page, limit)));
  // Unlike the listing, this does not look up the property's mode.
  out.results = RowsToResultsWithMode(rows, "");
  return out;
}

absl::StatusOr<PagedResults> ListStoredResultsWithAnalyticsForProperty(const ContextPtr& ctx,
                                                                       const Queries& q,
                                                                       int64_t property_id,
                                                                       int page, int limit) {
  PagedResults out;
  // The total counts every row of the property, independent of the page asked for.
  ASSIGN_OR_RETURN(out.total, q.CountScrapeResultsByProperty(ctx, property_id));
  NormalizePaging(&page, &limit);
  out.page = page;
  out.limit = limit;
  ASSIGN_OR_RETURN(std::vector<AnalyticsRow> rows,
                   q.ListScrapeResultsWithAnalyticsByProperty(ctx, property_id, limit,
                                                              Offset(page, limit)));
  out.results = RowsWithAnalyticsToResultsWithMode(
      rows, jsonldValidationMode(ctx, q.db(), property_id));
  return out;
}

absl::StatusOr<std::string> GetScrapeResultIDByPropertyAndURL(const ContextPtr& ctx,
                                                              const Queries& q,
                                                              int64_t property_id,
                                                              std::string_view url) {
  return q.GetScrapeResultIDByPropertyAndURL(ctx, property_id, url);
}

std::string jsonldValidationMode(const ContextPtr& ctx, Database* db, int64_t property_id) {
  // A property id of 0 is treated as no property.
  if (db == nullptr || property_id == 0) return "strict";
  PropertyCrawlConfig config;
  // Any error while reading the configuration yields "strict" instead of failing the listing.
  if (!GetPropertyCrawlConfig(ctx, db, property_id, &config).ok()) return "strict";
  return NormalizeJsonldValidationMode(config.jsonld_validation_mode);
}

}  // namespace orbisk::storage
