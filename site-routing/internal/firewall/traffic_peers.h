#pragma once

// Test support, the far side of the physical link: a Closer that judges our active closes, a
// Knocker that tries inbound connections, and a capture of what reaches the link. Root only.

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/tcp.h>

#include <chrono>
#include <mutex>

#include "site-routing/internal/firewall/traffic_testing.h"

namespace ostrevane::firewall::testing {

// Accepts connections; for each it waits for the peer's end of data, closes its own side and
// records whether the connection then reached CLOSED (the peer acknowledged our FIN) in time.
class Closer {
 public:
  Closer(const TestNetns& ns, const char* addr, std::uint16_t port) {
    ns.Within([&] {
      auto sa = *netaddr::AddrPort(*netaddr::Addr::Parse(addr), port).ToSockaddr();
      listener_ = UniqueFd(::socket(sa.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      int one = 1;
      ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      EXPECT_EQ(::bind(listener_.get(), sa.get(), sa.length), 0);
      EXPECT_EQ(::listen(listener_.get(), 16), 0);
    });
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }

  // The outcomes since the last call: true for a connection that reached CLOSED.
  std::vector<bool> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(outcomes_, {});
  }
  // Take, once `count` connections have been judged or the time is up.
  std::vector<bool> Await(std::size_t count, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mu_);
        if (outcomes_.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Take();
  }

 private:
  static bool Closes(int fd) {
    pollfd p{.fd = fd, .events = POLLIN};
    char buf[64];
    if (::poll(&p, 1, 2 * kAnswerWaitMs) != 1 || ::recv(fd, buf, sizeof buf, 0) != 0) return false;
    ::shutdown(fd, SHUT_WR);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kAnswerWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      tcp_info info{};
      socklen_t len = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{.fd = listener_.get(), .events = POLLIN};
      if (::poll(&p, 1, 50) != 1) continue;
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      bool closed = Closes(conn.get());
      std::lock_guard lock(mu_);
      outcomes_.push_back(closed);
    }
  }

  UniqueFd listener_;
  std::mutex mu_;
  std::vector<bool> outcomes_;  // guarded by mu_
  std::jthread thread_;
};

// Tries to connect to `addr`:`port` from `ns` until one attempt succeeds or the time is up (a
// listener may not be there yet); Connected() waits for the end.
class Knocker {
 public:
  Knocker(const TestNetns& ns, const char* addr, std::uint16_t port)
      : sa_(*netaddr::AddrPort(*netaddr::Addr::Parse(addr), port).ToSockaddr()) {
    thread_ = std::jthread([this, &ns] {
      ns.Enter();
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kAnswerWaitMs);
      while (!connected_ && std::chrono::steady_clock::now() < until) {
        UniqueFd fd(::socket(sa_.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), sa_.get(), sa_.length) != 0 && errno != EINPROGRESS) continue;
        connected_ = AwaitConnect(fd.get(), 300) == kReached;
        if (!connected_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  bool Connected() {
    thread_.join();
    return connected_;
  }

 private:
  netaddr::AddrPort::Sockaddr sa_;
  bool connected_ = false;
  std::jthread thread_;
};

// Every frame that arrives on `device` in `ns` (sent from the other end of the link).
class LinkCapture {
 public:
  LinkCapture(const TestNetns& ns, const char* device) {
    ns.Within([&] {
      fd_ = UniqueFd(::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL)));
      sockaddr_ll ll{.sll_family = AF_PACKET, .sll_protocol = htons(ETH_P_ALL),
                     .sll_ifindex = static_cast<int>(::if_nametoindex(device))};
      EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);
    });
  }

  // IP packets that arrived since the last call, apart from neighbour discovery and multicast
  // listener reports (which the set permits and the kernel sends on its own).
  int TakeIpPackets() {
    int count = 0;
    unsigned char frame[2048];
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    ssize_t n;
    while ((n = ::recvfrom(fd_.get(), frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
      if (from.sll_pkttype != PACKET_OUTGOING && n > 14 && CountsAsLeak(frame + 14, n - 14, ntohs(from.sll_protocol))) ++count;
      len = sizeof from;
    }
    return count;
  }

 private:
  static bool CountsAsLeak(const unsigned char* ip, ssize_t n, int protocol) {
    if (protocol == ETH_P_IP) return true;
    if (protocol != ETH_P_IPV6 || n < 41) return false;
    if (ip[6] == 0) return false;  // hop-by-hop options: multicast listener reports
    return !(ip[6] == IPPROTO_ICMPV6 && ip[40] >= 130 && ip[40] <= 143);
  }

  UniqueFd fd_;
};

}  // namespace ostrevane::firewall::testing
