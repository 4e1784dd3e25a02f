/*
 * Runs a table of argument lists through ParseSwitches, checking the outcome for each, and for
 * kRun also the pipe and client pid it stored; every case starts from a fresh Switches.
 */
#include "site-routing/cmd/ostrevane-native/switches.h"

#include <gtest/gtest.h>

namespace ostrevane::native {
namespace {

TEST(SwitchesTest, Table) {
  struct Case {
    std::vector<std::string> args;
    SwitchOutcome outcome;
    std::string pipe;
    std::uint64_t pid;
  };
  // The fifth case stops at "positional", so the unknown "--bogus" after it is never read.
  // "---pipe=x" still begins with a dash after two are stripped, and is refused.
  const Case cases[] = {
      {{}, SwitchOutcome::kRun, "", 0},
      {{"--stdio"}, SwitchOutcome::kRun, "", 0},
      {{"-stdio=false"}, SwitchOutcome::kRun, "", 0},
      {{"--pipe", "Ostrevane-ab", "--client-pid=42", "--nonce", "-"}, SwitchOutcome::kRun, "Ostrevane-ab", 42},
      {{"--stdio", "positional", "--bogus"}, SwitchOutcome::kRun, "", 0},
      {{"--help"}, SwitchOutcome::kHelp, "", 0},
      {{"-h"}, SwitchOutcome::kHelp, "", 0},
      {{"--bogus"}, SwitchOutcome::kRefused, "", 0},
      {{"--pipe"}, SwitchOutcome::kRefused, "", 0},
      {{"--client-pid=-1"}, SwitchOutcome::kRefused, "", 0},
      {{"--client-pid=12x"}, SwitchOutcome::kRefused, "", 0},
      {{"--stdio=maybe"}, SwitchOutcome::kRefused, "", 0},
      {{"---pipe=x"}, SwitchOutcome::kRefused, "", 0},
  };
  for (const auto& c : cases) {
    Switches s;
    EXPECT_EQ(ParseSwitches(c.args, s), c.outcome) << testing::PrintToString(c.args);
    // A refused or help outcome may leave fields partly set, so fields are compared only on kRun.
    if (c.outcome == SwitchOutcome::kRun) {
      EXPECT_EQ(s.pipe, c.pipe);
      EXPECT_EQ(s.clientPid, c.pid);
    }
  }
}

}  // namespace
}  // namespace ostrevane::native
