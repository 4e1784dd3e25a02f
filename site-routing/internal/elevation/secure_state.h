#pragma once

// The per-machine protected folder of one broker user: <root>/Ostrevane/Users/<uid>, every level
// below the root made by root with mode 0700 and checked on every start (a real folder, not a
// link, owned by root, no access for group or others, no extended ACL), with the mapping journal
// and its marker inside (regular files with one link, root's, mode 0600). Existing files are
// checked and never rewritten. The descriptors stay open while the worker runs.

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::elevation {

inline constexpr const char* kStateRoot = "/var/lib";
inline constexpr const char* kJournalInitial = "{\"version\":2}\n";
inline constexpr const char* kMarkerInitial = "1\n";

struct SecureState {
  std::string path;               // the user's folder
  std::vector<UniqueFd> handles;  // four folders, two files
};

// `uid_text` is the broker's uid in decimal. Errors: "invalid user identity", "untrusted state
// directory", "untrusted state owner", "unprotected state ACL", "invalid state ACL", "previous
// mapping missing", "invalid mapping file", "untrusted mapping owner", "invalid mapping ACL",
// "incomplete state write", or the failing call's.
[[nodiscard]] Result<SecureState> secureStatePath(const std::string& root, const std::string& uid_text);

}  // namespace ostrevane::elevation
