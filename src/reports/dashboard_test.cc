/*
 * Tests the dashboard scoring helpers directly and GetMetrics end to end over a TestStore filled
 * with pages. The ScoreTest and GradeTest cases feed SeverityStats, ImprovementOpportunityScore,
 * gradeToScore and scoreToGrade with hand-made inputs and worked numbers. The GetMetricsTest cases
 * store pages, sometimes damaging rows through raw SQL, then compare the DashboardMetrics that
 * GetMetrics fills. Each store starts with no pages, and pages go to the store's own property
 * unless another property id is given.
 */
#include "reports/dashboard.h"

#include <string>
#include <vector>

#include "encoding/json.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::Issue;
using testing::Page;
using testing::TestStore;

// Runs GetMetrics for the store's property and returns the record even when the call fails, so a
// failure shows both as the failed expectation and in the figures checked after it.
DashboardMetrics Metrics(TestStore& store) {
  DashboardMetrics m;
  absl::Status s = GetMetrics(store.ctx(), store.q(), store.db(), store.property_id(), &m);
  EXPECT_TRUE(s.ok()) << s;
  return m;
}

TEST(ScoreTest, PagePenaltiesAndRounding) {
  struct Case {
    std::vector<std::vector<std::string>> pages;  // severities per tallied page
    int64_t pages_total;
    int64_t want;
  };
  // Pages beyond the listed lists count as untallied, at 100 each, so one error page among 2 pages
  // gives (76 + 100) / 2 = 88. Five errors weigh 120 and four warnings with four errors weigh 108;
  // both are capped at 100, so each of those pages scores 0.
  const std::vector<Case> cases = {
      {{}, 0, 0},                                      // no pages: 0, not 100
      {{}, 3, 100},                                    // nothing tallied
      {{{"error"}}, 2, 88},                            // (76 + 100) / 2
      {{{"error", "error", "error", "error", "error"}}, 1, 0},  // penalty capped at 100
      {{{"warning", "info"}}, 1, 95},
      {{{"warning", "warning", "warning", "warning", "error", "error", "error", "error"}, {}},
       2, 50},                                         // (0 + 100) / 2: the empty list is not tallied
      {{{"bogus", "ERROR"}}, 1, 100},                 // unknown severities weigh nothing
  };
  // A fresh SeverityStats per case keeps one case's tallies out of the next.
  for (const Case& c : cases) {
    SeverityStats stats;
    for (const auto& severities : c.pages) {
      std::vector<model::VerificationIssue> issues;
      // The category does not enter the penalty, which the header defines by severity alone.
      for (const std::string& s : severities) issues.push_back(Issue("meta", s));
      stats.Tally(issues);
    }
    EXPECT_EQ(ImprovementOpportunityScore(stats, c.pages_total), c.want)
        << ::testing::PrintToString(c.pages) << " of " << c.pages_total;
  }
}

// Sets the sums directly, bypassing Tally, to reach exact halves: 175 over 2 pages is 87.5 and
// rounds to 88, 25 over 2 is 12.5 and rounds to 13. A negative sum, which Tally cannot produce
// since each page scores at least 0, ends at the 0 floor.
TEST(ScoreTest, RoundsHalfAwayFromZero) {
  SeverityStats stats;
  stats.pages_tallied = 2;
  stats.score_sum = 175;  // 87.5
  EXPECT_EQ(ImprovementOpportunityScore(stats, 2), 88);
  stats.score_sum = 25;  // 12.5
  EXPECT_EQ(ImprovementOpportunityScore(stats, 2), 13);
  stats.score_sum = -50;  // clamped
  EXPECT_EQ(ImprovementOpportunityScore(stats, 2), 0);
}

// Two warnings and an info on one page cost 3 + 3 + 2 = 8, so the score sum is 92, yet the page
// counts once among pages with warnings. The empty second list adds neither a page nor a score,
// and by_severity is ordered by key, hence error, info, warning.
TEST(ScoreTest, TallyCountsPagesOncePerKind) {
  SeverityStats stats;
  stats.Tally({Issue("meta", "warning"), Issue("meta", "warning"), Issue("http", "info")});
  stats.Tally({});
  EXPECT_EQ(stats.pages_tallied, 1);
  EXPECT_EQ(stats.pages_with_warnings, 1);
  EXPECT_EQ(stats.pages_with_suggestions, 1);
  EXPECT_EQ(stats.pages_with_improvements, 1);
  EXPECT_EQ(stats.score_sum, 92);
  EXPECT_THAT(stats.by_severity, ElementsAre(Pair("error", 0), Pair("info", 1), Pair("warning", 2)));
}

