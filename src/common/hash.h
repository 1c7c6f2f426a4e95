// Content hashes and name-based (version 5) UUIDs.
//
// Page and property identifiers are version-5 UUIDs of their URL in the
// RFC 4122 URL namespace, written lower-case with hyphens.
//
// Thread-safe: pure functions.
#ifndef ORBISK_COMMON_HASH_H_
#define ORBISK_COMMON_HASH_H_

#include <array>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace orbisk {

// The RFC 4122 URL namespace.
inline constexpr std::string_view kURLNamespaceUUID = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// SHA-1 of `data` as 40 lower-case hexadecimal digits.
std::string Sha1Hex(std::string_view data);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// SHA-256 of `data`, the 32 bytes of the digest.
std::array<unsigned char, 32> Sha256(std::string_view data);

// The version-5 UUID of `name` in the namespace `namespace_uuid_text`, as
// "xxxxxxxx-xxxx-5xxx-yxxx-xxxxxxxxxxxx" in lower case. The namespace may
// be written with hyphens (any case), as 32 hexadecimal digits, in braces or
// with a "urn:uuid:" prefix. Returns InvalidArgument "invalid UUID length: N"
// or "invalid UUID format" when it cannot be read.
absl::StatusOr<std::string> UUIDv5(std::string_view namespace_uuid_text,
                                   std::string_view name);

// The version-5 UUID of `url` in the URL namespace: the identifier of a page
// or property with that URL.
std::string URLUUID(std::string_view url);

}  // namespace orbisk

#endif  // ORBISK_COMMON_HASH_H_
