// Both extractors over the real pages of the readability corpus: every page
// gives a result, readerable pages give text, and the corpus-wide quality
// stays above floors set a little under the measured figures (see
// extract-eval for the per-page table).

#include <string>

#include "extract/eval.h"
#include "gtest/gtest.h"

namespace orbisk::extract {
namespace {

TEST(CorpusTest, QualityFloors) {
  auto eval = EvaluateCorpus(std::string(ORBISK_TESTDATA) + "/readability");
  ASSERT_TRUE(eval.ok()) << eval.status();
  ASSERT_GE(eval->pages.size(), 60u);
  for (const PageEval& p : eval->pages) {
    if (!p.readerable) continue;
    EXPECT_TRUE(p.reader_error.empty()) << p.name << ": " << p.reader_error;
    EXPECT_GT(p.reader.f1, 0.5) << p.name;
    EXPECT_GT(p.main.f1, 0.2) << p.name;
  }
  EXPECT_GE(eval->reader_f1, 0.98);
  EXPECT_GE(eval->main_f1, 0.96);
  EXPECT_GE(eval->reader_title, 0.95);
  EXPECT_GE(eval->reader_byline, 0.9);
  EXPECT_GE(eval->main_author, 0.8);
  EXPECT_GE(eval->main_site, 0.9);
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
