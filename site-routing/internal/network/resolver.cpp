/*
 * Builds a stub resolver for one Physical. It parses each DNS text into an address and hands the
 * list to a round-robin dialer that opens its sockets through the physical dialer, so they are
 * pinned to the physical interfaces. The resolver's transport calls that dialer's Dial. Each call
 * builds a new dialer, so each resolver keeps its own rotation.
 */
#include "site-routing/internal/network/resolver.h"

#include "site-routing/dns/round_robin.h"
#include "site-routing/internal/network/dialer.h"

namespace ostrevane::network {

std::shared_ptr<const siterouting::StubResolver> Resolver(const Physical& physical,
                                                          siterouting::ResolverOptions options) {
  std::vector<netaddr::Addr> servers;
  for (const std::string& text : physical.DNS) {
    // A text that fails to parse is skipped; if none parse, the round-robin dialer gets no servers
    // and fails with its message.
    if (auto address = netaddr::Addr::Parse(text)) servers.push_back(*address);
  }
  auto dialer = std::make_shared<siterouting::RoundRobinDialer>(std::move(servers), PhysicalDialer(physical).AsDialFunc(),
                                                                "physical DNS unavailable");
  // The lambda holds the shared dialer, which keeps it and its rotation alive as long as the
  // resolver.
  return std::make_shared<const siterouting::StubResolver>(
      [dialer](const ContextPtr& ctx, siterouting::Network network) { return dialer->Dial(ctx, network); }, options);
}

}  // namespace ostrevane::network
