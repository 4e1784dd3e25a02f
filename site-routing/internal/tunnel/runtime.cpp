#include "site-routing/internal/tunnel/runtime.h"

#include <nlohmann/json.hpp>

#include "site-routing/internal/tunnel/lenient_json.h"
#include "site-routing/policy/synthetic.h"

namespace ostrevane::tunnel {
namespace {

using netaddr::Addr;
using netaddr::Prefix;

// Ordered, so that of several keys differing only in letter case the last one written wins. The
// payload holds the private key: every block the reader fills (its token buffer as it grows, the
// values it keeps) is wiped before it goes back.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretText, bool, std::int64_t, std::uint64_t,
                                  double, WipingAllocator>;

// The reader also keeps a raw copy of the text since its last token began, for error messages,
// in a growing buffer on the default allocator that no option reaches. The payload is read as the
// middle item of a list between two strings longer than it: the first makes that buffer large
// enough that it never moves while the payload's tokens are in it, the last writes over every byte
// they left there before it goes back.
Json ReadPayload(std::string_view payload) {
  const std::size_t padding = payload.size() + 2;
  SecretText framed;
  framed.reserve(payload.size() + 2 * padding + 12);
  framed += "[\"";
  framed.append(padding, ' ');
  framed += "\",";
  framed += payload;
  framed += ",\"";
  framed.append(padding, ' ');
  framed += "\"]";
  Json list = Json::parse(framed, nullptr, false);
  if (list.is_discarded() || !list.is_array() || list.size() != 3) return Json(nlohmann::json::value_t::discarded);
  return std::move(list[1]);
}

bool DecodeShape(std::string_view payload, runtimeConfig& config) {
  if (payload.size() > kMaxPayloadBytes) return false;
  const Json json = ReadPayload(payload);
  if (json.is_discarded() || !json.is_object()) return false;
  return lenient::Read(lenient::Find(json, "settings"), config.settings) &&
         lenient::Read(lenient::Find(json, "addresses"), config.addresses) &&
         lenient::Read(lenient::Find(json, "routes"), config.routes) &&
         lenient::Read(lenient::Find(json, "dnsServers"), config.dnsServers) &&
         lenient::Read(lenient::Find(json, "mtu"), config.mtu);
}

bool ParametersInRange(const runtimeConfig& config) {
  return config.mtu >= kMinMtu && config.mtu <= kMaxMtu && !config.addresses.empty() &&
         config.addresses.size() <= kMaxInterfaceAddresses && config.routes.size() <= kMaxRoutes &&
         config.dnsServers.size() <= kMaxTunnelDnsServers;
}

Result<std::vector<Prefix>> InterfaceAddresses(const std::vector<std::string>& texts) {
  std::vector<Prefix> prefixes;
  for (const std::string& text : texts) {
    auto prefix = Prefix::Parse(text);
    if (!prefix) return Fail("invalid tunnel address");
    const Addr& addr = prefix->addr();
    if (addr.IsLoopback() || addr.IsUnspecified() || addr.IsMulticast() || siterouting::IsFake(addr.Unmap())) {
      return Fail("invalid tunnel address");
    }
    prefixes.push_back(*prefix);
  }
  return prefixes;
}

Result<std::vector<Prefix>> Routes(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<Prefix>{Prefix::Parse("0.0.0.0/0").value(), Prefix::Parse("::/0").value()};
  std::vector<Prefix> prefixes;
  for (const std::string& text : texts) {
    auto prefix = Prefix::Parse(text);
    if (!prefix) return Fail("invalid tunnel route");
    prefixes.push_back(*prefix);
  }
  return prefixes;
}

Status CheckDnsServers(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    auto addr = Addr::Parse(text);
    if (!addr || addr->IsUnspecified() || addr->IsMulticast() || siterouting::IsFake(addr->Unmap())) {
      return Fail("invalid tunnel DNS");
    }
  }
  return Ok();
}

Status Check(std::string_view payload, ParsedRuntime& parsed) {
  runtimeConfig& config = parsed.config;
  if (!DecodeShape(payload, config)) return Fail("invalid runtime configuration");
  if (config.settings.empty() || config.settings.size() > kMaxSettingsBytes) {
    return Fail("invalid runtime configuration");
  }
  if (config.mtu == 0) config.mtu = kDefaultMtu;
  if (!ParametersInRange(config)) return Fail("invalid tunnel parameters");

  auto addresses = InterfaceAddresses(config.addresses);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  auto routes = Routes(config.routes);
  if (!routes) return std::unexpected(std::move(routes.error()));
  if (config.dnsServers.empty()) config.dnsServers = {"1.1.1.1", "9.9.9.9"};
  if (auto dns = CheckDnsServers(config.dnsServers); !dns) return std::unexpected(std::move(dns.error()));

  parsed.addresses = std::move(*addresses);
  parsed.routes = std::move(*routes);
  return Ok();
}

}  // namespace

Result<ParsedRuntime> parseRuntime(std::string_view payload) {
  ParsedRuntime parsed;
  if (auto checked = Check(payload, parsed); !checked) {
    // The settings may have been decoded before the payload was refused.
    Wipe(parsed.config.settings);
    return std::unexpected(std::move(checked.error()));
  }
  return parsed;
}

}  // namespace ostrevane::tunnel

