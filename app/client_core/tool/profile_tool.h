#pragma once

// The profile debugging tool: reads a .conf or JSON profile file and prints the profile, the
// runtime configuration payload and its settings text, or the parser's format error. Keys are
// hidden unless asked for, so output can be pasted into a bug report.

#include <iosfwd>
#include <string>
#include <vector>

namespace ostrevane::app {

// Exit codes: 0 parsed, 1 format error, 2 bad command line or unreadable file.
int runProfileTool(const std::vector<std::string>& args, std::istream& standardInput, std::ostream& out,
                   std::ostream& err);

// The settings text with the values of private and preshared keys replaced, whatever the spacing
// and case of their names.
std::string hideKeys(const std::string& settings);

}  // namespace ostrevane::app
