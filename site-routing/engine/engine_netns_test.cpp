// The engine on a real adapter in a client namespace of the lab internet (tests/netlab): the
// system's flows are terminated and re-dialled directly or through the tunnel peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include "platform/base/freed_secret_watch.h"
#include "platform/dns/message.h"
#include "site-routing/engine/engine_lab.h"
#include "tests/netlab/netlab.h"

namespace ostrevane::siterouting {
namespace {

using platform::awg::testing::Sh;
using ostrevane::testing::FetchFrom;
using ostrevane::testing::Lab;

// One DNS question over UDP or TCP to server:53 from inside the namespace; the answer or nothing.
std::optional<platform::dns::Message> Ask(const std::string& server, const std::string& name, uint16_t type,
                                          bool tcp) {
  auto query = platform::dns::BuildQuery(0x4242, name, type);
  int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
  std::vector<uint8_t> buf(65535);
  ssize_t n = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    if (tcp) {
      std::vector<uint8_t> framed = {static_cast<uint8_t>(query->size() >> 8), static_cast<uint8_t>(query->size())};
      framed.insert(framed.end(), query->begin(), query->end());
      (void)!::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
      uint8_t length[2];
      if (::recv(fd, length, 2, MSG_WAITALL) == 2) n = ::recv(fd, buf.data(), length[0] << 8 | length[1], MSG_WAITALL);
    } else {
      (void)!::send(fd, query->data(), query->size(), 0);
      n = ::recv(fd, buf.data(), buf.size(), 0);
    }
  }
  ::close(fd);
  if (n <= 0) return std::nullopt;
  auto message = platform::dns::ParseMessage(std::span(buf.data(), static_cast<size_t>(n)));
  if (!message) return std::nullopt;
  return *message;
}

std::string FirstAddress(const std::optional<platform::dns::Message>& m) {
  if (!m || m->answers.empty()) return {};
  auto addr = netaddr::Addr::FromSlice(m->answers[0].data);
  return addr ? addr->ToString() : std::string();
}

class EngineNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    rig_ = std::make_unique<testing::EngineLab>(labOptions());
    ASSERT_TRUE(rig_->engine) << rig_->error;
    lab_ = rig_->lab.get();
    engine_ = rig_->engine.get();
    adapterName_ = rig_->adapterName;
  }
  void TearDown() override { rig_.reset(); }
  virtual ostrevane::testing::LabOptions labOptions() { return {}; }

  template <typename F>
  auto InClient(F&& fn) {
    return rig_->InClient(std::forward<F>(fn));
  }

  std::unique_ptr<testing::EngineLab> rig_;
  Lab* lab_ = nullptr;
  Engine* engine_ = nullptr;
  std::string adapterName_;
};

TEST_F(EngineNetnsTest, EachNameTakesItsPath) {
  ASSERT_TRUE(engine_->ProbeTunnel(Context::Background())) << "probe";
  std::string excluded = InClient([] { return FirstAddress(Ask("198.18.0.1", "excluded.example", 1, false)); });
  ASSERT_TRUE(excluded.starts_with("198.18.")) << excluded;
  EXPECT_EQ(InClient([&] { return FetchFrom(excluded, 80); }), "10.200.0.2");  // the ISP saw the client itself

  std::string tunnelled = InClient([] { return FirstAddress(Ask("198.18.0.1", "tunnel.example", 1, false)); });
  ASSERT_EQ(tunnelled, "203.0.113.80");
  EXPECT_EQ(InClient([&] { return FetchFrom(tunnelled, 80); }), "10.201.0.1");  // through the peer's NAT
  auto config = engine_->GetConfig();
  ASSERT_TRUE(config);
  EXPECT_NE(config->find("last_handshake_time_sec="), std::string::npos);
  // Read every second for the status: it carries no key for its reader to let go unwiped.
  EXPECT_EQ(config->find("private_key="), std::string::npos);
  EXPECT_EQ(config->find("preshared_key="), std::string::npos);
}

