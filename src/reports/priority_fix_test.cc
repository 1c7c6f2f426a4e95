/*
 * Tests for the impact score, ranking, entry details, fix-list assembly and the database-backed
 * candidate and traffic readers. Small `Result` builders feed hand-computed cases to the pure
 * functions. `TestStore` seeds pages and analytics rows for the readers, which the tests then
 * compare with the pure ranking. The candidate tests use a `TestStore` property; the
 * bounded-ranking test uses `RankByImpact` over every candidate as the expected answer for
 * `TopImpactResults`.
 */
#include "reports/priority_fix.h"

#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "encoding/json.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using testing::Issue;

// Sets three of the four traffic figures and leaves impressions as they are; impressions are not
// part of the impact score.
model::Result WithTraffic(model::Result r, int64_t clicks, int64_t sessions = 0,
                          int64_t views = 0) {
  r.gsc_clicks = clicks;
  r.ga_sessions = sessions;
  r.ga_page_views = views;
  return r;
}

// Gives each page the ID "id-" plus its URL, so tests can check which stored page an entry's
// `ResultID` came from.
model::Result PageWith(const std::string& url, std::vector<model::VerificationIssue> seo,
                       std::vector<model::VerificationIssue> security = {}, int status = 200) {
  model::Result r = testing::Page(url, status);
  r.id = "id-" + url;
  r.seo_verification_errors = std::move(seo);
  r.security_verification_errors = std::move(security);
  return r;
}

TEST(ImpactScoreTest, WeighsIssuesByTraffic) {
  const model::Result one_error = PageWith("https://example.com/a", {Issue("meta", "error")});
  EXPECT_EQ(impactScoreForResult(one_error), 0) << "no traffic, no score";
  // One SEO error weighs 3, so the factor is 3 / 10 + 1 = 1.3; one click gives ln(1 + 1.5).
  EXPECT_DOUBLE_EQ(impactScoreForResult(WithTraffic(one_error, 1)), std::log(2.5) * 1.3);

  // 1.5 x 10 clicks + 20 sessions + 0.5 x 30 views = 50.
  model::Result mixed = WithTraffic(
      PageWith("https://example.com/b", {Issue("meta", "warning"), Issue("h1", "info"),
                                         Issue("x", "critical")},
               {Issue("security", "error"), Issue("security", "warning"),
                Issue("security", "info")}),
      10, 20, 30);
  // 1 + 0.25 + 0 + 4 + 2 + 0.5, plus 4 (status 500), 1.5 (3 redirects), 1 (slow).
  mixed.status_code = 500;
  mixed.redirect_count = 3;
  mixed.response_time_ms = 2001;
  // The critical SEO issue adds nothing. That gives 7.75 from the issues and 6.5 from status,
  // redirects and time, 14.25 in all.
  EXPECT_DOUBLE_EQ(impactScoreForResult(mixed), std::log(51) * (14.25 / 10 + 1));

  // A weight of 50 is capped at 40.
  std::vector<model::VerificationIssue> many(50, Issue("meta", "warning"));
  // 50 warnings weigh 50, capped at 40, so the factor is 40 / 10 + 1 = 5.
  EXPECT_DOUBLE_EQ(impactScoreForResult(WithTraffic(PageWith("https://example.com/c", many), 1)),
                   std::log(2.5) * 5);
  // Issues whose severities weigh nothing.
  EXPECT_EQ(impactScoreForResult(
                WithTraffic(PageWith("https://example.com/d", {Issue("meta", "")}), 100)),
            0);
  // The test expects 0 both for issues whose severities weigh nothing and for no issues at all,
  // even with 100 clicks.
  EXPECT_EQ(impactScoreForResult(WithTraffic(PageWith("https://example.com/e", {}), 100)), 0);
}

