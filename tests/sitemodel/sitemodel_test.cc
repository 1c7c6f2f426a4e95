// The site model reports over real crawls: the Python manual (python3-doc)
// as the property, with the PostgreSQL manual (postgresql-doc-15) and the
// bundled sample site as its competitors, added with `properties
// competitors add` and crawled with `crawl -competitors` into properties of
// their own. The documentation sites are served by nginx on 127.0.0.1, the
// sample site by its own server. The reports are then read through the
// service object on the database the crawls wrote, and their figures checked
// against the stored rows and the pages themselves.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "app/app_service.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "storage/database.h"
#include "storage/queries.h"
#include "support/nginx.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kPythonDocs[] = "/usr/share/doc/python3.11/html";
constexpr char kPostgresDocs[] = "/usr/share/doc/postgresql-doc-15/html";

constexpr int64_t kPython = 1;
constexpr int64_t kPostgres = 2;
constexpr int64_t kSample = 3;

int64_t Int(const std::string& text) {
  int64_t v = -1;
  EXPECT_TRUE(absl::SimpleAtoi(text, &v)) << text;
  return v;
}

class SiteModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    struct stat st;
    for (const char* root : {kPythonDocs, kPostgresDocs}) {
      if (stat(root, &st) != 0) {
        setup_error_ = absl::StrCat(root, " is missing: scripts/install-deps installs it");
        return;
      }
    }
    box_ = new Sandbox();
    python_ = new Nginx(box_->dir(), kPythonDocs);
    postgres_ = new Nginx(box_->dir(), kPostgresDocs);
    sample_ = new SampleSite();
    if (!python_->running() || !postgres_->running() || sample_->url().empty()) {
      setup_error_ = "a site did not start";
      return;
    }
    sample_->ServeVocabularyTo(*box_);
    auto run = [](const std::vector<std::string>& args, absl::Duration timeout) {
      RunResult r = box_->Run(args, timeout);
      if (r.status != 0 && setup_error_.empty()) {
        setup_error_ = absl::StrCat(absl::StrJoin(args, " "), ": ", r.err);
      }
      return r;
    };
    run({"properties", "create", "Python docs", python_->url()}, absl::Minutes(1));
    run({"properties", "use", "1"}, absl::Minutes(1));
    run({"properties", "competitors", "add", postgres_->url(), "PostgreSQL docs"},
        absl::Minutes(1));
    run({"properties", "competitors", "add", sample_->url(), "Northwind"}, absl::Minutes(1));
    run({"crawl"}, absl::Minutes(10));
    crawl_out_ = new std::string(run({"crawl", "-competitors"}, absl::Minutes(20)).out);
    if (!setup_error_.empty()) return;

    auto db = storage::Open(box_->DefaultDB());
    if (!db.ok()) {
      setup_error_ = std::string(db.status().message());
      return;
    }
    db_ = db->release();
    queries_ = new storage::Queries(db_);
    service_ = app::NewAppService(nullptr, nullptr, queries_, db_).release();
  }

  static void TearDownTestSuite() {
    delete service_;
    delete queries_;
    if (db_ != nullptr) db_->Close().IgnoreError();
    delete db_;
    delete sample_;
    delete postgres_;
    delete python_;
    delete box_;
    delete crawl_out_;
  }

  void SetUp() override { ASSERT_EQ(setup_error_, ""); }

  // The checks, one group of figures each.
  void CompetitorCrawlRecordsEachCompetitorsProperty();
  void TemplatesOfThePythonManual();
  void HubPagesAreTheMostLinkedPages();
  void SchemaCoverageOfTheSampleSite();
  void EntityGapAgainstTheSampleSite();
  void TemplateGapAgainstThePostgresManual();
  void QualityComparison();

  static std::string Query(const std::string& sql) { return QueryValue(box_->DefaultDB(), sql); }
  static std::string Origin(const Nginx& n) { return n.url().substr(0, n.url().size() - 1); }

  static inline Sandbox* box_ = nullptr;
  static inline Nginx* python_ = nullptr;
  static inline Nginx* postgres_ = nullptr;
  static inline SampleSite* sample_ = nullptr;
  static inline std::string* crawl_out_ = nullptr;
  static inline storage::Database* db_ = nullptr;
  static inline storage::Queries* queries_ = nullptr;
  static inline app::AppService* service_ = nullptr;
  static inline std::string setup_error_;
};

