#pragma once

// Stream and datagram dialing with a hook that sees every new socket before it connects. The
// physical network's dialer pins each socket with Protect; the site-routing engine builds its
// direct dialer from the same parts with its own time-out and text.

#include <chrono>
#include <functional>
#include <string>

#include "platform/base/clock.h"
#include "site-routing/dns/transport.h"
#include "site-routing/internal/network/physical.h"

namespace ostrevane::network {

struct DialerOptions {
  Clock::Duration connect_timeout = std::chrono::seconds(10);
  std::chrono::seconds keep_alive{30};
  // Sees every new socket before it connects; false fails the dial with `refused_text`.
  std::function<bool(int fd)> hook;
  std::string refused_text = "physical socket binding failed";
};

// Thread safety: const after construction.
class Dialer {
 public:
  explicit Dialer(DialerOptions options) : options_(std::move(options)) {}

  // A connected, non-blocking, close-on-exec socket. A stream connect that takes longer than the
  // connect time-out fails with "dial timed out" (kind kDeadlineExceeded).
  [[nodiscard]] Result<UniqueFd> Dial(const ContextPtr& ctx, siterouting::Network network,
                                      const netaddr::AddrPort& to) const;
  siterouting::DialFunc AsDialFunc() const;

 private:
  DialerOptions options_;
};

// 10 s connect time-out, 30 s keep-alive, every socket pinned with Protect.
Dialer PhysicalDialer(const Physical& physical);

}  // namespace ostrevane::network
