/*
 * Checks NormalizeDomain against a table of inputs, each with either its canonical output or its
 * error text. Every accepted result is normalised again to prove it comes back unchanged, and a
 * second test pins the 253-byte limit from both sides.
 */
#include "site-routing/policy/domain.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrevane::siterouting {
namespace {

TEST(NormalizeDomainTest, Table) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 bytes and 3 dots: 255 bytes, over the 253-byte limit.
  const std::string too_long = label63 + "." + label63 + "." + label63 + "." + label63;
  // Exactly one of out and error is set; an empty error marks an input that must be accepted.
  struct Case {
    std::string in;
    std::string out;    // the canonical name, when accepted
    std::string error;  // the error text, when refused
  } cases[] = {
      {"example.com", "example.com", ""},
      {"  Sub.Example.COM.  ", "sub.example.com", ""},
      {"\t\xC2\xA0" "example.com\xE3\x80\x80\n", "example.com", ""},  // Unicode white space too
      {"пример.рф", "xn--e1afmkfd.xn--p1ai", ""},
      {"ПРИМЕР.РФ.", "xn--e1afmkfd.xn--p1ai", ""},
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai", ""},
      {"a-b.c0m", "a-b.c0m", ""},
      {label63 + ".com", label63 + ".com", ""},
      {label64 + ".com", "", "invalid domain"},
      {"example.com..", "", "invalid domain"},
      {"a..com", "", "invalid domain"},
      {".com", "", "invalid domain"},
      {"", "", "invalid domain"},
      {" . ", "", "invalid domain"},
      {"exa mple.com", "", "invalid domain"},
      {"https://example.com", "", "invalid domain"},
      {"example.com:443", "", "invalid domain"},
      {"user@example.com", "", "invalid domain"},
      {"*.example.com", "", "invalid domain"},
      {"example.com?", "", "invalid domain"},
      {"example.com#x", "", "invalid domain"},
      {"ex\\ample.com", "", "invalid domain"},
      {std::string("exa\0mple.com", 12), "", "invalid domain"},
      {"under_score.com", "", "invalid domain"},
      {"-lead.com", "", "invalid domain"},
      {"trail-.com", "", "invalid domain"},
      {"ab--cd.com", "", "invalid domain"},
      {too_long, "", "invalid domain"},
      {std::string(1025, 'a'), "", "invalid domain"},
      {"1.2.3.4", "", "IP addresses are not domains"},
      {"198.18.0.1.", "", "IP addresses are not domains"},
      {"::1", "", "invalid domain"},  // the colon is refused before the address check
      {"localhost", "", "domain requires a public suffix"},
      {"рф", "", "domain requires a public suffix"},
      {"com.", "", "domain requires a public suffix"},
  };
  for (const auto& c : cases) {
    auto name = NormalizeDomain(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(name.has_value()) << c.in << ": " << name.error().text();
      EXPECT_EQ(*name, c.out) << c.in;
      // A canonical name must normalise to itself.
      EXPECT_EQ(NormalizeDomain(*name).value_or(""), *name) << "not stable: " << c.in;
    } else {
      ASSERT_FALSE(name.has_value()) << c.in << " gave " << *name;
      EXPECT_EQ(name.error().text(), c.error) << c.in;
    }
  }
}

// The longest legal name, and the same name one byte longer, which only the length limit refuses
// since its last label stays valid.
TEST(NormalizeDomainTest, LongestNameIsAccepted) {
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
  const std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                           std::string(61, 'd');
  ASSERT_EQ(name.size(), 253u);
  EXPECT_EQ(NormalizeDomain(name).value_or(""), name);
  EXPECT_FALSE(NormalizeDomain(name + "d").has_value());
}

}  // namespace
}  // namespace ostrevane::siterouting
