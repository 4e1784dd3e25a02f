// The protocol timers, driven by a FakeClock: the packet threads run for real, time moves only
// when the test says so.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/awg/device.h"
#include "platform/awg/test_pair.h"

namespace ostrevane::platform::awg {
namespace {

using testing::Pair;
using testing::WaitFor;

class TimersTest : public ::testing::Test {
 protected:
  TimersTest() : pair_("", "", &clock_) {
    pair_.net->SetFilter([this](FakeDatagram& d) {
      bool from_a = d.from.bytes()[3] == 1;
      auto type = d.bytes.size() >= 4 ? LoadU32(d.bytes.data()) : 0;
      if (from_a && type == kTypeInitiation) ++initiations_;
      if (type == kTypeTransport && d.bytes.size() == kKeepaliveSize) ++(from_a ? keepalives_a_ : keepalives_b_);
      if (from_a && type == kTypeTransport && d.bytes.size() > kKeepaliveSize) ++data_a_;
      if (!from_a && type == kTypeResponse && drop_responses_) return false;
      return !drop_all_;
    });
  }

  // Moves time in small steps so that timers fire in order and their packets get out.
  void Advance(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(250)) {
    for (auto done = std::chrono::milliseconds(0); done < total; done += step) {
      clock_.Advance(step);
      Settle();
    }
  }
  // Lets the packet threads finish what the last timers started.
  void Settle() { pair_.Settle(); }

  FakeClock clock_;
  Pair pair_;
  std::atomic<int> initiations_{0}, keepalives_a_{0}, keepalives_b_{0}, data_a_{0};
  std::atomic<bool> drop_responses_{false}, drop_all_{false};
};

TEST_F(TimersTest, RetransmitsAfterRekeyTimeoutAndGivesUpAfterAttemptTime) {
  drop_responses_ = true;
  pair_.a.tun->Inject(testing::Ipv4Packet(1, 2, 10));
  ASSERT_TRUE(WaitFor([&] { return initiations_ == 1; }));
  Advance(std::chrono::milliseconds(4900));
  EXPECT_EQ(initiations_, 1);
  Advance(std::chrono::milliseconds(750));  // 5 s plus at most 333 ms of jitter
  ASSERT_TRUE(WaitFor([&] { return initiations_ == 2; }));
  Advance(std::chrono::seconds(120), std::chrono::milliseconds(500));
  int total = initiations_;
  EXPECT_GE(total, 18);  // one every REKEY_TIMEOUT for the attempt time, then it stops
  EXPECT_LE(total, 21);
  Advance(std::chrono::seconds(60), std::chrono::seconds(1));
  EXPECT_EQ(initiations_, total);
  // The staged packet was dropped with the attempt: a later handshake delivers nothing old.
  drop_responses_ = false;
  pair_.a.tun->Inject(testing::Ipv4Packet(1, 2, 20));
  auto got = pair_.b.tun->WaitWritten(std::chrono::seconds(5));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 40u);
}

TEST_F(TimersTest, RekeysAfterRekeyAfterTime) {
  ASSERT_TRUE(pair_.AToB());
  EXPECT_EQ(initiations_, 1);
  Advance(std::chrono::seconds(100), std::chrono::seconds(5));
  ASSERT_TRUE(pair_.BToA());
  ASSERT_TRUE(pair_.AToB());
  EXPECT_EQ(initiations_, 1);
  Advance(std::chrono::seconds(21), std::chrono::seconds(3));
  ASSERT_TRUE(pair_.AToB());  // the current session is now past 120 s: sending starts a new one
  ASSERT_TRUE(WaitFor([&] { return initiations_ == 2; }));
  ASSERT_TRUE(pair_.AToB());
  ASSERT_TRUE(pair_.BToA());
}

TEST_F(TimersTest, PassiveKeepaliveAfterDataWithoutReply) {
  ASSERT_TRUE(pair_.AToB());  // B gets data and has nothing to send back
  int before = keepalives_b_;
  Advance(std::chrono::seconds(9), std::chrono::seconds(1));
  EXPECT_EQ(keepalives_b_, before);
  Advance(std::chrono::seconds(2), std::chrono::milliseconds(500));
  ASSERT_TRUE(WaitFor([&] { return keepalives_b_ == before + 1; }));
  Advance(std::chrono::seconds(30), std::chrono::seconds(1));
  EXPECT_EQ(keepalives_b_, before + 1);  // one answer per burst of data, not a stream
}

TEST_F(TimersTest, PersistentKeepaliveEveryInterval) {
  ASSERT_TRUE(pair_.AToB());
  ASSERT_TRUE(pair_.a.device->IpcSet("public_key=" + testing::Hex(pair_.b.public_key) +
                                     "\npersistent_keepalive_interval=25\n").has_value());
  ASSERT_TRUE(WaitFor([&] { return keepalives_a_ >= 1; }));  // sent at once when turned on
  Advance(std::chrono::seconds(30), std::chrono::seconds(1));  // B's answer to the data is over
  int start = keepalives_a_;
  Advance(std::chrono::seconds(101), std::chrono::seconds(1));
  EXPECT_EQ(keepalives_a_, start + 4);
}

TEST_F(TimersTest, NewHandshakeWhenThePeerGoesQuiet) {
  ASSERT_TRUE(pair_.AToB());
  ASSERT_TRUE(pair_.BToA());
  drop_all_ = true;  // B vanishes
  int sent = data_a_;
  pair_.a.tun->Inject(testing::Ipv4Packet(1, 2, 10));
  // The quiet timer starts when the data leaves, not when it is injected: wait for that on a
  // loaded machine, or the fake clock runs ahead of it.
  ASSERT_TRUE(WaitFor([&] { return data_a_ == sent + 1; }));
  Settle();
  int before = initiations_;
  Advance(std::chrono::seconds(14), std::chrono::seconds(1));
  EXPECT_EQ(initiations_, before);
  Advance(std::chrono::seconds(2), std::chrono::milliseconds(250));  // 10 s + 5 s + jitter
  ASSERT_TRUE(WaitFor([&] { return initiations_ == before + 1; }));
}

TEST_F(TimersTest, KeysAreZeroedAfterThreeRejectTimes) {
  ASSERT_TRUE(pair_.AToB());
  ASSERT_TRUE(pair_.BToA());
  drop_all_ = true;
  Advance(std::chrono::seconds(541), std::chrono::seconds(5));
  drop_all_ = false;
  // With the old keys gone, sending starts from a fresh handshake.
  int before = initiations_;
  ASSERT_TRUE(pair_.AToB());
  EXPECT_EQ(initiations_, before + 1);
}

}  // namespace
}  // namespace ostrevane::platform::awg