// "low" scores ln(8.5) x 1.025, and "tie" scores the same; "high" scores ln(751) x 1.3;
// "no-traffic" scores 0 and is dropped.
TEST(ImpactScoreTest, RankingDropsPagesWithoutScoreAndKeepsTiesInOrder) {
  const std::vector<model::Result> pages = {
      WithTraffic(PageWith("https://example.com/low", {Issue("meta", "info")}), 5),
      PageWith("https://example.com/no-traffic", {Issue("meta", "error")}),
      WithTraffic(PageWith("https://example.com/high", {Issue("meta", "error")}), 500),
      WithTraffic(PageWith("https://example.com/tie", {Issue("meta", "info")}), 5),
  };
  std::vector<std::string> urls;
  for (const model::Result& r : RankByImpact(pages)) urls.push_back(r.url);
  EXPECT_THAT(urls, ElementsAre("https://example.com/high", "https://example.com/low",
                                "https://example.com/tie"));
  urls.clear();
  // By issue weight alone, "no-traffic" and "high" tie at 3 and keep their input order. "low" and
  // "tie" tie at 0.25 and follow them.
  for (const model::Result& r : RankByScore(pages, crawlOnlyScoreForResult)) {
    urls.push_back(r.url);
  }
  EXPECT_THAT(urls, ElementsAre("https://example.com/no-traffic", "https://example.com/high",
                                "https://example.com/low", "https://example.com/tie"));
}

