/*
 * Checks the hash and UUID functions against fixed expected values, covers the four namespace
 * spellings ParseUUID accepts, and checks the error messages for unreadable namespaces.
 */
#include "common/hash.h"

#include <gtest/gtest.h>

namespace orbisk {
namespace {

TEST(HashTest, KnownDigests) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("hello world"),
            "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
}

TEST(UUIDTest, KnownVersion5Vectors) {
  // Reference values from Python's uuid.uuid5.
  EXPECT_EQ(URLUUID("https://example.com/"), "dd2c1780-811a-5296-81c5-178a0ef488bc");
  // Non-ASCII bytes and the empty name are hashed as raw bytes like any other name.
  EXPECT_EQ(URLUUID("https://example.com/page?q=\xc3\xa9"),
            "b6c92209-2174-5352-888d-88d391f5e3a1");
  EXPECT_EQ(URLUUID(""), "1b4db7eb-4057-5ddf-91e0-36dec72071f5");
  EXPECT_EQ(*UUIDv5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "example.com"),
            "cfbff0d1-9375-5685-968c-48ce8b15ae17");
}

TEST(UUIDTest, NamespaceForms) {
  const std::string want = URLUUID("https://example.com/");
  // Upper case, bare digits, braces and the urn prefix must all parse to the same 16 bytes, so
  // each result equals the URLUUID value.
  for (const char* space : {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8",
                            "6ba7b8119dad11d180b400c04fd430c8",
                            "{6ba7b811-9dad-11d1-80b4-00c04fd430c8}",
                            "urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8"}) {
    auto got = UUIDv5(space, "https://example.com/");
    ASSERT_TRUE(got.ok()) << space << ": " << got.status();
    EXPECT_EQ(*got, want) << space;
  }
}

TEST(UUIDTest, BadNamespace) {
  // One case per error path: a bad length, a non-hex final digit that passes the hyphen check, and
  // a misplaced hyphen at index 8.
  EXPECT_EQ(UUIDv5("6ba7b811", "x").status().message(), "invalid UUID length: 8");
  EXPECT_EQ(UUIDv5("6ba7b811-9dad-11d1-80b4-00c04fd430cz", "x").status().message(),
            "invalid UUID format");
  EXPECT_EQ(UUIDv5("6ba7b811x9dad-11d1-80b4-00c04fd430c8", "x").status().message(),
            "invalid UUID format");
}

}  // namespace
}  // namespace orbisk
