/*
 * Implements the VPN gateway by invoking methods on a single native channel and turning each
 * ChannelReply into a typed result. Control calls wait on the reply without a deadline and convert
 * it through mapped, which completes a fresh Pending with a converter's value. Read calls go
 * through call, which wraps the invocation in WithDeadline, so their converters must handle a
 * missing reply as well as error and missing-handler answers, usually by falling back to an empty
 * or unknown value. Continuations that may run after the caller is gone capture the Pending and,
 * where they need further calls, a copy of the controller, whose members are only references to
 * longer-lived services.
 */
#include "app/main/gateways/vpn_controller.h"

#include <QRandomGenerator>

#include <atomic>

#include "app/async/async.h"

namespace ostrevane::app {

namespace {

constexpr char kVpnChannel[] = "ostrevane/vpn";
// Deadlines for the calls made through call; status, connect, disconnect and the other control
// calls wait without one.
constexpr std::chrono::milliseconds kFingerprintDeadline{2000};
constexpr std::chrono::milliseconds kContextDeadline{3000};
constexpr std::chrono::milliseconds kLegacyDeadline{2000};
constexpr std::chrono::milliseconds kPingCacheDeadline{3000};

// The flag lets a caller tell a missing native handler apart from an error answer that has the
// same code and message fields.
VpnCallError errorOf(const ChannelReply& reply) {
  return {reply.code, reply.message, reply.kind == ChannelReply::Kind::kMissingHandler};
}

// Status-like answers: a missing handler reads as disconnected, an error answer goes to the caller.
VpnResult<VpnConnectionSnapshot> statusFrom(const ChannelReply& reply) {
  if (reply.kind == ChannelReply::Kind::kMissingHandler) return VpnConnectionSnapshot::disconnectedSnapshot();
  if (reply.kind == ChannelReply::Kind::kError) return std::unexpected(errorOf(reply));
  // A success is read through fromNative, which accepts any JSON value and falls back to a
  // disconnected snapshot.
  return VpnConnectionSnapshot::fromNative(reply.value);
}

// The Pending is captured by value, so the returned task completes when the reply does, without
// the caller holding on to anything.
template <typename T, typename F>
Task<T> mapped(Task<ChannelReply> reply, F f) {
  Pending<T> pending;
  reply.Then([pending, f](const ChannelReply& r) { pending.Complete(f(r)); });
  return pending.task();
}

// Unlike statusFrom, a missing handler here is an error with missingHandler set, not a success.
VpnResult<Done> doneFrom(const ChannelReply& reply) {
  if (!reply.ok()) return std::unexpected(errorOf(reply));
  return Done{};
}

}  // namespace

// Lower-cases each character before testing it, so 64 'A' becomes 64 'a', while 63 'a' followed by
// 'g' fails on the last character. A non-string such as 5 gives none.
std::optional<std::string> validFingerprint(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  // The length is counted in bytes, so any multi-byte character makes the text either the wrong
  // length or fail the hex test.
  if (text.size() != 64) return std::nullopt;
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return text;
}

// The counter is static and atomic, so it is shared by every controller and thread. Two ids made
// in the same microsecond still differ by it, and the random part is masked to 30 bits, at most
// 1073741823.
std::string NativeVpnController::newRequestId(AppClock& clock) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint32_t random = QRandomGenerator::system()->generate() & ((1u << 30) - 1);
  return std::to_string(clock.NowMicros()) + "-" + std::to_string(++counter) + "-" + std::to_string(random);
}

// Yields none when the deadline passes before the reply, which every caller of call treats as a
// failure.
Task<std::optional<ChannelReply>> NativeVpnController::call(std::string method, Json arguments,
                                                             std::chrono::milliseconds deadline) {
  return WithDeadline(channels_.Invoke(kVpnChannel, std::move(method), std::move(arguments)), deadline, clock_);
}

Task<VpnResult<VpnConnectionSnapshot>> NativeVpnController::status() {
  return mapped<VpnResult<VpnConnectionSnapshot>>(channels_.Invoke(kVpnChannel, "status", nullptr), statusFrom);
}

