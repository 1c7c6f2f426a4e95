/*
 * Unit tests for the UTF-8 helpers, each written as a table of inputs and expected results or as a
 * few direct checks. Inputs use \x escapes so that invalid, overlong, surrogate and truncated
 * sequences can be fed in. Quote formats failure messages so that raw bytes print readably.
 */
#include "common/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace orbisk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every invalid case expects size 1, which is what lets callers skip one byte and resume; the
// empty string is the only case with size 0.
TEST(DecodeRuneTest, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},        // a real U+FFFD is 3 bytes
      {"\xff", kRuneError, 1},
      {"\xc0\xaf", kRuneError, 1},        // overlong
      {"\xe0\x80\xaf", kRuneError, 1},    // overlong
      {"\xed\xa0\x80", kRuneError, 1},    // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xe2\x82", kRuneError, 1},        // truncated
      {"\x80", kRuneError, 1},            // lone continuation
  };
  // Quote(c.in) in the message identifies the failing input even when it holds raw invalid bytes.
  for (const Case& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << Quote(c.in);
    EXPECT_EQ(d.size, c.size) << Quote(c.in);
  }
}

// The last two appends, a surrogate and the value just past U+10FFFF, must each produce the three
// bytes EF BF BD.
TEST(AppendRuneTest, EncodesAndReplacesInvalid) {
  std::string s;
  AppendRune(&s, 'x');
  AppendRune(&s, 0xE9);
  AppendRune(&s, 0x20AC);
  AppendRune(&s, 0x1F600);
  AppendRune(&s, 0xD800);
  AppendRune(&s, 0x110000);
  EXPECT_EQ(s, "x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

// The first list is every accepted white-space value; the second holds near misses such as
// neighbouring controls, zero-width and format characters, the byte-order mark and U+FFFD.
TEST(IsSpaceTest, UnicodeWhiteSpaceExactly) {
  for (char32_t r : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                     0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsSpace(r)) << std::hex << static_cast<uint32_t>(r);
  }
  for (char32_t r : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x200C, 0x2060,
                     0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(IsSpace(r)) << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \t\n "), "");
  EXPECT_EQ(TrimSpace("  a b  "), "a b");
  // A leading no-break space and ideographic space and a trailing line separator and next line,
  // all multi-byte, are trimmed.
  EXPECT_EQ(TrimSpace("\xc2\xa0\xe3\x80\x80x\xe2\x80\xa8\xc2\x85"), "x");
  // Zero-width space and invalid bytes are not white space.
  EXPECT_EQ(TrimSpace("\xe2\x80\x8bx\xe2\x80\x8b"), "\xe2\x80\x8bx\xe2\x80\x8b");
  // Invalid bytes stop trimming on either side, whether a lone lead byte, a stray continuation
  // byte or a truncated sequence.
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
  EXPECT_EQ(TrimSpace(" a\x80"), "a\x80");
  EXPECT_EQ(TrimSpace("\xe3\x80"), "\xe3\x80");
}

TEST(FieldsTest, SplitsAtWhiteSpaceRuns) {
  EXPECT_THAT(Fields(""), IsEmpty());
  EXPECT_THAT(Fields(" \n\t"), IsEmpty());
  EXPECT_THAT(Fields("  a  b\t\nc "), ElementsAre("a", "b", "c"));
  // Multi-byte white space separates fields just as ASCII blanks do.
  EXPECT_THAT(Fields("x\xc2\xa0y\xe2\x80\x83z"), ElementsAre("x", "y", "z"));
  EXPECT_THAT(Fields("\xff \xfe"), ElementsAre("\xff", "\xfe"));
  // The ideographic space between "world" and "!" becomes a single blank.
  EXPECT_EQ(CollapseSpace("  Hello,\n\n   world\xe3\x80\x80!  "), "Hello, world !");
  EXPECT_EQ(CollapseSpace(" \t "), "");
  // Counting gives the number of fields, stopping at the limit.
  for (std::string_view text : {"", " \n\t", "  a  b\t\nc ", "x\xc2\xa0y\xe2\x80\x83z",
                                "\xff \xfe", "\xe2\x80"}) {
    // Limits 0, 1 and 2 stop early on the three-field input, and 100 exceeds every count, so both
    // the stop rule and the full count are compared with Fields.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{2}, size_t{100}}) {
      EXPECT_EQ(CountFieldsUpTo(text, limit), std::min(Fields(text).size(), limit))
          << text << " limit " << limit;
    }
  }
}

TEST(CaseTest, LowerASCIIAndUnicode) {
  // Only the ASCII capitals change; the two-byte É is kept as it is.
  EXPECT_EQ(ToLowerASCII("HeLLo \xc3\x89T\xc3\x89"), "hello \xc3\x89t\xc3\x89");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"HeLLo", "hello"},
      {"\xc3\x80\xc3\x89\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae"},                  // ÀÉÎ
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},                  // ΣΑΣ
      {"\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90", "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},  // МОСКВА
      {"\xc4\xb0", "i"},                                                         // İ
      {"\xc7\x84", "\xc7\x86"},                                                  // Ǆ -> ǆ
      {"\xe1\xba\x9e", "\xc3\x9f"},                                              // ẞ -> ß
      {"\xef\xbc\xa1", "\xef\xbd\x81"},                                          // fullwidth A
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                                  // Deseret
      {"\xc3\x9f", "\xc3\x9f"},                                                  // ß unchanged
      {"a\xffZ", "a\xef\xbf\xbdz"},                                              // invalid byte
  };
  for (const Case& c : cases) EXPECT_EQ(ToLowerUnicode(c.in), c.want) << Quote(c.in);
  EXPECT_TRUE(EqualFoldUnicode("Status_Code", "status_code"));
  EXPECT_TRUE(EqualFoldUnicode("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"));
  EXPECT_FALSE(EqualFoldUnicode("status", "statuses"));
}

