/*
 * Keeps a token bucket per 16-byte source address in one map under one mutex, with tokens counted
 * as time: each allowed handshake spends 50 ms, and a bucket holds at most 250 ms.
 */
#pragma once

// Per-source-address limit on handshakes that passed the cookie check while under load:
// 20 a second with a burst of 5, as WireGuard does.

#include <array>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/awg/endpoint.h"
#include "platform/base/clock.h"

namespace ostrevane::platform::awg {

class RateLimiter {
 public:
  explicit RateLimiter(Clock& clock) : clock_(clock) {}

  bool Allow(const Endpoint& source) {
    constexpr auto kCost = std::chrono::nanoseconds(std::chrono::seconds(1)) / 20;
    constexpr auto kBurst = kCost * 5;
    constexpr std::size_t kMaxEntries = 4096;
    auto now = clock_.Now();
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries) {
      // An entry idle over a second would be refilled to a full bucket anyway, so pruning it loses
      // nothing; if the map is still full, every source is refused.
      std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last > std::chrono::seconds(1); });
      if (entries_.size() >= kMaxEntries) return false;
    }
    auto [it, fresh] = entries_.try_emplace(source.bytes(), Bucket{now, kBurst});
    auto& b = it->second;
    if (!fresh) {
      // A fresh entry starts full. For example, 20 ms after a bucket empties it holds 20 ms, under
      // the 50 ms cost, so the handshake is refused.
      b.tokens = std::min<Clock::Duration>(kBurst, b.tokens + (now - b.last));
      b.last = now;
    }
    if (b.tokens < kCost) return false;
    b.tokens -= kCost;
    return true;
  }

 private:
  struct Bucket {
    Clock::TimePoint last;
    Clock::Duration tokens;
  };
  Clock& clock_;
  std::mutex mu_;
  std::map<std::array<std::uint8_t, 16>, Bucket> entries_;
};

}  // namespace ostrevane::platform::awg
