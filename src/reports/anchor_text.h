// The anchor text report of a property: its stored anchor rows classified as
// empty, generic or overused (analysis::ClassifyAnchorIssue), with tallies.
//
// Thread-safety: safe for concurrent use; each call leases its own
// connections.
#ifndef ORBISK_REPORTS_ANCHOR_TEXT_H_
#define ORBISK_REPORTS_ANCHOR_TEXT_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "common/context.h"
#include "model/links.h"
#include "storage/database.h"

namespace orbisk::reports {

// Tallies over the scanned rows and the rows with an anchor issue.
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
// property, tallies the classes and lists at most `limit` rows whose class
// is not "ok" (without result IDs). A limit below 1 means 200. A failing
// use-count query is ignored (every non-empty, non-generic text is then
// "ok"). Without a database or with property id 0, *out is an empty report
// and the result OK. A failing row query leaves an empty report and returns
// the error; a failure while reading rows returns the report so far and the
// error.
absl::Status AnchorTextReportForProperty(const ContextPtr& ctx, storage::Database* db,
                                         int64_t property_id, int32_t limit,
                                         AnchorTextReport* out);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_ANCHOR_TEXT_H_
