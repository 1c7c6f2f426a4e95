// The action plan: cleaning a model answer, the model call through the
// loopback stand-in of the product web service, the briefing of a property
// large enough to reach every bound, and the two caches.
#include "app/action_plan.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "app/app_service.h"
#include "common/absl_view.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "encoding/json.h"
#include "gmock/gmock.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "storage/page_links.h"
#include "storage/page_rows.h"
#include "storage/sitemaps.h"
#include "storage/temp_database_testing.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::app {
namespace {

using ::orbisk::testing::PageTraffic;
using ::orbisk::testing::ScopedEnv;
using ::orbisk::testing::ServiceStandin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kToken[] = "plan-token-5d1e";

ActionPlanSource App(std::string route, std::string label = "", std::string kind = "app") {
  return {std::move(kind), std::move(route), "", std::move(label), ""};
}
ActionPlanSource Page(std::string url, std::string label = "") {
  return {"page", "", std::move(url), std::move(label), ""};
}

// --- Cleaning ------------------------------------------------------------------------

TEST(ActionPlanSanitizeTest, NormalisedRoutes) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"/Verifications?tab=seo", "verifications"},
           {"  app/settings/Sitemaps/ ", "sitemaps"},
           {"LLM-TXT", "llm-txt"},
           {"dashboard/overview", "dashboard/overview"},
           {"///", ""},
       }) {
    EXPECT_EQ(normalizeAppRoute(c.in), c.want) << c.in;
  }
}

TEST(ActionPlanSanitizeTest, SourceURLs) {
  struct Case {
    const char* in;
    const char* key;
    const char* canonical;
  };
  for (const Case& c : std::vector<Case>{
           {" https://Shop.Example/Blog/Post.html#top ", "shop.example/blog/post.html",
            "https://Shop.Example/Blog/Post.html"},
           {"http://shop.example/a b?x=1&y=2", "shop.example/a%20b?x=1&y=2",
            "http://shop.example/a%20b?x=1&y=2"},
           {"https://user:secret@shop.example/", "shop.example/", "https://shop.example/"},
           {"ftp://shop.example/file", "", ""},
           {"/relative/path", "", ""},
           {"https:///nohost", "", ""},
           {"javascript:alert(1)", "", ""},
       }) {
    auto [key, canonical] = normalizeSourceURL(c.in);
    EXPECT_EQ(key, c.key) << c.in;
    EXPECT_EQ(canonical, c.canonical) << c.in;
  }
}

TEST(ActionPlanSanitizeTest, BriefingURLsStopAtPunctuationAndTheFirstWins) {
  BriefingURLMap urls = ExtractBriefingURLs(
      "See https://shop.example/a.html. Also (https://shop.example/b.html), "
      "\"https://shop.example/c.html\" <https://shop.example/d.html> "
      "https://SHOP.example/a.html#frag and [https://shop.example/e.html]; "
      "https://shop.example/f.html;) end");
  EXPECT_THAT(urls, ElementsAre(std::pair<const std::string, std::string>(
                                    "shop.example/a.html", "https://shop.example/a.html"),
                                std::pair<const std::string, std::string>(
                                    "shop.example/b.html", "https://shop.example/b.html"),
                                std::pair<const std::string, std::string>(
                                    "shop.example/c.html", "https://shop.example/c.html"),
                                std::pair<const std::string, std::string>(
                                    "shop.example/d.html", "https://shop.example/d.html"),
                                std::pair<const std::string, std::string>(
                                    "shop.example/e.html", "https://shop.example/e.html"),
                                std::pair<const std::string, std::string>(
                                    "shop.example/f.html", "https://shop.example/f.html")));
}

