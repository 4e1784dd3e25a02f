/*
 * Implements Conn over a non-blocking kernel socket. Adopt checks the socket type, sets
 * O_NONBLOCK, records both addresses, gives the read and write Direction each an eventfd waker,
 * and joins the optional group. Read, Write and CloseWrite run between enter and leave. When the
 * socket would block, Read and Write wait in waitReady on the socket and on their direction's
 * waker. CloseSocket sets closed_, signals both wakers and waits for active calls to end before
 * closing the descriptor.
 */
#include "platform/conn/linux/socket_conn.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <limits>

namespace ostrevane::platform::conn {

// The deadline is kept as a number so that calls read it without a lock. A waiter counts itself
// in `waiting`, then reads the deadline and polls; a setter stores the deadline, then signals the
// wake-up if anyone waits. Both steps are sequentially consistent, so either the waiter sees the
// new deadline or the setter sees the waiter (whose poll then returns at once). Setting a deadline
// while nobody waits, as a copy loop does before every read, costs no system call.
struct SocketConn::Direction {
  // Stands for no deadline; it is compared before decode, so it never becomes a time point.
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::atomic<std::int64_t> deadline{kNone};
  std::atomic<int> waiting{0};
  std::shared_ptr<EventFd> waker;

  void Set(Deadline value) {
    deadline.store(value ? value->time_since_epoch().count() : kNone);
    if (waiting.load() > 0) waker->Signal();
  }
};

namespace {

Clock::TimePoint decode(std::int64_t value) { return Clock::TimePoint(Clock::Duration(value)); }

Result<netaddr::AddrPort> socketAddress(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  int rc = peer ? ::getpeername(fd, address, &length) : ::getsockname(fd, address, &length);
  if (rc != 0) return FailErrno(peer ? "getpeername" : "getsockname");
  return netaddr::AddrPort::FromSockaddr(address, length);
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

Error EndOfInputError() { return Error("end of input", ErrorKind::kEndOfInput); }
Error TimeoutError() { return Error("i/o timeout", ErrorKind::kDeadlineExceeded); }
Error ClosedError() { return Error("use of closed connection", ErrorKind::kClosed); }

SocketConn::SocketConn(UniqueFd fd, bool stream, SocketConnOptions options)
    : fd_(std::move(fd)),
      stream_(stream),
      clock_(options.clock),
      group_(std::move(options.group)),
      read_(std::make_unique<Direction>()),
      write_(std::make_unique<Direction>()) {}

Result<std::unique_ptr<SocketConn>> SocketConn::Adopt(UniqueFd fd, SocketConnOptions options) {
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &type, &length) != 0) return FailErrno("socket type");
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return Fail("unsupported socket type");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return FailErrno("set non-blocking");
  auto local = socketAddress(fd.get(), false);
  if (!local) return std::unexpected(local.error());
  // An unconnected socket has no peer; the remote address then stays invalid.
  auto remote = socketAddress(fd.get(), true);
  auto read_waker = EventFd::Make();
  if (!read_waker) return std::unexpected(read_waker.error());
  auto write_waker = EventFd::Make();
  if (!write_waker) return std::unexpected(write_waker.error());
  std::unique_ptr<SocketConn> conn(new SocketConn(std::move(fd), type == SOCK_STREAM, std::move(options)));
  conn->local_ = *local;
  if (remote) conn->remote_ = *remote;
  conn->read_->waker = std::make_shared<EventFd>(std::move(*read_waker));
  conn->write_->waker = std::make_shared<EventFd>(std::move(*write_waker));
  // The connection joins only after both wakers exist, since CloseAll may call CloseSocket, which
  // signals them, at once. When the group refuses, the returned error destroys conn, and its
  // destructor closes the descriptor.
  if (conn->group_ && !conn->group_->Add(conn.get())) return Fail(ClosedError());
  return conn;
}

SocketConn::~SocketConn() { Close(); }

// The call is counted before closed_ is read. A CloseSocket that already set the flag is seen
// here, and one that sets it later waits for this count.
bool SocketConn::enter() {
  active_.fetch_add(1);
  if (!closed_.load()) return true;
  leave();
  return false;
}

void SocketConn::leave() {
  // fetch_sub returns the old value, so 1 means the last active call just left.
  if (active_.fetch_sub(1) == 1) active_.notify_all();
}

Status SocketConn::checkDeadline(const Direction& dir) const {
  std::int64_t deadline = dir.deadline.load();
  // A deadline equal to Now already counts as passed.
  if (deadline != Direction::kNone && clock_->Now() >= decode(deadline)) return Fail(TimeoutError());
  return Ok();
}

Status SocketConn::waitReady(Direction& dir, short events) {
  dir.waiting.fetch_add(1);
  struct Leave {
    Direction& dir;
    ~Leave() { dir.waiting.fetch_sub(1); }
  } leave{dir};
  // Checked after counting as a waiter: a Close after this point signals the waker, so the poll
  // returns.
  if (closed_.load()) return Fail(ClosedError());
  std::int64_t deadline = dir.deadline.load();
  std::optional<std::chrono::milliseconds> timeout;
  std::shared_ptr<Timer> timer;
  if (deadline != Direction::kNone) {
    Clock::TimePoint when = decode(deadline);
    Clock::TimePoint now = clock_->Now();
    if (now >= when) return Fail(TimeoutError());
    // Poll measures only system time. Here the timeout is rounded up so the wait never ends early:
    // 1.2 ms left gives 2 ms. For any other clock, a timer signals the waker at the deadline
    // instead.
    if (clock_ == &Clock::System()) {
      timeout = std::chrono::ceil<std::chrono::milliseconds>(when - now);
    } else {
      timer = clock_->At(when, [waker = dir.waker] { waker->Signal(); });
    }
  }
  pollfd fds[2] = {{fd_.get(), events, 0}, {dir.waker->fd(), POLLIN, 0}};
  Status polled = PollFor(fds, nullptr, timeout);
  // Stopped on every path, so it cannot wake a later wait.
  if (timer) timer->Stop();
  if (!polled) return polled;
  // Drained so that the next wait does not return at once; the caller's loop then rechecks closed_
  // and the deadline.
  if (fds[1].revents & POLLIN) dir.waker->Drain();
  return Ok();
}

Result<std::size_t> SocketConn::Read(std::span<std::uint8_t> buf) {
  if (!enter()) return Fail(ClosedError());
  Result<std::size_t> result;
  for (;;) {
    if (closed_.load()) {
      result = Fail(ClosedError());
      break;
    }
    if (auto ok = checkDeadline(*read_); !ok) {
      result = std::unexpected(ok.error());
      break;
    }
    ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    // A result of 0 is data for a datagram (an empty one) or for an empty buffer. Only a stream
    // with room in its buffer reads it as end of input.
    if (n > 0 || (n == 0 && (!stream_ || buf.empty()))) {
      result = static_cast<std::size_t>(n);
      break;
    }
    if (n == 0) {
      result = Fail(EndOfInputError());
      break;
    }
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) {
      result = FailErrno("read");
      break;
    }
    if (auto ok = waitReady(*read_, POLLIN); !ok) {
      result = std::unexpected(ok.error());
      break;
    }
  }
  leave();
  return result;
}

