/*
 * Decodes captured Ethernet frames for a leak check and records frames live from interfaces inside
 * a namespace. Summarize walks the Ethernet type, then the IPv4 or IPv6 header, then TCP or UDP
 * ports, the DNS question name or the ICMP type, and builds a one-line report. LinkCapture opens
 * one raw packet socket per interface in the namespace, then a background thread polls them and
 * appends each received frame, tagged with the current phase and the interface name, to a
 * mutex-guarded list that Frames copies out. The destructor must stop and join that thread before
 * the sockets are closed.
 */
#include "tests/netlab/link_capture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace ostrevane::testing {
namespace {

// Reads a big-endian 16-bit value, so bytes 0x08 0x00 give 0x0800.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::string address(int family, const std::uint8_t* p) {
  // Zero-filled, so a failed inet_ntop yields an empty string instead of garbage.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, p, text, sizeof text);
  return text;
}

// The first question's name of a DNS message (labels only; compression does not occur there).
std::string questionName(const std::uint8_t* p, std::size_t size) {
  std::string name;
  // The question section starts right after the fixed 12-byte DNS header.
  std::size_t at = 12;
  while (at < size && p[at] != 0 && p[at] < 64) {
    std::size_t length = p[at++];
    // A label running past the data ends the name with what was gathered so far.
    if (at + length > size) return name;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(p + at), length);
    at += length;
  }
  return name;
}

void readTransport(FrameSummary& out, const std::uint8_t* p, std::size_t size) {
  if ((out.protocol == 6 || out.protocol == 17) && size >= 4) {
    out.sourcePort = be16(p);
    out.destinationPort = be16(p + 2);
    // UDP headers are 8 bytes; for TCP the data offset is the high nibble of byte 12 times 4, so
    // 0x50 gives 20. A TCP header too short to hold that byte sets header to size, which skips the
    // DNS read.
    std::size_t header = out.protocol == 17 ? 8 : (size >= 13 ? (p[12] >> 4) * 4u : size);
    if ((out.sourcePort == 53 || out.destinationPort == 53) && size > header) {
      // TCP carries a two-byte length before the message.
      std::size_t skip = header + (out.protocol == 6 ? 2 : 0);
      if (size > skip) out.dnsName = questionName(p + skip, size - skip);
    }
  } else if ((out.protocol == 1 || out.protocol == 58) && size >= 1) {
    // For ICMP and ICMPv6 the type is the first byte.
    out.icmpType = p[0];
  }
}

}  // namespace