TEST(ActionPlanSanitizeTest, SourcesTheBriefingSupports) {
  const BriefingURLMap urls =
      ExtractBriefingURLs("- https://shop.example/Sale.html\n- https://shop.example/about.html\n");
  // Routes: case, slashes and a query are forgiven; unknown routes, kinds
  // and repeats are dropped; blank labels take the table's label.
  EXPECT_THAT(sanitizeSources({App("/Verifications?x=1", "", "APP"), App("verifications"),
                               App("admin-console"), App("sitemaps", "  Sitemap files "),
                               {"link", "", "https://shop.example/about.html", "", ""}},
                              urls),
              ElementsAre(ActionPlanSource{"app", "verifications", "", "Verifications", ""},
                          ActionPlanSource{"app", "sitemaps", "", "Sitemap files", ""}));
  // Pages: the briefing's form of the URL; case of host and path and a
  // fragment are forgiven; pages not in the briefing are dropped.
  EXPECT_THAT(
      sanitizeSources({Page("https://SHOP.example/sale.html#x"), Page("https://shop.example/nope"),
                       Page("https://shop.example/sale.html", "again"),
                       Page("https://elsewhere.example/about.html"),
                       Page("https://shop.example/about.html", " About ")},
                      urls),
      ElementsAre(ActionPlanSource{"page", "", "https://shop.example/Sale.html",
                                   "https://shop.example/Sale.html", ""},
                  ActionPlanSource{"page", "", "https://shop.example/about.html", "About", ""}));
  // At most four.
  EXPECT_EQ(sanitizeSources({App("verifications"), App("sitemaps"), App("robots"),
                             App("analytics"), App("linking"), App("schema")},
                            urls)
                .size(),
            4u);
  EXPECT_THAT(sanitizeSources({App("nowhere")}, urls), IsEmpty());
}

// A hostile answer: markup stays as data, every text and list is capped,
// and invalid UTF-8 is replaced.
TEST(ActionPlanSanitizeTest, HostileTextIsCappedNotRewritten) {
  PropertyActionPlan plan;
  plan.summary = std::string(1 << 20, 'x');
  plan.property_name = std::string(kMaxPlanTitleChars + 10, 'n');
  for (int s = 0; s < 15; ++s) {
    ActionPlanSection& section = plan.sections.emplace_back();
    section.title = "<script>alert(1)</script>";
    for (int i = 0; i < 30; ++i) {
      ActionPlanItem& item = section.items.emplace_back();
      item.title = absl::StrCat("\xff", std::string(400, 'y'));
      item.details = std::string(3000, 'z') + "é";
      item.sources = {App("verifications", std::string(500, 'l'))};
    }
  }
  plan = SanitizePropertyActionPlan(std::move(plan), "");
  EXPECT_EQ(plan.summary.size(), kMaxPlanSummaryChars);
  EXPECT_EQ(RuneCount(plan.property_name), kMaxPlanTitleChars);
  ASSERT_EQ(plan.sections.size(), kMaxPlanSections);
  EXPECT_EQ(plan.sections[0].title, "<script>alert(1)</script>");
  ASSERT_EQ(plan.sections[0].items.size(), kMaxPlanItems);
  const ActionPlanItem& item = plan.sections[9].items[19];
  EXPECT_EQ(RuneCount(item.title), kMaxPlanTitleChars);
  EXPECT_TRUE(absl::StartsWith(item.title, "\xEF\xBF\xBD"));
  EXPECT_EQ(item.details.size(), kMaxPlanDetailsChars);
  ASSERT_EQ(item.sources.size(), 1u);
  EXPECT_EQ(item.sources[0].label.size(), kMaxPlanLabelChars);
  // Multi-byte characters are never cut in two.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "é";
  plan.summary = accents + accents;
  CapPropertyActionPlan(&plan);
  EXPECT_TRUE(IsValidUTF8(plan.summary));
  EXPECT_EQ(RuneCount(plan.summary), kMaxPlanSummaryChars);
}

TEST(ActionPlanSanitizeTest, CodeFences) {
  EXPECT_EQ(StripCodeFence("```json\n{\"a\":1}\n```"), "{\"a\":1}");
  EXPECT_EQ(StripCodeFence("  ```\n{}\n```  "), "{}");
  EXPECT_EQ(StripCodeFence("{}"), "{}");
}

