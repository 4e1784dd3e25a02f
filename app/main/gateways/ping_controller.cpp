/*
 * Speaks the native host's ping channel. PingBatchRequest turns locations into a probeLocations
 * request. It accepts an answer only when the answer echoes the request id, the "icmp" method and
 * the network context, and it keeps per-profile results whose fingerprint matches and whose
 * latency and time pass strict checks. PingProbeResult reads and writes the stored form of one
 * result and binds it to a location's configuration. NativePingController sends a batch under a
 * deadline; when the batch fails while the channels are alive, it cancels the request by id before
 * reporting no answer.
 */
#include "app/main/gateways/ping_controller.h"

#include <set>

#include "app/async/async.h"
#include "app/main/gateways/vpn_controller.h"

namespace ostrevane::app {

namespace {

constexpr char kPingChannel[] = "ostrevane/ping";
// The bound on epoch milliseconds accepted from native answers and from stored results.
constexpr std::int64_t kMaxEpochMillis = 8'640'000'000'000'000;

Instant fromMillis(std::int64_t millis) { return Instant(std::chrono::milliseconds(millis)); }

std::optional<std::int64_t> strictPositive(const Json* value) {
  // Only JSON integers pass; floats and strings are rejected.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX would not fit the signed read below.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
  auto v = value->get<std::int64_t>();
  // Zero and negative values are rejected.
  if (v < 1) return std::nullopt;
  return v;
}

bool isText(const Json& object, std::string_view key, std::string_view expected) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The fingerprint key must be there; null matches a location without one.
bool fingerprintMatches(const Json& element, const LocationModel& location) {
  const Json* value = member(element, "configFingerprint");
  if (value == nullptr) return false;
  if (value->is_null()) return !location.configFingerprint.has_value();
  return value->is_string() && location.configFingerprint && value->get<std::string>() == *location.configFingerprint;
}

std::optional<PingProbeResult> resultOf(const Json& element, const PingBatchRequest& request, Instant now) {
  auto status = textForm(member(element, "status"));
  // The network comes from the request's context, not from the element.
  NetworkTransportKind network = request.context.transport;
  if (status == "unknown") {
    auto reason = textForm(member(element, "reason"));
    // An unknown status still yields a result; only the reason no_response is kept, and any other
    // reason becomes empty.
    return PingProbeResult{.network = network, .reason = reason == "no_response" ? "no_response" : ""};
  }
  // Any status other than unknown or reachable drops the element.
  if (status != "reachable") return std::nullopt;
  auto latency = strictPositive(member(element, "latencyMs"));
  auto measured = strictPositive(member(element, "measuredAtMillis"));
  if (!latency || !measured || *measured > kMaxEpochMillis) return std::nullopt;
  Instant at = fromMillis(*measured);
  // The measured time must fall between one second before the request started and five seconds
  // after now.
  if (at < request.startedAt - std::chrono::seconds(1) || at > now + std::chrono::seconds(5)) return std::nullopt;
  return PingProbeResult{.state = PingProbeState::reachable, .network = network, .pingMs = latency, .checkedAt = at};
}

}  // namespace

Json PingProbeResult::toJson() const {
  // Writes only the state, the ping, the check time as epoch milliseconds and the fingerprint;
  // network, reason and configuration identity are not written.
  return Json{{"state", probeStateName(state)},
              {"pingMs", pingMs ? Json(*pingMs) : Json(nullptr)},
              {"checkedAt", checkedAt ? Json(std::chrono::duration_cast<std::chrono::milliseconds>(checkedAt->time_since_epoch()).count())
                                      : Json(nullptr)},
              {"configFingerprint", configFingerprint ? Json(*configFingerprint) : Json(nullptr)}};
}

Parsed<std::optional<PingProbeResult>> PingProbeResult::fromJson(const Json& entry, NetworkTransportKind network) {
  std::string stateText = textForm(member(entry, "state")).value_or("");
  std::optional<PingProbeState> state;
  // Only these three names are read back; "checking" or any other text yields an empty result
  // rather than an error.
  for (auto s : {PingProbeState::unknown, PingProbeState::reachable, PingProbeState::unreachable}) {
    if (stateText == probeStateName(s)) state = s;
  }
  if (!state) return std::optional<PingProbeResult>();
  PingProbeResult result{.state = *state, .network = network};
  result.pingMs = readInt(member(entry, "pingMs"));
  // A check time outside the bound fails the whole entry as a format error.
  if (auto checked = readInt(member(entry, "checkedAt"))) {
    if (*checked > kMaxEpochMillis || *checked < -kMaxEpochMillis) return formatError("checkedAt out of range");
    result.checkedAt = fromMillis(*checked);
  }
  if (const Json* fp = member(entry, "configFingerprint")) result.configFingerprint = validFingerprint(*fp);
  return std::optional<PingProbeResult>(result);
}

PingProbeResult PingProbeResult::forLocation(const LocationModel& location) const {
  PingProbeResult copy = *this;
  // Ties the result to the location's current fingerprint and configuration identity.
  copy.configFingerprint = location.configFingerprint;
  copy.configurationIdentity = location.probeConfigurationIdentity();
  return copy;
}

Json PingBatchRequest::toNative() const {
  Json profiles = Json::array();
  for (const auto& l : locations) {
    // Sends only the id, host and fingerprint of each location; the fingerprint comes back in the
    // answer and resultsFrom checks it.
    profiles.push_back({{"profileId", l.profileId},
                        {"host", l.host},
                        {"configFingerprint", l.configFingerprint ? Json(*l.configFingerprint) : Json(nullptr)}});
  }
  return Json{{"requestId", requestId},
              {"networkIdentity", context.identity},
              {"networkTransport", transportName(context.transport)},
              {"profiles", std::move(profiles)}};
}

std::map<std::string, PingProbeResult> PingBatchRequest::resultsFrom(const Json& answer, Instant now) const {
  std::map<std::string, PingProbeResult> results;
  const Json* list = member(answer, "results");
  // A mismatch in request id, method, network identity or transport, or a missing results array,
  // discards the whole answer.
  if (!isText(answer, "requestId", requestId) || !isText(answer, "method", "icmp") ||
      !isText(answer, "networkIdentity", context.identity) ||
      !isText(answer, "networkTransport", transportName(context.transport)) || list == nullptr || !list->is_array()) {
    return results;
  }
  std::map<std::string, const LocationModel*> byId;
  for (const auto& l : locations) byId[l.profileId] = &l;
  std::set<std::string> seen;
  for (const Json& element : *list) {
    const Json* id = member(element, "profileId");
    // Elements without a string id, or for a profile not in this request, are skipped.
    if (id == nullptr || !id->is_string()) continue;
    auto location = byId.find(id->get<std::string>());
    if (location == byId.end()) continue;
    const std::string& profileId = location->first;
    // A second element for the same profile makes that profile's result untrusted.
    if (!seen.insert(profileId).second) {
      results.erase(profileId);  // and every later element for it fails this test too
      continue;
    }
    // A fingerprint mismatch leaves the profile without a result, as does a failed resultOf.
    if (!fingerprintMatches(element, *location->second)) continue;
    if (auto result = resultOf(element, *this, now)) results[profileId] = *result;
  }
  return results;
}

Task<std::optional<Json>> NativePingController::probeLocations(PingBatchRequest request) {
  Pending<std::optional<Json>> pending;
  // The failure comes up to 8 s later, when the home screen may have dropped this controller: the
  // continuation cancels through its own copy, which needs only the channels and the clock; the
  // application's clock outlives the channels, so a deadline after them cancels nothing.
  WithDeadline(channels_.Invoke(kPingChannel, "probeLocations", request.toNative()), kProbeDeadline, clock_)
      .Then([pending, gateway = *this, alive = channels_.watch(),
             id = request.requestId](const std::optional<ChannelReply>& r) mutable {
        // On success the native answer is passed on as it is.
        if (r && r->ok()) {
          pending.Complete(r->value);
          return;
        }
        // With the channels gone, there is nothing to cancel.
        if (!alive) {
          pending.Complete(std::nullopt);
          return;
        }
        // Otherwise the native probe is cancelled by request id, and the caller gets its empty
        // answer only after the cancel completes or times out.
        gateway.cancel(id).Then([pending](const Done&) { pending.Complete(std::nullopt); });
      });
  return pending.task();
}

Task<Done> NativePingController::cancel(std::string requestId) {
  Pending<Done> pending;
  // Completes on any reply, error or deadline result, so the caller is not kept waiting on a
  // failed cancel.
  WithDeadline(channels_.Invoke(kPingChannel, "cancel", Json{{"requestId", std::move(requestId)}}), kCancelDeadline, clock_)
      .Then([pending](const std::optional<ChannelReply>&) { pending.Complete(Done{}); });
  return pending.task();
}

}  // namespace ostrevane::app
