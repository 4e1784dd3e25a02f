#pragma once

// One connection, stream (TCP) or datagram (connected UDP), as the site-routing engine copies it:
// kernel sockets of the host and sockets of the isolated packet stacks look the same through it.
//
// Deadlines are absolute times on the connection's clock (platform/base/clock.h); std::nullopt
// means none. They may be changed at any time from any thread: a blocked call re-reads its
// deadline at once, so a deadline at or before now wakes it with a kDeadlineExceeded error. A
// passed deadline fails every later call of that direction until it is moved or cleared.
//
// Threads: one reader and one writer may run at the same time; deadline setters, CloseWrite and
// Close may be called from any thread, also while a Read or Write is blocked. Close wakes every
// blocked call (they fail with kClosed) and returns once none is inside the connection any more.
// The destructor closes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::conn {

using Deadline = std::optional<Clock::TimePoint>;

class Conn {
 public:
  virtual ~Conn() = default;

  // Stream: up to buf.size() bytes, at least 1; kEndOfInput once the peer has finished sending.
  // Datagram: one datagram, cut to buf.size() (the rest is lost); an empty datagram reads as 0.
  // Blocks until data, end of input, the read deadline or Close.
  [[nodiscard]] virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;

  // Stream: all of data, or an error (some of it may have been sent). Datagram: one datagram.
  // Blocks while the kernel's buffer is full, until the write deadline or Close.
  [[nodiscard]] virtual Status Write(std::span<const std::uint8_t> data) = 0;

  // Stream: ends the sending direction (the peer reads end of input); reading goes on.
  // Datagram connections have no half-close and fail with "half-close unsupported".
  [[nodiscard]] virtual Status CloseWrite() = 0;

  // Idempotent. Releases the socket; a stream with unread received data is reset.
  virtual void Close() = 0;

  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
  void SetDeadline(Deadline deadline) {
    SetReadDeadline(deadline);
    SetWriteDeadline(deadline);
  }

  // Fixed when the connection is made. For the inbound stack's connections the local address is
  // the destination the system chose.
  virtual netaddr::AddrPort LocalAddr() const = 0;
  virtual netaddr::AddrPort RemoteAddr() const = 0;
};

}  // namespace ostrevane::platform::conn
