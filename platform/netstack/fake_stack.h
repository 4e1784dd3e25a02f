#pragma once

// An in-memory Stack for tests that need no root: what is injected is recorded, what the test
// sends comes out of Next. It cannot dial; the forwarders are kept for the test to call.
// Thread-safe.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/netstack/netstack.h"

namespace ostrevane::platform::netstack {

class FakeStack final : public Stack {
 public:
  using Packet = std::vector<std::uint8_t>;

  explicit FakeStack(int mtu = 1420) : mtu_(mtu) {}

  // The test's side: Send queues a packet for Next; Injected is everything injected so far.
  void Send(Packet packet);
  std::vector<Packet> Injected() const;
  bool closed() const;
  // The last handlers installed (empty when none).
  TCPHandler tcp_handler() const;
  UDPHandler udp_handler() const;

  Status Inject(std::span<const std::uint8_t> packet) override;
  Result<std::vector<std::uint8_t>> Next(const Context& ctx) override;
  Result<std::unique_ptr<conn::Conn>> DialTCP(const Context& ctx, const netaddr::AddrPort& to) override;
  Result<std::unique_ptr<conn::Conn>> DialUDP(const netaddr::AddrPort& to) override;
  void SetTCPForwarder(TCPForwarderOptions options, TCPHandler handler) override;
  void SetUDPForwarder(UDPHandler handler) override;
  int MTU() const override { return mtu_; }
  void Close() override;

 private:
  const int mtu_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Packet> outgoing_;    // guarded by mu_
  std::vector<Packet> injected_;   // guarded by mu_
  TCPHandler tcp_handler_;         // guarded by mu_
  UDPHandler udp_handler_;         // guarded by mu_
  bool closed_ = false;            // guarded by mu_
};

}  // namespace ostrevane::platform::netstack
