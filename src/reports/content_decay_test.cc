/*
 * Tests each content-decay step with small hand-built figures. It checks the period dates under a
 * fixed clock, the threshold cases and candidate order, and how rows fold into URL keys. It also
 * checks cause precedence, the row limit with its page joins, and title hints read from crawl
 * snapshots in a test store. Stats builds figure maps and Keys reads back candidate order.
 */
#include "reports/content_decay.h"

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "common/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Page;
using testing::TestStore;

// If a key repeats, the later entry overwrites the earlier one.
GscPageStatMap Stats(std::initializer_list<std::pair<std::string, gscPageStat>> entries) {
  GscPageStatMap m;
  for (const auto& [k, v] : entries) m[k] = v;
  return m;
}

// Keys come back in candidate order so that tests can check the sort.
std::vector<std::string> Keys(const std::vector<DecayCandidate>& c) {
  std::vector<std::string> keys;
  for (const DecayCandidate& d : c) keys.push_back(d.key);
  return keys;
}

TEST(DecayDatesTest, TwoAdjacentPeriodsOfTwentyEightDaysEndingYesterday) {
  const absl::TimeZone tz = absl::LocalTimeZone();
  // From noon on 2024-03-31, yesterday is 03-30. Counting back 27, 28 and 55 days gives 03-03,
  // 03-02 and 02-04, since February 2024 has 29 days.
  ScopedFakeNow now(absl::FromCivil(absl::CivilSecond(2024, 3, 31, 12, 0, 0), tz));
  DecayDates d = decayDateRanges();
  EXPECT_EQ(d.current_end, "2024-03-30");
  EXPECT_EQ(d.current_start, "2024-03-03");
  EXPECT_EQ(d.prior_end, "2024-03-02");
  EXPECT_EQ(d.prior_start, "2024-02-04");
}

// Worked cases: 100 to 80 clicks is exactly -20%, and -20 > -20 is false, so it is reported with
// 20 at risk. Impressions 100 to 70 with no clicks is reported, because they fell by 30 (at least
// 10) even though the loss is 0. With threshold 10, 100 to 89 is -11%, so 11 clicks are at risk.
TEST(DecayCandidatesTest, Thresholds) {
  struct Case {
    std::string name;
    gscPageStat prior, current;
    double min_drop;
    bool reported;
    int64_t at_risk;
  } cases[] = {
      {"49 prior impressions never count", {40, 49}, {0, 0}, 20, false, 0},
      {"-19% clicks, -10% impressions", {100, 1000}, {81, 900}, 20, false, 0},
      {"-20% clicks", {100, 1000}, {80, 900}, 20, true, 20},
      {"no clicks, impressions -30", {0, 100}, {0, 70}, 20, true, 0},
      {"no clicks, impressions -5", {0, 100}, {0, 95}, 20, false, 0},
      {"clicks rose, impressions fell 30%", {10, 200}, {15, 140}, 20, true, 0},
      {"threshold 0 acts as 20", {100, 1000}, {85, 900}, 0, false, 0},
      {"threshold -5 acts as 20", {100, 1000}, {80, 900}, -5, true, 20},
      {"threshold 10", {100, 1000}, {89, 1000}, 10, true, 11},
      {"gone from the current period", {30, 300}, {-1, -1}, 20, true, 30},
  };
  for (const Case& c : cases) {
    GscPageStatMap current;
    // Negative current clicks mark a page left out of the current map, so it counts as 0 and 0.
    if (c.current.Clicks >= 0) current["k"] = c.current;
    std::vector<DecayCandidate> got = DecayCandidates(Stats({{"k", c.prior}}), current, c.min_drop);
    // ASSERT stops the case before got[0] is read when the count is wrong.
    ASSERT_EQ(got.size(), c.reported ? 1u : 0u) << c.name;
    if (c.reported) EXPECT_EQ(got[0].row.ClicksAtRisk, c.at_risk) << c.name;
  }
}

