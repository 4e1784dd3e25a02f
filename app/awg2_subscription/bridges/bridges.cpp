/*
 * Reads the shell's activation codes and this device's identity over native channels. Each one-off
 * call completes a Pending from the reply callback and returns that Pending's task. A failed or
 * missing reply therefore ends the task with no code or with device_identity_unavailable.
 */
#include "app/awg2_subscription/bridges/bridges.h"

#include "app/awg2_subscription/activation_input.h"
#include "app/support/json_values.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// Compared with utf16Length of the trimmed id.
constexpr std::size_t kMinInstallationIdLength = 16;

std::optional<std::string> codeOf(const Json& value) {
  auto text = textForm(value);
  if (!text) return std::nullopt;
  // Any text that parseAwg2ActivationInput does not accept gives none.
  return parseAwg2ActivationInput(*text);
}

}  // namespace

std::string ostrevanePlatformLabel() { return std::string(build::kPlatformWord); }

Task<std::optional<std::string>> ActivationLinkBridge::initialCode() {
  Pending<std::optional<std::string>> pending;
  // The callback holds its own copy of pending; completing it finishes the task returned below.
  channels_.Invoke("ostrevane/links", "consumeInitial", nullptr).Then([pending](const ChannelReply& reply) {
    pending.Complete(reply.ok() ? codeOf(reply.value) : std::nullopt);
  });
  return pending.task();
}

std::unique_ptr<ChannelListen> ActivationLinkBridge::codes(std::function<void(const std::string&)> onCode) {
  return channels_.Listen("ostrevane/links/events", [onCode = std::move(onCode)](const Json& event) {
    if (auto code = codeOf(event)) onCode(*code);
  });
}

std::optional<DeviceIdentity> deviceIdentityFrom(const Json& answer) {
  // A non-object answer reads as empty, so its id is empty and the result is none.
  const Json object = answer.is_object() ? answer : Json::object();
  DeviceIdentity identity{.installationId = trimmedText(object, "id"),
                          .deviceName = trimmedText(object, "name"),
                          .appVersion = trimmedText(object, "appVersion")};
  if (utf16Length(identity.installationId) < kMinInstallationIdLength) return std::nullopt;
  // A name that is blank after trimming becomes the platform label.
  if (identity.deviceName.empty()) identity.deviceName = ostrevanePlatformLabel();
  return identity;
}

Task<std::expected<DeviceIdentity, Awg2ApiException>> DeviceIdentityBridge::read() {
  using Outcome = std::expected<DeviceIdentity, Awg2ApiException>;
  Pending<Outcome> pending;
  channels_.Invoke("ostrevane/device", "info", nullptr).Then([pending](const ChannelReply& reply) {
    std::optional<DeviceIdentity> identity = reply.ok() ? deviceIdentityFrom(reply.value) : std::nullopt;
    if (identity) {
      pending.Complete(*identity);
    } else {
      pending.Complete(std::unexpected(Awg2ApiException("device_identity_unavailable", 0)));
    }
  });
  return pending.task();
}

}  // namespace ostrevane::app