Task<VpnResult<VpnConnectionSnapshot>> NativeVpnController::connect(LocationModel location) {
  using Outcome = VpnResult<VpnConnectionSnapshot>;
  // An unknown profile ends at once with a local error, and nothing is sent to the native side.
  auto profile = registry_.profileById(location.profileId);
  if (!profile) return Task<Outcome>::Ready(VpnConnectionSnapshot::localError("Профиль этой локации не найден"));
  std::string requestId = newRequestId(clock_);
  // requestId is both sent and kept in RequestValues, so the snapshot can report which request it
  // answers.
  Json arguments = {{"profileId", profile->id},         {"profileName", profile->name},
                    {"protocol", profile->protocol},    {"runtimeConfigPayload", profile->settingsPayload},
                    {"isProbe", false},                 {"requestId", requestId}};
  RequestValues request{.profileId = profile->id, .requestId = requestId, .isProbe = false, .directReply = true};
  return mapped<Outcome>(channels_.Invoke(kVpnChannel, "connect", std::move(arguments)), [request](const ChannelReply& r) -> Outcome {
    switch (r.kind) {
      case ChannelReply::Kind::kMissingHandler:
        return VpnConnectionSnapshot::localError("VPN-модуль недоступен в этой сборке");
      case ChannelReply::Kind::kError:
        // The native message is shown only if publicVpnErrorMessage accepts it; otherwise the
        // fixed retry text is used.
        return VpnConnectionSnapshot::localError(
            publicVpnErrorMessage(r.message, "Не удалось подключиться. Проверьте интернет и попробуйте еще раз."));
      case ChannelReply::Kind::kSuccess: break;
    }
    return VpnConnectionSnapshot::fromNative(r.value, request);
  });
}

// An error answer becomes a local error snapshot rather than an unexpected result; a missing
// handler still reads as disconnected through statusFrom.
Task<VpnResult<VpnConnectionSnapshot>> NativeVpnController::disconnect() {
  using Outcome = VpnResult<VpnConnectionSnapshot>;
  return mapped<Outcome>(channels_.Invoke(kVpnChannel, "disconnect", nullptr), [](const ChannelReply& r) -> Outcome {
    if (r.kind == ChannelReply::Kind::kError) {
      return VpnConnectionSnapshot::localError(publicVpnErrorMessage(r.message, "Не удалось отключить защищенный маршрут"));
    }
    return statusFrom(r);
  });
}

Task<VpnResult<Done>> NativeVpnController::disconnectProfiles(std::vector<std::string> profileIds) {
  // An empty list completes without any channel call.
  if (profileIds.empty()) return Task<VpnResult<Done>>::Ready(Done{});
  Json ids = Json::array();
  // The ids are sent as a bare JSON array, not wrapped in an object.
  for (auto& id : profileIds) ids.push_back(std::move(id));
  return mapped<VpnResult<Done>>(channels_.Invoke(kVpnChannel, "disconnectProfiles", std::move(ids)), doneFrom);
}

// Profiles are listed only when a session exists, and then only subscription profiles that carry a
// remote id; without a session, both token and id are null.
Json presenceArguments(const ClientLibrary& library) {
  Json profiles = Json::object();
  if (library.awg2Session) {
    for (const auto& p : library.profiles) {
      if (p.source == AwgProfileSource::subscription && p.remoteProfileId) profiles[p.id] = *p.remoteProfileId;
    }
  }
  const auto& session = library.awg2Session;
  return Json{{"deviceToken", session ? Json(session->deviceToken) : Json(nullptr)},
              {"deviceId", session ? Json(session->deviceId) : Json(nullptr)},
              {"profiles", std::move(profiles)}};
}

Task<VpnResult<Done>> NativeVpnController::configureAwg2Presence(ClientLibrary library) {
  return mapped<VpnResult<Done>>(channels_.Invoke(kVpnChannel, "configureAwg2Presence", presenceArguments(library)), doneFrom);
}

// Drops the definitive flag and keeps only the fingerprint.
Task<std::optional<std::string>> NativeVpnController::configFingerprint(std::string configurationIdentity) {
  Pending<std::optional<std::string>> pending;
  configFingerprintOutcome(std::move(configurationIdentity)).Then([pending](const FingerprintOutcome& outcome) {
    pending.Complete(outcome.fingerprint);
  });
  return pending.task();
}

