// The monitoring baseline around a crawl. Change alerts compare the stored
// baseline with the property's data now; the crawl keeps both up to date:
// after a completed crawl it stores the robots.txt it fetched and makes
// the state the property had before the crawl (the last completed crawl)
// the baseline, so the alerts show what this crawl changed. The first
// crawl of a property has nothing before it and takes its own state.
//
//   MonitorBaselineStep step = MonitorBaselineStep::Begin(ctx, db, 3);
//   ... crawl, store the pages and the sitemaps ...
//   step.Finish(robots_answer);
//
// Thread-compatible: one step per crawl, on the crawl's thread.
#ifndef ORBISK_APP_MONITOR_BASELINE_H_
#define ORBISK_APP_MONITOR_BASELINE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "common/context.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace orbisk::app {

// The answer to a crawl's robots.txt request.
struct RobotsAnswer {
  int status_code = 0;
  std::string body;
};

class MonitorBaselineStep {
 public:
  // Captures the property's state before the crawl, when it has stored
  // pages (a crawl ran before).
  static MonitorBaselineStep Begin(const ContextPtr& ctx, storage::Database* db,
                                   int64_t property_id);

  // After a completed crawl: stores the robots.txt record of `robots` (the
  // body of a 2xx answer; empty content for a 4xx answer, which means the
  // site has none; nothing for another answer or none), then the baseline.
  // Returns the first storage error; the crawl stays completed either way.
  absl::Status Finish(const std::optional<RobotsAnswer>& robots);

 private:
  MonitorBaselineStep(ContextPtr ctx, storage::Database* db, int64_t property_id)
      : ctx_(std::move(ctx)), db_(db), property_id_(property_id) {}

  ContextPtr ctx_;
  storage::Database* db_;
  int64_t property_id_;
  std::optional<storage::MonitorBaseline> before_;
};

}  // namespace orbisk::app

#endif  // ORBISK_APP_MONITOR_BASELINE_H_
