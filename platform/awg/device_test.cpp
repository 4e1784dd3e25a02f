#include "platform/awg/device.h"

#include <gtest/gtest.h>

#include "platform/awg/test_pair.h"

namespace ostrevane::platform::awg {
namespace {

using testing::Pair;

TEST(DeviceTest, HandshakeCarriesDataBothWaysAndCounts) {
  Pair pair("", "");
  ASSERT_TRUE(pair.AToB());  // staged during the handshake, sent after it
  ASSERT_TRUE(pair.BToA());
  for (int k = 0; k < 50; ++k) {
    ASSERT_TRUE(pair.AToB(1 + k * 20));
    ASSERT_TRUE(pair.BToA(1 + k * 20));
  }
  for (auto* side : {&pair.a, &pair.b}) {
    EXPECT_NE(pair.PeerValue(*side, "last_handshake_time_sec"), "0");
    EXPECT_NE(pair.PeerValue(*side, "rx_bytes"), "0");
    EXPECT_NE(pair.PeerValue(*side, "tx_bytes"), "0");
  }
  EXPECT_EQ(pair.PeerValue(pair.b, "endpoint"), "10.0.0.1:51001");
}

}  // namespace
}  // namespace ostrevane::platform::awg
