#include "site-routing/dial/address_list.h"

#include "site-routing/policy/synthetic.h"

namespace ostrevane::siterouting {
namespace {

// Unspecified, multicast and synthetic addresses never name a host we may reach.
bool unusable(const netaddr::Addr& addr) { return addr.IsUnspecified() || addr.IsMulticast() || IsFake(addr); }

Result<netaddr::Addr> parseOne(const std::string& text, bool allowPrefix) {
  auto plain = netaddr::Addr::Parse(text);
  if (plain) return plain->Unmap();
  if (!allowPrefix) return Fail("invalid address");
  auto prefix = netaddr::Prefix::Parse(text);
  if (!prefix) return Fail("invalid address");
  return prefix->addr().Unmap();
}

}  // namespace

Result<std::vector<netaddr::Addr>> parseAddressList(std::span<const std::string> texts, bool allowPrefix) {
  if (texts.size() > kMaxListAddresses) return Fail("too many addresses");
  std::vector<netaddr::Addr> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto addr = parseOne(text, allowPrefix);
    // Zones are rejected outright here, unlike in the physical DNS list.
    if (!addr || addr->HasZone() || unusable(*addr)) return Fail("invalid address");
    out.push_back(std::move(*addr));
  }
  return out;
}

Result<std::vector<netaddr::Addr>> parsePhysicalDNS(std::span<const std::string> texts) {
  if (texts.size() > kMaxListAddresses) return Fail("too many DNS servers");
  std::vector<netaddr::Addr> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto addr = netaddr::Addr::Parse(text);
    if (!addr) return Fail("invalid physical DNS");
    netaddr::Addr server = addr->Unmap();
    if (unusable(server)) return Fail("invalid physical DNS");
    // A zone names the link only for a link-local server; elsewhere it means nothing.
    if (server.HasZone() && !server.IsLinkLocalUnicast()) server = server.WithZone({});
    out.push_back(std::move(server));
  }
  return out;
}

Result<netaddr::AddrPort> endpoint(std::string_view address, std::uint16_t port) {
  std::string text(address);
  // Any colon is taken as IPv6 and wrapped in brackets. Text that already has them becomes
  // "[[::1]]:80" and fails to parse, as does an empty address, which becomes ":80".
  if (text.find(':') != std::string::npos) text = "[" + text + "]";
  text += ":" + std::to_string(port);
  return netaddr::AddrPort::Parse(text);
}

}  // namespace ostrevane::siterouting
