#pragma once

// One of the engine's two packet stacks: the inbound one (promiscuous and spoofing, no addresses)
// for the system's flows, and the outbound one that owns the tunnel addresses. A thin layer over
// platform/netstack that adds the checks and errors the engine relies on, the stack's own
// context (ended by Close, so pending dials end too) and the packet device's event queue.
//
// Threads: Inject, Next and Dial are safe from any number of threads; Close from any thread,
// once in effect. The engine installs its forwarders on stack() of the inbound stack.

#include <memory>
#include <string_view>

#include "platform/awg/packet_device.h"
#include "platform/base/context.h"
#include "platform/base/sync.h"
#include "platform/conn/conn.h"
#include "platform/netaddr/netaddr.h"
#include "platform/netstack/netstack.h"

namespace ostrevane::siterouting {

class packetStack {
 public:
  // Wraps a stack already made (tests pass a fake); sends the one "up" event.
  packetStack(std::unique_ptr<platform::netstack::Stack> s, int mtu);
  ~packetStack();
  packetStack(const packetStack&) = delete;
  packetStack& operator=(const packetStack&) = delete;

  // A raw IP packet as received on the stack's link. Errors: "empty packet", "invalid IP
  // version" (the version nibble is neither 4 nor 6), or the stack's own (closed).
  [[nodiscard]] Status Inject(std::span<const std::uint8_t> packet);
  // Packets in order, in-order TCP segments of one flow merged into GSO frames on the way. One
  // that Inject would refuse is left out and the rest still go in; returns how many went in.
  [[nodiscard]] std::size_t InjectBatch(std::span<const std::span<const std::uint8_t>> packets);
  // The next packet the stack sends (a copy), waiting for one; end of file (kEndOfInput) when
  // ctx ends or the stack is closed.
  [[nodiscard]] Result<std::vector<std::uint8_t>> Next(const Context& ctx);
  // The same by frames (platform/netstack's NextFrame and InjectFrame): GSO frames pass through
  // between the stack and an adapter with offloads. NextFrame ends like Next.
  [[nodiscard]] Status InjectFrame(const platform::offload::VirtioHeader& header, std::span<const std::uint8_t> packet);
  [[nodiscard]] Result<std::size_t> NextFrame(const Context& ctx, std::span<std::uint8_t> frame);
  // "tcp": a TCP connection from the stack to address:port, waiting under ctx (and the stack);
  // "udp": a connected UDP endpoint; any other network fails with "unsupported transport".
  [[nodiscard]] Result<std::unique_ptr<platform::conn::Conn>> Dial(const ContextPtr& ctx, std::string_view network,
                                                                   const netaddr::Addr& address, std::uint16_t port);
  // The same dial as a bare connected socket ("tcp" or "udp"), for the DNS resolvers; the
  // caller owns it. Waits under ctx and the stack like Dial.
  [[nodiscard]] Result<UniqueFd> DialSocket(const ContextPtr& ctx, std::string_view network,
                                            const netaddr::AddrPort& to);
  void Close();

  int mtu() const { return mtu_; }
  BlockingQueue<platform::awg::PacketDeviceEvent>& events() { return events_; }
  platform::netstack::Stack& stack() { return *s_; }

 private:
  std::unique_ptr<platform::netstack::Stack> s_;
  ContextPtr ctx_;
  CancelFunc cancel_;
  const int mtu_;
  BlockingQueue<platform::awg::PacketDeviceEvent> events_{1};
  Once once_;
};

// A stack with the tunnel addresses (each as /32 or /128; none for the inbound stack), the MTU,
// and for the inbound stack promiscuous and spoofing operation. Any failure of the stack's set-up
// is "stack setup: " and the stack's own error; nothing made is left behind.
[[nodiscard]] Result<std::shared_ptr<packetStack>> newPacketStack(const std::vector<netaddr::Addr>& addresses, int mtu,
                                                                  bool promiscuous,
                                                                  Clock* clock = &Clock::System());

}  // namespace ostrevane::siterouting
