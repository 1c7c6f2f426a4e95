/*
 * Chooses the character encoding of an HTTP response body and rewrites the body as UTF-8.
 * TranscodeBodyToUTF8 first picks a canonical encoding name. For HTML it uses DetermineEncoding;
 * for other text it uses the byte order mark or the Content-Type charset. It then hands the body
 * to DecodeToUTF8, which decodes UTF-8, windows-1252, replacement and x-user-defined itself and
 * passes every other name to iconv. Labels from headers and <meta> become canonical names through
 * LookupEncoding's index over LabelTable. The Prescan class reads a page's first bytes with one
 * cursor, pos_, that Run, Meta, Attribute and Value advance in turn.
 */
#include "net/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "net/sniff.h"

namespace orbisk::net {
namespace {

// A canonical name, as LookupEncoding returns it, and the labels that map to it.
struct EncodingLabels {
  const char* name;
  std::vector<const char*> labels;
};

// The WHATWG Encoding Standard's label table.
const std::vector<EncodingLabels>& LabelTable() {
  // Never deleted, so the returned reference stays valid for the whole process, static destruction
  // included.
  static const auto* table = new std::vector<EncodingLabels>{
      {"utf-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8",
                 "utf8", "x-unicode20utf8"}},
      {"ibm866", {"866", "cp866", "csibm866", "ibm866"}},
      {"iso-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2",
                      "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
                      "latin2"}},
      {"iso-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3",
                      "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
                      "latin3"}},
      {"iso-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4",
                      "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
                      "latin4"}},
      {"iso-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5",
                      "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
                      "iso_8859-5:1988"}},
      {"iso-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i",
                      "csisolatinarabic", "ecma-114", "iso-8859-6",
                      "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6",
                      "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"iso-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek",
                      "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
                      "iso88597", "iso_8859-7", "iso_8859-7:1987",
                      "sun_eu_greek"}},
      {"iso-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8",
                      "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
                      "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"iso-8859-8-i", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"iso-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157",
                       "iso8859-10", "iso885910", "l6", "latin6"}},
      {"iso-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"iso-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"iso-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915",
                       "iso_8859-15", "l9"}},
      {"iso-8859-16", {"iso-8859-16"}},
      {"koi8-r", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"koi8-u", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911",
                       "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819",
                        "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
                        "iso8859-1", "iso88591", "iso_8859-1",
                        "iso_8859-1:1987", "l1", "latin1", "us-ascii",
                        "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148",
                        "iso8859-9", "iso88599", "iso_8859-9",
                        "iso_8859-9:1989", "l5", "latin5", "windows-1254",
                        "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"gbk", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312",
               "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", {"gb18030"}},
      {"big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"euc-jp", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"iso-2022-jp", {"csiso2022jp", "iso-2022-jp"}},
      {"shift_jis", {"csshiftjis", "ms932", "ms_kanji", "shift-jis",
                     "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"euc-kr", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean",
                  "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601",
                  "windows-949"}},
      {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn",
                       "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"utf-16be", {"unicodefffe", "utf-16be"}},
      {"utf-16le", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode",
                    "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", {"x-user-defined"}},
  };
  return *table;
}

// iconv names to try for an encoding, best first.
std::vector<const char*> IconvNames(std::string_view name) {
  // Canonical names whose iconv spelling is not simply the upper-cased name, with fallbacks tried
  // in order until iconv_open accepts one.
  static const auto* names =
      new absl::flat_hash_map<std::string, std::vector<const char*>>{
          {"ibm866", {"IBM866", "CP866"}},
          {"iso-8859-8-i", {"ISO-8859-8"}},
          {"koi8-r", {"KOI8-R"}},
          {"koi8-u", {"KOI8-U"}},
          {"macintosh", {"MACINTOSH", "MAC"}},
          {"windows-874", {"WINDOWS-874", "CP874", "TIS-620"}},
          {"x-mac-cyrillic", {"MAC-CYRILLIC", "MACCYRILLIC", "MAC-UK"}},
          {"gbk", {"GB18030", "GBK", "CP936"}},  // the GBK decoder is gb18030's
          {"gb18030", {"GB18030"}},
          {"big5", {"BIG5-HKSCS", "BIG5"}},
          {"euc-jp", {"EUC-JP"}},
          {"iso-2022-jp", {"ISO-2022-JP"}},
          {"shift_jis", {"CP932", "SHIFT_JIS"}},
          {"euc-kr", {"CP949", "EUC-KR"}},
          {"utf-16be", {"UTF-16BE"}},
          {"utf-16le", {"UTF-16LE"}},
      };
  auto it = names->find(std::string(name));
  if (it != names->end()) return it->second;
  // Any other name is upper-cased, "iso-8859-2" becoming "ISO-8859-2". The string is thread_local
  // because the returned pointer points into it; it stays valid until the next call on the same
  // thread, which is long enough for DecodeWithIconv to use it.
  static thread_local std::string upper;
  upper = absl::AsciiStrToUpper(AV(name));  // iso-8859-N, windows-125N
  return {upper.c_str()};
}

