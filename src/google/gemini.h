// The generative-model client. Model requests are written as Gemini API
// generateContent calls and re-wrapped for the product web service by
// `GeminiProxyTransport`: the service at <base>/api/proxy/gemini holds the
// model access and answers with the standard generateContent response.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<GeminiClient> client, NewGeminiClient(ctx, token));
//   ASSIGN_OR_RETURN(std::string text,
//                    client->GenerateText(ctx, kActionPlanModel, prompt));
//
// The service access token travels only in the Authorization header of the
// request to the service; the Gemini API key the client sets is a fixed
// placeholder that never leaves the process (the transport writes a new
// request). A model call is bounded by kModelTimeout and its answer by
// kMaxModelResponseBytes; cancelling the context ends it. Nothing is
// retried.
//
// Thread-safety: the client and the transport are safe for concurrent use.
#ifndef ORBISK_GOOGLE_GEMINI_H_
#define ORBISK_GOOGLE_GEMINI_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "net/http_client.h"

namespace orbisk::google {

// Host of the Gemini API inside the requests the client writes.
inline constexpr char kGeminiAPIHost[] = "generativelanguage.googleapis.com";
// The model that writes action plans.
inline constexpr char kActionPlanModel[] = "gemini-3-flash-preview";
// The API key the client is configured with. The service does not read it;
// the real access is the service access token.
inline constexpr char kGeminiPlaceholderAPIKey[] = "orbisk-product-service";

// Time allowed for one model call. Default: 5 minutes.
inline constexpr absl::Duration kModelTimeout = absl::Minutes(5);
// Largest model answer accepted; a larger one fails the call. 8 MiB.
inline constexpr int64_t kMaxModelResponseBytes = int64_t{8} << 20;

// `geminiProxyTransport`. A request whose host starts with kGeminiAPIHost is
// sent to <service_base_url>/api/proxy/gemini as its JSON body with "model"
// and "action" added (from the last path segment "<model>:<action>";
// "generateContent" without a colon), with "Authorization: Bearer <token>";
// the service's answer comes back unchanged. A body that is not a JSON
// object fails the request with the decoding error. Requests to other hosts
// pass to the base transport unchanged.
class GeminiProxyTransport final : public net::RoundTripper {
 public:
  GeminiProxyTransport(std::string token, std::shared_ptr<net::RoundTripper> base,
                       std::string service_base_url);

  absl::Status RoundTrip(const ContextPtr& ctx, const net::HttpRequest& req,
                         net::ResponseSink& sink) override;

 private:
  std::string token_;
  std::shared_ptr<net::RoundTripper> base_;
  std::string service_base_url_;
};

// A Gemini API client whose requests go through a GeminiProxyTransport.
class GeminiClient {
 public:
  GeminiClient(std::shared_ptr<net::RoundTripper> transport, std::string api_key);

  // One generateContent call of `model` with one "user" message of one text
  // part and no generation settings; the text parts of the first candidate
  // (thought parts left out), joined. No candidate gives "". Errors: the
  // transport's; "Error <status>: <message>" for an answer other than 2xx
  // (the message of a Google error body, else the service's own "message",
  // else the start of the body); "response body larger than 8 MiB"; the
  // decoding error of an answer that is not JSON.
  absl::StatusOr<std::string> GenerateText(const ContextPtr& ctx, std::string_view model,
                                           std::string_view prompt) const;

 private:
  net::Client client_;
  std::string api_key_;
};

// `NewGeminiClient`: a client over a GeminiProxyTransport holding `token`,
// the default transport and the service base address (ServiceBaseURL()).
// InvalidArgument when the token is empty or the base address cannot carry
// a request ("unsupported protocol scheme", "no host in request URL").
absl::StatusOr<std::unique_ptr<GeminiClient>> NewGeminiClient(const ContextPtr& ctx,
                                                              std::string_view token);

}  // namespace orbisk::google

#endif  // ORBISK_GOOGLE_GEMINI_H_