TEST(ActionPlanSanitizeTest, RobotsDisallowHighlights) {
  EXPECT_THAT(robotsDisallowHighlights("User-agent: *\nDisallow: /$\r\n  disallow: /admin\n"
                                       "DISALLOW:\nAllow: /\n"),
              ElementsAre("disallow: /admin", "DISALLOW:"));
  std::string many;
  for (int i = 0; i < 12; ++i) absl::StrAppend(&many, "Disallow: /p", i, "\n");
  EXPECT_EQ(robotsDisallowHighlights(many).size(), 8u);
}

TEST(ActionPlanPromptTest, PromptFrame) {
  const std::string system_prompt(ActionPlanSystemPrompt());
  EXPECT_TRUE(absl::EndsWith(system_prompt, "=== PROPERTY BRIEFING ===\n"));
  for (const ActionPlanRoute& r : ActionPlanRoutes()) {
    EXPECT_THAT(system_prompt, HasSubstr(std::string(r.route)));
  }
  EXPECT_EQ(ActionPlanRoutes().size(), 16u);
  EXPECT_EQ(ActionPlanPrompt("  briefing \n"),
            system_prompt + "briefing\n=== END BRIEFING ===\n");
  // A long briefing is cut, never inside a character.
  std::string cut;
  for (size_t i = 0; i < kMaxBriefingBytes / 2 + 10; ++i) cut += "é";
  const std::string prompt = ActionPlanPrompt("a" + cut);
  EXPECT_TRUE(absl::EndsWith(prompt, "\n[... truncated ...]\n=== END BRIEFING ===\n"));
  EXPECT_TRUE(IsValidUTF8(prompt));
  EXPECT_LE(prompt.size() - ActionPlanSystemPrompt().size(),
            kMaxBriefingBytes + std::string("\n[... truncated ...]\n=== END BRIEFING ===\n").size());
}

// --- The model call --------------------------------------------------------------------

class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    url_ = std::make_unique<ScopedEnv>(google::kServiceURLEnv, service_.URL());
  }
  absl::StatusOr<PropertyActionPlan> Generate(std::string_view briefing,
                                              ContextPtr ctx = Context::Background()) {
    return GeneratePropertyActionPlan(ctx, 7, "Shop", briefing, kToken);
  }

  ServiceStandin service_{kToken, {}};
  std::unique_ptr<ScopedEnv> url_;
};

constexpr char kBriefing[] =
    "Property name: Shop\nProperty URL: https://shop.example/\n\n"
    "=== High-impact pages with issues ===\n"
    "- Sale (URL=https://shop.example/sale.html) — GA sessions=3, GSC clicks=4, issues=2, "
    "security_grade=B\n";

TEST_F(GenerateTest, ThePromptIsOneUserMessage) {
  absl::StatusOr<PropertyActionPlan> plan = Generate(kBriefing);
  ASSERT_TRUE(plan.ok()) << plan.status();
  EXPECT_EQ(plan->property_id, 7);
  EXPECT_EQ(plan->property_name, "Shop");
  ASSERT_EQ(plan->sections.size(), 2u);
  EXPECT_EQ(plan->sections[0].title, "Quick Win (Next 7 Days)");
  ASSERT_EQ(service_.Requests().size(), 1u);
  const nlohmann::json body = service_.Requests()[0].json;
  EXPECT_EQ(body["model"], "gemini-3-flash-preview");
  ASSERT_EQ(body["contents"].size(), 1u);
  ASSERT_EQ(body["contents"][0]["parts"].size(), 1u);
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            std::string(ActionPlanSystemPrompt()) + std::string(TrimSpace(kBriefing)) +
                "\n=== END BRIEFING ===\n");
}

TEST_F(GenerateTest, FencedAnswerAndTheModelsOwnIdentity) {
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kFencedPlan);
  absl::StatusOr<PropertyActionPlan> plan = Generate(kBriefing);
  ASSERT_TRUE(plan.ok()) << plan.status();
  EXPECT_EQ(plan->sections.size(), 2u);
  // The model does not choose the property the plan is for.
  service_.SetGeminiText(R"({"property_id": 99, "property_name": "Other", "summary": "s"})");
  plan = Generate(kBriefing);
  ASSERT_TRUE(plan.ok()) << plan.status();
  EXPECT_EQ(plan->property_id, 7);
  EXPECT_EQ(plan->property_name, "Other");
}

