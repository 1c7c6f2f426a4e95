// The stored internal link graph of a property: tables page_links (one row
// per source page and target) and page_link_anchors (one row per source
// page, target and anchor text), written page by page after a page is
// stored, and read back as inlink and outlink counts by merge key and as the
// anchor text report. Extraction and anchor classification are in
// analysis/link_graph.h.
//
//   RETURN_IF_ERROR(UpsertPageLinks(ctx, db, 3, result.URL, result.HTML, property.url));
//   URLCountMap inlinks;
//   RETURN_IF_ERROR(ComputeInlinkCounts(ctx, db, 3, &inlinks));
//
// A null database gives success and empty results everywhere.
//
// Thread-safety: safe for concurrent use; each call leases its own
// connection, and each page write is one transaction, so concurrent writers
// serialise in the database.
#ifndef ORBISK_STORAGE_PAGE_LINKS_H_
#define ORBISK_STORAGE_PAGE_LINKS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "analysis/link_graph.h"
#include "common/context.h"
#include "storage/database.h"

namespace orbisk::storage {

// Merge key (url/keys.h MergeKey) -> count.
using URLCountMap = absl::flat_hash_map<std::string, int64_t>;

// Replaces the stored links of one source page: deletes the rows of
// (property_id, from_url) in both tables and inserts the page's distinct
// internal targets and (target, anchor text) pairs, all in one transaction.
// `from_url` is stored as given (not normalised); links are resolved
// against it, and `site_url` (the property's URL) decides what is internal.
// A page without links loses its rows. Does nothing when `db` is null or
// `html`, `from_url` or `site_url` is empty. On a failure the transaction is
// rolled back (the old rows stay) and the database error is returned.
absl::Status UpsertPageLinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                             std::string_view from_url, std::string_view html,
                             std::string_view site_url);

// The same with the page already parsed.
absl::Status UpsertPageLinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                             std::string_view from_url, const html::Document& doc,
                             std::string_view site_url);

// The same with the links already extracted (analysis::ExtractPageLinks
// against `from_url` and the property's URL).
absl::Status UpsertPageLinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                             std::string_view from_url, const model::PageLinks& links);

// The same inside the caller's write transaction, which commits it: the
// page's rows are replaced whole or, on a failure, left as they were (the
// rest of the transaction stays).
absl::Status UpsertPageLinks(Transaction& tx, int64_t property_id, std::string_view from_url,
                             const model::PageLinks& links);

// Per target merge key, the number of stored source pages linking to it
// (self-links included); targets sharing a merge key are summed. *out is
// cleared first. A query failure leaves it empty and returns the error; a
// failure while reading rows returns the counts so far and the error.
absl::Status ComputeInlinkCounts(const ContextPtr& ctx, Database* db, int64_t property_id,
                                 URLCountMap* out);

// Per source merge key, the number of distinct targets of its anchor rows.
// Source URLs sharing a merge key are not summed: the row read last wins.
// Errors as ComputeInlinkCounts.
absl::Status CountOutlinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                           URLCountMap* out);

// The anchor text report: tallies over the scanned rows and the rows with an
// anchor issue.
struct AnchorTextReport {
  int64_t total = 0;     // rows scanned
  int64_t empty = 0;     // of which "empty"
  int64_t generic = 0;   // "generic"
  int64_t overused = 0;  // "overused"
  std::vector<model::AnchorTextRow> rows;

  bool operator==(const AnchorTextReport&) const = default;
};

// Default row limit of the anchor text report.
inline constexpr int kDefaultAnchorReportLimit = 200;

// Scans at most 3 x `limit` anchor rows of the property (by source URL, then
// target URL), classifies each anchor text with its use count over the whole
// property (analysis::ClassifyAnchorIssue), tallies the classes and lists at
// most `limit` rows whose class is not "ok" (without result IDs). A limit
// below 1 means 200. A failing use-count query is ignored (every non-empty,
// non-generic text is then "ok"). Without a database or with property id 0,
// *out is an empty report and the result OK. A failing row query leaves an
// empty report and returns the error; a failure while reading rows returns
// the report so far and the error.
absl::Status AnchorTextReportForProperty(const ContextPtr& ctx, Database* db,
                                         int64_t property_id, int32_t limit,
                                         AnchorTextReport* out);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_PAGE_LINKS_H_
