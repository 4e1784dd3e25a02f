#pragma once

// The runtime configuration payload a tunnel profile carries as a JSON text, and its decoding.
//
// The payload is a JSON object of at most 1,048,576 bytes, decoded leniently (lenient_json.h):
//   settings    the AmneziaWG settings text in the device's key=value form, 1 to 900,000 bytes
//   addresses   1 to 8 interface addresses in prefix form, not loopback, unspecified, multicast
//               or synthetic
//   routes      at most 256 prefixes routed into the tunnel; none means 0.0.0.0/0 and ::/0
//   dnsServers  at most 8 plain addresses reached through the tunnel, not unspecified,
//               multicast or synthetic (loopback is accepted); none means 1.1.1.1 and 9.9.9.9
//   mtu         576 to 9000; absent or 0 means 1280

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/wipe.h"
#include "platform/netaddr/netaddr.h"

namespace ostrevane::tunnel {

inline constexpr size_t kMaxPayloadBytes = 1'048'576;
inline constexpr size_t kMaxSettingsBytes = 900'000;
inline constexpr int64_t kDefaultMtu = 1280;
inline constexpr int64_t kMinMtu = 576;
inline constexpr int64_t kMaxMtu = 9000;
inline constexpr size_t kMaxInterfaceAddresses = 8;
inline constexpr size_t kMaxRoutes = 256;
inline constexpr size_t kMaxTunnelDnsServers = 8;

// The decoded payload. It holds the device's private key inside `settings`: the manager drops it
// at teardown and never shows or logs it.
struct runtimeConfig {
  std::string settings;
  std::vector<std::string> addresses;   // as given
  std::vector<std::string> routes;      // as given (empty when the payload names none)
  std::vector<std::string> dnsServers;  // defaulted to 1.1.1.1 and 9.9.9.9
  int64_t mtu = 0;                      // defaulted to 1280

  bool operator==(const runtimeConfig&) const = default;
};

struct ParsedRuntime {
  // The interface addresses in the given order, host bits kept.
  std::vector<netaddr::Prefix> addresses;
  // The routes in the given order with host bits kept, or 0.0.0.0/0 and ::/0.
  std::vector<netaddr::Prefix> routes;
  runtimeConfig config;
};

using ostrevane::Wipe;
// Overwrites the private key and empties the whole value.
inline void Wipe(ParsedRuntime& parsed) {
  Wipe(parsed.config.settings);
  parsed = {};
}

// Decodes and checks the payload, first failure wins: "invalid runtime configuration" (size,
// shape, settings size), "invalid tunnel parameters" (mtu and list sizes), "invalid tunnel
// address", "invalid tunnel route", "invalid tunnel DNS". These texts stay internal; the manager
// answers every failure with "invalid_profile" / "Не удалось прочитать конфигурацию подключения".
[[nodiscard]] Result<ParsedRuntime> parseRuntime(std::string_view payload);

}  // namespace ostrevane::tunnel
