/*
 * Tests of the competitor computations: entity gap rows (status, gap, sort order and the 200-row
 * cut), entity tallies read from stored pages, template gap rows with their best domain and
 * examples, quality comparison rows with security grade scores, and the site quality snapshot
 * built from stored pages. The builder tests pass hand-made EntityMentions, UrlTemplate lists and
 * snapshots straight in. The storage tests put pages into a TestStore and read them back through
 * its context, queries and database.
 */
#include "reports/competitor.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// A site whose entities are named on the given numbers of pages.
EntityMentions Mentions(const std::vector<std::pair<std::string, int>>& counts,
                        const std::string& category = "people") {
  // Leaves urls empty and gives each entity the page indexes 0..pages-1, so only the number of
  // pages matters to the gap builder.
  EntityMentions m;
  for (const auto& [name, pages] : counts) {
    // A second name with the same lower-cased form would overwrite this entry's name and category
    // and add its indexes to the same list.
    EntityMention& e = m.entities[absl::AsciiStrToLower(name)];
    e.name = name;
    e.category = category;
    for (int i = 0; i < pages; ++i) e.pages.push_back(static_cast<uint32_t>(i));
  }
  return m;
}

// Traced: Far is 0 against b's 10, a gap of -10 and "missing". Trailing is 2 against 5 (-3). Tied
// is 4 against 4. Alone is 1 against nothing, a gap of 1 and "leading". Leading is 6 against 2
// (+4).
TEST(EntityGapTest, StatusGapAndOrder) {
  const EntityMentions yours =
      Mentions({{"Trailing", 2}, {"Tied", 4}, {"Leading", 6}, {"Alone", 1}, {"Far", 0}});
  const EntityMentions a = Mentions({{"Missing", 3}, {"Trailing", 5}, {"Tied", 4}, {"Leading", 2}},
                                    "organizations");
  // b's lower-case "missing" merges with a's "Missing" under the key "missing", so that row's best
  // is max(3, 1) = 3. Its name and category come from a, which is met first.
  const EntityMentions b = Mentions({{"Far", 10}, {"Equal", 3}, {"missing", 1}});
  std::vector<CompetitorEntityGapRow> rows = BuildEntityGapRows(yours, {{"a.test", &a}, {"b.test", &b}});

  std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, std::string>> got;
  for (const auto& r : rows) {
    got.emplace_back(r.entity_name, r.your_page_count, r.max_competitor, r.gap, r.status);
  }
  EXPECT_THAT(got, ElementsAre(
                       std::make_tuple("Far", 0, 10, -10, "missing"),
                       // Equal gaps: the larger competitor count first, then
                       // the name in byte order.
                       std::make_tuple("Trailing", 2, 5, -3, "trailing"),
                       std::make_tuple("Equal", 0, 3, -3, "missing"),
                       std::make_tuple("Missing", 0, 3, -3, "missing"),
                       std::make_tuple("Tied", 4, 4, 0, "tied"),
                       std::make_tuple("Alone", 1, 0, 1, "leading"),
                       std::make_tuple("Leading", 6, 2, 4, "leading")));
  // An entity first met on a competitor takes its name and category.
  const CompetitorEntityGapRow& missing = rows[3];
  EXPECT_EQ(missing.category, "organizations");
  EXPECT_EQ(missing.entity_key, "missing");
  EXPECT_THAT(missing.competitor_counts, ElementsAre(Pair("a.test", 3), Pair("b.test", 1)));
  // Index 5 is "Alone". No competitor names it, so no domain is recorded for it.
  EXPECT_THAT(rows[5].competitor_counts, IsEmpty());
}

