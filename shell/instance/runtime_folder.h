#pragma once

// The per-user runtime folder of the desktop shell: it holds the single-instance lock and the
// hand-over socket. It must be a real folder of ours that nobody else may enter, so no other user
// can take our lock or pose as our instance, and it must be one no other user can make first:
// a folder they made is refused, and every start would then fail.
//
// In order:
//   "$XDG_RUNTIME_DIR/ostrevane", the session's own runtime folder;
//   without one, "ostrevane-runtime/<machine>" in the user's cache folder ("$XDG_CACHE_HOME", or
//   ".cache" in the home folder), as GLib falls back for its runtime folder: only the user can
//   create there. A home may be shared by several machines (a network home), and a lock or a
//   socket there must not be taken for the one of a program on another machine: each machine has
//   a folder of its own, named after the machine's identity (as D-Bus names its files in a home);
//   "ostrevane-<uid>" in the system's temporary folder, only where the cache folder cannot serve:
//   no home folder, one where the folder cannot be made (a missing or read-only home), one whose
//   file system refuses socket files, one too deep for a socket address, or no machine identity.
//
// A folder that exists but is not ours and private is refused, never passed over.

#include <sys/types.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::shell {

// The variables the folder is chosen by; null when not set. Relative paths are ignored.
struct RuntimeEnvironment {
  const char* xdgRuntimeDir = nullptr;
  const char* xdgCacheHome = nullptr;
  const char* home = nullptr;
  const char* tmpDir = nullptr;
  // This machine's folder in the cache folder (MachineFolderName); empty when it has none.
  std::string machine;
};

// Where the machine's identity is read, the first usable one wins: the machine id of systemd and
// of D-Bus, which stay the same for the machine's life (a new host name leaves them alone), then
// the kernel's boot id, which stays the same while the system runs.
inline constexpr std::array<std::string_view, 3> kMachineIdentityFiles = {
    "/etc/machine-id", "/var/lib/dbus/machine-id", "/proc/sys/kernel/random/boot_id"};

// This machine's folder name: 16 hex digits of a digest of the first identity in `files` that
// reads as 32 hex digits (dashes apart; all zeros is none), so the identity itself is not shown in
// a home other machines see; empty when no file has one.
[[nodiscard]] std::string MachineFolderName(std::span<const std::string_view> files = kMachineIdentityFiles);

// Chooses the folder by the process's environment and this machine's identity, creates it
// (mode 0700, and a missing cache folder above it) and checks it without following links: a
// folder, owned by `uid`, with no rights for group or others.
[[nodiscard]] Result<std::string> RuntimeFolder(uid_t uid);

// The same from the environment given.
[[nodiscard]] Result<std::string> RuntimeFolder(uid_t uid, const RuntimeEnvironment& environment);

// The folder chosen first from the environment given, before any is made.
[[nodiscard]] std::string RuntimeFolderPath(uid_t uid, const RuntimeEnvironment& environment);

}  // namespace ostrevane::shell
