// The action plan of the bundled sample site, crawled by build/orbisk on
// 127.0.0.1 with the loopback stand-in of the product web service supplying
// Search Console and GA4 figures and the model's answer. The briefing the
// model receives and the plan that comes back are checked.
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "app/app_service.h"
#include "gmock/gmock.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "support/orbisk_runner.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::testing {
namespace {

using ::testing::HasSubstr;

constexpr char kToken[] = "standin-token";

// The binary creates, configures and crawls property 1 first. The same database is then opened in
// this process and AppService is asked for the plan, so the briefing is built from what the crawl
// stored.
TEST(SampleSitePlanTest, BriefingAndPlanOfACrawledSite) {
  Sandbox box;
  SampleSite site;
  ASSERT_FALSE(site.url().empty());
  site.ServeVocabularyTo(box);
  ServiceStandin service(kToken, SampleSiteTraffic());
  ASSERT_TRUE(service.Start());
  // These variables reach only the runs that box.Run starts. The AppService created in this
  // process reads the service URL and token from its own environment, which the ScopedEnv objects
  // below set.
  box.SetEnv("ORBISK_SERVICE_URL", service.URL());
  box.SetEnv("ORBISK_SERVICE_TOKEN", std::string(kToken));
  // In a fresh sandbox the first property gets ID 1. The "use" command and
  // GetPropertyActionPlan(1, ...) both depend on that.
  ASSERT_EQ(box.Run({"properties", "create", "Northwind", site.url()}).status, 0);
  ASSERT_EQ(box.Run({"properties", "use", "1"}).status, 0);
  ASSERT_EQ(box.Run({"properties", "configure", "-gsc-site", site.url(), "-ga-property", "123"})
                .status,
            0);
  RunResult crawl = box.Run({"crawl"});
  ASSERT_EQ(crawl.status, 0) << crawl.err;

  auto db = storage::Open(box.DefaultDB());
  ASSERT_TRUE(db.ok()) << db.status();
  // The queries and the database are borrowed by the AppService as raw pointers, so both must
  // outlive it.
  auto queries = storage::Queries::Prepare(Context::Background(), db->get());
  ASSERT_TRUE(queries.ok()) << queries.status();
  ScopedEnv url(google::kServiceURLEnv, service.URL());
  ScopedEnv token(google::kServiceTokenEnv, kToken);
  std::unique_ptr<app::AppService> app =
      app::NewAppService(nullptr, nullptr, queries->get(), db->get());

  // The model's reply names sources that do not exist. The source checks further down show that
  // the plan keeps only those backed by stored data.
  service.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kInventedSources);
  absl::StatusOr<app::PropertyActionPlan> plan = app->GetPropertyActionPlan(1, false);
  ASSERT_TRUE(plan.ok()) << plan.status();

  std::string prompt;
  // Every recorded request is scanned, but only the model proxy path counts. A second model call
  // finds prompt already filled and fails the expectation.
  for (const ServiceStandin::Request& r : service.Requests()) {
    if (r.path != "/api/proxy/gemini") continue;
    EXPECT_TRUE(prompt.empty()) << "one model call";
    EXPECT_EQ(r.json["model"], "gemini-3-flash-preview");
    // The whole prompt is read from the first text part of the first content entry.
    prompt = r.json["contents"][0]["parts"][0]["text"];
  }
  const std::string system(app::ActionPlanSystemPrompt());
  ASSERT_TRUE(absl::StartsWith(prompt, system));
  ASSERT_TRUE(absl::EndsWith(prompt, "\n=== END BRIEFING ===\n"));
  // The prompt is the system prompt followed directly by the briefing, so cutting at the system
  // prompt's length leaves the briefing alone.
  const std::string briefing = prompt.substr(system.size());
  EXPECT_TRUE(absl::StartsWith(briefing, absl::StrCat("Property name: Northwind\nProperty URL: ",
                                                      site.url(), "\n\n")));
  // Blocks the sample site has data for, in their order.
  size_t at = 0;
  // Each title must stand on its own line and appear after the previous one. Setting at one past
  // the found newline makes the next search start after this title, which checks the order as well
  // as the presence.
  for (const char* title :
       {"=== Crawl methodology ===", "=== Crawl & verification overview ===",
        "=== Analytics (GA4, last 30 days) ===",
        "=== Example cannibalisation clusters (query with multiple pages) ===",
        "=== High-impact pages with issues ===",
        "=== Top verification issues (with example URLs) ==="}) {
    const size_t found = briefing.find(std::string("\n") + title + "\n", at);
    ASSERT_NE(found, std::string::npos) << title << "\n" << briefing;
    at = found + 1;
  }
  EXPECT_THAT(briefing, HasSubstr("Query: \"waxing jackets\" (2 pages)"));
  EXPECT_THAT(briefing, HasSubstr("Sessions: 4586, page views: "));

  // The invented sources are gone; the supported ones point at stored pages.
  ASSERT_EQ(plan->sections.size(), 2u);
  ASSERT_EQ(plan->sections[0].items.size(), 2u);
  const std::vector<app::ActionPlanSource>& sources = plan->sections[0].items[0].sources;
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].route, "verifications");
  // A page source carries a URL on the site's origin and the ID of its stored crawl result.
  EXPECT_TRUE(absl::StartsWith(sources[1].url, site.origin())) << sources[1].url;
  EXPECT_FALSE(sources[1].result_id.empty());
  ASSERT_EQ(plan->sections[0].items[1].sources.size(), 1u);
  EXPECT_EQ(plan->sections[0].items[1].sources[0].route, "sitemaps");
  // at(0) throws on an empty source list, and gtest reports the exception as a failure instead of
  // reading past the end.
  const app::ActionPlanSource& home = plan->sections[1].items[0].sources.at(0);
  EXPECT_EQ(home.url, site.url());
  EXPECT_FALSE(home.result_id.empty());

  // The plan was kept: the next call does not ask the model.
  const size_t requests = service.Requests().size();
  ASSERT_TRUE(app->GetPropertyActionPlan(1, false).ok());
  // Comparing the total request count, not only model calls, shows the second call reached the
  // service for nothing.
  EXPECT_EQ(service.Requests().size(), requests);
  EXPECT_EQ(QueryValue(box.DefaultDB(), "SELECT COUNT(*) FROM action_plan_cache"), "1");
  // The service is released while the queries and database it borrowed are still open.
  app.reset();
}

}  // namespace
}  // namespace orbisk::testing
