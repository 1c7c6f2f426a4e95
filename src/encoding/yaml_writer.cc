/*
 * Turns a stream of node events into block-style YAML text. For each string it chooses a plain,
 * single-quoted, double-quoted, literal or binary form that reads back as the same string. Callers
 * open and close maps and sequences and emit keys and scalars in document order. The Level stack
 * holds each open collection's indentation, and BeforeNode writes the dash, blank or line break
 * that places the next node. The anonymous-namespace helpers decide when plain text would resolve
 * to a non-string type and which styles its blanks, breaks and indicators allow, while Json walks
 * nlohmann values with an explicit stack and Take hands back the finished buffer.
 */
#include "encoding/yaml_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "absl/strings/escaping.h"
#include "common/text.h"
#include "encoding/json_scalar.h"
#include "encoding/json.h"

namespace orbisk::encoding {
namespace {

// Collections under a map key are indented to the next multiple of this width; sequence items add
// only two blanks for the dash.
constexpr int kIndent = 4;
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// --- Would a plain scalar read back as something other than a string? ---

bool AllOf(std::string_view s, bool (*pred)(char)) {
  // An empty text never matches, so a bare sign or a lone 0x prefix does not count as a number.
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

bool LooksLikeInt(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // A prefixed form needs at least one digit after 0x, 0o or 0b; otherwise the text must be all
  // decimal digits. So 0x1F counts as an integer and 0x does not.
  if (s.size() > 2 && s[0] == '0') {
    const char p = s[1];
    std::string_view digits = s.substr(2);
    if (p == 'x' || p == 'X') {
      return AllOf(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    }
    if (p == 'o' || p == 'O') return AllOf(digits, [](char c) { return c >= '0' && c <= '7'; });
    if (p == 'b' || p == 'B') return AllOf(digits, [](char c) { return c == '0' || c == '1'; });
  }
  return AllOf(s, IsDigit);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool LooksLikeFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac;
    // A dot alone, or a sign and a dot, is not a number, while .5 and 1. both are.
    if (int_digits == 0 && frac == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp;
    // An e needs at least one exponent digit, so 1e stays a string.
    if (exp == 0) return false;
  }
  return i == s.size();
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i]) && i - start < 2) ++i;
    const size_t n = i - start;
    if (n == 0 || (n == 2 && s[start] > '5')) return false;
    ++groups;
  }
  // At least one colon group is required, which keeps plain integers out of this check.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// Reads 1..max_digits digits at s[*i] into *v.
bool ReadNumber(std::string_view s, size_t* i, size_t min_digits, size_t max_digits, int* v) {
  size_t start = *i;
  *v = 0;
  while (*i < s.size() && IsDigit(s[*i]) && *i - start < max_digits) *v = *v * 10 + (s[(*i)++] - '0');
  return *i - start >= min_digits;
}

// The texts a YAML reader takes for timestamps, which must be quoted to stay
// strings: 2006-1-2, 2006-1-2T15:4:5.999Z07:00 (T or t), 2006-1-2
// 15:4:5.999.
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  int year, month, day;
  if (!ReadNumber(s, &i, 4, 4, &year) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!ReadNumber(s, &i, 1, 2, &month) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!ReadNumber(s, &i, 1, 2, &day)) return false;
  // February allows 29 here and the leap-year rule below removes it for other years. A month of 13
  // or a day of 0 fails, so such texts stay plain.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return false;
  if (i == s.size()) return true;
  const char sep = s[i++];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  int h, m, sec;
  if (!ReadNumber(s, &i, 1, 2, &h) || i >= s.size() || s[i++] != ':') return false;
  if (!ReadNumber(s, &i, 1, 2, &m) || i >= s.size() || s[i++] != ':') return false;
  if (!ReadNumber(s, &i, 1, 2, &sec)) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  // A blank separator takes no zone, while the T or t form needs Z or a signed hh:mm offset to
  // count.
  if (sep == ' ') return i == s.size();
  if (i == s.size()) return false;
  if (s[i] == 'Z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  ++i;
  int zh, zm;
  if (!ReadNumber(s, &i, 2, 2, &zh) || i >= s.size() || s[i++] != ':') return false;
  if (!ReadNumber(s, &i, 2, 2, &zm)) return false;
  return i == s.size();
}

bool ResolvesToNonString(std::string_view s) {
  // Only exact spellings are listed, so mixed forms such as nULL stay plain. The empty string is
  // listed, which also keeps s[0] below from reading an empty text.
  static constexpr std::string_view kWords[] = {
      "",     "~",     "null",  "Null",  "NULL",  "true",  "True",  "TRUE",  "false",
      "False", "FALSE", ".nan",  ".NaN",  ".NAN",  ".inf",  ".Inf",  ".INF",  "+.inf",
      "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", "<<",
      // YAML 1.1 booleans, quoted for older readers.
      "y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No", "NO", "off", "Off",
      "OFF"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  const char c = s[0];
  if (c == '.') return LooksLikeFloat(s);
  if (IsDigit(c) || c == '+' || c == '-') {
    if (IsTimestamp(s)) return true;
    // Underscores are dropped before the number checks, so 1_000 is tested as 1000.
    std::string plain;
    for (char ch : s) {
      if (ch != '_') plain.push_back(ch);
    }
    if (LooksLikeInt(plain) || LooksLikeFloat(plain)) return true;
  }
  // Other first characters reach this too, but IsBase60Float needs a digit after the optional
  // sign, so it returns false for them.
  return IsBase60Float(s);
}

// --- libyaml's scalar analysis ---

bool IsBreakAt(std::string_view s, size_t i) {
  // Besides CR and LF, it matches the multi-byte Unicode line breaks starting at byte i, checking
  // bounds before reading the continuation bytes.
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b == '\r' || b == '\n') return true;
  if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
  return b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// libyaml's printable set: LF, 0x20-0x7E, U+00A0-U+D7FF, U+E000-U+FFFD
// without U+FEFF. Code points above U+FFFF are not printable there.
bool IsPrintableRune(char32_t r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF);
}

// Which output styles the text permits, following libyaml's emitter; WriteStringNode falls from
// plain to single to double quotes as these flags turn false.
struct Analysis {
  bool line_breaks = false;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

Analysis Analyze(std::string_view s) {
  Analysis a;
  // An empty text may be plain or quoted, but never a block scalar.
  if (s.empty()) {
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, special = false, tabs = false;
  bool leading_space = false, leading_break = false, trailing_space = false,
       trailing_break = false, break_space = false, space_break = false;
  bool previous_space = false, previous_break = false;
  // A leading document marker would start or end a document if written plain.
  if (s.size() >= 3 && (s.substr(0, 3) == "---" || s.substr(0, 3) == "...")) block_indicators = true;
  bool preceded_by_whitespace = true;
  size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const size_t w = static_cast<size_t>(d.size);
    const char c = s[i];
    // This is also true at the last rune, so a trailing colon such as key: counts as an indicator.
    const bool followed_by_whitespace =
        i + w >= s.size() || s[i + w] == ' ' || s[i + w] == '\t';
    // Only the first character can be a flow or node indicator. Later, a colon needs a blank after
    // it and a hash a blank before it, so a#b stays plain while a #b does not.
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          block_indicators = true;
          break;
        case '?': case ':':
        case '-':
          if (followed_by_whitespace) block_indicators = true;
          break;
        default:
          break;
      }
    } else if ((c == ':' && followed_by_whitespace) || (c == '#' && preceded_by_whitespace)) {
      block_indicators = true;
    }
    if (c == '\t') {
      tabs = true;
    } else if (!IsPrintableRune(d.rune)) {
      special = true;
    }
    if (c == ' ') {
      if (i == 0) leading_space = true;
      if (i + w == s.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreakAt(s, i)) {
      a.line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == s.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    // Recorded after each rune so the next one knows whether a blank or break came before it.
    preceded_by_whitespace = c == ' ' || c == '\t' || IsBreakAt(s, i);
    i += w;
  }
  // Edge blanks and breaks would be lost or misread in plain form.
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.block_plain_allowed = false;
  }
  // A trailing blank rules out block scalars. A blank right after a break rules out plain and
  // single quotes, and a blank before a break, a tab or a non-printable rune also rules out
  // blocks, leaving double quotes with escapes.
  if (trailing_space) a.block_allowed = false;
  if (break_space) {
    a.block_plain_allowed = false;
    a.single_quoted_allowed = false;
  }
  if (space_break || tabs || special) {
    a.block_plain_allowed = false;
    a.single_quoted_allowed = false;
  }
  if (space_break || special) a.block_allowed = false;
  if (a.line_breaks) a.block_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  return a;
}

void AppendDoubleQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const char32_t r = d.rune;
    const bool escape = !IsPrintableRune(r) || r == 0xFEFF || IsBreakAt(s, i) || r == '"' ||
                        r == '\\';
    if (!escape) {
      out->append(s.substr(i, d.size));
      i += d.size;
      continue;
    }
    // The index moves past the whole rune before escaping, so a multi-byte break such as U+2028
    // yields a single \L.
    i += d.size;
    out->push_back('\\');
    switch (r) {
      case 0x00: out->push_back('0'); continue;
      case 0x07: out->push_back('a'); continue;
      case 0x08: out->push_back('b'); continue;
      case 0x09: out->push_back('t'); continue;
      case 0x0A: out->push_back('n'); continue;
      case 0x0B: out->push_back('v'); continue;
      case 0x0C: out->push_back('f'); continue;
      case 0x0D: out->push_back('r'); continue;
      case 0x1B: out->push_back('e'); continue;
      case 0x22: out->push_back('"'); continue;
      case 0x5C: out->push_back('\\'); continue;
      case 0x85: out->push_back('N'); continue;
      case 0xA0: out->push_back('_'); continue;
      case 0x2028: out->push_back('L'); continue;
      case 0x2029: out->push_back('P'); continue;
      default: break;
    }
    int digits;
    if (r <= 0xFF) {
      out->push_back('x');
      digits = 2;
    } else if (r <= 0xFFFF) {
      out->push_back('u');
      digits = 4;
    } else {
      out->push_back('U');
      digits = 8;
    }
    for (int k = digits - 1; k >= 0; --k) out->push_back(kUpperHex[(r >> (4 * k)) & 0xF]);
  }
  out->push_back('"');
}

