#include "platform/netstack/linux/link.h"

#include <unistd.h>

#include <cerrno>

namespace ostrevane::platform::netstack {
namespace {

constexpr std::size_t kMaxPacket = 65535;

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

bool Link::enter() {
  active_.fetch_add(1);
  if (!closed_.load()) return true;
  leave();
  return false;
}

void Link::leave() {
  if (active_.fetch_sub(1) == 1) active_.notify_all();
}

Status Link::Inject(std::span<const std::uint8_t> packet) {
  if (!enter()) return Fail(Error("stack closed", ErrorKind::kClosed));
  ssize_t n;
  do {
    n = ::write(tun_.get(), packet.data(), packet.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  leave();
  if (n < 0) return FailErrno("inject", err);
  return Ok();
}

void Link::Emit(std::vector<std::uint8_t> packet) {
  if (closed_.load()) return;
  {
    std::lock_guard lock(mu_);
    emitted_.push_back(std::move(packet));
  }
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

Result<std::vector<std::uint8_t>> Link::Next(const Context& ctx) {
  if (!enter()) return Fail(endOfInput());
  thread_local std::vector<std::uint8_t> buf(kMaxPacket);
  Result<std::vector<std::uint8_t>> result;
  for (;;) {
    if (closed_.load()) {
      result = Fail(endOfInput());
      break;
    }
    std::vector<std::uint8_t> packet;
    if (popEmitted(packet)) {
      result = std::move(packet);
      break;
    }
    ssize_t n = ::read(tun_.get(), buf.data(), buf.size());
    if (n > 0) {
      auto got = std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n));
      if (IsMulticastPacket(got)) continue;
      result = std::vector<std::uint8_t>(got.begin(), got.end());
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      result = FailErrno("link read");
      break;
    }
    pollfd fds[3] = {{tun_.get(), POLLIN, 0}, {emitted_event_.fd(), POLLIN, 0}, {closed_event_.fd(), POLLIN, 0}};
    if (auto ok = conn::PollFor(fds, &ctx); !ok) {
      result = std::unexpected(ok.error());
      break;
    }
    if (fds[1].revents & POLLIN) emitted_event_.Drain();
  }
  leave();
  return result;
}

void Link::Close() {
  if (closed_.exchange(true)) return;
  closed_event_.Signal();
  for (int active = active_.load(); active != 0; active = active_.load()) active_.wait(active);
  tun_.Reset();
}

}  // namespace ostrevane::platform::netstack
