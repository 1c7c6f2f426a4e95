// Reading many page rows of a property. A page row keeps the columns the
// reports need beyond the first few (issue lists, status, JSON-LD) after
// the HTML and texts, so reading them from the rows walks every page of the
// bodies.
//
// AllPagesWithin: indexes that hold those columns (the dashboard's, the one
// of the pages with entities) serve a property whose pages all fall within
// a report's page limit; a larger property is read from its rows, newest
// first, up to the limit.
//
// ScanCache: while one lives, its connection keeps a small page cache (a
// large one only makes each page read a fresh allocation that is never read
// again) and leaves the memory map alone (each mapped page a scan touches
// stays resident), and gets both settings back afterwards.
//
//   ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
//   ScanCache scan(*conn, *db);
//   ... step through the rows ...
//
// Thread-compatible: as safe as the connection given (one thread at a time).
#ifndef ORBISK_REPORTS_PAGE_SCAN_H_
#define ORBISK_REPORTS_PAGE_SCAN_H_

#include <cstdint>

#include "absl/status/statusor.h"
#include "storage/database.h"

namespace orbisk::reports {

// Whether the property has at most `limit` pages. Database errors are
// returned.
absl::StatusOr<bool> AllPagesWithin(storage::Connection& conn, int64_t property_id,
                                    int64_t limit);

// The guard of a scanning connection (see storage::ScanCache).
using storage::kScanCacheKiB;
using storage::ScanCache;

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_PAGE_SCAN_H_
