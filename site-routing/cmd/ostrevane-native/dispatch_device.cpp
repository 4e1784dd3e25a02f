// ostrevane/device: the installation id and the device description the service is told.

#include "ostrevane/build_settings.h"
#include "site-routing/cmd/ostrevane-native/dispatch.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

constexpr const char* kDevice = "ostrevane/device";
constexpr std::size_t kMaxHostNameBytes = 110;

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character boundary.
std::string CutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A store failure becomes a public device_identity_unavailable error, so the app can show it as it
// is.
Result<std::string> InstallationId(Broker& broker) {
  auto id = broker.store->Read([](const UserState& state) { return state.deviceId; });
  if (!id) {
    return std::unexpected(Error::Public("device_identity_unavailable", "Не удалось прочитать идентификатор установки"));
  }
  return *id;
}

}  // namespace

std::string DeviceName(const std::optional<std::string>& host_name) {
  std::string name = std::string(build::kPlatformWord) + " · ";
  // With no host name, the name is just the platform word and the separator.
  if (host_name) name += CutAtCharacter(*host_name, kMaxHostNameBytes);
  return name;
}

void RegisterDeviceHandlers(Broker& broker, const DispatchDependencies& deps) {
  Broker* b = &broker;
  broker.dispatcher.Register(kDevice, "id", [b](const ContextPtr&, const json&) -> Result<json> {
    auto id = InstallationId(*b);
    if (!id) return std::unexpected(id.error());
    return json(*id);
  });
  // deps is copied into the handler, and the host name is read again on every call.
  broker.dispatcher.Register(kDevice, "info", [b, deps](const ContextPtr&, const json&) -> Result<json> {
    auto id = InstallationId(*b);
    if (!id) return std::unexpected(id.error());
    return json{{"id", *id}, {"name", DeviceName(deps.hostName())}, {"appVersion", build::kVersionName}};
  });
}

}  // namespace ostrevane::native
