#pragma once

// The command line of the native host. Switches may be written with one or two dashes, with the
// value after "=" or as the next argument; parsing stops at the first argument that is not a
// switch. Nothing is ever printed.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane::native {

struct Switches {
  std::string pipe;           // non-empty selects the elevated worker
  std::uint64_t clientPid = 0;
  std::string nonce;          // "-" means: read it from standard input
  bool stdio = false;         // accepted and ignored; the shell passes it
};

enum class SwitchOutcome { kRun, kHelp, kRefused };

SwitchOutcome ParseSwitches(const std::vector<std::string>& args, Switches& out);

}  // namespace ostrevane::native
