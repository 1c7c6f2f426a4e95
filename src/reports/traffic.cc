/*
 * Finds a page's traffic under its URL's merge key; an empty map returns nullptr without computing
 * the key.
 */
#include "reports/traffic.h"

#include "url/keys.h"

namespace orbisk::reports {

const PageTraffic* Lookup(const TrafficMap& traffic, std::string_view url) {
  if (traffic.empty()) return nullptr;
  auto it = traffic.find(url::MergeKey(url));
  return it == traffic.end() ? nullptr : &it->second;
}

}  // namespace orbisk::reports
