/*
 * Sends Gemini generateContent calls through the product service. GeminiClient writes an ordinary
 * Gemini API request aimed at kGeminiAPIHost. GeminiProxyTransport intercepts it, moves the model
 * and action from the URL path into the JSON body, and posts that to <base>/api/proxy/gemini with
 * the service token; every other host goes to its base transport untouched. NewGeminiClient checks
 * the token and base address and wires the two together. On the way back, GenerateText collects
 * the first candidate's text, and AnswerError turns a non-2xx body into a readable error.
 */
#include "google/gemini.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "encoding/json_parse.h"
#include "google/service_config.h"
#include "nlohmann/json.hpp"
#include "url/generic_url.h"

namespace orbisk::google {
namespace {

// Bytes of a non-JSON error body quoted in an error text.
constexpr size_t kQuotedBodyBytes = 300;

// Applies the same scheme and host rule as the embeddings request, but with the messages that
// NewGeminiClient reports.
absl::Status CheckBaseURL(std::string_view base) {
  absl::StatusOr<url::GenericURL> parsed = url::Parse(base);
  if (!parsed.ok()) return parsed.status();
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return absl::InvalidArgumentError(
        absl::StrFormat("unsupported protocol scheme %s", Quote(parsed->scheme)));
  }
  if (parsed->host.empty()) return absl::InvalidArgumentError("no host in request URL");
  return absl::OkStatus();
}

// The first `n` bytes of `s`, not cutting a character.
std::string_view Prefix(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Returns an empty string for a non-object, a missing key or a non-string value, so callers can
// chain fallbacks on emptiness.
std::string StringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The error of an answer other than 2xx.
absl::Status AnswerError(const net::HttpResponse& resp) {
  std::string message;
  // An unparsable body is not an error here; it falls through to quoting the raw body.
  absl::StatusOr<nlohmann::json> body = encoding::ParseJSON(resp.body);
  if (body.ok() && body->is_object()) {
    if (auto err = body->find("error"); err != body->end() && err->is_object()) {
      message = StringMember(*err, "message");
    }
    if (message.empty()) message = StringMember(*body, "message");
  }
  // Last resort: up to kQuotedBodyBytes of the trimmed body, cut on a character boundary and then
  // made valid UTF-8 for the error text.
  if (message.empty()) message = std::string(Prefix(TrimSpace(resp.body), kQuotedBodyBytes));
  return absl::UnknownError(
      absl::StrFormat("Error %d: %s", resp.status_code, ToValidUTF8(message)));
}

}  // namespace

GeminiProxyTransport::GeminiProxyTransport(std::string token,
                                           std::shared_ptr<net::RoundTripper> base,
                                           std::string service_base_url)
    : token_(std::move(token)),
      base_(base ? std::move(base) : net::DefaultTransport()),
      service_base_url_(std::move(service_base_url)) {}

absl::Status GeminiProxyTransport::RoundTrip(const ContextPtr& ctx, const net::HttpRequest& req,
                                             net::ResponseSink& sink) {
  absl::StatusOr<url::GenericURL> target = url::Parse(req.url);
  // The host is lowercased and only its prefix is compared; a URL that does not parse also passes
  // straight through, without the token.
  if (!target.ok() || !absl::StartsWith(ToLowerASCII(target->host), kGeminiAPIHost)) {
    return base_->RoundTrip(ctx, req, sink);
  }
  // ".../models/<model>:<action>"
  std::string_view last = target->path;
  if (size_t slash = last.rfind('/'); slash != std::string_view::npos) {
    last = last.substr(slash + 1);
  }
  std::string model(last);
  std::string action = "generateContent";
  // Only the first colon splits: "/v1beta/models/m:countTokens" gives model "m" and action
  // "countTokens"; a segment without a colon is all model, with action "generateContent".
  if (size_t colon = last.find(':'); colon != std::string_view::npos) {
    model = std::string(last.substr(0, colon));
    action = std::string(last.substr(colon + 1));
  }

  nlohmann::json wrapped = nlohmann::json::object();
  // An empty body becomes {} so the service still gets the model and action; a body that does not
  // parse returns its decoding error.
  if (!req.body.empty()) {
    ASSIGN_OR_RETURN(wrapped, encoding::ParseJSON(req.body));
    if (!wrapped.is_object()) {
      return absl::InvalidArgumentError("json: cannot unmarshal request body into an object");
    }
  }
  // These overwrite any "model" or "action" keys already in the caller's body.
  wrapped["model"] = model;
  wrapped["action"] = action;

  // A fresh request: the caller's headers, including its x-goog-api-key, are not copied; only the
  // timeout and size limit carry over.
  net::HttpRequest out;
  out.method = "POST";
  out.url = service_base_url_ + "/api/proxy/gemini";
  out.headers = {{"Content-Type", "application/json"},
                 {"Authorization", absl::StrCat("Bearer ", token_)}};
  out.body = encoding::ToJSON(wrapped);
  out.timeout = req.timeout;
  out.max_body_bytes = req.max_body_bytes;
  // A null context is replaced by Background.
  return base_->RoundTrip(ctx ? ctx : Context::Background(), out, sink);
}

GeminiClient::GeminiClient(std::shared_ptr<net::RoundTripper> transport, std::string api_key)
    : client_(std::move(transport)), api_key_(std::move(api_key)) {}

absl::StatusOr<std::string> GeminiClient::GenerateText(const ContextPtr& ctx,
                                                       std::string_view model,
                                                       std::string_view prompt) const {
  nlohmann::json body = {
      {"contents",
       nlohmann::json::array({{{"role", "user"},
                               {"parts", nlohmann::json::array({{{"text", std::string(prompt)}}})}}})},
  };
  net::HttpRequest req;
  req.method = "POST";
  // Aimed at kGeminiAPIHost so that the proxy transport intercepts it.
  req.url = absl::StrCat("https://", kGeminiAPIHost, "/v1beta/models/", AV(model),
                         ":generateContent");
  req.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", api_key_}};
  req.body = encoding::ToJSON(body);
  req.timeout = kModelTimeout;
  req.max_body_bytes = kMaxModelResponseBytes;
  ASSIGN_OR_RETURN(net::HttpResponse resp, client_.Do(ctx, req));
  // Truncation is checked before the status, so an oversized error body also reports the size
  // error.
  if (resp.truncated) {
    return absl::ResourceExhaustedError(
        absl::StrFormat("response body larger than %d MiB", kMaxModelResponseBytes >> 20));
  }
  if (resp.status_code < 200 || resp.status_code > 299) return AnswerError(resp);
  ASSIGN_OR_RETURN(nlohmann::json answer, encoding::ParseJSON(resp.body));
  std::string text;
  // Each shape mismatch in the answer from here on yields "" instead of an error.
  if (!answer.is_object()) return text;
  auto candidates = answer.find("candidates");
  if (candidates == answer.end() || !candidates->is_array() || candidates->empty()) return text;
  const nlohmann::json& first = (*candidates)[0];
  if (!first.is_object()) return text;
  auto content = first.find("content");
  if (content == first.end() || !content->is_object()) return text;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return text;
  for (const nlohmann::json& part : *parts) {
    if (!part.is_object()) continue;
    // Only a boolean true "thought" skips a part; parts are joined with no separator, and a
    // non-string "text" adds nothing.
    if (auto thought = part.find("thought"); thought != part.end() && thought->is_boolean() &&
                                             thought->get<bool>()) {
      continue;
    }
    text += StringMember(part, "text");
  }
  return text;
}

absl::StatusOr<std::unique_ptr<GeminiClient>> NewGeminiClient(const ContextPtr& ctx,
                                                              std::string_view token) {
  (void)ctx;
  // The token is checked before the address, so an empty token fails even when the base address is
  // bad.
  if (token.empty()) return absl::InvalidArgumentError("no service access token");
  const std::string base = ServiceBaseURL();
  RETURN_IF_ERROR(CheckBaseURL(base));
  auto transport = std::make_shared<GeminiProxyTransport>(std::string(token),
                                                          net::DefaultTransport(), base);
  // The client carries kGeminiPlaceholderAPIKey; the credential that reaches the service lives in
  // the transport.
  return std::make_unique<GeminiClient>(std::move(transport), kGeminiPlaceholderAPIKey);
}

}  // namespace orbisk::google
