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
  SitemapFileRow index{"https://a.example/sitemap.xml", "sitemapindex", "robots", 200,
                       "<sitemapindex/>", std::nullopt, {{"https://a.example/s1.xml"}}};
  SitemapFileRow s1{"https://a.example/s1.xml", "urlset", "index", 200, std::nullopt, std::nullopt,
                    {{"https://a.example/", "2024-05-01", 0.8, "daily"},
                     {"https://a.example/x"},
                     {"https://a.example/x"}}};
  SitemapFileRow broken{"https://a.example/s2.xml", "unknown", "index", 500, std::nullopt,
                        "HTTP 500", {}};
  ASSERT_TRUE(ReplacePropertySitemaps(ctx_, db_.get(), a, {index, s1, broken, s1}).ok());
  ASSERT_TRUE(ReplacePropertySitemaps(ctx_, db_.get(), b, {{"https://b.example/sitemap.xml",
                                                              "urlset", "default", 200,
                                                              std::nullopt, std::nullopt,
                                                              {{"https://b.example/"}}}})
                  .ok());
  EXPECT_EQ(Urls(a), (std::vector<std::string>{"https://a.example/", "https://a.example/x"}));
  EXPECT_EQ(Count(absl::StrCat("SELECT SUM(url_count) FROM sitemaps WHERE property_id = ", a)), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sitemaps WHERE error = 'HTTP 500' AND "
                  "last_fetched_at IS NOT NULL"),
            1);

  ASSERT_TRUE(ReplacePropertySitemaps(ctx_, db_.get(), a, {}).ok());
  EXPECT_TRUE(Urls(a).empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sitemap_urls"), 1);
  EXPECT_EQ(Urls(b), (std::vector<std::string>{"https://b.example/"}));
}

}  // namespace
}  // namespace orbisk::storage
