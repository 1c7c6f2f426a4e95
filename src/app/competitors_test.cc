// The competitor setting on the command line and the competitor reports of
// the service object, over a temporary database.
#include "app/competitors.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "app/app_service.h"
#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/page_rows.h"
#include "storage/settings.h"
#include "storage/temp_database_testing.h"

namespace orbisk::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(CompetitorDomainTest, NormalisedForms) {
  struct Case {
    const char* input;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"Example.COM", "example.com"},
      {" https://www.Example.com/some/path?q=1 ", "www.example.com"},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"example.com.", "example.com"},
      {"http://user:secret@example.com/", "example.com"},
      {"[::1]:9000", "[::1]:9000"},
      {"", nullptr},
      {"two words.com", nullptr},
      {"ftp://example.com/", nullptr},
      {"https:///nohost", nullptr},
      {"http://[::1", nullptr},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> got = NormalizeCompetitorDomain(c.input);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok()) << c.input << " gave " << *got;
      if (!got.ok()) {
        EXPECT_THAT(got.status().message(), HasSubstr("invalid competitor domain")) << c.input;
      }
    } else {
      EXPECT_EQ(got.value_or("<error>"), c.want) << c.input;
    }
  }
  EXPECT_EQ(SiteKey("www.example.com"), SiteKey("https://example.com/"));
  EXPECT_EQ(SiteKey("example.com:443"), SiteKey("https://example.com/"));
  EXPECT_NE(SiteKey("127.0.0.1:8080"), SiteKey("http://127.0.0.1:8081/"));
  EXPECT_EQ(SiteKey("http://127.0.0.1:8080/docs/"), "127.0.0.1:8080");
}

class CompetitorsTest : public storage::TempDatabaseTest {
 protected:
  int64_t NewProperty(const std::string& url, const std::string& name = "Site") {
    auto p = queries_->CreateProperty(ctx_, {URLUUID(url), name, url, "Globe"});
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? p->id : 0;
  }
  void Put(int64_t property_id, const model::Result& r) {
    ASSERT_TRUE(storage::UpsertWithRetry(ctx_, *queries_,
                                         storage::ResultToUpsertParams(property_id, r))
                    .ok());
  }
  model::Result Page(const std::string& url, std::vector<std::string> people = {}) {
    model::Result r;
    r.url = url;
    r.title = "T " + url;
    r.status_code = 200;
    if (!people.empty()) r.extracted_entities = model::ExtractedEntities{people, {}, {}, {}, ""};
    return r;
  }
  std::vector<storage::PropertyCompetitor> Stored(int64_t property_id) {
    std::vector<storage::PropertyCompetitor> list;
    EXPECT_TRUE(storage::GetPropertyCompetitors(ctx_, db_.get(), property_id, &list).ok());
    return list;
  }
  std::unique_ptr<AppService> Service() {
    return NewAppService(nullptr, nullptr, queries_.get(), db_.get());
  }

  ContextPtr ctx_ = Context::Background();
};

TEST_F(CompetitorsTest, AddUpdateAndRemove) {
  const int64_t mine = NewProperty("https://mine.example/");
  const int64_t rival = NewProperty("http://www.rival.example/", "Rival");

  absl::StatusOr<AddedCompetitor> added =
      AddPropertyCompetitor(ctx_, *queries_, db_.get(), mine, "https://rival.example/x", "");
  ASSERT_TRUE(added.ok()) << added.status();
  EXPECT_TRUE(added->added);
  // The property that is the same site holds its pages.
  EXPECT_EQ(added->competitor.crawl_property_id, rival);
  EXPECT_EQ(added->competitor.domain, "rival.example");
  EXPECT_EQ(added->competitor.source, "cli");
  EXPECT_TRUE(added->competitor.selected);
  EXPECT_FALSE(added->competitor.added_at.empty());

  // Adding the same site again names it; no second entry.
  added = AddPropertyCompetitor(ctx_, *queries_, db_.get(), mine, "www.rival.example", " Rival ");
  ASSERT_TRUE(added.ok());
  EXPECT_FALSE(added->added);
  ASSERT_EQ(Stored(mine).size(), 1u);
  EXPECT_EQ(Stored(mine)[0].name, "Rival");

  EXPECT_EQ(AddPropertyCompetitor(ctx_, *queries_, db_.get(), mine, "https://MINE.example", "")
                .status()
                .message(),
            "competitor mine.example is the property itself");
  EXPECT_EQ(AddPropertyCompetitor(ctx_, *queries_, db_.get(), 99, "a.example", "")
                .status()
                .message(),
            "get property 99: sql: no rows in result set");

  absl::StatusOr<storage::PropertyCompetitor> removed =
      RemovePropertyCompetitor(ctx_, *queries_, db_.get(), mine, "RIVAL.example");
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->name, "Rival");
  EXPECT_THAT(Stored(mine), IsEmpty());
  EXPECT_EQ(RemovePropertyCompetitor(ctx_, *queries_, db_.get(), mine, "rival.example")
                .status()
                .message(),
            absl::StrCat("competitor rival.example is not configured for property ", mine));
}

