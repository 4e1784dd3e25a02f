#pragma once

// The connect arguments that cross into the tunnel manager: `ConnectArgs`, the arguments of
// `connect` on ostrevane/vpn, with the broker's `SiteRouting` settings inside. Both are JSON
// objects decoded leniently (lenient_json.h): absent keys take the zero value, unknown keys are
// ignored, key names match regardless of letter case.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::tunnel {

// The public error code of malformed connect arguments and payloads, with its two messages.
inline constexpr std::string_view kInvalidProfileCode = "invalid_profile";
inline constexpr std::string_view kInvalidArgumentsMessage = "Некорректные параметры подключения";
inline constexpr std::string_view kUnreadablePayloadMessage = "Не удалось прочитать конфигурацию подключения";

inline constexpr size_t kMaxConnectIdBytes = 256;
inline constexpr size_t kMaxExcludedDomains = 256;

struct SiteRouting {
  // Site routing on; when false the two other fields are not used.
  bool enabled = false;
  // Names under ru, xn--p1ai and su leave through the physical network.
  bool bypassRussianDomains = false;
  // Names that, with everything under them, leave through the physical network.
  std::vector<std::string> excludedDomains;

  bool operator==(const SiteRouting&) const = default;
};

struct ConnectArgs {
  std::string profileId;             // local id of the profile; copied into the status
  std::string profileName;           // kept with the connection, not interpreted
  std::string protocol;              // kept with the connection, not interpreted
  std::string runtimeConfigPayload;  // the runtimeConfig JSON text (runtime.h)
  bool isProbe = false;              // copied into the status
  std::string requestId;             // id of this connect request; copied into the status
  SiteRouting siteRouting;           // written by the broker into every connect request

  bool operator==(const ConnectArgs&) const = default;
};

// Lenient decoding; null reads as the zero record. A value that is neither null nor an object,
// or a field of the wrong type, fails with the public error "invalid_profile" / "Некорректные параметры подключения".
[[nodiscard]] Result<ConnectArgs> DecodeConnectArgs(const nlohmann::json& value);
[[nodiscard]] Result<SiteRouting> DecodeSiteRouting(const nlohmann::json& value);

nlohmann::json EncodeConnectArgs(const ConnectArgs& args);
nlohmann::json EncodeSiteRouting(const SiteRouting& settings);

// The checks the manager makes before it looks at the payload: a profile id or request id over
// 256 bytes, or more than 256 excluded domains, fail with "invalid_profile" /
// "Некорректные параметры подключения".
[[nodiscard]] Status CheckConnectArgs(const ConnectArgs& args);

// The public error "invalid_profile" with one of the two messages above.
Error InvalidProfile(std::string_view message);

}  // namespace ostrevane::tunnel
