#include "site-routing/internal/tunnel/protected_bind.h"

namespace ostrevane::tunnel {

Result<platform::awg::OpenedBind> ProtectedBind::Open(std::uint16_t port) {
  auto opened = inner_->Open(port);
  if (!opened) return opened;
  platform::awg::InterfaceBinding* binding = inner_->Binding();
  if (!binding) {
    (void)inner_->Close();
    return Fail("transport cannot bind physical interface");
  }
  auto v4 = binding->BindSocketToInterface4(physical_.ipv4_index, physical_.ipv4_index == 0);
  auto v6 = binding->BindSocketToInterface6(physical_.ipv6_index, physical_.ipv6_index == 0);
  // A family the physical network lacks sends nothing anyway; its failure does not count.
  if ((!v4 && physical_.ipv4_index != 0) || (!v6 && physical_.ipv6_index != 0)) {
    (void)inner_->Close();
    return Fail("physical transport binding failed");
  }
  return opened;
}

}  // namespace ostrevane::tunnel
