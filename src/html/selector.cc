/*
 * Compiles CSS selector text into nested selector lists and matches them against the flat node
 * array of a parsed document. Parser reads the text in one forward pass into Complex selectors.
 * Each is a left-to-right chain of Compound selectors joined by combinators, and :not, :is and
 * :where hold nested lists. Matching starts at the rightmost compound on a candidate element and
 * walks to parents or earlier siblings, using outcomes that cut off hopeless branches.
 * Node::Select and SelectFirst visit a node's descendants in document order by index range and ask
 * Selector::Matches about each element.
 */
#include "html/selector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "common/text.h"
#include "html/ascii.h"
#include "html/tree.h"

namespace orbisk::html {
namespace {

struct Complex;
using SelectorList = std::vector<Complex>;

enum class AttrOp { kExists, kEquals, kIncludes, kDash, kPrefix, kSuffix, kSubstring };

// One condition on an element. `kind` decides which of the other fields are read.
struct Simple {
  enum class Kind {
    kType,
    kUniversal,
    kId,
    kClass,
    kAttr,
    kNth,  // all the child-index pseudo-classes
    kRoot,
    kEmpty,
    kNot,
    kIs,
  };
  Kind kind = Kind::kUniversal;
  std::string name;        // type or attribute name as written; id; class
  std::string name_lower;  // type or attribute name, ASCII lower-case
  AttrOp op = AttrOp::kExists;
  std::string value;
  // Attribute selectors only: set by the i flag, so values compare ignoring ASCII case.
  bool icase = false;
  // kNth: position p (1-based, counted from the end when `last`, among
  // same-type siblings when `of_type`) matches when p = a*k + b for some
  // k >= 0.
  int64_t a = 0;
  int64_t b = 0;
  bool last = false;
  bool of_type = false;
  std::shared_ptr<const SelectorList> list;  // kNot, kIs
};

// Every simple selector must match the same element. The parser never leaves this empty.
struct Compound {
  std::vector<Simple> simples;
};

enum class Combinator { kDescendant, kChild, kNext, kLater };

struct Complex {
  std::vector<Compound> compounds;        // left to right
  std::vector<Combinator> combinators;  // combinators[i] joins compounds[i] and [i+1]
};

// Bounds :not/:is/:where nesting, and with it the parser's recursion.
constexpr int kMaxNesting = 16;
// Per complex selector; bounds the length of a combinator chain.
constexpr size_t kMaxCompounds = 256;

// ---- Parsing ----

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); }
// Every byte from 0x80 up counts, so UTF-8 encoded non-ASCII names pass through byte by byte.
bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return absl::ascii_isalpha(u) || c == '_' || u >= 0x80;
}
bool IsNameChar(char c) {
  return IsNameStart(c) || absl::ascii_isdigit(static_cast<unsigned char>(c)) || c == '-';
}

// A code point of an escape; NUL becomes U+FFFD as CSS asks.
void AppendUtf8(uint32_t cp, std::string* out) {
  AppendRune(out, cp == 0 ? kRuneError : static_cast<char32_t>(cp));
}

