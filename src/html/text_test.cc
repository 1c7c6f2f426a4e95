/*
 * Checks the white-space helpers against one table. U+00A0, U+3000, U+2003, U+2028 and NEL count
 * as space, while U+200B and U+FEFF do not. Invalid UTF-8 bytes are kept rather than dropped.
 */
#include "html/text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace orbisk::html {
namespace {

TEST(TextTest, WhiteSpaceHelpers) {
  struct Case {
    std::string in;
    std::string trimmed;
    std::string collapsed;
    size_t words;
  };
  // Collapsing turns each stretch of space into one ASCII space. CountWords counts the pieces
  // between spaces, so "\xFF a \xC3" has three.
  const std::vector<Case> cases = {
      {"", "", "", 0},
      {" \t\n\r\v\f", "", "", 0},
      {"  a  b\n\nc ", "a  b\n\nc", "a b c", 3},
      {"\xC2\xA0word\xC2\xA0", "word", "word", 1},                       // no-break space
      {"\xE3\x80\x80x\xE2\x80\x83y\xE2\x80\xA8", "x\xE2\x80\x83y", "x y", 2},  // U+3000 U+2003 U+2028
      {"\xC2\x85" "a", "a", "a", 1},                                    // NEL
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b", 1},  // zero-width space is not
      {"\xFF a \xC3", "\xFF a \xC3", "\xFF a \xC3", 3},                  // invalid bytes kept
      {"d\xC3\xA9j\xC3\xA0 vu", "d\xC3\xA9j\xC3\xA0 vu", "d\xC3\xA9j\xC3\xA0 vu", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(CollapseWhitespace(c.in), c.collapsed) << c.in;
    EXPECT_EQ(CountWords(c.in), c.words) << c.in;
  }
  EXPECT_TRUE(IsUnicodeSpace(0x200A));
  EXPECT_FALSE(IsUnicodeSpace(0x200B));
  EXPECT_FALSE(IsUnicodeSpace(0xFEFF));
}

}  // namespace
}  // namespace orbisk::html
