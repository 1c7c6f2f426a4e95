#include "reports/indexation.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "net/curl_transport.h"
#include "reports/test_store.h"
#include "storage/sitemaps.h"
#include "support/loopback.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::reports {
namespace {

// Copies the message so that it can be compared with a string literal.
std::string Msg(const absl::Status& s) { return std::string(s.message()); }

using ::orbisk::testing::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::Page;
using testing::TestStore;

TEST(IndexStatusLabelTest, FirstMatchWins) {
  struct Case {
    std::string robots;
    int status;
    bool gsc, crawled, sitemap;
    std::string label;
  };
  // The first two cases show that noindex wins over status, GSC data and crawl state. The last two
  // show that status 0 gives no error label for an uncrawled URL.
  const Case cases[] = {
      {" NoIndex, nofollow ", 200, true, true, true, "Noindex"},
      {"noindex", 0, false, false, true, "Noindex"},
      {"", 404, true, true, true, "HTTP error"},
      {"", 0, false, true, false, "HTTP error"},
      {"", 200, true, true, false, "In GSC"},
      {"nofollow", 200, false, true, true, "No GSC data"},
      {"", 301, false, true, false, "Not in sitemap"},
      {"", 0, true, false, true, "In GSC (not crawled)"},
      {"", 0, false, false, true, "Sitemap only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indexStatusLabel(c.robots, c.status, c.gsc, c.crawled, c.sitemap), c.label)
        << c.robots << " " << c.status;
  }
}

class CoverageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::Result home = Page("https://example.com/");
    // Two SEO issues plus one security issue give the home row an IssueCount of 3.
    home.seo_verification_errors = {testing::Issue("meta", "error"),
                                    testing::Issue("meta", "warning")};
    home.security_verification_errors = {testing::Issue("security", "warning")};
    store_.Put(home);
    store_.Put(Page("https://example.com/b"));
    store_.Put(Page("https://example.com/c"));
    store_.Put(Page("https://example.com/d"));
    // A crawled page with status 404, which should get "HTTP error".
    store_.Put(Page("https://example.com/e", 404));
    model::Result hidden = Page("https://example.com/f", 200);
    hidden.x_robots_tag = "noindex, nofollow";
    store_.Put(hidden);
    Sitemap({"https://example.com/", "http://www.example.com/b/", "https://example.com/c#top",
             "https://example.com/f", "http://www.example.com/Only/", "https://example.com/gone"});
    Cache("https://example.com", "gsc", 3, 40, 0, 0);
    Cache("https://www.example.com/b/", "gsc", 0, 12, 0, 0);
    Cache("https://example.com/e", "gsc", 2, 9, 0, 0);
    Cache("https://example.com/Only", "gsc", 0, 5, 0, 0);
    Cache("https://example.com/d", "ga4", 0, 0, 7, 8);
  }

  void Sitemap(const std::vector<std::string>& urls) {
    storage::SitemapFileRow file;
    file.url = "https://example.com/sitemap.xml";
    file.type = "urlset";
    file.source = "default";
    // emplace_back() makes a fresh entry and sets only its URL.
    for (const std::string& u : urls) file.urls.emplace_back().url = u;
    ASSERT_TRUE(
        storage::ReplacePropertySitemaps(store_.ctx(), store_.db(), store_.property_id(), {file})
            .ok());
  }
  void Cache(const std::string& url, const std::string& source, int clicks, int impressions,
             int sessions, int views) {
    // The numbers are written into the SQL text, while the URL and source are bound as parameters.
    store_.Exec(absl::StrCat("INSERT INTO analytics_page_cache (property_id, url, source, clicks, "
                             "impressions, sessions, page_views) VALUES (",
                             store_.property_id(), ", ?, ?, ", clicks, ", ", impressions, ", ",
                             sessions, ", ", views, ")"),
                {url, source});
  }

  // A limit of 0 means the default of 200, and category "" means no filter.
  absl::StatusOr<IndexationCoverageSummary> Coverage(int32_t limit = 0,
                                                     std::string_view category = "") {
    return IndexationCoverageForProperty(store_.ctx(), store_.q(), analytics_,
                                         store_.property_id(), limit, "", "", category);
  }

  // Members are built in declaration order. The token is unset before analytics_ exists, and
  // store_ comes before analytics_, which takes its context, queries and database.
  ScopedEnv no_token_{google::kServiceTokenEnv, std::nullopt};
  TestStore store_;
  google::AnalyticsService analytics_{store_.ctx(), &store_.q(), store_.db()};
};