Status SocketConn::writeOnce(std::span<const std::uint8_t> data, std::size_t& sent) {
  for (;;) {
    if (closed_.load()) return Fail(ClosedError());
    if (auto ok = checkDeadline(*write_); !ok) return ok;
    ssize_t n = ::send(fd_.get(), data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      return Ok();
    }
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) return FailErrno("write");
    if (auto ok = waitReady(*write_, POLLOUT); !ok) return ok;
  }
}

Status SocketConn::Write(std::span<const std::uint8_t> data) {
  if (!enter()) return Fail(ClosedError());
  std::size_t sent = 0;
  Status status = Ok();
  do {
    status = writeOnce(data, sent);
  } while (status && stream_ && sent < data.size());
  leave();
  return status;
}

Status SocketConn::CloseWrite() {
  if (!stream_) return Fail("half-close unsupported");
  if (!enter()) return Fail(ClosedError());
  int rc = ::shutdown(fd_.get(), SHUT_WR);
  // Saved before leave, so the errno reported is shutdown's own.
  int err = errno;
  leave();
  if (rc != 0) return FailErrno("shutdown", err);
  return Ok();
}

void SocketConn::SetReadDeadline(Deadline deadline) { read_->Set(deadline); }

void SocketConn::SetWriteDeadline(Deadline deadline) { write_->Set(deadline); }

void SocketConn::Close() {
  // CloseSocket never touches the group, so CloseAll can call it while holding the group's mutex
  // without deadlock.
  if (group_) group_->Remove(this);
  CloseSocket();
}

void SocketConn::CloseSocket() {
  // Only the first caller closes. Later or concurrent callers return at once, possibly before the
  // descriptor is closed.
  if (closed_.exchange(true)) return;
  read_->waker->Signal();
  write_->waker->Signal();
  // Waits until every entered call has left; the wait returns at once if the count changed after
  // the load.
  for (int active = active_.load(); active != 0; active = active_.load()) active_.wait(active);
  fd_.Reset();
}

Status ConnectSocket(int fd, const netaddr::AddrPort& to, const Context& ctx) {
  auto address = to.ToSockaddr();
  if (!address) return std::unexpected(address.error());
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return FailErrno("set non-blocking");
  if (::connect(fd, address->get(), address->length) == 0) return Ok();
  // EINTR is handled like EINPROGRESS: the connect goes on, and its result is read from SO_ERROR
  // once the socket is writable.
  if (errno != EINPROGRESS && errno != EINTR) return FailErrno("connect");
  for (;;) {
    pollfd fds[1] = {{fd, POLLOUT, 0}};
    if (auto ok = PollFor(fds, &ctx); !ok) return ok;
    if (fds[0].revents == 0) continue;
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return FailErrno("connect");
    if (err != 0) return FailErrno("connect", err);
    return Ok();
  }
}

}  // namespace ostrevane::platform::conn
