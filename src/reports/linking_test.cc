/*
 * Tests for the linking reports, run against a TestStore fixture. PutPage stores a page,
 * optionally with entities and a title. Traffic writes one gsc cache row (clicks and impressions)
 * and one ga4 cache row (sessions) for a URL. store_.Links stores a page's HTML so that its
 * anchors count as links. Each test builds pages, links and traffic, then checks the report rows
 * field by field, with the expected numbers traced in comments.
 */
#include "reports/linking.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kA = "https://example.com/a";
const std::string kB = "https://example.com/b";
const std::string kC = "https://example.com/c";
const std::string kD = "https://example.com/d";

// Builds a minimal page body with one anchor per URL, so the stored page gets exactly one outlink
// per entry; a repeated URL gives a repeated anchor.
std::string LinksTo(const std::vector<std::string>& urls) {
  std::string html = "<html><body>";
  for (const std::string& u : urls) absl::StrAppend(&html, "<a href=\"", u, "\">go</a>");
  return html + "</body></html>";
}

class LinkingTest : public ::testing::Test {
 protected:
  // Overrides only what is passed: an empty title or default-constructed entities leave what
  // testing::Page gave the page.
  void PutPage(const std::string& url, model::ExtractedEntities entities = {},
               const std::string& title = "") {
    model::Result r = testing::Page(url);
    if (!title.empty()) r.title = title;
    if (entities != model::ExtractedEntities{}) r.extracted_entities = entities;
    store_.Put(r);
  }
  // An ASSERT failure here returns only from this helper, so the calling test goes on with
  // whatever traffic was already written.
  void Traffic(const std::string& url, int64_t clicks, int64_t impressions, int64_t sessions) {
    storage::UpsertAnalyticsCacheParams gsc;
    gsc.property_id = store_.property_id();
    gsc.url = url;
    gsc.source = "gsc";
    gsc.clicks = clicks;
    gsc.impressions = impressions;
    ASSERT_TRUE(store_.q().UpsertAnalyticsCache(store_.ctx(), gsc).ok());
    storage::UpsertAnalyticsCacheParams ga;
    ga.property_id = store_.property_id();
    ga.url = url;
    ga.source = "ga4";
    ga.sessions = sessions;
    ASSERT_TRUE(store_.q().UpsertAnalyticsCache(store_.ctx(), ga).ok());
  }
  // A limit of 0 lets the report choose its default; on error it records a failure and returns no
  // rows, so the caller's size checks still run.
  std::vector<LinkOpportunityRow> Opportunities(int32_t limit = 0) {
    auto rows = LinkOpportunities(store_.ctx(), store_.q(), store_.property_id(), limit);
    EXPECT_TRUE(rows.ok()) << rows.status();
    return rows.ok() ? *rows : std::vector<LinkOpportunityRow>();
  }
  testing::TestStore store_;
};

// Inlinks: A gets links from B, C and D (D's www and trailing-slash URL shares A's merge key), so
// 3; D gets links from B and C, so 2; B gets 1 and is dropped. A scores 5 clicks + 10×3 + 7
// sessions = 42; D scores 0 + 20 + 0 = 20.
TEST_F(LinkingTest, HubPagesNeedTwoInlinksAndWeighTraffic) {
  for (const std::string& u : {kA, kB, kC, kD}) PutPage(u);
  store_.Links(kA, LinksTo({kB}));
  store_.Links(kB, LinksTo({kA, kD}));
  store_.Links(kC, LinksTo({kA, kD}));
  store_.Links(kD, LinksTo({"https://www.example.com/a/"}));  // the same page by merge key
  TrafficMap traffic;
  traffic[url::MergeKey(kA)] = {5, 50, 7, 9};

  auto hubs = HubPages(store_.ctx(), store_.db(), store_.property_id(), traffic, 0);
  ASSERT_TRUE(hubs.ok()) << hubs.status();
  // B has one inlink: no hub. D has two and no traffic: 20.
  ASSERT_EQ(hubs->size(), 2u);
  EXPECT_EQ((*hubs)[0].url, kA);
  EXPECT_EQ((*hubs)[0].inlinks, 3);
  EXPECT_EQ((*hubs)[0].outlinks, 1);
  EXPECT_EQ((*hubs)[0].gsc_clicks, 5);
  EXPECT_EQ((*hubs)[0].ga_sessions, 7);
  EXPECT_EQ((*hubs)[0].hub_score, 42);
  EXPECT_EQ((*hubs)[0].result_id, URLUUID(kA));
  EXPECT_EQ((*hubs)[1].url, kD);
  EXPECT_EQ((*hubs)[1].hub_score, 20);

  // A limit of 1 keeps only the highest score, A.
  hubs = HubPages(store_.ctx(), store_.db(), store_.property_id(), traffic, 1);
  ASSERT_TRUE(hubs.ok());
  EXPECT_EQ(hubs->size(), 1u);
}

// Each of the 60 targets has two inlinks (from A and B) and scores 20, which is above 9, so all 60
// qualify and the default cap of 50 cuts them.
TEST_F(LinkingTest, HubLimitZeroMeansFifty) {
  std::vector<std::string> targets;
  for (int i = 0; i < 60; ++i) {
    targets.push_back(absl::StrCat("https://example.com/t", i));
    PutPage(targets.back());
  }
  PutPage(kA);
  PutPage(kB);
  store_.Links(kA, LinksTo(targets));
  store_.Links(kB, LinksTo(targets));
  auto hubs = HubPages(store_.ctx(), store_.db(), store_.property_id(), {}, 0);
  ASSERT_TRUE(hubs.ok());
  EXPECT_EQ(hubs->size(), 50u);
}

