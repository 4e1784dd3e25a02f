// The kernel's side of the codec, in a network namespace of the test thread's own: the offloads
// a TUN takes, and frames the Coalescer made forwarded from a TUN with offloads to one without,
// where the kernel cuts them in software and completes every checksum from our seed. A wrong
// seed or header shows up only there, not on local delivery.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/base/unique_fd.h"
#include "platform/offload/offload.h"
#include "platform/offload/test_packets.h"

namespace ostrevane::platform::offload {
namespace {

using namespace testing_packets;

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, TUN)"

UniqueFd openTun(const char* name, bool vnet) {
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  request.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (vnet ? IFF_VNET_HDR : 0));
  if (!fd || ::ioctl(fd.get(), TUNSETIFF, &request) != 0) return UniqueFd();
  return fd;
}

// Runs fn on a thread that has entered a fresh network namespace.
template <typename F>
void inNamespace(F fn) {
  std::jthread([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    fn();
  }).join();
}

bool kernelHasUDPSegmentation() {
  utsname u{};
  ::uname(&u);
  int major = 0, minor = 0;
  std::sscanf(u.release, "%d.%d", &major, &minor);
  return major > 6 || (major == 6 && minor >= 2);
}

TEST(OffloadTunTest, EnableOffloadsTakesWhatTheKernelHas) {
  SKIP_UNLESS_ROOT();
  inNamespace([] {
    UniqueFd tun = openTun("oo0", true);
    ASSERT_TRUE(tun);
    auto offloads = EnableOffloads(tun.get());
    ASSERT_TRUE(offloads) << offloads.error().Message();
    EXPECT_TRUE(offloads->tcp);
    EXPECT_EQ(offloads->udp, kernelHasUDPSegmentation());
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    EXPECT_FALSE(EnableOffloads(null.get())) << "not a TUN";
  });
}

// Reads what the plain TUN got until `want` packets of the test's flow arrived or a second passed.
std::vector<Bytes> readForwarded(int fd, std::size_t want, std::uint8_t protocol) {
  std::vector<Bytes> got;
  Bytes buf(65536);
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) continue;
    Bytes packet(buf.begin(), buf.begin() + n);
    bool v4 = (packet[0] >> 4) == 4;
    if ((v4 ? packet[9] : packet[6]) == protocol) got.push_back(std::move(packet));
  }
  return got;
}

// The packet as the forwarding hop passes it on: one hop less, IPv4 header checksum updated.
Bytes forwarded(Bytes p) {
  if ((p[0] >> 4) == 6) {
    p[7]--;
    return p;
  }
  p[8]--;
  put16(p, 10, 0);
  put16(p, 10, static_cast<std::uint16_t>(~referenceSum({}, std::span(p).first(20))));
  return p;
}

TEST(OffloadTunTest, ForwardedFramesComeOutAsTheOriginalPackets) {
  SKIP_UNLESS_ROOT();
  inNamespace([] {
    UniqueFd in = openTun("ooa", true);
    UniqueFd out = openTun("oob", false);
    ASSERT_TRUE(in && out);
    auto offloads = EnableOffloads(in.get());
    ASSERT_TRUE(offloads);
    // The packets run fd00::1 → fd00::2 and 10.0.0.1 → 10.0.0.2 (test_packets.h).
    ASSERT_EQ(std::system("ip link set lo up && ip link set ooa up && ip link set oob up &&"
                          " ip addr add 10.9.0.1/24 dev ooa && ip addr add 10.9.1.1/24 dev oob &&"
                          " ip route add 10.0.0.2/32 dev oob && ip route add 10.0.0.1/32 dev ooa &&"
                          " ip -6 route add fd00::2/128 dev oob && ip -6 route add fd00::1/128 dev ooa &&"
                          " sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1"
                          " net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.ooa.rp_filter=0"),
              0);
    struct Case {
      const char* name;
      Spec spec;
      std::vector<std::size_t> sizes;
    };
    std::vector<Case> cases = {
        {"ipv4 tcp", {.options = kTimestamps}, {1400, 1400, 1400, 600}},
        {"ipv6 tcp", {.v6 = true, .options = kTimestamps}, {1380, 1380, 90}},
        {"ipv4 tcp cwr", {.flags = kAck | kCwr}, {1400, 1400}},
    };
    if (offloads->udp) {
      cases.push_back({"ipv4 udp", {.protocol = 17}, {1200, 1200, 100}});
      cases.push_back({"ipv6 udp", {.v6 = true, .protocol = 17}, {1200, 1200}});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<Bytes> packets;
      Spec s = c.spec;
      for (std::size_t size : c.sizes) {
        s.payload = size;
        packets.push_back(build(s));
        s.seq += static_cast<std::uint32_t>(size), s.id++, s.fill = static_cast<std::uint8_t>(s.fill + size);
        s.flags &= ~kCwr;
      }
      Coalescer coalescer(*offloads);
      for (const Bytes& p : packets) ASSERT_TRUE(coalescer.Add(p));
      auto frame = coalescer.Frame();
      ASSERT_EQ(::write(in.get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size())) << std::strerror(errno);
      auto got = readForwarded(out.get(), packets.size(), c.spec.protocol);
      ASSERT_EQ(got.size(), packets.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(checksumsValid(got[i])) << "segment " << i;
        EXPECT_EQ(got[i], forwarded(packets[i])) << "segment " << i;
      }
    }
  });
}

}  // namespace
}  // namespace ostrevane::platform::offload
