#pragma once

// Spreads a resolver's connections over its servers: dial k (counting from 1) starts at server
// (k - 1) mod n and moves on to the next one while dials fail, so successive dials start at
// successive servers and a server that cannot be reached is skipped. Safe from many threads; the
// counter belongs to this object alone.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "site-routing/dns/transport.h"

namespace ostrevane::siterouting {

inline constexpr uint16_t kDnsPort = 53;

class RoundRobinDialer {
 public:
  // `servers` are addresses (port 53 is added); `no_servers_text` is the error when there are none.
  RoundRobinDialer(std::vector<netaddr::Addr> servers, DialFunc dial, std::string no_servers_text);

  // The first connection that succeeds; when all fail, the last error.
  [[nodiscard]] Result<UniqueFd> Dial(const ContextPtr& ctx, Network network);

 private:
  const std::vector<netaddr::AddrPort> servers_;
  const DialFunc dial_;
  const std::string no_servers_text_;
  std::atomic<uint64_t> counter_{0};
};

}  // namespace ostrevane::siterouting