TEST_F(GenerateTest, Errors) {
  EXPECT_EQ(GeneratePropertyActionPlan(Context::Background(), 7, "Shop", kBriefing, "")
                .status()
                .message(),
            "Gemini API key required");
  EXPECT_EQ(Generate(" \n\t").status().message(), "empty context for action plan");
  {
    ScopedEnv bad(google::kServiceURLEnv, "ftp://127.0.0.1:1");
    EXPECT_EQ(Generate(kBriefing).status().message(),
              "create genai client: unsupported protocol scheme \"ftp\"");
  }
  EXPECT_TRUE(service_.Requests().empty());

  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kNoCandidates);
  EXPECT_EQ(Generate(kBriefing).status().message(), "empty response from model");
  service_.SetGeminiText("  \n ");
  EXPECT_EQ(Generate(kBriefing).status().message(), "empty response from model");
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kNotJSON);
  EXPECT_THAT(std::string(Generate(kBriefing).status().message()),
              ::testing::StartsWith("parse property action plan JSON: "));
  service_.SetGeminiText(R"({"sections": "none"})");
  EXPECT_THAT(std::string(Generate(kBriefing).status().message()),
              ::testing::StartsWith("parse property action plan JSON: json: cannot unmarshal"));
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kReauth);
  EXPECT_EQ(Generate(kBriefing).status().message(),
            "generate property action plan: Error 401: Google authorisation expired; "
            "reconnect the account");
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kSlow, 60000);
  ContextPtr ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  absl::Status slow = Generate(kBriefing, ctx).status();
  EXPECT_THAT(std::string(slow.message()), ::testing::StartsWith("generate property action plan: "));
  EXPECT_THAT(std::string(slow.message()), HasSubstr("context deadline exceeded"));
}


// --- The briefing and the caches -----------------------------------------------------

constexpr int kPages = 60;

std::vector<PageTraffic> LargeSiteTraffic() {
  std::vector<PageTraffic> traffic;
  for (int i = 0; i < kPages; ++i) {
    PageTraffic& t = traffic.emplace_back();
    t.path = absl::StrCat("/p", i, ".html");
    t.clicks = 200 - i;
    t.impressions = 2000;
    t.position = 5;
    t.sessions = 100 + 2 * i;  // no two pages rank alike
    t.page_views = 150 + i;
    t.bounce_rate = 0.5;
    t.average_session_duration = 60;
    // 12 queries shared by 5 pages and 6 shared by 10: 18 clusters.
    t.queries = {{absl::StrCat("alpha ", i % 12), 5, 100, 4},
                 {absl::StrCat("beta \"", i % 6, "\""), 3, 90, 6}};
  }
  return traffic;
}

class ActionPlanServiceTest : public storage::TempDatabaseTest {
 protected:
  void SetUp() override {
    TempDatabaseTest::SetUp();
    ASSERT_TRUE(service_.Start());
    url_ = std::make_unique<ScopedEnv>(google::kServiceURLEnv, service_.URL());
    token_ = std::make_unique<ScopedEnv>(google::kServiceTokenEnv, kToken);
    gemini_key_ = std::make_unique<ScopedEnv>(google::kGeminiAPIKeyEnv, "");
    google_key_ = std::make_unique<ScopedEnv>(google::kGoogleAPIKeyEnv, "");
    id_ = NewProperty("Shop", "https://shop.example/");
    app_ = NewAppService(nullptr, nullptr, queries_.get(), db_.get());
  }
  void TearDown() override {
    app_.reset();
    TempDatabaseTest::TearDown();
  }

  int64_t NewProperty(const std::string& name, const std::string& url) {
    absl::StatusOr<storage::Property> p =
        queries_->CreateProperty(ctx_, {"uuid-" + name, name, url, "Globe"});
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? p->id : 0;
  }

