/*
 * Runs the profile tool end to end through string streams and checks its exit codes, its output
 * with and without hidden keys, and hideKeys on its own for spacing, case and line structure.
 */
#include "app/client_core/tool/profile_tool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrevane::app {
namespace {

// An INI profile with a private and a preshared key, so that both kinds of key line are hidden.
constexpr const char* kIni =
    "[Interface]\nPrivateKey = BxKcEumAMZZdcLxXf9U2jmup3u0KZCDjV7qNPvPKaBj=\nAddress = 10.0.0.2/32\n"
    "[Peer]\nPublicKey = DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=\n"
    "PresharedKey = FSIvPElWY3B9ipeksb7L2OXy/wwZJjNATVpndIGOm6g=\nAllowedIPs = 0.0.0.0/0\nEndpoint = h:1\n";

struct ToolRun {
  int code;
  std::string out, err;
};

// The input is given as standard input and both output streams are captured.
ToolRun run(std::vector<std::string> args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = runProfileTool(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(ProfileTool, PrintsProfileWithKeysHidden) {
  const ToolRun r = run({"--name", "Дом", "-"}, kIni);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"Дом\""), std::string::npos);
  // The INI PrivateKey appears as private_key in the settings text and is hidden, while the public
  // key stays visible.
  EXPECT_NE(r.out.find("settings:\nprivate_key=(hidden)\nreplace_peers=true\npublic_key=0e1b"), std::string::npos);
  EXPECT_NE(r.out.find("preshared_key=(hidden)\n"), std::string::npos);
  // 0714212e is what follows private_key= when keys are shown (see the next test), so its absence
  // shows the value is hidden.
  EXPECT_EQ(r.out.find("0714212e"), std::string::npos);
  EXPECT_EQ(r.out.find("15222f3c"), std::string::npos);
}

TEST(ProfileTool, ShowsKeysOnRequest) {
  const ToolRun r = run({"--show-keys", "-"}, kIni);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("private_key=0714212e"), std::string::npos);
}

TEST(ProfileTool, ReportsFormatErrorsAndUsage) {
  // An [Interface] without a [Peer] is a format error, with exit code 1.
  const ToolRun bad = run({"-"}, "[Interface]\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "format error: Не найден раздел [Peer]\n");
  // No arguments, an unknown flag, a missing file and one byte over the limit each exit with 2.
  EXPECT_EQ(run({}, "").code, 2);
  EXPECT_EQ(run({"--bogus", "-"}, "").code, 2);
  EXPECT_EQ(run({"/nonexistent/profile.conf"}, "").code, 2);
  EXPECT_EQ(run({"-"}, std::string(512 * 1024 + 1, ' ')).code, 2);
}

TEST(HideKeys, KeepsLineStructure) {
  // A trailing line break survives, because the extra empty line that splitLines gives is removed
  // again.
  EXPECT_EQ(hideKeys("private_key=ab\nx=1\n"), "private_key=(hidden)\nx=1\n");
  EXPECT_EQ(hideKeys("preshared_key=ab"), "preshared_key=(hidden)");
  EXPECT_EQ(hideKeys(""), "");
}

TEST(HideKeys, HidesByNameWhateverTheSpacingOrCase) {
  // Only the text after '=' changes. Names that only contain a key name, such as private_key_file
  // or a value holding private_key=, are left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"private_key = ab", "private_key =(hidden)"},
      {"  Private_Key=ab", "  Private_Key=(hidden)"},
      {"\tPRESHARED_KEY\t=ab", "\tPRESHARED_KEY\t=(hidden)"},
      {"PrivateKey = ab", "PrivateKey =(hidden)"},
      {"public_key = ab", "public_key = ab"},
      {"private_key_file = ab", "private_key_file = ab"},
      {"x = private_key=ab", "x = private_key=ab"},
  };
  for (const auto& [line, hidden] : cases) EXPECT_EQ(hideKeys(line), hidden) << line;
}

// A JSON profile's settings text is the user's own, spaced as they wrote it.
TEST(ProfileTool, HidesKeysOfASpacedJsonSettingsText) {
  const std::string secret = std::string(64, 'a');
  // Spaced, mixed-case key names of the kind a user writes must be hidden as well.
  const std::string json = R"({"settings":"private_key = )" + secret + R"(\nPreshared_Key= )" + secret +
                           R"(\nendpoint=h:1\n","addresses":["10.0.0.2/32"]})";
  const ToolRun r = run({"-"}, json);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  EXPECT_TRUE(run({"--show-keys", "-"}, json).out.find(secret) != std::string::npos);
}

}  // namespace
}  // namespace ostrevane::app
