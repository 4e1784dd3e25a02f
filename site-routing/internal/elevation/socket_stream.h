#pragma once

// The frame stream over the broker–worker socket: reads and writes that an optional deadline
// bounds and that Shutdown wakes from any thread (the socket is shut down, never closed under a
// reader). Reads and writes may run on different threads at once; each direction has one user
// at a time (writers hold their own lock across a frame).

#include <atomic>
#include <chrono>
#include <optional>

#include "platform/base/unique_fd.h"
#include "site-routing/internal/rpc/stream.h"

namespace ostrevane::elevation {

class SocketStream final : public rpc::Reader, public rpc::Writer {
 public:
  explicit SocketStream(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override;

  // Reads and writes that have not finished by then fail ("i/o timeout", kDeadlineExceeded);
  // none clears it.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Ends both directions: blocked and later calls fail.
  void Shutdown();
  int fd() const { return fd_.get(); }

 private:
  Status Wait(short events);

  UniqueFd fd_;
  std::atomic<std::int64_t> deadline_{0};  // steady-clock nanoseconds; 0: none
};

}  // namespace ostrevane::elevation
