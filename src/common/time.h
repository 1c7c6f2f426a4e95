// Time formatting used by log lines and reports, and a clock indirection
// that tests can steer.
//
// Thread-safe: Now and SetNowForTesting may be called from any thread.
#ifndef ORBISK_COMMON_TIME_H_
#define ORBISK_COMMON_TIME_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"

namespace orbisk {

// The current time: absl::Now() unless a test installed its own clock.
absl::Time Now();

// Installs `clock` as the source of Now(); an empty function restores the
// system clock.
void SetNowForTesting(std::function<absl::Time()> clock);

// Fixes Now() at a settable time for the lifetime of the object.
class ScopedFakeNow {
 public:
  explicit ScopedFakeNow(absl::Time t);
  ~ScopedFakeNow();
  ScopedFakeNow(const ScopedFakeNow&) = delete;
  ScopedFakeNow& operator=(const ScopedFakeNow&) = delete;

  void Set(absl::Time t);
  void Advance(absl::Duration d);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// "2024/05/01 13:45:09" in the local time zone: the prefix of log lines.
std::string FormatLogTime(absl::Time t);

// RFC 3339 in UTC without fractional seconds: "2024-05-01T13:45:09Z".
std::string FormatRFC3339UTC(absl::Time t);

// RFC 3339 in the local time zone, with its offset ("2024-05-01T15:45:09+02:00";
// "Z" when the offset is zero).
std::string FormatRFC3339Local(absl::Time t);

// The local calendar date as "2024-05-01".
std::string FormatLocalDate(absl::Time t);

}  // namespace orbisk

#endif  // ORBISK_COMMON_TIME_H_
