#include "url/whatwg_url.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "absl/base/attributes.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "url/internal_strings.h"

namespace orbisk::url {
namespace {

constexpr int kEOF = -1;

// ---------------------------------------------------------------------------
// Character classes and percent-encode sets.

constexpr bool IsAsciiAlpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiHexDigit(int c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsAsciiAlnum(int c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A set of bytes, one bit each.
struct ByteSet {
  std::array<uint64_t, 4> bits{};
  constexpr void Add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  constexpr void Add(std::string_view chars) {
    for (char c : chars) Add(static_cast<unsigned char>(c));
  }
  constexpr bool Has(unsigned char c) const {
    return (bits[c >> 6] >> (c & 63)) & 1;
  }
};

// C0 controls and every byte above U+007E (which covers all bytes of
// non-ASCII code points in UTF-8).
constexpr ByteSet MakeC0ControlSet() {
  ByteSet s;
  for (int c = 0; c <= 0x1f; ++c) s.Add(static_cast<unsigned char>(c));
  for (int c = 0x7f; c <= 0xff; ++c) s.Add(static_cast<unsigned char>(c));
  return s;
}
constexpr ByteSet With(ByteSet s, std::string_view chars) {
  s.Add(chars);
  return s;
}

constexpr ByteSet kC0ControlSet = MakeC0ControlSet();
constexpr ByteSet kFragmentSet = With(kC0ControlSet, " \"<>`");
constexpr ByteSet kQuerySet = With(kC0ControlSet, " \"#<>");
constexpr ByteSet kSpecialQuerySet = With(kQuerySet, "'");
constexpr ByteSet kPathSet = With(kQuerySet, "?^`{}");
constexpr ByteSet kUserinfoSet = With(kPathSet, "/:;=@[\\]|");

// Bytes that end a run of literal bytes in the path, query, fragment and
// opaque-path states: the encode set plus the state's delimiters.
constexpr ByteSet kSpecialPathStop = With(kPathSet, "/\\?#");
constexpr ByteSet kPathStop = With(kPathSet, "/?#");
constexpr ByteSet kOpaquePathStop = With(kC0ControlSet, "?# ");
constexpr ByteSet kAuthorityStop = With(ByteSet{}, "@/\\?#");
constexpr ByteSet kHostStop = With(ByteSet{}, ":/\\?#[]");

// Forbidden host code points: NUL, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |
constexpr ByteSet MakeForbiddenHostSet() {
  ByteSet s;
  s.Add(static_cast<unsigned char>(0));
  s.Add("\t\n\r #/:<>?@[\\]^|");
  return s;
}
constexpr ByteSet kForbiddenHostSet = MakeForbiddenHostSet();
// Forbidden domain code points: the above, C0 controls, % and DEL.
constexpr ByteSet MakeForbiddenDomainSet() {
  ByteSet s = kForbiddenHostSet;
  for (int c = 0; c <= 0x1f; ++c) s.Add(static_cast<unsigned char>(c));
  s.Add("%\x7f");
  return s;
}
constexpr ByteSet kForbiddenDomainSet = MakeForbiddenDomainSet();

constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void AppendEncoded(std::string* out, unsigned char c, const ByteSet& set) {
  if (set.Has(c)) {
    const char buf[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
    out->append(buf, 3);
  } else {
    out->push_back(static_cast<char>(c));
  }
}

// ---------------------------------------------------------------------------
// UTF-8 helpers.

// Length of the valid UTF-8 sequence at p (n bytes available), 0 if invalid.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    return (n >= 2 && (p[1] & 0xc0) == 0x80) ? 2 : 0;
  }
  if (c >= 0xe0 && c <= 0xef) {
    if (n < 3 || (p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80) return 0;
    if (c == 0xe0 && p[1] < 0xa0) return 0;  // overlong
    if (c == 0xed && p[1] > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (n < 4 || (p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80 ||
        (p[3] & 0xc0) != 0x80) {
      return 0;
    }
    if (c == 0xf0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xf4 && p[1] > 0x8f) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Appends `s` to `out` with every invalid UTF-8 byte replaced by U+FFFD and,
// when `drop_tab_newline`, every tab, LF and CR removed.
void AppendSanitized(std::string_view s, bool drop_tab_newline, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  const size_t n = s.size();
  out->reserve(out->size() + n + 8);
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (!(drop_tab_newline && (c == '\t' || c == '\n' || c == '\r'))) {
        out->push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(p + i, n - i);
    if (len == 0) {
      out->append("\xEF\xBF\xBD");
      ++i;
    } else {
      out->append(s.substr(i, len));
      i += len;
    }
  }
}

// ---------------------------------------------------------------------------
// Schemes.

enum class SchemeKind { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

SchemeKind KindOf(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::kWs;
      break;
    case 3:
      if (scheme == "wss") return SchemeKind::kWss;
      if (scheme == "ftp") return SchemeKind::kFtp;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::kHttp;
      if (scheme == "file") return SchemeKind::kFile;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::kHttps;
      break;
  }
  return SchemeKind::kOther;
}

int DefaultPort(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::kHttp:
    case SchemeKind::kWs:
      return 80;
    case SchemeKind::kHttps:
    case SchemeKind::kWss:
      return 443;
    case SchemeKind::kFtp:
      return 21;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Windows drive letters and dot segments.

bool IsWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool IsNormalizedWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(s[0]) && s[1] == ':';
}
bool StartsWithWindowsDriveLetter(std::string_view s) {
  if (s.size() < 2 || !IsWindowsDriveLetter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool EqualsIgnoreCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != lower[i]) return false;
  }
  return true;
}
bool IsSingleDotSegment(std::string_view s) {
  return s == "." || EqualsIgnoreCase(s, "%2e");
}
bool IsDoubleDotSegment(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return EqualsIgnoreCase(s, ".%2e") || EqualsIgnoreCase(s, "%2e.");
    case 6:
      return EqualsIgnoreCase(s, "%2e%2e");
    default:
      return false;
  }
}

// First segment of a path kept as "/seg1/seg2...".
std::string_view FirstSegment(std::string_view path) {
  if (path.empty()) return {};
  const size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// ---------------------------------------------------------------------------
// Hosts.

absl::Status HostFailure(std::string_view reason) {
  return absl::InvalidArgumentError(internal::Concat({"invalid URL: ", reason}));
}

std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && IsAsciiHexDigit(in[i + 1]) &&
        IsAsciiHexDigit(in[i + 2])) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// The standard's IPv4 number parser. Values above 2^32 saturate (they fail
// the range checks anyway).
bool ParseIPv4Number(std::string_view in, uint64_t* out) {
  if (in.empty()) return false;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16) {
      digit = HexValue(c);
    } else {
      digit = IsAsciiDigit(c) ? c - '0' : -1;
      if (radix == 8 && digit >= 8) digit = -1;
    }
    if (digit < 0) return false;
    if (value <= (uint64_t{1} << 40)) value = value * radix + digit;
  }
  *out = value;
  return true;
}

bool EndsInANumber(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // a single empty label
  }
  const size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) {
    if (!IsAsciiDigit(c)) {
      all_digits = false;
      break;
    }
  }
  if (all_digits) return true;
  uint64_t ignored;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ParseIPv4Number(last, &ignored);
}

absl::StatusOr<uint32_t> ParseIPv4(std::string_view in) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // trailing dot
  size_t start = 0;
  while (true) {
    const size_t dot = in.find('.', start);
    const std::string_view part =
        in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return HostFailure("IPv4-too-many-parts");
    if (!ParseIPv4Number(part, &numbers[count])) {
      return HostFailure("IPv4-non-numeric-part");
    }
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return HostFailure("IPv4-out-of-range-part");
  }
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) {
    return HostFailure("IPv4-out-of-range-part");
  }
  uint64_t ipv4 = last;
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

void SerializeIPv4(uint32_t address, std::string* out) {
  absl::StrAppend(out, address >> 24, ".", (address >> 16) & 255, ".",
                  (address >> 8) & 255, ".", address & 255);
}

absl::StatusOr<std::array<uint16_t, 8>> ParseIPv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[i]) : kEOF;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return HostFailure("IPv6-invalid-compression");
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEOF) {
    if (piece_index == 8) return HostFailure("IPv6-too-many-pieces");
    if (at(p) == ':') {
      if (compress != -1) return HostFailure("IPv6-multiple-compression");
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    while (length < 4 && IsAsciiHexDigit(at(p))) {
      value = value * 16 + HexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return HostFailure("IPv4-in-IPv6-invalid-code-point");
      p -= length;
      if (piece_index > 6) return HostFailure("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (at(p) != kEOF) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return HostFailure("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (!IsAsciiDigit(at(p))) return HostFailure("IPv4-in-IPv6-invalid-code-point");
        while (IsAsciiDigit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return HostFailure("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return HostFailure("IPv4-in-IPv6-out-of-range-part");
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return HostFailure("IPv4-in-IPv6-too-few-parts");
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEOF) return HostFailure("IPv6-invalid-code-point");
    } else if (at(p) != kEOF) {
      return HostFailure("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return HostFailure("IPv6-too-few-pieces");
  }
  return address;
}

void SerializeIPv6(const std::array<uint16_t, 8>& address, std::string* out) {
  // Find the first longest run of two or more zero pieces.
  int compress = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  out->push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out->append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    uint16_t v = address[i];
    do {
      buf[len++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out->push_back(buf[--len]);
    if (i != 7) out->push_back(':');
  }
  out->push_back(']');
}

// The opaque-host parser for non-special schemes.
absl::Status ParseOpaqueHost(std::string_view in, std::string* out) {
  for (char c : in) {
    if (kForbiddenHostSet.Has(static_cast<unsigned char>(c))) {
      return HostFailure("host-invalid-code-point");
    }
  }
  out->clear();
  out->reserve(in.size());
  for (char c : in) AppendEncoded(out, static_cast<unsigned char>(c), kC0ControlSet);
  return absl::OkStatus();
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU's UTS #46 processor set up as browsers use it: non-transitional
// processing, with the Bidi and ContextJ rules checked and no STD3 rules.
const UIDNA* Uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                         UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                     &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

// The errors ICU reports that browsers do not treat as failures: hyphen
// positions (CheckHyphens is off) and DNS length limits (VerifyDnsLength is
// off). Empty labels are allowed too; an empty result fails later.
constexpr uint32_t kIgnoredIDNAErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// U+1E9E (capital sharp s) maps to U+00DF in the current UTS #46 mapping
// table; the older table of the system's ICU maps it to "ss". The newer
// entry is applied here, before ICU's own mapping.
std::string_view WithCurrentMappings(std::string_view domain, std::string* scratch) {
  constexpr std::string_view kCapitalSharpS = "\xe1\xba\x9e";
  if (domain.find(kCapitalSharpS) == std::string_view::npos) return domain;
  scratch->assign(domain);
  for (size_t at = scratch->find(kCapitalSharpS); at != std::string::npos;
       at = scratch->find(kCapitalSharpS, at)) {
    scratch->replace(at, kCapitalSharpS.size(), "\xc3\x9f");
  }
  return *scratch;
}

// Serialised host into *out.
absl::Status ParseHost(std::string_view in, bool is_opaque, std::string* out) {
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']' || in.size() < 2) return HostFailure("IPv6-unclosed");
    auto address = ParseIPv6(in.substr(1, in.size() - 2));
    if (!address.ok()) return address.status();
    out->clear();
    SerializeIPv6(*address, out);
    return absl::OkStatus();
  }
  if (is_opaque) return ParseOpaqueHost(in, out);

  std::string decoded;
  std::string_view domain = in;
  if (in.find('%') != std::string_view::npos) {
    decoded = PercentDecode(in);
    if (!IsValidUtf8(decoded)) {
      std::string fixed;
      AppendSanitized(decoded, false, &fixed);
      decoded = std::move(fixed);
    }
    domain = decoded;
  }
  std::optional<std::string> ascii = DomainToASCII(domain);
  if (!ascii.has_value()) return HostFailure("domain-to-ASCII");
  for (char c : *ascii) {
    if (kForbiddenDomainSet.Has(static_cast<unsigned char>(c))) {
      return HostFailure("domain-invalid-code-point");
    }
  }
  if (EndsInANumber(*ascii)) {
    auto ipv4 = ParseIPv4(*ascii);
    if (!ipv4.ok()) return ipv4.status();
    out->clear();
    SerializeIPv4(*ipv4, out);
    return absl::OkStatus();
  }
  *out = std::move(*ascii);
  return absl::OkStatus();
}

}  // namespace

std::optional<std::string> DomainToASCII(std::string_view domain) {
  std::string out;
  if (IsAscii(domain)) {
    out.reserve(domain.size());
    for (char c : domain) out.push_back(ToLowerAscii(c));
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = Uts46();
  if (idna == nullptr) return std::nullopt;
  std::string scratch;
  const std::string_view name = WithCurrentMappings(domain, &scratch);
  if (name.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  out.resize(name.size() * 4 + 16);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    err = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &err);
  }
  if (U_FAILURE(err) || (info.errors & ~kIgnoredIDNAErrors) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// The basic URL parser.

class WhatwgParser {
 public:
  WhatwgParser(std::string_view input, const WhatwgURL* base)
      : in_(input), n_(static_cast<ptrdiff_t>(input.size())), base_(base) {}

  absl::StatusOr<WhatwgURL> Run();

 private:
  // One step of the state machine on the byte `c` (kEOF past the end) at
  // position p. A step may move p back so that the next state reads the same
  // byte again, or ahead past bytes it consumed. False ends the parse with
  // failure_.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool Step(int c, ptrdiff_t& p);
  // The steps of each group of states:
  // scheme start, scheme and no scheme.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool SchemeStep(int c, ptrdiff_t& p);
  // special relative or authority, path or authority, relative and relative slash.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool RelativeStep(int c, ptrdiff_t& p);
  // special authority slashes, special authority ignore slashes and authority.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool AuthorityStep(int c, ptrdiff_t& p);
  // host and port.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool HostStep(int c, ptrdiff_t& p);
  // file, file slash and file host.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool FileStep(int c, ptrdiff_t& p);
  // path start, path and opaque path.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool PathStep(int c, ptrdiff_t& p);
  // query and fragment.
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool QueryStep(int c, ptrdiff_t& p);
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  int At(ptrdiff_t i) const {
    return (i >= 0 && i < n_) ? static_cast<unsigned char>(in_[i]) : kEOF;
  }
  // Appends the byte at *p and the run of following bytes that are not in
  // `stop` to *out, leaving *p on the run's last byte.
  void AppendRun(ptrdiff_t* p, const ByteSet& stop, std::string* out) const {
    ptrdiff_t e = *p + 1;
    while (e < n_ && !stop.Has(static_cast<unsigned char>(in_[e]))) ++e;
    out->append(in_.data() + *p, static_cast<size_t>(e - *p));
    *p = e - 1;
  }
  void SetScheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    kind_ = KindOf(url_.scheme_);
    url_.special_ = kind_ != SchemeKind::kOther;
  }
  void CopySchemeFromBase() {
    url_.scheme_ = base_->scheme_;
    url_.special_ = base_->special_;
    kind_ = KindOf(url_.scheme_);
  }
  void CopyAuthorityFromBase() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.has_host_ = base_->has_host_;
    url_.port_ = base_->port_;
  }
  void StartQuery() {
    url_.query_.clear();
    url_.has_query_ = true;
    state_ = State::kQuery;
  }
  void StartFragment() {
    url_.fragment_.clear();
    url_.has_fragment_ = true;
    state_ = State::kFragment;
  }
  void ShortenPath() {
    std::string& path = url_.path_;
    if (kind_ == SchemeKind::kFile && path.size() == 3 && path[0] == '/' &&
        IsNormalizedWindowsDriveLetter(std::string_view(path).substr(1))) {
      return;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }
  // Records why the parse failed; returns false for the step to return.
  bool Fail(absl::Status status) {
    failure_ = std::move(status);
    return false;
  }
  bool Fail(std::string_view reason) { return Fail(HostFailure(reason)); }

  std::string_view in_;
  ptrdiff_t n_;
  const WhatwgURL* base_;
  WhatwgURL url_;
  SchemeKind kind_ = SchemeKind::kOther;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  uint32_t port_value_ = 0;
  bool port_digits_ = false;
  absl::Status failure_;
};

absl::StatusOr<WhatwgURL> WhatwgParser::Run() {
  ptrdiff_t p = 0;
  while (true) {
    if (!Step(At(p), p)) return std::move(failure_);
    if (p >= n_) break;
    ++p;
  }
  return std::move(url_);
}

inline bool WhatwgParser::Step(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kSchemeStart:
    case State::kScheme:
    case State::kNoScheme:
      return SchemeStep(c, p);
    case State::kSpecialRelativeOrAuthority:
    case State::kPathOrAuthority:
    case State::kRelative:
    case State::kRelativeSlash:
      return RelativeStep(c, p);
    case State::kSpecialAuthoritySlashes:
    case State::kSpecialAuthorityIgnoreSlashes:
    case State::kAuthority:
      return AuthorityStep(c, p);
    case State::kHost:
    case State::kPort:
      return HostStep(c, p);
    case State::kFile:
    case State::kFileSlash:
    case State::kFileHost:
      return FileStep(c, p);
    case State::kPathStart:
    case State::kPath:
    case State::kOpaquePath:
      return PathStep(c, p);
    case State::kQuery:
    case State::kFragment:
      return QueryStep(c, p);
  }
  return true;
}

inline bool WhatwgParser::SchemeStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kSchemeStart:
      if (IsAsciiAlpha(c)) {
        buffer_.push_back(ToLowerAscii(static_cast<char>(c)));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --p;
      }
      break;
    case State::kScheme:
      if (IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ToLowerAscii(static_cast<char>(c)));
      } else if (c == ':') {
        SetScheme(std::move(buffer_));
        buffer_.clear();
        if (kind_ == SchemeKind::kFile) {
          state_ = State::kFile;
        } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (url_.special_) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (At(p + 1) == '/') {
          state_ = State::kPathOrAuthority;
          ++p;
        } else {
          url_.opaque_path_ = true;
          state_ = State::kOpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::kNoScheme;
        p = -1;
      }
      break;
    case State::kNoScheme:
      if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
        return Fail("missing-scheme-non-relative-URL");
      } else if (base_->opaque_path_ && c == '#') {
        CopySchemeFromBase();
        url_.path_ = base_->path_;
        url_.opaque_path_ = true;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        StartFragment();
      } else if (KindOf(base_->scheme_) != SchemeKind::kFile) {
        state_ = State::kRelative;
        --p;
      } else {
        state_ = State::kFile;
        --p;
      }
      break;
    default:
      break;
  }
  return true;
}

