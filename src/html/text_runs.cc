#include "html/text_runs.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "html/ascii.h"
#include "html/nesting.h"

namespace orbisk::html {
namespace {

// Text run i stands as U+F0000 + i, attribute value run i as U+100000 + i;
// the last two code points of each plane are noncharacters the parser
// would replace.
constexpr uint32_t kPerPlane = 0xFFFE;

enum : uint8_t { kUnsafe = 0, kBlank = 1, kPlain = 2 };

// ASCII classes: blanks the parser keeps, and the printable characters no
// plain-text tokenizer state reads specially ('<' and '&' start markup and
// references, '-' and '>' drive the script and comment states, ']' ends
// CDATA; CR is rewritten, NUL and other controls replaced).
constexpr std::array<uint8_t, 128> kASCII = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = kPlain;
  for (char c : {'<', '>', '&', '-', ']'}) t[static_cast<unsigned char>(c)] = kUnsafe;
  for (char c : {'\t', '\n', '\f', ' '}) t[static_cast<unsigned char>(c)] = kBlank;
  return t;
}();

bool IsBlank(unsigned char c) { return c < 0x80 && kASCII[c] == kBlank; }

bool Cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `p` (lead byte 0x80 or above)
// when the parser passes its code point through unchanged, else 0.
size_t PlainSequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  if (c >= 0xC2 && c <= 0xDF) {
    // U+0080..U+009F are C1 controls, which the parser replaces.
    if (avail < 2 || !Cont(p[1]) || (c == 0xC2 && p[1] < 0xA0)) return 0;
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || !Cont(p[1]) || !Cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    const uint32_t cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || cp >= 0xFFFE) return 0;  // noncharacters
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF2) {
    if (avail < 4 || !Cont(p[1]) || !Cont(p[2]) || !Cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    // xFFFE and xFFFF of every plane are noncharacters.
    if ((p[1] & 0x0F) == 0x0F && p[2] == 0xBF && p[3] >= 0xBE) return 0;
    return 4;
  }
  return 0;  // invalid, or the placeholders' planes
}

bool IsAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

class Scanner {
 public:
  Scanner(std::string_view in, std::string* out, std::vector<std::string_view>* runs,
          std::vector<std::string_view>* attr_runs)
      : in_(in), out_(out), runs_(runs), attr_runs_(attr_runs) {}

  // False when the document should be parsed as it is.
  bool Run() {
    size_t i = 0;
    const size_t n = in_.size();
    while (i < n) {
      if (!text_only_.empty()) {
        const size_t end = text_only_ == "plaintext" ? n : FindEndTag(i);
        Text(i, end);
        text_only_.clear();
        i = end < n ? SkipTag(end + 2, false) : n;
        continue;
      }
      const void* lt = std::memchr(in_.data() + i, '<', n - i);
      const size_t j = lt == nullptr ? n : static_cast<const char*>(lt) - in_.data();
      Text(i, j);
      if (j >= n) break;
      i = Markup(j);
      if (i == kAbort) return false;
    }
    Flush(n);
    return !runs_->empty() || !attr_runs_->empty();
  }

 private:
  static constexpr size_t kAbort = static_cast<size_t>(-1);

  // Handles the '<' at `j`; returns where text resumes.
  size_t Markup(size_t j) {
    const size_t n = in_.size();
    if (j + 1 >= n) return n;
    const char c = in_[j + 1];
    if (c == '!') {
      if (in_.substr(j + 2, 2) == "--") {
        size_t end = in_.find("-->", j + 2);
        return end == std::string_view::npos ? n : end + 3;
      }
      return AfterNext('>', j + 2);
    }
    if (c == '?') return AfterNext('>', j + 2);
    if (c == '/') {
      if (j + 2 < n && IsAlpha(in_[j + 2])) return SkipTag(j + 2, false);
      return AfterNext('>', j + 2);
    }
    if (!IsAlpha(c)) return j + 1;  // a lone '<' is text
    size_t k = j + 1;
    std::string name;
    while (k < n && !IsBlank(in_[k]) && in_[k] != '/' && in_[k] != '>' && in_[k] != '\r' &&
           name.size() < 16) {
      name += AsciiLower(in_[k++]);
    }
    if (name == "frameset") return kAbort;  // frameset documents drop text
    const size_t resume = SkipTag(k, true);
    if (IsTextOnlyElement(name)) text_only_ = name;
    return resume;
  }