TEST_F(CoverageTest, RowsCountsAndLabels) {
  absl::StatusOr<IndexationCoverageSummary> s = Coverage();
  ASSERT_TRUE(s.ok()) << s.status();
  std::vector<std::tuple<std::string, std::string, std::string, int64_t, int>> got;
  for (const IndexationCoverageRow& r : s->Rows) {
    got.emplace_back(r.URL, r.Category, r.IndexStatus, r.GscClicks + r.GaSessions, r.IssueCount);
  }
  // /d (7 sessions), home (3 clicks) and /e (2 clicks) lead the list. Rows without traffic then go
  // by impressions, /b with 12 before /Only with 5, and the rest by URL. /e is crawl_only despite
  // its clicks, and /f is labelled Noindex but has category no_gsc.
  EXPECT_THAT(got, ElementsAre(std::make_tuple("https://example.com/d", "crawl_only",
                                               "Not in sitemap", 7, 0),
                               std::make_tuple("https://example.com", "with_traffic", "In GSC",
                                               3, 3),
                               std::make_tuple("https://example.com/e", "crawl_only",
                                               "HTTP error", 2, 0),
                               std::make_tuple("https://example.com/b", "in_gsc", "In GSC", 0, 0),
                               std::make_tuple("https://example.com/Only", "sitemap_only",
                                               "In GSC (not crawled)", 0, 0),
                               std::make_tuple("https://example.com/c", "no_gsc", "No GSC data",
                                               0, 0),
                               std::make_tuple("https://example.com/f", "no_gsc", "Noindex", 0, 0),
                               std::make_tuple("https://example.com/gone", "sitemap_only",
                                               "Sitemap only", 0, 0)));
  EXPECT_EQ(s->CrawledURLs, 6);
  // In the sitemap are home, /b, /c, /f, /Only and /gone. With GSC data are home, /e, /b and
  // /Only. Crawled without GSC are /d, /c and /f. With traffic are /d, home and /e.
  EXPECT_EQ(s->InSitemapCount, 6);
  EXPECT_EQ(s->SitemapOnly, 2);
  EXPECT_EQ(s->CrawlOnly, 2);
  EXPECT_EQ(s->WithGscData, 4);
  EXPECT_EQ(s->CrawledWithoutGsc, 3);
  EXPECT_EQ(s->WithTraffic, 3);
  EXPECT_EQ(s->TotalRows, 8);
  // By the sort order above, index 1 is the home page, stored without its trailing slash.
  const IndexationCoverageRow& home = s->Rows[1];
  EXPECT_EQ(home.Title, "Title of https://example.com/");
  EXPECT_FALSE(home.ResultID.empty());
  // Zero or empty fields marked kOmitEmpty drop out, such as status_code and the click counts,
  // while title and result_id stay as "".
  EXPECT_EQ(encoding::ToJSON(s->Rows.back()),
            R"({"url":"https://example.com/gone","title":"","result_id":"","in_sitemap":true,)"
            R"("in_crawl":false,"has_gsc_data":false,"index_status":"Sitemap only",)"
            R"("category":"sitemap_only"})");
}

TEST_F(CoverageTest, FiltersAndLimit) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"crawl_only", {"https://example.com/d", "https://example.com/e"}},
      {"sitemap_only", {"https://example.com/Only", "https://example.com/gone"}},
      {"with_traffic",
       {"https://example.com/d", "https://example.com", "https://example.com/e"}},
      {"no_gsc", {"https://example.com/d", "https://example.com/c", "https://example.com/f"}},
  };
  for (const auto& [filter, urls] : cases) {
    absl::StatusOr<IndexationCoverageSummary> s = Coverage(0, filter);
    ASSERT_TRUE(s.ok());
    std::vector<std::string> got;
    for (const IndexationCoverageRow& r : s->Rows) got.push_back(r.URL);
    EXPECT_EQ(got, urls) << filter;
    EXPECT_EQ(s->CrawledURLs, 6) << "counts come before the filter";
  }
  for (const char* all : {"all", "in_gsc", "whatever"}) {
    // "in_gsc" is a category but not a filter value, so like "all" and unknown values it returns
    // all 8 rows.
    EXPECT_EQ(Coverage(0, all)->Rows.size(), 8u) << all;
  }
  absl::StatusOr<IndexationCoverageSummary> two = Coverage(2);
  EXPECT_EQ(two->Rows.size(), 2u);
  // The limit of 2 cuts Rows, but TotalRows still counts all 8 filtered rows.
  EXPECT_EQ(two->TotalRows, 8);
}

TEST_F(CoverageTest, SitemapCoverageAndSitemapOnlyURLs) {
  absl::StatusOr<std::map<std::string, int64_t>> counts =
      SitemapCoverageForProperty(store_.ctx(), store_.q(), store_.property_id());
  ASSERT_TRUE(counts.ok());
  // Covered are home, /b, /c and /f; crawl_only are /d and /e; sitemap_only are /Only and /gone.
  EXPECT_EQ(*counts, (std::map<std::string, int64_t>{
                         {"covered", 4}, {"crawl_only", 2}, {"sitemap_only", 2}}));
  EXPECT_EQ(*SitemapCoverageForProperty(store_.ctx(), store_.q(), 0),
            (std::map<std::string, int64_t>{{"covered", 0}, {"crawl_only", 0}, {"sitemap_only", 0}}));

  absl::StatusOr<std::vector<std::string>> only =
      SitemapOnlyURLsForProperty(store_.ctx(), store_.q(), store_.property_id(), 0);
  ASSERT_TRUE(only.ok());
  // Original sitemap spellings are returned, not merge keys. The match ignores order because the
  // order of the stored list read is not fixed here.
  EXPECT_THAT(*only, UnorderedElementsAre("http://www.example.com/Only/", "https://example.com/gone"));
  EXPECT_EQ(SitemapOnlyURLsForProperty(store_.ctx(), store_.q(), store_.property_id(), 1)->size(),
            1u);
  EXPECT_TRUE(SitemapOnlyURLsForProperty(store_.ctx(), store_.q(), 0, 5)->empty());
}

