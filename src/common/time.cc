/*
 * Routes Now() through an optional clock override guarded by a global mutex; ScopedFakeNow
 * installs a closure that reads a settable, mutex-guarded time.
 */
#include "common/time.h"

#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace orbisk {
namespace {

absl::Mutex clock_mu;
std::function<absl::Time()>* clock_override ABSL_GUARDED_BY(clock_mu) = nullptr;

}  // namespace

absl::Time Now() {
  std::function<absl::Time()> clock;
  {
    absl::MutexLock lock(&clock_mu);
    if (clock_override == nullptr) return absl::Now();
    // The clock is copied under the lock and called after the lock is released, so a clock that
    // takes its own lock does not run while clock_mu is held.
    clock = *clock_override;
  }
  return clock();
}

void SetNowForTesting(std::function<absl::Time()> clock) {
  absl::MutexLock lock(&clock_mu);
  delete clock_override;
  clock_override = clock ? new std::function<absl::Time()>(std::move(clock)) : nullptr;
}

struct ScopedFakeNow::State {
  absl::Mutex mu;
  absl::Time now ABSL_GUARDED_BY(mu);
};

ScopedFakeNow::ScopedFakeNow(absl::Time t) : state_(std::make_shared<State>()) {
  Set(t);
  // The closure holds its own reference to State, so a copy still running inside Now stays valid
  // after this object is destroyed.
  std::shared_ptr<State> state = state_;
  SetNowForTesting([state] {
    absl::MutexLock lock(&state->mu);
    return state->now;
  });
}

// Restores the system clock, not any override installed earlier.
ScopedFakeNow::~ScopedFakeNow() { SetNowForTesting(nullptr); }

void ScopedFakeNow::Set(absl::Time t) {
  absl::MutexLock lock(&state_->mu);
  state_->now = t;
}

void ScopedFakeNow::Advance(absl::Duration d) {
  absl::MutexLock lock(&state_->mu);
  state_->now += d;
}

std::string FormatLogTime(absl::Time t) {
  return absl::FormatTime("%Y/%m/%d %H:%M:%S", t, absl::LocalTimeZone());
}

std::string FormatRFC3339UTC(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

std::string FormatRFC3339Local(absl::Time t) {
  const absl::TimeZone zone = absl::LocalTimeZone();
  if (zone.At(t).offset == 0) return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, zone);
  return absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", t, zone);
}

std::string FormatLocalDate(absl::Time t) {
  return absl::FormatTime("%Y-%m-%d", t, absl::LocalTimeZone());
}

}  // namespace orbisk
