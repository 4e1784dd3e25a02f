/*
 * Tests the bridges against FakeNativeChannels. Each case scripts one channel reply or pushed
 * event, runs the bridge, drains the event queue and checks the result. Cases that script a reply
 * each use a fresh fake and bridge.
 */
#include "app/awg2_subscription/bridges/bridges.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "app/native_platform/testing/fake_native_channels.h"
#include "ostrevane/build_settings.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

// The activation prefix followed by 43 copies of fill; different fills give distinct codes.
std::string Code(char fill = 'A') { return std::string(build::kActivationPrefix) + std::string(43, fill); }

TEST(BridgesTest, InitialCodeParsesTheLaunchTextOnce) {
  toolkit::testing::EnsureApp();
  // Padding is trimmed, and a code is taken from a link's code parameter even under an upper-case
  // path. Null, non-code text, an error reply and a missing handler all give none.
  const std::vector<std::pair<ChannelReply, std::optional<std::string>>> cases = {
      {ChannelReply::Success("  " + Code() + " "), Code()},
      {ChannelReply::Success("ostrevane://CONNECT/any?code=" + Code('b')), Code('b')},
      {ChannelReply::Success(nullptr), std::nullopt},
      {ChannelReply::Success("not a code"), std::nullopt},
      {ChannelReply::Error("x", "y"), std::nullopt},
      {ChannelReply::Missing(), std::nullopt},
  };
  for (const auto& [reply, expected] : cases) {
    FakeNativeChannels channels;
    channels.Reply("ostrevane/links", "consumeInitial", reply);
    ActivationLinkBridge bridge(channels);
    auto code = bridge.initialCode();
    // The reply arrives through the event loop, so the task is done only after draining.
    DrainEvents();
    ASSERT_TRUE(code.done());
    EXPECT_EQ(code.result(), expected);
  }
}

TEST(BridgesTest, CodeStreamDropsWhatIsNoCode) {
  toolkit::testing::EnsureApp();
  FakeNativeChannels channels;
  ActivationLinkBridge bridge(channels);
  std::vector<std::string> codes;
  auto listen = bridge.codes([&](const std::string& c) { codes.push_back(c); });
  // Of the four events, the string garbage and the number 5 are dropped; the bare code and the
  // link's code arrive in order.
  channels.Push("ostrevane/links/events", Code('c'));
  channels.Push("ostrevane/links/events", "garbage");
  channels.Push("ostrevane/links/events", 5);
  channels.Push("ostrevane/links/events", "https://" + std::string(build::kLinkHost) + "/connect/?code=" + Code('d'));
  DrainEvents();
  EXPECT_EQ(codes, (std::vector<std::string>{Code('c'), Code('d')}));
}

TEST(BridgesTest, DeviceIdentityNeedsSixteenCharacters) {
  toolkit::testing::EnsureApp();
  struct Case {
    ChannelReply reply;
    std::optional<DeviceIdentity> expected;
  };
  // Sixteen characters pass after trimming and fifteen fail. A blank name becomes the platform
  // label, which this build expects to be Linux, and a missing appVersion reads as empty.
  const Case cases[] = {
      {ChannelReply::Success(Json{{"id", " 0123456789abcdef "}, {"name", "Linux · box"}, {"appVersion", "1.1.52"}}),
       DeviceIdentity{"0123456789abcdef", "Linux · box", "1.1.52"}},
      {ChannelReply::Success(Json{{"id", "0123456789abcdef"}, {"name", "  "}}), DeviceIdentity{"0123456789abcdef", "Linux", ""}},
      {ChannelReply::Success(Json{{"id", "0123456789abcde"}}), std::nullopt},
      {ChannelReply::Success(Json::array()), std::nullopt},
      {ChannelReply::Error("device_identity_unavailable", "x"), std::nullopt},
      {ChannelReply::Missing(), std::nullopt},
  };
  for (const auto& c : cases) {
    FakeNativeChannels channels;
    channels.Reply("ostrevane/device", "info", c.reply);
    DeviceIdentityBridge bridge(channels);
    auto identity = bridge.read();
    DrainEvents();
    ASSERT_TRUE(identity.done());
    if (c.expected) {
      ASSERT_TRUE(identity.result().has_value());
      EXPECT_EQ(*identity.result(), *c.expected);
    } else {
      ASSERT_FALSE(identity.result().has_value());
      // Every failure, including a short id, reports device_identity_unavailable.
      EXPECT_EQ(identity.result().error().code(), "device_identity_unavailable");
    }
  }
}

}  // namespace
}  // namespace ostrevane::app