TEST_F(CompetitorsTest, ReportsNeedAnInitialisedServiceAndAProperty) {
  auto service = Service();
  EXPECT_EQ(service->GetCompetitorTemplateGap(0).status().message(), "invalid property id");
  EXPECT_EQ(service->GetCompetitorEntityGapAnalysis(0).status().message(),
            "invalid property id");
  EXPECT_EQ(service->GetCompetitorQualityComparison(0).status().message(),
            "invalid property id");
  auto bare = NewAppService(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bare->GetCompetitorQualityComparison(3).status().message(), "app not initialised");
  EXPECT_EQ(service->GetCompetitorEntityGapAnalysis(42).status().message(),
            "sql: no rows in result set");
}

TEST_F(CompetitorsTest, CompetitorsTakePartOnlyWithAnExistingCrawlOfAnotherSite) {
  const int64_t mine = NewProperty("https://mine.example/", "Mine");
  const int64_t rival = NewProperty("https://rival.example/");
  const int64_t gone = NewProperty("https://gone.example/");
  Put(mine, Page("https://mine.example/team/ada", {"Ada"}));
  Put(mine, Page("https://mine.example/team/bob", {"Ada", "Bob"}));
  Put(mine, Page("https://mine.example/team/cy"));
  Put(rival, Page("https://rival.example/people/1", {"Ada", "Cy"}));
  Put(rival, Page("https://rival.example/people/2", {"Cy"}));
  Put(rival, Page("https://rival.example/people/3", {"cy"}));
  Put(gone, Page("https://gone.example/x", {"Zed"}));
  ASSERT_TRUE(storage::UpdatePropertyCompetitors(
                  ctx_, db_.get(), mine,
                  [&](std::vector<storage::PropertyCompetitor>& l) {
                    auto add = [&](const char* domain, const char* name, int64_t crawl) {
                      storage::PropertyCompetitor c;
                      c.domain = domain;
                      c.name = name;
                      c.crawl_property_id = crawl;
                      l.push_back(c);
                    };
                    add("rival.example", "Rival", rival);
                    add("new.example", "New", 0);
                    add("gone.example", "", gone);
                    add("mine.example", "Me", mine);
                    return absl::OkStatus();
                  })
                  .ok());
  // The third competitor's crawl property is deleted.
  ASSERT_TRUE(queries_->DeleteScrapeResultsByProperty(ctx_, gone).ok());
  ASSERT_TRUE(queries_->DeleteProperty(ctx_, gone).ok());

  auto service = Service();
  absl::StatusOr<reports::CompetitorEntityGapReport> entities =
      service->GetCompetitorEntityGapAnalysis(mine);
  ASSERT_TRUE(entities.ok()) << entities.status();
  EXPECT_EQ(entities->property_name, "Mine");
  EXPECT_EQ(entities->your_total_pages, 3);
  EXPECT_EQ(entities->your_pages_with_entities, 2);
  ASSERT_EQ(entities->competitors.size(), 4u);
  EXPECT_EQ(entities->competitors[0].crawl_property_id, rival);
  EXPECT_EQ(entities->competitors[0].total_pages, 3);
  EXPECT_EQ(entities->competitors[0].entity_count, 2);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(entities->competitors[i].crawl_property_id, 0) << i;
    EXPECT_EQ(entities->competitors[i].total_pages, 0) << i;
  }
  std::vector<std::tuple<std::string, int64_t, int64_t, std::string>> rows;
  for (const auto& r : entities->rows) {
    rows.emplace_back(r.entity_name, r.your_page_count, r.max_competitor, r.status);
  }
  EXPECT_THAT(rows, ElementsAre(std::make_tuple("Cy", 0, 3, "missing"),
                                std::make_tuple("Ada", 2, 1, "leading"),
                                std::make_tuple("Bob", 1, 0, "leading")));
  EXPECT_EQ(entities->entities_compared, 3);
  EXPECT_EQ(entities->leading_count, 2);
  EXPECT_EQ(entities->gap_count, 1);
  EXPECT_EQ(entities->shared_entities, 1);
  EXPECT_EQ(entities->competitor_only_entities, 1);
  EXPECT_EQ(entities->your_only_entities, 1);
  EXPECT_FALSE(entities->generated_at.empty());

  absl::StatusOr<reports::CompetitorTemplateGapReport> templates =
      service->GetCompetitorTemplateGap(mine);
  ASSERT_TRUE(templates.ok()) << templates.status();
  ASSERT_EQ(templates->rows.size(), 2u);
  EXPECT_EQ(templates->rows[0].pattern, "/people/:id");
  EXPECT_EQ(templates->rows[0].gap, -3);
  EXPECT_EQ(templates->rows[1].pattern, "/team/:slug");
  EXPECT_EQ(templates->gap_count, 1);

  absl::StatusOr<reports::CompetitorQualityReport> quality =
      service->GetCompetitorQualityComparison(mine);
  ASSERT_TRUE(quality.ok()) << quality.status();
  EXPECT_EQ(quality->yours.label, "Your site");
  ASSERT_EQ(quality->competitors.size(), 1u);
  EXPECT_EQ(quality->competitors[0].label, "Rival");
  EXPECT_EQ(quality->competitors[0].domain, "rival.example");
  EXPECT_EQ(quality->rows.size(), 12u);
}

}  // namespace
}  // namespace orbisk::app
