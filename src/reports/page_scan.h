// Reading many page rows once. A page row keeps its issue lists, status and
// JSON-LD behind the page bodies, so reading them walks every page of the
// bodies; a large page cache only makes each of those pages a fresh
// allocation that is never read again. While a ScanCache lives, its
// connection keeps a small page cache, and gets its configured size back
// afterwards.
//
//   ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
//   ScanCache scan(*conn, *db);
//   ... step through the rows ...
//
// Thread-compatible: belongs to the thread that holds the connection.
#ifndef ORBISK_REPORTS_PAGE_SCAN_H_
#define ORBISK_REPORTS_PAGE_SCAN_H_

#include <cstdint>

#include "absl/strings/str_cat.h"
#include "storage/database.h"

namespace orbisk::reports {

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
