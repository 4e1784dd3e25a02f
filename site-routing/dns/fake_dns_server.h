#pragma once

// Test support: DNS servers on loopback that answer through a handler, over UDP and TCP on the
// same port, and helpers to build answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"
#include "site-routing/dns/transport.h"

namespace ostrevane::siterouting::testing {

using Bytes = std::vector<uint8_t>;

struct AnswerRecord {
  uint16_t type;
  Bytes data;
  Bytes owner = {0xC0, 12};  // a pointer to the question name
};

// An answer to `query` (its id and question) with the given flags and records.
inline Bytes BuildAnswer(std::span<const uint8_t> query, uint8_t rcode, const std::vector<AnswerRecord>& records,
                         bool truncated = false) {
  size_t end = 12;
  while (end < query.size() && query[end] != 0) end += query[end] + 1;
  end += 5;  // the root label, type and class
  Bytes out(query.begin(), query.begin() + static_cast<long>(end));
  out[2] = static_cast<uint8_t>(0x81 | (truncated ? 0x02 : 0));
  out[3] = static_cast<uint8_t>(0x80 | rcode);
  out[6] = 0;
  out[7] = static_cast<uint8_t>(records.size());
  out[8] = out[9] = out[10] = out[11] = 0;
  for (const AnswerRecord& r : records) {
    out.insert(out.end(), r.owner.begin(), r.owner.end());
    Bytes fixed = {static_cast<uint8_t>(r.type >> 8), static_cast<uint8_t>(r.type), 0, 1, 0, 0, 0, 60,
                   static_cast<uint8_t>(r.data.size() >> 8), static_cast<uint8_t>(r.data.size())};
    out.insert(out.end(), fixed.begin(), fixed.end());
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

inline uint16_t QueryType(std::span<const uint8_t> query) {
  size_t end = 12;
  while (end < query.size() && query[end] != 0) end += query[end] + 1;
  return end + 2 < query.size() ? static_cast<uint16_t>(query[end + 1] << 8 | query[end + 2]) : 0;
}

// Answers datagrams and TCP queries on 127.0.0.1:port(). The handler returns the datagrams to
// send back (none: the query is dropped); `tcp` tells which transport asked.
class FakeDnsServer {
 public:
  using Handler = std::function<std::vector<Bytes>(std::span<const uint8_t> query, bool tcp)>;

  explicit FakeDnsServer(Handler handler) : handler_(std::move(handler)) {
    // The UDP port the system picks may be taken for TCP by another program: pick again.
    for (int attempt = 0; attempt < 50 && !tcp_; ++attempt) {
      udp_ = Bound(SOCK_DGRAM, 0);
      port_ = LocalPort(udp_.get());
      tcp_ = Bound(SOCK_STREAM, port_);
    }
    listen(tcp_.get(), 8);
    udp_thread_ = std::jthread([this](std::stop_token stop) { ServeUdp(stop); });
    tcp_thread_ = std::jthread([this](std::stop_token stop) { ServeTcp(stop); });
  }

  uint16_t port() const { return port_; }
  int queries() const { return queries_.load(); }

 private:
  static UniqueFd Bound(int type, uint16_t port) {
    UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    timeval tick{0, 20000};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
    return fd;
  }
  static uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  void ServeUdp(std::stop_token stop) {
    Bytes buffer(65535);
    while (!stop.stop_requested()) {
      sockaddr_in peer{};
      socklen_t length = sizeof(peer);
      ssize_t n = recvfrom(udp_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (n <= 0) continue;
      ++queries_;
      for (const Bytes& out : handler_(std::span(buffer.data(), static_cast<size_t>(n)), false)) {
        sendto(udp_.get(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
      }
    }
  }

  void ServeTcp(std::stop_token stop) {
    while (!stop.stop_requested()) {
      UniqueFd conn(accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      uint8_t header[2];
      if (recv(conn.get(), header, 2, MSG_WAITALL) != 2) continue;
      Bytes query(static_cast<size_t>(header[0] << 8 | header[1]));
      if (recv(conn.get(), query.data(), query.size(), MSG_WAITALL) != static_cast<ssize_t>(query.size())) continue;
      ++queries_;
      for (const Bytes& out : handler_(query, true)) {
        uint8_t length[2] = {static_cast<uint8_t>(out.size() >> 8), static_cast<uint8_t>(out.size())};
        send(conn.get(), length, 2, MSG_NOSIGNAL);
        send(conn.get(), out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
  }

  Handler handler_;
  UniqueFd udp_;
  UniqueFd tcp_;
  uint16_t port_ = 0;
  std::atomic<int> queries_{0};
  std::jthread udp_thread_;
  std::jthread tcp_thread_;
};

// Dials the fake servers: each server address stands for a loopback port; any other address is
// unreachable.
inline DialFunc LoopbackDial(std::map<std::string, uint16_t> ports) {
  return [ports](const ContextPtr&, Network network, const netaddr::AddrPort& to) -> Result<UniqueFd> {
    auto it = ports.find(to.addr().ToString());
    if (it == ports.end()) return Fail("unreachable");
    UniqueFd fd(::socket(AF_INET, (network == Network::kTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(it->second);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      return FailErrno("connect failed");
    }
    return fd;
  };
}

}  // namespace ostrevane::siterouting::testing
