/*
 * Builds the server list once with port 53 added and, per dial, walks it from a start index taken
 * from a shared atomic counter, returning the first connection the dial function gives.
 */
#include "site-routing/dns/round_robin.h"

namespace ostrevane::siterouting {

namespace {

std::vector<netaddr::AddrPort> WithPort(const std::vector<netaddr::Addr>& servers) {
  std::vector<netaddr::AddrPort> out;
  out.reserve(servers.size());
  for (const netaddr::Addr& server : servers) out.emplace_back(server, kDnsPort);
  return out;
}

}  // namespace

RoundRobinDialer::RoundRobinDialer(std::vector<netaddr::Addr> servers, DialFunc dial, std::string no_servers_text)
    : servers_(WithPort(servers)), dial_(std::move(dial)), no_servers_text_(std::move(no_servers_text)) {}

Result<UniqueFd> RoundRobinDialer::Dial(const ContextPtr& ctx, Network network) {
  if (servers_.empty()) return Fail(no_servers_text_);
  uint64_t k = counter_.fetch_add(1) + 1;
  size_t n = servers_.size();
  // With three servers, dials 1 to 4 start at indexes 0, 1, 2 and 0; a dial advances the counter
  // even when it fails.
  size_t start = static_cast<size_t>((k - 1) % n);
  Error last("dns dial failed");
  for (size_t i = 0; i < n; ++i) {
    auto conn = dial_(ctx, network, servers_[(start + i) % n]);
    if (conn) return conn;
    last = std::move(conn.error());
    if (ctx->Done()) break;
  }
  return Fail(std::move(last));
}

}  // namespace ostrevane::siterouting
