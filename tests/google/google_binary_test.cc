// Runs the built `orbisk properties configure` and `orbisk crawl` and checks
// what they print and store: the property's Search Console site and GA4
// property, and the sample site's sitemap after a crawl.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

using ::testing::HasSubstr;

// Each test starts from a fresh sandbox that holds one property, id 1, named Shop, with neither a
// Search Console site nor a GA4 property set.
class ConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(box_.Run({"properties", "create", "Shop", "http://127.0.0.1:9/"}).status, 0);
  }
  // Reads property 1's two Google columns as "site|property", and the expectations write a NULL
  // column as "<null>". Taking row 0 relies on property 1 existing, which SetUp guarantees.
  std::string Stored() {
    return QueryRows(box_.DefaultDB(),
                     "SELECT gsc_site_url, ga_property_id FROM properties WHERE id = 1")[0][0] +
           "|" +
           QueryRows(box_.DefaultDB(),
                     "SELECT gsc_site_url, ga_property_id FROM properties WHERE id = 1")[0][1];
  }
  Sandbox box_;
};

TEST_F(ConfigureTest, WritesWhatIsGivenAndKeepsTheRest) {
  // The spaces around the site are trimmed, so both the output and the stored value show
  // sc-domain:shop.example without them.
  RunResult r = box_.Run({"properties", "configure", "-property-id", "1", "-gsc-site",
                          " sc-domain:shop.example ", "-ga-property", "properties/123456"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Property 1 (Shop): Search Console site sc-domain:shop.example, GA4 property "
            "properties/123456\n");
  EXPECT_EQ(Stored(), "sc-domain:shop.example|properties/123456");

  // With property 1 as the default, configure needs no -property-id. Giving only -gsc-site
  // replaces the site and keeps the GA4 property set above.
  ASSERT_EQ(box_.Run({"properties", "use", "1"}).status, 0);
  r = box_.Run({"properties", "configure", "-gsc-site", "https://shop.example/blog/", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "id": 1,
  "name": "Shop",
  "url": "http://127.0.0.1:9/",
  "gsc_site_url": "https://shop.example/blog/",
  "ga_property_id": "properties/123456"
}
)");
  // An empty value clears the field. CSV prints an empty last cell, and the column is stored as
  // NULL rather than as an empty string.
  r = box_.Run({"properties", "configure", "-ga-property", "", "-o", "csv"});
  EXPECT_EQ(r.out,
            "id,name,url,gsc_site_url,ga_property_id\n1,Shop,http://127.0.0.1:9/,"
            "https://shop.example/blog/,\n");
  EXPECT_EQ(Stored(), "https://shop.example/blog/|<null>");
  // YAML shows the cleared site as an empty quoted string while the database holds NULL, so both
  // fields are now cleared.
  r = box_.Run({"properties", "configure", "-gsc-site", "", "-o", "yaml"});
  EXPECT_THAT(r.out, HasSubstr("gsc_site_url: \"\"\n"));
  EXPECT_EQ(Stored(), "<null>|<null>");
}

// Every case targets property 1 unless it adds its own -property-id, and a refused case must print
// nothing on standard output.
TEST_F(ConfigureTest, RefusesWhatCannotBeASiteOrProperty) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{}, 1, "orbisk properties configure: nothing to change (give -gsc-site and/or -ga-property)\n"},
      {{"-gsc-site", "shop.example"},
       1,
       "invalid Search Console site \"shop.example\": use a URL prefix such as "
       "https://example.com/ or a domain property such as sc-domain:example.com"},
      {{"-gsc-site", "sc-domain:"}, 1, "invalid Search Console site \"sc-domain:\""},
      {{"-gsc-site", "https://shop.example/\n"}, 0, ""},
      {{"-gsc-site", "ftp://shop.example/"}, 1, "invalid Search Console site"},
      {{"-ga-property", "UA-1234-1"}, 1,
       "invalid GA4 property id \"UA-1234-1\": use the numeric id, such as 123456789"},
      {{"-ga-property", "properties/"}, 1, "invalid GA4 property id"},
      {{"-ga-property", "12", "-property-id", "7"}, 1, "get property 7: sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"properties", "configure", "-property-id", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = box_.Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The one accepted case has no message to check.
    if (c.status == 0) continue;
    EXPECT_EQ(r.out, "");
    // A message ending in a newline must be the whole of standard error. Any other message is a
    // prefix of the fatal message, taken from FatalMessageAndHint if that parses, else from
    // FatalMessage, else from the raw standard error.
    if (c.message.back() == '\n') {
      EXPECT_EQ(r.err, c.message);
    } else {
      EXPECT_THAT(FatalMessageAndHint(r.err).value_or(std::make_pair(
                      FatalMessage(r.err).value_or(r.err), std::string()))
                      .first,
                  ::testing::StartsWith(c.message));
    }
  }
  EXPECT_EQ(Stored(), "https://shop.example/|<null>");
}

TEST(CrawlSitemapTest, ACompletedCrawlStoresTheSitesSitemap) {
  SampleSite site;
  ASSERT_FALSE(site.url().empty());
  Sandbox box;
  site.ServeVocabularyTo(box);
  ASSERT_EQ(box.Run({"properties", "create", "Northwind", site.url()}).status, 0);
  RunResult r = box.Run({"crawl", "-property-id", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sitemap summary is printed just before the closing line.
  EXPECT_THAT(r.out, HasSubstr("\nSitemaps: stored 24 URLs from 1 sitemap file.\nCrawl completed.\n"));
  const std::string db = box.DefaultDB();
  // Reads the single sitemap row with its fields joined by spaces. The last figure is 1 because
  // "raw_xml IS NOT NULL" yields 1 when the XML was kept.
  EXPECT_EQ(QueryValue(db, "SELECT url || ' ' || type || ' ' || source || ' ' || status_code || "
                           "' ' || url_count || ' ' || (raw_xml IS NOT NULL) FROM sitemaps"),
            absl::StrCat(site.url(), "sitemap.xml urlset default 200 24 1"));
  // The gloves page is listed but was never published; sale and privacy are
  // crawled only.
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM sitemap_urls su WHERE NOT EXISTS (SELECT 1 FROM "
                           "scrape_results sr WHERE rtrim(sr.url, '/') = rtrim(su.url, '/'))"),
            "1");
  EXPECT_EQ(QueryValue(db, "SELECT lastmod FROM sitemap_urls LIMIT 1"), "2026-03-01");

  // A second crawl replaces the set rather than adding to it.
  r = box.Run({"crawl", "-property-id", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The counts after the second crawl are still 24 URLs and 1 sitemap, not 48 and 2.
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM sitemap_urls"), "24");
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM sitemaps"), "1");
}

}  // namespace
}  // namespace orbisk::testing
