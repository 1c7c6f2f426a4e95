/*
 * Tests the log line format under a fixed clock, checks that lines from concurrent threads stay
 * whole, and checks that Fatal prints one line and exits with status 1.
 */
#include "common/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/time.h"

namespace orbisk {
namespace {

using ::testing::ElementsAre;

TEST(LogTest, PrefixesTimeAndEndsLines) {
  // A fixed local time makes the prefix predictable; "second\n" shows that an existing line feed
  // is not doubled.
  ScopedFakeNow fake(absl::FromCivil(absl::CivilSecond(2024, 5, 1, 13, 45, 9),
                                     absl::LocalTimeZone()));
  ScopedLogCapture capture;
  LogLine("first");
  LogLine("second\n");
  Logf("app_call method=%s fields=%d", "Get", 3);
  EXPECT_EQ(capture.Text(),
            "2024/05/01 13:45:09 first\n"
            "2024/05/01 13:45:09 second\n"
            "2024/05/01 13:45:09 app_call method=Get fields=3\n");
  EXPECT_THAT(capture.Messages(), ElementsAre("first", "second", "app_call method=Get fields=3"));
}

TEST(LogTest, LinesFromThreadsDoNotInterleave) {
  ScopedLogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) Logf("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> messages = capture.Messages();
  // Four threads of 100 lines give 400 messages, each of which must match the whole pattern, so no
  // two lines were mixed.
  ASSERT_EQ(messages.size(), 400u);
  for (const std::string& m : messages) EXPECT_THAT(m, ::testing::MatchesRegex("thread [0-3] line [0-9]+"));
}

TEST(LogDeathTest, FatalWritesLineAndExitsWithOne) {
  // The regex anchors the whole stderr output, so exactly one time-prefixed line may be written.
  EXPECT_EXIT(Fatal("no property-id provided and no default property set"),
              ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} no property-id provided "
              "and no default property set\n$");
}

}  // namespace
}  // namespace orbisk
