// Both extractors over the real pages of the two corpora in testdata/: the
// readability pages (reader-view articles as Mozilla's Readability cuts
// them) and the article-extraction benchmark pages (article bodies marked
// by people). Every page gives a result, and the corpus-wide quality stays
// above floors set a little under the measured figures (extract-eval
// prints the per-page table and the worst pages).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract/eval.h"
#include "gtest/gtest.h"

namespace orbisk::extract {
namespace {

TEST(CorpusTest, ReadabilityPages) {
  auto eval = EvaluateCorpus(std::string(ORBISK_TESTDATA) + "/readability");
  ASSERT_TRUE(eval.ok()) << eval.status();
  ASSERT_GE(eval->pages.size(), 60u);
  for (const PageEval& p : eval->pages) {
    if (!p.readerable) continue;
    EXPECT_TRUE(p.reader_error.empty()) << p.name << ": " << p.reader_error;
    EXPECT_GT(p.reader.f1, 0.5) << p.name;
    EXPECT_GT(p.main.f1, 0.2) << p.name;
  }
  EXPECT_GE(eval->reader.f1, 0.99);
  EXPECT_GE(eval->reader_f1, 0.988);
  EXPECT_GE(eval->main.f1, 0.965);
  EXPECT_GE(eval->reader_title, 0.95);
  EXPECT_GE(eval->reader_byline, 0.9);
  EXPECT_GE(eval->main_author, 0.8);
  EXPECT_GE(eval->main_site, 0.9);
}

TEST(CorpusTest, ArticleBenchmarkPages) {
  auto eval = EvaluateCorpus(std::string(ORBISK_TESTDATA) + "/aeb");
  ASSERT_TRUE(eval.ok()) << eval.status();
  ASSERT_EQ(eval->pages.size(), 91u);
  for (const PageEval& p : eval->pages) {
    EXPECT_TRUE(p.reader_error.empty()) << p.name << ": " << p.reader_error;
    EXPECT_GT(p.main.f1, 0.3) << p.name;
  }
  EXPECT_GE(eval->main.f1, 0.975);
  EXPECT_GE(eval->main.precision, 0.965);
  EXPECT_GE(eval->reader.f1, 0.955);
  EXPECT_GE(eval->reader.precision, 0.935);
}

TEST(CorpusTest, HeldOutPartIsEveryThirdPage) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "extract_corpus_parts";
  std::filesystem::remove_all(dir);
  for (const char* name : {"f", "a", "e", "b", "d", "c", "g"}) {
    std::filesystem::create_directories(dir / name);
    std::ofstream(dir / name / "source.html") << "<p>Page " << name << "</p>";
  }
  auto names = [&](CorpusPart part) {
    std::vector<std::string> out;
    EvalOptions options;
    options.part = part;
    auto eval = EvaluateCorpus(dir.string(), options);
    EXPECT_TRUE(eval.ok()) << eval.status();
    if (eval.ok()) {
      for (const PageEval& p : eval->pages) out.push_back(p.name);
    }
    return out;
  };
  EXPECT_EQ(names(CorpusPart::kHeldOut), (std::vector<std::string>{"c", "f"}));
  EXPECT_EQ(names(CorpusPart::kDevelopment),
            (std::vector<std::string>{"a", "b", "d", "e", "g"}));
  EXPECT_EQ(names(CorpusPart::kAll).size(), 7u);
  std::filesystem::remove_all(dir);
}

TEST(CorpusTest, ShingleF1) {
  EXPECT_DOUBLE_EQ(ShingleF1("", "").f1, 1.0);
  EXPECT_DOUBLE_EQ(ShingleF1("a b c d e", "").f1, 0.0);
  EXPECT_DOUBLE_EQ(ShingleF1("a  b\nc d e", "a b c d e").f1, 1.0);
  // 2 of 2 expected shingles found among 3 extracted ones.
  const ShingleScore s = ShingleF1("a b c d e", "a b c d e f");
  EXPECT_DOUBLE_EQ(s.recall, 1.0);
  EXPECT_DOUBLE_EQ(s.precision, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(ShingleF1("one two", "one two").f1, 1.0);
}

TEST(CorpusTest, PooledScoresWeighEveryPageAlike) {
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "w" + std::to_string(i) + " ";
  // A long page extracted perfectly and a short one missed entirely: recall
  // is a half, not the share of the long page's words.
  const ShingleScore pooled =
      PoolScores({ShingleF1(long_text, long_text), ShingleF1("a b c d e f", "")});
  EXPECT_DOUBLE_EQ(pooled.precision, 1.0);
  EXPECT_DOUBLE_EQ(pooled.recall, 0.5);
  EXPECT_DOUBLE_EQ(pooled.f1, 2.0 / 3.0);
  // Empty against empty is a match; extra text on a page without an
  // article costs precision only.
  const ShingleScore empty = PoolScores({ShingleF1("", ""), ShingleF1("", "a b c d e")});
  EXPECT_DOUBLE_EQ(empty.precision, 0.5);
  EXPECT_DOUBLE_EQ(empty.recall, 1.0);
}

}  // namespace
}  // namespace orbisk::extract
