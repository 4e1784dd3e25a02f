// The app services against the real shell bridge and the real native host: the profile library's
// round trip and the configuration fingerprint, end to end through frames.

#include <gtest/gtest.h>

#include "app/client_core/store/profile_store.h"
#include "app/main/gateways/vpn_controller.h"
#include "platform/crypto/crypto.h"
#include "tests/testing/bridged_host_test.h"

namespace ostrevane::app {
namespace {

using AppNativeTest = testing::BridgedHostTest;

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
  StartHost();
  ClientProfileStore store(*channels_, AppClock::System());
  ClientLibrary read = await(store.read());
  EXPECT_FALSE(store.readFailed());
  ASSERT_EQ(read.profiles.size(), 1u);
  EXPECT_EQ(read.profiles[0].name, "Германия - Берлин");
  EXPECT_EQ(read.selectedProfileId, library.selectedProfileId);
  EXPECT_EQ(read.accentTheme, library.accentTheme);
}

TEST_F(AppNativeTest, DeeplyNestedStoredLibraryStartsEmptyAndIsNeverOverwritten) {
  // The host checks only the library's outer form, so a state file can hold a value nested far
  // deeper than a reader may recurse.
  constexpr std::size_t kDepth = 200'000;
  const std::string deep = R"({"format":"ostrevane-client-library","version":2,"selectedProfileId":)" +
                           std::string(kDepth, '[') + std::string(kDepth, ']') + R"(,"profiles":[]})";
  ChannelReply saved = await(channels_->Invoke("ostrevane/session", "save", deep));
  ASSERT_TRUE(saved.ok()) << saved.code << " " << saved.message;
  StartHost();
  ClientProfileStore store(*channels_, AppClock::System());
  EXPECT_EQ(await(store.read()), ClientLibrary{});
  EXPECT_TRUE(store.readFailed());
  auto refused = await(store.save(ClientLibrary{}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "read_failed");
  ChannelReply stored = await(channels_->Invoke("ostrevane/session", "read", nullptr));
  EXPECT_TRUE(stored.ok() && stored.value == deep);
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