// 250 competitor-only entities with gaps -1 through -250. Lowest first puts E250 at the front, and
// the cut to kMaxGapRows drops E1..E50, leaving E51 last.
TEST(EntityGapTest, KeepsTheTwoHundredLargestGaps) {
  std::vector<std::pair<std::string, int>> many;
  for (int i = 1; i <= 250; ++i) many.emplace_back(absl::StrCat("E", i), i);
  const EntityMentions theirs = Mentions(many);
  std::vector<CompetitorEntityGapRow> rows =
      BuildEntityGapRows(EntityMentions(), {{"c.test", &theirs}});
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front().entity_name, "E250");
  EXPECT_EQ(rows.back().entity_name, "E51");
}

TEST(EntityMentionCountsTest, FirstCategoryWinsAndPagesCountOnce) {
  testing::TestStore store;
  // The third entity list is the organizations one, as the later Acme check shows.
  model::Result a = testing::Page("https://example.com/a");
  // " Jordan " trims to "Jordan" and shares the key "jordan" with the second spelling, so page a
  // is counted once for it.
  a.extracted_entities = model::ExtractedEntities{{" Jordan ", "jordan"}, {}, {}, {}, ""};
  model::Result b = testing::Page("https://example.com/b");
  b.extracted_entities = model::ExtractedEntities{{}, {}, {"JORDAN", "Acme"}, {}, ""};
  store.Put(a);
  store.Put(b);
  store.Put(testing::Page("https://example.com/none"));
  // Page a gets the later update time, so it is read first. Its name and category then win over
  // b's "JORDAN" in organizations.
  store.SetUpdatedAt("https://example.com/a", "2024-01-02 00:00:00");
  store.SetUpdatedAt("https://example.com/b", "2024-01-01 00:00:00");
  // Stored entities that do not decode count as none.
  store.Put(testing::Page("https://example.com/bad"));
  // The stored entities are malformed JSON. This page adds neither to pages_with_entities nor to
  // any entity.
  store.Exec("UPDATE scrape_results SET extracted_entities = '{\"people\":[1' WHERE url = ?",
             {"https://example.com/bad"});

  absl::StatusOr<EntityMentions> m =
      EntityMentionCounts(store.ctx(), store.q(), store.property_id());
  ASSERT_TRUE(m.ok()) << m.status();
  // Only a and b count; the page with no entities and the undecodable page do not.
  EXPECT_EQ(m->pages_with_entities, 2);
  ASSERT_EQ(m->entities.size(), 2u);
  const EntityMention& jordan = m->entities.at("jordan");
  EXPECT_EQ(jordan.name, "Jordan");
  EXPECT_EQ(jordan.category, "people");
  EXPECT_EQ(jordan.pages.size(), 2u);
  EXPECT_EQ(m->entities.at("acme").category, "organizations");
}

// The empty pattern with 9 pages is skipped, which leaves three rows. /shop/:id is 0 against 7 and
// then 9: b's 9 exceeds a's 7, so b is best, the gap is -9 and the examples are a's. For
// /blog/:slug, b's 5 does not exceed a's 5, so a stays best and 3 - 5 = -2. /about has no
// competitor, so the gap is 1 and there is no best domain.
TEST(TemplateGapTest, BestDomainAndExamples) {
  const std::vector<UrlTemplate> yours = {{"/blog/:slug", 3, 0, {"https://me/blog/a"}},
                                          {"/about", 1, 0, {"https://me/about"}},
                                          {"", 9, 0, {}}};
  const std::vector<std::pair<std::string, std::vector<UrlTemplate>>> theirs = {
      {"a.test", {{"/blog/:slug", 5, 0, {"https://a/blog/x"}}, {"/shop/:id", 7, 0, {"https://a/shop/1"}}}},
      {"b.test", {{"/blog/:slug", 5, 0, {}}, {"/shop/:id", 9, 0, {"https://b/shop/1"}}}},
  };
  std::vector<CompetitorTemplateGapRow> rows = BuildTemplateGapRows(yours, theirs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pattern, "/shop/:id");
  EXPECT_EQ(rows[0].status, "missing");
  EXPECT_EQ(rows[0].gap, -9);
  EXPECT_EQ(rows[0].best_competitor_domain, "b.test");
  EXPECT_THAT(rows[0].example_urls, ElementsAre("https://a/shop/1"));
  EXPECT_EQ(rows[1].pattern, "/blog/:slug");
  EXPECT_EQ(rows[1].status, "trailing");
  EXPECT_EQ(rows[1].best_competitor_domain, "a.test");  // the first to reach 5
  EXPECT_THAT(rows[1].example_urls, ElementsAre("https://me/blog/a"));
  EXPECT_THAT(rows[1].competitor_counts, ElementsAre(Pair("a.test", 5), Pair("b.test", 5)));
  EXPECT_EQ(rows[2].pattern, "/about");
  EXPECT_EQ(rows[2].status, "leading");
  EXPECT_EQ(rows[2].best_competitor_domain, "");
}

