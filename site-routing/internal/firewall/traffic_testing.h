#pragma once

// Test support for traffic through the firewall: probes that run in a child process inside a
// namespace, either in the worker's own-process cgroup (as the native host's sockets are) or moved
// out of it (as any other program), and a host that answers them. Root only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/netaddr/netaddr.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::firewall::testing {

using ostrevane::testing::TestNetns;

enum ProbeResult { kReached = 0, kRefused = 1, kNoAnswer = 2, kOtherError = 3 };

enum class Mode : std::uint8_t {
  kSend,    // a datagram answered by a Responder, or a connection (`tcp`)
  kIcmp,    // an echo request (ping socket), answered by the kernel
  kListen,  // accepting one inbound connection (a Knocker connects)
  kClose,   // a connection closed at once by us (a Closer judges the close)
};

struct Probe {
  const char* addr;
  std::uint16_t port;
  bool tcp;
  bool await_answer;  // false: being sent is enough (the packet is checked on the adapter)
  Mode mode = Mode::kSend;
  std::uint16_t source_port = 0;  // 0: any
};

// Long enough for an answer on a busy machine; the blocked cells wait this out.
inline constexpr int kAnswerWaitMs = 2500;

inline netaddr::AddrPort::Sockaddr SockaddrOf(const Probe& probe) {
  return *netaddr::AddrPort(*netaddr::Addr::Parse(probe.addr), probe.port).ToSockaddr();
}

inline int AwaitConnect(int fd, int wait_ms) {
  pollfd p{.fd = fd, .events = POLLOUT};
  if (::poll(&p, 1, wait_ms) != 1) return kNoAnswer;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0 ? kReached : err == EPERM ? kRefused : kOtherError;
}

inline int ProbeIcmp(const Probe& probe) {
  auto sa = SockaddrOf(probe);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_ICMP));
  if (!fd) return kOtherError;
  const unsigned char echo[8] = {8, 0, 0, 0, 0, 0, 0, 1};  // the kernel fills in id and checksum
  if (::sendto(fd.get(), echo, sizeof echo, 0, sa.get(), sa.length) != sizeof echo) {
    return errno == EPERM ? kRefused : kOtherError;
  }
  pollfd p{.fd = fd.get(), .events = POLLIN};
  if (::poll(&p, 1, kAnswerWaitMs) != 1) return kNoAnswer;
  unsigned char reply[64];
  return ::recv(fd.get(), reply, sizeof reply, 0) >= 8 && reply[0] == 0 ? kReached : kNoAnswer;
}

inline int ProbeListen(const Probe& probe) {
  auto sa = SockaddrOf(probe);
  UniqueFd fd(::socket(sa.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!fd || ::bind(fd.get(), sa.get(), sa.length) != 0 || ::listen(fd.get(), 4) != 0) return kOtherError;
  pollfd p{.fd = fd.get(), .events = POLLIN};
  if (::poll(&p, 1, 2 * kAnswerWaitMs) != 1) return kNoAnswer;
  UniqueFd accepted(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return accepted ? kReached : kOtherError;
}

// Runs in the probing process; only system calls.
inline int RunProbe(const Probe& probe) {
  if (probe.mode == Mode::kIcmp) return ProbeIcmp(probe);
  if (probe.mode == Mode::kListen) return ProbeListen(probe);
  auto sa = SockaddrOf(probe);
  bool stream = probe.tcp;
  UniqueFd fd(::socket(sa.storage.ss_family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0));
  if (!fd) return kOtherError;
  if (probe.source_port != 0) {
    auto any = *netaddr::AddrPort(sa.storage.ss_family == AF_INET ? netaddr::Addr::V4(0, 0, 0, 0) : *netaddr::Addr::Parse("::"),
                                  probe.source_port).ToSockaddr();
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), any.get(), any.length) != 0) return kOtherError;
  }
  if (stream) {
    if (::connect(fd.get(), sa.get(), sa.length) == 0) return kReached;
    if (errno == EPERM) return kRefused;
    if (errno != EINPROGRESS) return kOtherError;
    if (!probe.await_answer) return kReached;
    // A kClose connection ends with the descriptor: our side closes first.
    return AwaitConnect(fd.get(), kAnswerWaitMs);
  }
  if (::sendto(fd.get(), "q", 1, 0, sa.get(), sa.length) != 1) return errno == EPERM ? kRefused : kOtherError;
  if (!probe.await_answer) return kReached;
  pollfd p{.fd = fd.get(), .events = POLLIN};
  if (::poll(&p, 1, kAnswerWaitMs) != 1) return kNoAnswer;
  char answer;
  return ::recv(fd.get(), &answer, 1, 0) == 1 ? kReached : kNoAnswer;
}

// Runs every probe at once; the results in the order of the probes.
inline std::vector<int> RunProbes(const std::vector<Probe>& probes) {
  std::vector<int> results(probes.size(), kOtherError);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = RunProbe(probes[i]); });
    }
  }
  return results;
}

