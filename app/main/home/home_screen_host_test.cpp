// The home screen as the frame hosts it, over the real application controller.
#include "app/main/home/home_screen_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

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
    harness.channels.On(kVpn, "configFingerprint", [this](const Json& identity) {
      if (!holdsFingerprints()) return Task<ChannelReply>::Ready(fingerprintOf(identity));
      heldFingerprints.push_back({Pending<ChannelReply>(), identity});
      return heldFingerprints.back().first.task();
    });
    harness.stored = initialLibrary();
    harness.start();
    host = std::make_unique<HomeScreenHost>(*harness.controller, harness.channels, harness.clock, clipboard,
                                            &harness.lifecycle);
    harness.advance(10ms);
  }
  static ChannelReply fingerprintOf(const Json& identity) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(identity.get<std::string>()));
    return ChannelReply::Success(std::string(hex) + hex + hex + hex);
  }
  virtual bool holdsFingerprints() const { return false; }
  virtual ClientLibrary initialLibrary() const {
    ClientLibrary library{.profiles = {fixtures::manualProfile(1), fixtures::manualProfile(2)}};
    library.selectedProfileId = library.profiles[0].id;
    return library;
  }
  void TearDown() override {
    host.reset();
    DrainEvents();
  }

  HomeScreenModel& model() { return *host->model(); }
  std::string profileId(int index) const { return harness.library().profiles.at(index).id; }
  int statusReads() const { return static_cast<int>(harness.channels.CallsOf(kVpn, "status").size()); }

  fixtures::ControllerHarness harness;
  FakeClipboard clipboard;
  std::unique_ptr<HomeScreenHost> host;
  std::vector<std::pair<Pending<ChannelReply>, Json>> heldFingerprints;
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

// The fingerprint cache belongs to the application, not to the screen: a home screen made again
// over the same profiles asks the native side nothing.
TEST_F(HomeScreenHostTest, FingerprintsOutliveTheScreen) {
  ASSERT_EQ(model().locationCount(), 2);
  const auto asked = harness.channels.CallsOf(kVpn, "configFingerprint").size();
  EXPECT_EQ(asked, 2u);
  host.reset();
  host = std::make_unique<HomeScreenHost>(*harness.controller, harness.channels, harness.clock, clipboard,
                                          &harness.lifecycle);
  harness.advance(10ms);
  ASSERT_EQ(model().locationCount(), 2);
  EXPECT_TRUE(model().locations()[0].configFingerprint.has_value());
  EXPECT_EQ(harness.channels.CallsOf(kVpn, "configFingerprint").size(), asked);
}

class HomeScreenHostSlowNativeTest : public HomeScreenHostTest {
 protected:
  bool holdsFingerprints() const override { return true; }
};

// Removing the last group turns the window to the import screen, and the frame drops the home
// screen with its page while the screen's fingerprint calls are still out. Their answers come
// afterwards and land in the application's gateway, not in the screen that is gone.
TEST_F(HomeScreenHostSlowNativeTest, FingerprintAnswersAfterTheLastGroupIsRemoved) {
  ASSERT_EQ(heldFingerprints.size(), 2u);
  ASSERT_EQ(model().locationCount(), 0);
  harness.controller->removeProfileCollection("manual:" + profileId(1));
  harness.advance(10ms);
  harness.controller->removeProfileCollection("manual:" + profileId(0));
  harness.advance(10ms);
  ASSERT_EQ(harness.controller->homeMode().toStdString(), "import");
  host.reset();
  for (auto& [pending, identity] : heldFingerprints) pending.Complete(fingerprintOf(identity));
  // Written into a gateway freed with the screen, these answers are what the address sanitizer
  // reports (and what corrupts the heap of an ordinary build).
  harness.advance(10ms);
  DrainEvents();
}

class HomeScreenHostSubscribedTest : public HomeScreenHostTest {
 protected:
  ClientLibrary initialLibrary() const override {
    ClientLibrary library = HomeScreenHostTest::initialLibrary();
    library.awg2Session = Awg2DeviceSession{fixtures::deviceToken(), "device-1", "sub-1", "active"};
    return library;
  }
};

// A window shown beside another one ("inactive") still shows a live card: only hiding it stops
// the polling and the notice timer, and coming back reads the status at once.
TEST_F(HomeScreenHostSubscribedTest, PollingFollowsTheLifecycleByItsOwnRule) {
  harness.lifecycle.Report(toolkit::LifecycleState::kResumed);
  harness.advance(10ms);
  ASSERT_TRUE(model().statusTimerRunning());
  ASSERT_TRUE(model().noticeTimerRunning());

  harness.lifecycle.Report(toolkit::LifecycleState::kInactive);
  harness.advance(10ms);
  EXPECT_TRUE(model().foreground());
  EXPECT_TRUE(model().statusTimerRunning());
  EXPECT_TRUE(model().noticeTimerRunning());
  int before = statusReads();
  harness.advance(1s);
  EXPECT_EQ(statusReads(), before + 1) << "the 1 s polling goes on while inactive";

  harness.lifecycle.Report(toolkit::LifecycleState::kHidden);
  harness.advance(10ms);
  EXPECT_FALSE(model().foreground());
  EXPECT_FALSE(model().statusTimerRunning());
  EXPECT_FALSE(model().noticeTimerRunning());
  before = statusReads();
  harness.advance(5s);
  EXPECT_EQ(statusReads(), before);

  harness.lifecycle.Report(toolkit::LifecycleState::kResumed);
  harness.settle();
  EXPECT_EQ(statusReads(), before + 1) << "one status read at once on resume";
  EXPECT_TRUE(model().statusTimerRunning());
  EXPECT_TRUE(model().noticeTimerRunning());
  harness.advance(1s);
  EXPECT_EQ(statusReads(), before + 2);
}

// Created while the window is hidden (started to the tray), the screen does not poll.
TEST_F(HomeScreenHostTest, CreatedHiddenWaitsForTheWindow) {
  host.reset();
  harness.lifecycle.Report(toolkit::LifecycleState::kHidden);
  harness.advance(10ms);
  host = std::make_unique<HomeScreenHost>(*harness.controller, harness.channels, harness.clock, clipboard,
                                          &harness.lifecycle);
  harness.advance(10ms);
  EXPECT_FALSE(model().foreground());
  EXPECT_FALSE(model().statusTimerRunning());
}

}  // namespace
}  // namespace ostrevane::app