TEST(PriorityFixDetailsTest, EffortHintAndFixCategory) {
  struct Case {
    std::string name;
    std::string reason;
    int status;
    bool with_result;
    std::vector<model::VerificationIssue> seo;
    std::vector<model::VerificationIssue> security;
    std::string hint;
    std::string category;
  };
  // Broken pages get their hint from the status: 503 needs dev, 404 needs restoring, and 410 falls
  // through to the redirect-chain hint. Reason-driven entries get fixed hints. The scan stops at
  // the first issue that names a hint; canonical and security issues make the category technical.
  const std::vector<Case> cases = {
      {"server error", "broken", 503, true, {}, {}, "Needs dev — server error", "technical"},
      {"not found", "broken", 404, true, {}, {}, "Restore page or add redirect", "technical"},
      {"gone", "broken", 410, true, {}, {}, "Check redirect chain / server config", "technical"},
      {"orphan", "orphan", 200, true, {}, {}, "Add internal links from hub pages",
       "internal_links"},
      {"cannibalised", "cannibalization", 0, false, {}, {},
       "Consolidate or differentiate targeting", "consolidation"},
      {"no page", "high_impact", 0, false, {}, {}, "Review in page viewer", "content"},
      {"h1", "high_impact", 200, true, {Issue("h1", "error")}, {}, "Adjust H1 on page",
       "content"},
      {"title by field", "high_impact", 200, true, {Issue("meta", "warning", "Too long", "title")},
       {}, "Edit title tag in CMS", "content"},
      {"title by message", "high_impact", 200, true, {Issue("meta", "error", "Missing TITLE")},
       {}, "Edit title tag in CMS", "content"},
      {"description", "high_impact", 200, true,
       {Issue("meta", "error", "Missing meta description")}, {}, "Edit meta description in CMS",
       "content"},
      // A meta issue naming neither lets the scan go on.
      {"meta then jsonld", "high_impact", 200, true,
       {Issue("meta", "error", "Viewport missing"), Issue("jsonld", "error")}, {},
       "Fix structured data markup", "content"},
      {"canonical", "high_impact", 200, true, {Issue("images", "info"), Issue("canonical", "error")},
       {}, "Fix canonical tag", "technical"},
      // Open Graph issues name no hint, whatever their text says.
      {"open graph", "high_impact", 200, true,
       {Issue("open_graph", "info", "Missing og:title"), Issue("open_graph", "info")}, {},
       "Quick CMS fix", "content"},
      {"open graph, many", "high_impact", 200, true,
       {Issue("open_graph", "info"), Issue("open_graph", "info"), Issue("open_graph", "info")},
       {}, "Review issues in page viewer", "content"},
      {"security only", "high_impact", 200, true, {Issue("images", "info")},
       {Issue("security", "error")}, "Quick CMS fix", "technical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::Result page = PageWith("https://example.com/p", c.seo, c.security, c.status);
    PriorityFixItem item;
    item.URL = page.url;
    item.Reason = c.reason;
    item.StatusCode = c.status;
    item.IssueCount = static_cast<int>(c.seo.size() + c.security.size());
    // A previous count of -1 means no snapshot, so the delta must stay 0.
    enrichPriorityFixItem(&item, c.with_result ? &page : nullptr, -1);
    EXPECT_EQ(item.EffortHint, c.hint);
    EXPECT_EQ(item.FixCategory, c.category);
    EXPECT_EQ(item.NewIssuesDelta, 0);
  }
}

// Whitespace-only messages count as no message: the blank SEO error is passed over for the later
// SEO error with text.
TEST(PriorityFixDetailsTest, PrimaryIssuePrefersSeoErrorsWithText) {
  EXPECT_EQ(primaryIssueFromResult(PageWith(
                "u", {Issue("meta", "warning", "warn"), Issue("h1", "error", "  "),
                      Issue("h1", "error", "the error")},
                {Issue("security", "error", "sec")})),
            "the error");
  // An SEO error with an empty message yields to the first SEO issue of any severity that has
  // text.
  EXPECT_EQ(primaryIssueFromResult(
                PageWith("u", {Issue("meta", "error", ""), Issue("meta", "info", "info")})),
            "info");
  // With no SEO text, the first security issue with a non-empty message wins over the empty one
  // before it.
  EXPECT_EQ(primaryIssueFromResult(PageWith("u", {Issue("meta", "error", " ")},
                                            {Issue("s", "info", ""), Issue("s", "info", "sec")})),
            "sec");
  EXPECT_EQ(primaryIssueFromResult(PageWith("u", {})), "");
}

TEST(PriorityFixDetailsTest, WhyNow) {
  struct Case {
    std::string reason;
    int64_t clicks, sessions;
    int delta, issues;
    std::string primary;
    std::string why;
  };
  // Sessions appear at 800 but not at 499. A negative delta is never shown. Only high-impact
  // entries append the primary issue, and orphans ignore it. With no parts, a high-impact entry
  // says "open issue(s)" while the others say "issue(s) on page". A cannibalisation entry has one
  // part and so no "High impact: " prefix.
  const Case cases[] = {
      {"high_impact", 1500, 800, 0, 1, "Title missing",
       "High impact: 1.5k GSC clicks · 800 GA sessions · Title missing"},
      {"high_impact", 0, 499, 2, 7, "Title missing",
       "High impact: +2 issue(s) since last snapshot · Title missing"},
      {"high_impact", 12, 0, 2, 7, "",
       "High impact: 12 GSC clicks · +2 issue(s) since last snapshot"},
      {"high_impact", 0, 0, 0, 3, "", "3 open issue(s)"},
      {"high_impact", 0, 0, -1, 0, "", ""},
      {"broken", 4, 0, 0, 0, "", "High impact: 4 GSC clicks · broken page with search traffic"},
      {"broken", 0, 0, 0, 2, "", "2 issue(s) on page"},
      {"orphan", 7, 0, 0, 0, "", "High impact: 7 GSC clicks · orphan with search traffic"},
      {"orphan", 0, 0, 0, 1, "x", "1 issue(s) on page"},
      {"orphan", 0, 0, 0, 0, "", ""},
      {"cannibalization", 0, 0, -3, 0, "", "query split across multiple URLs"},
  };
  for (const Case& c : cases) {
    PriorityFixItem item;
    item.Reason = c.reason;
    item.GscClicks = c.clicks;
    item.GaSessions = c.sessions;
    item.NewIssuesDelta = c.delta;
    item.IssueCount = c.issues;
    item.PrimaryIssue = c.primary;
    EXPECT_EQ(buildWhyNow(item), c.why) << c.reason << " " << c.clicks;
  }
  // Values from 1000 up are divided by 1000 with one decimal, so 1234 becomes "1.2k" and 15000
  // becomes "15.0k".
  EXPECT_EQ(formatCompactInt(999), "999");
  EXPECT_EQ(formatCompactInt(1000), "1.0k");
  EXPECT_EQ(formatCompactInt(1234), "1.2k");
  EXPECT_EQ(formatCompactInt(15000), "15.0k");
}

class PriorityFixListTest : public ::testing::Test {
 protected:
  PriorityFixSources sources_;
};

TEST_F(PriorityFixListTest, ListsEachPageOnceInSourceOrder) {
  model::Result hot = WithTraffic(PageWith("https://example.com/hot", {Issue("meta", "error")},
                                           {}, 500),
                                  0);
  // Same merge key as `hot`, so this copy is skipped in the broken list.
  model::Result hot_again = hot;
  hot_again.url = "http://www.example.com/hot/";  // the same page by merge key
  sources_.high_impact = {hot};
  sources_.broken = {hot_again, PageWith(" https://example.com/gone ", {}, {}, 404)};
  // A blank URL trims to empty and is skipped, so the orphans add only "lonely".
  sources_.orphans = {PageWith("https://example.com/lonely", {Issue("meta", "info")}),
                      PageWith("  ", {})};
  // Traffic comes from the map by merge key. `hot` carries 0 clicks itself, so the map's 120
  // clicks and 1200 page views fill the entry.
  sources_.traffic["https://example.com/hot"] = {120, 4000, 900, 1200};
  sources_.traffic["https://example.com/gone"] = {3, 50, 0, 0};
  sources_.top_queries["https://example.com/hot"] = {"hot query", 80, 2.5};
  // `hot` had 0 issues in the snapshot and has 1 now, giving a delta of +1; `lonely` had 3 and has
  // 1, giving -2.
  sources_.snapshot_issues["https://example.com/hot"] = 0;
  sources_.snapshot_issues["https://example.com/lonely"] = 3;
  sources_.clusters = {
      {"q0", {{"https://example.com/gone", 1, 2, 3}}},
      {"q1", {{"http://example.com/gone", 1, 2, 3}, {"https://example.com/other", 1, 2, 3}}},
      {"q2", {}},
      {"q3", {{" https://example.com/split ", 5, 50, 4.5}}},
      {"q4", {{"https://example.com/split", 1, 1, 1}}},
  };
  // A limit of 0 falls back to 50. The lookup answers only for the trimmed "split" URL; every
  // other cluster page gets no stored page.
  const std::vector<PriorityFixItem> items = BuildPriorityFixList(
      sources_, 0, [](std::string_view url) -> std::optional<StoredPageRef> {
        if (url == "https://example.com/split") return StoredPageRef{"split-id", 200, ""};
        return std::nullopt;
      });

  ASSERT_EQ(items.size(), 5u);
  const PriorityFixItem& first = items[0];
  EXPECT_EQ(first.URL, "https://example.com/hot");
  EXPECT_EQ(first.Reason, "high_impact");
  EXPECT_EQ(first.ResultID, "id-https://example.com/hot");
  EXPECT_EQ(first.StatusCode, 500);
  EXPECT_EQ(first.GscClicks, 120);
  EXPECT_EQ(first.GaPageViews, 1200);
  EXPECT_EQ(first.TopQuery, "hot query");
  // Status 500 labels the entry "HTTP error" before any traffic check.
  EXPECT_EQ(first.IndexStatus, "HTTP error");
  EXPECT_EQ(first.NewIssuesDelta, 1);
  EXPECT_EQ(first.WhyNow,
            "High impact: 120 GSC clicks · 900 GA sessions · +1 issue(s) since last snapshot · msg");

  // With 3 clicks and no issues, the broken entry's why-now is the traffic part plus the reason
  // part.
  EXPECT_EQ(items[1].URL, "https://example.com/gone");
  EXPECT_EQ(items[1].Reason, "broken");
  EXPECT_EQ(items[1].EffortHint, "Restore page or add redirect");
  EXPECT_EQ(items[1].WhyNow, "High impact: 3 GSC clicks · broken page with search traffic");

  // No traffic entry for "lonely", hence "No GSC data". Its single issue gives the fallback
  // why-now, since orphans do not show the primary issue.
  EXPECT_EQ(items[2].URL, "https://example.com/lonely");
  EXPECT_EQ(items[2].NewIssuesDelta, -2);
  EXPECT_EQ(items[2].IndexStatus, "No GSC data");
  EXPECT_EQ(items[2].WhyNow, "1 issue(s) on page");

  // Cluster pages are told apart by their text: the first cluster's page is
  // listed (its text is the merge key listed), the second's is not, though
  // it is the same page. The cluster without pages is skipped, and the last
  // names a text listed already.
  EXPECT_EQ(items[3].URL, "http://example.com/gone");
  EXPECT_EQ(items[3].Reason, "cannibalization");
  EXPECT_EQ(items[3].ResultID, "");
  // No result and no stored page, but the map has traffic under the same merge key, so the page
  // counts as in Search Console but not crawled. q0 is skipped because its exact text was already
  // listed by the broken entry. q2 has no pages.
  EXPECT_EQ(items[3].IndexStatus, "In GSC (not crawled)");
  // q3's padded URL is trimmed and listed with the stored page's ID. Its own cluster figures do
  // not make it "In GSC", because the label reads the traffic map. q4 names the same trimmed text
  // and is skipped.
  EXPECT_EQ(items[4].URL, "https://example.com/split");
  EXPECT_EQ(items[4].ResultID, "split-id");
  EXPECT_EQ(items[4].IndexStatus, "No GSC data");
  EXPECT_EQ(items[4].FixCategory, "consolidation");
  EXPECT_EQ(items[4].Title, "");
  EXPECT_EQ(items[4].IssueCount, 0);

  // The limit stops the list after the page that reaches it.
  EXPECT_EQ(BuildPriorityFixList(sources_, 2, nullptr).size(), 2u);
}

// Fields marked omit-empty vanish at zero or "". `url`, `title`, `result_id` and `reason` are
// always written.
TEST_F(PriorityFixListTest, JSONLeavesOutEmptyFields) {
  PriorityFixItem item;
  item.URL = "https://example.com/a";
  item.Reason = "orphan";
  EXPECT_EQ(encoding::ToJSON(item),
            R"({"url":"https://example.com/a","title":"","result_id":"","reason":"orphan"})");
  item.TopQueryPosition = 2.5;
  item.NewIssuesDelta = -1;
  // Any non-zero value is kept, including a negative delta.
  EXPECT_EQ(encoding::ToJSON(item),
            R"({"url":"https://example.com/a","title":"","result_id":"","reason":"orphan",)"
            R"("top_query_position":2.5,"new_issues_delta":-1})");
}

// Pages come back newest first, with traffic matched by merge key rather than exact URL, and
// without bodies.
TEST(ImpactCandidatesTest, ReadsNewestPagesWithTrafficByMergeKey) {
  testing::TestStore store;
  model::Result a = PageWith("https://example.com/a", {Issue("meta", "error")});
  a.redirect_count = 3;
  a.response_time_ms = 2500;
  a.x_robots_tag = "noindex";
  store.Put(a);
  store.Put(PageWith("http://www.example.com/b", {}));
  // Giving `a` an older update time puts `b` ahead of it in the newest-first order.
  store.SetUpdatedAt("https://example.com/a", "2024-01-01 00:00:00");
  TrafficMap traffic;
  traffic["https://example.com/b"] = {7, 70, 3, 4};
  absl::StatusOr<std::vector<model::Result>> pages =
      ReadImpactCandidates(store.ctx(), store.q(), store.property_id(), traffic);
  ASSERT_TRUE(pages.ok()) << pages.status();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].url, "http://www.example.com/b");
  EXPECT_EQ((*pages)[0].gsc_clicks, 7);
  EXPECT_EQ((*pages)[0].ga_page_views, 4);
  const model::Result& read = (*pages)[1];
  EXPECT_EQ(read.id, URLUUID("https://example.com/a"));
  EXPECT_EQ(read.title, "Title of https://example.com/a");
  EXPECT_EQ(read.redirect_count, 3);
  EXPECT_EQ(read.response_time_ms, 2500);
  EXPECT_EQ(read.x_robots_tag, "noindex");
  EXPECT_EQ(read.seo_verification_errors, a.seo_verification_errors);
  // No traffic entry for `a`, so its figures stay 0 even though it has issues.
  EXPECT_EQ(read.gsc_clicks, 0);
  EXPECT_TRUE(read.html.empty());
}

