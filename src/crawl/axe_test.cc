/*
 * Tests for the axe layer: the compiled-in bundle, ParseAxeAnswer's reading of the in-page answer
 * with its exact error messages, and axeResultToAccessibility's mapping of violations to summaries
 * and issue severities. Each test builds its input by hand, so no browser is started.
 */
#include "crawl/axe.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::crawl {
namespace {

using ::testing::HasSubstr;

TEST(AxeBundleTest, IsTheAxeCoreRelease) {
  std::string_view bundle = AxeBundle();
  // A bundle of 400000 bytes or less, or one whose first 200 bytes lack the release banner, fails
  // here.
  EXPECT_GT(bundle.size(), 400000u);
  EXPECT_THAT(std::string(bundle.substr(0, 200)), HasSubstr("axe v4.10.2"));
}

TEST(ParseAxeAnswerTest, ReadsViolationsAndCountsPasses) {
  // The second violation's null impact must come back as an empty string, and "passes" is counted
  // by its length only, so three zeros give 3.
  absl::StatusOr<AxeResult> r = ParseAxeAnswer(
      R"({"violations":[{"id":"image-alt","impact":"critical","description":"Images need alt",)"
      R"("nodes":[{"html":"<img src=a>"},{"html":"<img src=b>"}]},)"
      R"({"id":"region","impact":null,"description":"d","nodes":[]}],"passes":[0,0,0]})");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->violations.size(), 2u);
  EXPECT_EQ(r->violations[0].id, "image-alt");
  EXPECT_EQ(r->violations[0].nodes.size(), 2u);
  EXPECT_EQ(r->violations[1].impact, "");
  EXPECT_EQ(r->passes, 3u);
}

// Each answer must fail with exactly this message. Null, an empty string and a number all count as
// an empty answer. A non-empty "error" member becomes the whole message with no prefix, while
// malformed results carry the "parse axe-core result: " prefix.
TEST(ParseAxeAnswerTest, Failures) {
  struct Case {
    nlohmann::json answer;
    std::string message;
  } cases[] = {
      {nullptr, "axe-core returned empty result"},
      {"", "axe-core returned empty result"},
      {42, "axe-core returned empty result"},
      {R"({"error":"axe not loaded"})", "axe not loaded"},
      {R"({"error":"Axe is already running"})", "Axe is already running"},
      {"not json", "parse axe-core result: invalid JSON"},
      {R"({"violations":{}})", "parse axe-core result: \"violations\" is not a list"},
      {R"({"violations":[{"id":7}]})", "parse axe-core result: \"id\" is not a string"},
      {R"([1,2])", "parse axe-core result: not an object"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<AxeResult> r = ParseAxeAnswer(c.answer);
    ASSERT_FALSE(r.ok()) << c.answer.dump();
    EXPECT_EQ(r.status().message(), c.message) << c.answer.dump();
  }
}

TEST(AxeResultToAccessibilityTest, NothingWithoutViolations) {
  AxeResult clean;
  clean.passes = 40;
  // A null pointer and a result with passes but no violations must both give no result and no
  // issues.
  for (const AxeResult* r : {static_cast<const AxeResult*>(nullptr), static_cast<const AxeResult*>(&clean)}) {
    auto [result, issues] = axeResultToAccessibility(r);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(issues.empty());
  }
}

TEST(AxeResultToAccessibilityTest, MapsEachViolation) {
  AxeResult r;
  r.passes = 12;
  // 5 + 240 + 6 = 251 bytes, more than kNodesSummaryMaxBytes, so its summary is cut.
  const std::string long_html = "<div>" + std::string(240, 'x') + "</div>";  // 251 bytes
  r.violations = {
      {"image-alt", "critical", "Images must have alternate text", {{long_html}, {"<img>"}}},
      {"color-contrast", "serious", "Contrast", {{"<p>"}}},
      {"region", "moderate", "Regions", {}},
      {"list", "minor", "Lists", {{"<ul>"}}},
      {"odd", "", "No impact", {}},
      {"", "unexpected", "Nameless", {}},
  };
  auto [result, issues] = axeResultToAccessibility(&r);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->passes, 12);
  ASSERT_EQ(result->violations.size(), 6u);
  // 200 bytes kept plus the three dots of "..." gives 203.
  EXPECT_EQ(result->violations[0].nodes_summary.size(), 203u);
  EXPECT_EQ(result->violations[0].nodes_summary, long_html.substr(0, 200) + "...");
  EXPECT_EQ(result->violations[1].nodes_summary, "<p>");
  // A violation with no nodes gets an empty summary.
  EXPECT_EQ(result->violations[2].nodes_summary, "");

  // critical and serious map to "error"; moderate, minor, an empty impact and an unknown one all
  // map to "warning".
  const char* severities[] = {"error", "error", "warning", "warning", "warning", "warning"};
  ASSERT_EQ(issues.size(), 6u);
  for (size_t i = 0; i < issues.size(); ++i) {
    EXPECT_EQ(issues[i].category, "accessibility");
    EXPECT_EQ(issues[i].field, r.violations[i].id);
    EXPECT_EQ(issues[i].severity, severities[i]) << r.violations[i].impact;
  }
  EXPECT_EQ(issues[0].message, "[image-alt] Images must have alternate text");
  // The message is "[id] description", but with an empty id it is the description alone.
  EXPECT_EQ(issues[5].message, "Nameless");
}

// The boundary case: a node of exactly kNodesSummaryMaxBytes bytes is kept whole, without "...".
TEST(AxeResultToAccessibilityTest, ExactlyTwoHundredBytesStayWhole) {
  AxeResult r;
  r.violations = {{"x", "minor", "d", {{std::string(200, 'a')}}}};
  auto [result, issues] = axeResultToAccessibility(&r);
  EXPECT_EQ(result->violations[0].nodes_summary, std::string(200, 'a'));
}

}  // namespace
}  // namespace orbisk::crawl
