// Crawl snapshots of the service object: taking, listing and comparing.
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "app/app_service.h"
#include "common/status_macros.h"

namespace orbisk::app {

absl::StatusOr<reports::CrawlSnapshot> AppService::CreateCrawlSnapshot(
    int64_t property_id, std::string_view label) const {
  // The label is copied into a std::string for the log fields.
  logCall("CreateCrawlSnapshot", {{"property_id", property_id}, {"label", std::string(label)}});
  return reports::insertCrawlSnapshot(ctx_, db_, property_id, label);
}

absl::StatusOr<std::vector<reports::CrawlSnapshot>> AppService::ListCrawlSnapshots(
    int64_t property_id) const {
  logCall("ListCrawlSnapshots", {{"property_id", property_id}});
  return reports::ListCrawlSnapshots(ctx_, db_, property_id);
}

absl::StatusOr<reports::CompareResult> AppService::CompareCrawlSnapshots(
    int64_t property_id, int64_t snapshot_a, int64_t snapshot_b) const {
  logCall("CompareCrawlSnapshots", {{"property_id", property_id},
                                    {"snapshot_a", snapshot_a},
                                    {"snapshot_b", snapshot_b}});
  // Both sides load before anything else runs; if either fails, its error is returned and nothing
  // is diffed.
  ASSIGN_OR_RETURN(reports::SnapshotSide a,
                   reports::LoadSnapshotSide(ctx_, db_, property_id, snapshot_a));
  ASSIGN_OR_RETURN(reports::SnapshotSide b,
                   reports::LoadSnapshotSide(ctx_, db_, property_id, snapshot_b));
  // The cache is ensured before priorityFixMetricsByURL is evaluated in the DiffSnapshots call
  // below.
  analytics_.ensureAnalyticsCacheForProperty(property_id, "", "");
  reports::CompareResult result;
  // The labels are copied before a and b are moved into the diff, after which they can no longer
  // be read.
  result.SnapshotALabel = a.label;
  result.SnapshotBLabel = b.label;
  result.Items =
      reports::DiffSnapshots(std::move(a), std::move(b), priorityFixMetricsByURL(property_id));
  return result;
}

// This pass-through and the next one do not log the call.
std::optional<reports::snapshotMeta> AppService::latestSnapshotMeta(int64_t property_id) const {
  return reports::latestSnapshotMeta(ctx_, db_, property_id);
}

reports::SnapshotIssueMap AppService::snapshotIssueCountsByURL(int64_t snapshot_id) const {
  return reports::snapshotIssueCountsByURL(ctx_, db_, snapshot_id);
}

}  // namespace orbisk::app
