#pragma once

// Test support: every frame that arrives on some interfaces of a namespace, each tagged with the
// phase the test was in when it came, and a reading of the headers a leak check needs. Used on
// the ISP's ends of the client's links (Lab::kIspInterfaces), where a frame is something the
// client namespace sent out.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/awg/netns_util.h"

namespace ostrevane::testing {

struct CapturedFrame {
  int phase = 0;
  std::string link;
  std::vector<std::uint8_t> bytes;  // from the Ethernet header on
};

// What a frame carries, as far as the leak check looks.
struct FrameSummary {
  enum class Kind { kArp, kIPv4, kIPv6, kOther } kind = Kind::kOther;
  std::string source, destination;  // addresses as text
  int protocol = -1;                // IP protocol number (6 TCP, 17 UDP, 1 ICMP, 58 ICMPv6)
  int sourcePort = -1, destinationPort = -1;
  int icmpType = -1;
  std::string dnsName;  // the first question of a DNS message to or from port 53
  std::string text;     // one line for a report
};

FrameSummary Summarize(const std::vector<std::uint8_t>& frame);

class LinkCapture {
 public:
  // Starts capturing incoming frames on each interface of the namespace at once.
  LinkCapture(const platform::awg::testing::Netns& ns, const std::vector<std::string>& interfaces);
  ~LinkCapture();
  LinkCapture(const LinkCapture&) = delete;
  LinkCapture& operator=(const LinkCapture&) = delete;

  bool ok() const { return ok_; }
  // Frames from now on carry this phase.
  void SetPhase(int phase) { phase_.store(phase); }
  // Everything captured so far, in order of arrival.
  std::vector<CapturedFrame> Frames();

 private:
  void run();

  std::vector<std::pair<int, std::string>> sockets_;
  std::atomic<int> phase_{0};
  std::atomic<bool> stop_{false};
  bool ok_ = true;
  std::mutex mutex_;
  std::vector<CapturedFrame> frames_;
  std::jthread thread_;
};

}  // namespace ostrevane::testing
