// UTF-8 text helpers: decoding, Unicode white space, trimming, splitting,
// case mapping and quoting.
//
// Invalid UTF-8 is never an error here: a byte that does not start a valid
// sequence decodes as U+FFFD with a width of one byte, so every function
// accepts any byte string. Valid UTF-8 excludes surrogates (U+D800-U+DFFF),
// overlong forms and code points above U+10FFFF.
//
// Case mapping covers the simple (one code point to one code point) lower-case
// mapping of every script in the Unicode character database (Unicode 14);
// multi-character mappings such as the German sharp s are not applied.
//
// Thread-safe: pure functions.
#ifndef ORBISK_COMMON_TEXT_H_
#define ORBISK_COMMON_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orbisk {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte or empty input
  int size;       // bytes consumed: 1-4, 1 for an invalid byte, 0 when empty
};

// Decodes the first code point of `s`.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of `r`; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string* out, char32_t r);

// True when `s` is entirely valid UTF-8.
bool IsValidUTF8(std::string_view s);

// Length of the well-formed UTF-8 sequence that starts at s[i]; 0 when the
// bytes there are invalid or cut short. `i` must be below s.size().
size_t UTF8SequenceLength(std::string_view s, size_t i);

// Unicode White_Space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(char32_t r);

// Printable: letters, marks, numbers, punctuation, symbols (general
// categories L, M, N, P, S) and the ASCII space. Other white space, format
// and control characters, private-use and unassigned code points are not.
bool IsPrint(char32_t r);

// `s` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// The non-empty pieces of `s` between runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s);

// Fields(s).size(), counted up to `limit` and without building the fields.
size_t CountFieldsUpTo(std::string_view s, size_t limit);

// Fields(s) joined with single blanks: trims and collapses white space.
std::string CollapseSpace(std::string_view s);

// Lower-cases A-Z only; every other byte is kept as it is.
std::string ToLowerASCII(std::string_view s);

// Lower-cases every code point by its simple Unicode mapping ("ÀÉÎ" ->
// "àéî", "ΣΑΣ" -> "σασ", U+0130 -> "i"). Invalid bytes become U+FFFD.
std::string ToLowerUnicode(std::string_view s);

// The simple lower-case mapping of one code point (itself when it has none).
char32_t ToLowerRune(char32_t r);

// True when `a` and `b` are equal after ToLowerUnicode.
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// Number of code points; each invalid byte counts as one.
size_t RuneCount(std::string_view s);

// `s` with each invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// `s` with each run of invalid bytes replaced by `replacement` (one
// replacement per run).
std::string ToValidUTF8(std::string_view s, std::string_view replacement);

// `s` in double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \",
// \xNN for invalid bytes and other control bytes, \uNNNN or \UNNNNNNNN for
// non-printable code points; printable non-ASCII text is kept as it is.
// Example: Quote("a\"b\n\xff") == "\"a\\\"b\\n\\xff\"".
std::string Quote(std::string_view s);

}  // namespace orbisk

#endif  // ORBISK_COMMON_TEXT_H_