inline bool WhatwgParser::RelativeStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && At(p + 1) == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p;
      } else {
        state_ = State::kRelative;
        --p;
      }
      break;
    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --p;
      }
      break;
    case State::kRelative:
      CopySchemeFromBase();
      if (c == '/' || (url_.special_ && c == '\\')) {
        state_ = State::kRelativeSlash;
      } else {
        CopyAuthorityFromBase();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        if (c == '?') {
          StartQuery();
        } else if (c == '#') {
          StartFragment();
        } else if (c != kEOF) {
          url_.query_.clear();
          url_.has_query_ = false;
          ShortenPath();
          state_ = State::kPath;
          --p;
        }
      }
      break;
    case State::kRelativeSlash:
      if (url_.special_ && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        CopyAuthorityFromBase();
        state_ = State::kPath;
        --p;
      }
      break;
    default:
      break;
  }
  return true;
}

inline bool WhatwgParser::AuthorityStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kSpecialAuthoritySlashes:
      if (c == '/' && At(p + 1) == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p;
      } else {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        --p;
      }
      break;
    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --p;
      }
      break;
    case State::kAuthority:
      if (c == '@') {
        if (at_sign_seen_) {
          (password_token_seen_ ? url_.password_ : url_.username_).append("%40");
        }
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          AppendEncoded(password_token_seen_ ? &url_.password_ : &url_.username_,
                        static_cast<unsigned char>(b), kUserinfoSet);
        }
        buffer_.clear();
      } else if (c == kEOF || c == '/' || c == '?' || c == '#' ||
                 (url_.special_ && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return Fail("host-missing");
        p -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        AppendRun(&p, kAuthorityStop, &buffer_);
      }
      break;
    default:
      break;
  }
  return true;
}

