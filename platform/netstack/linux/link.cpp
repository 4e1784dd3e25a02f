/*
 * Wraps a TUN descriptor that carries a virtio header on every frame, plus a queue of packets
 * waiting to be read. Readers go through readFrame: it hands out queued packets first, then reads
 * the non-blocking TUN. On EAGAIN it polls the TUN, the emit eventfd and the close eventfd
 * together. The packet calls cut GSO frames through deliver, which queues whatever the reader
 * can't take. Every public call that touches the descriptor is bracketed by enter and leave, so
 * Close can wait until none is inside before closing it.
 */
#include "platform/netstack/linux/link.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/offload/offload.h"

namespace ostrevane::platform::netstack {
namespace {

// A distinct kind lets readers tell a closed link from a failed read.
Error endOfInput() { return Error("end of input", ErrorKind::kEndOfInput); }

}  // namespace

bool IsMulticastPacket(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return false;
  switch (packet[0] >> 4) {
    case 4:
      return packet.size() >= 20 && (packet[16] & 0xf0) == 0xe0;
    case 6:
      return packet.size() >= 40 && packet[24] == 0xff;
    default:
      return false;
  }
}

Result<std::shared_ptr<Link>> Link::Make(UniqueFd tun) {
  auto closed = conn::EventFd::Make();
  if (!closed) return std::unexpected(closed.error());
  auto emitted = conn::EventFd::Make();
  if (!emitted) return std::unexpected(emitted.error());
  return std::shared_ptr<Link>(new Link(std::move(tun), std::move(*closed), std::move(*emitted)));
}

Link::Link(UniqueFd tun, conn::EventFd closed, conn::EventFd emitted)
    : tun_(std::move(tun)), closed_event_(std::move(closed)), emitted_event_(std::move(emitted)) {}

Link::~Link() { Close(); }

// The count is raised before closed_ is read. If the order were reversed, Close could see zero
// active calls and close the descriptor between this check and the call's use of it.
bool Link::enter() {
  active_.fetch_add(1);
  if (!closed_.load()) return true;
  leave();
  return false;
}

void Link::leave() {
  // Only the caller that brings the count to zero wakes a Close waiting in active_.wait.
  if (active_.fetch_sub(1) == 1) active_.notify_all();
}

// A default header marks a plain packet with no offload.
Status Link::Inject(std::span<const std::uint8_t> packet) { return InjectFrame({}, packet); }

Status Link::InjectFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet) {
  if (!enter()) return Fail(Error("stack closed", ErrorKind::kClosed));
  std::array<std::uint8_t, offload::kVirtioHeaderSize> head;
  offload::WriteHeader(header, head);
  // One writev keeps header and packet in a single write, since the TUN takes one frame per write
  // call.
  iovec iov[2] = {{head.data(), head.size()}, {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
  ssize_t n;
  do {
    n = ::writev(tun_.get(), iov, 2);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  leave();
  if (n < 0) return FailErrno("inject", err);
  return Ok();
}

void Link::Emit(std::vector<std::uint8_t> packet) {
  // Once closed, emitted packets are dropped instead of piling up for a reader that will never
  // come.
  if (closed_.load()) return;
  {
    std::lock_guard lock(mu_);
    emitted_.push_back(std::move(packet));
  }
  // The signal is sent after the lock is released, so a woken reader doesn't block on mu_.
  emitted_event_.Signal();
}

bool Link::popEmitted(std::vector<std::uint8_t>& packet) {
  std::lock_guard lock(mu_);
  if (emitted_.empty()) return false;
  packet = std::move(emitted_.front());
  emitted_.pop_front();
  // Another reader may have slept through the signal this one drained.
  if (!emitted_.empty()) emitted_event_.Signal();
  return true;
}

Result<std::size_t> Link::readFrame(const Context& ctx, std::span<std::uint8_t> frame) {
  for (;;) {
    if (closed_.load()) return Fail(endOfInput());
    std::vector<std::uint8_t> packet;
    if (popEmitted(packet)) {
      // Queued packets are plain, so they leave with a zero header just like a frame that has no
      // offload.
      offload::WriteHeader({}, frame.first<offload::kVirtioHeaderSize>());
      std::copy(packet.begin(), packet.end(), frame.begin() + offload::kVirtioHeaderSize);
      return offload::kVirtioHeaderSize + packet.size();
    }
    ssize_t n = ::read(tun_.get(), frame.data(), frame.size());
    // A read of only the header, or of nothing, carries no packet and is read again.
    if (n > static_cast<ssize_t>(offload::kVirtioHeaderSize)) {
      auto got = frame.first(static_cast<std::size_t>(n));
      if (IsMulticastPacket(got.subspan(offload::kVirtioHeaderSize))) continue;
      return got.size();
    }
    if (n >= 0 || errno == EINTR) continue;
    if (errno != EAGAIN) return FailErrno("link read");
    // All three are watched because a reader must wake for a TUN frame, a newly emitted packet or
    // Close. The close event is never drained, so after Close every poll returns at once and the
    // loop top reports end of input.
    pollfd fds[3] = {{tun_.get(), POLLIN, 0}, {emitted_event_.fd(), POLLIN, 0}, {closed_event_.fd(), POLLIN, 0}};
    if (auto ok = conn::PollFor(fds, &ctx); !ok) return std::unexpected(ok.error());
    // Draining stops the emit event from making every later poll return immediately. popEmitted
    // re-signals if packets remain.
    if (fds[1].revents & POLLIN) emitted_event_.Drain();
  }
}

template <typename Take>
Status Link::deliver(std::span<const std::uint8_t> frame, Take take) {
  auto header = offload::ReadHeader(frame);
  if (!header) return std::unexpected(header.error());
  auto packet = frame.subspan(offload::kVirtioHeaderSize);
  // A frame with no flags and no GSO type is already one packet. If take declines it, a copy is
  // queued instead.
  if (header->flags == 0 && header->gso_type == offload::kGSONone) {
    if (!take(packet)) Emit({packet.begin(), packet.end()});
    return Ok();
  }
  // The Segments buffer is reused by the next call on this thread, so take must copy what it
  // keeps, and leftover pieces are copied into the queue.
  thread_local offload::Segments segments;
  auto count = segments.Cut(*header, packet);
  if (!count) return std::unexpected(count.error());
  std::size_t i = 0;
  while (i < *count && take(segments.Packet(i))) ++i;
  if (i == *count) return Ok();
  {
    std::lock_guard lock(mu_);
    // All leftover pieces go in under one lock with a single signal. They queue behind packets
    // already emitted.
    for (; i < *count; ++i) emitted_.emplace_back(segments.Packet(i).begin(), segments.Packet(i).end());
  }
  emitted_event_.Signal();
  return Ok();
}

Result<std::size_t> Link::NextFrame(const Context& ctx, std::span<std::uint8_t> frame) {
  // A smaller buffer could truncate a 64 KB GSO frame in the read.
  if (frame.size() < offload::kMaxFrame) return Fail("short buffer");
  if (!enter()) return Fail(endOfInput());
  auto n = readFrame(ctx, frame);
  leave();
  return n;
}

Result<std::vector<std::uint8_t>> Link::Next(const Context& ctx) {
  if (!enter()) return Fail(endOfInput());
  // One frame buffer per thread avoids a 64 KB allocation on every call.
  thread_local std::vector<std::uint8_t> frame(offload::kMaxFrame);
  Result<std::vector<std::uint8_t>> result;
  for (;;) {
    auto n = readFrame(ctx, frame);
    if (!n) {
      result = std::unexpected(n.error());
      break;
    }
    bool got = false;
    // Only the first packet is taken; deliver queues the others for the next reads.
    auto take = [&](std::span<const std::uint8_t> packet) {
      if (got) return false;
      result = std::vector<std::uint8_t>(packet.begin(), packet.end());
      return got = true;
    };
    // A frame the kernel made that does not cut is dropped like a corrupt packet.
    if (deliver(std::span(frame).first(*n), take) && got) break;
  }
  leave();
  return result;
}

Result<std::size_t> Link::NextBatch(const Context& ctx, std::span<const std::span<std::uint8_t>> bufs,
                                    std::span<std::size_t> sizes, std::size_t offset) {
  if (bufs.empty() || sizes.size() < bufs.size()) return Fail("short buffer");
  if (!enter()) return Fail(endOfInput());
  thread_local std::vector<std::uint8_t> frame(offload::kMaxFrame);
  Result<std::size_t> result;
  for (;;) {
    auto n = readFrame(ctx, frame);
    if (!n) {
      result = std::unexpected(n.error());
      break;
    }
    std::size_t count = 0, lost = 0;
    // Each accepted packet fills the next buffer at offset. A packet too big for its buffer is
    // counted as lost and skipped, returning true so it isn't queued. The next packet then tries
    // that same buffer. Once every buffer is full, the rest are queued. For example, three buffers
    // and five segments give a result of 3, with 2 segments queued.
    auto take = [&](std::span<const std::uint8_t> packet) {
      if (count == bufs.size()) return false;
      if (offset > bufs[count].size() || packet.size() > bufs[count].size() - offset) {
        ++lost;
        return true;
      }
      std::copy(packet.begin(), packet.end(), bufs[count].begin() + static_cast<std::ptrdiff_t>(offset));
      sizes[count++] = packet.size();
      return true;
    };
    // A frame that won't cut is dropped, and the loop reads the next one.
    if (!deliver(std::span(frame).first(*n), take)) continue;
    if (count > 0) {
      result = count;
      break;
    }
    // Every packet of the frame was too big and nothing was copied, so the caller learns its
    // buffers are short; those packets are not kept.
    if (lost > 0) {
      result = Fail("short buffer");
      break;
    }
  }
  leave();
  return result;
}

void Link::Close() {
  // exchange makes only the first Close do the work.
  if (closed_.exchange(true)) return;
  // The signal wakes readers blocked in poll, so the wait below doesn't hang on them.
  closed_event_.Signal();
  for (int active = active_.load(); active != 0; active = active_.load()) active_.wait(active);
  tun_.Reset();
}

}  // namespace ostrevane::platform::netstack
