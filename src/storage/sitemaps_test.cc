/*
 * Checks ReplacePropertySitemaps through the query layer: two properties get separate sitemap
 * sets, and replacing one set must leave the other untouched. The helpers create a property, list
 * a property's distinct sitemap URLs in sorted order, and run counting queries that yield -1 when
 * they fail.
 */
#include "storage/sitemaps.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "storage/temp_database_testing.h"

namespace orbisk::storage {
namespace {

class SitemapsTest : public TempDatabaseTest {
 protected:
  int64_t AddProperty(const std::string& url) {
    absl::StatusOr<Property> p = queries_->CreateProperty(ctx_, {url, url, url, "Globe"});
    EXPECT_TRUE(p.ok()) << p.status();
    return p->id;
  }
  std::vector<std::string> Urls(int64_t property_id) {
    absl::StatusOr<std::vector<std::string>> urls =
        queries_->ListDistinctSitemapURLsByProperty(ctx_, property_id);
    EXPECT_TRUE(urls.ok()) << urls.status();
    std::vector<std::string> out = urls.value_or(std::vector<std::string>{});
    // Sorting makes the comparison independent of the order in which rows come back.
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t Count(const std::string& sql) {
    absl::StatusOr<Lease> conn = db_->Acquire(ctx_);
    return QueryInt64(conn->handle(), sql).value_or(-1);
  }
  ContextPtr ctx_ = Context::Background();
};

TEST_F(SitemapsTest, ReplacesOnlyThePropertysRowsAsOneSet) {
  const int64_t a = AddProperty("https://a.example/");
  const int64_t b = AddProperty("https://b.example/");
  auto file = [](std::string url, std::string type, std::optional<std::string> error,
                 std::vector<std::string> urls) {
    SitemapFileRow f;
    f.url = std::move(url);
    f.type = std::move(type);
    f.source = "index";
    // A file given an error gets status 500; any other file gets 200.
    f.status_code = error ? 500 : 200;
    f.error = std::move(error);
    for (std::string& u : urls) f.urls.emplace_back().url = std::move(u);
    return f;
  };
  SitemapFileRow index = file("https://a.example/sitemap.xml", "sitemapindex", std::nullopt,
                              {"https://a.example/s1.xml"});
  index.raw_xml = "<sitemapindex/>";
  SitemapFileRow s1 = file("https://a.example/s1.xml", "urlset", std::nullopt,
                           {"https://a.example/", "https://a.example/x", "https://a.example/x"});
  s1.urls[0].lastmod = "2024-05-01";
  s1.urls[0].priority = 0.8;
  s1.urls[0].changefreq = "daily";
  SitemapFileRow broken = file("https://a.example/s2.xml", "unknown", "HTTP 500", {});
  ASSERT_TRUE(ReplacePropertySitemaps(ctx_, db_.get(), a, {index, s1, broken, s1}).ok());
  ASSERT_TRUE(ReplacePropertySitemaps(
                  ctx_, db_.get(), b,
                  {file("https://b.example/sitemap.xml", "urlset", std::nullopt,
                        {"https://b.example/"})})
                  .ok());
  EXPECT_EQ(Urls(a), (std::vector<std::string>{"https://a.example/", "https://a.example/x"}));
  EXPECT_EQ(Count(absl::StrCat("SELECT SUM(url_count) FROM sitemaps WHERE property_id = ", a)), 2);
  // The failed fetch still gets a row, with its error and a fetch time.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sitemaps WHERE error = 'HTTP 500' AND "
                  "last_fetched_at IS NOT NULL"),
            1);

  // An empty set removes all of a's rows; the single sitemap_urls row left belongs to b.
  ASSERT_TRUE(ReplacePropertySitemaps(ctx_, db_.get(), a, {}).ok());
  EXPECT_TRUE(Urls(a).empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sitemap_urls"), 1);
  EXPECT_EQ(Urls(b), (std::vector<std::string>{"https://b.example/"}));
}

}  // namespace
}  // namespace orbisk::storage
