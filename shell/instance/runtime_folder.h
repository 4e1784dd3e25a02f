#pragma once

// The per-user runtime folder of the desktop shell: it holds the single-instance lock and the
// hand-over socket. It is "$XDG_RUNTIME_DIR/ostrevane", or "ostrevane-<uid>" in the system's
// temporary folder when the session has no runtime folder. Either must be a real folder of ours
// that nobody else may enter, so no other user can take our lock or pose as our instance.

#include <sys/types.h>

#include <string>

#include "platform/base/error.h"

namespace ostrevane::shell {

// Creates the folder (mode 0700) when missing and checks it without following links: a folder,
// owned by `uid`, with no rights for group or others.
[[nodiscard]] Result<std::string> RuntimeFolder(uid_t uid);

// The folder above, from the environment given (the real one by default).
[[nodiscard]] std::string RuntimeFolderPath(uid_t uid, const char* xdgRuntimeDir, const char* tmpDir);

}  // namespace ostrevane::shell
