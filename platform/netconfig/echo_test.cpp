// ICMP echo against hosts in a namespace of their own, over both socket kinds:
//
//   client namespace  uplink 10.9.0.100/24  ── veth ──  hosts namespace  10.9.0.1 (answers at once)
//                                                                         10.9.0.2 (answers 80 ms late)
//   10.9.0.3 is on the link but nobody has it: it never answers.
//
// The delay is tc netem's where the kernel has it; a kernel without queueing disciplines gets a
// small responder instead that answers the echoes itself (the hosts namespace's kernel then
// ignores them), 10.9.0.2 after 80 ms.

#include "platform/netconfig/echo.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/http/test_servers.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::netconfig {
namespace {

using ostrevane::testing::TestNetns;

// The echo sends this data, and a reply carrying other data is an error.
const std::array<uint8_t, 16> kPayload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The namespaces, link and responder are built once and shared by every test through static
// members.
class EchoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root nothing is built, and SetUp skips each test.
    if (::geteuid() != 0) return;
    client_ = new TestNetns("ec");
    hosts_ = new TestNetns("eh");
    // The peer name carries the process id, so it is unique to this run. Once the peer is in the
    // hosts namespace it is renamed to hostlink.
    std::string peer = "eh" + std::to_string(::getpid() % 100000);
    // The chain stops at the first failing step, which leaves ready_ false.
    ready_ = client_->ok() && hosts_->ok() &&
             client_->Run("ip link add uplink type veth peer name " + peer + " netns " + hosts_->name()) == 0 &&
             client_->Run("ip addr add 10.9.0.100/24 dev uplink && ip link set uplink up") == 0 &&
             hosts_->Run("ip link set " + peer + " name hostlink && ip link set hostlink up") == 0 &&
             hosts_->Run("ip addr add 10.9.0.1/24 dev hostlink && ip addr add 10.9.0.2/24 dev hostlink") == 0;
    // Replies from 10.9.0.2 wait in a netem band; everything else goes out at once.
    bool netem = ready_ && hosts_->Run("tc qdisc add dev hostlink root handle 1: prio 2>/dev/null && "
                                       "tc qdisc add dev hostlink parent 1:3 handle 30: netem delay 80ms && "
                                       "tc filter add dev hostlink parent 1:0 protocol ip u32 match ip src 10.9.0.2/32 "
                                       "flowid 1:3") == 0;
    // The responder is started only when the netem setup failed.
    if (ready_ && !netem) ready_ = StartResponder();
    // The index is looked up inside the client namespace, the only place where uplink exists.
    if (ready_) ifindex_ = client_->Within([] { return ::if_nametoindex("uplink"); });
  }
  static bool StartResponder() {
    // If the kernel's own replies cannot be turned off, the responder is not started and the suite
    // is not ready.
    if (hosts_->Run("sysctl -q -w net.ipv4.icmp_echo_ignore_all=1") != 0) return false;
    // The script path includes the process id; TearDownTestSuite removes the file.
    std::string script = "/tmp/ostrevane-echo-responder-" + std::to_string(::getpid()) + ".py";
    // The script reads echo requests (type 8) to either host address from a raw socket. For each
    // one it starts a thread that sleeps that address's delay. The thread then turns the request
    // into a reply with type and code zero and a recomputed checksum, and sends it from a socket
    // bound to that address.
    std::ofstream(script) << R"PY(
import select, socket, struct, sys, threading, time
def checksum(data):
    if len(data) % 2: data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
listen = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
senders = {}
for address in ("10.9.0.1", "10.9.0.2"):
    senders[address] = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    senders[address].bind((address, 0))
delays = {"10.9.0.1": 0.0, "10.9.0.2": 0.08}
def answer(to, source, message):
    time.sleep(delays[to])
    reply = b"\0\0\0\0" + message[4:]
    reply = reply[:2] + struct.pack("!H", checksum(reply)) + reply[4:]
    senders[to].sendto(reply, (source, 0))
while True:
    packet, (source, _) = listen.recvfrom(2048)
    header = (packet[0] & 0x0f) * 4
    to = socket.inet_ntoa(packet[16:20])
    if to in delays and len(packet) > header and packet[header] == 8:
        threading.Thread(target=answer, args=(to, source, packet[header:]), daemon=True).start()
)PY";
    script_ = script;
    // nsenter runs the interpreter inside the hosts namespace.
    responder_ = new ostrevane::testing::ChildProcess({"nsenter", "--net=" + hosts_->path(), "python3", script});
    // Ready once it answers (interpreters start slowly on a busy machine).
    for (int attempt = 0; attempt < 40; ++attempt) {
      // Up to 40 pings of up to 1 s each give the responder time to start.
      if (client_->Run("ping -c 1 -W 1 10.9.0.1 >/dev/null 2>&1") == 0) return true;
    }
    return false;
  }
  // The responder is stopped before its script is removed and before the namespaces are deleted.
  static void TearDownTestSuite() {
    delete responder_;
    if (!script_.empty()) std::remove(script_.c_str());
    delete client_;
    delete hosts_;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ready_);
  }
  static void PingGroup(bool open) {
    // "1 0" is an empty range that admits no group, while "0 2147483647" admits every group.
    client_->Run(std::string("sysctl -q -w net.ipv4.ping_group_range='") + (open ? "0 2147483647" : "1 0") + "'");
  }
  static Result<std::chrono::microseconds> Echo(const char* to, EchoSocket socket, const ContextPtr& ctx = Context::Background(),
                                                std::chrono::milliseconds timeout = std::chrono::milliseconds(1500)) {
    EchoRequest request{.source = *netaddr::Addr::Parse("10.9.0.100"), .destination = *netaddr::Addr::Parse(to),
                        .ifindex = ifindex_, .payload = kPayload, .timeout = timeout, .socket = socket};
    return client_->Within([&] { return EchoIPv4(ctx, request); });
  }

  static inline TestNetns* client_ = nullptr;
  static inline TestNetns* hosts_ = nullptr;
  static inline bool ready_ = false;
  static inline uint32_t ifindex_ = 0;
  static inline ostrevane::testing::ChildProcess* responder_ = nullptr;
  static inline std::string script_;
};

