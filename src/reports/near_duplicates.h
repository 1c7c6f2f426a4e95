// Near-duplicate content: groups of a property's pages whose text is nearly
// the same, found lexically (Jaccard similarity of word sets over a sample
// of 300 pages) or semantically (cosine similarity of text embeddings, the
// ones stored with the pages, else embeddings asked of the product web
// service for the sample).
//
//   ASSIGN_OR_RETURN(std::vector<reports::NearDuplicateGroup> groups,
//                    reports::ComputeNearDuplicateGroups(ctx, db, property_id));
//
// Pairs whose similarity reaches the threshold are united in a disjoint-set
// forest; a group's score is the mean similarity over all its pairs, the
// pairs under the threshold included. Groups come in the order of their
// first page.
//
// Thread-safety: the functions keep no state; the database calls are as
// safe as the Database given.
#ifndef ORBISK_REPORTS_NEAR_DUPLICATES_H_
#define ORBISK_REPORTS_NEAR_DUPLICATES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "storage/database.h"

namespace orbisk::reports {

struct NearDuplicateGroup {
  // At least two, in the order the pages were read.
  std::vector<std::string> URLs;
  // Mean pairwise similarity within the group.
  double SimilarityScore = 0;

  bool operator==(const NearDuplicateGroup&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URLs", &NearDuplicateGroup::URLs, "urls"),
      encoding::MakeField("SimilarityScore", &NearDuplicateGroup::SimilarityScore,
                          "similarity_score"));
};

// Pages examined by both methods (stored embeddings are not capped).
inline constexpr int kNearDuplicateSampleSize = 300;
// Word runs read per page by the lexical method.
inline constexpr int kTokenMatchLimit = 500;
inline constexpr double kJaccardThreshold = 0.55;
inline constexpr double kEmbeddingThreshold = 0.85;
// Bytes of page text sent per page for an embedding.
inline constexpr size_t kEmbeddingTextBytes = 2000;

// `tokenize`: the text lower-cased (ASCII), its first `max_matches` maximal
// runs of a-z and 0-9, those of two characters or more, each once, sorted.
std::vector<std::string> tokenize(std::string_view text, int max_matches);

// Jaccard similarity of two sorted token sets; 1 when both are empty.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);

// `cosine`: 0 for an empty vector, vectors of different lengths, or a zero
// norm; otherwise dot(a, b) / (|a| |b|), summed in double precision.
double cosine(const std::vector<float>& a, const std::vector<float>& b);

// `clusterByEmbeddings`: pairs of non-empty vectors whose cosine reaches
// `threshold` are united; groups of two or more with the mean cosine of
// their pairs of non-empty vectors (0 when none).
std::vector<NearDuplicateGroup> clusterByEmbeddings(const std::vector<std::string>& urls,
                                                    const std::vector<std::vector<float>>& vectors,
                                                    double threshold);

// One page of the sample.
struct NearDuplicatePage {
  std::string id;
  std::string url;
  std::string title;  // "" when NULL
  std::string description;
  std::string text;
};

// The first kNearDuplicateSampleSize pages of the property in the
// database's natural order. Database errors are returned.
absl::StatusOr<std::vector<NearDuplicatePage>> ReadNearDuplicateSample(const ContextPtr& ctx,
                                                                      storage::Database& db,
                                                                      int64_t property_id);

// The lexical groups of `pages` (title, description and text of each).
std::vector<NearDuplicateGroup> LexicalGroups(const std::vector<NearDuplicatePage>& pages);

// `ComputeNearDuplicateGroups`: the lexical method over the sample. Without
// a database: none and no error. Database errors are returned.
absl::StatusOr<std::vector<NearDuplicateGroup>> ComputeNearDuplicateGroups(const ContextPtr& ctx,
                                                                           storage::Database* db,
                                                                           int64_t property_id);

// Stored embeddings: three parallel lists.
struct StoredEmbeddings {
  std::vector<std::string> ids;
  std::vector<std::string> urls;
  std::vector<std::vector<float>> vectors;
};

// `LoadStoredEmbeddings`: every page of the property whose embedding column
// holds a non-empty JSON list of numbers; other values skip the page.
// Database errors are returned.
absl::StatusOr<StoredEmbeddings> LoadStoredEmbeddings(const ContextPtr& ctx,
                                                      storage::Database* db,
                                                      int64_t property_id);

// The text a page is embedded by: title, description and the first
// kEmbeddingTextBytes bytes of its text (cut at a character boundary, "..."
// added when cut), trimmed; the URL when that leaves nothing.
std::string EmbeddingText(const NearDuplicatePage& page);

// `ComputeSemanticNearDuplicateGroups`: the stored embeddings when more than
// one page has one (logging "semantic near-dupes: using %d stored embeddings
// for property %d"); else embeddings asked of the service for the sample
// with `token` (else $GEMINI_API_KEY, else $GOOGLE_API_KEY; with none, no
// groups and no error). Errors: the database's and the embedding request's;
// an answer with another number of vectors than texts gives no groups.
absl::StatusOr<std::vector<NearDuplicateGroup>> ComputeSemanticNearDuplicateGroups(
    const ContextPtr& ctx, storage::Database* db, int64_t property_id, std::string_view token);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_NEAR_DUPLICATES_H_