// Recursive-descent parser over s_. pos_ only moves forward. The first Fail message is kept while
// callers unwind by returning false.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool ParseTop(SelectorList* out) {
    if (!ParseList(out)) return false;
    // Text that no rule consumed, such as a ')' at top level, is an error.
    if (pos_ != s_.size()) return Fail("unexpected character");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string_view why) {
    if (error_.empty()) error_ = absl::StrCat(std::string(why), " at offset ", pos_);
    return false;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  // Returns '\0' past the end, which matches none of the characters the parser branches on.
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  bool SkipWs() {
    const size_t start = pos_;
    while (!AtEnd() && IsWs(s_[pos_])) ++pos_;
    return pos_ != start;
  }

  // A backslash starts an escape unless a line break follows it or it is the last character.
  bool StartsEscape(size_t at) const {
    return at + 1 < s_.size() && s_[at] == '\\' && s_[at + 1] != '\n' && s_[at + 1] != '\r' &&
           s_[at + 1] != '\f';
  }

  // An identifier may start with "-" only when a name character, a second "-" or an escape
  // follows. So "-x" and "--" start one, and "-1" does not.
  bool StartsIdent() const {
    const char c = Peek();
    if (IsNameStart(c) || StartsEscape(pos_)) return true;
    if (c == '-') {
      const char d = Peek(1);
      return IsNameStart(d) || d == '-' || StartsEscape(pos_ + 1);
    }
    return false;
  }

  // After a backslash (already consumed).
  void ConsumeEscape(std::string* out) {
    if (AtEnd()) {
      AppendUtf8(0xFFFD, out);
      return;
    }
    // Up to six hex digits form a code point. One whitespace character (or a CRLF pair) after them
    // ends the escape and is consumed, so "\41 b" yields "Ab".
    if (IsHex(s_[pos_])) {
      uint32_t cp = 0;
      int digits = 0;
      while (!AtEnd() && digits < 6 && IsHex(s_[pos_])) {
        const char c = AsciiLower(s_[pos_]);
        cp = cp * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++pos_;
        ++digits;
      }
      if (!AtEnd() && s_[pos_] == '\r' && Peek(1) == '\n') {
        pos_ += 2;
      } else if (!AtEnd() && IsWs(s_[pos_])) {
        ++pos_;
      }
      AppendUtf8(cp, out);
      return;
    }
    // Any other character stands for itself, so "\." gives ".".
    out->push_back(s_[pos_++]);
  }

  // A run of name characters and escapes (may start with a digit).
  bool ParseName(std::string* out) {
    // Unlike ParseIdent, this accepts a leading digit or "-", so "#1a" and ".-x" parse. It fails
    // only when nothing is consumed.
    const size_t start = pos_;
    while (!AtEnd()) {
      if (IsNameChar(s_[pos_])) {
        out->push_back(s_[pos_++]);
      } else if (StartsEscape(pos_)) {
        ++pos_;
        ConsumeEscape(out);
      } else {
        break;
      }
    }
    if (pos_ == start) return Fail("expected a name");
    return true;
  }

  bool ParseIdent(std::string* out) {
    if (!StartsIdent()) return Fail("expected an identifier");
    return ParseName(out);
  }

  // The caller guarantees that the current character is a quote. A backslash before a line break
  // is a line continuation and adds nothing, while an unescaped line break fails. A missing
  // closing quote is accepted at the end of input.
  bool ParseString(std::string* out) {
    const char quote = s_[pos_++];
    while (!AtEnd()) {
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n' || c == '\r' || c == '\f') return Fail("line break in string");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return true;
        if (s_[pos_] == '\n' || s_[pos_] == '\f') {
          ++pos_;
        } else if (s_[pos_] == '\r') {
          ++pos_;
          if (!AtEnd() && s_[pos_] == '\n') ++pos_;
        } else {
          ConsumeEscape(out);
        }
        continue;
      }
      out->push_back(c);
      ++pos_;
    }
    return true;  // end of input closes the string
  }

  // Reads items separated by commas and stops at the first character after an item that is not a
  // comma. It leaves ')' or the end of input for the caller to check. depth_ counts the lists
  // entered through :not, :is and :where.
  bool ParseList(SelectorList* out) {
    if (++depth_ > kMaxNesting) return Fail("selector nested too deeply");
    while (true) {
      SkipWs();
      Complex complex;
      if (!ParseComplex(&complex)) return false;
      out->push_back(std::move(complex));
      SkipWs();
      if (Peek() != ',') break;
      ++pos_;
    }
    --depth_;
    return true;
  }

  // Used only after whitespace, to tell a descendant combinator from trailing space before ',' or
  // ')'.
  bool AtCompoundStart() const {
    const char c = Peek();
    return c == '*' || c == '#' || c == '.' || c == '[' || c == ':' || StartsIdent();
  }

  // Example: "div > p + span ~ b" gives compounds div, p, span, b and combinators child, next,
  // later. Whitespace alone between two compounds, as in "ul li", gives a descendant combinator.
  // Explicit combinators need no surrounding spaces.
  bool ParseComplex(Complex* out) {
    out->compounds.emplace_back();
    if (!ParseCompound(&out->compounds.back())) return false;
    while (true) {
      const bool ws = SkipWs();
      const char c = Peek();
      Combinator comb;
      if (c == '>' || c == '+' || c == '~') {
        comb = c == '>' ? Combinator::kChild : c == '+' ? Combinator::kNext : Combinator::kLater;
        ++pos_;
        SkipWs();
      } else if (ws && AtCompoundStart()) {
        comb = Combinator::kDescendant;
      } else {
        return true;
      }
      // Checked before adding, so a complex selector holds at most 256 compounds.
      if (out->compounds.size() >= kMaxCompounds) return Fail("selector too long");
      out->combinators.push_back(comb);
      out->compounds.emplace_back();
      if (!ParseCompound(&out->compounds.back())) return false;
    }
  }

  // An optional type or '*' comes first, then any run of id, class, attribute and pseudo-class
  // parts. "*" yields kUniversal because a default Simple has that kind.
  bool ParseCompound(Compound* out) {
    if (Peek() == '*') {
      ++pos_;
      out->simples.push_back(Simple{});
    } else if (StartsIdent()) {
      Simple s;
      s.kind = Simple::Kind::kType;
      if (!ParseIdent(&s.name)) return false;
      s.name_lower = AsciiLower(s.name);
      out->simples.push_back(std::move(s));
    }
    // A '|' right after the type would be a namespace prefix, as in "svg|a".
    if (Peek() == '|') return Fail("namespaces are not supported");
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '#' || c == '.') {
        ++pos_;
        Simple s;
        s.kind = c == '#' ? Simple::Kind::kId : Simple::Kind::kClass;
        if (!ParseName(&s.name)) return false;
        out->simples.push_back(std::move(s));
      } else if (c == '[') {
        if (!ParseAttribute(out)) return false;
      } else if (c == ':') {
        if (!ParsePseudo(out)) return false;
      } else {
        break;
      }
    }
    // Fails on an empty compound, such as the end of "div >".
    if (out->simples.empty()) return Fail("expected a selector");
    return true;
  }

  // "[name]" tests for presence. "[name|=x]" is the dash operator, while "[ns|name]" is rejected
  // as a namespace prefix.
  bool ParseAttribute(Compound* out) {
    ++pos_;  // [
    SkipWs();
    Simple s;
    s.kind = Simple::Kind::kAttr;
    if (!ParseIdent(&s.name)) return false;
    s.name_lower = AsciiLower(s.name);
    SkipWs();
    const char c = Peek();
    if (c == ']') {
      ++pos_;
      out->simples.push_back(std::move(s));
      return true;
    }
    if (c == '|' && Peek(1) != '=') return Fail("namespaces are not supported");
    if (c == '=') {
      s.op = AttrOp::kEquals;
      ++pos_;
    } else if (Peek(1) == '=' && (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
      s.op = c == '~'   ? AttrOp::kIncludes
             : c == '|' ? AttrOp::kDash
             : c == '^' ? AttrOp::kPrefix
             : c == '$' ? AttrOp::kSuffix
                        : AttrOp::kSubstring;
      pos_ += 2;
    } else {
      return Fail("expected an attribute operator");
    }
    SkipWs();
    // A value is a quoted string or a bare name, so "[a=1]" parses because names may begin with a
    // digit.
    if (Peek() == '"' || Peek() == '\'') {
      if (!ParseString(&s.value)) return false;
    } else if (!ParseName(&s.value)) {
      return Fail("expected an attribute value");
    }
    const bool ws = SkipWs();
    // The i or s flag is read only after whitespace and only as a single letter. "[a=b i]" ignores
    // case, and "[a=b s]" keeps the default case-sensitive comparison.
    if (ws && (Peek() == 'i' || Peek() == 'I' || Peek() == 's' || Peek() == 'S') &&
        !IsNameChar(Peek(1))) {
      s.icase = Peek() == 'i' || Peek() == 'I';
      ++pos_;
      SkipWs();
    }
    if (Peek() != ']') return Fail("expected ]");
    ++pos_;
    out->simples.push_back(std::move(s));
    return true;
  }

  bool ParsePseudo(Compound* out) {
    ++pos_;  // :
    if (Peek() == ':') return Fail("pseudo-elements are not supported");
    std::string name;
    if (!ParseIdent(&name)) return false;
    name = AsciiLower(name);
    Simple s;
    // Child pseudo-classes without arguments become kNth with a = 0 and b = 1, meaning position 1
    // counted from the chosen end.
    if (Peek() != '(') {
      s.kind = Simple::Kind::kNth;
      s.a = 0;
      s.b = 1;
      if (name == "first-child") {
      } else if (name == "last-child") {
        s.last = true;
      } else if (name == "first-of-type") {
        s.of_type = true;
      } else if (name == "last-of-type") {
        s.last = s.of_type = true;
      } else if (name == "only-child" || name == "only-of-type") {
        // Both first and last.
        s.of_type = name == "only-of-type";
        Simple last = s;
        last.last = true;
        out->simples.push_back(std::move(s));
        out->simples.push_back(std::move(last));
        return true;
      } else if (name == "root") {
        s.kind = Simple::Kind::kRoot;
      } else if (name == "empty") {
        s.kind = Simple::Kind::kEmpty;
      } else {
        return Fail(absl::StrCat("unsupported pseudo-class :", name));
      }
      out->simples.push_back(std::move(s));
      return true;
    }
    ++pos_;  // (
    // :where becomes kIs, so the two match identically.
    if (name == "not" || name == "is" || name == "where") {
      s.kind = name == "not" ? Simple::Kind::kNot : Simple::Kind::kIs;
      auto list = std::make_shared<SelectorList>();
      if (!ParseList(list.get())) return false;
      if (Peek() != ')') return Fail("expected )");
      ++pos_;
      s.list = std::move(list);
      out->simples.push_back(std::move(s));
      return true;
    }
    if (name != "nth-child" && name != "nth-last-child" && name != "nth-of-type" &&
        name != "nth-last-of-type") {
      return Fail(absl::StrCat("unsupported pseudo-class :", name, "()"));
    }
    s.kind = Simple::Kind::kNth;
    // Decided from the name: "nth-last-of-type" sets both flags, and "nth-child" sets neither.
    s.last = name.find("last") != std::string::npos;
    s.of_type = name.size() > 7 && name.compare(name.size() - 7, 7, "of-type") == 0;
    // The argument is everything up to the first ')', so an+b text cannot contain parentheses.
    const size_t close = s_.find(')', pos_);
    if (close == std::string_view::npos) return Fail("expected )");
    if (!ParseNth(s_.substr(pos_, close - pos_), &s.a, &s.b)) return Fail("invalid an+b");
    pos_ = close + 1;
    out->simples.push_back(std::move(s));
    return true;
  }

  // At most nine digits keeps values below 10^9, so the arithmetic in NthMatches cannot overflow
  // int64_t. Fails on an empty string, a lone sign or any non-digit.
  static bool ParseInt(std::string_view t, bool allow_sign, int64_t* out) {
    bool neg = false;
    if (allow_sign && !t.empty() && (t[0] == '+' || t[0] == '-')) {
      neg = t[0] == '-';
      t.remove_prefix(1);
    }
    if (t.empty() || t.size() > 9) return false;
    int64_t v = 0;
    for (char c : t) {
      if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    *out = neg ? -v : v;
    return true;
  }

  // Accepts odd, even, a plain integer b, or an n term optionally followed by a signed b, in any
  // case. "-n+3" gives a = -1, b = 3. "2n - 1" gives a = 2, b = -1, since spaces after n are
  // removed. "n" gives a = 1, b = 0. "2n1" fails because b needs a sign.
  static bool ParseNth(std::string_view arg, int64_t* a, int64_t* b) {
    std::string t;
    for (char c : arg) t.push_back(AsciiLower(c));
    std::string_view v = StripAsciiSpace(t);
    if (v == "odd") {
      *a = 2;
      *b = 1;
      return true;
    }
    if (v == "even") {
      *a = 2;
      *b = 0;
      return true;
    }
    const size_t n = v.find('n');
    if (n == std::string_view::npos) {
      *a = 0;
      return ParseInt(v, true, b);
    }
    std::string_view ap = v.substr(0, n);
    if (ap.empty() || ap == "+") {
      *a = 1;
    } else if (ap == "-") {
      *a = -1;
    } else if (!ParseInt(ap, true, a)) {
      return false;
    }
    std::string rest;
    for (char c : v.substr(n + 1)) {
      if (!IsWs(c)) rest.push_back(c);
    }
    if (rest.empty()) {
      *b = 0;
      return true;
    }
    if (rest[0] != '+' && rest[0] != '-') return false;
    return ParseInt(rest, true, b);
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// ---- Matching ----

using Nodes = std::vector<NodeRec>;

bool IsElement(const Nodes& nodes, uint32_t i) { return nodes[i].type == NodeType::kElement; }

// Compares against the lower-cased name for HTML elements and against the name as written for
// other namespaces, so attributes of SVG or MathML elements must match in case. Returns the first
// attribute with that name.
std::optional<std::string_view> FindAttr(const DocumentData& impl, const NodeRec& r,
                                         const Simple& s) {
  const std::string& name = r.ns == Namespace::kHTML ? s.name_lower : s.name;
  for (uint32_t k = r.attr_begin; k < r.attr_begin + r.attr_count; ++k) {
    if (impl.attrs[k].name == name) return impl.attrs[k].value;
  }
  return std::nullopt;
}

// Exact-name lookup, used for id and class.
std::optional<std::string_view> FindAttrNamed(const DocumentData& impl, const NodeRec& r,
                                              std::string_view name) {
  for (uint32_t k = r.attr_begin; k < r.attr_begin + r.attr_count; ++k) {
    if (impl.attrs[k].name == name) return impl.attrs[k].value;
  }
  return std::nullopt;
}

bool IsAsciiWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Splits on ASCII whitespace and compares whole tokens, so "x" is in "a x b" but not in "xy". An
// empty token never matches.
bool ContainsToken(std::string_view list, std::string_view token, bool icase) {
  if (token.empty()) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsAsciiWs(list[i])) ++i;
    size_t j = i;
    while (j < list.size() && !IsAsciiWs(list[j])) ++j;
    if (j > i) {
      std::string_view t = list.substr(i, j - i);
      if (icase ? EqualsIgnoreAsciiCase(t, token) : t == token) return true;
    }
    i = j;
  }
  return false;
}

bool Eq(std::string_view a, std::string_view b, bool icase) {
  return icase ? EqualsIgnoreAsciiCase(a, b) : a == b;
}

bool MatchAttrValue(const Simple& s, std::string_view v) {
  const std::string& want = s.value;
  switch (s.op) {
    case AttrOp::kExists:
      return true;
    case AttrOp::kEquals:
      return Eq(v, want, s.icase);
    case AttrOp::kIncludes:
      // A wanted value containing whitespace can never equal a single token.
      for (char c : want) {
        if (IsAsciiWs(c)) return false;
      }
      return ContainsToken(v, want, s.icase);
    // [lang|=en] matches "en" and "en-GB" but not "english".
    case AttrOp::kDash:
      return Eq(v, want, s.icase) ||
             (v.size() > want.size() && v[want.size()] == '-' &&
              Eq(v.substr(0, want.size()), want, s.icase));
    case AttrOp::kPrefix:
      // An empty value never matches ^=, $= or *=.
      return !want.empty() && v.size() >= want.size() &&
             Eq(v.substr(0, want.size()), want, s.icase);
    case AttrOp::kSuffix:
      return !want.empty() && v.size() >= want.size() &&
             Eq(v.substr(v.size() - want.size()), want, s.icase);
    case AttrOp::kSubstring:
      if (want.empty()) return false;
      return s.icase ? ContainsIgnoreAsciiCase(v, want) : v.find(want) != std::string_view::npos;
  }
  return false;
}

// Namespace and name both count, so an HTML a and an SVG a are different types.
bool SameType(const NodeRec& a, const NodeRec& b) { return a.ns == b.ns && a.name == b.name; }

// 1-based position of element i among its element siblings (of its type when
// `of_type`), counted from the end when `last`.
int64_t Position(const Nodes& nodes, uint32_t i, bool last, bool of_type) {
  // Plain child positions come from elem_pos and the parent's elem_children. With 5 element
  // children, the child at position 2 is at 4 counted from the end. Type positions are counted by
  // walking the siblings.
  const NodeRec& r = nodes[i];
  if (!of_type) {
    if (!last) return r.elem_pos;
    return static_cast<int64_t>(nodes[r.parent].elem_children) - r.elem_pos + 1;
  }
  int64_t pos = 1;
  for (uint32_t k = last ? r.next : r.prev; k != kNoNode; k = last ? nodes[k].next : nodes[k].prev) {
    if (nodes[k].type == NodeType::kElement && SameType(nodes[k], r)) ++pos;
  }
  return pos;
}

// Example: a = 2, b = 1, pos = 5 gives diff 4, which divides evenly with quotient 2 ≥ 0, so it
// matches. a = -1, b = 3 matches positions 1 to 3, because pos 4 gives quotient -1.
bool NthMatches(int64_t a, int64_t b, int64_t pos) {
  if (a == 0) return pos == b;
  const int64_t diff = pos - b;
  return diff % a == 0 && diff / a >= 0;
}

bool MatchList(const DocumentData& impl, const SelectorList& list, uint32_t i);

bool MatchSimple(const DocumentData& impl, const Simple& s, uint32_t i) {
  const Nodes& nodes = impl.nodes;
  const NodeRec& r = nodes[i];
  switch (s.kind) {
    case Simple::Kind::kUniversal:
      return true;
    case Simple::Kind::kType:
      return r.ns == Namespace::kHTML ? r.name == s.name_lower : r.name == s.name;
    // Ids compare case-sensitively, and an empty id selector never matches.
    case Simple::Kind::kId: {
      auto v = FindAttrNamed(impl, r, "id");
      return v && !s.name.empty() && *v == s.name;
    }
    case Simple::Kind::kClass: {
      auto v = FindAttrNamed(impl, r, "class");
      return v && ContainsToken(*v, s.name, false);
    }
    case Simple::Kind::kAttr: {
      auto v = FindAttr(impl, r, s);
      return v && MatchAttrValue(s, *v);
    }
    case Simple::Kind::kNth:
      // A node without a parent has no position among siblings.
      if (r.parent == kNoNode) return false;
      return NthMatches(s.a, s.b, Position(nodes, i, s.last, s.of_type));
    case Simple::Kind::kRoot:
      // Only an element whose parent is the document node is the root.
      return r.parent != kNoNode && nodes[r.parent].type == NodeType::kDocument;
    case Simple::Kind::kEmpty:
      // Jumps from each child to its subtree end, so only direct children are checked. Comments
      // and empty text nodes do not make an element non-empty.
      for (uint32_t k = i + 1; k < r.end; k = nodes[k].end) {
        if (nodes[k].type == NodeType::kElement) return false;
        if (nodes[k].type == NodeType::kText && !nodes[k].data.empty()) return false;
      }
      return true;
    case Simple::Kind::kNot:
      return !MatchList(impl, *s.list, i);
    case Simple::Kind::kIs:
      return MatchList(impl, *s.list, i);
  }
  return false;
}

bool MatchCompound(const DocumentData& impl, const Compound& c, uint32_t i) {
  for (const Simple& s : c.simples) {
    if (!MatchSimple(impl, s, i)) return false;
  }
  return true;
}

// Right-to-left matching with early exits: a failure reports how far back
// the caller may resume, which keeps descendant and sibling combinators from
// backtracking exponentially.
enum class Outcome { kMatched, kRestartFromLaterSibling, kRestartFromDescendant, kGlobalFail };

// Returns kNoNode at the document node, so ancestor walks end at the root element.
uint32_t ParentElement(const Nodes& nodes, uint32_t i) {
  const uint32_t p = nodes[i].parent;
  return p != kNoNode && IsElement(nodes, p) ? p : kNoNode;
}

// Skips non-element siblings such as text and comments.
uint32_t PrevElement(const Nodes& nodes, uint32_t i) {
  for (uint32_t k = nodes[i].prev; k != kNoNode; k = nodes[k].prev) {
    if (IsElement(nodes, k)) return k;
  }
  return kNoNode;
}

// Matches compounds[idx] at node i, then the compounds to its left through the combinator that
// joins them. A failing compound reports kRestartFromLaterSibling. Running out of ancestors is
// kGlobalFail, because no higher node exists for an outer combinator to try. Running out of
// earlier siblings is kRestartFromDescendant, because an outer descendant combinator may still
// succeed from a higher ancestor.
Outcome MatchFrom(const DocumentData& impl, const Complex& c, size_t idx, uint32_t i) {
  const Nodes& nodes = impl.nodes;
  if (!MatchCompound(impl, c.compounds[idx], i)) return Outcome::kRestartFromLaterSibling;
  if (idx == 0) return Outcome::kMatched;
  const Combinator comb = c.combinators[idx - 1];
  const bool sibling = comb == Combinator::kNext || comb == Combinator::kLater;
  const Outcome not_found = sibling ? Outcome::kRestartFromDescendant : Outcome::kGlobalFail;
  uint32_t next = sibling ? PrevElement(nodes, i) : ParentElement(nodes, i);
  while (true) {
    if (next == kNoNode) return not_found;
    const Outcome r = MatchFrom(impl, c, idx - 1, next);
    // A match or a global failure ends the search at once, and + has only one candidate sibling.
    if (r == Outcome::kMatched || r == Outcome::kGlobalFail || comb == Combinator::kNext) {
      return r;
    }
    // > has only one candidate parent. Reporting kRestartFromDescendant lets an enclosing
    // descendant combinator keep climbing.
    if (comb == Combinator::kChild) return Outcome::kRestartFromDescendant;
    // For ~, a failure that needs a higher ancestor cannot be helped by earlier siblings, because
    // they share the same ancestors.
    if (r == Outcome::kRestartFromDescendant && comb == Combinator::kLater) return r;
    // A descendant combinator keeps climbing after either restart outcome, and ~ keeps stepping
    // back after a failed compound.
    next = sibling ? PrevElement(nodes, next) : ParentElement(nodes, next);
  }
}

bool MatchList(const DocumentData& impl, const SelectorList& list, uint32_t i) {
  for (const Complex& c : list) {
    // compounds is never empty, because the parser adds one before it can fail or return.
    if (MatchFrom(impl, c, c.compounds.size() - 1, i) == Outcome::kMatched) return true;
  }
  return false;
}

}  // namespace

