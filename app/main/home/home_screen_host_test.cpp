// The home screen as the frame hosts it, over the real application controller.
#include "app/main/home/home_screen_host.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/main/app_controller/testing/controller_harness.h"

namespace ostrevane::app {
namespace {

using namespace std::chrono_literals;

constexpr char kVpn[] = "ostrevane/vpn";

class FakeClipboard final : public ClipboardPort {
 public:
  Task<bool> writeText(QString) override { return Task<bool>::Ready(true); }
};

class HomeScreenHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.channels.Reply(kVpn, "status", ChannelReply::Success(Json{{"stage", "disconnected"}}));
    harness.channels.Reply(kVpn, "physicalNetworkContext", ChannelReply::Success(Json{{"identity", "net"}, {"transport", "wifi"}}));
    harness.channels.Reply(kVpn, "readPingCache", ChannelReply::Success(""));
    harness.channels.On(kVpn, "configFingerprint", [](const Json& identity) {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(identity.get<std::string>()));
      return Task<ChannelReply>::Ready(ChannelReply::Success(std::string(hex) + hex + hex + hex));
    });
    ClientLibrary library{.profiles = {fixtures::manualProfile(1), fixtures::manualProfile(2)}};
    library.selectedProfileId = library.profiles[0].id;
    harness.stored = library;
    harness.start();
    host = std::make_unique<HomeScreenHost>(*harness.controller, harness.channels, harness.clock, clipboard);
    harness.advance(10ms);
  }
  void TearDown() override {
    host.reset();
    DrainEvents();
  }

  HomeScreenModel& model() { return *host->model(); }
  std::string profileId(int index) const { return harness.library().profiles.at(index).id; }

  fixtures::ControllerHarness harness;
  FakeClipboard clipboard;
  std::unique_ptr<HomeScreenHost> host;
};

TEST_F(HomeScreenHostTest, ListsTheLibraryAndSavesTheSelectionThroughTheController) {
  ASSERT_EQ(model().locationCount(), 2);
  EXPECT_TRUE(model().statusTimerRunning());
  const std::string second = profileId(1);
  model().selectLocation(QString::fromStdString(second));
  harness.advance(10ms);
  EXPECT_EQ(harness.library().selectedProfileId, second);
  ASSERT_FALSE(harness.saves.empty());
  EXPECT_EQ(harness.saves.back().selectedProfileId, second);
}

TEST_F(HomeScreenHostTest, FollowsTheLibraryAndTheForeground) {
  // A removal elsewhere (the profile tab) changes the revision: the list reloads.
  harness.controller->removeProfileCollection("manual:" + profileId(0));
  harness.advance(10ms);
  EXPECT_EQ(model().locationCount(), 1);
  EXPECT_EQ(model().revision(), harness.controller->revision());

  harness.lifecycle.Report(toolkit::LifecycleState::kHidden);
  harness.advance(10ms);
  EXPECT_FALSE(model().foreground());
  EXPECT_FALSE(model().statusTimerRunning());
  harness.lifecycle.Report(toolkit::LifecycleState::kResumed);
  harness.advance(10ms);
  EXPECT_TRUE(model().statusTimerRunning());
}

}  // namespace
}  // namespace ostrevane::app