inline bool WhatwgParser::HostStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kHost:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return Fail("host-missing");
        if (auto s = ParseHost(buffer_, !url_.special_, &url_.host_); !s.ok()) {
          return Fail(std::move(s));
        }
        url_.has_host_ = true;
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEOF || c == '/' || c == '?' || c == '#' ||
                 (url_.special_ && c == '\\')) {
        --p;
        if (url_.special_ && buffer_.empty()) return Fail("host-missing");
        if (auto s = ParseHost(buffer_, !url_.special_, &url_.host_); !s.ok()) {
          return Fail(std::move(s));
        }
        url_.has_host_ = true;
        buffer_.clear();
        state_ = State::kPathStart;
      } else if (c == '[' || c == ']' || c == ':' || c == '\\') {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      } else {
        AppendRun(&p, kHostStop, &buffer_);
      }
      break;
    case State::kPort:
      if (IsAsciiDigit(c)) {
        port_digits_ = true;
        if (port_value_ <= 65535) port_value_ = port_value_ * 10 + (c - '0');
      } else if (c == kEOF || c == '/' || c == '?' || c == '#' ||
                 (url_.special_ && c == '\\')) {
        if (port_digits_) {
          if (port_value_ > 65535) return Fail("port-out-of-range");
          const int port = static_cast<int>(port_value_);
          url_.port_ = port == DefaultPort(kind_) ? -1 : port;
          port_digits_ = false;
          port_value_ = 0;
        }
        state_ = State::kPathStart;
        --p;
      } else {
        return Fail("port-invalid");
      }
      break;
    default:
      break;
  }
  return true;
}

