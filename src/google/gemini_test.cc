/*
 * Tests the Gemini client and proxy transport against a ServiceStandin started for each test,
 * whose address is put in kServiceURLEnv so NewGeminiClient builds against it. The tests check the
 * wrapped request the service receives and how empty answers and errors come back. They also check
 * that cancelling the context ends a call early, that other hosts pass through untouched, and that
 * client construction and ModelAccessToken reject missing or bad settings. ScopedEnv objects set
 * environment variables and are nested so that inner ones apply only within their block.
 */
#include "google/gemini.h"

#include <chrono>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "google/service_config.h"
#include "gtest/gtest.h"
#include "support/loopback.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::google {
namespace {

using ::orbisk::testing::ScopedEnv;
using ::orbisk::testing::ServiceStandin;
using ::testing::HasSubstr;

constexpr char kToken[] = "model-tok-81c2";

class GeminiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    // With a trailing slash here, the first test's path assertion checks that joining the base
    // does not produce a doubled slash.
    url_env_ = std::make_unique<ScopedEnv>(kServiceURLEnv, service_.URL() + "/");
  }

  absl::StatusOr<std::string> Generate(const std::string& prompt,
                                       ContextPtr ctx = Context::Background()) {
    // Builds a new client for each call, so each call reads the environment as it stands at that
    // moment.
    absl::StatusOr<std::unique_ptr<GeminiClient>> client = NewGeminiClient(ctx, kToken);
    if (!client.ok()) return client.status();
    return (*client)->GenerateText(ctx, kActionPlanModel, prompt);
  }

  // Built with kToken, the same token that every client in this fixture sends.
  ServiceStandin service_{kToken, {}};
  std::unique_ptr<ScopedEnv> url_env_;
};

// The generateContent call reaches the service as its body plus the model
// and the action, with the token in the Authorization header only; the
// placeholder API key stays behind.
TEST_F(GeminiTest, ModelCallIsRewrappedForTheService) {
  service_.SetGeminiText("plan text");
  absl::StatusOr<std::string> text = Generate("Property URL: https://shop.example/\n");
  ASSERT_TRUE(text.ok()) << text.status();
  EXPECT_EQ(*text, "plan text");
  std::vector<ServiceStandin::Request> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ServiceStandin::Request& req = requests[0];
  EXPECT_EQ(req.path, "/api/proxy/gemini");
  EXPECT_EQ(req.authorization, absl::StrCat("Bearer ", kToken));
  EXPECT_EQ(req.content_type, "application/json");
  EXPECT_EQ(req.json["model"], kActionPlanModel);
  EXPECT_EQ(req.json["action"], "generateContent");
  ASSERT_EQ(req.json["contents"].size(), 1u);
  EXPECT_EQ(req.json["contents"][0]["role"], "user");
  ASSERT_EQ(req.json["contents"][0]["parts"].size(), 1u);
  EXPECT_EQ(req.json["contents"][0]["parts"][0]["text"], "Property URL: https://shop.example/\n");
  EXPECT_FALSE(req.json.contains("generationConfig"));
  // The token may appear only in the header, and the placeholder key must not reach the service at
  // all, because the transport writes a new request.
  EXPECT_FALSE(absl::StrContains(req.body, kToken));
  EXPECT_FALSE(absl::StrContains(req.body, kGeminiPlaceholderAPIKey));
}

TEST_F(GeminiTest, AnswersThatAreNotAPlan) {
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kNoCandidates);
  absl::StatusOr<std::string> text = Generate("briefing");
  ASSERT_TRUE(text.ok()) << text.status();
  // No candidates is a success with empty text, not an error.
  EXPECT_EQ(*text, "");

  // No re-authorisation rewriting: the service's own words come through.
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kReauth);
  text = Generate("briefing");
  EXPECT_EQ(text.status().message(),
            "Error 401: Google authorisation expired; reconnect the account");

  service_.SetMode(ServiceStandin::Mode::kServerError);
  EXPECT_EQ(Generate("briefing").status().message(), "Error 500: upstream failure");
  service_.SetMode(ServiceStandin::Mode::kMalformed);
  EXPECT_FALSE(Generate("briefing").ok());
  // A 9 MiB answer exceeds the 8 MiB kMaxModelResponseBytes, so the body is truncated and the size
  // error is returned.
  service_.SetMode(ServiceStandin::Mode::kHuge, 0, 9u << 20);
  EXPECT_EQ(Generate("briefing").status().message(), "response body larger than 8 MiB");
}

