#pragma once

// Where the per-user and per-machine folders are. The names inside them stay as the product gives
// them; only the roots follow the desktop's conventions.

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "platform/base/error.h"

namespace ostrevane::platform::paths {

// The per-user data root: $XDG_DATA_HOME, else $HOME/.local/share. Fails when neither is set.
Result<std::string> UserDataHome();
// The per-user configuration root: $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::string> UserConfigHome();
// The per-machine data root.
std::string CommonDataRoot();

// The real path of the existing folder at the absolute `path`, following only the user's own
// layout: links on the way owned by root or by `user` (/home → /var/home, a home moved to another
// disk). The folder itself being a link, or a link on the way owned by anyone else, redirects it
// and fails, as does a path that cannot be resolved. So does a folder on the resolved path that
// is neither root's nor the user's, or that others may write without it being sticky (as /tmp).
Result<std::string> ResolveOwnFolder(const std::string& path, uid_t user = ::geteuid());

}  // namespace ostrevane::platform::paths
