// Two of our devices with AmneziaWG parameters: traffic for each parameter set, the bytes on the
// wire, and refusal when the two sides disagree.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "platform/awg/device.h"
#include "platform/awg/test_pair.h"

namespace ostrevane::platform::awg {
namespace {

using testing::Pair;

struct ParamSet {
  const char* name;
  const char* lines;
};

const ParamSet kSets[] = {
    {"plain", ""},
    {"1.x", "jc=4\njmin=40\njmax=70\ns1=15\ns2=20\nh1=1234567\nh2=2345678\nh3=3456789\nh4=4567890\n"},
    {"1.x equal junk sizes", "jc=2\njmin=50\njmax=50\ns1=0\ns2=0\nh1=5\nh2=6\nh3=7\nh4=8\n"},
    {"2.0 ranges", "jc=3\njmin=10\njmax=900\ns1=15\ns2=20\ns3=10\ns4=8\nh1=100000-100100\nh2=200000-200100\n"
                   "h3=300000-300100\nh4=400000-400100\n"},
    {"2.0 I-packets", "jc=1\njmin=8\njmax=8\ns4=16\nh1=100-199\nh2=200-299\nh3=300-399\nh4=400-4000000000\n"
                      "i1=<b 0xdeadbeef><r 8><t><rc 4><rd 3>\ni2=<b 0x0102>\ni4=<r 100>\n"},
    {"large S4", "s1=100\ns2=200\ns3=300\ns4=1000\n"},
};

class AwgParamsTest : public ::testing::TestWithParam<ParamSet> {};

TEST_P(AwgParamsTest, PassesTrafficBothWays) {
  Pair pair(GetParam().lines, GetParam().lines);
  ASSERT_TRUE(pair.AToB());
  ASSERT_TRUE(pair.BToA());
  for (std::size_t size : {1, 15, 16, 17, 500, 1380})
    ASSERT_TRUE(pair.AToB(size) && pair.BToA(size)) << size;
  EXPECT_NE(pair.PeerValue(pair.b, "last_handshake_time_sec"), "0");
}

INSTANTIATE_TEST_SUITE_P(Sets, AwgParamsTest, ::testing::ValuesIn(kSets),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

struct Captured {
  std::mutex mu;
  std::vector<FakeDatagram> from_a, from_b;
};

TEST(AwgWireTest, EveryMessageLooksAsConfigured) {
  const char* lines =
      "jc=3\njmin=40\njmax=70\ns1=15\ns2=20\ns3=10\ns4=8\nh1=100000-100100\nh2=200000-200100\nh3=300000-300100\n"
      "h4=400000-400100\ni1=<b 0xdeadbeef><r 8><t><rc 4><rd 3>\ni3=<b 0xcafe>\n";
  Pair pair(lines, lines);
  Captured cap;
  pair.net->SetFilter([&](FakeDatagram& d) {
    std::lock_guard lock(cap.mu);
    (d.from.bytes()[3] == 1 ? cap.from_a : cap.from_b).push_back(d);
    return true;
  });
  ASSERT_TRUE(pair.AToB(200));
  ASSERT_TRUE(pair.BToA(300));
  // Turning a persistent keepalive on sends one at once.
  ASSERT_TRUE(pair.a.device->IpcSet("public_key=" + testing::Hex(pair.b.public_key) +
                                    "\npersistent_keepalive_interval=25\n").has_value());
  ASSERT_TRUE(testing::WaitFor([&] {
    std::lock_guard lock(cap.mu);
    return cap.from_a.back().bytes.size() == 8u + 32;
  }));
  std::lock_guard lock(cap.mu);
  auto& a = cap.from_a;
  ASSERT_GE(a.size(), 7u);  // I1, I3, 3 junk, initiation, data...
  EXPECT_EQ(a[0].bytes.size(), 23u);
  EXPECT_EQ(std::vector<std::uint8_t>(a[0].bytes.begin(), a[0].bytes.begin() + 4),
            (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(a[1].bytes, (std::vector<std::uint8_t>{0xca, 0xfe}));
  for (int k = 2; k < 5; ++k) {
    EXPECT_GE(a[k].bytes.size(), 40u);
    EXPECT_LE(a[k].bytes.size(), 70u);
  }
  ASSERT_EQ(a[5].bytes.size(), 15u + 148);
  auto type = LoadU32(a[5].bytes.data() + 15);
  EXPECT_TRUE(type >= 100000 && type <= 100100) << type;
  bool saw_keepalive = false;
  for (std::size_t k = 6; k < a.size(); ++k) {
    ASSERT_GE(a[k].bytes.size(), 8u + 32);
    auto t = LoadU32(a[k].bytes.data() + 8);
    EXPECT_TRUE(t >= 400000 && t <= 400100) << t;
    saw_keepalive |= a[k].bytes.size() == 8u + 32;
    EXPECT_EQ((a[k].bytes.size() - 8 - 32) % 16, 0u);  // padded to 16
  }
  EXPECT_TRUE(saw_keepalive);  // keepalives carry S4 too
  ASSERT_FALSE(cap.from_b.empty());
  auto& resp = cap.from_b[0].bytes;
  ASSERT_EQ(resp.size(), 20u + 92);
  auto rtype = LoadU32(resp.data() + 20);
  EXPECT_TRUE(rtype >= 200000 && rtype <= 200100) << rtype;
  for (std::size_t k = 1; k < cap.from_b.size(); ++k) {
    auto t = LoadU32(cap.from_b[k].bytes.data() + 8);
    EXPECT_TRUE(t >= 400000 && t <= 400100) << t;
  }
}

TEST(AwgWireTest, JunkSizesCoverTheRangeInclusive) {
  Pair pair("jc=60\njmin=10\njmax=12\n", "jc=60\njmin=10\njmax=12\n");
  std::mutex mu;
  std::set<std::size_t> sizes;
  pair.net->SetFilter([&](FakeDatagram& d) {
    std::lock_guard lock(mu);
    if (d.bytes.size() < 32) sizes.insert(d.bytes.size());
    return true;
  });
  ASSERT_TRUE(pair.AToB());
  std::lock_guard lock(mu);
  EXPECT_EQ(sizes, (std::set<std::size_t>{10, 11, 12}));
}

TEST(AwgWireTest, MismatchedParametersNeverHandshake) {
  const char* base = "jc=2\njmin=10\njmax=20\ns1=15\ns2=20\nh1=1000\nh2=2000\nh3=3000\nh4=4000\n";
  const char* others[] = {
      "",  // plain WireGuard against obfuscation
      "jc=2\njmin=10\njmax=20\ns1=16\ns2=20\nh1=1000\nh2=2000\nh3=3000\nh4=4000\n",
      "jc=2\njmin=10\njmax=20\ns1=15\ns2=20\nh1=1001\nh2=2000\nh3=3000\nh4=4000\n",
      "jc=2\njmin=10\njmax=20\ns1=15\ns2=21\nh1=1000\nh2=2000\nh3=3000\nh4=4000\n",
  };
  for (const char* other : others) {
    Pair pair(base, other);
    auto sent = testing::Ipv4Packet(1, 2, 100);
    pair.a.tun->Inject(sent);
    EXPECT_FALSE(pair.b.tun->WaitWritten(std::chrono::milliseconds(300))) << other;
    EXPECT_EQ(pair.PeerValue(pair.a, "last_handshake_time_sec"), "0") << other;
    EXPECT_EQ(pair.PeerValue(pair.b, "last_handshake_time_sec"), "0") << other;
  }
}

}  // namespace
}  // namespace ostrevane::platform::awg
