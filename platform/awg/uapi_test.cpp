/*
 * Tests the device's text configuration interface, where IpcSet applies newline-separated
 * key=value lines and IpcGet prints the resulting state back. The fixture builds a device over a
 * fake packet device and an in-memory UDP bind, with a fresh private key and a peer public key,
 * and Base() supplies a full configuration that most tests start from. The tests check the printed
 * order, partial updates and removals, that a rejected text leaves the output byte-for-byte
 * unchanged (including when the new port cannot be bound), the order of allowed prefixes, and the
 * lenient forms that are accepted.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/awg/device.h"
#include "platform/awg/fake_packet_device.h"
#include "platform/awg/fake_udp_bind.h"
#include "platform/awg/test_pair.h"

namespace ostrevane::platform::awg {
namespace {

using testing::Hex;

class UapiTest : public ::testing::Test {
 protected:
  UapiTest() {
    // net_ is built by its default member initializer before this body runs, so NewBind has a live
    // network. release() hands the bind from its unique_ptr to the shared_ptr the device takes.
    device_ = Device::Create(std::make_shared<FakePacketDevice>(), std::shared_ptr<FakeUdpBind>(net_->NewBind(1).release()));
    priv_ = GeneratePrivateKey();
    peer_ = PublicKey(GeneratePrivateKey());
  }
  std::string Base() {
    // Device keys come first; every line after public_key= applies to that one peer. Later tests
    // append to this text or compare output against it.
    return "private_key=" + Hex(priv_) + "\nlisten_port=51820\njc=4\njmin=40\njmax=70\ns1=15\ns2=20\nh1=100-200\n"
           "h2=300\nh3=400\nh4=500\ni1=<b 0xdeadbeef><r 8>\npublic_key=" + Hex(peer_) +
           "\npreshared_key=" + std::string(64, '0') + "\nendpoint=192.0.2.1:51820\npersistent_keepalive_interval=25\n"
           "allowed_ip=10.0.0.0/8\nallowed_ip=fd00::/64\nprotocol_version=1\n";
  }
  std::shared_ptr<FakeUdpNetwork> net_ = FakeUdpNetwork::Create();
  std::unique_ptr<Device> device_;
  Key priv_{}, peer_{};
};

TEST_F(UapiTest, GetPrintsWhatSetApplied) {
  ASSERT_TRUE(device_->IpcSet(Base()).has_value());
  // The printed order differs from the input: protocol_version comes before endpoint, and
  // read-only handshake time and byte counters appear, all zero because no traffic has passed.
  std::string want = "private_key=" + Hex(priv_) + "\nlisten_port=51820\njc=4\njmin=40\njmax=70\ns1=15\ns2=20\n"
                     "h1=100-200\nh2=300\nh3=400\nh4=500\ni1=<b 0xdeadbeef><r 8>\npublic_key=" + Hex(peer_) +
                     "\npreshared_key=" + std::string(64, '0') + "\nprotocol_version=1\nendpoint=192.0.2.1:51820\n"
                     "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\ntx_bytes=0\nrx_bytes=0\n"
                     "persistent_keepalive_interval=25\nallowed_ip=10.0.0.0/8\nallowed_ip=fd00::/64\n";
  EXPECT_EQ(device_->IpcGet(), want);
  // Only the keys present change; fwmark is accepted and has no effect.
  ASSERT_TRUE(device_->IpcSet("fwmark=51820\njc=5\npublic_key=" + Hex(peer_) + "\nallowed_ip=-fd00::/64\n").has_value());
  auto got = device_->IpcGet();
  // jc changed while jmin, printed right after it, kept its earlier value.
  EXPECT_NE(got.find("jc=5\njmin=40"), std::string::npos);
  EXPECT_EQ(got.find("fwmark"), std::string::npos);
  // A leading "-" on allowed_ip removes that prefix from the peer named just before.
  EXPECT_EQ(got.find("fd00::/64"), std::string::npos);
  // replace_peers with no peer following leaves the device with no peers at all.
  ASSERT_TRUE(device_->IpcSet("replace_peers=true\n").has_value());
  EXPECT_EQ(device_->IpcGet().find("public_key"), std::string::npos);
}

TEST_F(UapiTest, GetWithoutKeysLeavesOutOnlyTheKeys) {
  // Base leaves the peer open, so this second preshared_key applies to the same peer and overrides
  // the zero one.
  ASSERT_TRUE(device_->IpcSet(Base() + "preshared_key=" + std::string(64, 'a') + "\n").has_value());
  std::string want;
  std::istringstream full(device_->IpcGet());
  // The expected text is the full output minus the two secret lines, so nothing else may differ.
  for (std::string line; std::getline(full, line);) {
    if (!line.starts_with("private_key=") && !line.starts_with("preshared_key=")) want += line + "\n";
  }
  EXPECT_EQ(device_->IpcGetWithoutKeys(), want);
}

TEST_F(UapiTest, BadTextIsRefusedAndChangesNothing) {
  ASSERT_TRUE(device_->IpcSet(Base()).has_value());
  const std::string before = device_->IpcGet();
  const std::string peer = "public_key=" + Hex(peer_) + "\n";
  const std::string cases[] = {
      "private_key=zz\n",
      "private_key=" + std::string(63, 'a') + "\n",
      "listen_port=65536\n",
      "jc=-1\n",
      "jmin=80\njmax=70\njc=1\n",
      "h1=300\n",  // overlaps h2
      "h1=7-3\n",
      "i1=<b 0xabc>\n",
      "i2=<q 1>\n",
      "s1=70000\n",
      "header_protection_key=00\n",  // a later protocol generation
      "jc=3\nbogus\n",
      "jc=1\n" + peer + "jc=2\n",  // device keys after a peer
      peer + "endpoint=example.com:1\n",
      peer + "endpoint=1.2.3.4\n",
      peer + "allowed_ip=10.0.0.0/33\n",
      peer + "protocol_version=2\n",
      peer + "persistent_keepalive_interval=70000\n",
      peer + "remove=yes\n",
      "public_key=" + Hex(PublicKey(GeneratePrivateKey())) + "\nallowed_ip=1.2.3.4/32\npreshared_key=00\n",
      "jc=3\n" + std::string(300 << 10, 'x') + "\n",
  };
  // Each case must fail and leave the output equal to the snapshot, so lines before the bad one
  // must not stick either: in "jc=3\nbogus\n", jc must stay 4.
  for (const auto& text : cases) {
    // Only the first 80 characters are printed, since the last case is 300 << 10 = 307200 bytes
    // long.
    EXPECT_FALSE(device_->IpcSet(text).has_value()) << text.substr(0, 80);
    EXPECT_EQ(device_->IpcGet(), before) << text.substr(0, 80);
  }
}

TEST_F(UapiTest, AListenPortThatCannotBeBoundChangesNothing) {
  // No endpoint: nothing is sent, so the counters stay as they are.
  ASSERT_TRUE(device_->IpcSet("private_key=" + Hex(priv_) + "\nlisten_port=51820\npublic_key=" + Hex(peer_) +
                              "\nallowed_ip=10.0.0.0/8\n").has_value());
  ASSERT_TRUE(device_->Up().has_value());
  // A second bind on the same addresses takes 51821, so moving the device there must fail.
  auto other = net_->NewBind(1);  // the same addresses as the device's bind
  ASSERT_TRUE(other->Open(51821).has_value());
  const std::string before = device_->IpcGet();
  const std::string text = "listen_port=51821\njc=7\nreplace_peers=true\npublic_key=" + Hex(PublicKey(GeneratePrivateKey())) +
                           "\nallowed_ip=192.0.2.0/24\n";
  // The failed text also carried jc=7 and replace_peers; the equality below shows none of it
  // applied.
  EXPECT_FALSE(device_->IpcSet(text).has_value());
  EXPECT_EQ(device_->IpcGet(), before);
  // Still listening where it was.
  EXPECT_TRUE(net_->Deliver({Endpoint::V4({192, 0, 2, 9}, 1), Endpoint::V4({10, 0, 0, 1}, 51820), {1, 2, 3}}));
  ASSERT_TRUE(other->Close().has_value());
  // With the other bind closed, the same port change now succeeds.
  ASSERT_TRUE(device_->IpcSet("listen_port=51821\n").has_value());
  EXPECT_NE(device_->IpcGet().find("listen_port=51821\n"), std::string::npos);
  device_->Close();
}

// Additions keep their first position and are never doubled, removals apply before additions,
// whether the prefixes come in one text or in several.
TEST_F(UapiTest, AllowedIpsAreKeptInOrderWithoutDuplicates) {
  std::string text = "public_key=" + Hex(peer_) + "\n";
  std::string want;
  for (int k = 0; k < 3000; ++k) {
    std::string ip = "10." + std::to_string(k / 256) + "." + std::to_string(k % 256) + ".0/24";
    text += "allowed_ip=" + ip + "\nallowed_ip=" + ip + "\n";
    if (k % 3 != 0) want += "allowed_ip=" + ip + "\n";
  }
  ASSERT_TRUE(device_->IpcSet(text).has_value());
  std::string second = "public_key=" + Hex(peer_) + "\nallowed_ip=10.0.1.0/24\n";
  for (int k = 0; k < 3000; k += 3)
    second += "allowed_ip=-10." + std::to_string(k / 256) + "." + std::to_string(k % 256) + ".0/24\n";
  ASSERT_TRUE(device_->IpcSet(second).has_value());
  auto got = device_->IpcGet();
  // Allowed prefixes are the last lines printed for the peer, so everything from the first one on
  // must match exactly.
  got = got.substr(got.find("allowed_ip="));
  EXPECT_EQ(got, want);
}

TEST_F(UapiTest, AcceptsLenientForms) {
  const std::string cases[] = {
      "jc=0\njmin=0\njmax=0\n",       // zero means off
      "j1=<b 0x01>\nitime=60\n",      // legacy keys without effect
      "i2=\n",                        // clears the slot
      "set=1\r\nlisten_port=0\r\n\r\n",  // the protocol's own framing
      "private_key=" + std::string(64, '0') + "\n",  // no key
  };
  for (const auto& text : cases) EXPECT_TRUE(device_->IpcSet(text).has_value()) << text;
}

}  // namespace
}  // namespace ostrevane::platform::awg
