#pragma once

// Where the per-user and per-machine folders are. The names inside them stay as the product gives
// them; only the roots follow the desktop's conventions.

#include <string>

#include "platform/base/error.h"

namespace ostrevane::platform::paths {

// The per-user data root: $XDG_DATA_HOME, else $HOME/.local/share. Fails when neither is set.
Result<std::string> UserDataHome();
// The per-user configuration root: $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::string> UserConfigHome();
// The per-machine data root.
std::string CommonDataRoot();

}  // namespace ostrevane::platform::paths