TEST_F(CoverageTest, FreshTrafficAndTopQueriesFromTheService) {
  orbisk::testing::ServiceStandin service(
      "t", {{"/c", 6, 60, 3, 0, 0, 0, 0, {{"cheap c", 4, 30, 2}, {"c", 2, 30, 5}}}});
  ASSERT_TRUE(service.Start());
  ScopedEnv url(google::kServiceURLEnv, service.URL());
  ScopedEnv token(google::kServiceTokenEnv, "t");
  // A non-blank gsc_site_url makes the report fetch top queries as well.
  store_.Exec("UPDATE properties SET gsc_site_url = 'https://example.com/'");
  absl::StatusOr<IndexationCoverageSummary> s = Coverage();
  ASSERT_TRUE(s.ok());
  const auto c = std::find_if(s->Rows.begin(), s->Rows.end(), [](const IndexationCoverageRow& r) {
    return r.URL == "https://example.com/c";
  });
  ASSERT_NE(c, s->Rows.end());
  // /c was no_gsc with the cache rows alone; the fresh clicks move it to with_traffic.
  EXPECT_EQ(c->Category, "with_traffic");
  EXPECT_EQ(c->GscClicks, 6);
  EXPECT_EQ(c->TopQuery, "cheap c");
  EXPECT_EQ(c->TopQueryClicks, 4);
  // The default range: 29 days ending yesterday.
  const google::DateRange range = google::defaultAnalyticsDateRange();
  // Blank dates in Coverage() send the default range to the service in the first request.
  EXPECT_EQ(service.Requests().at(0).json["startDate"], range.start);
  EXPECT_EQ(service.Requests().at(0).json["endDate"], range.end);
}

TEST(LlmTxtTest, FirstCandidateThatAnswersWithText) {
  orbisk::testing::HttpServer site;
  auto& s = site.server();
  // The first three candidates fail in different ways, a 404, a blank body and a 500, so only
  // /llm.txt qualifies. It echoes the User-Agent so the header can be checked.
  s.Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<h1>not found</h1>", "text/html");
  });
  s.Get("/llms-full.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(" \n\t", "text/plain");
  });
  s.Get("/.well-known/llms.txt", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
  });
  s.Get("/llm.txt", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("# Shop\n" + req.get_header_value("User-Agent") + "\n", "text/plain");
  });
  site.Start();
  TestStore store;
  // The property URL has a path and a query, yet the fetched address uses only the host.
  const int64_t id = store.AddProperty(site.URL("/docs/?x=1"));
  absl::StatusOr<LlmTxt> got = PropertyLlmTxt(store.ctx(), store.q(), id);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->url, site.URL("/llm.txt"));
  EXPECT_EQ(got->text, "# Shop\nOrbisk/1.0\n");

  site.Stop();
  // With the server stopped every request fails, and the result is still ok with an empty url.
  got = PropertyLlmTxt(store.ctx(), store.q(), id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->url, "");

  // A property URL of only blanks is empty once trimmed and gives an error.
  const int64_t blank = store.AddProperty("  ");
  EXPECT_EQ(Msg(PropertyLlmTxt(store.ctx(), store.q(), blank).status()),
            "property URL is empty");
}

TEST(LlmTxtTest, AnAddressWithoutSchemeIsFetchedOverHttps) {
  orbisk::testing::TempDir dir;
  orbisk::testing::TestCert cert = orbisk::testing::MakeTestCert(dir);
  if (cert.cert.empty()) GTEST_SKIP() << "openssl is missing";
  orbisk::testing::HttpServer tls(cert.cert, cert.key);
  tls.server().Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  tls.Start();
  TestStore store;
  const int64_t id = store.AddProperty(absl::StrCat("127.0.0.1:", tls.port(), "/"));
  net::TransportOptions trust;
  // The transport trusts the test certificate through its CA file, so the https request can
  // succeed.
  trust.ca_file = cert.cert;
  absl::StatusOr<LlmTxt> got =
      PropertyLlmTxt(store.ctx(), store.q(), id, net::NewCurlTransport(trust));
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->url, tls.URL("/llms.txt"));
  EXPECT_EQ(got->text, "secure");
}

}  // namespace
}  // namespace orbisk::reports
