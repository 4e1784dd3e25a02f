/*
 * Builds client-frame states for the interface tests and pictures by writing into the scene's
 * FakeApplication before Load. ShowClientFrame ends the restoring phase and supplies two imported
 * profiles. ShowRenewingHome builds on it with a ScriptedHome that it drives to "connected". It
 * then gives the root's side a session that also ends five hours ahead, measured on the system
 * clock.
 */
#include "app/main/testing/client_scenes.h"

#include <chrono>
#include <memory>

#include "app/main/home/testing/scripted_home.h"
#include "app/support/iso8601.h"

namespace ostrevane::app::testing {

namespace {

// Each sample profile uses the "awg" protocol with an empty JSON object as its settings.
AwgClientProfile profile(std::string id, std::string name) {
  return AwgClientProfile{.id = std::move(id), .name = std::move(name), .protocol = "awg", .settingsPayload = "{}"};
}

Instant nowOf(const AppClock& clock) { return Instant(std::chrono::microseconds(clock.NowMicros())); }

}  // namespace

void ShowClientFrame(RootScene& scene) {
  // Clearing the restoring flag moves the root view past its start-up state.
  scene.application().restoringValue = false;
  scene.application().libraryValue.profiles = {profile("p1", "Германия - Франкфурт"), profile("p2", "Нидерланды - Амстердам")};
}

void ShowRenewingHome(RootScene& scene, int manualProfiles, int locations, bool folded) {
  ShowClientFrame(scene);
  // The home screen runs on its own virtual clock, the root view on the system's: each sees the
  // subscription end five hours after its own now.
  FakeAppClock probe;
  // The probe's now stands in for the home's virtual clock, so the sample subscription ends five
  // hours into that clock.
  auto home = std::make_shared<ScriptedHome>(SampleLibrary(manualProfiles, locations, nowOf(probe) + std::chrono::hours(5)));
  home->start();
  home->model->refreshPing();
  home->settle(std::chrono::seconds(1));
  // The status answer comes only after a one-second settle that follows the ping refresh, and it
  // names profile "awg2-0" as the connected one.
  home->answerStatus(Json{{"stage", "connected"}, {"rxBytes", 48'213'004}, {"txBytes", 3'120'554}, {"profileId", "awg2-0"}});
  if (folded) home->model->toggleGroup(QStringLiteral("awg2:sub"));
  // A second sample library against the system clock supplies the root's session; this
  // dereferences awg2Session, so SampleLibrary must fill it.
  Awg2DeviceSession session = *SampleLibrary(0, 1, nowOf(AppClock::System()) + std::chrono::hours(5)).awg2Session;
  scene.application().libraryValue.awg2Session = session;
  // The shared_ptr keeps the scripted home, and so its model, alive for as long as the scene
  // lives.
  scene.ShowHome(home, home->model.get());
}

}  // namespace ostrevane::app::testing
