/*
 * Turns text into ASCII-lowercased word hashes, skipping markup and splitting at any rune that is
 * not a letter or digit. BodyHint builds three things from those words once, in its constructor:
 * the set of word hashes, the ordered list of trigram hashes, and a map from each trigram to its
 * first position. Match scores another text by the share of its trigrams found in the map, falling
 * back to single words for texts of one or two words. Collect gathers matched positions across
 * calls into a caller-owned set, and ReachesEnd then asks whether the statement's last trigram is
 * among them.
 */
#include "extract/body_hint.h"

#include <algorithm>

#include "common/text.h"

namespace orbisk::extract::internal {
namespace {

constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Letters and digits of any script; punctuation, symbols and emoji
// separate words (a page's curly apostrophe against a statement's straight
// one, a dash between words).
bool IsWordRune(char32_t r) {
  // Below 0x80 only ASCII letters and digits count, so apostrophes, hyphens and spaces all end a
  // word.
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  }
  // 0x80-0xBF and the two Latin-1 signs × and ÷ are separators; above that a rune is a word rune
  // unless it falls in one of the ranges below.
  if (r < 0xC0 || r == 0xD7 || r == 0xF7) return false;
  if (r >= 0x2000 && r <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (r >= 0x3000 && r <= 0x303F) return false;  // CJK punctuation
  if (r >= 0xFE30 && r <= 0xFE4F) return false;
  if ((r >= 0xFF00 && r <= 0xFF0F) || (r >= 0xFF1A && r <= 0xFF20) ||
      (r >= 0xFF3B && r <= 0xFF40) || (r >= 0xFF5B && r <= 0xFF65)) {
    return false;  // full-width punctuation
  }
  if (r >= 0x1F000 && r <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

// Folds b and then c into a. Short texts pass 0 for missing words, so a two-word text "x y"
// becomes Gram(x, y, 0).
uint64_t Gram(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t h = a;
  h = (h ^ (b + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2))) * kFnvPrime;
  h = (h ^ (c + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2))) * kFnvPrime;
  return h;
}

// A text of fewer than three words is one "trigram" of what it has.
template <typename Fn>
void ForEachGram(const std::vector<uint64_t>& words, Fn fn) {
  if (words.empty()) return;
  if (words.size() < 3) {
    fn(Gram(words[0], words.size() > 1 ? words[1] : 0, 0));
    return;
  }
  // Overlapping windows: five words give three grams, at i = 0, 1 and 2.
  for (size_t i = 0; i + 3 <= words.size(); ++i) fn(Gram(words[i], words[i + 1], words[i + 2]));
}

}  // namespace

// h accumulates the bytes of the current word, and end_word pushes it only if a word rune was
// seen, so runs of separators add nothing.
std::vector<uint64_t> HintWords(std::string_view text) {
  std::vector<uint64_t> out;
  size_t i = 0;
  bool in_tag = false;
  bool in_word = false;
  uint64_t h = kFnvOffset;
  auto end_word = [&] {
    if (in_word) out.push_back(h);
    in_word = false;
    h = kFnvOffset;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Markup inside a stated body ("<p>...</p>") is no word.
    if (c == '<' && i + 1 < text.size() &&
        (text[i + 1] == '/' || (text[i + 1] >= 'a' && text[i + 1] <= 'z'))) {
      end_word();
      in_tag = true;
    }
    if (in_tag) {
      if (c == '>') in_tag = false;
      ++i;
      continue;
    }
    size_t len = 1;
    char32_t r = c;
    if (c >= 0x80) {
      // substr clamps at the end of the text; a size of 0 still advances one byte, so the loop
      // always ends.
      const DecodedRune d = DecodeRune(text.substr(i, 4));
      r = d.rune;
      len = d.size > 0 ? static_cast<size_t>(d.size) : 1;
    }
    if (!IsWordRune(r)) {
      end_word();
      i += len;
      continue;
    }
    in_word = true;
    for (size_t k = 0; k < len; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      // Only ASCII is folded; other scripts are hashed byte for byte, so "É" and "é" are different
      // words.
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
      h = (h ^ b) * kFnvPrime;
    }
    i += len;
  }
  end_word();
  return out;
}

BodyHint::BodyHint(std::string_view text) {
  const std::vector<uint64_t> words = HintWords(text);
  words_.insert(words.begin(), words.end());
  // Counts all words, repeats included, not distinct ones.
  usable_ = words.size() >= 30;
  std::string_view end = text;
  // Trailing space and \t through \r are trimmed first, so "cut off... \n" still counts as ending
  // in an ellipsis.
  while (!end.empty() && (end.back() == ' ' || (end.back() >= '\t' && end.back() <= '\r'))) {
    end.remove_suffix(1);
  }
  ellipsis_ = end.ends_with("...") || end.ends_with("\u2026");
  if (words.size() >= 3) {
    sequence_.reserve(words.size() - 2);
    for (size_t i = 0; i + 3 <= words.size(); ++i) {
      const uint64_t g = Gram(words[i], words[i + 1], words[i + 2]);
      // try_emplace keeps the first position of a repeated trigram, while sequence_ keeps every
      // occurrence.
      grams_.try_emplace(g, static_cast<uint32_t>(sequence_.size()));
      sequence_.push_back(g);
    }
  }
}

double BodyHint::Match(std::string_view text) const {
  const std::vector<uint64_t> words = HintWords(text);
  if (words.empty()) return -1;
  // A statement of fewer than three words has no trigrams, so a longer text scores 0 against it.
  // Short texts match word by word instead: "harbour x" with only "harbour" in the statement gives
  // 1/2.
  if (words.size() < 3) {
    size_t in = 0;
    for (uint64_t w : words) in += words_.contains(w) ? 1 : 0;
    return static_cast<double>(in) / static_cast<double>(words.size());
  }
  size_t total = 0;
  size_t in = 0;
  ForEachGram(words, [&](uint64_t g) {
    ++total;
    if (grams_.contains(g)) ++in;
  });
  return static_cast<double>(in) / static_cast<double>(total);
}

void BodyHint::Collect(std::string_view text, absl::flat_hash_set<uint32_t>* found) const {
  const std::vector<uint64_t> words = HintWords(text);
  // Unlike Match, short texts contribute nothing here.
  if (words.size() < 3) return;
  ForEachGram(words, [&](uint64_t g) {
    if (auto it = grams_.find(g); it != grams_.end()) found->insert(it->second);
  });
}

bool BodyHint::ReachesEnd(const absl::flat_hash_set<uint32_t>& found) const {
  if (ellipsis_ || sequence_.empty()) return false;
  // The position looked up is the first occurrence of the last trigram, so finding an earlier
  // repeat of it also counts as reaching the end.
  auto it = grams_.find(sequence_.back());
  return it != grams_.end() && found.contains(it->second);
}

}  // namespace orbisk::extract::internal
