/*
 * Exercises the change-alert checks on hand-built inputs, and, through a TestStore database, the
 * readers that gather those inputs, the report that wraps them and the baseline capture. The pure
 * tests start from Quiet() and change one input at a time, so each case expects exactly one alert:
 * the one that fired or the single "No critical changes". The store tests put pages, sitemaps,
 * page-speed rows and robots.txt into the store. They capture a baseline, save it, then change the
 * store and check which alerts the report lists and in what order.
 */
#include "reports/change_alerts.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"
#include "storage/settings.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::Page;
using testing::TestStore;

// Keeps the titles in alert order, so ElementsAre checks both which checks fired and their
// sequence.
std::vector<std::string> Titles(const std::vector<ChangeAlert>& alerts) {
  std::vector<std::string> titles;
  for (const ChangeAlert& a : alerts) titles.push_back(a.Title);
  return titles;
}

// A baseline with only a capture time, which CheckChanges requires. Its empty digest, zero sitemap
// count, empty noindex list and empty CWV map leave every check silent, so each test turns on only
// the check it sets up.
ChangeCheckInputs Quiet() {
  ChangeCheckInputs in;
  in.baseline.captured_at = "2024-05-01T10:00:00Z";
  return in;
}

// Equal text gives equal digests and different text different ones; the fixed expectations pin the
// 16-digit lowercase form.
TEST(HashTextTest, FirstEightBytesOfSHA256) {
  EXPECT_EQ(hashText(""), "e3b0c44298fc1c14");
  EXPECT_EQ(hashText("User-agent: *\nDisallow:\n"), hashText("User-agent: *\nDisallow:\n"));
  EXPECT_NE(hashText("a"), hashText("b"));
  EXPECT_EQ(hashText("abc"), "ba7816bf8f01cfea");
}

TEST(CheckChangesTest, QuietBaselineSaysNoCriticalChanges) {
  std::vector<ChangeAlert> alerts = CheckChanges(Quiet());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], (ChangeAlert{"info", "ok", "No critical changes",
                                    "Nothing unusual compared to the last crawl baseline.", "",
                                    ""}));
}

// The robots check fires only when the baseline has a digest, content was read and that content's
// digest differs from the baseline's. The warning severity and the full message are checked once.
TEST(CheckChangesTest, Robots) {
  ChangeCheckInputs in = Quiet();
  in.baseline.robots_hash = hashText("User-agent: *\nDisallow:\n");
  in.robots_content = "User-agent: *\nDisallow:\n";
  EXPECT_THAT(Titles(CheckChanges(in)), ElementsAre("No critical changes"));

  in.robots_content = "User-agent: *\nDisallow: /\n";
  std::vector<ChangeAlert> alerts = CheckChanges(in);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Severity, "warning");
  EXPECT_EQ(alerts[0].Category, "robots");
  EXPECT_EQ(alerts[0].Message,
            "robots.txt content differs from the last crawl baseline. Review disallow rules and "
            "sitemap directives.");

  // A missing stored record reads as empty content and differs; a failed
  // read or a baseline without a digest skips the check.
  in.robots_content = "";
  EXPECT_THAT(Titles(CheckChanges(in)), ElementsAre("robots.txt changed"));
  in.robots_content.reset();
  EXPECT_THAT(Titles(CheckChanges(in)), ElementsAre("No critical changes"));
  in.robots_content = "changed";
  in.baseline.robots_hash.clear();
  EXPECT_THAT(Titles(CheckChanges(in)), ElementsAre("No critical changes"));
}

// The drop alert fires from a 5% fall: 100 to 95 fires and 100 to 96 does not. A rise, 100 to 0
// and a baseline of 0 do not fire. The percentage in the message is rounded: 3 to 2 is 33.3%,
// shown as 33, and 1000 to 1 is 99.9%, shown as 100.
TEST(CheckChangesTest, SitemapDrop) {
  struct Case {
    int64_t before, now;
    std::string message;  // "" when no alert
  } cases[] = {
      {100, 95,
       "Sitemap URLs fell from 100 to 95 (5%). URLs may have been removed or sitemaps failed to "
       "refresh."},
      {100, 96, ""},
      {100, 120, ""},
      {100, 0, ""},
      {0, 50, ""},
      {3, 2, "Sitemap URLs fell from 3 to 2 (33%). URLs may have been removed or sitemaps "
             "failed to refresh."},
      {1000, 1, "Sitemap URLs fell from 1000 to 1 (100%). URLs may have been removed or "
                "sitemaps failed to refresh."},
  };
  for (const Case& c : cases) {
    ChangeCheckInputs in = Quiet();
    in.baseline.sitemap_url_count = c.before;
    in.sitemap_total = c.now;
    std::vector<ChangeAlert> alerts = CheckChanges(in);
    ASSERT_EQ(alerts.size(), 1u);
    if (c.message.empty()) {
      EXPECT_EQ(alerts[0].Category, "ok") << c.before << " -> " << c.now;
    } else {
      EXPECT_EQ(alerts[0].Category, "sitemap") << c.before << " -> " << c.now;
      EXPECT_EQ(alerts[0].Title, "Sitemap URL count dropped");
      EXPECT_EQ(alerts[0].Message, c.message);
    }
  }
}

