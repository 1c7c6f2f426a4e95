/*
 * Tells whether a property's page count is at most a limit, without counting every row.
 */
#include "reports/page_scan.h"

#include "common/status_macros.h"
#include "storage/sqlite.h"

namespace orbisk::reports {

absl::StatusOr<bool> AllPagesWithin(storage::Connection& conn, int64_t property_id,
                                    int64_t limit) {
  // Counting stops one page past the limit.
  static constexpr std::string_view kSQL =
      "SELECT COUNT(*) FROM (SELECT 1 FROM scrape_results WHERE property_id = ? LIMIT ?)";
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn.Cached(kSQL));
  // Binding limit + 1 caps the inner scan: with a limit of 100, at most 101 rows are read, and a
  // count of 101 gives false.
  RETURN_IF_ERROR(stmt->BindAll(property_id, limit + 1));
  RETURN_IF_ERROR(stmt->StepRow());
  const bool within = stmt->ColumnInt64(0) <= limit;
  // Resets the cached statement so that later calls can bind it again.
  RETURN_IF_ERROR(stmt->Reset());
  return within;
}

}  // namespace orbisk::reports
