/*
 * Checks IngestSitemaps against a loopback server whose responses come from files_, keyed by path
 * with a status and a body, on a temporary database holding one property. Ingest collects the note
 * lines, and StoredURLs reads back the property's distinct sitemap URLs, sorted. A single test
 * then walks through a normal run, an unreachable site and a site that no longer has sitemaps,
 * each time comparing both the notes and the stored rows.
 */
#include "app/sitemaps.h"

#include <map>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/temp_database_testing.h"
#include "support/loopback.h"

namespace orbisk::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class IngestTest : public storage::TempDatabaseTest {
 protected:
  void SetUp() override {
    TempDatabaseTest::SetUp();
    // One request per connection, so stopping the server never waits on a kept-alive one.
    site_.server().set_keep_alive_max_count(1);
    site_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/xml");
    });
    site_.Start();
    // The property is created once per test, and id_ is used by every ingest.
    absl::StatusOr<storage::Property> p =
        queries_->CreateProperty(ctx_, {"u", "Site", site_.URL("/"), "Globe"});
    ASSERT_TRUE(p.ok());
    id_ = p->id;
  }

  std::vector<std::string> Ingest(const std::string& site) {
    std::vector<std::string> notes;
    IngestSitemaps(ctx_, *db_, id_, site,
                   [&notes](std::string_view line) { notes.emplace_back(line); });
    return notes;
  }
  std::vector<std::string> StoredURLs() {
    absl::StatusOr<std::vector<std::string>> urls =
        queries_->ListDistinctSitemapURLsByProperty(ctx_, id_);
    std::vector<std::string> out = urls.value_or(std::vector<std::string>{});
    // Sorted so the comparison does not depend on the order in which rows come back.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string U(const std::string& path) { return site_.URL(path); }

  ContextPtr ctx_ = Context::Background();
  std::map<std::string, std::pair<int, std::string>> files_;
  orbisk::testing::HttpServer site_;
  int64_t id_ = 0;
};

TEST_F(IngestTest, StoresWhatTheSiteListsAndKeepsItWhenTheSiteIsDown) {
  files_["/robots.txt"] = {200, "Sitemap: /a.xml\nSitemap: /b.xml\n"};
  files_["/a.xml"] = {200, absl::StrCat("<urlset><url><loc>", U("/one"), "</loc></url><url><loc>",
                                        U("/two"), "</loc><priority>0.5</priority></url></urlset>")};
  files_["/b.xml"] = {500, "oops"};
  // a.xml gives 2 URLs and the failed b.xml none, yet both files are stored, hence "2 URLs from 2
  // sitemap files".
  EXPECT_THAT(Ingest(U("/")), ElementsAre(absl::StrCat("Sitemap ", U("/b.xml"), ": HTTP 500"),
                                          "Sitemaps: stored 2 URLs from 2 sitemap files."));
  EXPECT_THAT(StoredURLs(), ElementsAre(U("/one"), U("/two")));

  // An unreachable site changes nothing.
  orbisk::testing::RawServer closes([](int, const std::string&) {});
  EXPECT_THAT(Ingest(closes.URL()),
              ElementsAre("Sitemaps: the site did not answer; the stored sitemaps were kept."));
  EXPECT_THAT(StoredURLs(), ElementsAre(U("/one"), U("/two")));

  // A site that no longer has sitemaps has none stored, and says nothing.
  files_.clear();
  EXPECT_THAT(Ingest(U("/")), IsEmpty());
  EXPECT_THAT(StoredURLs(), IsEmpty());
}

}  // namespace
}  // namespace orbisk::app