// Only a page that is noindex now, is absent from the baseline's noindex URLs and has at least 5
// cached clicks fires. Page a with 5 clicks fires and b with 4 does not. Page old has 500 clicks
// but matches the baseline's www-and-slash spelling by URL key. Page c is not noindex.
TEST(CheckChangesTest, NewNoindexOnTrafficPages) {
  ChangeCheckInputs in = Quiet();
  in.baseline.noindex_urls = {"http://www.example.com/old/"};
  in.pages["https://example.com/a"] = {"https://example.com/a", "A", "id-a", true, 200};
  in.pages["https://example.com/b"] = {"https://example.com/b", "B", "id-b", true, 200};
  in.pages["https://example.com/old"] = {"https://example.com/old", "Old", "id-o", true, 200};
  in.pages["https://example.com/c"] = {"https://example.com/c", "C", "id-c", false, 200};
  in.gsc["https://example.com/a"].clicks = 5;
  in.gsc["https://example.com/b"].clicks = 4;
  in.gsc["https://example.com/old"].clicks = 500;
  in.gsc["https://example.com/c"].clicks = 500;
  std::vector<ChangeAlert> alerts = CheckChanges(in);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], (ChangeAlert{"critical", "noindex", "New noindex on traffic page",
                                    "Page gained a noindex directive but had 5 GSC clicks in "
                                    "cache.",
                                    "https://example.com/a", "id-a"}));
}

// A turn from pass to fail fires as a regression even when LCP improved (2000 to 1500). Otherwise
// LCP must grow by at least 25%: 2000 to 2500 fires and 2000 to 2499 does not. A reference or
// current LCP of 0 silences the check, even for pass to fail.
TEST(CheckChangesTest, CoreWebVitals) {
  struct Case {
    storage::CWVRef ref;
    cwvSample now;
    std::string title;  // "" when no alert
    std::string message;
  } cases[] = {
      {{2000, true}, {1500, false}, "Core Web Vitals regressed",
       "Mobile CWV went from pass to fail (LCP 2000ms → 1500ms)."},
      {{2000, true}, {2500, true}, "LCP slowed significantly",
       "Mobile LCP increased from 2000ms to 2500ms (≥25% slower)."},
      {{2000, false}, {2600, false}, "LCP slowed significantly",
       "Mobile LCP increased from 2000ms to 2600ms (≥25% slower)."},
      {{2000, true}, {2499, true}, "", ""},
      {{0, true}, {9000, false}, "", ""},
      {{2000, true}, {0, false}, "", ""},
  };
  for (const Case& c : cases) {
    ChangeCheckInputs in = Quiet();
    in.baseline.page_cwv["https://example.com/p"] = c.ref;
    in.cwv["https://example.com/p"] = c.now;
    std::vector<ChangeAlert> alerts = CheckChanges(in);
    ASSERT_EQ(alerts.size(), 1u);
    if (c.title.empty()) {
      EXPECT_EQ(alerts[0].Category, "ok") << c.ref.lcp_ms << " -> " << c.now.LCPMs;
      continue;
    }
    EXPECT_EQ(alerts[0].Title, c.title) << c.ref.lcp_ms << " -> " << c.now.LCPMs;
    EXPECT_EQ(alerts[0].Message, c.message);
    // Without a stored page the key stands for the URL.
    EXPECT_EQ(alerts[0].URL, "https://example.com/p");
    EXPECT_EQ(alerts[0].ResultID, "");
  }
}