// Only the broken links, the opportunity score and the grade are set. Every other figure is zero
// on both sides.
CompetitorSiteQualitySnapshot Snapshot(int64_t broken, int64_t score, const std::string& grade) {
  CompetitorSiteQualitySnapshot s;
  s.fix_signals.broken_links = broken;
  s.metrics.improvement_opportunity_score = score;
  s.metrics.average_security_grade = grade;
  return s;
}

// When the key is absent, this records a failure and returns a default row so the remaining checks
// still run.
const CompetitorQualityCompareRow& Row(const std::vector<CompetitorQualityCompareRow>& rows,
                                       const std::string& key) {
  for (const auto& r : rows) {
    if (r.metric_key == key) return r;
  }
  static const CompetitorQualityCompareRow none;
  ADD_FAILURE() << "no row " << key;
  return none;
}

TEST(QualityCompareTest, Rows) {
  // Without competitors: the eleven figures, no grade row.
  std::vector<CompetitorQualityCompareRow> rows = BuildQualityCompareRows({}, Snapshot(3, 80, "B"));
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows.front().metric_key, "pages_with_issues");
  EXPECT_EQ(rows.back().metric_key, "total_pages");
  for (const auto& r : rows) {
    EXPECT_EQ(r.status, "no_competitors");
    EXPECT_EQ(r.best_competitor, 0);
  }

  // Grade: yours "B" scores 80; the competitors score 90 for "A-" and 0 for "junk", so the best is
  // 90, the gap is -10 and you trail. Broken links, where lower is better: yours 3 against 0 and
  // 5. The zero is passed over, so the best is 5 and the gap of -2 means you lead. The
  // optimization score is built from improvement_opportunity_score: 80 against 70 and 90 gives a
  // best of 90.
  rows = BuildQualityCompareRows({Snapshot(0, 70, "A-"), Snapshot(5, 90, "junk")},
                                 Snapshot(3, 80, "B"));
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0].metric_key, "security_grade");
  EXPECT_EQ(rows[0].metric_label, "Security grade (score)");
  EXPECT_EQ(rows[0].your_value, 80);
  EXPECT_EQ(rows[0].best_competitor, 90);
  EXPECT_EQ(rows[0].gap, -10);
  EXPECT_EQ(rows[0].status, "trailing");
  const auto& broken = Row(rows, "broken_links");
  EXPECT_EQ(broken.metric_label, "Broken links (4xx/5xx)");
  EXPECT_TRUE(broken.lower_is_better);
  EXPECT_EQ(broken.best_competitor, 5);
  EXPECT_EQ(broken.gap, -2);
  EXPECT_EQ(broken.status, "leading");
  const auto& score = Row(rows, "optimization_score");
  EXPECT_FALSE(score.lower_is_better);
  EXPECT_EQ(score.best_competitor, 90);
  EXPECT_EQ(score.gap, -10);
  EXPECT_EQ(score.status, "trailing");
  // Equal zeros lead; equal non-zeros tie.
  EXPECT_EQ(Row(rows, "orphan_pages").status, "leading");

  // Both competitors have 0 broken links, so there is no non-zero best: the best is 0, the gap is
  // 3 and you trail. The optimization score is 80 against 80 and 0, which ties. Both grades are
  // blank and score 0.
  rows = BuildQualityCompareRows({Snapshot(0, 80, ""), Snapshot(0, 0, "")}, Snapshot(3, 80, ""));
  EXPECT_EQ(Row(rows, "broken_links").best_competitor, 0);
  EXPECT_EQ(Row(rows, "broken_links").gap, 3);
  EXPECT_EQ(Row(rows, "broken_links").status, "trailing");
  EXPECT_EQ(Row(rows, "optimization_score").status, "tied");
  EXPECT_EQ(rows[0].status, "leading");  // both grades unknown: 0 and 0
}

