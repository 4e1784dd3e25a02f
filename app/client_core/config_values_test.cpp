/*
 * Table-driven tests of the profile parser's value checks. They cover Base64 key conversion and
 * its single error text, the IPv4 and IPv6 shape check, CIDR validation with which of its two
 * messages appears, and comma splitting.
 */
#include "app/client_core/config_parser.h"

#include <gtest/gtest.h>

namespace ostrevane::app {
namespace {

TEST(KeyToHex, AcceptsOnlyBase64Of32Bytes) {
  // 43 'A' characters decode to 32 zero bytes, so the hex is 64 zeros. The first call also shows
  // that outer spaces are trimmed and one '=' is accepted.
  const std::string zeros(43, 'A');
  EXPECT_EQ(AwgConfigParser::keyToHex(" " + zeros + "= ", "PublicKey"), std::string(64, '0'));
  EXPECT_EQ(AwgConfigParser::keyToHex(zeros, "PublicKey"), std::string(64, '0'));
  const std::string message = "PublicKey должен быть ключом Base64 длиной 32 байта";
  // The rejected inputs, in order: 33 bytes; 45 characters once padding is counted; 43 characters
  // once padding is counted; '-' outside the alphabet; 0 bytes; 3 bytes; an inner space, which
  // trimming keeps.
  for (const std::string& bad : {std::string(44, 'A'), zeros + "==", std::string(42, 'A') + "=", zeros.substr(1) + "-=",
                                 std::string(""), std::string("AAAA"), zeros.substr(0, 20) + " " + zeros.substr(20, 22) + "="}) {
    const auto hex = AwgConfigParser::keyToHex(bad, "PublicKey");
    ASSERT_FALSE(hex) << bad;
    EXPECT_EQ(hex.error().message, message) << bad;
  }
}

// Colon forms are checked only character by character, so "::" passes while a zone suffix or a
// dotted tail fails.
TEST(IsIpAddress, ShapeTable) {
  struct Case {
    const char* text;
    bool ip;
  } cases[] = {
      {"1.1.1.1", true}, {" 10.0.0.255 ", true}, {"256.1.1.1", false}, {"1.1.1", false}, {"1.1.1.1.1", false},
      {"1..1.1", false}, {"fd00::1", true}, {"::", true}, {"fe80::1%eth0", false}, {"::ffff:1.2.3.4", false},
      {"corp.example", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AwgConfigParser::isIpAddress(c.text), c.ip) << c.text;
}

// An entry with no slash, or with two slashes, fails on the address and never on the mask.
TEST(ValidateCidr, ReportsAddressBeforeMask) {
  struct Case {
    const char* entry;
    std::optional<std::string> message;
  } cases[] = {
      {"10.0.0.0/8", std::nullopt},
      {"10.0.0.0/32", std::nullopt},
      {"::/0", std::nullopt},
      {"fd00::1/128", std::nullopt},
      {"10.0.0.0/33", "AllowedIPs содержит некорректную маску: 10.0.0.0/33"},
      {"fd00::1/129", "AllowedIPs содержит некорректную маску: fd00::1/129"},
      {"10.0.0.0/-1", "AllowedIPs содержит некорректную маску: 10.0.0.0/-1"},
      {"10.0.0.0/", "AllowedIPs содержит некорректную маску: 10.0.0.0/"},
      {"10.0.0.0", "AllowedIPs содержит некорректный адрес: 10.0.0.0"},
      {"host/8", "AllowedIPs содержит некорректный адрес: host/8"},
      {"10.0.0.0/8/8", "AllowedIPs содержит некорректный адрес: 10.0.0.0/8/8"},
  };
  for (const auto& c : cases) {
    const auto result = AwgConfigParser::validateCidr(c.entry, "AllowedIPs");
    if (c.message) {
      ASSERT_FALSE(result) << c.entry;
      EXPECT_EQ(result.error().message, *c.message);
    } else {
      EXPECT_TRUE(result) << c.entry;
    }
  }
}

TEST(SplitValues, SplitsAtCommasAndDropsEmptyPieces) {
  // The empty second value and the empty pieces between the trailing commas yield nothing.
  EXPECT_EQ(AwgConfigParser::splitValues({" a, b ,,", "", "c"}), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace ostrevane::app
