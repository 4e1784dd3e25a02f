#pragma once

// The two bridges of the subscription flow to the desktop side: the activation codes the shell
// collects (the launch code once, later starts as a stream), and who this device is.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/awg2_subscription/api_exception.h"
#include "app/native_platform/native_channels.h"

namespace ostrevane::app {

struct DeviceIdentity {
  std::string installationId;  // at least 16 characters
  std::string deviceName;
  std::string appVersion;      // possibly empty
  bool operator==(const DeviceIdentity&) const = default;
};

// The device name when the native host gives none.
std::string ostrevanePlatformLabel();

class ActivationLinkBridge {
 public:
  explicit ActivationLinkBridge(NativeChannels& channels) : channels_(channels) {}
  // The launch code, once; any failure of the call gives none.
  Task<std::optional<std::string>> initialCode();
  // Every code a later start hands over, until the returned handle is destroyed; events that are
  // no code are dropped.
  std::unique_ptr<ChannelListen> codes(std::function<void(const std::string&)> onCode);

 private:
  NativeChannels& channels_;
};

class DeviceIdentityBridge {
 public:
  explicit DeviceIdentityBridge(NativeChannels& channels) : channels_(channels) {}
  // Fails with device_identity_unavailable on an error answer, no native side or a short id.
  Task<std::expected<DeviceIdentity, Awg2ApiException>> read();

 private:
  NativeChannels& channels_;
};

// The identity that an `info` answer describes, or none when its id is too short.
std::optional<DeviceIdentity> deviceIdentityFrom(const Json& answer);

}  // namespace ostrevane::app