TEST(QualityCompareTest, LowerIsBetterTakesTheSmallestNonZero) {
  // Broken links of 6, 0, 4 and 9: the 0 is passed over, so the smallest is 4, which ties with
  // your 4.
  std::vector<CompetitorSiteQualitySnapshot> c = {Snapshot(6, 0, ""), Snapshot(0, 0, ""),
                                                  Snapshot(4, 0, ""), Snapshot(9, 0, "")};
  EXPECT_EQ(Row(BuildQualityCompareRows(c, Snapshot(4, 0, "")), "broken_links").best_competitor,
            4);
  EXPECT_EQ(Row(BuildQualityCompareRows(c, Snapshot(4, 0, "")), "broken_links").status, "tied");
  EXPECT_EQ(SecurityGradeScore("A+"), 100);
  EXPECT_EQ(SecurityGradeScore("D-"), 45);
  EXPECT_EQ(SecurityGradeScore("F"), 30);
  // Matching is exact, so the lower-case "a" scores 0.
  EXPECT_EQ(SecurityGradeScore("a"), 0);
}

TEST(QualitySnapshotTest, FromStoredPages) {
  testing::TestStore store;
  model::Result ok = testing::Page("https://example.com/");
  // Error 1, warning 1, and the "info" and blank severities both count as info, which gives {1, 1,
  // 2}.
  ok.seo_verification_errors = {testing::Issue("meta", "error"), testing::Issue("h1", "warning"),
                                testing::Issue("og", "info"), testing::Issue("x", "")};
  store.Put(ok);
  store.Put(testing::Page("https://example.com/gone", 404));
  model::Result odd = testing::Page("https://example.com/odd");
  store.Put(odd);
  // This page's SEO list holds no issues, so it adds no severities.
  store.Exec("UPDATE scrape_results SET seo_verification_errors = '[1,2]' WHERE url = ?",
             {"https://example.com/odd"});

  absl::StatusOr<IssueSeverityBreakdown> sev =
      IssueSeverityCounts(store.ctx(), store.db(), store.property_id());
  ASSERT_TRUE(sev.ok());
  EXPECT_EQ(*sev, (IssueSeverityBreakdown{1, 1, 2}));

  absl::StatusOr<CompetitorSiteQualitySnapshot> s = BuildSiteQualitySnapshot(
      store.ctx(), store.q(), store.db(), store.property_id(), "Your site", "");
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_EQ(s->label, "Your site");
  EXPECT_EQ(s->cannibalization_clusters, -1);
  EXPECT_EQ(s->metrics.total_results, 3);
  // The 404 page gives one broken link and one non-200 response. All three stored pages count as
  // orphans.
  EXPECT_EQ(s->fix_signals.broken_links, 1);
  EXPECT_EQ(s->fix_signals.orphan_pages, 3);
  EXPECT_EQ(s->fix_signals.non200_responses, 1);

  // Property id 0 ignores the label and domain and gives the default snapshot, whose
  // cannibalization_clusters is 0, not -1.
  s = BuildSiteQualitySnapshot(store.ctx(), store.q(), store.db(), 0, "x", "y");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, CompetitorSiteQualitySnapshot());
}

}  // namespace
}  // namespace orbisk::reports