inline bool WhatwgParser::FileStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kFile:
      if (kind_ != SchemeKind::kFile) SetScheme("file");
      url_.host_.clear();
      url_.has_host_ = true;
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ != nullptr && KindOf(base_->scheme_) == SchemeKind::kFile) {
        url_.host_ = base_->host_;
        url_.has_host_ = base_->has_host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        if (c == '?') {
          StartQuery();
        } else if (c == '#') {
          StartFragment();
        } else if (c != kEOF) {
          url_.query_.clear();
          url_.has_query_ = false;
          if (!StartsWithWindowsDriveLetter(in_.substr(p))) {
            ShortenPath();
          } else {
            url_.path_.clear();
          }
          state_ = State::kPath;
          --p;
        }
      } else {
        state_ = State::kPath;
        --p;
      }
      break;
    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ != nullptr && KindOf(base_->scheme_) == SchemeKind::kFile) {
          url_.host_ = base_->host_;
          url_.has_host_ = base_->has_host_;
          const std::string_view first = FirstSegment(base_->path_);
          if (!StartsWithWindowsDriveLetter(in_.substr(p)) &&
              IsNormalizedWindowsDriveLetter(first)) {
            url_.path_.push_back('/');
            url_.path_.append(first);
          }
        }
        state_ = State::kPath;
        --p;
      }
      break;
    case State::kFileHost:
      if (c == kEOF || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p;
        if (IsWindowsDriveLetter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first
          // path segment.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host_.clear();
          url_.has_host_ = true;
          state_ = State::kPathStart;
        } else {
          if (auto s = ParseHost(buffer_, false, &url_.host_); !s.ok()) return Fail(std::move(s));
          if (url_.host_ == "localhost") url_.host_.clear();
          url_.has_host_ = true;
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      break;
    default:
      break;
  }
  return true;
}