  void Put(int64_t property_id, const model::Result& page) {
    ASSERT_TRUE(storage::UpsertWithRetry(ctx_, *queries_,
                                         storage::ResultToUpsertParams(property_id, page))
                    .ok());
  }

  // A property large enough to reach every bound of the briefing: 60 pages
  // with issues in ten categories and traffic, all orphans, six duplicate
  // groups of four, 25 topics, 18 cannibalised queries, ten sitemap URLs
  // never crawled, twelve disallow lines and a crawled competitor.
  void FillLargeProperty() {
    ASSERT_TRUE(queries_
                    ->UpdatePropertyIntegrations(ctx_, std::string("https://shop.example/"),
                                                 std::string("123"), id_)
                    .ok());
    const std::vector<std::string> categories = {"title", "meta",   "h1",     "images", "canonical",
                                                 "social", "content", "links", "schema", "robots"};
    for (int i = 0; i < kPages; ++i) {
      model::Result page;
      page.url = absl::StrCat("https://shop.example/p", i, ".html");
      page.title = absl::StrCat("  Page ", i, " ");
      page.status_code = 200;
      page.security_grade = "B";
      for (size_t c = 0; c <= static_cast<size_t>(i) % categories.size(); ++c) {
        page.seo_verification_errors.push_back(
            {categories[c], "", absl::StrCat(categories[c], " problem"), "warning"});
      }
      page.content_hash = i < 24 ? absl::StrCat("dup", i / 4) : absl::StrCat("h", i);
      page.extracted_entities =
          model::ExtractedEntities{{absl::StrCat("Person ", i % 25)}, {}, {}, {}, ""};
      Put(id_, page);
    }
    storage::SitemapFileRow sitemap;
    sitemap.url = "https://shop.example/sitemap.xml";
    sitemap.type = "urlset";
    sitemap.source = "default";
    for (int i = 0; i < kPages + 10; ++i) {
      sitemap.urls.emplace_back().url = absl::StrCat("https://shop.example/p", i, ".html");
    }
    ASSERT_TRUE(storage::ReplacePropertySitemaps(ctx_, db_.get(), id_, {sitemap}).ok());
    std::string robots = "User-agent: *\\nDisallow: /$\\n";
    for (int i = 0; i < 12; ++i) absl::StrAppend(&robots, "Disallow: /private", i, "/\\n");
    ASSERT_TRUE(db_->Exec(absl::StrCat("INSERT INTO app_settings (key, value_json) VALUES "
                                       "('property_robots_txt:",
                                       id_, "', '{\"content\":\"", robots,
                                       "\",\"fetched_at\":\"2024-05-01\"}')"))
                    .ok());
    const int64_t rival = NewProperty("Rival", "https://rival.example/");
    for (int i = 0; i < 10; ++i) {
      model::Result page;
      page.url = absl::StrCat("https://rival.example/r", i, ".html");
      page.status_code = 200;
      page.extracted_entities =
          model::ExtractedEntities{{absl::StrCat("Rival Person ", i % 3)}, {}, {}, {}, ""};
      Put(rival, page);
    }
    ASSERT_TRUE(storage::UpdatePropertyCompetitors(
                    ctx_, db_.get(), id_,
                    [&](std::vector<storage::PropertyCompetitor>& list) {
                      storage::PropertyCompetitor c;
                      c.domain = "rival.example";
                      c.source = "test";
                      c.crawl_property_id = rival;
                      list.push_back(c);
                      return absl::OkStatus();
                    })
                    .ok());
  }

  size_t ModelCalls() const {
    size_t n = 0;
    for (const ServiceStandin::Request& r : service_.Requests()) n += r.path == "/api/proxy/gemini";
    return n;
  }

  ContextPtr ctx_ = Context::Background();
  ServiceStandin service_{kToken, LargeSiteTraffic()};
  std::unique_ptr<ScopedEnv> url_, token_, gemini_key_, google_key_;
  int64_t id_ = 0;
  std::unique_ptr<AppService> app_;
};

