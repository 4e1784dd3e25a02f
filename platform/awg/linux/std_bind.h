#pragma once

// The standard UDP bind over Linux sockets: one IPv4 and one IPv6 socket (IPV6_V6ONLY) on the
// same port, batched receive (recvmmsg, with UDP receive coalescing when the kernel has it) and
// send (UDP segmentation offload when the kernel has it, sendmmsg otherwise), and per-family
// pinning with SO_BINDTOIFINDEX. Either offload falls back to the plain calls when refused.
//
// Sockets are shared with the receive functions, so a receive still running when Close returns
// keeps its descriptor valid; Close shuts the sockets down, which wakes it.

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "platform/awg/udp_bind.h"

namespace ostrevane::platform::awg {

class StdUdpBind final : public UdpBind, public InterfaceBinding {
 public:
  struct Options {
    bool gro = true;  // coalesced receive; off: one datagram per read
    bool gso = true;  // segmented send; off: sendmmsg only
  };
  StdUdpBind() : StdUdpBind(Options{}) {}
  explicit StdUdpBind(Options options);
  ~StdUdpBind() override;

  Result<OpenedBind> Open(std::uint16_t port) override;
  Status Close() override;
  Status SetMark(std::uint32_t) override { return Ok(); }
  Status Send(std::span<const std::span<const std::uint8_t>> bufs, const Endpoint& endpoint) override;
  Result<Endpoint> ParseEndpoint(std::string_view text) override { return Endpoint::Parse(text); }
  std::size_t BatchSize() const override { return 64; }
  InterfaceBinding* Binding() override { return this; }

  Status BindSocketToInterface4(std::uint32_t if_index, bool blackhole) override;
  Status BindSocketToInterface6(std::uint32_t if_index, bool blackhole) override;

  struct Socket;

 private:
  struct Family {
    std::shared_ptr<Socket> socket;
    std::uint32_t if_index = 0;
    std::atomic<bool> blackhole{false};
  };
  Status bindFamily(Family& family, std::uint32_t if_index, bool blackhole);
  Status sendOn(Socket& socket, std::span<const std::span<const std::uint8_t>> bufs, const Endpoint& endpoint);

  const Options options_;
  std::shared_mutex mu_;  // Open/Close exclusive, Send shared
  Family v4_, v6_;
  std::atomic<bool> gso_{true};
};

}  // namespace ostrevane::platform::awg
