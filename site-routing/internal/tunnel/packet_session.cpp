/*
 * Wraps an adapter session with a stop eventfd so that blocking reads can be interrupted. Read and
 * ReadFrame go through waitFor, which drains the ring, skips empty results, and polls both the
 * stop event and the session's read descriptor when the ring is empty. Close sets closed_ and
 * signals the stop event to wake a poller. It then takes mu_ exclusively, which waits for every
 * reader and writer holding it shared, before destroying the session.
 */
#include "site-routing/internal/tunnel/packet_session.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <mutex>

namespace ostrevane::tunnel {

Result<std::unique_ptr<PacketSession>> PacketSession::Start(platform::tun::Adapter& adapter) {
  auto session = adapter.StartSession(platform::tun::kRingCapacity);
  if (!session) return std::unexpected(session.error());
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return FailErrno("cannot create stop event");  // the session ends with `session`
  return std::unique_ptr<PacketSession>(new PacketSession(std::move(*session), std::move(stop)));
}

template <typename Receive>
Result<std::size_t> PacketSession::waitFor(Receive receive) {
  std::shared_lock lock(mu_);
  // Rechecked after every wake, so a poll woken by the stop event ends the loop.
  while (!closed_.load()) {
    auto n = receive();
    if (n) {
      if (*n > 0) return *n;
      continue;  // an empty packet, or an empty buffer: take the next one
    }
    // Any error other than an empty ring is returned as is.
    if (n.error().errnum() != platform::tun::kNoMoreItems) return n;
    pollfd fds[2] = {{.fd = stop_.get(), .events = POLLIN}, {.fd = session_->ReadWaitFd(), .events = POLLIN}};
    // EINTR is retried by looping.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return FailErrno("packet wait failed");
  }
  return Fail(Error::OfKind(ErrorKind::kEndOfInput));
}

Result<std::size_t> PacketSession::Read(std::span<std::uint8_t> buffer) {
  return waitFor([&] { return session_->Receive(std::as_writable_bytes(buffer)); });
}

Result<std::size_t> PacketSession::ReadFrame(std::span<std::uint8_t> frame) {
  return waitFor([&]() -> Result<std::size_t> {
    auto n = session_->ReceiveFrame(frame);
    // A frame of a header alone carries no packet: take the next one.
    if (n && *n <= platform::offload::kVirtioHeaderSize) return 0;
    return n;
  });
}

Status PacketSession::WriteFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  std::shared_lock lock(mu_);
  if (closed_.load()) return Fail(Error("packet session closed", ErrorKind::kClosed, EPIPE));
  if (packet.empty()) return Ok();
  return session_->SendFrame(header, packet);
}

Result<std::size_t> PacketSession::Write(std::span<const std::uint8_t> packet) {
  std::shared_lock lock(mu_);
  if (closed_.load()) return Fail(Error("packet session closed", ErrorKind::kClosed, EPIPE));
  if (packet.empty()) return 0;
  if (auto sent = session_->Send(std::as_bytes(packet)); !sent) return std::unexpected(sent.error());
  return packet.size();
}

void PacketSession::Close() {
  // Only the first caller goes on.
  if (closed_.exchange(true)) return;
  std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  std::unique_lock lock(mu_);
  session_.reset();
}

}  // namespace ostrevane::tunnel