TEST(RuneCountTest, CountsCodePointsAndInvalidBytes) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("abc"), 3u);
  // h, é, l, l, o, space and the emoji make seven code points.
  EXPECT_EQ(RuneCount("h\xc3\xa9llo \xf0\x9f\x98\x80"), 7u);
  // The truncated pair \xe2\x82 counts as two, one per invalid byte.
  EXPECT_EQ(RuneCount("\xff\xfe\xe2\x82"), 4u);
}

TEST(ValidUTF8Test, ReplacesInvalidBytes) {
  EXPECT_TRUE(IsValidUTF8("h\xc3\xa9"));
  EXPECT_FALSE(IsValidUTF8("a\xff"));
  EXPECT_FALSE(IsValidUTF8("\xed\xa0\x80"));
  EXPECT_EQ(ToValidUTF8("a\xff\xfe" "b\xc3\xa9"), "a\xef\xbf\xbd\xef\xbf\xbd" "b\xc3\xa9");
  // \xff\xfe form one run and the truncated \xe2\x82 another, so each run becomes a single "?".
  EXPECT_EQ(ToValidUTF8("a\xff\xfe" "b\xe2\x82", "?"), "a?b?");
  EXPECT_EQ(ToValidUTF8("ok"), "ok");
}

TEST(QuoteTest, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"a\xff" "b", R"("a\xffb")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80", "\"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80\""},
      {"\xc2\xa0", R"("\u00a0")"},        // no-break space
      {"\xc2\xad", R"("\u00ad")"},        // soft hyphen
      {"\xc2\x85", R"("\u0085")"},        // next line
      {"\xe2\x80\x8b", R"("\u200b")"},    // zero-width space
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xcd\xb8", R"("\u0378")"},        // unassigned
      {"\xee\x80\x80", R"("\ue000")"},    // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace orbisk
