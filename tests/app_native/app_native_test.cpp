// The app services against the real shell bridge and the real native host: the profile library's
// round trip and the configuration fingerprint, end to end through frames.

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/client_core/store/profile_store.h"
#include "app/main/gateways/vpn_controller.h"
#include "platform/crypto/crypto.h"
#include "platform/toolkit/messenger.h"
#include "platform/toolkit/testing.h"
#include "shell/bridge/native_host_bridge.h"

namespace ostrevane::app {
namespace {

class AppNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::testing::EnsureApp();
    std::string templ = std::filesystem::temp_directory_path() / "app-native-XXXXXX";
    home_ = ::mkdtemp(templ.data());
    // The host inherits these: its state goes into the temporary folder.
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    bridge_ = std::make_unique<shell::NativeHostBridge>(shell::BridgeOptions{
        .messenger = &messenger_,
        .answersReady =
            [this] {
              QMetaObject::invokeMethod(
                  &receiver_, [this] { if (bridge_) bridge_->DispatchIncoming(); }, Qt::QueuedConnection);
            },
        .hostPath = OSTREVANE_NATIVE_BINARY,
        .hostExitWait = std::chrono::seconds(5)});
    channels_ = NewMessengerChannels(messenger_);
  }
  void TearDown() override {
    channels_.reset();
    bridge_.reset();
    std::filesystem::remove_all(home_);
  }

  template <typename T>
  T await(Task<T> task) {
    EXPECT_TRUE(toolkit::testing::RunUntil([&] { return task.done(); }));
    return task.result();
  }

  std::string home_;
  toolkit::Messenger messenger_;
  QObject receiver_;
  std::unique_ptr<shell::NativeHostBridge> bridge_;
  std::unique_ptr<NativeChannels> channels_;
};

TEST_F(AppNativeTest, LibrarySavedThroughTheHostIsReadBackAfterARestart) {
  ClientLibrary library{.profiles = {AwgClientProfile{.id = "profile-1", .name = "Германия - Берлин", .protocol = "awg2",
                                                      .endpoint = "vpn.example:51820", .settingsPayload = "{}"}},
                        .selectedProfileId = "profile-1",
                        .accentTheme = "graphite"};
  {
    ClientProfileStore store(*channels_, AppClock::System());
    EXPECT_EQ(await(store.read()), ClientLibrary{});
    auto saved = await(store.save(library));
    ASSERT_TRUE(saved.has_value()) << saved.error().code << " " << saved.error().message;
  }
  // A new host process reads what the first one stored.
  bridge_.reset();
  bridge_ = std::make_unique<shell::NativeHostBridge>(shell::BridgeOptions{
      .messenger = &messenger_,
      .answersReady =
          [this] {
            QMetaObject::invokeMethod(&receiver_, [this] { if (bridge_) bridge_->DispatchIncoming(); }, Qt::QueuedConnection);
          },
      .hostPath = OSTREVANE_NATIVE_BINARY});
  ClientProfileStore store(*channels_, AppClock::System());
  ClientLibrary read = await(store.read());
  EXPECT_FALSE(store.readFailed());
  ASSERT_EQ(read.profiles.size(), 1u);
  EXPECT_EQ(read.profiles[0].name, "Германия - Берлин");
  EXPECT_EQ(read.selectedProfileId, library.selectedProfileId);
  EXPECT_EQ(read.accentTheme, library.accentTheme);
}

TEST_F(AppNativeTest, FingerprintIsTheHostsDigestOfTheIdentity) {
  ClientRuntimeRegistry registry;
  NativeVpnController controller(*channels_, AppClock::System(), registry);
  const std::string identity = R"(["awg2","vpn.example:51820","{}"])";
  EXPECT_EQ(await(controller.configFingerprint(identity)), std::optional<std::string>(platform::crypto::Sha256Hex(identity)));
  EXPECT_EQ(await(controller.configFingerprint("")), std::nullopt);
}

}  // namespace
}  // namespace ostrevane::app
