#pragma once

// Waiting on descriptors under a context: the blocking primitive of every socket and packet
// queue of the tunnel engine. A cancelled or expired context wakes the wait at once.

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace ostrevane::platform::conn {

// poll(2) on `fds` until one is ready, `timeout` passes (none: no limit) or ctx (may be null) is
// done. Returns the context's error when it is done; otherwise Ok, with revents filled in (all
// zero after a time-out or a spurious wake, which callers simply treat as "look again").
[[nodiscard]] Status PollFor(std::span<pollfd> fds, const Context* ctx,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// An eventfd used as a wake-up signal: Signal may be called from any thread at any time; Drain
// resets it. Readable (POLLIN on fd()) while signalled.
class EventFd {
 public:
  static Result<EventFd> Make();
  int fd() const { return fd_; }
  void Signal() const;
  void Drain() const;
  EventFd(EventFd&& other) noexcept;
  EventFd& operator=(EventFd&& other) noexcept;
  ~EventFd();

 private:
  explicit EventFd(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ostrevane::platform::conn
