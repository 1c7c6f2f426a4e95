// Reading one column of every page of a property without walking each row
// past its page bodies: the columns the reports need beyond the first few
// are stored after the HTML and texts, so reading them from the rows reads
// the whole rows. Indexes that hold them (the dashboard's, the one of the
// pages with entities) serve a property whose pages all fall within a
// report's page limit; a larger property is read from its rows, newest
// first, up to the limit.
//
// Thread-safety: as safe as the connection given (one thread at a time).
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

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_PAGE_SCAN_H_
