#pragma once

// ostrevane/update: the program's version, the folder the UI application downloads installers
// into, the digest of a downloaded installer, the update controller's preferences text, and the
// final check and launch of an installer against the manifest read again from the service host.
// The native host never downloads anything.

#include <string>

#include "site-routing/cmd/ostrevane-native/broker.h"
#include "site-routing/cmd/ostrevane-native/services.h"
#include "site-routing/cmd/ostrevane-native/update_manifest.h"

namespace ostrevane::native {

inline constexpr std::size_t kMaxUpdatePreferencesBytes = 131'072;

// updatePath: the absolute path of a file directly in `updates_dir` named "ostrevane-…" with the
// installer suffix, reached without links; else update_file_invalid.
[[nodiscard]] Result<std::string> updatePath(const std::string& updates_dir, const std::string& path);

void RegisterUpdateHandlers(Broker& broker, const ServiceDependencies& deps);

}  // namespace ostrevane::native