Task<NativeVpnController::FingerprintOutcome> NativeVpnController::configFingerprintOutcome(std::string configurationIdentity) {
  Pending<FingerprintOutcome> pending;
  // The configuration identity text itself is the call's argument.
  call("configFingerprint", std::move(configurationIdentity), kFingerprintDeadline)
      .Then([pending](const std::optional<ChannelReply>& r) {
        if (r && r->ok()) {
          // Any success counts as definitive, even when the value fails validFingerprint and the
          // fingerprint is absent.
          pending.Complete({validFingerprint(r->value), true});
        } else {
          // Only an error answer coded config_invalid is definitive; a time-out, a missing handler
          // or any other error code is not.
          pending.Complete({std::nullopt, r && r->kind == ChannelReply::Kind::kError && r->code == "config_invalid"});
        }
      });
  return pending.task();
}

Task<PhysicalNetworkContext> NativeVpnController::physicalNetworkContext() {
  Pending<PhysicalNetworkContext> pending;
  // The answer may come after the caller gave up and dropped this controller (the home screen
  // waits 900 ms of the 3 s): the fallback asks through the continuation's own copy, which needs
  // only the services the controller was made over.
  call("physicalNetworkContext", nullptr, kContextDeadline).Then([pending, gateway = *this](const std::optional<ChannelReply>& r) mutable {
    // A time-out or an error answer gives the unknown context directly, without trying the older
    // pair.
    if (!r || r->kind == ChannelReply::Kind::kError) {
      pending.Complete(PhysicalNetworkContext::unknownContext());
    } else if (r->ok() && r->value.is_object()) {
      const Json* identity = member(r->value, "identity");
      pending.Complete({identity && identity->is_string() ? identity->get<std::string>() : "",
                        transportFromWire(textForm(member(r->value, "transport")).value_or(""))});
    } else {
      // A missing handler, or a success whose value is not an object such as null, moves on to the
      // older two-call form.
      gateway.legacyNetworkContext().Then([pending](const PhysicalNetworkContext& c) { pending.Complete(c); });
    }
  });
  return pending.task();
}

Task<PhysicalNetworkContext> NativeVpnController::legacyNetworkContext() {
  Pending<PhysicalNetworkContext> pending;
  // Each of the two calls has its own 2 s deadline, so this fallback can take up to 4 s after the
  // first call's 3 s.
  call("networkIdentity", nullptr, kLegacyDeadline).Then([pending, gateway = *this](const std::optional<ChannelReply>& r) mutable {
    // If the identity call times out, the transport is never asked for.
    if (!r) {
      pending.Complete(PhysicalNetworkContext::unknownContext());
      return;
    }
    std::string identity;
    // An error or a missing handler for the identity leaves it empty but still asks for the
    // transport; the text unknown is also turned into empty.
    if (r->ok()) {
      identity = textForm(r->value).value_or("");
      if (identity == "unknown") identity.clear();
    }
    gateway.call("networkTransport", nullptr, kLegacyDeadline).Then([pending, identity](const std::optional<ChannelReply>& t) {
      // A transport time-out or error discards the identity already read; a missing handler keeps
      // it, with an unknown transport.
      if (!t || t->kind == ChannelReply::Kind::kError) {
        pending.Complete(PhysicalNetworkContext::unknownContext());
        return;
      }
      auto transport = t->ok() ? transportFromWire(textForm(t->value).value_or("")) : NetworkTransportKind::unknown;
      pending.Complete({identity, transport});
    });
  });
  return pending.task();
}

Task<std::string> NativeVpnController::readPingCache() {
  Pending<std::string> pending;
  call("readPingCache", nullptr, kPingCacheDeadline).Then([pending](const std::optional<ChannelReply>& r) {
    // Any failure, or a value that is not a string, reads as an empty cache.
    pending.Complete(r && r->ok() && r->value.is_string() ? r->value.get<std::string>() : std::string());
  });
  return pending.task();
}

Task<Done> NativeVpnController::writePingCache(std::string cache) {
  Pending<Done> pending;
  // Completes with Done whatever happens, including a time-out, so a caller cannot tell whether
  // the cache was written.
  call("writePingCache", std::move(cache), kPingCacheDeadline).Then([pending](const std::optional<ChannelReply>&) {
    pending.Complete(Done{});
  });
  return pending.task();
}

}  // namespace ostrevane::app
