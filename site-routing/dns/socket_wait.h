#pragma once

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace ostrevane::siterouting {

// Blocks until the descriptor reports one of `events` (poll flags; an error or hang-up also
// ends the wait) or the context is done, in which case the context's error is returned.
[[nodiscard]] Status WaitFd(int fd, short events, const Context& ctx);

}  // namespace ostrevane::siterouting