// Each single quote is doubled, so 'quoted' becomes '''quoted'''. Only texts without breaks, tabs
// or non-printable runes reach this.
void AppendSingleQuoted(std::string* out, std::string_view s) {
  out->push_back('\'');
  for (char c : s) {
    if (c == '\'') out->push_back('\'');
    out->push_back(c);
  }
  out->push_back('\'');
}

// Appends a literal block scalar ("|-" and the lines) whose lines are
// indented by `indent` blanks; `base` is the indentation of the node that
// holds it, from which an explicit indentation indicator counts.
void AppendLiteral(std::string* out, std::string_view s, int indent, int base) {
  out->push_back('|');
  // An indentation indicator is needed when the first line starts with a blank or is empty, since
  // a reader would otherwise take the indent from it. It counts from the holder's indentation: a
  // top-level map value has indent 4 and base 0, giving |4.
  if (s[0] == ' ' || s[0] == '\n') out->push_back(static_cast<char>('0' + (indent - base)));
  // Chomping depends on the end of the text: no final line feed strips (-), a lone line feed or
  // two at the end keep (+), and exactly one clips with no indicator.
  if (s.back() != '\n') {
    out->push_back('-');
  } else if (s.size() == 1 || s[s.size() - 2] == '\n') {
    out->push_back('+');
  }
  out->push_back('\n');
  bool at_line_start = true;
  for (char c : s) {
    if (c == '\n') {
      out->push_back('\n');
      at_line_start = true;
      continue;
    }
    // Empty lines get no indentation, because the line-feed branch skips this step.
    if (at_line_start) out->append(static_cast<size_t>(indent), ' ');
    at_line_start = false;
    out->push_back(c);
  }
  // A text without a final line feed still ends its last line here; the - indicator tells the
  // reader to drop that line feed.
  if (out->back() != '\n') out->push_back('\n');
}

