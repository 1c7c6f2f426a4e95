// Crawls a real documentation site: the Python manual as the python3-doc
// package installs it (some 530 pages with real internal links, and a real
// broken link to whatsnew/changelog.html, which the package leaves out),
// served by nginx on 127.0.0.1 with gzip, as a production server would;
// crawled with four requests in flight and then one at a time, which must
// store the same pages and links.
#include <sys/stat.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/numbers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/nginx.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

constexpr char kDocRoot[] = "/usr/share/doc/python3.11/html";

TEST(PythonDocsCrawlTest, CrawlsEveryReachablePageAndFindsTheBrokenLinks) {
  struct stat st;
  ASSERT_EQ(stat(kDocRoot, &st), 0) << kDocRoot << " is missing: scripts/install-deps installs python3-doc";
  Sandbox box;
  Nginx nginx(box.dir(), kDocRoot);
  ASSERT_TRUE(nginx.running()) << "nginx did not start";
  const std::string site = nginx.url();
  const std::string origin = site.substr(0, site.size() - 1);
  ASSERT_EQ(box.Run({"properties", "create", "Python docs", site}).status, 0);

  const RunResult r = box.Run({"crawl", "-property-id", "1"}, absl::Minutes(10));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("Crawl completed.\n"));

  // One request at a time, depth first, stores the same rows and links.
  const std::string sequential_db = box.dir() + "/sequential.db";
  ASSERT_EQ(box.Run({"properties", "create", "-db", sequential_db, "Python docs", site}).status, 0);
  const RunResult one = box.Run(
      {"crawl", "-db", sequential_db, "-property-id", "1", "-concurrency", "1"}, absl::Minutes(10));
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_THAT(CrawlDifferences(box.DefaultDB(), sequential_db), ::testing::IsEmpty());

  const std::string db = box.DefaultDB();
  int pages = 0;
  ASSERT_TRUE(absl::SimpleAtoi(QueryValue(db, "SELECT COUNT(*) FROM scrape_results"), &pages));
  // Every page reachable from the start page (the tree holds 530 HTML
  // files; a few are linked from nowhere).
  EXPECT_GE(pages, 520);
  EXPECT_LE(pages, 535);
  // The one page linked but not shipped.
  EXPECT_THAT(QueryRows(db, "SELECT url, status_code FROM scrape_results WHERE status_code <> 200"),
              ::testing::ElementsAre(
                  ::testing::ElementsAre(origin + "/whatsnew/changelog.html", "404")));
  int sources = 0;
  ASSERT_TRUE(absl::SimpleAtoi(
      QueryValue(db, absl::StrCat("SELECT COUNT(DISTINCT from_url) FROM page_links WHERE "
                                  "to_url = '", origin, "/whatsnew/changelog.html'")),
      &sources));
  EXPECT_GE(sources, 10);
  // Real pages, really analysed: titles, words, links.
  EXPECT_THAT(QueryValue(db, absl::StrCat("SELECT title FROM scrape_results WHERE url = '", origin,
                                          "/library/os.path.html'")),
              ::testing::StartsWith("os.path — Common pathname manipulations — Python 3.11"));
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM scrape_results WHERE status_code = 200 AND "
                           "(word_count IS NULL OR word_count = 0)"),
            "0");
  int links = 0;
  ASSERT_TRUE(absl::SimpleAtoi(QueryValue(db, "SELECT COUNT(*) FROM page_links"), &links));
  EXPECT_GT(links, 10000);
  EXPECT_EQ(QueryValue(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace orbisk::testing
