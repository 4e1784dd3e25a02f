/*
 * Declares a location's fields, the probe state and quality enums, and the partial update that
 * copyWith applies. Profile-derived fields such as country, host, port and identity are set once
 * from a stored profile. Probe fields (state, ping, time, network, reason, current context) and
 * the recommendation flag change afterwards through LocationChanges.
 */
#pragma once

// One selectable location of the home screen, made from one stored tunnel profile.

#include <cstdint>
#include <optional>
#include <string>

#include "app/awg2_subscription/server_telemetry.h"
#include "app/main/gateways/vpn_values.h"
#include "app/support/iso8601.h"

namespace ostrevane::app {

// probeStateName indexes its names by these values, so this order is fixed.
enum class PingProbeState { unknown, checking, reachable, unreachable };
enum class PingQuality { good, ok, offline };

std::string_view probeStateName(PingProbeState state);

// What copyWith replaces; clearPingMs and clearProbedAt win over the values they clear.
struct LocationChanges {
  bool clearPingMs = false;
  bool clearProbedAt = false;
  std::optional<bool> isProbeContextCurrent;
  std::optional<std::int64_t> pingMs;
  std::optional<NetworkTransportKind> probeNetwork;
  std::optional<std::string> probeReason;
  std::optional<PingProbeState> probeState;
  std::optional<Instant> probedAt;
  std::optional<PingQuality> quality;
  std::optional<bool> recommended;
};

struct LocationModel {
  // "UN" is also what countryAndCity gives a name that matches no keyword.
  std::string countryCode = "UN";
  std::string profileId;
  std::string profileName;
  std::string countryName;
  std::string city;
  std::optional<ServerOnlineTelemetry> telemetry;
  std::optional<std::int64_t> pingMs;
  PingQuality quality = PingQuality::ok;
  std::string host;
  int port = 0;
  std::string protocol;
  std::string route = "direct";
  bool recommended = false;
  // placeholder sets this false; the ranking then puts the location in the last band and never
  // recommends it.
  bool isAvailable = true;
  PingProbeState probeState = PingProbeState::unknown;
  std::string probeReason;
  NetworkTransportKind probeNetwork = NetworkTransportKind::unknown;
  std::optional<Instant> probedAt;
  // Filled by locationFromProfile; when empty, probeConfigurationIdentity builds one from
  // protocol, host, port and fingerprint.
  std::string configurationIdentity;
  std::optional<std::string> configFingerprint;
  // The ranking's isFresh counts a location as fresh only while this is true.
  bool isProbeContextCurrent = true;

  static LocationModel placeholder();
  LocationModel copyWith(const LocationChanges& changes) const;
  std::string probeConfigurationIdentity() const;
  bool usesAwgTransport() const;
  std::string onlineLabel(Instant now) const;
  // Defaulted, so it compares every field, telemetry included.
  bool operator==(const LocationModel&) const = default;
};

}  // namespace ostrevane::app
