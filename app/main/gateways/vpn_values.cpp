/*
 * Turns the native side's JSON status reply into a VpnConnectionSnapshot, and maps stage and
 * transport names to and from their enums. fromNative reads each member through small tolerant
 * readers. A missing or ill-typed member therefore gives a default or the caller's RequestValues
 * instead of a failure. publicVpnErrorMessage separately decides whether error text may reach the
 * user.
 */
#include "app/main/gateways/vpn_values.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <charconv>
#include <cmath>

#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// Both arrays are indexed by the enum value in both directions, so the names must stay in the same
// order as VpnConnectionStage and NetworkTransportKind.
constexpr std::array<std::string_view, 8> kStageNames = {"disconnected", "preparing", "bootstrap",     "routing",
                                                          "ready",        "connected", "disconnecting", "error"};
constexpr std::array<std::string_view, 5> kTransportNames = {"unknown", "wifi", "mobile", "ethernet", "other"};

std::optional<std::string> textOf(const Json& object, std::string_view key) { return textForm(member(object, key)); }

// Text that is only whitespace counts as absent, e.g. "  " gives nullopt, so the caller's own
// value is used instead.
std::optional<std::string> trimmedNonEmpty(const Json& object, std::string_view key) {
  auto text = textOf(object, key);
  if (!text) return std::nullopt;
  std::string trimmed(trimText(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Only a JSON boolean counts: the string "true" or the number 1 gives nullopt.
std::optional<bool> boolOf(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

VpnConnectionStage stageFromText(const std::string& text) {
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    if (text == kStageNames[i]) return static_cast<VpnConnectionStage>(i);
  }
  // The engine's own transitional stage: the tunnel is being brought up or restored.
  if (text == "connecting") return VpnConnectionStage::routing;
  return VpnConnectionStage::disconnected;
}

}  // namespace

std::string_view stageName(VpnConnectionStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }
std::string_view transportName(NetworkTransportKind kind) { return kTransportNames[static_cast<std::size_t>(kind)]; }

NetworkTransportKind transportFromWire(std::string_view text) {
  // Matching ignores case through QString, e.g. " WiFi " becomes "wifi" and maps to wifi.
  std::string lowered = QString::fromUtf8(trimText(text).data(), qsizetype(trimText(text).size())).toLower().toStdString();
  for (std::size_t i = 0; i < kTransportNames.size(); ++i) {
    if (lowered == kTransportNames[i]) return static_cast<NetworkTransportKind>(i);
  }
  return NetworkTransportKind::unknown;
}

std::optional<std::int64_t> lenientInt(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) {
    // An unsigned value above INT64_MAX would wrap on conversion, so it is absent instead.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    double d = std::trunc(value->get<double>());
    // Truncation is toward zero, e.g. 3.9 gives 3 and -3.9 gives -3; NaN, infinities and
    // magnitudes past about 9.2e18 are dropped before the cast.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    std::string_view text = trimText(value->get_ref<const std::string&>());
    // from_chars takes no leading plus, so one is stripped here: " +42 " parses as 42.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t out = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Trailing text is rejected, e.g. "42ms" stops parsing at 'm' and gives nullopt; an empty
    // string gives nullopt too.
    if (err != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

VpnConnectionSnapshot VpnConnectionSnapshot::localError(std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = VpnConnectionStage::error;
  snapshot.detail = std::move(detail);
  return snapshot;
}

VpnConnectionSnapshot VpnConnectionSnapshot::fromNative(const Json& value, const RequestValues& request) {
  if (!value.is_object()) return disconnectedSnapshot();
  VpnConnectionSnapshot s;
  s.stage = stageFromText(textOf(value, "stage").value_or("disconnected"));
  s.detail = textOf(value, "detail").value_or("Отключено");
  // A latency of 0 or less is dropped, keeping the field's at-least-1 rule.
  if (auto latency = lenientInt(member(value, "probeLatencyMs")); latency && *latency >= 1) s.probeLatencyMs = latency;
  s.requestedProfileId = trimmedNonEmpty(value, "profileId");
  // Each requested value from the reply wins; the caller's RequestValues value fills in only when
  // the reply's value is missing or blank.
  if (!s.requestedProfileId) s.requestedProfileId = request.profileId;
  s.requestedRequestId = trimmedNonEmpty(value, "requestId");
  if (!s.requestedRequestId) s.requestedRequestId = request.requestId;
  s.requestedIsProbe = boolOf(value, "isProbe");
  if (!s.requestedIsProbe) s.requestedIsProbe = request.isProbe;
  s.networkIdentity = trimmedNonEmpty(value, "networkIdentity");
  s.probeMeasuredAtMillis = lenientInt(member(value, "probeMeasuredAtMillis"));
  s.confirmed = boolOf(value, "confirmed");
  s.rxBytes = lenientInt(member(value, "rxBytes")).value_or(0);
  s.txBytes = lenientInt(member(value, "txBytes")).value_or(0);
  s.lastHandshakeAtMillis = lenientInt(member(value, "lastHandshakeAtMillis")).value_or(0);
  s.networkTransport = transportFromWire(textOf(value, "networkTransport").value_or(""));
  // Diagnostics are parsed only for the error stage, so any other stage leaves them empty even if
  // the reply sends some.
  if (s.stage == VpnConnectionStage::error) s.diagnostics = ConnectionDiagnostics::fromNative(member(value, "diagnostics"));
  s.directReply = request.directReply;
  return s;
}

std::string publicVpnErrorMessage(const std::optional<std::string>& message, const std::string& fallback) {
  std::string trimmed(trimText(message.value_or("")));
  if (trimmed.empty()) return fallback;
  QString text = QString::fromStdString(trimmed);
  QString lowered = text.toLower();
  // Matching is by case-insensitive substring, so "host" also hides messages such as "localhost
  // refused"; the last needle is the build's service host name.
  const QString needles[] = {"failed to connect", "exception", "timeout", "timed out", "unable to resolve", "host",
                             QString::fromUtf8(build::kServiceHost.data(), qsizetype(build::kServiceHost.size())).toLower()};
  for (const QString& needle : needles) {
    if (lowered.contains(needle)) return fallback;
  }
  static const QRegularExpression ipv4WithPort(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d+\b)");
  if (ipv4WithPort.match(text).hasMatch()) return fallback;
  return trimmed;
}

}  // namespace ostrevane::app
