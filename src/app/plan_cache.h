// In-memory cache of generated action plans, one entry per property, each
// with the time it was produced. The service object keeps one for property
// plans and one for competitor plans; how fresh an entry must be is decided
// by the caller.
//
// Thread-safety: safe for concurrent use; the lock is held only while the
// map is read or changed, never while a plan is produced.
#ifndef ORBISK_APP_PLAN_CACHE_H_
#define ORBISK_APP_PLAN_CACHE_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace orbisk::app {

// `propertyPlanCacheEntry`.
template <class Plan>
struct PlanCacheEntry {
  Plan plan;
  absl::Time updated_at;
};

template <class Plan>
class PlanCache {
 public:
  // The entry of the property, if any.
  std::optional<PlanCacheEntry<Plan>> Get(int64_t property_id) const {
    absl::MutexLock lock(&mu_);
    auto it = entries_.find(property_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Stores (or replaces) the property's entry.
  void Put(int64_t property_id, Plan plan, absl::Time updated_at) {
    absl::MutexLock lock(&mu_);
    entries_[property_id] = PlanCacheEntry<Plan>{std::move(plan), updated_at};
  }

  void Erase(int64_t property_id) {
    absl::MutexLock lock(&mu_);
    entries_.erase(property_id);
  }

 private:
  mutable absl::Mutex mu_;
  absl::flat_hash_map<int64_t, PlanCacheEntry<Plan>> entries_ ABSL_GUARDED_BY(mu_);
};

}  // namespace orbisk::app

#endif  // ORBISK_APP_PLAN_CACHE_H_
