#pragma once

// The per-user runtime folder of the desktop shell: it holds the single-instance lock and the
// hand-over socket. It must be a real folder of ours that nobody else may enter, so no other user
// can take our lock or pose as our instance, and it must be one no other user can make first:
// a folder they made is refused, and every start would then fail.
//
// In order:
//   "$XDG_RUNTIME_DIR/ostrevane", the session's own runtime folder;
//   without one, "ostrevane-runtime" in the user's cache folder ("$XDG_CACHE_HOME", or ".cache"
//   in the home folder), as GLib falls back for its runtime folder: only the user can create there;
//   "ostrevane-<uid>" in the system's temporary folder, only when there is no home folder or the
//   socket's path under it would be too long for a socket address.

#include <sys/types.h>

#include <string>

#include "platform/base/error.h"

namespace ostrevane::shell {

// The variables the folder is chosen by; null when not set. Relative paths are ignored.
struct RuntimeEnvironment {
  const char* xdgRuntimeDir = nullptr;
  const char* xdgCacheHome = nullptr;
  const char* home = nullptr;
  const char* tmpDir = nullptr;
};

// Creates the folder (mode 0700, and a missing cache folder above it) and checks it without
// following links: a folder, owned by `uid`, with no rights for group or others.
[[nodiscard]] Result<std::string> RuntimeFolder(uid_t uid);

// The folder above, from the environment given.
[[nodiscard]] std::string RuntimeFolderPath(uid_t uid, const RuntimeEnvironment& environment);

}  // namespace ostrevane::shell