TEST_F(EchoTest, BothSocketKindsMeasureEachHostsDelay) {
  // Closing the ping group for kAny forces the raw fallback; opening it lets kAny use the datagram
  // socket.
  for (auto [socket, group_open] : {std::pair{EchoSocket::kDatagram, true}, std::pair{EchoSocket::kRaw, false},
                                    std::pair{EchoSocket::kAny, false}, std::pair{EchoSocket::kAny, true}}) {
    PingGroup(group_open);
    auto near = Echo("10.9.0.1", socket);
    auto far = Echo("10.9.0.2", socket);
    ASSERT_TRUE(near.has_value()) << near.error().Message();
    ASSERT_TRUE(far.has_value()) << far.error().Message();
    // The delayed host must take at least its 80 ms, and the prompt host must be faster.
    EXPECT_GE(*far, std::chrono::milliseconds(80));
    EXPECT_LT(*near, *far);
    auto silent = Echo("10.9.0.3", socket, Context::Background(), std::chrono::milliseconds(300));
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().text(), "no echo reply");
    EXPECT_TRUE(silent.error().Is(ErrorKind::kDeadlineExceeded));
  }
}

// An explicit kDatagram request does not fall back to a raw socket.
TEST_F(EchoTest, DatagramSocketRefusedOutsideThePingGroup) {
  PingGroup(false);
  auto refused = Echo("10.9.0.1", EchoSocket::kDatagram);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "echo unavailable");
}

TEST_F(EchoTest, CancelEndsTheWait) {
  PingGroup(true);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The cancel arrives after 100 ms, well before the 20 s time-out.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = Echo("10.9.0.3", EchoSocket::kDatagram, ctx, std::chrono::seconds(20));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "echo canceled");
  EXPECT_TRUE(result.error().Is(ErrorKind::kCanceled));
  // Finishing far sooner than the time-out shows that the cancel, not the time-out, ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(EchoTest, PinnedSocketLeavesOnlyThroughItsInterface) {
  PingGroup(true);
  // 10.9.0.1 through the loopback interface has no route: the pinned echo gets no answer.
  EchoRequest request{.source = *netaddr::Addr::Parse("10.9.0.100"), .destination = *netaddr::Addr::Parse("10.9.0.1"),
                      .ifindex = 1, .payload = kPayload, .timeout = std::chrono::milliseconds(300),
                      .socket = EchoSocket::kDatagram};
  // No route through that interface means the echo fails, whatever the error.
  auto result = client_->Within([&] { return EchoIPv4(Context::Background(), request); });
  EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace ostrevane::platform::netconfig
