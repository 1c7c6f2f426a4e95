/*
 * Checks that script answers map field by field to mobile issues with the message and severity
 * defaults. It also checks that empty answers give nothing silently, while malformed ones give
 * nothing and are logged.
 */
#include "crawl/mobile.h"

#include <string>
#include <vector>

#include "common/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::crawl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(MobileIssuesFromAnswerTest, MapsEntries) {
  // Each raw string becomes a JSON string value holding the list's text, the shape
  // MobileIssuesFromAnswer expects.
  std::vector<model::VerificationIssue> issues = MobileIssuesFromAnswer(
      R"([{"field":"viewport","message":"Missing viewport meta tag","severity":"error"},)"
      R"({"field":"content_width","message":"wide","severity":"info"},)"
      R"({"field":"tap_targets","message":"","severity":"warning"},)"
      R"({"field":"x","message":"odd","severity":"fatal"},)"
      R"({"field":"y","message":"none"}])");
  ASSERT_EQ(issues.size(), 5u);
  EXPECT_EQ(issues[0], (model::VerificationIssue{"mobile", "viewport",
                                                  "Missing viewport meta tag", "error"}));
  EXPECT_EQ(issues[1].severity, "info");
  EXPECT_EQ(issues[2].message, "Mobile usability issue");
  EXPECT_EQ(issues[3].severity, "warning");
  EXPECT_EQ(issues[4].severity, "warning");
}

TEST(MobileIssuesFromAnswerTest, NothingForEmptyAnswersAndLogsBadOnes) {
  ScopedLogCapture log;
  for (const nlohmann::json& answer :
       {nlohmann::json(), nlohmann::json(""), nlohmann::json("[]"), nlohmann::json(3)}) {
    EXPECT_THAT(MobileIssuesFromAnswer(answer), IsEmpty()) << answer.dump();
  }
  EXPECT_THAT(log.Messages(), IsEmpty());
  EXPECT_THAT(MobileIssuesFromAnswer("{nope"), IsEmpty());
  // Valid JSON that is an object rather than a list is the second logged case.
  EXPECT_THAT(MobileIssuesFromAnswer(R"({"field":"viewport"})"), IsEmpty());
  EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr("mobile usability parse: "),
                                          HasSubstr("mobile usability parse: ")));
}

}  // namespace
}  // namespace orbisk::crawl
