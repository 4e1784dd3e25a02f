#pragma once

// Blocking pipe I/O that another thread can always interrupt. Each blocking call polls its
// descriptor together with a CancelEvent; once signalled, the event stays signalled, so a
// cancel that comes before the call blocks (or between two of its writes) is never lost. No
// thread ever closes a descriptor to wake another.

#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::platform::process {

// A level-triggered cancel signal (an eventfd that is never read).
class CancelEvent {
 public:
  [[nodiscard]] static Result<CancelEvent> Create();
  // Safe from any thread and idempotent.
  void Signal() const;
  bool Signalled() const;
  int fd() const { return fd_.get(); }

 private:
  explicit CancelEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close-on-exec and blocking.
[[nodiscard]] Result<Pipe> MakePipe();
[[nodiscard]] Status SetNonBlocking(int fd);

// Writes all of data to fd (which must be non-blocking). Fails with kCanceled once cancel is
// signalled, with kShortWrite when a write accepts nothing, or with the errno (EPIPE when the
// reader has gone; never SIGPIPE, whatever the process does with that signal).
[[nodiscard]] Status WriteAll(int fd, std::string_view data, const CancelEvent& cancel);

// Fills buffer from fd (which must be non-blocking). End of input before the first byte is
// kEndOfInput, after it kUnexpectedEnd; kCanceled once cancel is signalled.
[[nodiscard]] Status ReadFull(int fd, std::span<char> buffer, const CancelEvent& cancel);

}  // namespace ostrevane::platform::process