// The lines of each block of the briefing, by its first line.
std::vector<std::vector<std::string>> Blocks(const std::string& briefing) {
  std::vector<std::vector<std::string>> blocks;
  for (absl::string_view block : absl::StrSplit(briefing, "\n\n", absl::SkipEmpty())) {
    blocks.push_back(absl::StrSplit(block, '\n', absl::SkipEmpty()));
  }
  return blocks;
}

size_t CountPrefix(const std::vector<std::string>& lines, std::string_view prefix) {
  size_t n = 0;
  for (const std::string& line : lines) n += absl::StartsWith(line, AV(prefix));
  return n;
}

TEST_F(ActionPlanServiceTest, BriefingBlocksComeInOrderAndWithinTheirBounds) {
  FillLargeProperty();
  absl::StatusOr<ActionPlanBriefing> briefing = app_->buildActionPlanBriefing(id_);
  ASSERT_TRUE(briefing.ok()) << briefing.status();
  const std::vector<std::vector<std::string>> blocks = Blocks(briefing->text);
  std::vector<std::string> titles;
  for (const auto& block : blocks) titles.push_back(block.front());
  ASSERT_THAT(titles, ElementsAre("Property name: Shop",
                                  "=== Crawl methodology ===",
                                  "=== Crawl & verification overview ===",
                                  "=== Sitemap vs crawl coverage ===",
                                  "=== Orphan Pages ===",
                                  "=== Analytics (GA4, last 30 days) ===",
                                  "=== Top topics/entities with traffic ===",
                                  "=== Example cannibalisation clusters (query with multiple "
                                  "pages) ===",
                                  "=== High-impact pages with issues ===",
                                  "=== Top verification issues (with example URLs) ===",
                                  "=== Duplicate content groups ===",
                                  "=== Sitemap URLs not yet crawled (indexation gap) ===",
                                  "=== robots.txt disallow highlights ===",
                                  "=== Competitor comparison highlights ==="))
      << briefing->text;
  EXPECT_EQ(blocks[0][1], "Property URL: https://shop.example/");
  EXPECT_EQ(blocks[1][1], "JS rendering (headless): false");
  EXPECT_THAT(blocks[2], ::testing::Contains("Total pages: 60"));
  EXPECT_THAT(blocks[2], ::testing::Contains("- warning: 330"));
  EXPECT_THAT(blocks[3], ElementsAre("=== Sitemap vs crawl coverage ===",
                                     "URLs in both sitemap & crawl (covered): 60",
                                     "URLs only in sitemap (not crawled): 10",
                                     "URLs only in crawl (not in sitemap): 0"));
  EXPECT_EQ(blocks[4][1], "Total Orphan Pages (0 incoming internal links): 60");
  EXPECT_EQ(blocks[4][2], "JS rendering was DISABLED for this crawl.");
  EXPECT_EQ(CountPrefix(blocks[4], "- "), 5u);
  EXPECT_EQ(blocks[5][1], "Sessions: 9540, page views: 10770");
  EXPECT_EQ(CountPrefix(blocks[6], "- "), 20u);
  EXPECT_EQ(CountPrefix(blocks[7], "Query: "), 15u);
  EXPECT_EQ(CountPrefix(blocks[7], "  - "), 60u);
  EXPECT_THAT(briefing->text, HasSubstr("Query: \"beta \\\"0\\\"\" (10 pages)"));
  EXPECT_EQ(CountPrefix(blocks[8], "- "), 50u);
  EXPECT_EQ(blocks[8][1],
            "- Page 59 (URL=https://shop.example/p59.html) — GA sessions=218, GSC clicks=141, "
            "issues=10, security_grade=B");
  // 10a: eight of the ten categories, most frequent first, three examples
  // each.
  const std::vector<std::string>& issues = blocks[9];
  EXPECT_EQ(CountPrefix(issues, "- "), 8u);
  EXPECT_EQ(issues[1], "- title: 60 pages");
  EXPECT_EQ(CountPrefix(issues, "  example: "), 24u);
  EXPECT_EQ(issues.back(), "Review in-app: verifications");
  EXPECT_EQ(blocks[10][1], "Duplicate groups: 6");
  EXPECT_EQ(CountPrefix(blocks[10], "- 4 URLs sharing content"), 3u);
  EXPECT_EQ(CountPrefix(blocks[10], "  https://"), 9u);
  EXPECT_EQ(blocks[11][1], "Sample of sitemap-only URLs (5 shown):");
  EXPECT_EQ(CountPrefix(blocks[11], "- "), 5u);
  EXPECT_EQ(blocks[11].back(), "Review in-app: sitemaps, indexation");
  EXPECT_EQ(CountPrefix(blocks[12], "- Disallow: /private"), 8u);
  EXPECT_THAT(blocks[13], ::testing::Contains(
                              "- Entity gap: Rival Person 0 (people) — your pages: 0, best "
                              "competitor: 4"));
  EXPECT_THAT(briefing->text, Not(HasSubstr("\n\n\n")));
}