// Pages a, b, c and d each lose 80 clicks, so prior clicks decide the order: c 300, a 200, d 150,
// b 100. "rose" has a loss of -5 and comes last. "only-now" has no prior figures and is never
// reported.
TEST(DecayCandidatesTest, FiguresAndOrder) {
  GscPageStatMap prior = Stats({{"a", {200, 2000}},
                                {"b", {100, 1000}},
                                {"c", {300, 3000}},
                                {"rose", {10, 200}},
                                {"d", {150, 1500}}});
  GscPageStatMap current = Stats({{"a", {120, 1900}},
                                  {"b", {20, 900}},
                                  {"c", {220, 3000}},
                                  {"rose", {15, 140}},
                                  {"d", {70, 1500}},
                                  {"only-now", {0, 5000}}});
  std::vector<DecayCandidate> got = DecayCandidates(prior, current, 20);
  // Equal losses of 80 by prior clicks, most first; the page whose clicks
  // rose comes last.
  EXPECT_THAT(Keys(got), ElementsAre("c", "a", "d", "b", "rose"));
  // Page a: (120 - 200) / 200 * 100 = -40 and (1900 - 2000) / 2000 * 100 = -5.
  EXPECT_EQ(got[1].row.ClicksChangePct, -40.0);
  EXPECT_EQ(got[1].row.ImpressionsChangePct, -5.0);
  EXPECT_EQ(got[1].row.PriorImpressions, 2000);
  EXPECT_EQ(got[1].row.CurrentImpressions, 1900);
  // loss keeps -5 while ClicksAtRisk is floored at 0.
  EXPECT_EQ(got[4].loss, -5);
  EXPECT_EQ(got[4].row.ClicksAtRisk, 0);
}

// The row without keys is dropped. A size of 2 shows that the trimmed first row and the last row
// fold to one key.
TEST(PageStatsFromRowsTest, KeysAndFigures) {
  std::vector<google::SearchAnalyticsRow> rows = {
      {{" https://www.example.com/a/ "}, 10.9, 100.2, 0, 0},
      {{"/b"}, 3, 30, 0, 0},
      {{}, 99, 99, 0, 0},
      {{"https://example.com/a"}, 11, 120, 0, 0},
  };
  GscPageStatMap stats = PageStatsFromRows(rows, "https://example.com/");
  ASSERT_EQ(stats.size(), 2u);
  // The result is 11, not the first row's truncated 10, because the later row replaces the earlier
  // one.
  EXPECT_EQ(stats["https://example.com/a"].Clicks, 11);  // the later row replaces
  EXPECT_EQ(stats["https://example.com/b"].Impressions, 30);
}

TEST(LikelyDecayCauseTest, HintThenNoindexThenStatus) {
  EXPECT_EQ(likelyDecayCause("u", "t", "id", true, 500, "hint"), "hint");
  EXPECT_EQ(likelyDecayCause("u", "t", "id", true, 500, ""), "Page has noindex directive");
  EXPECT_EQ(likelyDecayCause("u", "t", "id", false, 410, ""), "Page returns HTTP 410");
  // 399 is below the error range, so there is no cause.
  EXPECT_EQ(likelyDecayCause("u", "t", "id", false, 399, ""), "");
}

