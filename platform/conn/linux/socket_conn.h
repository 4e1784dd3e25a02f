#pragma once

// Conn over a connected kernel socket (TCP or UDP, IPv4 or IPv6): the host's own sockets and the
// sockets of the isolated packet stacks alike. The socket is non-blocking; every wait polls it
// together with an eventfd per direction that deadline changes (while a call waits) and Close
// signal, so a waiting call never misses a change. On the system clock a wait sleeps in poll until its deadline; on
// any other clock (tests) a timer of that clock signals the wait.
//
// Ownership: the connection owns the descriptor and closes it in Close, after every call inside
// has left. Members of a CloseGroup are closed by the group too (see close_group.h).

#include <atomic>
#include <memory>

#include "platform/base/context.h"
#include "platform/base/unique_fd.h"
#include "platform/conn/close_group.h"
#include "platform/conn/conn.h"
#include "platform/conn/linux/poll_wait.h"

namespace ostrevane::platform::conn {

struct SocketConnOptions {
  Clock* clock = &Clock::System();     // the clock of the deadlines
  std::shared_ptr<CloseGroup> group;  // optional: closed together with these
};

class SocketConn final : public Conn {
 public:
  // Takes a connected socket. Fails (closing it) for a socket that is neither stream nor
  // datagram, or when the group is closed already (kClosed).
  [[nodiscard]] static Result<std::unique_ptr<SocketConn>> Adopt(UniqueFd fd, SocketConnOptions options = {});
  ~SocketConn() override;
  SocketConn(const SocketConn&) = delete;
  SocketConn& operator=(const SocketConn&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  Status Write(std::span<const std::uint8_t> data) override;
  Status CloseWrite() override;
  void Close() override;
  void SetReadDeadline(Deadline deadline) override;
  void SetWriteDeadline(Deadline deadline) override;
  netaddr::AddrPort LocalAddr() const override { return local_; }
  netaddr::AddrPort RemoteAddr() const override { return remote_; }

 private:
  friend class CloseGroup;
  struct Direction;

  SocketConn(UniqueFd fd, bool stream, SocketConnOptions options);
  bool enter();
  void leave();
  // Ok when the deadline of `dir` has not passed.
  Status checkDeadline(const Direction& dir) const;
  // Blocks until the socket is ready for `events`, the deadline of `dir` or Close.
  Status waitReady(Direction& dir, short events);
  Status writeOnce(std::span<const std::uint8_t> data, std::size_t& sent);
  // Close without leaving the group (the group calls it while it holds its own lock).
  void CloseSocket();

  UniqueFd fd_;
  const bool stream_;
  Clock* const clock_;
  const std::shared_ptr<CloseGroup> group_;
  netaddr::AddrPort local_;
  netaddr::AddrPort remote_;
  std::unique_ptr<Direction> read_;
  std::unique_ptr<Direction> write_;
  std::atomic<bool> closed_{false};
  std::atomic<int> active_{0};  // calls inside that use fd_
};

// Connects `fd` (a socket the caller made, bound or pinned as it needs) to `to`, waiting under
// ctx; cancellation or the context's deadline abandons the attempt. Leaves the socket
// non-blocking.
[[nodiscard]] Status ConnectSocket(int fd, const netaddr::AddrPort& to, const Context& ctx);

// The errors connections report, so callers and tests can build and recognise them.
Error EndOfInputError();
Error TimeoutError();
Error ClosedError();

}  // namespace ostrevane::platform::conn
