/*
 * Finds groups of near-duplicate pages within a property. The lexical path reads a sample of
 * scrape results and turns title, description and text into lower-case ASCII alphanumeric tokens.
 * It joins every pair whose Jaccard score reaches kJaccardThreshold in a disjoint set. The
 * semantic path uses stored embedding vectors when more than one is stored; otherwise it embeds
 * the sample through google::EmbedTexts and joins pairs whose cosine reaches kEmbeddingThreshold.
 * Grouping is transitive: if A matches B and B matches C, all three share a group even when A and
 * C differ. Each group of two or more carries the mean pairwise score of its members.
 */
#include "reports/near_duplicates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "common/log.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "google/embeddings.h"
#include "nlohmann/json.hpp"
#include "storage/sqlite.h"

namespace orbisk::reports {
namespace {

// The disjoint-set forest over 0..n-1: path compression, the root of the
// first argument of Union pointing to the root of the second.
class DisjointSet {
 public:
  explicit DisjointSet(size_t n) : parent_(n) {
    for (size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  // Two passes: walk up to the root, then point every node on that path straight at the root, so
  // later finds are short.
  size_t Find(size_t x) {
    size_t root = x;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[x] != root) {
      const size_t next = parent_[x];
      parent_[x] = root;
      x = next;
    }
    return root;
  }
  void Union(size_t a, size_t b) {
    const size_t ra = Find(a);
    const size_t rb = Find(b);
    if (ra != rb) parent_[ra] = rb;
  }

 private:
  std::vector<size_t> parent_;
};

// The members of each set of two or more, in index order, sets in the order
// of their first member.
std::vector<std::vector<size_t>> Groups(DisjointSet& sets, size_t n) {
  // Groups are numbered in the order their roots are first met. Because i rises, each group's
  // members stay in index order and groups are ordered by their first member.
  absl::flat_hash_map<size_t, size_t> group_of_root;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < n; ++i) {
    auto [it, inserted] = group_of_root.try_emplace(sets.Find(i), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  // Singletons are not duplicates of anything, so they are dropped.
  std::erase_if(groups, [](const std::vector<size_t>& g) { return g.size() < 2; });
  return groups;
}

// Tests only ASCII lower-case letters and digits; tokenize lowers ASCII letters first, so
// upper-case ASCII also counts.
bool IsTokenByte(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Jaccard over sorted, distinct ids.
double JaccardIDs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Two empty sets score 1, the highest score, while an empty set against a non-empty one scores
  // 0. Example: {1,3,5} and {3,5,7} share 2 of 4 distinct ids, giving 0.5.
  if (a.empty() && b.empty()) return 1;
  size_t i = 0, j = 0, inter = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++inter, ++i, ++j;
    }
  }
  const double uni = static_cast<double>(a.size() + b.size() - inter);
  return static_cast<double>(inter) / uni;
}

// Title, description and text, each followed by a blank when present.
std::string LexicalText(const NearDuplicatePage& page) {
  std::string text;
  // The blank keeps the last word of one part from running into the first word of the next and
  // forming one token.
  if (!page.title.empty()) text.append(page.title).push_back(' ');
  if (!page.description.empty()) text.append(page.description).push_back(' ');
  text.append(page.text);
  return text;
}

// The first `max_bytes` bytes of `s`, shortened to end on a character
// boundary.
std::string_view CutAtBoundary(std::string_view s, size_t max_bytes) {
  // Stepping back over UTF-8 continuation bytes (10xxxxxx) keeps a multibyte character whole.
  // Example: for "aé" with a limit of 2, byte 2 continues é, so the result is "a".
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// A JSON list of numbers as floats; nullopt for anything else.
std::optional<std::vector<float>> DecodeVector(std::string_view text) {
  // Parsing does not throw. Malformed JSON, a non-array, or any element that is not a number
  // rejects the whole value.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(value.size());
  for (const nlohmann::json& x : value) {
    if (!x.is_number()) return std::nullopt;
    out.push_back(x.get<float>());
  }
  return out;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

// Splits the text into runs of token characters. Scanning stops once max_matches runs have ended,
// and runs of one character count toward that limit but are dropped. The result is sorted and
// distinct, as jaccard needs. Example: "Hello, World hello a" gives runs hello, world, hello, a,
// and the tokens {hello, world}.
std::vector<std::string> tokenize(std::string_view text, int max_matches) {
  std::vector<std::string> tokens;
  std::string run;
  int matches = 0;
  auto end_run = [&] {
    if (run.empty()) return;
    ++matches;
    if (run.size() >= 2) tokens.push_back(run);
    run.clear();
  };
  size_t pos = 0;
  while (pos < text.size() && matches < max_matches) {
    char32_t c;
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      // ASCII is lowered inline; other bytes are decoded as a whole rune so that a multibyte
      // character is skipped in one step.
      c = (b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b;
      ++pos;
    } else {
      const DecodedRune r = DecodeRune(text.substr(pos));
      c = ToLowerRune(r.rune);
      pos += static_cast<size_t>(r.size);
    }
    if (IsTokenByte(c)) {
      run.push_back(static_cast<char>(c));
    } else {
      end_run();
    }
  }
  // A run still open at the end of the text is kept, unless the limit was already reached.
  if (matches < max_matches) end_run();
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

// Expects sorted, distinct inputs such as tokenize returns; two empty lists score 1.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1;
  std::vector<std::string> inter;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(inter));
  return static_cast<double>(inter.size()) /
         static_cast<double>(a.size() + b.size() - inter.size());
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  // Empty vectors, vectors of different lengths and zero vectors score 0 rather than dividing by
  // zero. Sums are kept in double.
  if (a.empty() || b.empty() || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::vector<NearDuplicateGroup> clusterByEmbeddings(const std::vector<std::string>& urls,
                                                    const std::vector<std::vector<float>>& vectors,
                                                    double threshold) {
  // Entries past the shorter of the two lists are ignored.
  const size_t n = std::min(urls.size(), vectors.size());
  if (n < 2) return {};
  DisjointSet sets(n);
  for (size_t i = 0; i < n; ++i) {
    // A page with an empty vector is never joined, so it ends as a dropped singleton.
    if (vectors[i].empty()) continue;
    for (size_t j = i + 1; j < n; ++j) {
      if (vectors[j].empty()) continue;
      if (cosine(vectors[i], vectors[j]) >= threshold) sets.Union(i, j);
    }
  }
  std::vector<NearDuplicateGroup> out;
  for (const std::vector<size_t>& members : Groups(sets, n)) {
    NearDuplicateGroup g;
    double sum = 0;
    int64_t pairs = 0;
    // The score is the mean cosine over all pairs in the group. Members joined through others can
    // lower it below the threshold.
    for (size_t x = 0; x < members.size(); ++x) {
      g.URLs.push_back(urls[members[x]]);
      for (size_t y = x + 1; y < members.size(); ++y) {
        const auto& a = vectors[members[x]];
        const auto& b = vectors[members[y]];
        if (a.empty() || b.empty()) continue;
        sum += cosine(a, b);
        ++pairs;
      }
    }
    g.SimilarityScore = pairs == 0 ? 0 : sum / static_cast<double>(pairs);
    out.push_back(std::move(g));
  }
  return out;
}

absl::StatusOr<std::vector<NearDuplicatePage>> ReadNearDuplicateSample(const ContextPtr& ctx,
                                                                      storage::Database& db,
                                                                      int64_t property_id) {
  // The query has LIMIT but no ORDER BY, so SQL leaves open which rows up to
  // kNearDuplicateSampleSize are returned.
  ASSIGN_OR_RETURN(storage::Lease conn, db.Acquire(ctx));
  ASSIGN_OR_RETURN(storage::Statement * stmt,
                   conn->Cached("SELECT id, url, title, description, text FROM scrape_results "
                                "WHERE property_id = ? LIMIT ?"));
  RETURN_IF_ERROR(stmt->BindAll(property_id, int64_t{kNearDuplicateSampleSize}));
  std::vector<NearDuplicatePage> pages;
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    NearDuplicatePage p;
    p.id = stmt->ColumnText(0);
    p.url = stmt->ColumnText(1);
    p.title = stmt->ColumnText(2);
    p.description = stmt->ColumnText(3);
    p.text = stmt->ColumnText(4);
    pages.push_back(std::move(p));
  }
  return pages;
}

std::vector<NearDuplicateGroup> LexicalGroups(const std::vector<NearDuplicatePage>& pages) {
  const size_t n = pages.size();
  if (n < 2) return {};
  // Token sets as sorted ids: each pair then compares integers.
  absl::flat_hash_map<std::string, uint32_t> ids;
  std::vector<std::vector<uint32_t>> sets(n);
  for (size_t i = 0; i < n; ++i) {
    for (std::string& t : tokenize(LexicalText(pages[i]), kTokenMatchLimit)) {
      auto [it, inserted] = ids.try_emplace(std::move(t), static_cast<uint32_t>(ids.size()));
      sets[i].push_back(it->second);
    }
    std::sort(sets[i].begin(), sets[i].end());
  }
  DisjointSet forest(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (JaccardIDs(sets[i], sets[j]) >= kJaccardThreshold) forest.Union(i, j);
    }
  }
  std::vector<NearDuplicateGroup> out;
  for (const std::vector<size_t>& members : Groups(forest, n)) {
    NearDuplicateGroup g;
    double sum = 0;
    int64_t pairs = 0;
    for (size_t x = 0; x < members.size(); ++x) {
      g.URLs.push_back(pages[members[x]].url);
      for (size_t y = x + 1; y < members.size(); ++y) {
        sum += JaccardIDs(sets[members[x]], sets[members[y]]);
        ++pairs;
      }
    }
    g.SimilarityScore = pairs == 0 ? 0 : sum / static_cast<double>(pairs);
    out.push_back(std::move(g));
  }
  return out;
}

absl::StatusOr<std::vector<NearDuplicateGroup>> ComputeNearDuplicateGroups(const ContextPtr& ctx,
                                                                           storage::Database* db,
                                                                           int64_t property_id) {
  // A null database yields no groups rather than an error.
  if (db == nullptr) return std::vector<NearDuplicateGroup>{};
  ASSIGN_OR_RETURN(std::vector<NearDuplicatePage> pages,
                   ReadNearDuplicateSample(ctx, *db, property_id));
  return LexicalGroups(pages);
}

absl::StatusOr<StoredEmbeddings> LoadStoredEmbeddings(const ContextPtr& ctx,
                                                      storage::Database* db,
                                                      int64_t property_id) {
  StoredEmbeddings out;
  if (db == nullptr) return out;
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  ASSIGN_OR_RETURN(storage::Statement * stmt,
                   conn->Cached("SELECT id, url, embedding FROM scrape_results WHERE "
                                "property_id = ? AND embedding IS NOT NULL AND embedding != ''"));
  RETURN_IF_ERROR(stmt->BindAll(property_id));
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    std::optional<std::vector<float>> v = DecodeVector(stmt->ColumnText(2));
    if (!v.has_value() || v->empty()) continue;
    out.ids.push_back(stmt->ColumnText(0));
    out.urls.push_back(stmt->ColumnText(1));
    out.vectors.push_back(*std::move(v));
  }
  return out;
}

std::string EmbeddingText(const NearDuplicatePage& page) {
  std::string text;
  if (!page.title.empty()) text.append(page.title).push_back(' ');
  if (!page.description.empty()) text.append(page.description).push_back(' ');
  if (!page.text.empty()) {
    // Only the body text is cut, with "..." marking the cut; the title and description are kept
    // whole.
    const std::string_view cut = CutAtBoundary(page.text, kEmbeddingTextBytes);
    text.append(cut);
    if (cut.size() < page.text.size()) text.append("...");
  }
  std::string trimmed(TrimSpace(text));
  // A page with no text falls back to its URL, so each input to the embedding call is non-empty.
  if (trimmed.empty()) return page.url;
  return trimmed;
}

absl::StatusOr<std::vector<NearDuplicateGroup>> ComputeSemanticNearDuplicateGroups(
    const ContextPtr& ctx, storage::Database* db, int64_t property_id, std::string_view token) {
  if (db == nullptr) return std::vector<NearDuplicateGroup>{};
  absl::StatusOr<StoredEmbeddings> stored = LoadStoredEmbeddings(ctx, db, property_id);
  // A failure to load stored embeddings is not returned; it only sends the call down the path that
  // embeds the sample.
  if (stored.ok() && stored->urls.size() > 1) {
    Logf("semantic near-dupes: using %d stored embeddings for property %d", stored->urls.size(),
         property_id);
    return clusterByEmbeddings(stored->urls, stored->vectors, kEmbeddingThreshold);
  }
  // The key comes from the caller, then GEMINI_API_KEY, then GOOGLE_API_KEY. With none of them the
  // result is empty, not an error.
  std::string key(token);
  if (key.empty()) key = EnvOrEmpty("GEMINI_API_KEY");
  if (key.empty()) key = EnvOrEmpty("GOOGLE_API_KEY");
  if (key.empty()) return std::vector<NearDuplicateGroup>{};
  ASSIGN_OR_RETURN(std::vector<NearDuplicatePage> pages,
                   ReadNearDuplicateSample(ctx, *db, property_id));
  if (pages.size() < 2) return std::vector<NearDuplicateGroup>{};
  std::vector<std::string> texts;
  std::vector<std::string> urls;
  texts.reserve(pages.size());
  urls.reserve(pages.size());
  for (const NearDuplicatePage& p : pages) {
    texts.push_back(EmbeddingText(p));
    urls.push_back(p.url);
  }
  ASSIGN_OR_RETURN(std::vector<std::vector<float>> vectors,
                   google::EmbedTexts(ctx, key, google::kEmbeddingModel, texts));
  // A reply whose count differs from the number of texts yields no groups, since vectors could not
  // be matched to URLs.
  if (vectors.size() != texts.size()) return std::vector<NearDuplicateGroup>{};
  return clusterByEmbeddings(urls, vectors, kEmbeddingThreshold);
}

}  // namespace orbisk::reports
