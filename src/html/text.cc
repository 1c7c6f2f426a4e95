/*
 * Helpers that scan UTF-8 one decoded code point at a time. A local decoder turns each invalid or
 * truncated sequence into U+FFFD with length 1, so the scanners step one byte past a bad byte and
 * never treat it as white space. The trimming, collapsing and word-counting functions share this
 * decoder and IsUnicodeSpace. HTML escaping, the raw-text name check and the body and title text
 * accessors work on bytes or Node text directly.
 */
#include "html/text.h"

#include <string>

#include "html/document.h"

namespace orbisk::html {
namespace {

// Decodes one UTF-8 sequence at s[i]; sets *len to its length. Invalid or
// truncated sequences decode as one byte with the value U+FFFD.
char32_t Decode(std::string_view s, size_t i, size_t* len) {
  // The caller must pass i < s.size(), because s[i] is read before any bounds check.
  const auto b0 = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (b0 < 0x80) return b0;
  int n = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    cp = b0 & 0x07;
  } else {
    return 0xFFFD;
  }
  // The n continuation bytes sit at i+1..i+n, so i+n must be a valid index. For example, a
  // two-byte lead as the last byte gives i+1 == size and decodes as U+FFFD.
  if (i + static_cast<size_t>(n) >= s.size()) return 0xFFFD;
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  *len = static_cast<size_t>(n) + 1;
  return cp;
}

}  // namespace

bool IsUnicodeSpace(char32_t c) {
  // Below U+0021 only the blank and the tab-to-CR range are space, and nothing else below U+0085
  // is.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!IsUnicodeSpace(Decode(s, begin, &len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Find the start of the last character.
    size_t start = end - 1;
    // Steps back over at most three continuation bytes to find a possible lead byte. For
    // "a\xC2\xA0", start stops at 1, the decode there gives U+00A0 with length 2, and end becomes
    // 1.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    size_t len;
    const char32_t c = Decode(s, start, &len);
    // If the decoded sequence does not end exactly at end, it was invalid, so it is kept as
    // non-space and trimming stops.
    if (start + len != end || !IsUnicodeSpace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string CollapseWhitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const char32_t c = Decode(s, i, &len);
    if (IsUnicodeSpace(c)) {
      // Only a space that follows some output is remembered, and it is emitted just before the
      // next non-space. Leading and trailing runs therefore vanish.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      // The original bytes are copied, not the decoded value, so an invalid byte passes through
      // unchanged.
      out.append(s.data() + i, len);
    }
    i += len;
  }
  return out;
}

size_t CountWords(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const bool space = IsUnicodeSpace(Decode(s, i, &len));
    // A word is counted on each change from space, or from the start of the text, to non-space.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  return words;
}

std::string BodyText(const Document& doc) {
  const Node body = doc.Body();
  return body ? body.Text() : std::string();
}

std::string VisibleBodyText(const Document& doc) {
  const Node body = doc.Body();
  return body ? CollapseWhitespace(body.VisibleText()) : std::string();
}

std::string TitleText(const Document& doc) {
  std::string out;
  for (const Node& n : doc.Elements()) {
    if (n.IsNamed("title") && n.TagName() == "title") out += n.Text();
  }
  return out;
}

void AppendEscapedHTML(std::string_view s, bool attribute, std::string* out) {
  size_t start = 0;
  // Runs of bytes that need no escaping are copied in one append. start marks the first byte not
  // yet written. For "a<b", "a" is flushed at i=1, "&lt;" is appended, start becomes 2, and the
  // final append writes "b".
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    std::string_view rep;
    size_t len = 1;
    if (c == '&') {
      rep = "&amp;";
    } else if (c == '<') {
      rep = "&lt;";
    } else if (c == '>') {
      rep = "&gt;";
    } else if (c == '"' && attribute) {
      rep = "&quot;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      rep = "&nbsp;";
      len = 2;
    } else {
      continue;
    }
    out->append(s.data() + start, i - start);
    out->append(rep);
    // For the two-byte NBSP this skips its second byte, since the loop adds the other 1.
    i += len - 1;
    start = i + 1;
  }
  out->append(s.data() + start, s.size() - start);
}

bool IsRawTextElement(std::string_view name) {
  static constexpr std::string_view kRaw[] = {"style",   "script",   "xmp",      "iframe",
                                              "noembed", "noframes", "plaintext"};
  // Names compare exactly, so a caller must pass a lower-case name.
  for (std::string_view v : kRaw) {
    if (name == v) return true;
  }
  return false;
}

}  // namespace orbisk::html
