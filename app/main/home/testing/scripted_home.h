#pragma once

// A home screen over a scripted native side in virtual time, for the gallery and the QML tests:
// the status answers what `status` holds, the network is "Wi-Fi", fingerprints and latency
// batches answer at once (40 ms and up), and the controller's callbacks succeed.

#include <memory>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/client_core/runtime_registry.h"
#include "app/main/gateways/locations.h"
#include "app/main/home/home_screen_model.h"
#include "app/native_platform/native_channels.h"
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app::testing {

class ScriptedClipboard final : public ClipboardPort {
 public:
  Task<bool> writeText(QString text) override {
    written.push_back(std::move(text));
    return Task<bool>::Ready(true);
  }
  std::vector<QString> written;
};

class ScriptedHome {
 public:
  explicit ScriptedHome(ClientLibrary library);
  ~ScriptedHome();

  // Starts the screen and lets the start-up finish.
  void start();
  // Moves virtual time on (every due timer and what it posts runs).
  void settle(std::chrono::milliseconds by = std::chrono::milliseconds(10));
  // What the next status polls and connects answer; the next poll shows it.
  void answerStatus(Json status);

  FakeAppClock clock;
  FakeNativeChannels channels;
  ClientRuntimeRegistry registry;
  LocalVpnServersGateway servers{channels, clock, registry};
  ScriptedClipboard clipboard;
  std::unique_ptr<HomeScreenModel> model;
  Json status = Json{{"stage", "disconnected"}, {"detail", "Отключено"}};
};

// Manual profiles named after countries, and with `subscription` a subscription group of
// `subscriptionProfiles` servers whose end is `expiresAt`.
ClientLibrary SampleLibrary(int manualProfiles, int subscriptionProfiles, std::optional<Instant> expiresAt,
                            std::string status = "active");

}  // namespace ostrevane::app::testing
