#include "extract/body_hint.h"

#include <algorithm>

namespace orbisk::extract::internal {
namespace {

constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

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
  for (size_t i = 0; i + 3 <= words.size(); ++i) fn(Gram(words[i], words[i + 1], words[i + 2]));
}

}  // namespace

std::vector<uint64_t> HintWords(std::string_view text) {
  std::vector<uint64_t> out;
  size_t i = 0;
  bool in_tag = false;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Markup inside a stated body ("<p>...</p>") is no word.
    if (c == '<' && i + 1 < text.size() &&
        (text[i + 1] == '/' || (text[i + 1] >= 'a' && text[i + 1] <= 'z'))) {
      in_tag = true;
    }
    if (in_tag) {
      if (c == '>') in_tag = false;
      ++i;
      continue;
    }
    if (!IsWordByte(c)) {
      ++i;
      continue;
    }
    uint64_t h = kFnvOffset;
    while (i < text.size() && IsWordByte(static_cast<unsigned char>(text[i]))) {
      auto b = static_cast<unsigned char>(text[i]);
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
      h = (h ^ b) * kFnvPrime;
      ++i;
    }
    out.push_back(h);
  }
  return out;
}

BodyHint::BodyHint(std::string_view text) {
  const std::vector<uint64_t> words = HintWords(text);
  words_.insert(words.begin(), words.end());
  usable_ = words.size() >= 30;
  std::string_view end = text;
  while (!end.empty() && (end.back() == ' ' || (end.back() >= '\t' && end.back() <= '\r'))) {
    end.remove_suffix(1);
  }
  ellipsis_ = end.ends_with("...") || end.ends_with("\u2026");
  if (words.size() >= 3) {
    sequence_.reserve(words.size() - 2);
    for (size_t i = 0; i + 3 <= words.size(); ++i) {
      const uint64_t g = Gram(words[i], words[i + 1], words[i + 2]);
      grams_.try_emplace(g, static_cast<uint32_t>(sequence_.size()));
      sequence_.push_back(g);
    }
  }
}

double BodyHint::Match(std::string_view text) const {
  const std::vector<uint64_t> words = HintWords(text);
  if (words.empty()) return -1;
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
  if (words.size() < 3) return;
  ForEachGram(words, [&](uint64_t g) {
    if (auto it = grams_.find(g); it != grams_.end()) found->insert(it->second);
  });
}

bool BodyHint::ReachesEnd(const absl::flat_hash_set<uint32_t>& found) const {
  if (ellipsis_ || sequence_.empty()) return false;
  auto it = grams_.find(sequence_.back());
  return it != grams_.end() && found.contains(it->second);
}

}  // namespace orbisk::extract::internal