// gradeToScore trims and ignores case, so " a+ " scores like "A+", while "E", "" and "A++" give
// -1. The 2.165 row is the mean of "A+" and "F", (4.33 + 0) / 2, which falls below 2.5 and grades
// "C"; 4.15 just misses the 4.16 cut for "A+".
TEST(GradeTest, ScoresAndAverages) {
  const std::vector<std::pair<std::string, double>> scores = {
      {"A+", 4.33}, {" a+ ", 4.33}, {"A", 4}, {"b", 3}, {"C", 2}, {"D", 1},
      {"F", 0},     {"E", -1},      {"", -1}, {"A++", -1}};
  for (const auto& [grade, score] : scores) EXPECT_EQ(gradeToScore(grade), score) << grade;
  const std::vector<std::pair<double, std::string>> grades = {
      {4.33, "A+"}, {4.16, "A+"}, {4.15, "A"}, {3.5, "A"}, {2.5, "B"},
      {2.165, "C"}, {1.5, "C"},   {0.5, "D"},  {0.49, "F"}};
  for (const auto& [score, grade] : grades) EXPECT_EQ(scoreToGrade(score), grade) << score;
}

// An empty property is all zero except the severity map, which keeps its three keys. The JSON
// check shows the empty category map written as {} rather than null, and the missing grade as an
// empty string.
TEST(GetMetricsTest, EmptyProperty) {
  TestStore store;
  DashboardMetrics m = Metrics(store);
  DashboardMetrics want;
  want.issue_count_by_severity = {{"error", 0}, {"info", 0}, {"warning", 0}};
  EXPECT_EQ(m, want);
  const std::string json = encoding::ToJSON(m);
  EXPECT_THAT(json, ::testing::HasSubstr(
                        R"("issue_count_by_severity":{"error":0,"info":0,"warning":0},)"
                        R"("average_security_grade":"","non_200_count":0,)"
                        R"("issue_count_by_category":{},)"));
}

TEST(GetMetricsTest, IssueCountsAndScores) {
  TestStore store;
  model::Result clean = Page("https://example.com/clean");
  model::Result one_error = Page("https://example.com/error");
  one_error.seo_verification_errors = {Issue("meta", "error")};
  model::Result improvable = Page("https://example.com/improvable");
  // The improvable page mixes kinds: its Mobile error goes to accessibility, not to the SEO score
  // or the severity counts. The info with an empty category still costs 2 in the SEO score and
  // counts as an info, but stays out of the category counts.
  improvable.seo_verification_errors = {Issue("meta", "warning"), Issue("http", "info"),
                                        Issue("Mobile", "error"), Issue("", "info")};
  improvable.security_verification_errors = {Issue("csp", "warning")};
  model::Result scanned = Page("https://example.com/scanned");
  scanned.accessibility_scanned = true;
  scanned.accessibility_result = model::AccessibilityResult{};  // stored as {}
  scanned.accessibility_verification_errors = {};
  model::Result a11y = Page("https://example.com/a11y");
  a11y.accessibility_scanned = true;
  // Two accessibility warnings give this page 100 - 6 = 94. With the Mobile page's 76 the
  // accessibility mean is (76 + 94) / 2 = 85, taken over those two pages only.
  a11y.accessibility_result = model::AccessibilityResult{{{"color-contrast", "serious", "", ""}}, 3};
  a11y.accessibility_verification_errors = {Issue("accessibility", "warning"),
                                            Issue("accessibility", "warning")};
  for (const model::Result& r : {clean, one_error, improvable, scanned, a11y}) store.Put(r);

  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.total_results, 5);
  // The stored list of the improvable page holds the Mobile error.
  EXPECT_EQ(m.pages_with_issues, 2);
  EXPECT_EQ(m.pages_with_security_issues, 1);
  EXPECT_EQ(m.pages_with_warnings, 1);
  EXPECT_EQ(m.pages_with_suggestions, 1);
  EXPECT_EQ(m.pages_with_improvements, 1);
  // SEO page scores: 100, 76, 100 - (3 + 2 + 2) = 93, 100, 100.
  EXPECT_EQ(m.improvement_opportunity_score, 94);  // 469 / 5 = 93.8
  EXPECT_THAT(m.issue_count_by_severity,
              ElementsAre(Pair("error", 1), Pair("info", 2), Pair("warning", 1)));
  // The Mobile issue is an accessibility issue; the "{}" scan without
  // issues is no accessibility data. Page scores 76 and 94.
  EXPECT_TRUE(m.accessibility_usability_available);
  EXPECT_EQ(m.pages_with_accessibility_usability_issues, 2);
  EXPECT_EQ(m.accessibility_usability_score, 85);
  EXPECT_THAT(m.issue_count_by_category,
              UnorderedElementsAre(Pair("meta", 2), Pair("http", 1), Pair("Mobile", 1),
                                   Pair("accessibility", 2)));
}

