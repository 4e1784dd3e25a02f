/*
 * Checks IsActivationCode and both parse entry points on tables of texts built from the build's
 * prefix and a fixed 43-byte body. Every table case runs through both the UTF-16 and the UTF-8
 * form, and the two must agree. The limit test pads links to exact byte counts with two-byte
 * characters. The last test feeds an unpaired surrogate and ill-formed UTF-8.
 */
#include "shell/links/activation_link.h"

#include <gtest/gtest.h>

#include "ostrevane/build_settings.h"

namespace ostrevane::shell {
namespace {

const std::string kPrefix(build::kActivationPrefix);
const std::string kBody = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";  // 43 bytes
const std::string kCode = kPrefix + kBody;
const std::string kLinkHost(build::kLinkHost);

// Copies each byte into one UTF-16 unit, which matches the text only for ASCII.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Swaps the case of every ASCII letter, giving a prefix the case-sensitive test must refuse.
std::string OtherCasePrefix() {
  std::string p = kPrefix;
  for (char& c : p) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return p;
}

TEST(IsActivationCodeTest, Table) {
  ASSERT_EQ(kCode.size(), 49u);
  EXPECT_TRUE(IsActivationCode(kCode));
  EXPECT_FALSE(IsActivationCode(kCode + " "));
  EXPECT_FALSE(IsActivationCode(kCode.substr(0, 48)));
  EXPECT_FALSE(IsActivationCode(OtherCasePrefix() + kBody));
  EXPECT_FALSE(IsActivationCode(kPrefix + kBody.substr(0, 42) + "+"));
  EXPECT_FALSE(IsActivationCode(kPrefix + kBody.substr(0, 42) + "."));
}

TEST(ParseActivationLinkTest, Table) {
  const std::string scheme = "ostrevane://connect";
  const std::string https = "https://" + kLinkHost + "/connect";
  // The escape makes the link two bytes longer than the code it decodes to, which ends in "_"
  // instead of "Z".
  std::string escaped = kCode;  // last body byte "Z" replaced: "_" written as an escape
  escaped.replace(escaped.size() - 1, 1, "%5F");
  const std::string escapedCode = kCode.substr(0, 48) + "_";
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  // The cases cover stray spaces, each accepted form in other letter cases, wrong schemes and
  // paths, extra segments, a case-changed key, duplicate codes, escapes in either hex case, broken
  // escapes, a literal "+", a fragment and links with no code.
  const Case cases[] = {
      {kCode, kCode},
      {kCode + " ", std::nullopt},
      {" " + kCode, std::nullopt},
      {kPrefix + kBody.substr(0, 42), std::nullopt},
      {OtherCasePrefix() + kBody, std::nullopt},
      {scheme + "?code=" + kCode, kCode},
      {scheme + "/?code=" + kCode, kCode},
      {"OSTREVANE://CONNECT?code=" + kCode, kCode},
      {https + "?code=" + kCode, kCode},
      {https + "/?code=" + kCode, kCode},
      {"HTTPS://" + kLinkHost + "/Connect/?code=" + kCode, kCode},
      {"http://" + kLinkHost + "/connect?code=" + kCode, std::nullopt},
      {scheme + "/x?code=" + kCode, std::nullopt},
      {scheme + "s?code=" + kCode, std::nullopt},
      {scheme + "?other=1&&code=" + kCode + "&more=2", kCode},
      {scheme + "?Code=" + kCode, std::nullopt},
      {scheme + "?code=" + kCode + "&code=" + kCode, std::nullopt},
      {scheme + "?code=" + kCode + "&code=bad", std::nullopt},
      {scheme + "?code=" + escaped, escapedCode},
      {scheme + "?code=" + kCode.substr(0, 48) + "%5f", escapedCode},
      {scheme + "?code=" + kCode.substr(0, 48) + "%5", std::nullopt},
      {scheme + "?code=" + kCode.substr(0, 47) + "%G1", std::nullopt},
      {scheme + "?code=" + kCode.substr(0, 48) + "+", std::nullopt},
      {scheme + "?code=" + kCode + "#fragment", std::nullopt},
      {scheme, std::nullopt},
      {scheme + "?", std::nullopt},
      {scheme + "?other=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseActivationLink(Widen(c.text)), c.code) << c.text;
    EXPECT_EQ(ParseActivationLinkUtf8(c.text), c.code) << c.text;
  }
}

TEST(ParseActivationLinkTest, LimitIsMeasuredInUtf8Bytes) {
  const std::string head = "ostrevane://connect?code=" + kCode + "&pad=";
  // Two-byte characters: the UTF-16 text is shorter than its UTF-8 form.
  auto withPad = [&](std::size_t total) {
    // Appends two-byte characters while they fit, then "x" bytes, so the UTF-8 text is exactly
    // `total` bytes; an odd gap ends with one "x".
    std::string text = head;
    while (text.size() + 2 <= total) text += "\xD0\x96";
    while (text.size() < total) text += "x";
    return text;
  };
  auto widenUtf8 = [](const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
      if (static_cast<unsigned char>(utf8[i]) < 0x80) {
        out.push_back(static_cast<char16_t>(utf8[i++]));
      } else {
        // Decodes only one- and two-byte sequences, which are enough for the text that withPad
        // builds.
        out.push_back(static_cast<char16_t>(((utf8[i] & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
        i += 2;
      }
    }
    return out;
  };
  // At 2,048 UTF-8 bytes the link parses and at 2,049 it fails, although both UTF-16 forms are
  // much shorter.
  EXPECT_EQ(ParseActivationLink(widenUtf8(withPad(2048))), kCode);
  EXPECT_EQ(ParseActivationLink(widenUtf8(withPad(2049))), std::nullopt);
  // A percent-escape in the code counts toward the limit with its three bytes, in both cases.
  std::string escaped = "ostrevane://connect?code=" + kCode.substr(0, 48) + "%5F&pad=";
  // Pads with "x" to exactly 2,048 bytes, counting the escape as three bytes before decoding.
  std::string atLimit = escaped + std::string(2048 - escaped.size(), 'x');
  EXPECT_EQ(ParseActivationLinkUtf8(atLimit), kCode.substr(0, 48) + "_");
  EXPECT_EQ(ParseActivationLinkUtf8(atLimit + "x"), std::nullopt);
}

TEST(ParseActivationLinkTest, UnpairedSurrogateOrIllFormedUtf8YieldsNothing) {
  std::u16string text = Widen("ostrevane://connect?code=" + kCode + "&x=");
  // An unpaired high surrogate with nothing after it.
  text.push_back(u'\xD800');
  EXPECT_EQ(ParseActivationLink(text), std::nullopt);
  // Ends in a byte sequence that is not well-formed UTF-8.
  EXPECT_EQ(ParseActivationLinkUtf8("ostrevane://connect?code=" + kCode + "&x=\xC0\xAF"), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::shell
