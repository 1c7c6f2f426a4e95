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
// again), and gets its configured size back afterwards.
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
#include "absl/strings/str_cat.h"
#include "storage/database.h"

namespace orbisk::reports {

// Whether the property has at most `limit` pages. Database errors are
// returned.
absl::StatusOr<bool> AllPagesWithin(storage::Connection& conn, int64_t property_id,
                                    int64_t limit);

// Page cache of a scanning connection, in KiB (SQLite's own default).
inline constexpr int64_t kScanCacheKiB = 2000;

class ScanCache {
 public:
  // Failures to change the setting are ignored: the scan then runs with
  // the connection's own cache.
  ScanCache(storage::Connection& conn, const storage::Database& db)
      : conn_(conn), restore_kib_(db.settings().cache_size_kb) {
    if (restore_kib_ > kScanCacheKiB) {
      (void)conn_.Exec(absl::StrCat("PRAGMA cache_size = -", kScanCacheKiB));
    }
  }
  ~ScanCache() {
    if (restore_kib_ > kScanCacheKiB) {
      (void)conn_.Exec(absl::StrCat("PRAGMA cache_size = -", restore_kib_));
    }
  }
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

 private:
  storage::Connection& conn_;
  int64_t restore_kib_;
};

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_PAGE_SCAN_H_