// Iterates a nlohmann object in yaml.v3's key order.
std::vector<nlohmann::json::const_iterator> SortedMembers(const nlohmann::json& obj) {
  std::vector<nlohmann::json::const_iterator> members;
  for (auto it = obj.cbegin(); it != obj.cend(); ++it) members.push_back(it);
  // stable_sort keeps the object's own order for keys YamlKeyLess treats as equal.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return YamlKeyLess(a.key(), b.key());
  });
  return members;
}

}  // namespace

// Decodes both texts and compares code point by code point. At the first difference, two letters
// compare by code point, and a letter against a non-letter puts the letter first only if the
// shared prefix ended in a digit. Two non-letters compare the digit runs starting there by value:
// x9 against x10 compares 9 with 10, so x9 sorts first.
bool YamlKeyLess(std::string_view a_text, std::string_view b_text) {
  std::u32string ar, br;
  for (size_t i = 0; i < a_text.size();) {
    DecodedRune d = DecodeRune(a_text.substr(i));
    ar.push_back(d.rune);
    i += d.size;
  }
  for (size_t i = 0; i < b_text.size();) {
    DecodedRune d = DecodeRune(b_text.substr(i));
    br.push_back(d.rune);
    i += d.size;
  }
  // Letters: ASCII letters and any non-ASCII code point that is printable and
  // not a digit, punctuation or symbol is approximated as a letter here.
  auto is_letter = [](char32_t r) {
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    return IsPrint(r) && !IsSpace(r);
  };
  auto is_digit = [](char32_t r) { return r >= '0' && r <= '9'; };
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      digits = is_digit(ar[i]);
      continue;
    }
    const bool al = is_letter(ar[i]);
    const bool bl = is_letter(br[i]);
    if (al && bl) return ar[i] < br[i];
    if (al || bl) {
      if (digits) return al;
      return bl;
    }
    int64_t an = 0, bn = 0;
    // When the shared digits before this point hold a nonzero digit, both values start at 1, so a
    // zero here is not dropped as a leading zero.
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && is_digit(ar[j]);) {
        if (ar[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && is_digit(ar[ai]); ++ai) an = an * 10 + (ar[ai] - '0');
    for (; bi < br.size() && is_digit(br[bi]); ++bi) bn = bn * 10 + (br[bi] - '0');
    if (an != bn) return an < bn;
    // Equal values with runs of different length put the shorter run first, so a2 sorts before
    // a02; non-digits fall through to a code-point compare.
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  // When one text is a prefix of the other, the shorter sorts first.
  return ar.size() < br.size();
}

// Takes the shortest round-trip digits from to_chars and picks fixed or exponent form by the
// decimal exponent: 123456789.0 has exponent 8, so it stays 1.23456789e+08, while 0.0001 has -4
// and goes fixed.
std::string FormatYAMLFloat(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  char buf[64];
  // Shortest digits and the decimal exponent, from the scientific form.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // Keeps zero and negative zero on the fixed path, giving 0 and -0.
  if (v == 0) exp = 0;
  if (exp < -4 || exp >= 6) {
    // "1e+06", "1.23456789e+08", "1e-05": at least two exponent digits,
    // which is what to_chars writes.
    return std::string(sci);
  }
  // The fixed form also uses the shortest digits, so 0.1 prints as 0.1 and 100000 has no decimal
  // point.
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(res.ptr - buf));
}

