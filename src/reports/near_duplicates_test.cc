#include "reports/near_duplicates.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"
#include "support/scoped_env.h"
#include "support/service_standin.h"

namespace orbisk::reports {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// "w01 w02 ... " for the numbers first..last.
std::string Words(int first, int last) {
  std::vector<std::string> w;
  // Two-digit padding keeps every word at least three characters long, so each one survives
  // tokenize as its own token; Words(1, 15) gives 15 distinct tokens, and numbers past 99 simply
  // get three digits.
  for (int i = first; i <= last; ++i) w.push_back(absl::StrFormat("w%02d", i));
  return absl::StrJoin(w, " ");
}

std::string U(int i) { return absl::StrCat("https://example.com/p", i); }

class NearDuplicatesTest : public ::testing::Test {
 protected:
  // A page whose only content is `text`.
  void PutText(const std::string& url, const std::string& text, const std::string& title = "") {
    model::Result r;
    r.url = url;
    r.status_code = 200;
    r.title = title;
    r.text = text;
    store_.Put(r);
  }
  // On error the failure is recorded and an empty list is returned, so the callers' size
  // assertions still run and report.
  std::vector<NearDuplicateGroup> Lexical() {
    auto groups = ComputeNearDuplicateGroups(store_.ctx(), store_.db(), store_.property_id());
    EXPECT_TRUE(groups.ok()) << groups.status();
    return groups.ok() ? *groups : std::vector<NearDuplicateGroup>{};
  }
  testing::TestStore store_;
};

TEST(TokenizeTest, Cases) {
  struct Case {
    std::string text;
    int max;
    std::vector<std::string> want;
  };
  // For "a b cc dd ee" with a limit of 3, the runs read are a, b and cc; a and b are under two
  // characters, so only cc is kept.
  const std::vector<Case> cases = {
      {"C3PO x", 500, {"c3po"}},
      {"Hello, WORLD hello", 500, {"hello", "world"}},
      // Non-ASCII letters separate tokens; the Kelvin sign lower-cases to k.
      {"caf\xC3\xA9 na\xC3\xAFve \xE2\x84\xAAm", 500, {"caf", "km", "na", "ve"}},
      // Invalid UTF-8 separates too.
      {"ab\xFF" "cd", 500, {"ab", "cd"}},
      // Single letters use up matches: only "a b cc" are read.
      {"a b cc dd ee", 3, {"cc"}},
      {"", 500, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenize(c.text, c.max), c.want) << c.text;
  }
}

TEST(TokenizeTest, ReadsOnlyTheFirstRuns) {
  std::string text;
  // The runs are t0 to t599; only t0 to t499 are read, and sorted as strings the largest of those
  // is "t99", not "t499".
  for (int i = 0; i < 600; ++i) absl::StrAppend(&text, "t", i, " ");
  EXPECT_THAT(tokenize(text, 500), SizeIs(500));
  EXPECT_EQ(tokenize(text, 500).back(), "t99");
}

TEST(CosineTest, Cases) {
  EXPECT_DOUBLE_EQ(cosine({1, 0}, {1, 0}), 1);
  EXPECT_DOUBLE_EQ(cosine({1, 0}, {0, 1}), 0);
  EXPECT_DOUBLE_EQ(cosine({1, 2}, {1, 2, 3}), 0);  // lengths differ
  EXPECT_DOUBLE_EQ(cosine({}, {}), 0);
  EXPECT_DOUBLE_EQ(cosine({0, 0}, {1, 1}), 0);  // zero norm
  EXPECT_NEAR(cosine({1, 1}, {1, 0}), 0.70710678, 1e-7);
}

// Vector c has two elements and d none, so every cosine with them is 0; e is orthogonal to a. Only
// a and b reach 0.85 (0.99 / 0.995, about 0.995). A single URL never forms a group.
TEST(ClusterByEmbeddingsTest, GroupsOnlyComparableVectors) {
  const std::vector<std::string> urls = {"a", "b", "c", "d", "e"};
  const std::vector<std::vector<float>> vectors = {
      {1, 0, 0}, {0.99f, 0.1f, 0}, {1, 0}, {}, {0, 1, 0}};
  std::vector<NearDuplicateGroup> groups = clusterByEmbeddings(urls, vectors, 0.85);
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_THAT(groups[0].URLs, ElementsAre("a", "b"));
  EXPECT_NEAR(groups[0].SimilarityScore, cosine(vectors[0], vectors[1]), 1e-12);
  EXPECT_THAT(clusterByEmbeddings({"a"}, {{1}}, 0.85), IsEmpty());
}

TEST_F(NearDuplicatesTest, JaccardThresholdIsInclusive) {
  // 11 shared of 20: exactly 0.55.
  PutText(U(1), Words(1, 15));
  PutText(U(2), Words(5, 20));
  // 10 shared of 19: 0.526.
  PutText(U(3), Words(101, 114));
  PutText(U(4), Words(105, 119));
  // The threshold counts as reached at equality, so the first pair groups at exactly 0.55 while
  // 0.526 stays apart.
  std::vector<NearDuplicateGroup> groups = Lexical();
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_THAT(groups[0].URLs, ElementsAre(U(1), U(2)));
  EXPECT_DOUBLE_EQ(groups[0].SimilarityScore, 0.55);
}

TEST_F(NearDuplicatesTest, ChainedPagesFormOneGroupScoredOverAllPairs) {
  PutText(U(1), Words(1, 10));
  // Page 2 links to page 1, and page 3 links to page 2 (10/16 = 0.625). Page 3 never reaches page
  // 1 directly (8/16 = 0.5), yet that pair still counts in the mean of three pairs.
  PutText(U(2), Words(1, 12));   // with 1: 10/12
  PutText(U(3), Words(3, 16));   // with 2: 10/16; with 1: 8/16
  PutText(U(4), "unrelated words entirely here");
  std::vector<NearDuplicateGroup> groups = Lexical();
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_THAT(groups[0].URLs, ElementsAre(U(1), U(2), U(3)));
  EXPECT_NEAR(groups[0].SimilarityScore, (10.0 / 12 + 10.0 / 16 + 8.0 / 16) / 3, 1e-12);
}

TEST_F(NearDuplicatesTest, TitleAndDescriptionCount) {
  // Title and text share one word set, so each page has 4 text words plus 5 title words; 4 shared
  // of 14 is about 0.29, under 0.55.
  PutText(U(1), Words(1, 4), "alpha beta gamma delta epsilon");
  PutText(U(2), Words(1, 4), "zeta eta theta iota kappa");
  // 4 shared of 14.
  EXPECT_THAT(Lexical(), IsEmpty());
}

TEST_F(NearDuplicatesTest, EmptyPagesAreAlike) {
  PutText(U(1), "");
  PutText(U(2), "");
  // jaccard gives 1 for two empty sets, so all three pages pair at 1 and form one group scoring 1.
  PutText(U(3), "x y z");  // only one-letter runs: an empty set as well
  std::vector<NearDuplicateGroup> groups = Lexical();
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_THAT(groups[0].URLs, SizeIs(3));
  EXPECT_DOUBLE_EQ(groups[0].SimilarityScore, 1);
}

TEST_F(NearDuplicatesTest, FewerThanTwoPagesGiveNone) {
  EXPECT_THAT(Lexical(), IsEmpty());
  PutText(U(1), "only page");
  EXPECT_THAT(Lexical(), IsEmpty());
  // With a single page, the semantic path returns no groups and no error as well.
  auto semantic = ComputeSemanticNearDuplicateGroups(store_.ctx(), store_.db(),
                                                     store_.property_id(), "token");
  ASSERT_TRUE(semantic.ok());
  EXPECT_THAT(*semantic, IsEmpty());
  // A null database gives no groups and no error.
  auto none = ComputeNearDuplicateGroups(store_.ctx(), nullptr, store_.property_id());
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(NearDuplicatesTest, ExaminesOnlyTheSample) {
  // All 305 pages are identical, but only the first kNearDuplicateSampleSize of them are read, so
  // the single group holds exactly that many.
  for (int i = 0; i < kNearDuplicateSampleSize + 5; ++i) PutText(U(i), "the same words here");
  std::vector<NearDuplicateGroup> groups = Lexical();
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_THAT(groups[0].URLs, SizeIs(kNearDuplicateSampleSize));
}

TEST_F(NearDuplicatesTest, HugeTitleReadsOnlyItsFirstWords) {
  std::string title;
  // 20000 runs cycling word0 to word399: the first 500 runs already cover all 400 words, and the
  // trailing "different" lies beyond them, so both sets are equal and score 1.
  for (int i = 0; i < 20000; ++i) absl::StrAppend(&title, "word", i % 400, " ");
  PutText(U(1), "", title);
  PutText(U(2), "", title + " different");
  std::vector<NearDuplicateGroup> groups = Lexical();
  ASSERT_THAT(groups, SizeIs(1));
  EXPECT_DOUBLE_EQ(groups[0].SimilarityScore, 1);
}

TEST(EmbeddingTextTest, Cases) {
  NearDuplicatePage p;
  p.url = "https://example.com/empty";
  EXPECT_EQ(EmbeddingText(p), p.url);
  p.title = "  Title";
  p.description = "Desc";
  p.text = "Body";
  EXPECT_EQ(EmbeddingText(p), "Title Desc Body");
  // Cut at 2000 bytes, never inside a character.
  p.title = p.description = "";
  // The 1999 'a' bytes plus the two-byte character would end at 2001, so the cut falls before that
  // character and "..." is added.
  p.text = std::string(1999, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(EmbeddingText(p), std::string(1999, 'a') + "...");
  // Exactly 2000 bytes fit, so nothing is cut and no "..." is added.
  p.text = std::string(2000, 'b');
  EXPECT_EQ(EmbeddingText(p), std::string(2000, 'b'));
}

class SemanticTest : public NearDuplicatesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    url_env_ = std::make_unique<orbisk::testing::ScopedEnv>("ORBISK_SERVICE_URL",
                                                            service_.URL());
  }
  absl::StatusOr<std::vector<NearDuplicateGroup>> Semantic(const std::string& token) {
    return ComputeSemanticNearDuplicateGroups(store_.ctx(), store_.db(), store_.property_id(),
                                              token);
  }
  void SetEmbedding(const std::string& url, const std::string& json) {
    store_.Exec("UPDATE scrape_results SET embedding = ? WHERE url = ?", {json, url});
  }
  orbisk::testing::ServiceStandin service_{"tok", {}};
  std::unique_ptr<orbisk::testing::ScopedEnv> url_env_;
  // Both key variables are cleared, so an empty token finds no fallback unless a test sets one.
  orbisk::testing::ScopedEnv no_gemini_{"GEMINI_API_KEY", std::nullopt};
  orbisk::testing::ScopedEnv no_google_{"GOOGLE_API_KEY", std::nullopt};
};

TEST_F(SemanticTest, UsesStoredEmbeddingsWithoutARequest) {
  PutText(U(1), "one");
  PutText(U(2), "two");
  PutText(U(3), "three");
  PutText(U(4), "four");
  SetEmbedding(U(1), "[1,0,0]");
  SetEmbedding(U(2), "[0.95,0.05,0]");
  // Only U(1) and U(2) decode to non-empty lists. Two stored vectors are more than one, so they
  // are used and the service is never asked.
  SetEmbedding(U(3), "[0,1,\"x\"]");  // does not decode: skipped
  SetEmbedding(U(4), "[]");
  auto groups = Semantic("tok");
  ASSERT_TRUE(groups.ok()) << groups.status();
  ASSERT_THAT(*groups, SizeIs(1));
  EXPECT_THAT((*groups)[0].URLs, ElementsAre(U(1), U(2)));
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

TEST_F(SemanticTest, RequestsEmbeddingsForTheSample) {
  PutText(U(1), "storm shelter guide for the coastal path walkers");
  PutText(U(2), "storm shelter guide for the coastal path walkers today");
  PutText(U(3), "fell gloves in wool and leather");
  PutText(U(4), "");
  // A single stored vector does not pass the more-than-one rule, so all four sample pages are sent
  // in one batch request.
  SetEmbedding(U(3), "[1,2,3]");  // one stored vector is not enough
  auto groups = Semantic("tok");
  ASSERT_TRUE(groups.ok()) << groups.status();
  ASSERT_THAT(*groups, SizeIs(1));
  EXPECT_THAT((*groups)[0].URLs, ElementsAre(U(1), U(2)));
  std::vector<orbisk::testing::ServiceStandin::Request> requests = service_.Requests();
  ASSERT_THAT(requests, SizeIs(1));
  EXPECT_EQ(requests[0].path, "/api/proxy/gemini");
  EXPECT_EQ(requests[0].authorization, "Bearer tok");
  EXPECT_EQ(requests[0].json["model"], "gemini-embedding-001");
  EXPECT_EQ(requests[0].json["action"], "batchEmbedContents");
  ASSERT_THAT(requests[0].json["requests"], SizeIs(4));
  const auto& content = requests[0].json["requests"][3]["content"];
  EXPECT_EQ(content["role"], "user");
  EXPECT_EQ(content["parts"][0]["text"], U(4));  // empty text: the URL
}

TEST_F(SemanticTest, TokenFallsBackToTheModelKeys) {
  PutText(U(1), "same text");
  PutText(U(2), "same text");
  {
    // An empty token with no key variable set gives no groups, no error and no request.
    auto groups = Semantic("");
    ASSERT_TRUE(groups.ok());
    EXPECT_THAT(*groups, IsEmpty());
    EXPECT_THAT(service_.Requests(), IsEmpty());
  }
  // GOOGLE_API_KEY now supplies the bearer token that the empty argument lacks.
  orbisk::testing::ScopedEnv key("GOOGLE_API_KEY", "tok");
  auto groups = Semantic("");
  ASSERT_TRUE(groups.ok()) << groups.status();
  EXPECT_THAT(*groups, SizeIs(1));
  ASSERT_THAT(service_.Requests(), SizeIs(1));
  EXPECT_EQ(service_.Requests()[0].authorization, "Bearer tok");
}

TEST_F(SemanticTest, RequestFailuresAreReturned) {
  PutText(U(1), "same text");
  PutText(U(2), "same text");
  // The 401 refusal comes back as an error status rather than as an empty result.
  auto refused = Semantic("wrong-token");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(std::string(refused.status().message()), ::testing::StartsWith("API returned 401"));
  service_.SetMode(orbisk::testing::ServiceStandin::Mode::kMalformed);
  auto malformed = Semantic("tok");
  ASSERT_FALSE(malformed.ok());
  EXPECT_THAT(std::string(malformed.status().message()),
              ::testing::StartsWith("decode response"));
}

}  // namespace
}  // namespace orbisk::reports
