/*
 * Implements the in-memory test Stack. Every member sits behind mu_, and changed_ wakes Next
 * whenever Send queues a packet, Close runs, or the caller's context is cancelled.
 */
#include "platform/netstack/fake_stack.h"

namespace ostrevane::platform::netstack {

void FakeStack::Send(Packet packet) {
  std::lock_guard lock(mu_);
  outgoing_.push_back(std::move(packet));
  changed_.notify_all();
}

std::vector<FakeStack::Packet> FakeStack::Injected() const {
  std::lock_guard lock(mu_);
  return injected_;
}

bool FakeStack::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

TCPHandler FakeStack::tcp_handler() const {
  std::lock_guard lock(mu_);
  return tcp_handler_;
}

UDPHandler FakeStack::udp_handler() const {
  std::lock_guard lock(mu_);
  return udp_handler_;
}

Status FakeStack::Inject(std::span<const std::uint8_t> packet) {
  std::lock_guard lock(mu_);
  // After Close, injections are refused and are not recorded.
  if (closed_) return Fail(Error("stack closed", ErrorKind::kClosed));
  injected_.emplace_back(packet.begin(), packet.end());
  return Ok();
}

Result<std::vector<std::uint8_t>> FakeStack::Next(const Context& ctx) {
  // Registered before taking the lock: a context that is done already runs it at once.
  std::stop_callback wake(ctx.Token(), [this] {
    std::lock_guard inner(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || !outgoing_.empty() || ctx.Done(); });
  // Closing wins over queued packets: once closed, Next returns end of input even if outgoing_
  // still holds packets.
  if (closed_) return Fail(Error("end of input", ErrorKind::kEndOfInput));
  // The queue is empty here, so the wait ended because the context finished, and its error is
  // returned.
  if (outgoing_.empty()) return std::unexpected(*ctx.Err());
  Packet packet = std::move(outgoing_.front());
  outgoing_.pop_front();
  return packet;
}

Result<std::unique_ptr<conn::Conn>> FakeStack::DialTCP(const Context&, const netaddr::AddrPort&) {
  return Fail("fake stack cannot dial");
}

Result<std::unique_ptr<conn::Conn>> FakeStack::DialUDP(const netaddr::AddrPort&) {
  return Fail("fake stack cannot dial");
}

// The options are ignored; only the handler is kept, for the test to call.
void FakeStack::SetTCPForwarder(TCPForwarderOptions, TCPHandler handler) {
  std::lock_guard lock(mu_);
  tcp_handler_ = std::move(handler);
}

void FakeStack::SetUDPForwarder(UDPHandler handler) {
  std::lock_guard lock(mu_);
  udp_handler_ = std::move(handler);
}

void FakeStack::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace ostrevane::platform::netstack