// The bounded ranking gives what ranking every candidate gives, ties and
// all, however many pages are asked for.
TEST(ImpactCandidatesTest, TopPagesAreTheFirstOfTheFullRanking) {
  testing::TestStore store;
  TrafficMap traffic;
  // 40 pages with (i x 7) % 13 issues each, a 404 on every ninth page, and traffic on four of
  // every five. This yields ties, zero scores and pages dropped for having no traffic.
  for (int i = 0; i < 40; ++i) {
    const std::string url = absl::StrCat("https://example.com/p", i);
    std::vector<model::VerificationIssue> seo;
    for (int j = 0; j < (i * 7) % 13; ++j) seo.push_back(Issue("meta", j % 3 ? "info" : "error"));
    model::Result page = PageWith(url, seo, {}, i % 9 == 0 ? 404 : 200);
    store.Put(page);
    store.SetUpdatedAt(page.url, absl::StrCat("2024-01-01 00:00:", 10 + i));
    // Some pages share their traffic, so some scores tie.
    if (i % 5 != 0) traffic[page.url] = {(i * 37) % 11 * 10, 0, (i % 4) * 25, 0};
  }
  auto all = ReadImpactCandidates(store.ctx(), store.q(), store.property_id(), traffic);
  ASSERT_TRUE(all.ok()) << all.status();
  std::vector<std::string> want;
  for (const model::Result& r : RankByImpact(*all)) want.push_back(r.url);
  ASSERT_GT(want.size(), 20u);
  // k = 100 exceeds the ranked count, so the whole ranking is expected.
  for (int k : {1, 3, 10, 25, 100}) {
    SCOPED_TRACE(k);
    auto top = TopImpactResults(store.ctx(), store.q(), store.property_id(), traffic, k);
    ASSERT_TRUE(top.ok()) << top.status();
    std::vector<std::string> got;
    for (const model::Result& r : *top) got.push_back(r.url);
    EXPECT_EQ(got, std::vector<std::string>(want.begin(),
                                            want.begin() + std::min<size_t>(k, want.size())));
    // Returned pages must carry their traffic and their issue lists, since only issue-bearing
    // pages score above 0.
    for (const model::Result& r : *top) {
      EXPECT_EQ(r.ga_sessions, traffic[r.url].sessions) << r.url;
      EXPECT_FALSE(r.seo_verification_errors.empty()) << r.url;
    }
  }
  // An empty traffic map means no page can score, so nothing is read.
  EXPECT_TRUE(TopImpactResults(store.ctx(), store.q(), store.property_id(), {}, 5)->empty());
}