inline bool WhatwgParser::PathStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kPathStart:
      if (url_.special_) {
        state_ = State::kPath;
        if (c != '/' && c != '\\') --p;
      } else if (c == '?') {
        StartQuery();
      } else if (c == '#') {
        StartFragment();
      } else if (c != kEOF) {
        state_ = State::kPath;
        if (c != '/') --p;
      }
      break;
    case State::kPath: {
      const bool slash = c == '/' || (url_.special_ && c == '\\');
      if (c == kEOF || slash || c == '?' || c == '#') {
        if (IsDoubleDotSegment(buffer_)) {
          ShortenPath();
          if (!slash) url_.path_.push_back('/');
        } else if (IsSingleDotSegment(buffer_)) {
          if (!slash) url_.path_.push_back('/');
        } else {
          if (kind_ == SchemeKind::kFile && url_.path_.empty() &&
              IsWindowsDriveLetter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_.push_back('/');
          url_.path_.append(buffer_);
        }
        buffer_.clear();
        if (c == '?') StartQuery();
        if (c == '#') StartFragment();
      } else if (!kPathSet.Has(static_cast<unsigned char>(c))) {
        AppendRun(&p, url_.special_ ? kSpecialPathStop : kPathStop, &buffer_);
      } else {
        AppendEncoded(&buffer_, static_cast<unsigned char>(c), kPathSet);
      }
      break;
    }
    case State::kOpaquePath:
      if (c == '?') {
        StartQuery();
      } else if (c == '#') {
        StartFragment();
      } else if (c == ' ') {
        const int next = At(p + 1);
        url_.path_.append(next == '?' || next == '#' ? "%20" : " ");
      } else if (c != kEOF && !kOpaquePathStop.Has(static_cast<unsigned char>(c))) {
        AppendRun(&p, kOpaquePathStop, &url_.path_);
      } else if (c != kEOF) {
        AppendEncoded(&url_.path_, static_cast<unsigned char>(c), kC0ControlSet);
      }
      break;
    default:
      break;
  }
  return true;
}