// Each page has two images, three internal links and one external link, so those totals are seven
// times that. The response-time mean leaves out the zero times: (100 + 300 + 200) / 3 = 200. The
// valid grades are "a+" and "F", (4.33 + 0) / 2 = 2.165, which grades "C"; "E" and the empty
// grades are left out.
TEST(GetMetricsTest, ContentRedirectStatusAndGradeFigures) {
  TestStore store;
  auto put = [&](const std::string& path, int status, int redirects, int64_t ms,
                 const std::string& grade, int words) {
    model::Result r = Page("https://example.com/" + path, status);
    r.redirect_count = redirects;
    r.response_time_ms = ms;
    r.security_grade = grade;
    r.word_count = words;
    r.image_count = 2;
    r.internal_links_count = 3;
    r.external_links_count = 1;
    store.Put(r);
  };
  put("ok", 200, 0, 100, "a+", 100);
  put("moved", 301, 1, 300, "F", 50);
  put("twice", 200, 2, 0, "E", 0);
  put("many", 404, 4, 200, "", 0);
  put("created", 201, 3, 0, "", 0);
  put("boom", 503, 0, 0, "", 0);
  put("unknown", 0, 0, 0, "", 0);

  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.total_results, 7);
  EXPECT_EQ(m.non_200_count, 4);
  EXPECT_EQ(m.total_words, 150);
  EXPECT_DOUBLE_EQ(m.avg_words_per_page, 150.0 / 7);
  EXPECT_EQ(m.total_images, 14);
  EXPECT_EQ(m.internal_links_count, 21);
  EXPECT_EQ(m.external_links_count, 7);
  // Pages stored without redirects count as 0 redirects.
  EXPECT_DOUBLE_EQ(m.avg_redirects, 10.0 / 7);
  EXPECT_EQ(m.max_redirects, 4);
  EXPECT_DOUBLE_EQ(m.avg_response_time_ms, 200);
  EXPECT_EQ(m.max_response_time_ms, 300);
  EXPECT_EQ(m.average_security_grade, "C");
  // The 200 bucket holds ok and twice, so 201 does not count there, and the five status buckets
  // hold six of the seven pages between them.
  EXPECT_EQ(m.status_200_count, 2);
  EXPECT_EQ(m.status_3xx_count, 1);
  EXPECT_EQ(m.status_4xx_count, 1);
  EXPECT_EQ(m.status_5xx_count, 1);
  EXPECT_EQ(m.status_unknown_count, 1);
  // ok, boom and unknown have no redirects; many (4) and created (3) both fall in the 3plus
  // bucket.
  EXPECT_EQ(m.redirect_0_count, 3);
  EXPECT_EQ(m.redirect_1_count, 1);
  EXPECT_EQ(m.redirect_2_count, 1);
  EXPECT_EQ(m.redirect_3plus_count, 2);
}

// With no word count set, the word figure falls back to the page text.
TEST(GetMetricsTest, WordsFallBackToTheStoredText) {
  TestStore store;
  model::Result a = Page("https://example.com/a");
  // After trimming, each blank adds a word, so the double blank between two and three counts
  // twice; text of only blanks and tabs gives 0.
  a.text = "  one two  three \n";
  model::Result b = Page("https://example.com/b");
  b.text = " \t ";
  model::Result c = Page("https://example.com/c");
  c.text = "single";
  for (const model::Result& r : {a, b, c}) store.Put(r);
  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.total_words, 5);  // 4 + 0 + 1: "one two  three" has 3 blanks
  EXPECT_DOUBLE_EQ(m.avg_words_per_page, 5.0 / 3);
}

// The http and https copies of one path share a hash and form a host-variant group, which is not
// counted. The three "dup" pages form the one counted group, the URL with a comma still counting
// as one page, and "solo" has no partner.
TEST(GetMetricsTest, DuplicateSummarySkipsHostVariants) {
  TestStore store;
  auto put = [&](const std::string& url, const std::string& hash) {
    model::Result r = Page(url);
    r.content_hash = hash;
    store.Put(r);
  };
  put("http://example.com/p", "variant");
  put("https://example.com/p", "variant");
  put("https://example.com/x", "dup");
  put("https://example.com/y", "dup");
  put("https://example.com/z,1", "dup");
  put("https://example.com/solo", "solo");
  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.duplicate_group_count, 1);
  EXPECT_EQ(m.duplicate_page_count, 3);
}

