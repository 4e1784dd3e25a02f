/*
 * Chooses the path for each new flow connection, and resolves the names behind synthetic addresses
 * to real destinations.
 */
#include "site-routing/dial/flow_dial.h"

#include "site-routing/policy/synthetic.h"

namespace ostrevane::siterouting {

Result<std::vector<netaddr::AddrPort>> resolveDestination(const ContextPtr& ctx, const StubResolver& resolver,
                                                          std::string_view name, std::uint16_t port) {
  auto addresses = resolver.LookupIP(ctx, name);
  if (!addresses) return Fail(std::move(addresses.error()));
  std::vector<netaddr::AddrPort> out;
  for (const netaddr::Addr& found : *addresses) {
    // Unmapping comes before the filters, so a mapped synthetic or unspecified answer is dropped
    // just like its IPv4 form. Invalid entries are skipped rather than failing the lookup.
    netaddr::Addr addr = found.Unmap();
    if (!addr.IsValid() || IsFake(addr) || addr.IsUnspecified() || addr.IsMulticast()) continue;
    out.emplace_back(std::move(addr), port);
  }
  if (out.empty()) return Fail("no usable destination");
  return out;
}

Result<std::unique_ptr<platform::conn::Conn>> flowDialer::dial(const ContextPtr& ctx, std::string_view network,
                                                               const netaddr::Addr& address,
                                                               std::uint16_t port) const {
  // Without a mapping, every address counts as real.
  std::optional<std::string> name = p_.mapping ? p_.mapping->Domain(address) : std::nullopt;
  if (!name) {
    if (IsFake(address)) return Fail("unknown synthetic address");
    return p_.tunnel.dial(ctx, network, netaddr::AddrPort(address, port));
  }
  // The policy is asked on every dial, so a change of policy applies to the name's next
  // connection. Both resolvers must be set, because they are dereferenced without a check.
  bool direct = Direct(p_.policy, *name);
  const StubResolver& resolver = direct ? *p_.physicalResolver : *p_.tunnelResolver;
  const ConnDialFunc& dial = direct ? p_.direct.dial : p_.tunnel.dial;
  auto destinations = resolveDestination(ctx, resolver, *name, port);
  if (!destinations) return Fail(std::move(destinations.error()));
  // resolveDestination never returns an empty list, so if every attempt fails this always ends up
  // holding a real attempt's error.
  Error last("no usable destination");
  for (const netaddr::AddrPort& to : *destinations) {
    auto conn = dial(ctx, network, to);
    if (conn) return conn;
    last = std::move(conn.error());
    // Once the context is done, no further destinations are tried and the latest error is
    // returned.
    if (ctx->Done()) break;
  }
  return Fail(std::move(last));
}

}  // namespace ostrevane::siterouting
