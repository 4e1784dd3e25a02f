/*
 * Builds a real AppController over fake channels with canned replies for the device, VPN and link
 * calls. The session "read" call answers with whatever `stored` holds at that moment, or a null
 * success when it is empty. Each session "save" is decoded and appended to `saves`, then answered
 * at once with `saveReply`, or held in `heldSaves` until `releaseSave` completes it. Set `stored`,
 * `saveReply` and `holdSaves` before `start()`, which builds the controller, records its messages
 * and settles the clock.
 */
#pragma once

// Test support: the application controller over fake native channels, a fake clock and the
// scripted service; the stored library, every save and every message are recorded.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/awg2_subscription/testing/scripted_service.h"
#include "app/client_core/config_parser.h"
#include "app/main/app_controller/app_controller.h"
#include "platform/toolkit/lifecycle.h"
#include "platform/toolkit/testing.h"
#include "app/native_platform/testing/fake_native_channels.h"

namespace ostrevane::app::fixtures {

// The parse time is `micros + host` microseconds, so host 3 with the default gives 4 µs and
// profiles of different hosts get different times.
inline AwgClientProfile manualProfile(int host, std::int64_t micros = 1) {
  auto parsed = AwgConfigParser::parse(awg2Config(host, true), "Ручной " + std::to_string(host),
                                       Instant(std::chrono::microseconds(micros + host)));
  return *parsed;
}

class ControllerHarness {
 public:
  ControllerHarness() {
    toolkit::testing::EnsureApp();
    channels.On("ostrevane/session", "read", [this](const Json&) {
      return Task<ChannelReply>::Ready(stored ? ChannelReply::Success(stored->toJson().dump()) : ChannelReply::Success(nullptr));
    });
    channels.On("ostrevane/session", "save", [this](const Json& text) {
      // The save argument is a JSON string holding the library's JSON; it is recorded before the
      // reply is chosen, so held saves show in `saves` too.
      saves.push_back(*ClientLibrary::fromJson(Json::parse(text.get<std::string>())));
      if (!holdSaves) return Task<ChannelReply>::Ready(saveReply);
      // A held save queues a new pending reply at the back; `releaseSave` completes from the
      // front, so held saves finish in call order.
      heldSaves.emplace_back();
      return heldSaves.back().task();
    });
    channels.Reply("ostrevane/device", "info", ChannelReply::Success(Json{{"id", "0123456789abcdef"}, {"name", "box"}}));
    channels.Reply("ostrevane/vpn", "configureAwg2Presence", ChannelReply::Success());
    channels.Reply("ostrevane/vpn", "disconnectProfiles", ChannelReply::Success());
    channels.Reply("ostrevane/links", "consumeInitial", ChannelReply::Success(nullptr));
  }

  void start() {
    AppControllerSetup setup{.channels = channels, .clock = clock, .registry = registry, .lifecycle = &lifecycle};
    setup.updateService =
        std::make_unique<AppUpdateService>(channels, clock, AppUpdateServiceSettings{.manifestUrl = ""});
    controller = std::make_unique<AppController>(std::move(setup));
    QObject::connect(controller.get(), &AppController::messageRequested,
                     [this](const QString& text, bool error) { messages.emplace_back(text.toStdString(), error); });
    controller->start();
    // Delivers whatever `start()` scheduled for the current instant.
    settle();
  }

  // Delivers what is due now without moving the clock.
  void settle() { clock.Advance(std::chrono::microseconds(0)); }
  void advance(std::chrono::milliseconds by) { clock.Advance(by); }

  const ClientLibrary& library() const { return controller->library(); }
  std::string lastMessage() const { return messages.empty() ? "" : messages.back().first; }
  // Removed from the queue before completion, so a save started by that completion lines up behind
  // the ones still held.
  void releaseSave(ChannelReply reply = ChannelReply::Success()) {
    Pending<ChannelReply> held = heldSaves.front();
    heldSaves.pop_front();
    held.Complete(std::move(reply));
  }

  FakeNativeChannels channels;
  FakeAppClock clock;
  ClientRuntimeRegistry registry;
  toolkit::LifecycleNotifier lifecycle;
  // Declared after `channels`, so it is constructed over the fake channels once they exist.
  ScriptedService service{channels};
  std::optional<ClientLibrary> stored;
  std::vector<ClientLibrary> saves;
  ChannelReply saveReply = ChannelReply::Success();
  // Read on each save call, so it can be switched between saves.
  bool holdSaves = false;
  std::deque<Pending<ChannelReply>> heldSaves;
  std::vector<std::pair<std::string, bool>> messages;
  std::unique_ptr<AppController> controller;
};

}  // namespace ostrevane::app::fixtures
