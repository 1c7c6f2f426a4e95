// Text embeddings through the product web service's model proxy: one
// batchEmbedContents request for a list of texts, answered with one vector
// per text, in order.
//
//   ASSIGN_OR_RETURN(std::vector<std::vector<float>> vectors,
//                    EmbedTexts(ctx, token, kEmbeddingModel, {"first page", "second"}));
//
// The request is the Gemini API's batchEmbedContents body, re-wrapped for
// the service as the model proxy expects it: POST <base>/api/proxy/gemini
// with {"model", "action": "batchEmbedContents", "requests": [{"model":
// "models/<model>", "content": {"role": "user", "parts": [{"text"}]}}]} and
// "Authorization: Bearer <token>". The answer is {"embeddings": [{"values":
// [numbers]}]}. The token is sent in that header only, never logged.
//
// Thread-safety: safe for concurrent use.
#ifndef ORBISK_GOOGLE_EMBEDDINGS_H_
#define ORBISK_GOOGLE_EMBEDDINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "nlohmann/json.hpp"

namespace orbisk::google {

inline constexpr std::string_view kEmbeddingModel = "gemini-embedding-001";

// The wrapped request body for `texts` (one content per text).
nlohmann::json EmbeddingRequest(std::string_view model, const std::vector<std::string>& texts);

// The vectors of the answer, in answer order; an embedding without
// "values" gives an empty vector. Errors: "decode response: <reason>" when
// the body is not such an answer.
absl::StatusOr<std::vector<std::vector<float>>> ParseEmbeddingResponse(std::string_view body);

// Sends one request for all `texts`. Errors: "Gemini API key required" for
// an empty token, "marshal request: ...", "new request: ...", "do request:
// ...", "read response: ...", "API returned <status>: <body>", and the
// decoding error above. The number of vectors is the service's: callers
// check it against the texts.
absl::StatusOr<std::vector<std::vector<float>>> EmbedTexts(const ContextPtr& ctx,
                                                          std::string_view token,
                                                          std::string_view model,
                                                          const std::vector<std::string>& texts);

}  // namespace orbisk::google

#endif  // ORBISK_GOOGLE_EMBEDDINGS_H_
