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

}  // namespace
}  // namespace orbisk::app
