#include "reports/traffic.h"

#include <algorithm>
#include <vector>

#include "url/keys.h"

namespace orbisk::reports {

const PageTraffic* Lookup(const TrafficMap& traffic, std::string_view url) {
  if (traffic.empty()) return nullptr;
  auto it = traffic.find(url::MergeKey(url));
  return it == traffic.end() ? nullptr : &it->second;
}

TrafficMap TrafficFromAnalyticsCache(const ContextPtr& ctx, const storage::Queries& q,
                                     int64_t property_id) {
  TrafficMap traffic;
  if (auto rows = q.GetAnalyticsCache(ctx, property_id, "ga4"); rows.ok()) {
    for (const storage::AnalyticsPageCache& row : *rows) {
      PageTraffic& t = traffic[url::MergeKey(row.url)];
      t.sessions = std::max(t.sessions, row.sessions.value_or(0));
      t.page_views = std::max(t.page_views, row.page_views.value_or(0));
    }
  }
  if (auto rows = q.GetAnalyticsCache(ctx, property_id, "gsc"); rows.ok()) {
    for (const storage::AnalyticsPageCache& row : *rows) {
      PageTraffic& t = traffic[url::MergeKey(row.url)];
      t.clicks = std::max(t.clicks, row.clicks.value_or(0));
      t.impressions = std::max(t.impressions, row.impressions.value_or(0));
    }
  }
  return traffic;
}

}  // namespace orbisk::reports
