/*
 * Computes SHA-1 and SHA-256 digests through OpenSSL's EVP interface and builds version-5 UUIDs
 * from them. Every digest goes through Digest, which feeds one or more byte ranges into a single
 * context as if they were concatenated. Hex renders bytes as lower-case pairs. NameUUID hashes the
 * 16 namespace bytes followed by the name, stamps the version and variant bits, and formats the
 * first 16 bytes with hyphens. ParseUUID turns the namespace text into those 16 bytes, accepting
 * four spellings.
 */
#include "common/hash.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace orbisk {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

std::string Hex(const unsigned char* data, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first: the byte 0xA5 becomes "a5".
    out.push_back(kLowerHex[data[i] >> 4]);
    out.push_back(kLowerHex[data[i] & 0xF]);
  }
  return out;
}

// The algorithms, fetched once: EVP_sha1() and EVP_sha256() make every
// digest look the implementation up again.
const EVP_MD* Sha1() {
  // If the provider fetch returns null, the built-in EVP_sha1() object is used instead.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched != nullptr ? fetched : EVP_sha1();
  }();
  return md;
}
const EVP_MD* Sha256Algorithm() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// Digest of the concatenation of `parts` with `md`; returns its length.
unsigned Digest(const EVP_MD* md, std::initializer_list<std::string_view> parts,
                unsigned char* out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                               &EVP_MD_CTX_free);
  unsigned len = 0;
  // The digests used here cannot fail short of memory exhaustion.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) std::abort();
  // Parts are fed in order; for NameUUID that means the 16 namespace bytes, then the name.
  for (std::string_view part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) std::abort();
  }
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) std::abort();
  return len;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

absl::StatusOr<std::array<unsigned char, 16>> ParseUUID(std::string_view s) {
  std::string_view hex = s;
  // The length alone picks the spelling: 36 is hyphenated, 45 has a "urn:uuid:" prefix matched
  // case-insensitively, 38 is in braces, and 32 is bare digits. Each case leaves `hex` at 36 or 32
  // characters.
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9:
      if (!absl::StartsWithIgnoreCase(std::string(s.substr(0, 9)), "urn:uuid:")) {
        return absl::InvalidArgumentError("invalid urn prefix: " + std::string(s.substr(0, 9)));
      }
      hex = s.substr(9);
      break;
    case 36 + 2:
      if (s.front() != '{' || s.back() != '}') {
        return absl::InvalidArgumentError("invalid UUID format");
      }
      hex = s.substr(1, 36);
      break;
    case 32:
      break;
    default:
      return absl::InvalidArgumentError(absl::StrCat("invalid UUID length: ", s.size()));
  }
  std::string digits;
  if (hex.size() == 36) {
    // Hyphens must sit exactly at indexes 8, 13, 18 and 23; removing them leaves 32 digits, the
    // same as the bare form.
    if (hex[8] != '-' || hex[13] != '-' || hex[18] != '-' || hex[23] != '-') {
      return absl::InvalidArgumentError("invalid UUID format");
    }
    for (size_t i = 0; i < hex.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) continue;
      digits.push_back(hex[i]);
    }
  } else {
    digits = std::string(hex);
  }
  std::array<unsigned char, 16> out{};
  // digits holds exactly 32 characters here and is read as 16 high/low pairs; any non-hex
  // character, in either case, fails the whole parse.
  for (size_t i = 0; i < 16; ++i) {
    int hi = HexValue(digits[2 * i]);
    int lo = HexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return absl::InvalidArgumentError("invalid UUID format");
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

std::string NameUUID(const std::array<unsigned char, 16>& space, std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  Digest(Sha1(),
         {std::string_view(reinterpret_cast<const char*>(space.data()), space.size()), name},
         digest);
  // Only the first 16 of the 20 SHA-1 bytes are used. Byte 6's high nibble becomes 5 and byte 8's
  // top two bits become 10, so 0xFF turns into 0x5F and 0xBF respectively.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = Hex(digest, 16);
  // Groups of 8, 4, 4, 4 and 12 digits make the 36-character form.
  return absl::StrCat(hex.substr(0, 8), "-", hex.substr(8, 4), "-", hex.substr(12, 4), "-",
                      hex.substr(16, 4), "-", hex.substr(20));
}

}  // namespace

std::string Sha1Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = Digest(Sha1(), {data}, digest);
  return Hex(digest, len);
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = Digest(Sha256Algorithm(), {data}, digest);
  return Hex(digest, len);
}

std::array<unsigned char, 32> Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  Digest(Sha256Algorithm(), {data}, digest);
  std::array<unsigned char, 32> out;
  // SHA-256 always yields 32 bytes, so the first 32 bytes of the buffer are the whole digest.
  std::memcpy(out.data(), digest, out.size());
  return out;
}

absl::StatusOr<std::string> UUIDv5(std::string_view namespace_uuid_text, std::string_view name) {
  auto space = ParseUUID(namespace_uuid_text);
  if (!space.ok()) return space.status();
  return NameUUID(*space, name);
}

std::string URLUUID(std::string_view url) {
  // Parsed once. kURLNamespaceUUID is in the 36-character hyphenated form, so the parse succeeds
  // and the dereference holds a value.
  static const std::array<unsigned char, 16> kSpace = *ParseUUID(kURLNamespaceUUID);
  return NameUUID(kSpace, url);
}

}  // namespace orbisk
