#pragma once

#include <sys/types.h>

#include <utility>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/process/spawn.h"

namespace ostrevane::platform::process::detail {

bool SpawnHelperStarted();
// Starts `options` through the helper with `fds` as its standard descriptors: the child's pid and
// pidfd. The child is the calling process's own.
[[nodiscard]] Result<std::pair<pid_t, UniqueFd>> SpawnThroughHelper(const SpawnOptions& options, const int fds[3]);
[[nodiscard]] Status StartSpawnHelper();

}  // namespace ostrevane::platform::process::detail