// Built by Compile and handed to Selector through a shared_ptr; text keeps the source for text().
struct Selector::Compiled {
  std::string text;
  SelectorList list;
};

// The error message carries the selector text and the offset of the first failure.
absl::StatusOr<Selector> Selector::Compile(std::string_view text) {
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(text);
  Parser parser(compiled->text);
  if (!parser.ParseTop(&compiled->list)) {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid selector \"", std::string(text), "\": ", parser.error()));
  }
  return Selector(std::move(compiled));
}

const std::string& Selector::text() const { return compiled_->text; }

bool Selector::Matches(Node node) const {
  // A default Node, or a Selector without a compiled list, matches nothing. Non-element nodes
  // never match.
  if (node.doc_ == nullptr || compiled_ == nullptr) return false;
  const DocumentData& impl = *node.doc_;
  if (impl.nodes[node.index_].type != NodeType::kElement) return false;
  return MatchList(impl, compiled_->list, node.index_);
}

// ---- Node and Document queries ----

std::vector<Node> Node::Select(const Selector& selector) const {
  std::vector<Node> out;
  if (doc_ == nullptr) return out;
  const auto& nodes = doc_->nodes;
  // Nodes are stored in document order with each subtree in [index + 1, end). So this visits every
  // descendant but never the node itself, and results come out in document order.
  for (uint32_t i = index_ + 1; i < nodes[index_].end; ++i) {
    if (nodes[i].type == NodeType::kElement && selector.Matches(Node(doc_, i))) {
      out.push_back(Node(doc_, i));
    }
  }
  return out;
}

std::vector<Node> Node::Select(std::string_view selector) const {
  // An invalid selector gives an empty result, the same as no match. Selector::Compile reports the
  // error.
  auto compiled = Selector::Compile(selector);
  if (!compiled.ok()) return {};
  return Select(*compiled);
}

Node Node::SelectFirst(const Selector& selector) const {
  // Same scan as Select, but it returns at the first match, or a default Node when none matches.
  if (doc_ == nullptr) return {};
  const auto& nodes = doc_->nodes;
  for (uint32_t i = index_ + 1; i < nodes[index_].end; ++i) {
    if (nodes[i].type == NodeType::kElement && selector.Matches(Node(doc_, i))) {
      return Node(doc_, i);
    }
  }
  return {};
}

Node Node::SelectFirst(std::string_view selector) const {
  auto compiled = Selector::Compile(selector);
  if (!compiled.ok()) return {};
  return SelectFirst(*compiled);
}

bool Node::Matches(const Selector& selector) const { return selector.Matches(*this); }

}  // namespace orbisk::html