TEST(FillDecayRowsTest, LimitTotalAndCauses) {
  GscPageStatMap prior, current;
  // No current figures, so all 150 pages fall 100%. Losses run from 100 to 249, which puts p149
  // first.
  for (int i = 0; i < 150; ++i) prior["https://example.com/p" + std::to_string(i)] = {100 + i, 1000};
  std::vector<DecayCandidate> candidates = DecayCandidates(prior, current, 20);
  ContentDecayReport report;
  // A limit of 0 becomes the default 100, while Total still counts all 150.
  FillDecayRows(candidates, 0, {}, {}, &report);
  EXPECT_EQ(report.Total, 150);
  ASSERT_EQ(report.Rows.size(), 100u);
  // No stored page: the key is the URL, the title empty, the cause generic.
  EXPECT_EQ(report.Rows[0].URL, "https://example.com/p149");
  EXPECT_EQ(report.Rows[0].Title, "");
  EXPECT_EQ(report.Rows[0].LikelyCause, kGenericDecayCause);

  ScrapeMetaMap pages;
  // p149 is noindex, but its hint outranks that. p148 has no hint and returns 404.
  pages["https://example.com/p149"] = {"https://www.example.com/p149", "Stored", "id-149", true,
                                       200};
  pages["https://example.com/p148"] = {"https://example.com/p148", "Gone", "id-148", false, 404};
  absl::flat_hash_map<std::string, std::string> hints = {
      {"https://example.com/p149", "Title changed since previous crawl snapshot"}};
  // The third row, p147, has neither a stored page nor a hint, so it takes the generic cause.
  FillDecayRows(candidates, 3, hints, pages, &report);
  ASSERT_EQ(report.Rows.size(), 3u);
  EXPECT_EQ(report.Rows[0].URL, "https://www.example.com/p149");
  EXPECT_EQ(report.Rows[0].Title, "Stored");
  EXPECT_EQ(report.Rows[0].ResultID, "id-149");
  EXPECT_EQ(report.Rows[0].LikelyCause, "Title changed since previous crawl snapshot");
  EXPECT_EQ(report.Rows[1].LikelyCause, "Page returns HTTP 404");
  EXPECT_EQ(report.Rows[2].LikelyCause, kGenericDecayCause);
}

TEST(DecayCauseHintsTest, TitleChangesBetweenTheTwoNewestSnapshots) {
  TestStore store;
  // Each call adds a snapshot and then ties its rows to the highest snapshot id. NULLIF stores
  // "<null>" as a NULL title.
  auto snapshot = [&](const std::string& created, std::vector<std::pair<std::string, std::string>>
                                                      rows) {
    store.Exec("INSERT INTO crawl_snapshots (property_id, created_at, label) VALUES (?, ?, 'x')",
               {std::to_string(store.property_id()), created});
    for (const auto& [u, title] : rows) {
      store.Exec("INSERT INTO scrape_result_snapshots (snapshot_id, url, title) VALUES "
                 "((SELECT MAX(id) FROM crawl_snapshots), ?, NULLIF(?, '<null>'))",
                 {u, title});
    }
  };
  const std::vector<std::string> keys = {"https://example.com/a", "https://example.com/b",
                                         "https://example.com/c", "https://example.com/d"};
  snapshot("2024-01-01 00:00:00", {{"https://example.com/a", "Old A"}});
  // A single snapshot gives no hints.
  EXPECT_THAT(decayCauseHints(store.ctx(), store.db(), store.property_id(), keys), IsEmpty());

  snapshot("2024-02-01 00:00:00", {{"https://example.com/a", "Older A"},
                                   {"https://example.com/b", "B"},
                                   {"https://example.com/c", "C"},
                                   {"https://example.com/d", "<null>"}});
  // "a" is written as another variant of the URL, which folds to the same key. c's new title is
  // blank, and d changes from NULL to "D".
  snapshot("2024-03-01 00:00:00", {{"http://www.example.com/a/", "New A"},
                                   {"https://example.com/b", "B"},
                                   {"https://example.com/c", "  "},
                                   {"https://example.com/d", "D"}});
  auto hints = decayCauseHints(store.ctx(), store.db(), store.property_id(), keys);
  // Only a and d are hinted. b is unchanged, c's blank title is ignored, and the first snapshot's
  // "Old A" is never read.
  EXPECT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints["https://example.com/a"], "Title changed since previous crawl snapshot");
  EXPECT_EQ(hints["https://example.com/d"], "Title changed since previous crawl snapshot");
  EXPECT_THAT(decayCauseHints(store.ctx(), nullptr, store.property_id(), keys), IsEmpty());
}

}  // namespace
}  // namespace orbisk::reports