// With every check firing at once the alerts come out robots, sitemap, noindex, CWV. The content
// differs from the baseline digest, the sitemap falls 90%, and page p is newly noindex with 50
// clicks and went from pass to fail. Because p has a stored page, the CWV alert takes that page's
// URL (the www spelling, not the key) and its result id.
TEST(CheckChangesTest, ChecksKeepTheirOrder) {
  ChangeCheckInputs in = Quiet();
  in.baseline.robots_hash = "0000000000000000";
  in.robots_content = "x";
  in.baseline.sitemap_url_count = 10;
  in.sitemap_total = 1;
  in.baseline.page_cwv["https://example.com/p"] = {1000, true};
  in.cwv["https://example.com/p"] = {3000, false};
  in.pages["https://example.com/p"] = {"https://www.example.com/p", "P", "id-p", true, 200};
  in.gsc["https://example.com/p"].clicks = 50;
  std::vector<ChangeAlert> alerts = CheckChanges(in);
  EXPECT_THAT(alerts, ElementsAre(Field(&ChangeAlert::Category, "robots"),
                                  Field(&ChangeAlert::Category, "sitemap"),
                                  Field(&ChangeAlert::Category, "noindex"),
                                  Field(&ChangeAlert::Category, "cwv")));
  EXPECT_EQ(alerts[3].URL, "https://www.example.com/p");
  EXPECT_EQ(alerts[3].ResultID, "id-p");
}

// Runs GetChangeAlerts against a TestStore database. SetBaseline saves a baseline through the
// settings store, and Alerts uses a fixed check time and expects success.
class ChangeAlertsStoreTest : public ::testing::Test {
 protected:
  void SetBaseline(const storage::MonitorBaseline& b) {
    ASSERT_TRUE(
        storage::SetPropertyMonitorBaseline(store_.ctx(), store_.db(), store_.property_id(), b)
            .ok());
  }
  ChangeAlertsReport Alerts(const google::CachedMetricsMap& gsc = {}) {
    ChangeAlertsReport report;
    absl::Status s = GetChangeAlerts(store_.ctx(), store_.db(), store_.property_id(), gsc,
                                     "2024-05-02T08:00:00Z", &report);
    EXPECT_TRUE(s.ok()) << s;
    return report;
  }
  TestStore store_;
};

// Without a stored baseline the report holds only the baseline alert and keeps the check time.
// Because BaselineAt is empty, baseline_at is left out of the JSON. A stored setting whose
// captured_at is a number rather than a string makes the report fail instead of falling back.
TEST_F(ChangeAlertsStoreTest, WithoutBaselineOnlyTheBaselineAlert) {
  ChangeAlertsReport report = Alerts();
  EXPECT_EQ(report.BaselineAt, "");
  EXPECT_EQ(report.CheckedAt, "2024-05-02T08:00:00Z");
  ASSERT_EQ(report.Alerts.size(), 1u);
  EXPECT_EQ(report.Alerts[0].Title, "No baseline yet");
  EXPECT_EQ(report.Alerts[0].Message,
            "Run a crawl to capture a baseline — change alerts compare against the last "
            "completed crawl.");
  EXPECT_EQ(encoding::ToJSON(report).find("baseline_at"), std::string::npos);

  // A baseline that does not decode fails the report.
  store_.Exec("INSERT INTO app_settings (key, value_json) VALUES (?, '{\"captured_at\":7}')",
              {"property_monitor_baseline:" + std::to_string(store_.property_id())});
  ChangeAlertsReport failed;
  EXPECT_FALSE(GetChangeAlerts(store_.ctx(), store_.db(), store_.property_id(), {}, "now",
                               &failed)
                   .ok());
}

