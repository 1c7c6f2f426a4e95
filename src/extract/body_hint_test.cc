#include "extract/body_hint.h"

#include <string>

#include "gtest/gtest.h"

namespace orbisk::extract::internal {
namespace {

std::string Words(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "word" + std::to_string(i) + " ";
  return s;
}

TEST(BodyHintTest, MatchesBlocksAgainstTheStatement) {
  const BodyHint hint("<p>The Harbour reopens, after TWO years.</p> " + Words(0, 40));
  ASSERT_TRUE(hint.usable());
  // Markup, case and punctuation do not matter.
  EXPECT_DOUBLE_EQ(hint.Match("the harbour — reopens after two years"), 1.0);
  EXPECT_DOUBLE_EQ(hint.Match("Photo: A. Photographer for the paper"), 0.0);
  EXPECT_DOUBLE_EQ(hint.Match("harbour"), 1.0);  // short texts by their words
  EXPECT_DOUBLE_EQ(hint.Match("..."), -1);
  EXPECT_FALSE(BodyHint("too short to judge by").usable());
}

TEST(BodyHintTest, ReachesEndOnlyWhenItsLastWordsAreOnThePage) {
  const std::string body = Words(0, 40);
  absl::flat_hash_set<uint32_t> found;
  BodyHint complete(body);
  complete.Collect(Words(0, 20), &found);
  EXPECT_FALSE(complete.ReachesEnd(found));  // the page stops short of it
  complete.Collect(Words(20, 40), &found);
  EXPECT_TRUE(complete.ReachesEnd(found));
  // A statement cut short says so, and never judges the page's tail.
  absl::flat_hash_set<uint32_t> all;
  BodyHint cut(body + "...");
  cut.Collect(body, &all);
  EXPECT_FALSE(cut.ReachesEnd(all));
}

}  // namespace
}  // namespace orbisk::extract::internal