TEST_F(GeminiTest, CancellingTheContextEndsASlowAnswer) {
  service_.SetGeminiAnswer(ServiceStandin::GeminiAnswer::kSlow, 60000);
  ContextPtr ctx = Context::WithCancel(Context::Background());
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx->Cancel();
  });
  const absl::Time start = absl::Now();
  absl::StatusOr<std::string> text = Generate("briefing", ctx);
  canceller.join();
  // This bound is far below kModelTimeout, so only the cancellation after 200 ms can have ended
  // the call.
  EXPECT_LT(absl::Now() - start, absl::Seconds(10));
  EXPECT_THAT(std::string(text.status().message()), HasSubstr("context canceled"));
}

TEST_F(GeminiTest, OtherHostsPassThroughAndBadBodiesFail) {
  orbisk::testing::HttpServer other;
  // Limits this server to one request per connection.
  other.server().set_keep_alive_max_count(1);
  other.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Authorization") + "|" + req.body, "text/plain");
  });
  other.Start();
  auto transport =
      std::make_shared<GeminiProxyTransport>(kToken, net::DefaultTransport(), service_.URL());
  net::Client client(transport);
  net::HttpRequest req;
  req.method = "POST";
  req.url = other.URL("/echo");
  req.body = "{}";
  absl::StatusOr<net::HttpResponse> resp = client.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  // "|{}" shows that no Authorization header was added and the body passed unchanged, while the
  // service saw nothing.
  EXPECT_EQ(resp->body, "|{}");
  EXPECT_TRUE(service_.Requests().empty());

  req.url = absl::StrCat("https://", kGeminiAPIHost, "/v1beta/models/m:countTokens");
  req.body = "[1, 2]";
  // A JSON array is not an object, so the transport fails before sending, and the service still
  // has no requests.
  EXPECT_FALSE(client.Do(Context::Background(), req).ok());
  req.body = "";
  // An empty body still reaches the service, as just the model and action taken from
  // "m:countTokens".
  resp = client.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].json,
            nlohmann::json({{"model", "m"}, {"action", "countTokens"}}));
}

TEST(GeminiClientTest, NeedsATokenAndAUsableServiceAddress) {
  EXPECT_FALSE(NewGeminiClient(Context::Background(), "").ok());
  ScopedEnv env(kServiceURLEnv, "ftp://127.0.0.1:1");
  EXPECT_EQ(NewGeminiClient(Context::Background(), "t").status().message(),
            "unsupported protocol scheme \"ftp\"");
}

TEST(ModelAccessTokenTest, FallsBackToTheModelKeys) {
  ScopedEnv service(kServiceTokenEnv, "");
  ScopedEnv gemini(kGeminiAPIKeyEnv, "");
  ScopedEnv google(kGoogleAPIKeyEnv, " g-key ");
  // Surrounding spaces are trimmed, and empty variables count as unset.
  EXPECT_EQ(ModelAccessToken().value_or(""), "g-key");
  {
    ScopedEnv g2(kGeminiAPIKeyEnv, "gem-key");
    EXPECT_EQ(ModelAccessToken().value_or(""), "gem-key");
    // Precedence runs from the service token, over GEMINI_API_KEY, over the Google key.
    ScopedEnv s2(kServiceTokenEnv, "svc");
    EXPECT_EQ(ModelAccessToken().value_or(""), "svc");
  }
  ScopedEnv none(kGoogleAPIKeyEnv, "");
  // With all three empty once the block's variables are restored, the error names the service
  // token variable.
  EXPECT_EQ(ModelAccessToken().status().message(),
            "AI action plan is not available: set ORBISK_SERVICE_TOKEN");
  ScopedEnv bad(kGeminiAPIKeyEnv, "a\nb");
  // A control character in a key is an error, not a skipped value.
  EXPECT_EQ(ModelAccessToken().status().message(),
            "AI action plan is not available: GEMINI_API_KEY holds control characters");
}

}  // namespace
}  // namespace orbisk::google
