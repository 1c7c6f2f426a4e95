/*
 * Captures a property's change-alert baseline when a crawl begins, but only if the property
 * already has stored pages, and stores it when the crawl finishes, after the robots.txt answer is
 * recorded. Begin and Finish run in that order on one step. Finish consumes the captured baseline;
 * a later Finish on the same step would capture a fresh one.
 */
#include "app/monitor_baseline.h"

#include <utility>

#include "common/status_macros.h"
#include "common/time.h"
#include "reports/change_alerts.h"
#include "storage/sqlite.h"

namespace orbisk::app {
namespace {

// Returns true only when a connection is acquired and the query prepares, binds and steps without
// error. A null database or any failure along the way counts as no pages.
bool HasStoredPages(const ContextPtr& ctx, storage::Database* db, int64_t property_id) {
  if (db == nullptr) return false;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return false;
  absl::StatusOr<storage::Statement*> s =
      (*conn)->Cached("SELECT 1 FROM scrape_results WHERE property_id = ? LIMIT 1");
  return s.ok() && (*s)->BindAll(property_id).ok() && (*s)->StepRow().ok();
}

}  // namespace

MonitorBaselineStep MonitorBaselineStep::Begin(const ContextPtr& ctx, storage::Database* db,
                                               int64_t property_id) {
  MonitorBaselineStep step(ctx, db, property_id);
  // Without stored pages, before_ stays empty and Finish captures the state after the crawl
  // instead.
  if (HasStoredPages(ctx, db, property_id)) {
    step.before_ =
        reports::CaptureMonitorBaseline(ctx, db, property_id, FormatRFC3339UTC(Now()));
  }
  return step;
}

absl::Status MonitorBaselineStep::Finish(const std::optional<RobotsAnswer>& robots) {
  absl::Status first;
  // Only status codes 200 to 499 are recorded. For example, 200 stores the body and 404 stores
  // empty content, while 503 or a missing answer leaves the stored robots record as it was.
  if (robots.has_value() && robots->status_code >= 200 && robots->status_code < 500) {
    const bool found = robots->status_code < 300;
    first.Update(storage::SetPropertyRobotsInStore(ctx_, db_, property_id_,
                                                   found ? robots->body : "",
                                                   FormatRFC3339UTC(Now())));
  }
  storage::MonitorBaseline baseline =
      before_.has_value()
          ? *std::move(before_)
          : reports::CaptureMonitorBaseline(ctx_, db_, property_id_, FormatRFC3339UTC(Now()));
  before_.reset();
  // The baseline is written even if the robots write failed. Update keeps only the first error, so
  // the robots error is the one returned when both fail.
  first.Update(storage::SetPropertyMonitorBaseline(ctx_, db_, property_id_, baseline));
  return first;
}

}  // namespace orbisk::app