FrameSummary Summarize(const std::vector<std::uint8_t>& frame) {
  FrameSummary out;
  // Frames shorter than the 14-byte Ethernet header stay kOther with empty text.
  if (frame.size() < 14) return out;
  // The type sits after the two 6-byte MAC addresses; tagged frames have a different type here and
  // fall into the last branch.
  std::uint16_t type = be16(frame.data() + 12);
  const std::uint8_t* p = frame.data() + 14;
  std::size_t size = frame.size() - 14;
  if (type == ETH_P_ARP) {
    out.kind = FrameSummary::Kind::kArp;
    out.text = "arp";
    return out;
  }
  if (type == ETH_P_IP && size >= 20) {
    out.kind = FrameSummary::Kind::kIPv4;
    // Header length is the low nibble in 32-bit words, so 0x45 gives 20 bytes.
    std::size_t header = (p[0] & 0x0f) * 4u;
    out.protocol = p[9];
    out.source = address(AF_INET, p + 12);
    out.destination = address(AF_INET, p + 16);
    // Transport is read only when bytes remain after the IP header.
    if (header < size) readTransport(out, p + header, size - header);
  } else if (type == ETH_P_IPV6 && size >= 40) {
    out.kind = FrameSummary::Kind::kIPv6;
    out.protocol = p[6];
    out.source = address(AF_INET6, p + 8);
    out.destination = address(AF_INET6, p + 24);
    // Hop-by-hop options (MLD reports carry them) come before the ICMPv6 header.
    std::size_t at = 40;
    // Next header 0 means hop-by-hop options; its length byte counts 8-byte units beyond the first
    // 8, so a length of 0 moves the transport to offset 48. Only this one extension header is
    // skipped.
    if (out.protocol == 0 && size >= at + 8) {
      out.protocol = p[at];
      at += (p[at + 1] + 1) * 8u;
    }
    if (at < size) readTransport(out, p + at, size - at);
  } else {
    char text[32];
    // E.g. a type of 0x8100 gives "ethertype 0x8100".
    std::snprintf(text, sizeof text, "ethertype 0x%04x", type);
    out.text = text;
    return out;
  }
  // Indexed by whether the kind is kIPv6, so IPv6 picks "ip6".
  const char* names[] = {"ip", "ip6"};
  std::string protocol = out.protocol == 6 ? "tcp" : out.protocol == 17 ? "udp" : out.protocol == 1 ? "icmp"
                         : out.protocol == 58 ? "icmp6" : "proto " + std::to_string(out.protocol);
  out.text = std::string(names[out.kind == FrameSummary::Kind::kIPv6]) + " " + protocol + " " + out.source +
             (out.sourcePort >= 0 ? ":" + std::to_string(out.sourcePort) : "") + " > " + out.destination +
             (out.destinationPort >= 0 ? ":" + std::to_string(out.destinationPort) : "") +
             (out.icmpType >= 0 ? " type " + std::to_string(out.icmpType) : "") +
             (out.dnsName.empty() ? "" : " dns " + out.dnsName) + " (" + std::to_string(frame.size()) + " bytes)";
  return out;
}

LinkCapture::LinkCapture(const platform::awg::testing::Netns& ns, const std::vector<std::string>& interfaces) {
  // Sockets are made inside the namespace so the interface names resolve and bind there.
  ns.Run([&] {
    for (const std::string& name : interfaces) {
      // Non-blocking, so the receive loop can drain a socket until it has nothing left.
      int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
      sockaddr_ll at{};
      at.sll_family = AF_PACKET;
      at.sll_protocol = htons(ETH_P_ALL);
      at.sll_ifindex = static_cast<int>(::if_nametoindex(name.c_str()));
      // A failing interface clears ok_ but the others are still captured.
      if (fd < 0 || at.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ok_ = false;
        if (fd >= 0) ::close(fd);
        continue;
      }
      sockets_.emplace_back(fd, name);
    }
  });
  // Started only after sockets_ is complete, because run reads it without a lock; it must not
  // change afterwards.
  thread_ = std::jthread([this] { run(); });
}

LinkCapture::~LinkCapture() {
  stop_.store(true);
  // Resetting the jthread joins it; run notices stop_ within one 50 ms poll.
  thread_ = {};  // joins
  // Closed only after the join so the thread never polls a closed descriptor.
  for (auto& [fd, name] : sockets_) ::close(fd);
}

void LinkCapture::run() {
  std::vector<pollfd> polls;
  // Built in the order of sockets_, so index i names the same link in both.
  for (auto& [fd, name] : sockets_) polls.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  std::vector<std::uint8_t> buffer(65536);
  while (!stop_.load()) {
    // The timeout bounds how long a stop request waits; timeouts and errors just retry.
    if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      // Reads until recvfrom fails, which ends the drain once the non-blocking socket is empty.
      while (true) {
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(polls[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;
        // What the namespace itself sends out of the interface is not the client's.
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        std::lock_guard lock(mutex_);
        // The phase is read when the frame is stored, so SetPhase affects only later arrivals.
        frames_.push_back({phase_.load(), sockets_[i].second, {buffer.begin(), buffer.begin() + n}});
      }
    }
  }
}

std::vector<CapturedFrame> LinkCapture::Frames() {
  std::lock_guard lock(mutex_);
  // Returns a copy under the lock, so callers can read while capture goes on.
  return frames_;
}

}  // namespace ostrevane::testing