// U+FFFD as UTF-8, appended for each byte or cut sequence that does not decode.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Copies each well-formed sequence. Where UTF8SequenceLength gives 0, that one byte becomes U+FFFD
// and decoding resumes at the next byte, so "ok \xff end" keeps everything but the 0xFF.
std::string DecodeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = UTF8SequenceLength(s, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

// True when `s` is well-formed UTF-8. Runs of ASCII are skipped eight
// bytes at a time.
bool IsValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // The mask tests the top bit of eight bytes at once. memcpy avoids an unaligned load, and byte
    // order does not matter since the mask is the same in every byte.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = UTF8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Bytes 0x80 to 0x9F are looked up in kHigh at index c - 0x80; every other byte is the code point
// of the same value. The reserve adds a quarter for high bytes that grow to two or three UTF-8
// bytes.
std::string DecodeWindows1252(std::string_view s) {
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c < 0xA0) {
      AppendRune(&out, kHigh[c - 0x80]);
    } else {
      AppendRune(&out, c);
    }
  }
  return out;
}

// Opens a converter from the first of IconvNames(name) that iconv_open accepts, or fails with
// Unimplemented when none does.
absl::StatusOr<std::string> DecodeWithIconv(std::string_view body,
                                            std::string_view name) {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  for (const char* n : IconvNames(name)) {
    cd = iconv_open("UTF-8", n);
    if (cd != reinterpret_cast<iconv_t>(-1)) break;
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return absl::UnimplementedError(
        absl::StrCat("unsupported charset \"", AV(name), "\""));
  }
  std::string out;
  out.reserve(body.size() * 2);
  char buf[16384];
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof(buf);
    // Output produced before an error is appended first, so text ahead of a bad byte is kept.
    size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, sizeof(buf) - o_left);
    if (rc != static_cast<size_t>(-1)) continue;
    // E2BIG only means buf is full; the next pass continues where iconv stopped.
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that does not decode; EINVAL: a sequence cut at the end.
    out += kReplacement;
    // A sequence cut at the end gets one U+FFFD and ends decoding: "a\x8e" as euc-jp gives "a" and
    // U+FFFD.
    if (errno == EINVAL) break;
    // An undecodable byte is replaced and skipped, and the converter is reset so the next byte
    // starts afresh.
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a stateful encoding's shift state.
  char* o = buf;
  size_t o_left = sizeof(buf);
  // A null input makes iconv write whatever returns a stateful encoding, such as iso-2022-jp, to
  // its initial state.
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, sizeof(buf) - o_left);
  iconv_close(cd);
  return out;
}

bool IsPrescanSpace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
bool IsAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiLetter(unsigned char c) {
  return IsAsciiUpper(c) || (c >= 'a' && c <= 'z');
}
char LowerByte(unsigned char c) {
  return static_cast<char>(IsAsciiUpper(c) ? c + ('a' - 'A') : c);
}

// A <meta> reaching past this many bytes is not found.
constexpr size_t kPrescanBytes = 1024;

