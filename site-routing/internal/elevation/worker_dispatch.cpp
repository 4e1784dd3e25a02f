// The worker's answers to the tunnel methods.

#include "site-routing/internal/elevation/worker.h"
#include "site-routing/internal/tunnel/lenient_json.h"

namespace ostrevane::elevation {

namespace {

using nlohmann::json;

Error InvalidDisconnect() { return Error::Public("invalid_request", "Недопустимые параметры отключения"); }

// Null args mean an empty request id; otherwise args must be an object whose requestId the lenient
// reader can read into a string, and anything else is invalid_request.
Result<std::string> DisconnectRequestId(const json& args) {
  std::string id;
  if (args.is_null()) return id;
  if (!args.is_object() || !tunnel::lenient::Read(tunnel::lenient::Find(args, "requestId"), id)) {
    return std::unexpected(InvalidDisconnect());
  }
  return id;
}

// Accepts null as no ids, a bare array of strings, or an object with profileIds; a non-string
// element or any other shape is invalid_request.
Result<std::vector<std::string>> ProfileIds(const json& args) {
  std::vector<std::string> ids;
  if (args.is_null()) return ids;
  if (args.is_array()) {
    for (const auto& item : args) {
      if (!item.is_string()) return std::unexpected(InvalidDisconnect());
      ids.push_back(item.get<std::string>());
    }
    return ids;
  }
  if (!args.is_object() || !tunnel::lenient::Read(tunnel::lenient::Find(args, "profileIds"), ids)) {
    return std::unexpected(InvalidDisconnect());
  }
  return ids;
}

}  // namespace

Result<json> dispatch(const ContextPtr& lifetime, tunnel::Manager& manager, const rpc::Request& request) {
  // The channel is checked before the method, so any other channel is unsupported whatever the
  // method.
  if (request.channel != "ostrevane/vpn") return std::unexpected(Error::Public("unsupported", "Действие недоступно"));
  if (request.method == "status") return manager.Status().ToJson();
  if (request.method == "connect") {
    auto args = tunnel::DecodeConnectArgs(request.args);
    if (!args) return std::unexpected(args.error());
    auto status = manager.Connect(lifetime, *args);
    if (!status) return std::unexpected(status.error());
    return status->ToJson();
  }
  if (request.method == "disconnect") {
    auto id = DisconnectRequestId(request.args);
    if (!id) return std::unexpected(id.error());
    return manager.Disconnect(*id).ToJson();
  }
  if (request.method == "disconnectProfiles") {
    auto ids = ProfileIds(request.args);
    if (!ids) return std::unexpected(ids.error());
    auto status = manager.Status();
    // With no active profile this is empty, so only an empty id in the list would lead to a
    // disconnect.
    const std::string active = status.profileId.value_or("");
    for (const auto& id : *ids) {
      // The first match disconnects the current tunnel with an empty request id and answers its
      // resulting status.
      if (id == active) return manager.Disconnect("").ToJson();
    }
    // No listed id is active, so the tunnel is left as it is and the current status is answered as
    // confirmed.
    status.confirmed = true;
    return status.ToJson();
  }
  return std::unexpected(Error::Public("unsupported", "Действие недоступно"));
}

}  // namespace ostrevane::elevation
