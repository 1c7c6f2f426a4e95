// The traffic of a property's pages as the reports weigh them: per merge
// key of the page URL (url/keys.h MergeKey), Search Console clicks and
// impressions and Analytics sessions and page views. The service object
// builds it from the analytics caches.
//
//   const reports::PageTraffic* t = reports::Lookup(traffic, page.url);
//
// Thread-safety: a TrafficMap is a plain value.
#ifndef ORBISK_REPORTS_TRAFFIC_H_
#define ORBISK_REPORTS_TRAFFIC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace orbisk::reports {

struct PageTraffic {
  int64_t clicks = 0;
  int64_t impressions = 0;
  int64_t sessions = 0;
  int64_t page_views = 0;

  bool operator==(const PageTraffic&) const = default;
};

// Merge key -> traffic.
using TrafficMap = absl::flat_hash_map<std::string, PageTraffic>;

// The traffic under `url`'s merge key; nullptr when the map has none.
const PageTraffic* Lookup(const TrafficMap& traffic, std::string_view url);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_TRAFFIC_H_
