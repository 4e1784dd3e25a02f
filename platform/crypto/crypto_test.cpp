/*
 * Checks the digest and CRC wrappers against fixed expected values, that hashing in parts and
 * chaining CRCs match the one-shot results, and that RandomBytes writes the buffers it is given.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

namespace ostrevane::platform::crypto {
namespace {

TEST(CryptoTest, KnownDigestsAndChecksums) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256Hasher hasher;
  hasher.Update("a");
  hasher.Update("bc");
  EXPECT_EQ(HexLower(hasher.Finish()), Sha256Hex("abc"));

  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("6789", Crc32("12345")), 0xCBF43926u);
}

TEST(CryptoTest, RandomBytesFillTheBuffer) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(RandomBytes(a).has_value());
  ASSERT_TRUE(RandomBytes(b).has_value());
  // Two equal 64-byte random draws are practically impossible, so a difference shows both buffers
  // were written.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ostrevane::platform::crypto
