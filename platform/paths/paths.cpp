#include "platform/paths/paths.h"

#include <cstdlib>

namespace ostrevane::platform::paths {

namespace {

// An XDG variable counts only when it holds an absolute path.
Result<std::string> xdgRoot(const char* variable, const char* home_suffix) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return std::string(value);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + home_suffix;
  }
  return Fail("user directory unavailable");
}

}  // namespace

Result<std::string> UserDataHome() { return xdgRoot("XDG_DATA_HOME", "/.local/share"); }

Result<std::string> UserConfigHome() { return xdgRoot("XDG_CONFIG_HOME", "/.config"); }

std::string CommonDataRoot() { return "/var/lib"; }

}  // namespace ostrevane::platform::paths