inline bool WhatwgParser::QueryStep(int c, ptrdiff_t& p) {
  switch (state_) {
    case State::kQuery:
      if (c == '#') {
        StartFragment();
      } else if (c != kEOF) {
        const ByteSet& set = url_.special_ ? kSpecialQuerySet : kQuerySet;
        if (set.Has(static_cast<unsigned char>(c))) {
          AppendEncoded(&url_.query_, static_cast<unsigned char>(c), set);
        } else {
          AppendRun(&p, set, &url_.query_);  // '#' is in both sets
        }
      }
      break;
    case State::kFragment:
      if (c != kEOF) {
        if (kFragmentSet.Has(static_cast<unsigned char>(c))) {
          AppendEncoded(&url_.fragment_, static_cast<unsigned char>(c), kFragmentSet);
        } else {
          AppendRun(&p, kFragmentSet, &url_.fragment_);
        }
      }
      break;
    default:
      break;
  }
  return true;
}

absl::StatusOr<WhatwgURL> ParseWhatwg(std::string_view input, const WhatwgURL* base) {
  // Strip leading and trailing C0 controls and spaces.
  size_t b = 0;
  size_t e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string_view in = input.substr(b, e - b);

  // Remove tabs and newlines and replace invalid UTF-8, copying only when
  // needed.
  bool clean = true;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r' || c >= 0x80) {
      clean = false;
      break;
    }
  }
  std::string scratch;
  if (!clean) {
    bool needs_copy = !IsValidUtf8(in);
    if (!needs_copy) {
      for (char ch : in) {
        if (ch == '\t' || ch == '\n' || ch == '\r') {
          needs_copy = true;
          break;
        }
      }
    }
    if (needs_copy) {
      AppendSanitized(in, true, &scratch);
      in = scratch;
    }
  }
  WhatwgParser parser(in, base);
  return parser.Run();
}

