#pragma once

// The split DNS proxy. Every DNS flow that reaches the engine, whatever its destination, is
// answered here. Names that bypass the tunnel are resolved through the physical network's
// servers and their address answers replaced by the one synthetic address that stands for the
// name; every other name is forwarded unchanged to the profile's servers through the tunnel.
// Answer kinds that would leak a direct name's real addresses, or that the tunnel cannot carry,
// are answered empty.
//
// Threads: Handle runs for many queries at once; nothing here changes after construction and
// the mapping serialises its own allocations.

#include <cstdint>
#include <optional>
#include <span>

#include "site-routing/dns/dns_exchange.h"
#include "site-routing/mapping/mapping.h"
#include "site-routing/policy/policy.h"

namespace ostrevane::siterouting {

inline constexpr std::size_t kMaxDNSQuery = 65535;
inline constexpr std::uint32_t kSyntheticTTL = 30;

struct DNSProxy {
  const Policy* policy = nullptr;  // which names go direct; may be null (nothing does)
  Mapping* mapping = nullptr;      // synthetic addresses of direct names
  DNSExchange physical;            // the physical DNS servers, through the direct dialer
  DNSExchange tunnel;              // the tunnel DNS servers, through the tunnel
  bool disableIPv6 = false;        // the tunnel MTU is below 1280: no synthetic IPv6 answers
  bool tunnelIPv4Only = false;     // every tunnel address of the profile is IPv4

  // The answer to one query. Errors: "invalid DNS query" (65,536 bytes or more, undecodable, a
  // response, or not exactly one question), "invalid DNS answer", "invalid DNS TCP answer", the
  // exchanges' and the mapping's.
  [[nodiscard]] Result<dnsBytes> Handle(const ContextPtr& ctx, std::span<const std::uint8_t> query,
                                        bool viaTCP) const;
};

// A server-failure reply to `query`, or nothing when it does not decode or does not hold
// exactly one question (such bytes get no reply at all).
[[nodiscard]] std::optional<dnsBytes> dnsFailure(std::span<const std::uint8_t> query);

}  // namespace ostrevane::siterouting
