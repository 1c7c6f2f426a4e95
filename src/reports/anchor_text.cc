/*
 * Builds the report in two passes. The first maps each normalised anchor text to its use count
 * across the property. The second scans a bounded set of anchor rows, classifies each with that
 * count, tallies every class and lists issue rows until the limit is reached.
 */
#include "reports/anchor_text.h"

#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "analysis/link_graph.h"
#include "storage/page_links.h"

namespace orbisk::reports {

absl::Status AnchorTextReportForProperty(const ContextPtr& ctx, storage::Database* db,
                                         int64_t property_id, int32_t limit,
                                         AnchorTextReport* out) {
  *out = AnchorTextReport();
  // An early return leaves *out as the empty report assigned just above.
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  if (limit < 1) limit = kDefaultAnchorReportLimit;

  // Use counts by normalised text; best effort.
  absl::flat_hash_map<std::string, int64_t> frequency;
  // This status is dropped, so a failing count query leaves the map empty and every text is
  // classified with count 0.
  storage::ScanAnchorTextUseCounts(ctx, db, property_id,
                                   [&](const std::string& text, int64_t count) {
                                     // Raw texts that normalise to the same key overwrite each
                                     // other's count, so the last one read wins.
                                     frequency[analysis::normalizeAnchorText(text)] = count;
                                   })
      .IgnoreError();

  // Widening to int64_t before multiplying keeps limit * 3 from overflowing int32. This scan's
  // status is the function's result.
  return storage::ScanAnchorRows(
      ctx, db, property_id, int64_t{limit} * 3,
      [&](std::string from_url, std::string to_url, std::string raw_text) {
        std::string text = analysis::normalizeAnchorText(raw_text);
        auto it = frequency.find(text);
        std::string_view issue =
            analysis::ClassifyAnchorIssue(text, it == frequency.end() ? 0 : it->second);
        ++out->total;
        if (issue == analysis::kAnchorEmpty) {
          ++out->empty;
        } else if (issue == analysis::kAnchorGeneric) {
          ++out->generic;
        } else if (issue == analysis::kAnchorOverused) {
          ++out->overused;
        }
        // Every scanned row is tallied, but only the first `limit` issue rows are listed, each
        // carrying the normalised text rather than the raw one.
        if (issue != analysis::kAnchorOK && out->rows.size() < static_cast<size_t>(limit)) {
          model::AnchorTextRow r;
          r.FromURL = std::move(from_url);
          r.ToURL = std::move(to_url);
          r.AnchorText = std::move(text);
          r.IssueType = std::string(issue);
          out->rows.push_back(std::move(r));
        }
      });
}

}  // namespace orbisk::reports