// Places the next node and returns the indentation its content will use. base_indent_ keeps the
// parent's indentation for AppendLiteral's indicator. Under a key it writes a line break before a
// block collection and a blank before anything else.
int YamlWriter::BeforeNode(bool block_collection) {
  if (stack_.empty()) {
    started_ = true;
    base_indent_ = 0;
    return kIndent;
  }
  const Level& parent = stack_.back();
  base_indent_ = parent.indent;
  if (parent.map) {
    after_key_ = false;
    out_.push_back(block_collection ? '\n' : ' ');
    // Rounds to the next multiple of kIndent above the parent: a map at 6 inside a sequence item
    // puts its children at 8, not 10.
    return kIndent * ((parent.indent + kIndent) / kIndent);
  }
  // same_line_ means an enclosing item already wrote its dash and this item continues that line,
  // as in - - x.
  if (same_line_) {
    same_line_ = false;
  } else {
    out_.append(static_cast<size_t>(parent.indent), ' ');
  }
  out_.append("- ");
  // A block collection's first entry then follows this dash on the same line, and its content sits
  // two past the dash column.
  if (block_collection) same_line_ = true;
  return parent.indent + 2;
}

void YamlWriter::WriteScalar(std::string_view text) {
  out_.append(text);
  out_.push_back('\n');
}