// Checks each reader on a small store, then that a baseline captured from it and saved reports no
// change, then that later edits surface. The hidden page is noindex through a mixed-case
// directive; the shown page, with only nofollow, is not. The sitemaps total 60 + 40 = 100. Of the
// page-speed rows, the desktop row is ignored, the two mobile spellings of /other merge, and the
// elsewhere row belongs to no page of the property.
TEST_F(ChangeAlertsStoreTest, ReadsStoredStateAndCapturesIt) {
  model::Result noindex = Page("https://example.com/hidden");
  noindex.x_robots_tag = "NoIndex, nofollow";
  store_.Put(noindex);
  model::Result plain = Page("https://example.com/shown", 404);
  plain.x_robots_tag = "nofollow";
  store_.Put(plain);
  store_.Put(Page("https://example.com/other"));
  store_.Exec("INSERT INTO sitemaps (property_id, url, type, source, url_count) VALUES "
              "(?, 'https://example.com/a.xml', 'urlset', 'robots', 60), "
              "(?, 'https://example.com/b.xml', 'urlset', 'robots', 40)",
              {std::to_string(store_.property_id()), std::to_string(store_.property_id())});
  store_.Exec("INSERT INTO pagespeed_cache (url, strategy, crux_lcp_ms, "
              "core_web_vitals_assessment) VALUES "
              "('https://example.com/other', 'mobile', 2000, 'PASS'), "
              "('http://www.example.com/other/', 'mobile', 1800, 'FAIL'), "
              "('https://example.com/other', 'desktop', 9000, 'FAIL'), "
              "('https://elsewhere.example/', 'mobile', 1000, 'PASS')");
  ASSERT_TRUE(storage::SetPropertyRobotsInStore(store_.ctx(), store_.db(), store_.property_id(),
                                                "User-agent: *\nDisallow:\n", "t")
                  .ok());

  ScrapeMetaMap pages = scrapeMetaByURLKey(store_.ctx(), store_.db(), store_.property_id());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(pages["https://example.com/hidden"].noindex);
  EXPECT_FALSE(pages["https://example.com/shown"].noindex);
  EXPECT_EQ(pages["https://example.com/shown"].status, 404);
  EXPECT_EQ(pages["https://example.com/hidden"].title, "Title of https://example.com/hidden");
  EXPECT_EQ(pages["https://example.com/hidden"].resultID, URLUUID("https://example.com/hidden"));

  // Two rows of one key: the larger LCP, passing only if both pass.
  CWVSampleMap samples = pagespeedSamplesByURL(store_.ctx(), store_.db());
  // 2000 is the larger of the two mobile LCPs, and the FAIL row makes the merged sample fail.
  EXPECT_EQ(samples["https://example.com/other"], (cwvSample{2000, false}));

  storage::MonitorBaseline base =
      CaptureMonitorBaseline(store_.ctx(), store_.db(), store_.property_id(), "T0");
  EXPECT_EQ(base.captured_at, "T0");
  EXPECT_EQ(base.robots_hash, hashText("User-agent: *\nDisallow:\n"));
  EXPECT_EQ(base.sitemap_url_count, 100);
  EXPECT_THAT(base.noindex_urls, ElementsAre("https://example.com/hidden"));
  ASSERT_EQ(base.page_cwv.size(), 1u);  // the other site's sample is not the property's
  EXPECT_EQ(base.page_cwv["https://example.com/other"].lcp_ms, 2000);
  EXPECT_FALSE(base.page_cwv["https://example.com/other"].pass);

  // Compared with itself nothing changed.
  SetBaseline(base);
  google::CachedMetricsMap gsc;
  // Clicks on a page that was already noindex at capture do not make it new.
  gsc["https://example.com/hidden"].clicks = 90;
  ChangeAlertsReport report = Alerts(gsc);
  EXPECT_EQ(report.BaselineAt, "T0");
  EXPECT_THAT(Titles(report.Alerts), ElementsAre("No critical changes"));

  // The shown page turns noindex and the sitemaps shrink.
  plain.x_robots_tag = "noindex";
  store_.Put(plain);
  gsc["https://example.com/shown"].clicks = 12;
  // b.xml falls from 40 to 10, so the total goes from 100 to 70, a 30% drop, which fires before
  // the noindex alert.
  store_.Exec("UPDATE sitemaps SET url_count = 10 WHERE url = 'https://example.com/b.xml'");
  report = Alerts(gsc);
  EXPECT_THAT(Titles(report.Alerts),
              ElementsAre("Sitemap URL count dropped", "New noindex on traffic page"));
  EXPECT_EQ(report.Alerts[1].URL, "https://example.com/shown");
}

// Inserts 10001 pages (i from 0 to 10000) and backdates only p0, also marking it noindex. Its
// absence shows that the cut keeps the newest pages by updated_at.
TEST_F(ChangeAlertsStoreTest, OnlyTheNewestTenThousandPagesCount) {
  // The page listing takes the most recently updated pages; the 10001st
  // (oldest) is not looked at.
  store_.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
              "INSERT INTO scrape_results (id, property_id, url) "
              "SELECT 'id' || i, ?, 'https://example.com/p' || i FROM n",
              {std::to_string(store_.property_id())});
  store_.Exec("UPDATE scrape_results SET updated_at = '2020-01-01 00:00:00', "
              "x_robots_tag = 'noindex' WHERE url = 'https://example.com/p0'");
  ScrapeMetaMap pages = scrapeMetaByURLKey(store_.ctx(), store_.db(), store_.property_id());
  EXPECT_EQ(pages.size(), 10000u);
  EXPECT_FALSE(pages.contains("https://example.com/p0"));
}

}  // namespace
}  // namespace orbisk::reports