// A probe as the probe tool takes it on its command line: "mode,tcp,await,port,source port,addr".
inline std::string ProbeArg(const Probe& probe) {
  return std::to_string(static_cast<int>(probe.mode)) + "," + (probe.tcp ? "1" : "0") + "," +
         (probe.await_answer ? "1" : "0") + "," + std::to_string(probe.port) + "," +
         std::to_string(probe.source_port) + "," + probe.addr;
}
inline bool ParseProbeArg(const std::string& text, Probe& probe) {
  int mode = 0, tcp = 0, await = 0, port = 0, source = 0, used = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d,%n", &mode, &tcp, &await, &port, &source, &used) != 5) return false;
  probe = {text.c_str() + used, static_cast<std::uint16_t>(port), tcp != 0, await != 0, static_cast<Mode>(mode),
           static_cast<std::uint16_t>(source)};
  return true;
}

// Results on a pipe, one byte each in probe order; a short read is an error in every cell.
inline std::vector<int> ReadResults(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  ssize_t n;
  while (got < count && (n = ::read(fd, bytes.data() + got, count - got)) > 0) got += static_cast<std::size_t>(n);
  if (got != count) return std::vector<int>(count, kOtherError);
  return {bytes.begin(), bytes.end()};
}
inline bool WriteResults(int fd, const std::vector<int>& results) {
  std::string bytes(results.begin(), results.end());
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The folder of the calling process's cgroup v2.
inline std::string Cgroup2Dir() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, mount;
  while (std::getline(mounts, line)) {
    if (line.find(" - cgroup2 ") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string skip;
    fields >> skip >> skip >> skip >> skip >> mount;
    break;
  }
  std::ifstream own("/proc/self/cgroup");
  while (std::getline(own, line)) {
    if (line.starts_with("0::")) return mount + (line == "0::/" ? "" : line.substr(3));
  }
  return mount;
}

// A host that answers one byte to every UDP datagram and accepts TCP, until destroyed.
class Responder {
 public:
  Responder(const TestNetns& ns, const char* addr, std::uint16_t port) {
    ns.Within([&] {
      auto sa = *netaddr::AddrPort(*netaddr::Addr::Parse(addr), port).ToSockaddr();
      udp_ = UniqueFd(::socket(sa.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      tcp_ = UniqueFd(::socket(sa.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
      int one = 1;
      ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      EXPECT_EQ(::bind(udp_.get(), sa.get(), sa.length), 0) << addr;
      EXPECT_EQ(::bind(tcp_.get(), sa.get(), sa.length), 0) << addr;
      EXPECT_EQ(::listen(tcp_.get(), 16), 0);
    });
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{.fd = udp_.get(), .events = POLLIN};
      if (::poll(&p, 1, 50) != 1) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      char byte;
      if (::recvfrom(udp_.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &len) == 1) {
        ::sendto(udp_.get(), "a", 1, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }

  UniqueFd udp_, tcp_;
  std::jthread thread_;
};

// Forks a child that probes from `ns`: inside the caller's cgroup, or first moved to `outside`.
inline int ProbeFrom(const TestNetns& ns, const std::string& outside, bool inside, const Probe& probe) {
  std::string outside_procs = outside + "/cgroup.procs";
  pid_t child = ::fork();
  if (child == 0) {
    if (!inside) {
      int fd = ::open(outside_procs.c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, "0\n", 2) != 2) ::_exit(kOtherError);
    }
    if (!ns.Enter()) ::_exit(kOtherError);
    ::_exit(RunProbe(probe));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kOtherError;
}

// Makes a client namespace with a veth link ("vc", 10.61.0.1/24 and fd00:61::1/64) to a host
// namespace ("vh", 10.61.0.2/24 and fd00:61::2/64).
inline bool LinkClientToHost(const TestNetns& client, const TestNetns& host) {
  return client.Run("ip link add vc type veth peer name vh netns " + host.name() +
                    " && ip addr add 10.61.0.1/24 dev vc && ip addr add fd00:61::1/64 dev vc nodad"
                    " && ip link set vc up") == 0 &&
         host.Run("ip addr add 10.61.0.2/24 dev vh && ip addr add fd00:61::2/64 dev vh nodad && ip link set vh up") == 0;
}

// True for an IPv4 packet of `protocol` to `dst`:`port` (UDP or TCP).
inline bool IsIpv4To(const unsigned char* b, std::size_t n, const char* dst, int protocol, std::uint16_t port) {
  if (n < 24 || (b[0] >> 4) != 4 || b[9] != protocol) return false;
  char to[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, b + 16, to, sizeof to);
  std::size_t ihl = (b[0] & 0x0f) * 4u;
  return n >= ihl + 4 && std::string(to) == dst && ((b[ihl + 2] << 8) | b[ihl + 3]) == port;
}

inline const Probe kHostDns{"10.61.0.2", 53, false, true};
inline const Probe kHostDnsTcp{"10.61.0.2", 53, true, true};
inline const Probe kHostDns6{"fd00:61::2", 53, false, true};
inline const Probe kHostDns6Tcp{"fd00:61::2", 53, true, true};
inline const Probe kHostTcp{"10.61.0.2", 8080, true, true};
inline const Probe kHostUdp{"10.61.0.2", 8080, false, true};
inline const Probe kHostPing{"10.61.0.2", 0, false, true, Mode::kIcmp};
inline const Probe kHostClose{"10.61.0.2", 8081, true, true, Mode::kClose};
inline const Probe kTunnelDns{"198.18.0.1", 53, false, false};
inline const Probe kLoopbackDns{"127.0.0.53", 53, false, true};

}  // namespace ostrevane::firewall::testing
