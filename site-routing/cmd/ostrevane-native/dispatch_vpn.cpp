// ostrevane/vpn: the connection-status relay (status, connect, disconnect, disconnectProfiles
// through the worker, with made-up statuses when it does not answer), the latency cache, and the
// physical network's context and configuration fingerprints.

#include "ostrevane/build_settings.h"
#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/site_routing.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

// The vpn channel name is used both for registration and as the channel passed to the worker.
constexpr const char* kVpn = "ostrevane/vpn";
// Byte limit for the stored latency cache text; a text of exactly this length is still accepted.
constexpr std::size_t kMaxPingCacheBytes = 1'048'576;
// Byte limit for a configuration text to fingerprint; empty texts are refused as well.
constexpr std::size_t kMaxConfigBytes = 524'288;

// Returns null for a missing key, so the status answer always carries the field even when connect
// did not send it.
json FieldOrNull(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() ? *it : json(nullptr);
}

// The status reported when a connect was remembered but the worker gave no usable status. It
// echoes the remembered profileId and requestId so the UI application can match it to its request.
json WorkerUnavailableStatus(const json& last_args) {
  return {{"stage", "error"},
          {"detail", "Служба подключения недоступна. Повторите подключение."},
          {"profileId", FieldOrNull(last_args, "profileId")},
          {"requestId", FieldOrNull(last_args, "requestId")},
          {"rxBytes", 0},
          {"txBytes", 0},
          {"lastHandshakeAtMillis", 0},
          {"confirmed", false}};
}

// Used only when no connect is remembered, so it can report a confirmed disconnect.
json MadeUpDisconnectedStatus() {
  return {{"stage", "disconnected"}, {"detail", "Отключено"}, {"rxBytes", 0},
          {"txBytes", 0},           {"lastHandshakeAtMillis", 0}, {"confirmed", true}};
}

// Anything other than an argument object is refused by argsMap. The stored site-routing setting
// then overwrites whatever siteRouting the caller sent, and a failed store read ends the call
// before anything is remembered or relayed.
Result<json> Connect(Broker& broker, const DispatchDependencies& deps, const ContextPtr& ctx, const json& raw) {
  auto args = argsMap(raw);
  if (!args) return args;
  auto site_routing = StoredSiteRouting(*broker.store);
  if (!site_routing) return site_routing;
  (*args)["siteRouting"] = std::move(*site_routing);
  {
    // Raised together with the copy, so a site-routing save that reconnects never replaces a
    // newer connect's arguments with older ones.
    std::lock_guard lock(broker.mu);
    broker.generation.fetch_add(1);
    broker.lastArgs = cloneArgs(*args);
  }
  // Called outside `mu`, so a slow worker never blocks status snapshots.
  auto answer = deps.worker->Call(ctx, kVpn, "connect", *args);
  // Runs whether the worker succeeded or failed.
  if (deps.refreshPresence) deps.refreshPresence();
  return answer;
}

Result<json> Disconnect(Broker& broker, const DispatchDependencies& deps, const ContextPtr& ctx,
                        const std::string& method, const json& args) {
  // Raised before the call and outside `mu`, whatever the answer turns out to be.
  broker.generation.fetch_add(1);
  auto answer = deps.worker->Call(ctx, kVpn, method, args);
  // Only a definite "disconnected" stage forgets the connect. An error or a "disconnecting" answer
  // keeps it, so a later status can still report the worker-unavailable form.
  if (answer && stringField(statusMap(*answer), "stage") == "disconnected") {
    std::lock_guard lock(broker.mu);
    broker.lastArgs.reset();
  }
  if (deps.refreshPresence) deps.refreshPresence();
  return answer;
}

Result<json> ReadPingCache(Broker& broker) {
  auto cache = broker.store->Read([](const UserState& state) { return state.pingCache; });
  // Every read failure, undecryptable state included, is reported as the one storage failure.
  if (!cache) return std::unexpected(StorageFailed());
  return json(*cache);
}

