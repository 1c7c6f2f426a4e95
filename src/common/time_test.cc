/*
 * Checks the fixed time formats against a known instant and checks that the fake clock controls
 * Now().
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orbisk {
namespace {

// The 750 ms show that the formats drop fractional seconds.
absl::Time May1() {
  return absl::FromCivil(absl::CivilSecond(2024, 5, 1, 13, 45, 9), absl::UTCTimeZone()) +
         absl::Milliseconds(750);
}

TEST(TimeTest, FormatsRFC3339InUTC) {
  EXPECT_EQ(FormatRFC3339UTC(May1()), "2024-05-01T13:45:09Z");
  EXPECT_EQ(FormatRFC3339UTC(absl::UnixEpoch()), "1970-01-01T00:00:00Z");
}

TEST(TimeTest, FormatsLogTimeInLocalZone) {
  const absl::Time t = May1();
  const absl::TimeZone::CivilInfo local = absl::LocalTimeZone().At(t);
  char want[32];
  // The expected text is built in the same local zone as the code under test, so the check holds
  // in any zone.
  std::snprintf(want, sizeof want, "%04d/%02d/%02d %02d:%02d:%02d",
                static_cast<int>(local.cs.year()), local.cs.month(), local.cs.day(),
                local.cs.hour(), local.cs.minute(), local.cs.second());
  EXPECT_EQ(FormatLogTime(t), want);
  EXPECT_EQ(FormatLocalDate(t).substr(0, 4), "2024");
}

TEST(TimeTest, FakeNowSteersTheClock) {
  {
    ScopedFakeNow fake(May1());
    EXPECT_EQ(Now(), May1());
    fake.Advance(absl::Seconds(2));
    EXPECT_EQ(FormatRFC3339UTC(Now()), "2024-05-01T13:45:11Z");
  }
  // Once the fake is destroyed, Now() is the real clock again, which is later than the fixed
  // instant.
  EXPECT_GT(Now(), May1());
}

}  // namespace
}  // namespace orbisk
