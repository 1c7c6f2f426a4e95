// The article text a page states about itself (schema.org JSON-LD
// articleBody), used by the extractors as a hint of which blocks belong to
// the article. The statement may be stale, truncated or differently
// formatted, so it is compared as word trigrams (ASCII letters folded to
// lower case, split at punctuation and white space) and never copied.
//
// Thread-safety: immutable after construction.

#ifndef ORBISK_EXTRACT_BODY_HINT_H_
#define ORBISK_EXTRACT_BODY_HINT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace orbisk::extract::internal {

class BodyHint {
 public:
  // `text` is the stated article body; markup in it is ignored.
  explicit BodyHint(std::string_view text);

  // True when the statement is long enough to judge blocks by (30 words).
  bool usable() const { return usable_; }
  // Number of trigrams of the statement.
  size_t grams() const { return sequence_.size(); }
  // Number of distinct trigrams of the statement.
  size_t distinct_grams() const { return grams_.size(); }

  // Share (0-1) of the word trigrams of `text` that occur in the statement;
  // a text of one or two words counts as a trigram of its own. -1 when
  // `text` has no word.
  double Match(std::string_view text) const;

  // Adds the trigrams of `text` that occur in the statement to `found`, as
  // positions in the statement, for coverage figures.
  void Collect(std::string_view text, absl::flat_hash_set<uint32_t>* found) const;

  // Whether the statement reaches the end of the article rather than
  // stopping short: it does not end in an ellipsis and its last trigram is
  // among `found`.
  bool ReachesEnd(const absl::flat_hash_set<uint32_t>& found) const;

 private:
  std::vector<uint64_t> sequence_;                  // trigram hashes in order
  absl::flat_hash_map<uint64_t, uint32_t> grams_;   // trigram hash -> first position
  absl::flat_hash_set<uint64_t> words_;             // word hashes, for short texts
  bool usable_ = false;
  bool ellipsis_ = false;  // the statement ends in "..." or "…"
};

// Word hashes of `text` in order (the tokenisation BodyHint uses).
std::vector<uint64_t> HintWords(std::string_view text);

}  // namespace orbisk::extract::internal

#endif  // ORBISK_EXTRACT_BODY_HINT_H_