TEST_F(EngineNetnsTest, DNSOnAnyAddressOverUDPAndTCP) {
  EXPECT_EQ(InClient([] { return FirstAddress(Ask("203.0.113.99", "tunnel.example", 1, false)); }), "203.0.113.80");
  EXPECT_EQ(InClient([] { return FirstAddress(Ask("203.0.113.99", "tunnel.example", 1, true)); }), "203.0.113.80");
  std::string synthetic = InClient([] { return FirstAddress(Ask("9.9.9.9", "excluded.example", 1, true)); });
  EXPECT_TRUE(synthetic.starts_with("198.18.")) << synthetic;
  // A TCP length below 12 ends the connection without an answer.
  bool ended = InClient([] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, "203.0.113.99", &to.sin_addr);
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      uint8_t shortLength[2] = {0, 11};
      (void)!::send(fd, shortLength, 2, MSG_NOSIGNAL);
      char c;
      closed = ::recv(fd, &c, 1, 0) <= 0 && errno != EAGAIN;
    }
    ::close(fd);
    return closed;
  });
  EXPECT_TRUE(ended);
}

TEST_F(EngineNetnsTest, UnreachableDestinationIsReset) {
  int error = 0;
  std::string got = InClient([&] { return FetchFrom("203.0.113.80", 81, &error); });
  EXPECT_EQ(got, "");
  EXPECT_EQ(error, ECONNREFUSED);  // a reset, never an accepted connection
}

TEST_F(EngineNetnsTest, EchoRoundTripsThroughTheTunnel) {
  EXPECT_TRUE(Sh(lab_->client().Exec() + "ping -c 1 -W 5 9.9.9.9 >/dev/null"));
}

TEST_F(EngineNetnsTest, ProbeFallsBackToTheSecondAddress) {
  // Only 9.9.9.9:443 listens in the lab internet; 1.1.1.1:443 refuses.
  EXPECT_TRUE(engine_->ProbeTunnel(Context::Background()));
}

TEST_F(EngineNetnsTest, DeletedAdapterSetsReadErrorCloseDoesNot) {
  EXPECT_FALSE(engine_->readError());
  ASSERT_TRUE(Sh(lab_->client().Exec() + "ip link del " + adapterName_));
  for (int i = 0; i < 100 && !engine_->readError(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(engine_->readError());
}

TEST_F(EngineNetnsTest, CloseLeavesNoReadErrorAndTwiceIsHarmless) {
  engine_->Close();
  EXPECT_FALSE(engine_->readError());
  engine_->Close();
}

class SplitTunnelTest : public EngineNetnsTest {
  ostrevane::testing::LabOptions labOptions() override {
    ostrevane::testing::LabOptions o;
    o.clientAllowedIP = "203.0.113.0/24";
    return o;
  }
};

TEST_F(SplitTunnelTest, HandshakeIsTheProbeWhenNeitherProbeAddressIsRouted) {
  // The probe reads the device's text for its allowed IPs and then every 50 ms for the handshake
  // time, and frees each copy: none may hold the private key.
  std::string settings = rig_->lab->clientSettings();
  ASSERT_TRUE(settings.starts_with("private_key="));
  std::string key = settings.substr(12, settings.find('\n') - 12);
  {
    ostrevane::testing::FreedSecretWatch watch(key);
    EXPECT_TRUE(engine_->ProbeTunnel(Context::Background()));
    EXPECT_EQ(watch.Count(), 0) << "the probe read the device with its keys";
  }
  EXPECT_EQ(engine_->GetConfig()->find("last_handshake_time_sec=0\n"), std::string::npos);
  // With the handshake done the probe passes on its first look, and the watch sees its copies.
  ostrevane::testing::FreedSecretWatch read("last_handshake_time_sec=");
  EXPECT_TRUE(engine_->ProbeTunnel(Context::Background()));
  EXPECT_GT(read.Count(), 0);
}

}  // namespace
}  // namespace ostrevane::siterouting

