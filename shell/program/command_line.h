#pragma once

// The launch code from the program's command line: every argument after the program's name is
// tried as an activation code or link, and the last valid one wins. Activation codes are secrets
// and every user can read a process's command line, so the arguments are overwritten in place
// once read.

#include <optional>
#include <string>

namespace ostrevane::shell {

std::optional<std::string> TakeLaunchCode(int argc, char** argv);

}  // namespace ostrevane::shell
