/*
 * Tests TakeLaunchCode on argument vectors held in writable buffers, checking both which code it
 * returns and that every argument after the first is left as zero bytes.
 */
#include "shell/program/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/program/testing/activation_code.h"

namespace ostrevane::shell {
namespace {

// Copies each argument into its own zero-terminated buffer that TakeLaunchCode may overwrite, and
// ends argv with a null entry as the process's own does. With after given, each buffer is read
// back at the argument's original length, so wiped bytes show up as zeros and not as an empty
// string.
std::optional<std::string> Scan(std::vector<std::string> args, std::vector<std::string>* after = nullptr) {
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (auto& arg : args) {
    storage.emplace_back(arg.begin(), arg.end());
    storage.back().push_back('\0');
  }
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  auto code = TakeLaunchCode(static_cast<int>(args.size()), argv.data());
  if (after != nullptr) {
    for (std::size_t i = 0; i < storage.size(); ++i) after->push_back(std::string(storage[i].data(), args[i].size()));
  }
  return code;
}

TEST(CommandLineTest, LastValidCodeWins) {
  const std::string a = ActivationCode('a'), b = ActivationCode('b');
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> code;
  } cases[] = {
      {{"Ostrevane"}, std::nullopt},
      {{"Ostrevane", a, b}, b},
      {{"Ostrevane", a, "junk"}, a},
      {{"Ostrevane", "ostrevane://connect?code=" + b, a + " "}, b},
      {{"Ostrevane", std::string("\xC0\xAF"), a}, a},
      {{ActivationCode('c')}, std::nullopt},  // the program's own name is never a code
  };
  // The case whose last argument carries a trailing space expects b, so that argument is not taken
  // as a code.
  for (const auto& c : cases) EXPECT_EQ(Scan(c.args), c.code);
}

TEST(CommandLineTest, ArgumentsAreWipedInPlace) {
  std::vector<std::string> after;
  const std::string link = "ostrevane://connect?code=" + ActivationCode('d');
  EXPECT_EQ(Scan({"Ostrevane", link, "other"}, &after), ActivationCode('d'));
  EXPECT_EQ(after[0], "Ostrevane");
  // The wipe keeps the argument's length and turns every byte into zero.
  EXPECT_EQ(after[1], std::string(link.size(), '\0'));
  EXPECT_EQ(after[2], std::string(5, '\0'));
}

}  // namespace
}  // namespace ostrevane::shell