  size_t AfterNext(char c, size_t from) {
    size_t p = in_.find(c, from);
    return p == std::string_view::npos ? in_.size() : p + 1;
  }

  // The position of the end tag closing the current text-only element, or
  // the end of the input.
  size_t FindEndTag(size_t from) {
    const size_t n = in_.size();
    while (true) {
      size_t p = in_.find("</", from);
      if (p == std::string_view::npos) return n;
      const size_t after = p + 2 + text_only_.size();
      if (after < n && EqualsIgnoreAsciiCase(in_.substr(p + 2, text_only_.size()), text_only_)) {
        const char c = in_[after];
        if (IsBlank(c) || c == '\r' || c == '/' || c == '>') return p;
      }
      from = p + 2;
    }
  }

  // Skips the rest of a tag from `k` (inside its name), following the
  // tokenizer's attribute states; returns the position after its '>'. In a
  // start tag, long runs at the start of quoted attribute values are
  // replaced too.
  size_t SkipTag(size_t k, bool start_tag) {
    enum State { kName, kBeforeAttr, kAttrName, kAfterAttrName, kBeforeValue, kUnquoted,
                 kAfterQuoted, kSelfClosing };
    const size_t n = in_.size();
    State st = kName;
    while (k < n) {
      const char c = in_[k];
      const bool blank = IsBlank(c) || c == '\r';
      switch (st) {
        case kName:
          if (blank) st = kBeforeAttr;
          else if (c == '/') st = kSelfClosing;
          else if (c == '>') return k + 1;
          break;
        case kBeforeAttr:
          if (c == '/' ) st = kSelfClosing;
          else if (c == '>') return k + 1;
          else if (!blank) st = kAttrName;
          break;
        case kAttrName:
          if (blank) st = kAfterAttrName;
          else if (c == '/') st = kSelfClosing;
          else if (c == '=') st = kBeforeValue;
          else if (c == '>') return k + 1;
          break;
        case kAfterAttrName:
          if (c == '/') st = kSelfClosing;
          else if (c == '=') st = kBeforeValue;
          else if (c == '>') return k + 1;
          else if (!blank) st = kAttrName;
          break;
        case kBeforeValue:
          if (c == '"' || c == '\'') {
            const size_t q = in_.find(c, k + 1);
            if (start_tag) Value(k + 1, q == std::string_view::npos ? n : q, c);
            if (q == std::string_view::npos) return n;
            k = q;
            st = kAfterQuoted;
          } else if (c == '>') {
            return k + 1;
          } else if (!blank) {
            st = kUnquoted;
          }
          break;
        case kUnquoted:
          if (blank) st = kBeforeAttr;
          else if (c == '>') return k + 1;
          break;
        case kAfterQuoted:
        case kSelfClosing:
          if (c == '>') return k + 1;
          if (blank) {
            st = kBeforeAttr;
          } else if (c == '/') {
            st = kSelfClosing;
          } else {
            st = kBeforeAttr;
            continue;  // reconsumed
          }
          break;
      }
      ++k;
    }
    return n;
  }

  // The end of the run from `k` (before `b`) of characters the parser
  // passes through unchanged and `stop` does not end (it sees ASCII bytes
  // only).
  template <class Stop>
  size_t RunEnd(size_t k, size_t b, Stop stop) const {
    const auto* s = reinterpret_cast<const unsigned char*>(in_.data());
    while (k < b) {
      const unsigned char d = s[k];
      if (d < 0x80) {
        if (stop(d)) break;
        ++k;
      } else {
        const size_t len = PlainSequence(s + k, s + b);
        if (len == 0) break;
        k += len;
      }
    }
    return k;
  }

  // A quoted attribute value from `a` to `b`: its leading run is replaced
  // when it is long enough.
  void Value(size_t a, size_t b, char quote) {
    const auto q = static_cast<unsigned char>(quote);
    const size_t k = RunEnd(a, b, [q](unsigned char d) {
      return d == '&' || d == q || (kASCII[d] == kUnsafe && (d < 0x20 || d == 0x7F));
    });
    if (k - a >= TextRuns::kMinRun && attr_runs_->size() < kPerPlane) {
      Replace(a, k, 0x100000 + static_cast<uint32_t>(attr_runs_->size()), attr_runs_);
    }
  }