// Rows from several URL forms of one page fold into one merge key, taking the largest of each
// figure.
TEST(ImpactCandidatesTest, TrafficIsTheLargestFigureOfEachMergeKey) {
  testing::TestStore store;
  auto put = [&](const std::string& url, const std::string& source, int64_t a, int64_t b) {
    storage::UpsertAnalyticsCacheParams p;
    p.property_id = store.property_id();
    p.url = url;
    p.source = source;
    if (source == "gsc") {
      p.clicks = a;
      p.impressions = b;
    } else {
      p.sessions = a;
      p.page_views = b;
    }
    ASSERT_TRUE(store.q().UpsertAnalyticsCache(store.ctx(), p).ok());
  };
  put("https://example.com/a", "gsc", 5, 10);
  // Same merge key as the row above: clicks take max(5, 3) = 5 and impressions take max(10, 40) =
  // 40.
  put("http://www.example.com/a/", "gsc", 3, 40);
  put("https://example.com/a", "ga4", 7, 9);
  put("https://example.com/b", "ga4", 1, 2);
  // A source other than "gsc" and "ga4" is ignored, which leaves two keys.
  put("https://example.com/c", "bing", 100, 100);
  const TrafficMap traffic = PriorityFixTraffic(store.ctx(), store.db(), store.property_id());
  EXPECT_EQ(traffic.at("https://example.com/a"), (PageTraffic{5, 40, 7, 9}));
  EXPECT_EQ(traffic.at("https://example.com/b"), (PageTraffic{0, 0, 1, 2}));
  EXPECT_EQ(traffic.size(), 2u);
  // A null database yields an empty map rather than an error.
  EXPECT_TRUE(PriorityFixTraffic(store.ctx(), nullptr, store.property_id()).empty());
}

}  // namespace
}  // namespace orbisk::reports
