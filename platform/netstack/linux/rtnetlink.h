#pragma once

// The few rtnetlink requests a stack's namespace needs: links up with an MTU and queue length,
// addresses, routes (unicast through a link or local on loopback, in any table, optionally with a
// locked MTU) and fwmark rules. Each request waits for the kernel's acknowledgement.
//
// The socket belongs to the namespace of the thread that opens it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::platform::netstack {

class RouteNetlink {
 public:
  [[nodiscard]] static Result<RouteNetlink> Open();

  [[nodiscard]] Status SetLink(int ifindex, std::optional<std::uint32_t> mtu, std::optional<std::uint32_t> queue,
                               bool up);
  [[nodiscard]] Status AddAddress(int ifindex, const netaddr::Prefix& prefix);
  struct Route {
    netaddr::Prefix destination;
    int ifindex = 0;
    std::uint8_t table = 254;  // main
    bool local = false;        // type local (deliver here) instead of unicast
    std::optional<std::uint32_t> locked_mtu;
  };
  [[nodiscard]] Status AddRoute(const Route& route);
  [[nodiscard]] Status AddFwmarkRule(int family, std::uint32_t mark, std::uint8_t table, std::uint32_t priority);

 private:
  explicit RouteNetlink(UniqueFd fd) : fd_(std::move(fd)) {}
  [[nodiscard]] Status request(std::vector<std::uint8_t> message);

  UniqueFd fd_;
  std::uint32_t seq_ = 0;
};

}  // namespace ostrevane::platform::netstack