TEST_F(ActionPlanServiceTest, PropertyWithoutPagesGetsTheNoCrawlNote) {
  const int64_t id = NewProperty("Bare", "https://owner:pa55@bare.example/");
  absl::StatusOr<ActionPlanBriefing> briefing = app_->buildActionPlanBriefing(id);
  ASSERT_TRUE(briefing.ok()) << briefing.status();
  // The password in the property's address stays out.
  EXPECT_THAT(briefing->text, HasSubstr("Property URL: https://bare.example/\n"));
  EXPECT_THAT(briefing->text, Not(HasSubstr("pa55")));
  std::vector<std::string> titles;
  for (const auto& block : Blocks(briefing->text)) titles.push_back(block.front());
  EXPECT_THAT(titles, ElementsAre("Property name: Bare", "=== Crawl methodology ===",
                                  "=== Crawl & verification overview ==="));
  EXPECT_THAT(briefing->text, HasSubstr("Total pages: 0\nNOTE: No crawl data for this property."));
  EXPECT_EQ(app_->buildActionPlanBriefing(999).status().message(),
            "sql: no rows in result set");
}

TEST_F(ActionPlanServiceTest, PlanIsCleanedLinkedToPagesAndCached) {
  FillLargeProperty();
  ScopedLogCapture log;
  ScopedFakeNow clock(absl::FromCivil(absl::CivilSecond(2024, 5, 1, 12, 0, 0), absl::UTCTimeZone()));
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kInventedSources);
  absl::StatusOr<PropertyActionPlan> plan = app_->GetPropertyActionPlan(id_, false);
  ASSERT_TRUE(plan.ok()) << plan.status();
  EXPECT_EQ(ModelCalls(), 1u);
  EXPECT_EQ(plan->property_id, id_);
  EXPECT_EQ(plan->property_name, "Shop");
  ASSERT_EQ(plan->sections.size(), 2u);
  ASSERT_EQ(plan->sections[0].items.size(), 2u);
  const std::vector<ActionPlanSource>& sources = plan->sections[0].items[0].sources;
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0], (ActionPlanSource{"app", "verifications", "", "Verifications", ""}));
  EXPECT_EQ(sources[1].url, "https://shop.example/p59.html");
  EXPECT_EQ(sources[1].result_id,
            queries_->GetScrapeResultIDByPropertyAndURL(ctx_, id_, sources[1].url).value_or("?"));
  // Invented pages and routes are gone; a known route written loosely stays.
  EXPECT_THAT(plan->sections[0].items[1].sources,
              ElementsAre(ActionPlanSource{"app", "sitemaps", "", "Sitemaps", ""}));
  EXPECT_THAT(log.Text(), HasSubstr("app_call method=GetPropertyActionPlan "
                                    "fields={\"force_refresh\":false,\"property_id\":1}"));
  EXPECT_THAT(log.Text(), Not(HasSubstr(kToken)));

  // Fresh in memory, then from the database, until 24 hours have passed.
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kPlan);
  absl::StatusOr<PropertyActionPlan> again = app_->GetPropertyActionPlan(id_, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *plan);
  clock.Advance(absl::Minutes(16));
  EXPECT_EQ(app_->GetPropertyActionPlan(id_, false).value_or(PropertyActionPlan()), *plan);
  std::unique_ptr<AppService> other = NewAppService(nullptr, nullptr, queries_.get(), db_.get());
  clock.Advance(absl::Hours(23) - absl::Minutes(16));
  EXPECT_EQ(other->GetPropertyActionPlan(id_, false).value_or(PropertyActionPlan()), *plan);
  EXPECT_EQ(ModelCalls(), 1u);
  clock.Advance(absl::Hours(2));
  absl::StatusOr<PropertyActionPlan> renewed = other->GetPropertyActionPlan(id_, false);
  ASSERT_TRUE(renewed.ok());
  EXPECT_EQ(ModelCalls(), 2u);
  EXPECT_EQ(renewed->sections[0].items.size(), 1u);

  // Force refresh always asks the model and replaces both caches.
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kFencedPlan);
  ASSERT_TRUE(other->GetPropertyActionPlan(id_, true).ok());
  EXPECT_EQ(ModelCalls(), 3u);
  // A failed call returns the error and keeps what was cached.
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kNotJSON);
  EXPECT_FALSE(other->GetPropertyActionPlan(id_, true).ok());
  EXPECT_EQ(ModelCalls(), 4u);
  EXPECT_EQ(other->GetPropertyActionPlan(id_, false).value_or(PropertyActionPlan()), *renewed);
  EXPECT_EQ(ModelCalls(), 4u);
}