TEST_F(LinkingTest, OpportunitiesFromTheWeakerPageToTheStronger) {
  // Entity lists are people, places, organisations, events. A and B share "acme" and "zeta corp"
  // once trimmed and lower-cased; "ai" has only 2 bytes; C's "Ada" is on no other page.
  PutPage(kA, {{}, {}, {"Acme", "AI", "Zeta Corp"}, {}, ""});
  PutPage(kB, {{}, {}, {"acme ", "AI", "zeta corp"}, {}, ""});
  PutPage(kC, {{"Ada"}, {}, {}, {}, ""});
  Traffic(kA, 10, 100, 3);
  Traffic(kB, 2, 20, 1);

  std::vector<LinkOpportunityRow> rows = Opportunities();
  // One row for the pair, under the first topic; "ai" is too short.
  ASSERT_EQ(rows.size(), 1u);
  // B has 2 clicks against A's 10, so B links to A. The pair appears once, under "acme", which
  // comes before "zeta corp" in byte order.
  EXPECT_EQ(rows[0].source_url, kB);
  EXPECT_EQ(rows[0].target_url, kA);
  EXPECT_EQ(rows[0].topic, "acme");
  EXPECT_EQ(rows[0].reason, kLinkOpportunityReason);
  EXPECT_EQ(rows[0].source_clicks, 2);
  EXPECT_EQ(rows[0].source_sessions, 1);
  EXPECT_EQ(rows[0].target_clicks, 10);
  EXPECT_EQ(rows[0].target_sessions, 3);
  // The title is testing::Page's default, since PutPage passed none.
  EXPECT_EQ(rows[0].source_title, "Title of " + kB);
  EXPECT_EQ(rows[0].target_result_id, URLUUID(kA));

  // A stored link from B to A, written with a trailing slash, settles it.
  store_.Links(kB, LinksTo({kA + "/"}));
  EXPECT_THAT(Opportunities(), IsEmpty());
}

TEST_F(LinkingTest, TitlesAreTopicsAndLimitZeroMeansOneHundred) {
  // With no entities, each page's only topic is its title, lower-cased to "same title".
  for (int i = 0; i < 102; ++i) {
    PutPage(absl::StrCat("https://example.com/same", i), {}, "Same Title");
  }
  // same7 is the only page with clicks, so it is the target. The other 101 pages are sources, cut
  // to 100 by the default limit.
  Traffic("https://example.com/same7", 50, 60, 0);
  std::vector<LinkOpportunityRow> rows = Opportunities();
  ASSERT_EQ(rows.size(), 100u);
  for (const LinkOpportunityRow& r : rows) {
    EXPECT_EQ(r.target_url, "https://example.com/same7");
    EXPECT_EQ(r.topic, "same title");
  }
  EXPECT_EQ(Opportunities(3).size(), 3u);
}

TEST_F(LinkingTest, TopicCoverageCountsPagesWithTraffic) {
  // Paris: A names it once, and B names it twice (differing case). Clicks are 10 + 2×3 = 16,
  // impressions 100 + 2×30 = 160, sessions 1 + 2×2 = 5.
  PutPage(kA, {{"Nansen"}, {"Paris"}, {}, {}, ""});
  PutPage(kB, {{}, {"paris", "Paris"}, {}, {"Race"}, ""});
  PutPage(kC, {{"Nansen"}, {}, {}, {}, ""});  // no traffic
  PutPage(kD);                             // traffic, no entities
  Traffic(kA, 10, 100, 1);
  // B's traffic is stored under a trailing-slash URL and still matches B.
  Traffic(kB + "/", 3, 30, 2);
  Traffic(kD, 99, 99, 99);
  // Pages are read newest first: A's spelling of Paris is met first.
  store_.SetUpdatedAt(kA, "2024-01-02 00:00:00");
  store_.SetUpdatedAt(kB, "2024-01-01 00:00:00");

  auto rows = TopicCoverage(store_.ctx(), store_.q(), store_.property_id());
  ASSERT_TRUE(rows.ok()) << rows.status();
  // Three rows: Paris, Nansen and Race. C gives Nansen no page because it has no traffic, and D
  // gives no row because it has no entities. The rows are ordered by clicks: 16, 10, 3.
  ASSERT_EQ(rows->size(), 3u);
  // B names Paris twice: its traffic counts twice.
  EXPECT_EQ((*rows)[0].topic, "Paris");
  EXPECT_THAT((*rows)[0].pages, ElementsAre(kA, kB));
  EXPECT_EQ((*rows)[0].total_clicks, 16);
  EXPECT_EQ((*rows)[0].total_impressions, 160);
  EXPECT_EQ((*rows)[0].total_sessions, 5);
  EXPECT_EQ((*rows)[1].topic, "Nansen");
  EXPECT_THAT((*rows)[1].pages, ElementsAre(kA));
  EXPECT_EQ((*rows)[2].topic, "Race");
  EXPECT_EQ((*rows)[2].total_clicks, 3);
}

TEST(CollectTopicsTest, EntitiesThenTitle) {
  model::Result r;
  // The title is trimmed, and it is the only topic while there are no entities.
  r.title = "  Home ";
  EXPECT_THAT(collectTopics(r), ElementsAre("Home"));
  r.extracted_entities = model::ExtractedEntities{{"P"}, {"L"}, {"O"}, {"E"}, ""};
  // Entities come first in people, places, organisations, events order; the title comes last.
  EXPECT_THAT(collectTopics(r), ElementsAre("P", "L", "O", "E", "Home"));
}

}  // namespace
}  // namespace orbisk::reports
