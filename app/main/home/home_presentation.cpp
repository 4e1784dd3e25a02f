/*
 * Turns connection snapshots, location probe results and subscription sessions into the strings
 * and flags the home screen shows, keeping no state of its own. The hero card's texts follow the
 * connection stage alone. A location's latency column checks availability first, then the probe
 * state, and labels a measurement with its network kind unless the measurement is old. A group's
 * expiry line depends on whether the group is a subscription and on what the subscription
 * presentation reports for its session.
 */
#include "app/main/home/home_presentation.h"

#include "app/session/subscription_presentation.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// Age past which a measurement counts as old. A measurement exactly this old still counts as
// current, because isOld compares with a strict less-than.
constexpr auto kOldMeasurement = std::chrono::seconds(900);
// Compared against the whole label from SubscriptionExpiryPresentation. A session whose
// presentation yields this text therefore gets the same line as one with no presentation at all.
constexpr char kNoExpiry[] = "Срок не указан";

// Any kind outside the three named ones, such as other, falls to the generic label.
std::string networkLabel(NetworkTransportKind kind) {
  switch (kind) {
    case NetworkTransportKind::wifi: return "Wi-Fi";
    case NetworkTransportKind::mobile: return "моб. сеть";
    case NetworkTransportKind::ethernet: return "кабель";
    default: return "эта сеть";
  }
}

// A measurement is old when its probe context is no longer current, or when it has a probe time
// earlier than now minus 900 s. A missing probedAt alone never makes it old. Example: probed 960 s
// ago is old; probed 900 s ago is current.
bool isOld(const LocationModel& location, Instant now) {
  return !location.isProbeContextCurrent || (location.probedAt && *location.probedAt < now - kOldMeasurement);
}

}  // namespace

bool isUpStage(VpnConnectionStage stage) {
  return stage == VpnConnectionStage::ready || stage == VpnConnectionStage::connected;
}

bool isTransitionalStage(VpnConnectionStage stage) {
  return stage == VpnConnectionStage::preparing || stage == VpnConnectionStage::bootstrap ||
         stage == VpnConnectionStage::routing || stage == VpnConnectionStage::disconnecting;
}

// Only connected drops the snapshot's detail; disconnected replaces it with a fixed hint, and
// every other stage passes it through. Only error sets offersErrorDetails. Every stage not named
// here, including preparing, bootstrap, routing and disconnecting, gets the connecting texts.
HeroTexts heroTextsFor(const VpnConnectionSnapshot& snapshot) {
  switch (snapshot.stage) {
    case VpnConnectionStage::connected: return {"Соединение\nактивно", "Подключено", "Тунель подключен", std::nullopt};
    case VpnConnectionStage::ready: return {"Канал\nготов", "готов", "канал подготовлен", snapshot.detail};
    case VpnConnectionStage::disconnected:
      return {"Отключено", "Отключено", "режим маршрута", "Нажмите кнопку, чтобы включить."};
    case VpnConnectionStage::error:
      return {"Ошибка\nсоединения", "ошибка", "требуется повтор", snapshot.detail, true};
    default: return {"Подключение\nк сети", "проверка", "готовим маршрут", snapshot.detail};
  }
}

LatencyText latencyTextFor(const LocationModel& location, bool pingBusy, Instant now) {
  // Unavailability wins over every probe state and over pingBusy.
  if (!location.isAvailable) return {"тех", "работы", LatencyTone::muted};
  // Computed before the switch, but only the reachable and unreachable branches use it.
  const std::string measured = isOld(location, now) ? "прошлый замер" : networkLabel(location.probeNetwork);
  switch (location.probeState) {
    case PingProbeState::checking:
      // A pending probe shows progress only while a batch runs; otherwise it reads as not yet
      // checked.
      if (pingBusy) return {"...", "проверка", LatencyTone::muted};
      return {"—", "не проверен", LatencyTone::pending};
    case PingProbeState::reachable:
      // Example: pingMs 42, measured on Wi-Fi within 15 minutes, gives the value "42 мс" with the
      // label Wi-Fi and a good tone.
      if (location.pingMs) return {std::to_string(*location.pingMs) + " мс", measured, LatencyTone::good};
      return {"да", measured, LatencyTone::good};
    case PingProbeState::unreachable: return {"нет", measured, LatencyTone::bad};
    // unknown leaves the switch for the shared tail, whose label depends only on probeReason being
    // exactly no_response.
    case PingProbeState::unknown: break;
  }
  return {"—", location.probeReason == "no_response" ? "нет ответа" : "не проверен", LatencyTone::pending};
}

// Non-subscription groups get a fixed label without the session being consulted. Expiry wins over
// status. Only an unexpired session whose status, once trimmed and lowercased, equals active gets
// the "Действует до" wording, so " Active " qualifies while suspended gets the plain "Срок до"
// wording.
ExpiryLine expiryLineFor(const LocationSubscriptionGroup& group, Instant now) {
  if (!group.isSubscription) return {"Конфигурация"};
  auto expiry = SubscriptionExpiryPresentation::forSession(group.session, now);
  if (!expiry || expiry->expiresLabel == kNoExpiry) return {kNoExpiry};
  if (expiry->isExpired) return {"Истекла " + expiry->expiresLabel, true};
  if (group.session && asciiLower(trimText(group.session->status)) == "active") return {"Действует до " + expiry->expiresLabel};
  return {"Срок до " + expiry->expiresLabel};
}

// Joins the build's service host with the account path and adds no scheme.
std::string accountPageText() { return std::string(build::kServiceHost) + "/account/"; }

}  // namespace ostrevane::app
