#pragma once

// The tunnel device's UDP transport with every socket pinned to the physical network, so the
// tunnel's own encrypted traffic never loops back into the tunnel. Every operation passes to the
// standard bind inside; Open pins its sockets as soon as they exist.

#include <cstdint>
#include <memory>

#include "platform/awg/udp_bind.h"

namespace ostrevane::tunnel {

// The physical interfaces to pin to, per family; 0 when the physical network lacks the family
// (that family's socket then discards what it would send).
struct PhysicalInterfaces {
  std::uint32_t ipv4_index = 0;
  std::uint32_t ipv6_index = 0;
};

class ProtectedBind final : public platform::awg::UdpBind {
 public:
  ProtectedBind(std::unique_ptr<platform::awg::UdpBind> inner, PhysicalInterfaces physical)
      : inner_(std::move(inner)), physical_(physical) {}

  // Opens the inner bind and pins it; a bind that cannot pin ("transport cannot bind physical
  // interface") or whose pinning fails for a family the network has ("physical transport binding
  // failed") is closed again.
  Result<platform::awg::OpenedBind> Open(std::uint16_t port) override;
  Status Close() override { return inner_->Close(); }
  Status SetMark(std::uint32_t mark) override { return inner_->SetMark(mark); }
  Status Send(std::span<const std::span<const std::uint8_t>> bufs, const platform::awg::Endpoint& endpoint) override {
    return inner_->Send(bufs, endpoint);
  }
  Result<platform::awg::Endpoint> ParseEndpoint(std::string_view text) override { return inner_->ParseEndpoint(text); }
  std::size_t BatchSize() const override { return inner_->BatchSize(); }
  platform::awg::InterfaceBinding* Binding() override { return inner_->Binding(); }

 private:
  std::unique_ptr<platform::awg::UdpBind> inner_;
  PhysicalInterfaces physical_;
};

}  // namespace ostrevane::tunnel
