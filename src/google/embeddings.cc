/*
 * Builds a batch embedding request for a list of texts, posts it to the service's Gemini proxy and
 * turns the JSON answer into one float vector per embedding entry. EmbedTexts drives the flow. It
 * serialises EmbeddingRequest's body and checks the proxy address. It then sends one POST through
 * net::Client with a bounded time and body size, maps each failure stage to its own error prefix,
 * and hands a 200 body to ParseEmbeddingResponse. No state is kept between calls.
 */
#include "google/embeddings.h"

#include <exception>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "encoding/json.h"
#include "google/service_config.h"
#include "net/http_client.h"
#include "url/generic_url.h"

namespace orbisk::google {

nlohmann::json EmbeddingRequest(std::string_view model, const std::vector<std::string>& texts) {
  nlohmann::json requests = nlohmann::json::array();
  // Each request entry names the model as "models/<model>", while the outer wrapper keeps the bare
  // name; for "gemini-embedding-001" the entries read "models/gemini-embedding-001".
  const std::string model_name = absl::StrCat("models/", AV(model));
  for (const std::string& text : texts) {
    requests.push_back(
        {{"model", model_name},
         {"content", {{"role", "user"}, {"parts", nlohmann::json::array({{{"text", text}}})}}}});
  }
  return {{"model", std::string(model)}, {"action", "batchEmbedContents"}, {"requests", requests}};
}

absl::StatusOr<std::vector<std::vector<float>>> ParseEmbeddingResponse(std::string_view body) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing, and the next check
  // turns that into an error.
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded() || !answer.is_object()) {
    return absl::InvalidArgumentError("decode response: the answer is not a JSON object");
  }
  std::vector<std::vector<float>> vectors;
  auto it = answer.find("embeddings");
  // A missing or null "embeddings" is not an error; it gives zero vectors, and callers compare the
  // count with their texts.
  if (it == answer.end() || it->is_null()) return vectors;
  if (!it->is_array()) {
    return absl::InvalidArgumentError("decode response: \"embeddings\" is not a list");
  }
  vectors.reserve(it->size());
  for (const nlohmann::json& embedding : *it) {
    std::vector<float> values;
    // An entry that is not an object, or has no "values" array, still pushes an empty vector, so
    // later vectors keep their positions.
    if (embedding.is_object()) {
      auto v = embedding.find("values");
      if (v != embedding.end() && v->is_array()) {
        values.reserve(v->size());
        for (const nlohmann::json& x : *v) {
          if (!x.is_number()) {
            return absl::InvalidArgumentError("decode response: an embedding value is not a number");
          }
          values.push_back(x.get<float>());
        }
      }
    }
    vectors.push_back(std::move(values));
  }
  return vectors;
}

absl::StatusOr<std::vector<std::vector<float>>> EmbedTexts(const ContextPtr& ctx,
                                                          std::string_view token,
                                                          std::string_view model,
                                                          const std::vector<std::string>& texts) {
  if (token.empty()) return absl::FailedPreconditionError("Gemini API key required");
  std::string payload;
  // Any std::exception thrown while building or serialising the body becomes a "marshal request"
  // error instead of escaping.
  try {
    payload = encoding::ToJSON(EmbeddingRequest(model, texts));
  } catch (const std::exception& e) {
    return Wrap(absl::InvalidArgumentError(e.what()), "marshal request");
  }
  const std::string target = ServiceBaseURL() + "/api/proxy/gemini";
  absl::StatusOr<orbisk::url::GenericURL> parsed = orbisk::url::Parse(target);
  if (!parsed.ok()) return Wrap(parsed.status(), "new request");
  if ((parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("new request: unsupported service address %s", target));
  }
  net::HttpRequest req;
  req.method = "POST";
  req.url = target;
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", absl::StrCat("Bearer ", AV(token))}};
  req.body = std::move(payload);
  req.timeout = absl::Seconds(kServiceTimeoutSeconds);
  req.max_body_bytes = kMaxServiceResponseBytes;
  absl::StatusOr<net::HttpResponse> resp = net::Client().Do(ctx, req);
  if (!resp.ok()) {
    // A client error whose message starts with `Post "` is labelled "do request", as a failure to
    // send; any other client error is labelled "read response".
    const bool in_body = !absl::StartsWith(resp.status().message(), "Post \"");
    return Wrap(resp.status(), in_body ? "read response" : "do request");
  }
  if (resp->truncated) {
    // Shifting by 20 turns bytes into whole MiB, so a limit of 16 << 20 bytes prints 16.
    return absl::ResourceExhaustedError(absl::StrFormat(
        "read response: response body larger than %d MiB", kMaxServiceResponseBytes >> 20));
  }
  if (resp->status_code != 200) {
    return absl::UnknownError(
        absl::StrFormat("API returned %d: %s", resp->status_code, resp->body));
  }
  return ParseEmbeddingResponse(resp->body);
}

}  // namespace orbisk::google
