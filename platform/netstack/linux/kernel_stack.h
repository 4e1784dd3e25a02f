#pragma once

// Stack on an isolated kernel network stack: a private namespace (namespace.h) configured by
// setup.h, its TUN seen through Link, and for promiscuous stacks the TCP and UDP forwarders.
//
// Inject sorts the packets of a promiscuous stack: the SYN of a new TCP flow goes to the TCP
// forwarder, a datagram to the UDP forwarder (which injects those of flows with an
// endpoint itself); everything else, later fragments included, goes straight to the kernel.
// InjectFrame passes TCP frames without SYN straight to the kernel, GSO and all; what the
// forwarders may take (SYN, UDP) is cut into plain packets first, since they hold and replay
// packets without a header.
//
// Close, in order: stop the forwarders (no new flows, waiting requests fail), close every
// connection, close the link (Next ends), end the namespace's thread.

#include "platform/base/sync.h"
#include "platform/conn/close_group.h"
#include "platform/netstack/linux/link.h"
#include "platform/netstack/linux/namespace.h"
#include "platform/netstack/linux/tcp_forwarder.h"
#include "platform/netstack/linux/udp_forwarder.h"
#include "platform/netstack/netstack.h"

namespace ostrevane::platform::netstack {

class KernelStack final : public Stack {
 public:
  [[nodiscard]] static Result<std::unique_ptr<KernelStack>> Make(const Options& options);
  ~KernelStack() override;

  Status Inject(std::span<const std::uint8_t> packet) override;
  Result<std::vector<std::uint8_t>> Next(const Context& ctx) override;
  Status InjectFrame(const offload::VirtioHeader& header, std::span<const std::uint8_t> packet) override;
  Result<std::size_t> NextFrame(const Context& ctx, std::span<std::uint8_t> frame) override;
  Result<std::size_t> NextBatch(const Context& ctx, std::span<const std::span<std::uint8_t>> bufs,
                                std::span<std::size_t> sizes, std::size_t offset) override;
  Result<std::unique_ptr<conn::Conn>> DialTCP(const Context& ctx, const netaddr::AddrPort& to) override;
  Result<std::unique_ptr<conn::Conn>> DialUDP(const netaddr::AddrPort& to) override;
  Result<UniqueFd> DialSocket(const Context& ctx, bool stream, const netaddr::AddrPort& to) override;
  void SetTCPForwarder(TCPForwarderOptions options, TCPHandler handler) override;
  void SetUDPForwarder(UDPHandler handler) override;
  int MTU() const override { return options_.mtu; }
  void Close() override;

 private:
  explicit KernelStack(const Options& options);
  // True when a forwarder took the packet.
  bool forward(std::span<const std::uint8_t> packet);
  static bool forwardable(std::span<const std::uint8_t> packet);
  Result<std::unique_ptr<conn::Conn>> dial(const Context* ctx, int type, const netaddr::AddrPort& to);

  const Options options_;
  std::unique_ptr<NetNamespace> ns_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<conn::CloseGroup> conns_ = std::make_shared<conn::CloseGroup>();
  std::shared_ptr<TCPForwarder> tcp_;
  std::shared_ptr<UDPForwarder> udp_;
  Once closed_;
};

}  // namespace ostrevane::platform::netstack