  // Text from `a` to `b`: replaces its long runs.
  void Text(size_t a, size_t b) {
    const auto* s = reinterpret_cast<const unsigned char*>(in_.data());
    // A run may start at `a` only right after a tag's '>'.
    bool may_start = a > 0 && s[a - 1] == '>';
    size_t i = a;
    while (i < b) {
      unsigned char c = s[i];
      if (c < 0x80 && kASCII[c] == kBlank) {
        may_start = true;
        ++i;
        continue;
      }
      if (!may_start || (c < 0x80 && kASCII[c] == kUnsafe)) {
        may_start = false;
        ++i;
        continue;
      }
      // A run starts here: plain characters, blanks included.
      size_t k = RunEnd(i, b, [](unsigned char d) { return kASCII[d] == kUnsafe; });
      if (k - i >= TextRuns::kMinRun && runs_->size() < kPerPlane) {
        Replace(i, k, 0xF0000 + static_cast<uint32_t>(runs_->size()), runs_);
      }
      if (k == i) ++k;  // the first character was not plain after all
      may_start = false;
      i = k;
    }
  }

  // Writes placeholder `cp` in place of the input from `a` to `b`, which
  // becomes the next entry of `runs`.
  void Replace(size_t a, size_t b, uint32_t cp, std::vector<std::string_view>* runs) {
    Flush(a);
    const char marker[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                            static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (cp & 0x3F))};
    out_->append(marker, 4);
    runs->push_back(in_.substr(a, b - a));
    copied_ = b;
  }

  // Copies the input not yet written, up to `to`.
  void Flush(size_t to) {
    if (to > copied_) out_->append(in_.data() + copied_, to - copied_);
    copied_ = to;
  }

  std::string_view in_;
  std::string* out_;
  std::vector<std::string_view>* runs_;
  std::vector<std::string_view>* attr_runs_;
  std::string text_only_;  // the open text-only element, if any
  size_t copied_ = 0;
};

// The position of the next placeholder lead byte from `from`, or npos.
size_t NextLead(std::string_view text, size_t from) {
  const char* begin = text.data() + from;
  const size_t n = text.size() - from;
  const void* a = std::memchr(begin, 0xF3, n);
  const void* b = std::memchr(begin, 0xF4, a == nullptr ? n : static_cast<const char*>(a) - begin);
  const void* first = b != nullptr ? b : a;
  return first == nullptr ? std::string_view::npos : static_cast<const char*>(first) - text.data();
}

}  // namespace

bool TextRuns::Compact(std::string_view html, std::string* out) {
  runs_.clear();
  attr_runs_.clear();
  // The placeholders' lead bytes must not occur in the document itself.
  if (MayHold(html)) return false;
  std::string compacted;
  compacted.reserve(html.size());
  if (!Scanner(html, &compacted, &runs_, &attr_runs_).Run()) {
    runs_.clear();
    attr_runs_.clear();
    return false;
  }
  seen_.assign(runs_.size() + attr_runs_.size(), false);
  restored_ = 0;
  failed_ = false;
  *out = std::move(compacted);
  return true;
}

bool TextRuns::MayHold(std::string_view text) {
  return std::memchr(text.data(), 0xF3, text.size()) != nullptr ||
         std::memchr(text.data(), 0xF4, text.size()) != nullptr;
}

void TextRuns::Restore(std::string_view text, Where where, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t p = NextLead(text, i);
    if (p == std::string_view::npos || p + 4 > text.size()) {
      if (p != std::string_view::npos) failed_ = true;
      out->append(text.substr(i));
      return;
    }
    out->append(text.substr(i, p - i));
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + p);
    const uint32_t cp = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) |
                        ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
    // Text runs come back in text only; a value's run only at the very
    // start of an attribute value, where its quote opened it.
    const std::vector<std::string_view>* runs = nullptr;
    size_t index = 0, slot = 0;
    if (where == Where::kText && cp >= 0xF0000 && cp < 0xF0000 + kPerPlane) {
      runs = &runs_;
      index = slot = cp - 0xF0000;
    } else if (where == Where::kAttribute && p == 0 && cp >= 0x100000 &&
               cp < 0x100000 + kPerPlane) {
      runs = &attr_runs_;
      index = cp - 0x100000;
      slot = runs_.size() + index;
    }
    if (runs == nullptr || index >= runs->size() || seen_[slot]) {
      failed_ = true;
      out->append(text.substr(p, 4));
    } else {
      seen_[slot] = true;
      ++restored_;
      out->append((*runs)[index]);
    }
    i = p + 4;
  }
}

}  // namespace orbisk::html