namespace ostrevane::siterouting {
namespace {

int ConnectTo(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(EngineNetnsTest, FullFlowTableRefusesAndASlotFreesWhenAFlowEnds) {
  std::vector<int> held = InClient([] {
    std::vector<int> fds;
    for (int i = 0; i < 256; ++i) fds.push_back(ConnectTo("203.0.113.80", 7));
    return fds;
  });
  ASSERT_EQ(std::count(held.begin(), held.end(), -1), 0);
  EXPECT_EQ(InClient([] { return ConnectTo("203.0.113.80", 7); }), -1);  // reset at once
  EXPECT_FALSE(InClient([] { return Ask("198.18.0.1", "tunnel.example", 1, false); }));  // dropped
  ::close(held.back());
  held.pop_back();
  int next = -1;
  for (int i = 0; i < 50 && next < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    next = InClient([] { return ConnectTo("203.0.113.80", 7); });
  }
  EXPECT_GE(next, 0);
  held.push_back(next);
  for (int fd : held) ::close(fd);
}

TEST_F(EngineNetnsTest, HalfCloseFromTheSystemStillCarriesTheAnswer) {
  // The web host sends after reading nothing; the system half-closes first and still gets it all.
  std::string got = InClient([] {
    int fd = ConnectTo("203.0.113.80", 80);
    if (fd < 0) return std::string();
    ::shutdown(fd, SHUT_WR);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  });
  EXPECT_EQ(got, "10.201.0.1");
}

}  // namespace
}  // namespace ostrevane::siterouting

namespace ostrevane::siterouting {
namespace {

TEST_F(EngineNetnsTest, AnsweredUDPLookupGivesItsSlotBackSoon) {
  std::vector<int> held = InClient([] {
    std::vector<int> fds;
    for (int i = 0; i < 255; ++i) fds.push_back(ConnectTo("203.0.113.80", 7));
    return fds;
  });
  ASSERT_EQ(std::count(held.begin(), held.end(), -1), 0);
  ASSERT_EQ(InClient([] { return FirstAddress(Ask("198.18.0.1", "tunnel.example", 1, false)); }), "203.0.113.80");
  auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(InClient([] { return ConnectTo("203.0.113.80", 7); }), -1);  // the lookup still holds the last slot
  int next = -1;
  while (next < 0 && std::chrono::steady_clock::now() - answered < std::chrono::seconds(12)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    next = InClient([] { return ConnectTo("203.0.113.80", 7); });
  }
  // Freed well before the 15 s a lookup's flow would otherwise keep its slot.
  EXPECT_GE(next, 0);
  held.push_back(next);
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace ostrevane::siterouting

namespace ostrevane::siterouting {
namespace {

std::size_t Entries(const char* dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.exists() ? 1 : 0;
  return n;
}

// An engine that carried flows both ways leaves no thread, descriptor or namespace behind.
TEST(EngineLifetimeTest, CloseLeavesNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto use = [] {
    testing::EngineLab rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    std::string excluded = rig.InClient([] { return FirstAddress(Ask("198.18.0.1", "excluded.example", 1, false)); });
    EXPECT_EQ(rig.InClient([&] { return FetchFrom(excluded, 80); }), "10.200.0.2");
    EXPECT_EQ(rig.InClient([] { return FetchFrom("203.0.113.80", 80); }), "10.201.0.1");
    rig.engine->Close();
  };
  use();  // the first run starts what lives as long as the process (the clock's timer thread)
  std::size_t threads = Entries("/proc/self/task"), fds = Entries("/proc/self/fd");
  use();
  EXPECT_EQ(Entries("/proc/self/task"), threads);
  EXPECT_EQ(Entries("/proc/self/fd"), fds);
  std::string after;
  if (FILE* p = ::popen("ip netns list", "r")) {
    char buf[4096];
    after.assign(buf, std::fread(buf, 1, sizeof buf, p));
    ::pclose(p);
  }
  EXPECT_EQ(after.find("awgns" + std::to_string(::getpid() % 100000) + "x"), std::string::npos) << after;
}

}  // namespace
}  // namespace ostrevane::siterouting
