/*
 * Table tests of activation input. Bare codes with surrounding whitespace and both link forms with
 * case, path and query variations are accepted. Wrong length, alphabet, prefix, host or scheme, a
 * missing or repeated parameter, and unparseable or empty text are refused.
 */
#include "app/awg2_subscription/activation_input.h"

#include <gtest/gtest.h>

#include "ostrevane/build_settings.h"

namespace ostrevane::app {
namespace {

// A valid code: the prefix, then five characters covering each class of the alphabet, then 38
// filler characters, making the 43-character body.
const std::string kCode = std::string(build::kActivationPrefix) + "Ab0_-" + std::string(38, 'x');
const std::string kHost(build::kLinkHost);

// kCode.substr(0, 48) is one character short of a code; with "!" or "+" appended it has the right
// length but a character outside the alphabet.
TEST(ParseAwg2ActivationInput, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> code;
  } cases[] = {
      {kCode, kCode},
      {"  " + kCode + "\n", kCode},
      {kCode.substr(0, 48), std::nullopt},
      {kCode + "x", std::nullopt},
      {kCode.substr(0, 48) + "!", std::nullopt},
      {"ostra_" + kCode.substr(6), std::nullopt},
      {"ostrevane://connect?code=" + kCode, kCode},
      {"OSTREVANE://CONNECT/any/path?code=" + kCode, kCode},
      {"ostrevane://elsewhere?code=" + kCode, std::nullopt},
      {"https://" + kHost + "/connect?code=" + kCode, kCode},
      {"https://" + kHost + "/connect/?x=1&code=%20" + kCode + "%20", kCode},
      {"HTTPS://" + kHost + "/connect?code=" + kCode, kCode},
      {"https://" + kHost + "/connect/more?code=" + kCode, std::nullopt},
      {"https://other.example/connect?code=" + kCode, std::nullopt},
      {"http://" + kHost + "/connect?code=" + kCode, std::nullopt},
      {"https://" + kHost + "/connect", std::nullopt},
      {"https://" + kHost + "/connect?code=short", std::nullopt},
      {"https://" + kHost + "/connect?code=" + kCode + "&code=" + kCode, std::nullopt},
      {"https://" + kHost + "/connect?code=" + kCode.substr(0, 48) + "+", std::nullopt},
      {"not a link at all", std::nullopt},
      {"https://[bad/connect?code=" + kCode, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAwg2ActivationInput(c.input), c.code) << c.input;
  // No text at all is treated like empty text and gives no code.
  EXPECT_EQ(parseAwg2ActivationInput(std::nullopt), std::nullopt);
}

TEST(IsAwg2ActivationCode, ChecksPrefixLengthAndAlphabet) {
  EXPECT_TRUE(isAwg2ActivationCode(kCode));
  EXPECT_FALSE(isAwg2ActivationCode(" " + kCode));
  std::string withSlash = kCode;
  // Index 20 lies in the body, past the six prefix characters, so only the alphabet check can
  // reject it.
  withSlash[20] = '/';
  EXPECT_FALSE(isAwg2ActivationCode(withSlash));
}

}  // namespace
}  // namespace ostrevane::app
