/*
 * Builds and edits one home-screen location: a fixed entry for an empty server list, copies that
 * apply a LocationChanges, the identity text a ping result is tied to, the AWG check on the
 * protocol text, and the online label taken from telemetry.
 */
#include "app/main/gateways/location.h"

#include <array>
#include <cctype>

#include "app/support/json_values.h"

namespace ostrevane::app {

std::string_view probeStateName(PingProbeState state) {
  // Indexed by the enum's value, so these names must stay in the enum's declaration order.
  static constexpr std::array<std::string_view, 4> kNames = {"unknown", "checking", "reachable", "unreachable"};
  return kNames[static_cast<std::size_t>(state)];
}

LocationModel LocationModel::placeholder() {
  LocationModel m;
  m.profileId = "no-active-server";
  m.countryName = "Нет серверов";
  m.city = "обновите список";
  m.quality = PingQuality::offline;
  m.protocol = "demo";
  m.isAvailable = false;
  return m;
}

LocationModel LocationModel::copyWith(const LocationChanges& c) const {
  LocationModel m = *this;
  if (c.isProbeContextCurrent) m.isProbeContextCurrent = *c.isProbeContextCurrent;
  if (c.pingMs) m.pingMs = c.pingMs;
  if (c.clearPingMs) m.pingMs.reset();
  if (c.probeNetwork) m.probeNetwork = *c.probeNetwork;
  if (c.probeReason) m.probeReason = *c.probeReason;
  if (c.probeState) m.probeState = *c.probeState;
  if (c.probedAt) m.probedAt = c.probedAt;
  if (c.clearProbedAt) m.probedAt.reset();
  if (c.quality) m.quality = *c.quality;
  if (c.recommended) m.recommended = *c.recommended;
  // Every copy gets route "direct", whatever the source held.
  m.route = "direct";
  return m;
}

std::string LocationModel::probeConfigurationIdentity() const {
  // A stored identity, which locationFromProfile fills from the profile, takes precedence;
  // otherwise the text is the JSON array [protocol, host, port, fingerprint or null].
  if (!configurationIdentity.empty()) return configurationIdentity;
  Json identity = Json::array({protocol, host, port});
  identity.push_back(configFingerprint ? Json(*configFingerprint) : Json(nullptr));
  return compactJson(identity);
}

bool LocationModel::usesAwgTransport() const {
  std::string letters;
  for (unsigned char c : protocol) {
    char lower = static_cast<char>(std::tolower(c));
    // Only ASCII letters and digits survive, lowercased, so "Amnezia-WG 2" becomes "amneziawg2",
    // which contains "awg".
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) letters.push_back(lower);
  }
  return letters.find("awg") != std::string::npos || letters.find("amneziawg") != std::string::npos;
}

std::string LocationModel::onlineLabel(Instant now) const {
  std::string label = telemetry ? telemetry->labelAt(now) : std::string();
  // Falls back to fixed text when there is no telemetry or its label is empty.
  return label.empty() ? "Нет данных об онлайне" : label;
}

}  // namespace ostrevane::app