// ---------------------------------------------------------------------------
// Accessors and serialisation.

std::string WhatwgURL::protocol() const { return absl::StrCat(scheme_, ":"); }

std::string WhatwgURL::host() const {
  if (!has_host_) return "";
  if (port_ < 0) return host_;
  return absl::StrCat(host_, ":", port_);
}

std::string WhatwgURL::port() const {
  if (port_ < 0) return "";
  return absl::StrCat(port_);
}

std::string WhatwgURL::search() const {
  if (query_.empty()) return "";
  return absl::StrCat("?", query_);
}

std::string WhatwgURL::hash() const {
  if (fragment_.empty()) return "";
  return absl::StrCat("#", fragment_);
}

std::string WhatwgURL::origin() const {
  switch (KindOf(scheme_)) {
    case SchemeKind::kHttp:
    case SchemeKind::kHttps:
    case SchemeKind::kWs:
    case SchemeKind::kWss:
    case SchemeKind::kFtp:
      return absl::StrCat(scheme_, "://", host());
    case SchemeKind::kFile:
      return "null";
    case SchemeKind::kOther:
      break;
  }
  if (scheme_ == "blob") {
    auto inner = ParseWhatwg(path_);
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin();
    }
  }
  return "null";
}

std::string WhatwgURL::Serialize(bool exclude_fragment) const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() +
              path_.size() + query_.size() + fragment_.size() + 16);
  out.append(scheme_);
  out.push_back(':');
  if (has_host_) {
    out.append("//");
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) {
        out.push_back(':');
        out.append(password_);
      }
      out.push_back('@');
    }
    out.append(host_);
    if (port_ >= 0) absl::StrAppend(&out, ":", port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    out.append("/.");
  }
  out.append(path_);
  if (has_query_) {
    out.push_back('?');
    out.append(query_);
  }
  if (!exclude_fragment && has_fragment_) {
    out.push_back('#');
    out.append(fragment_);
  }
  return out;
}

}  // namespace orbisk::url