Result<json> WritePingCache(Broker& broker, const json& raw) {
  auto text = argString(raw);
  if (!text) return std::unexpected(text.error());
  // Checked before the store is touched, so an oversized text never replaces the existing cache.
  if (text->size() > kMaxPingCacheBytes) return std::unexpected(Error::Public("invalid_request", "Слишком большой кэш"));
  auto changed = broker.store->Change([&](UserState& state) {
    state.pingCache = *text;  // an empty text removes the stored cache
    return Ok();
  });
  if (!changed) return std::unexpected(StorageFailed());
  return json(nullptr);
}

Result<json> ConfigFingerprint(const json& raw) {
  auto text = argString(raw);
  if (!text) return std::unexpected(text.error());
  // An empty configuration is refused like an oversized one, with the same answer.
  if (text->empty() || text->size() > kMaxConfigBytes) {
    return std::unexpected(Error::Public("config_invalid", "Не удалось прочитать конфигурацию"));
  }
  return json(network::Fingerprint(*text));
}

}  // namespace

// `mu` is held only while the made-up status is built, never across the worker call.
json Snapshot(Broker& broker, WorkerClient& worker, const ContextPtr& ctx) {
  // A worker error and a JSON null answer are treated alike: both fall through to a locally built
  // status.
  auto status = worker.Call(ctx, kVpn, "status", json(nullptr));
  if (status && !status->is_null()) return *status;
  std::lock_guard lock(broker.mu);
  return broker.lastArgs ? WorkerUnavailableStatus(*broker.lastArgs) : MadeUpDisconnectedStatus();
}

void RegisterVpnHandlers(Broker& broker, const DispatchDependencies& deps) {
  Broker* b = &broker;
  Dispatcher& table = broker.dispatcher;
  table.Register(kVpn, "status", [b, deps](const ContextPtr& ctx, const json&) -> Result<json> {
    return Snapshot(*b, *deps.worker, ctx);
  });
  table.Register(kVpn, "connect", [b, deps](const ContextPtr& ctx, const json& args) {
    return Connect(*b, deps, ctx, args);
  });
  // Both methods share Disconnect; each handler keeps its own method name to relay to the worker.
  for (const char* method : {"disconnect", "disconnectProfiles"}) {
    table.Register(kVpn, method, [b, deps, method = std::string(method)](const ContextPtr& ctx, const json& args) {
      return Disconnect(*b, deps, ctx, method, args);
    });
  }
  table.Register(kVpn, "readPingCache", [b](const ContextPtr&, const json&) { return ReadPingCache(*b); });
  // Registered as text, so a request without arguments is refused before WritePingCache runs.
  table.RegisterText(kVpn, "writePingCache", [b](const ContextPtr&, const json& args) { return WritePingCache(*b, args); });
  table.Register(kVpn, "networkIdentity", [deps](const ContextPtr&, const json&) -> Result<json> {
    auto info = deps.physicalContext();
    // While the callback reports an error, the identity it returned is ignored.
    return json(info.error ? std::string("unknown") : info.identity);
  });
  table.Register(kVpn, "networkTransport", [deps](const ContextPtr&, const json&) -> Result<json> {
    auto info = deps.physicalContext();
    return json(info.error ? std::string("unknown") : info.transport);
  });
  table.Register(kVpn, "physicalNetworkContext", [deps](const ContextPtr&, const json&) -> Result<json> {
    auto info = deps.physicalContext();
    // The error form keeps the same two keys, with an empty identity.
    if (info.error) return json{{"identity", ""}, {"transport", "unknown"}};
    return json{{"identity", info.identity}, {"transport", info.transport}};
  });
  table.RegisterText(kVpn, "configFingerprint", [](const ContextPtr&, const json& args) { return ConfigFingerprint(args); });
}

}  // namespace ostrevane::native