void YamlWriter::BeginMap() {
  const bool top = stack_.empty();
  const int indent = BeforeNode(true);
  // The top-level collection keeps column 0, in place of the kIndent that BeforeNode returns for
  // it.
  stack_.push_back({true, top ? 0 : indent});
}

void YamlWriter::EndMap() { stack_.pop_back(); }

void YamlWriter::BeginSeq() {
  const bool top = stack_.empty();
  const int indent = BeforeNode(true);
  stack_.push_back({false, top ? 0 : indent});
}

void YamlWriter::EndSeq() { stack_.pop_back(); }

void YamlWriter::EmptyMap() {
  BeforeNode(false);
  // Empty collections are written as flow scalars on the key or dash line.
  WriteScalar("{}");
}

void YamlWriter::EmptySeq() {
  BeforeNode(false);
  WriteScalar("[]");
}

void YamlWriter::Key(std::string_view key) {
  // Keys are only valid inside an open map. The first key of a map that opens a sequence item
  // shares the dash line.
  const Level& map = stack_.back();
  if (same_line_) {
    same_line_ = false;
  } else {
    out_.append(static_cast<size_t>(map.indent), ' ');
  }
  WriteStringNode(key, /*is_key=*/true);
  out_.push_back(':');
  after_key_ = true;
}

