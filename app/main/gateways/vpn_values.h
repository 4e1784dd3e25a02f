#pragma once

// The UI application's reading of the native side's connection status and physical network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/connection_diagnostics/connection_diagnostics.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

enum class VpnConnectionStage { disconnected, preparing, bootstrap, routing, ready, connected, disconnecting, error };

enum class NetworkTransportKind { unknown, wifi, mobile, ethernet, other };

std::string_view stageName(VpnConnectionStage stage);
std::string_view transportName(NetworkTransportKind kind);
// Trimmed and lower-cased; any other text gives unknown.
NetworkTransportKind transportFromWire(std::string_view text);

struct PhysicalNetworkContext {
  std::string identity;  // "" when not known
  NetworkTransportKind transport = NetworkTransportKind::unknown;

  bool isKnown() const { return !identity.empty() && identity != "unknown" && transport != NetworkTransportKind::unknown; }
  static PhysicalNetworkContext unknownContext() { return {}; }
  bool operator==(const PhysicalNetworkContext&) const = default;
};

// The values a caller knows about its own request, kept when the answer does not carry them.
struct RequestValues {
  std::optional<std::string> profileId;
  std::optional<std::string> requestId;
  std::optional<bool> isProbe;
  bool directReply = false;
};

struct VpnConnectionSnapshot {
  VpnConnectionStage stage = VpnConnectionStage::disconnected;
  std::string detail = "Отключено";
  std::int64_t rxBytes = 0;
  std::int64_t txBytes = 0;
  std::int64_t lastHandshakeAtMillis = 0;
  std::optional<std::int64_t> probeLatencyMs;  // at least 1
  NetworkTransportKind networkTransport = NetworkTransportKind::unknown;
  std::optional<std::string> requestedProfileId;
  std::optional<std::string> requestedRequestId;
  std::optional<bool> requestedIsProbe;
  std::optional<std::string> networkIdentity;  // never empty
  std::optional<std::int64_t> probeMeasuredAtMillis;
  bool directReply = false;
  std::optional<bool> confirmed;
  std::optional<ConnectionDiagnostics> diagnostics;  // only with stage error

  static VpnConnectionSnapshot disconnectedSnapshot() { return {}; }
  static VpnConnectionSnapshot localError(std::string detail);
  static VpnConnectionSnapshot fromNative(const Json& value, const RequestValues& request = {});
};

// The message when it may be shown to the user, else the fallback: technical phrases, host
// names and IPv4 addresses with a port never are.
std::string publicVpnErrorMessage(const std::optional<std::string>& message, const std::string& fallback);

// The lenient integer: an integer unchanged, another number truncated toward zero, a text trimmed
// and parsed as a decimal integer; anything else absent.
std::optional<std::int64_t> lenientInt(const Json* value);

}  // namespace ostrevane::app
