/*
 * Converts between a page result and its stored row by running each column's encode or decode
 * function from PageColumns, in table order, skipping columns whose function is null.
 */
#include "storage/page_rows.h"

#include "storage/page_columns.h"

namespace orbisk::storage {

ScrapeResult ResultToUpsertParams(int64_t property_id, const model::Result& r) {
  ScrapeResult row;
  for (const PageColumn& column : PageColumns()) {
    if (column.encode != nullptr) column.encode(property_id, r, &row);
  }
  return row;
}

model::Result RowToResult(const ScrapeResult& row) {
  model::Result r;
  for (const PageColumn& column : PageColumns()) {
    if (column.decode != nullptr) column.decode(row, &r);
  }
  return r;
}

// The page columns are decoded first, then the analytics figures are filled in, with 0 for any
// figure the join left null.
model::Result AnalyticsRowToResult(const AnalyticsRow& row) {
  model::Result r = RowToResult(row);
  r.gsc_clicks = row.gsc_clicks.value_or(0);
  r.gsc_impressions = row.gsc_impressions.value_or(0);
  r.ga_sessions = row.ga_sessions.value_or(0);
  r.ga_page_views = row.ga_page_views.value_or(0);
  r.ga_bounce_rate = row.ga_bounce_rate.value_or(0);
  r.ga_avg_duration = row.ga_avg_session_duration.value_or(0);
  return r;
}

}  // namespace orbisk::storage
