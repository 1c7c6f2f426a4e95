// The stored internal link graph of a property: tables page_links (one row
// per source page and target) and page_link_anchors (one row per source
// page, target and anchor text), written page by page after a page is
// stored, and read back as inlink and outlink counts by merge key and as the
// rows of the anchor text report. The links come resolved
// (analysis/link_graph.h); the report is in reports/anchor_text.h.
//
//   RETURN_IF_ERROR(UpsertPageLinks(ctx, db, 3, page.url, links));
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
#include "absl/functional/function_ref.h"
#include "common/context.h"
#include "model/links.h"
#include "storage/database.h"

namespace orbisk::storage {

// Merge key (url/keys.h MergeKey) -> count.
using URLCountMap = absl::flat_hash_map<std::string, int64_t>;

// Replaces the stored links of one source page: deletes the rows of
// (property_id, from_url) in both tables and inserts the page's distinct
// targets and (target, anchor text) pairs (see analysis::ResolvePageLinks),
// all in one transaction. `from_url` is stored as given (not normalised)
// but, like the targets, without a user name and password in it. A
// page without links loses its rows. Does nothing when `db` is null or
// `from_url` is empty. On a failure the transaction is rolled back (the old
// rows stay) and the database error is returned.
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

// Hands fn(from URL) for every stored page of the property that links to
// `to_url` (as stored: normalised). Database errors are returned.
absl::Status ScanLinkSources(const ContextPtr& ctx, Database* db, int64_t property_id,
                             std::string_view to_url,
                             absl::FunctionRef<void(std::string from_url)> fn);

// Hands fn(anchor text, use count) for every distinct anchor text of the
// property's anchor rows. A failure to start the query is returned with
// nothing handed over; a failure while reading rows after some were handed
// over is returned too.
absl::Status ScanAnchorTextUseCounts(
    const ContextPtr& ctx, Database* db, int64_t property_id,
    absl::FunctionRef<void(const std::string& text, int64_t count)> fn);

// Hands fn(from URL, to URL, anchor text) for at most `max_rows` anchor rows
// of the property, by source URL, then target URL. Errors as
// ScanAnchorTextUseCounts.
absl::Status ScanAnchorRows(
    const ContextPtr& ctx, Database* db, int64_t property_id, int64_t max_rows,
    absl::FunctionRef<void(std::string from_url, std::string to_url, std::string text)> fn);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_PAGE_LINKS_H_