// The encoding label a <meta content> value names after "charset=", as
// the HTML standard extracts it; nullopt when there is none.
std::optional<std::string> CharsetFromContent(std::string_view content) {
  // Searching a lower-cased copy lets "CHARSET" match. Positions found there are used on content,
  // so the lower-casing must keep every byte in place.
  const std::string lower = ToLowerASCII(content);
  size_t pos = 0;
  while (true) {
    const size_t at = lower.find("charset", pos);
    if (at == std::string::npos) return std::nullopt;
    size_t i = at + 7;
    while (i < content.size() && IsPrescanSpace(static_cast<unsigned char>(content[i]))) ++i;
    if (i >= content.size() || content[i] != '=') {
      // Without "=", the search resumes after the word, so in "charset; charset=koi8-r" the second
      // one counts.
      pos = i;  // look again from the character after "charset"
      continue;
    }
    ++i;
    while (i < content.size() && IsPrescanSpace(static_cast<unsigned char>(content[i]))) ++i;
    if (i >= content.size()) return std::nullopt;
    // A quoted label runs to the matching quote; an unclosed quote declares nothing.
    if (content[i] == '"' || content[i] == '\'') {
      const size_t end = content.find(content[i], i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(content.substr(i + 1, end - i - 1));
    }
    // An unquoted label ends at ';', white space or the end: "text/html; charset=koi8-u" gives
    // "koi8-u".
    size_t end = i;
    while (end < content.size() && content[end] != ';' &&
           !IsPrescanSpace(static_cast<unsigned char>(content[end]))) {
      ++end;
    }
    return std::string(content.substr(i, end - i));
  }
}

// The HTML standard's prescan of a byte stream for a <meta> declaration.
// Running out of bytes anywhere ends the scan without a result.
class Prescan {
 public:
  explicit Prescan(std::string_view bytes) : in_(bytes) {}

  // The declared encoding's canonical name, or "" when there is none.
  std::string Run() {
    while (pos_ < in_.size()) {
      // Comments are checked before the generic "<!" case. That case's skip to the first '>' would
      // let "<!-- x > <meta charset=koi8-r> -->" declare koi8-r.
      if (Matches("<!--")) {
        // The comment ends at the first "-->" whose dashes may overlap the
        // opening ones ("<!-->").
        size_t end = in_.find("-->", pos_ + 2);
        if (end == std::string_view::npos) return "";
        // pos_ lands on the closing '>', which is stepped over at the bottom of the loop.
        pos_ = end + 2;
      } else if (MatchesMeta()) {
        pos_ += 5;  // on the space or slash after "<meta"
        std::string encoding;
        if (!Meta(&encoding)) return "";
        // A <meta> that declares nothing does not end the scan: "<meta charset=nope><meta
        // charset=big5>" gives big5.
        if (!encoding.empty()) return encoding;
        continue;  // pos_ is on the byte that ended the attributes
      } else if (TagStart()) {
        pos_ += in_[pos_ + 1] == '/' ? 2 : 1;
        while (pos_ < in_.size() && !IsPrescanSpace(Byte()) && Byte() != '>') ++pos_;
        std::string name, value;
        bool more = true;
        while (more) {
          if (!Attribute(&name, &value, &more)) return "";
        }
        continue;
      } else if (Matches("<!") || Matches("</") || Matches("<?")) {
        size_t end = in_.find('>', pos_ + 2);
        if (end == std::string_view::npos) return "";
        pos_ = end;
      }
      ++pos_;
    }
    return "";
  }

 private:
  unsigned char Byte() const { return static_cast<unsigned char>(in_[pos_]); }
  bool Matches(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }
  // The byte after "<meta" must exist and be white space or '/', so "<metadata" does not match;
  // case is ignored.
  bool MatchesMeta() const {
    if (pos_ + 5 >= in_.size()) return false;
    if (!absl::EqualsIgnoreCase(AV(in_.substr(pos_, 5)), "<meta")) return false;
    const auto next = static_cast<unsigned char>(in_[pos_ + 5]);
    return IsPrescanSpace(next) || next == '/';
  }
  // "<" or "</" followed by an ASCII letter.
  bool TagStart() const {
    if (in_[pos_] != '<') return false;
    size_t i = pos_ + 1;
    if (i < in_.size() && in_[i] == '/') ++i;
    return i < in_.size() && IsAsciiLetter(static_cast<unsigned char>(in_[i]));
  }

  // The attributes of one <meta>: an encoding named by charset, or by
  // content when http-equiv="content-type" is present too. False when the
  // bytes run out; *encoding empty when the element declares nothing usable.
  bool Meta(std::string* encoding) {
    std::vector<std::string> seen;
    bool got_pragma = false;
    // kNotNeeded when the label came from a charset attribute, kNeeded when it came from content,
    // which counts only together with http-equiv="content-type".
    enum { kUnset, kNeeded, kNotNeeded } need_pragma = kUnset;
    bool has_charset = false;
    std::string charset;  // "" with has_charset: an unknown label
    bool more = true;
    while (true) {
      std::string name, value;
      if (!Attribute(&name, &value, &more)) return false;
      if (!more) break;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      if (name == "http-equiv") {
        if (value == "content-type") got_pragma = true;
      } else if (name == "content") {
        // content is ignored once a label is known, but a later charset attribute still replaces a
        // label taken from content.
        if (!has_charset) {
          std::optional<std::string> label = CharsetFromContent(value);
          if (label.has_value()) {
            charset = LookupEncoding(*label);
            has_charset = true;
            need_pragma = kNeeded;
          }
        }
      } else if (name == "charset") {
        charset = LookupEncoding(value);
        has_charset = true;
        need_pragma = kNotNeeded;
      }
    }
    encoding->clear();
    if (need_pragma == kUnset || (need_pragma == kNeeded && !got_pragma)) return true;
    if (charset.empty()) return true;
    // <meta charset=utf-16> therefore gives "utf-8": LookupEncoding maps it to "utf-16le", which
    // is replaced here.
    if (charset == "utf-16be" || charset == "utf-16le") {
      *encoding = "utf-8";
    } else if (charset == "x-user-defined") {
      *encoding = "windows-1252";
    } else {
      *encoding = charset;
    }
    return true;
  }

  // Reads one attribute at pos_ into *name and *value (names and values
  // lower-cased in ASCII). *more is false when the tag's attributes ended
  // ('>' reached). False when the bytes run out.
  bool Attribute(std::string* name, std::string* value, bool* more) {
    name->clear();
    value->clear();
    *more = true;
    while (pos_ < in_.size() && (IsPrescanSpace(Byte()) || Byte() == '/')) ++pos_;
    if (pos_ >= in_.size()) return false;
    if (Byte() == '>') {
      *more = false;
      return true;
    }
    // Name.
    while (true) {
      if (pos_ >= in_.size()) return false;
      const unsigned char c = Byte();
      // '=' ends the name only after at least one name byte; a leading '=' becomes part of the
      // name.
      if (c == '=' && !name->empty()) {
        ++pos_;
        return Value(value);
      }
      if (IsPrescanSpace(c)) break;
      // '/' or '>' right after a name gives no value; pos_ stays on it for the next call.
      if (c == '/' || c == '>') return true;
      name->push_back(LowerByte(c));
      ++pos_;
    }
    // Spaces before a possible "=".
    while (pos_ < in_.size() && IsPrescanSpace(Byte())) ++pos_;
    if (pos_ >= in_.size()) return false;
    if (Byte() != '=') return true;
    ++pos_;
    return Value(value);
  }

  // Reads a lower-cased value. A quoted value runs to the matching quote, which is consumed; an
  // unquoted one runs to white space or '>', which is left at pos_. Returns false when the bytes
  // run out first.
  bool Value(std::string* value) {
    while (pos_ < in_.size() && IsPrescanSpace(Byte())) ++pos_;
    if (pos_ >= in_.size()) return false;
    const unsigned char first = Byte();
    if (first == '"' || first == '\'') {
      ++pos_;
      while (true) {
        if (pos_ >= in_.size()) return false;
        const unsigned char c = Byte();
        ++pos_;
        if (c == first) return true;
        value->push_back(LowerByte(c));
      }
    }
    // "charset=>" gives an empty value and leaves '>' for Attribute to end the tag.
    if (first == '>') return true;
    while (true) {
      if (pos_ >= in_.size()) return false;
      const unsigned char c = Byte();
      if (IsPrescanSpace(c) || c == '>') return true;
      value->push_back(LowerByte(c));
      ++pos_;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

// The index is built once, on the first call, keyed by every label in LabelTable.
std::string LookupEncoding(std::string_view label) {
  static const auto* index = [] {
    auto* m = new absl::flat_hash_map<std::string, std::string>;
    for (const EncodingLabels& e : LabelTable()) {
      for (const char* l : e.labels) (*m)[l] = e.name;
    }
    return m;
  }();
  // " ISO-8859-1 " becomes "iso-8859-1", which is found as "windows-1252".
  std::string key = ToLowerASCII(SV(absl::StripAsciiWhitespace(AV(label))));
  auto it = index->find(key);
  return it == index->end() ? "" : it->second;
}

// Returns the first charset parameter's value in its original case; the media type before the
// first ';' is never read.
std::string ContentTypeCharset(std::string_view content_type) {
  size_t i = content_type.find(';');
  while (i != std::string_view::npos) {
    ++i;
    // One parameter: name "=" value, the value a token or a quoted string.
    while (i < content_type.size() && IsPrescanSpace(static_cast<unsigned char>(content_type[i]))) {
      ++i;
    }
    // The name runs to '=' or ';', then is trimmed and lower-cased, so " CharSet =x" counts.
    size_t name_end = i;
    while (name_end < content_type.size() && content_type[name_end] != '=' &&
           content_type[name_end] != ';') {
      ++name_end;
    }
    const std::string name =
        ToLowerASCII(SV(absl::StripAsciiWhitespace(AV(content_type.substr(i, name_end - i)))));
    // A parameter without '=' is skipped; the walk moves on to the next ';' or ends.
    if (name_end >= content_type.size() || content_type[name_end] == ';') {
      i = name_end < content_type.size() ? name_end : std::string_view::npos;
      continue;
    }
    size_t v = name_end + 1;
    std::string value;
    // A backslash escapes the next byte, and the next ';' is searched for only after the closing
    // quote. So in q="a;charset=koi8-r" no parameter starts inside the quotes.
    if (v < content_type.size() && content_type[v] == '"') {
      for (++v; v < content_type.size() && content_type[v] != '"'; ++v) {
        if (content_type[v] == '\\' && v + 1 < content_type.size()) ++v;
        value.push_back(content_type[v]);
      }
      i = content_type.find(';', v);
    } else {
      i = content_type.find(';', v);
      value = std::string(SV(absl::StripAsciiWhitespace(AV(
          content_type.substr(v, i == std::string_view::npos ? std::string_view::npos : i - v)))));
    }
    // "charset=" with no value gives "", as if the parameter were absent.
    if (name == "charset") return value;
  }
  return "";
}

// A <meta> cut at the boundary counts as bytes running out and gives "".
std::string PrescanEncoding(std::string_view content) {
  if (content.size() > kPrescanBytes) content = content.substr(0, kPrescanBytes);
  return Prescan(content).Run();
}

std::string BOMEncoding(std::string_view content) {
  if (absl::StartsWith(AV(content), "\xEF\xBB\xBF")) return "utf-8";
  if (absl::StartsWith(AV(content), "\xFE\xFF")) return "utf-16be";
  if (absl::StartsWith(AV(content), "\xFF\xFE")) return "utf-16le";
  return "";
}

// An unknown header label such as "bogus" falls through to the prescan.
std::string DetermineEncoding(std::string_view content, std::string_view content_type) {
  if (std::string bom = BOMEncoding(content); !bom.empty()) return bom;
  if (std::string declared = LookupEncoding(ContentTypeCharset(content_type));
      !declared.empty()) {
    return declared;
  }
  if (std::string meta = PrescanEncoding(content); !meta.empty()) return meta;
  return "utf-8";
}

absl::StatusOr<std::string> DecodeToUTF8(std::string_view body, std::string_view name) {
  // A byte order mark overrides the encoding and is not part of the text.
  if (std::string bom = BOMEncoding(body); !bom.empty()) {
    // The mark is three bytes for UTF-8 and two for UTF-16; it is removed so no U+FEFF appears in
    // the output.
    body.remove_prefix(bom == "utf-8" ? 3 : 2);
    if (bom == "utf-8") return DecodeUTF8(body);
    return DecodeWithIconv(body, bom);
  }
  if (name == "utf-8") return DecodeUTF8(body);
  if (name == "windows-1252") return DecodeWindows1252(body);
  // Any non-empty body becomes a single U+FFFD.
  if (name == "replacement") return body.empty() ? "" : std::string(kReplacement);
  if (name == "x-user-defined") {
    std::string out;
    for (char ch : body) {
      auto c = static_cast<unsigned char>(ch);
      // 0x80 becomes U+F780 and 0xFF becomes U+F7FF; ASCII is unchanged.
      AppendRune(&out, c < 0x80 ? c : 0xF780 + (c - 0x80));
    }
    return out;
  }
  return DecodeWithIconv(body, name);
}

absl::Status TranscodeBodyToUTF8(HttpResponse& resp) {
  if (resp.body.empty()) return absl::OkStatus();
  const std::string media = MediaType(resp);
  // These media types are never decoded, even with a charset, as with "image/svg+xml;
  // charset=iso-8859-1".
  for (const char* binary : {"image/", "video/", "audio/", "font/"}) {
    if (absl::StartsWith(AV(media), binary)) return absl::OkStatus();
  }
  std::string name;
  if (media == "text/html" || media == "application/xhtml+xml") {
    name = DetermineEncoding(resp.body, resp.Header("Content-Type"));
  } else {
    // Other text is decoded only when it says how: a byte order mark or a
    // charset parameter.
    name = BOMEncoding(resp.body);
    if (name.empty()) name = LookupEncoding(ContentTypeCharset(resp.Header("Content-Type")));
    if (name.empty()) return absl::OkStatus();
  }
  // The common case, UTF-8 text without a byte order mark, stays as it is.
  if (name == "utf-8" && BOMEncoding(resp.body).empty() && IsValidUTF8(resp.body)) {
    return absl::OkStatus();
  }
  absl::StatusOr<std::string> decoded = DecodeToUTF8(resp.body, name);
  // On error the body is left as it was.
  if (!decoded.ok()) return decoded.status();
  resp.body = *std::move(decoded);
  return absl::OkStatus();
}

}  // namespace orbisk::net