// Invalid UTF-8 goes to !!binary with base64. Text with a line feed starts as literal, text a
// reader would resolve to another type starts double-quoted, and the rest starts plain; Analyze's
// flags then downgrade the choice.
void YamlWriter::WriteStringNode(std::string_view s, bool is_key) {
  int indent = 0;
  if (!is_key) indent = BeforeNode(false);
  std::string text;
  if (!IsValidUTF8(s)) {
    text = "!!binary " + absl::Base64Escape(std::string(s));
  } else {
    enum Style { kPlain, kSingle, kDouble, kLiteral } style;
    const bool has_newline = s.find('\n') != std::string_view::npos;
    if (has_newline) {
      style = kLiteral;
    } else if (ResolvesToNonString(s)) {
      style = kDouble;
    } else {
      style = kPlain;
    }
    const Analysis a = Analyze(s);
    if (style == kPlain) {
      if (!a.block_plain_allowed || (s.empty() && is_key)) style = kSingle;
    }
    // Single quotes cannot hold breaks, tabs or non-printable runes, so these fall to double
    // quotes.
    if (style == kSingle && (!a.single_quoted_allowed || a.line_breaks)) style = kDouble;
    if (style == kLiteral) {
      // Carriage returns and Unicode line separators would not survive a
      // block scalar; escape them instead.
      const bool odd_breaks = s.find('\r') != std::string_view::npos ||
                              s.find("\xe2\x80\xa8") != std::string_view::npos ||
                              s.find("\xe2\x80\xa9") != std::string_view::npos;
      // Keys must stay on one line, so a multi-line key is double-quoted with \n escapes.
      if (!a.block_allowed || is_key || odd_breaks) style = kDouble;
    }
    switch (style) {
      case kPlain: text = std::string(s); break;
      case kSingle: AppendSingleQuoted(&text, s); break;
      case kDouble: AppendDoubleQuoted(&text, s); break;
      case kLiteral:
        // AppendLiteral ends its own last line, so WriteScalar's line feed is skipped.
        AppendLiteral(&text, s, indent, base_indent_);
        out_.append(text);
        return;
    }
  }
  if (is_key) {
    // Key text is left open so Key can append the colon.
    out_.append(text);
  } else {
    WriteScalar(text);
  }
}

void YamlWriter::String(std::string_view s) { WriteStringNode(s, /*is_key=*/false); }

void YamlWriter::Int(int64_t v) {
  BeforeNode(false);
  // 24 bytes hold the digits of any 64-bit value plus a sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  WriteScalar(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void YamlWriter::Uint(uint64_t v) {
  BeforeNode(false);
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  WriteScalar(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void YamlWriter::Double(double v) {
  BeforeNode(false);
  WriteScalar(FormatYAMLFloat(v));
}

void YamlWriter::Bool(bool v) {
  BeforeNode(false);
  WriteScalar(v ? "true" : "false");
}

void YamlWriter::Null() {
  BeforeNode(false);
  WriteScalar("null");
}

// Walks the JSON tree with an explicit stack instead of recursion. Each frame keeps its container
// and the index of the next member, with object members in YamlKeyLess order.
void YamlWriter::Json(const nlohmann::json& root) {
  struct Frame {
    const nlohmann::json* container;
    std::vector<nlohmann::json::const_iterator> members;  // objects, sorted
    size_t next = 0;
  };
  std::vector<Frame> stack;

  auto emit = [&](const nlohmann::json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::object:
      case nlohmann::json::value_t::array:
        if (v.empty()) {
          if (v.is_object()) {
            EmptyMap();
          } else {
            EmptySeq();
          }
        } else if (stack.size() >= static_cast<size_t>(kMaxYamlJSONDepth)) {
          BeforeNode(false);
          WriteScalar(ToJSON(v));
        } else if (v.is_object()) {
          BeginMap();
          stack.push_back({&v, SortedMembers(v), 0});
        } else {
          BeginSeq();
          stack.push_back({&v, {}, 0});
        }
        break;
      default:  // a scalar
        WriteJsonScalar(*this, v);
        break;
    }
  };

  // A scalar or empty container at the root pushes no frame, so the loop does not run.
  emit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const bool is_object = top.container->is_object();
    // A container is closed only after all its members, which keeps each EndMap and EndSeq paired
    // with its Begin call.
    if (top.next >= top.container->size()) {
      if (is_object) {
        EndMap();
      } else {
        EndSeq();
      }
      stack.pop_back();
      continue;
    }
    const nlohmann::json* child;
    if (is_object) {
      auto it = top.members[top.next];
      Key(it.key());
      child = &it.value();
    } else {
      child = &(*top.container)[top.next];
    }
    ++top.next;
    emit(*child);  // may invalidate `top`
  }
}

std::string YamlWriter::Take() {
  // When no node was written, the document is null. Otherwise the buffer is moved out, so the
  // first call consumes the writer's text.
  if (!started_) return "null\n";
  return std::move(out_);
}

}  // namespace orbisk::encoding