void SiteModelTest::CompetitorCrawlRecordsEachCompetitorsProperty() {
  EXPECT_THAT(*crawl_out_, ::testing::HasSubstr(absl::StrCat(
                               "Crawling competitor 127.0.0.1:", postgres_->port(),
                               " into property 2.")));
  EXPECT_THAT(*crawl_out_, ::testing::EndsWith("Crawl completed.\n"));
  const RunResult r = box_->Run({"properties", "competitors", "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["domain"], absl::StrCat("127.0.0.1:", postgres_->port()));
  EXPECT_EQ(list[0]["crawl_property_id"], kPostgres);
  EXPECT_EQ(list[0]["crawl_status"], "completed");
  EXPECT_EQ(list[1]["crawl_property_id"], kSample);
  EXPECT_EQ(list[1]["name"], "Northwind");
  // The new properties are named after the competitors, at the address
  // that answered (plain http here).
  EXPECT_EQ(Query("SELECT name || ' ' || url FROM properties WHERE id = 2"),
            absl::StrCat("PostgreSQL docs ", postgres_->url()));
  EXPECT_EQ(Int(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 3")), 28);
}

void SiteModelTest::TemplatesOfThePythonManual() {
  absl::StatusOr<std::vector<reports::UrlTemplate>> t =
      service_->GetUrlTemplatesForProperty(kPython);
  ASSERT_TRUE(t.ok()) << t.status();
  // The library reference is the largest family: every stored page two
  // segments deep under /library/.
  ASSERT_FALSE(t->empty());
  EXPECT_EQ((*t)[0].pattern, "/library/:slug");
  const int64_t library = Int(Query(absl::StrCat(
      "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1 AND url GLOB '", Origin(*python_),
      "/library/*' AND url NOT GLOB '", Origin(*python_), "/library/*/*'")));
  EXPECT_GT(library, 250);
  EXPECT_EQ((*t)[0].page_count, library);
  EXPECT_EQ((*t)[0].example_urls.size(), 5u);
  // Issues counted from both stored issue lists of those pages.
  EXPECT_GT((*t)[0].total_issues, library);
  // Every stored page but the root follows exactly one template.
  int64_t pages = 0;
  for (const reports::UrlTemplate& x : *t) pages += x.page_count;
  EXPECT_EQ(pages, Int(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 1")) - 1);
  for (size_t i = 1; i < t->size(); ++i) EXPECT_GE((*t)[i - 1].page_count, (*t)[i].page_count);
}

void SiteModelTest::HubPagesAreTheMostLinkedPages() {
  absl::StatusOr<std::vector<reports::HubPageRow>> hubs =
      service_->GetHubPagesForProperty(kPython, 10);
  ASSERT_TRUE(hubs.ok()) << hubs.status();
  ASSERT_EQ(hubs->size(), 10u);
  // Without traffic a hub's score is ten times its inlinks, and its inlinks
  // are the stored pages linking to it.
  for (const reports::HubPageRow& h : *hubs) {
    EXPECT_EQ(h.hub_score, 10 * h.inlinks) << h.url;
    EXPECT_EQ(h.inlinks,
              Int(Query(absl::StrCat("SELECT COUNT(DISTINCT from_url) FROM page_links WHERE "
                                     "property_id = 1 AND to_url = '", h.url, "'"))))
        << h.url;
    EXPECT_FALSE(h.result_id.empty());
  }
  // The most linked page of the manual, by the link table itself.
  EXPECT_EQ((*hubs)[0].url,
            Query("SELECT to_url FROM page_links WHERE property_id = 1 GROUP BY to_url "
                  "ORDER BY COUNT(*) DESC, to_url LIMIT 1"));
}

void SiteModelTest::SchemaCoverageOfTheSampleSite() {
  absl::StatusOr<reports::SchemaCoverage> c = service_->GetSchemaCoverageForProperty(kSample, 0);
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->pages_scanned, 28);
  // The home page, seven posts with valid JSON-LD (the storm shelter post's
  // does not parse), eight products and the about page.
  EXPECT_EQ(c->pages_with_types, 17);
  std::vector<std::tuple<std::string, int64_t, int64_t>> rows;
  for (const auto& r : c->coverage) rows.emplace_back(r.schema_type, r.page_count, r.error_count);
  EXPECT_THAT(rows, ElementsAre(std::make_tuple("Organization", 9, 0),
                                std::make_tuple("Brand", 8, 1), std::make_tuple("Product", 8, 1),
                                std::make_tuple("BlogPosting", 7, 0),
                                std::make_tuple("Offer", 7, 0), std::make_tuple("Person", 7, 0),
                                std::make_tuple("AboutPage", 1, 0), std::make_tuple("Event", 1, 0),
                                std::make_tuple("Place", 1, 0), std::make_tuple("WebSite", 1, 0)));
  EXPECT_THAT(c->coverage[2].rich_results, ElementsAre("Merchant listings", "Product rich result"));
  // The product with an unknown property leads the page list.
  ASSERT_EQ(c->pages.size(), 17u);
  EXPECT_EQ(c->pages[0].url, sample_->origin() + "/products/gale-trekking-poles.html");
  EXPECT_THAT(c->pages[0].types, ElementsAre("Product", "Brand"));
}

void SiteModelTest::EntityGapAgainstTheSampleSite() {
  absl::StatusOr<reports::CompetitorEntityGapReport> r =
      service_->GetCompetitorEntityGapAnalysis(kPython);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->property_name, "Python docs");
  EXPECT_EQ(r->your_pages_with_entities, 0);
  ASSERT_EQ(r->competitors.size(), 2u);
  EXPECT_EQ(r->competitors[0].name, "PostgreSQL docs");
  EXPECT_EQ(r->competitors[0].pages_with_entities, 0);
  // Home, seven posts, about and contact (microdata).
  EXPECT_EQ(r->competitors[1].pages_with_entities, 10);
  EXPECT_EQ(r->competitors[1].entity_count, 7);
  std::vector<std::tuple<std::string, std::string, int64_t>> rows;
  for (const auto& row : r->rows) {
    rows.emplace_back(row.entity_name, row.category, row.gap);
    EXPECT_EQ(row.status, "missing");
  }
  EXPECT_THAT(rows, ElementsAre(std::make_tuple("Northwind Outfitters", "organizations", -10),
                                std::make_tuple("Ingrid Solberg", "people", -8),
                                std::make_tuple("Magnus Berg", "people", -2),
                                std::make_tuple("Aurora photography evening", "events", -1),
                                std::make_tuple("Lofoten Sail Repair", "organizations", -1),
                                std::make_tuple("Telegrafbukta beach", "places", -1),
                                std::make_tuple("Tromsø", "places", -1)));
  EXPECT_EQ(r->gap_count, 7);
  EXPECT_EQ(r->competitor_only_entities, 7);
}

void SiteModelTest::TemplateGapAgainstThePostgresManual() {
  absl::StatusOr<reports::CompetitorTemplateGapReport> r =
      service_->GetCompetitorTemplateGap(kPython);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_FALSE(r->rows.empty());
  // The PostgreSQL manual is one flat directory of pages: one template.
  const reports::CompetitorTemplateGapRow& flat = r->rows[0];
  EXPECT_EQ(flat.pattern, "/:slug");
  const int64_t postgres_pages =
      Int(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 2")) - 1;
  EXPECT_GT(postgres_pages, 1000);
  EXPECT_EQ(flat.max_competitor, postgres_pages);
  EXPECT_EQ(flat.best_competitor_domain, absl::StrCat("127.0.0.1:", postgres_->port()));
  EXPECT_EQ(flat.gap, flat.your_page_count - postgres_pages);
  // Your own families lead: nobody else has /library/.
  auto library = std::find_if(r->rows.begin(), r->rows.end(),
                              [](const auto& row) { return row.pattern == "/library/:slug"; });
  ASSERT_NE(library, r->rows.end());
  EXPECT_EQ(library->status, "leading");
  EXPECT_EQ(library->max_competitor, 0);
  EXPECT_THAT(library->competitor_counts, IsEmpty());
}

void SiteModelTest::QualityComparison() {
  absl::StatusOr<reports::CompetitorQualityReport> r =
      service_->GetCompetitorQualityComparison(kPython);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->competitors.size(), 2u);
  EXPECT_EQ(r->competitors[0].label, "PostgreSQL docs");
  EXPECT_EQ(r->competitors[1].label, "Northwind");
  ASSERT_EQ(r->rows.size(), 12u);
  auto row = [&](const std::string& key) {
    for (const auto& x : r->rows) {
      if (x.metric_key == key) return x;
    }
    ADD_FAILURE() << key;
    return reports::CompetitorQualityCompareRow();
  };
  // Pages: the largest competitor is the PostgreSQL manual.
  EXPECT_EQ(row("total_pages").your_value,
            Int(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 1")));
  EXPECT_EQ(row("total_pages").best_competitor,
            Int(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 2")));
  EXPECT_EQ(row("total_pages").status, "trailing");
  // Broken pages: the Python manual links to one page it does not ship; the
  // sample site has two missing pages, the PostgreSQL manual none.
  EXPECT_EQ(row("broken_links").your_value, 1);
  EXPECT_EQ(row("broken_links").best_competitor, 2);
  EXPECT_EQ(row("broken_links").status, "leading");
  EXPECT_EQ(r->competitors[1].fix_signals.broken_links, 2);
  EXPECT_EQ(r->competitors[0].fix_signals.broken_links, 0);
}

// One test, so the three sites are crawled once.
TEST_F(SiteModelTest, ReportsOverThreeCrawledSites) {
  {
    SCOPED_TRACE("CompetitorCrawlRecordsEachCompetitorsProperty");
    CompetitorCrawlRecordsEachCompetitorsProperty();
  }
  {
    SCOPED_TRACE("TemplatesOfThePythonManual");
    TemplatesOfThePythonManual();
  }
  {
    SCOPED_TRACE("HubPagesAreTheMostLinkedPages");
    HubPagesAreTheMostLinkedPages();
  }
  {
    SCOPED_TRACE("SchemaCoverageOfTheSampleSite");
    SchemaCoverageOfTheSampleSite();
  }
  {
    SCOPED_TRACE("EntityGapAgainstTheSampleSite");
    EntityGapAgainstTheSampleSite();
  }
  {
    SCOPED_TRACE("TemplateGapAgainstThePostgresManual");
    TemplateGapAgainstThePostgresManual();
  }
  {
    SCOPED_TRACE("QualityComparison");
    QualityComparison();
  }
}

}  // namespace
}  // namespace orbisk::testing
