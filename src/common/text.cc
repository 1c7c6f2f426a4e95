/*
 * Implements the UTF-8 helpers on top of one decoder. DecodeRune validates and decodes a single
 * code point, and reports an invalid byte as U+FFFD with a width of one. Nearly every other
 * function walks its input by decoding at the current offset and advancing by the returned size;
 * that size is never zero for non-empty input, so each such loop ends. Classification and
 * lower-casing answer ASCII directly and otherwise binary-search the sorted range tables from the
 * included table file. AppendRune is the only encoder, and Quote builds its hex escapes from
 * kLowerHex.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>

namespace orbisk {
namespace {

// An inclusive span [lo, hi] of code points; the lookup in IsPrint only works when kPrintRanges is
// sorted by lo with no overlaps.
struct RuneRange {
  char32_t lo;
  char32_t hi;
};

// Code points lo, lo+stride, lo+2*stride and so on, up to hi, map to themselves plus delta;
// ToLowerRune needs kLowerRanges sorted by lo.
struct CaseRange {
  char32_t lo;
  char32_t hi;
  // Spacing of the mapped code points within the range: 1 maps every one, 2 every other one
  // starting at lo. It is used as a divisor, so it must not be zero.
  int stride;
  // Signed offset added to a mapped code point; it may be negative.
  int delta;
};

#include "common/unicode_tables.inc"

constexpr char kLowerHex[] = "0123456789abcdef";

// Continuation bytes have the bit form 10xxxxxx, that is 0x80-0xBF.
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  // Size 0 only here; callers stop before reaching the end, so they never advance by zero.
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // are overlong; they reach the final error return.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n >= 2 && IsContinuation(p[1])) {
      return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
    }
    return {kRuneError, 1};
  }
  // The second byte's range is narrowed after 0xE0 (0xA0-0xBF, so nothing below U+0800) and after
  // 0xED (0x80-0x9F, so no surrogates). Example: E2 82 AC passes and yields (2<<12)|(2<<6)|0x2C =
  // 0x20AC.
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (n >= 3 && p[1] >= lo && p[1] <= hi && IsContinuation(p[2])) {
      return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) |
                                    (p[2] & 0x3F)),
              3};
    }
    // Any failure, including a sequence cut short, consumes only the lead byte, so the caller
    // resumes at the next byte.
    return {kRuneError, 1};
  }
  // After 0xF0 the second byte must be at least 0x90 (nothing below U+10000), and after 0xF4 at
  // most 0x8F (nothing above U+10FFFF).
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (n >= 4 && p[1] >= lo && p[1] <= hi && IsContinuation(p[2]) &&
        IsContinuation(p[3])) {
      return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                    ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
              4};
    }
    return {kRuneError, 1};
  }
  // Reached by lone continuation bytes, 0xC0, 0xC1 and 0xF5-0xFF.
  return {kRuneError, 1};
}

void AppendRune(std::string* out, char32_t r) {
  // Out-of-range values and surrogates are replaced before encoding, so every branch below writes
  // valid UTF-8.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|0x29 = 0xA9.
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // A real U+FFFD decodes with size 3, so only the size-1 error marks invalid input.
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

// Uses the same lead-byte ranges and second-byte bounds as DecodeRune, so it agrees with
// DecodeRune's size on valid input, but it returns 0 where DecodeRune reports an error of width 1.
size_t UTF8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length check comes before any continuation byte is read, so a sequence cut off at the end
  // of s is never read past it.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Latin-1 values are settled by this switch alone; 0x1C-0x1F and the other control bytes are not
// white space.
bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  if (r >= 0x2000 && r <= 0x200A) return true;
  switch (r) {
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

bool IsPrint(char32_t r) {
  // Printable ASCII is 0x20-0x7E: space counts, while tab and DEL do not.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto* end = std::end(kPrintRanges);
  // upper_bound finds the first range that starts after r. The range before it is the only one
  // that can contain r, so r is printable when it is at most that range's hi.
  const auto* it = std::upper_bound(
      std::begin(kPrintRanges), end, r,
      [](char32_t v, const RuneRange& range) { return v < range.lo; });
  // r lies below the first range.
  if (it == std::begin(kPrintRanges)) return false;
  --it;
  return r <= it->hi;
}

char32_t ToLowerRune(char32_t r) {
  // ASCII capitals move up by 32, for example 'A' 0x41 becomes 'a' 0x61.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  const auto* it = std::upper_bound(
      std::begin(kLowerRanges), std::end(kLowerRanges), r,
      [](char32_t v, const CaseRange& range) { return v < range.lo; });
  if (it == std::begin(kLowerRanges)) return r;
  --it;
  // A code point that falls between ranges, or off the stride grid of its range, has no mapping.
  if (r > it->hi || (r - it->lo) % it->stride != 0) return r;
  // The sum is taken in signed 64-bit arithmetic so that a negative delta subtracts.
  return static_cast<char32_t>(static_cast<int64_t>(r) + it->delta);
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  // Invalid bytes decode as U+FFFD, which is not white space, so leading trimming stops at them.
  while (start < s.size()) {
    DecodedRune d = DecodeRune(s.substr(start));
    if (!IsSpace(d.rune)) break;
    start += d.size;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    size_t begin = end - 1;
    // Walks back over at most three continuation bytes, and never before start, to find the lead
    // byte of the last code point.
    while (begin > start && end - begin < 4 &&
           IsContinuation(static_cast<unsigned char>(s[begin]))) {
      --begin;
    }
    DecodedRune d = DecodeRune(s.substr(begin, end - begin));
    if (begin + d.size != end) {
      // The last byte does not end a valid sequence: it is an invalid byte.
      break;
    }
    if (!IsSpace(d.rune)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

// field_start is npos between fields and holds the first byte of the open field otherwise; each
// white-space code point closes an open field.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t field_start = std::string_view::npos;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (IsSpace(d.rune)) {
      if (field_start != std::string_view::npos) {
        out.push_back(s.substr(field_start, i - field_start));
        field_start = std::string_view::npos;
      }
    } else if (field_start == std::string_view::npos) {
      field_start = i;
    }
    i += d.size;
  }
  // Closes a final field that has no trailing white space.
  if (field_start != std::string_view::npos) out.push_back(s.substr(field_start));
  return out;
}

// Uses the same state machine as Fields but only counts field starts. The loop stops once limit
// fields are seen, so a limit of 0 reads nothing and returns 0.
size_t CountFieldsUpTo(std::string_view s, size_t limit) {
  size_t fields = 0;
  bool in_field = false;
  for (size_t i = 0; i < s.size() && fields < limit;) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const bool space = IsSpace(d.rune);
    if (!space && !in_field) ++fields;
    in_field = !space;
    i += static_cast<size_t>(d.size);
  }
  return fields;
}

std::string CollapseSpace(std::string_view s) {
  std::string out;
  // Single blanks replace runs of at least one white-space byte, so the result is never longer
  // than s.
  out.reserve(s.size());
  for (std::string_view field : Fields(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(field);
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  // Works byte by byte; every byte of a multi-byte sequence is 0x80 or above, so such sequences
  // are untouched.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // Invalid bytes come back as kRuneError and are written as its three-byte encoding, so the
    // output can be longer than the input.
    AppendRune(&out, ToLowerRune(d.rune));
    i += d.size;
  }
  return out;
}

// Compares code point by code point, so inputs whose lower-case forms differ in byte width can
// still match, and an invalid byte matches a real U+FFFD.
bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune da = DecodeRune(a.substr(i));
    DecodedRune db = DecodeRune(b.substr(j));
    if (ToLowerRune(da.rune) != ToLowerRune(db.rune)) return false;
    i += da.size;
    j += db.size;
  }
  // Both inputs must be used up, so a proper prefix such as "status" against "statuses" is
  // unequal.
  return i == a.size() && j == b.size();
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += DecodeRune(s.substr(i)).size;
    }
    // Each step counts one, whether it consumed a whole code point or a single invalid byte.
    ++count;
  }
  return count;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(&out, kRuneError);
    } else {
      // Valid multi-byte sequences are copied as their original bytes, not re-encoded.
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  // True after an invalid byte, so consecutive invalid bytes share one replacement; any valid code
  // point, ASCII included, ends the run. Example: "a\xff\xfeb" with "?" gives "a?b".
  bool in_invalid_run = false;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      if (!in_invalid_run) out.append(replacement);
      in_invalid_run = true;
    } else {
      out.append(s.substr(i, d.size));
      in_invalid_run = false;
    }
    i += d.size;
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  // The extra 2 bytes are for the surrounding quotes.
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    const char32_t r = d.rune;
    // An invalid byte is written as \x and its raw value, not as U+FFFD, so the quoted text still
    // shows the original bytes.
    if (d.size == 1 && r == kRuneError) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kLowerHex[b >> 4]);
      out.push_back(kLowerHex[b & 0xF]);
      ++i;
      continue;
    }
    i += d.size;
    // Quote and backslash are escaped before the printable check, because both are printable.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(&out, r);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // The remaining C0 controls and DEL use two hex digits.
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      out.push_back(kLowerHex[(r >> 4) & 0xF]);
      out.push_back(kLowerHex[r & 0xF]);
    } else if (r < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace orbisk
