// The traffic of a property's pages as the reports weigh them: per merge
// key of the page URL (url/keys.h MergeKey), Search Console clicks and
// impressions and Analytics sessions and page views.
//
//   reports::TrafficMap traffic = reports::TrafficFromAnalyticsCache(ctx, queries, id);
//   const reports::PageTraffic* t = reports::Lookup(traffic, page.url);
//
// Thread-safety: a TrafficMap is a plain value; TrafficFromAnalyticsCache is
// as safe as the Queries given.
#ifndef ORBISK_REPORTS_TRAFFIC_H_
#define ORBISK_REPORTS_TRAFFIC_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "common/context.h"
#include "storage/queries.h"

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

// The map built from the property's cached analytics rows: for each merge
// key the largest clicks and impressions of its Search Console ("gsc") rows
// and the largest sessions and page views of its Analytics ("ga4") rows. A
// source whose rows cannot be read stays empty.
TrafficMap TrafficFromAnalyticsCache(const ContextPtr& ctx, const storage::Queries& q,
                                     int64_t property_id);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_TRAFFIC_H_