// Damages rows three ways: a list made unparseable, a bare row, and that bare row's word and
// redirect counts set to text; none makes GetMetrics fail. The unparseable list counts as empty in
// the scores and category counts, so the score is (97 + 100 + 100) / 3 = 99, the good page's one
// warning costing 3.
TEST(GetMetricsTest, BrokenJSONAndBareRowsCountAsEmpty) {
  TestStore store;
  model::Result good = Page("https://example.com/good");
  good.seo_verification_errors = {Issue("meta", "warning")};
  store.Put(good);
  store.Put(Page("https://example.com/broken"));
  store.BreakJSON("https://example.com/broken");
  store.PutBareRow("https://example.com/bare");
  store.Exec("UPDATE scrape_results SET word_count = 'many', redirect_count = 'x' "
             "WHERE url = 'https://example.com/bare'");

  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.total_results, 3);
  // The broken list still holds the text "severity":"error".
  EXPECT_EQ(m.pages_with_issues, 1);
  EXPECT_EQ(m.pages_with_security_issues, 1);
  EXPECT_EQ(m.pages_with_warnings, 1);
  EXPECT_THAT(m.issue_count_by_category, ElementsAre(Pair("meta", 1)));
  // Any stored accessibility result other than blank, null or {} marks a scan.
  EXPECT_TRUE(m.accessibility_usability_available);
  EXPECT_EQ(m.pages_with_accessibility_usability_issues, 0);
  EXPECT_EQ(m.accessibility_usability_score, 100);
  EXPECT_EQ(m.improvement_opportunity_score, 99);     // (97 + 100 + 100) / 3
  EXPECT_EQ(m.status_unknown_count, 1);
}

// Stores raw list texts (empty arrays, null, blanks, line feeds, casing and spacing variants,
// broken JSON) and checks GetMetrics's page counts both against the two count queries of the
// statement set and against fixed values, so the two ways of counting cannot drift apart.
TEST(GetMetricsTest, PageCountsAgreeWithTheStatementSet) {
  TestStore store;
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"[]", "[]"},
      {"null", "null"},
      {"   ", "   "},
      {"\n", "\n"},
      {"[{\"severity\":\"error\"}]", "[{\"severity\":\"info\"}]"},
      {"[{\"SEVERITY\":\"Error\"}]", "x"},
      {"[{\"severity\": \"error\"}]", ""},
      {"{bad \"severity\":\"error\"", "[{bad"},
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    const std::string url = "https://example.com/" + std::to_string(i);
    store.Put(Page(url));
    store.Exec("UPDATE scrape_results SET seo_verification_errors = ?, "
               "security_verification_errors = ? WHERE url = ?",
               {lists[i].first, lists[i].second, url});
  }
  // The bare row must be counted alike by both sides as well.
  store.PutBareRow("https://example.com/bare");
  auto seo = store.q().CountScrapeResultsWithSEOVerificationErrorsByProperty(store.ctx(),
                                                                            store.property_id());
  auto security = store.q().CountScrapeResultsWithSecurityVerificationErrorsByProperty(
      store.ctx(), store.property_id());
  ASSERT_TRUE(seo.ok() && security.ok());
  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.pages_with_issues, *seo);
  EXPECT_EQ(m.pages_with_security_issues, *security);
  EXPECT_EQ(m.pages_with_issues, 3);
  EXPECT_EQ(m.pages_with_security_issues, 4);
}

// Dropping the table makes the page counts fail. The preset 42 shows that *out is reset, and
// comparing with a default record shows that even the severity map is left empty, unlike the three
// zero keys of an empty property.
TEST(GetMetricsTest, FailingCountsGiveAnAllZeroRecord) {
  TestStore store;
  store.Put(Page("https://example.com/a"));
  store.Exec("DROP TABLE scrape_results");
  DashboardMetrics m;
  m.total_results = 42;
  absl::Status s = GetMetrics(store.ctx(), store.q(), store.db(), store.property_id(), &m);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(m, DashboardMetrics{});
}

// A 404 page with an error in another property must change neither the totals, the status buckets
// nor the category counts of the store's own property.
TEST(GetMetricsTest, OtherPropertiesDoNotCount) {
  TestStore store;
  const int64_t other = store.AddProperty("https://other.example");
  model::Result r = Page("https://other.example/a", 404);
  r.seo_verification_errors = {Issue("meta", "error")};
  store.Put(other, r);
  DashboardMetrics m = Metrics(store);
  EXPECT_EQ(m.total_results, 0);
  EXPECT_EQ(m.status_4xx_count, 0);
  EXPECT_THAT(m.issue_count_by_category, IsEmpty());
}

}  // namespace
}  // namespace orbisk::reports