TEST_F(ActionPlanServiceTest, FailuresCacheNothing) {
  EXPECT_EQ(app_->GetPropertyActionPlan(0, false).status().message(), "invalid property id");
  EXPECT_EQ(NewAppService(nullptr, nullptr, nullptr, nullptr)
                ->GetPropertyActionPlan(id_, false)
                .status()
                .message(),
            "app not initialised");
  EXPECT_EQ(app_->GetPropertyActionPlan(999, false).status().message(),
            "sql: no rows in result set");
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kReauth);
  EXPECT_THAT(std::string(app_->GetPropertyActionPlan(id_, false).status().message()),
              ::testing::StartsWith("generate property action plan: Error 401"));
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kNoCandidates);
  EXPECT_EQ(app_->GetPropertyActionPlan(id_, false).status().message(),
            "empty response from model");
  EXPECT_FALSE(app_->plan_cache().Get(id_).has_value());
  auto rows = [&] {
    absl::StatusOr<storage::Lease> conn = db_->Acquire(ctx_);
    absl::StatusOr<storage::Statement*> stmt =
        (*conn)->Cached("SELECT COUNT(*) FROM action_plan_cache");
    EXPECT_TRUE((*stmt)->StepRow().ok());
    const int64_t n = (*stmt)->ColumnInt64(0);
    (*stmt)->Reset().IgnoreError();
    return n;
  };
  EXPECT_EQ(rows(), 0);

  // Without a token nothing reaches the model; a stored row that does not
  // decode is ignored.
  ASSERT_TRUE(db_->Exec(absl::StrCat("INSERT INTO action_plan_cache (property_id, plan_json, "
                                     "updated_at) VALUES (",
                                     id_, ", '{not json', CURRENT_TIMESTAMP)"))
                  .ok());
  const size_t calls = ModelCalls();
  {
    ScopedEnv no_token(google::kServiceTokenEnv, "");
    EXPECT_EQ(app_->GetPropertyActionPlan(id_, false).status().message(),
              "AI action plan is not available: set ORBISK_SERVICE_TOKEN");
  }
  EXPECT_EQ(ModelCalls(), calls);
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kPlan);
  ASSERT_TRUE(app_->GetPropertyActionPlan(id_, false).ok());
  EXPECT_EQ(ModelCalls(), calls + 1);
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace orbisk::app
