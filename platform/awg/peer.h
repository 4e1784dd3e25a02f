#pragma once

// One peer of the device: its configuration, handshake, keypairs, staged packets, counters and
// timer deadlines. Created and removed by the device under its configuration lock; the packet
// threads hold it through shared_ptr, so a removed peer lives until its last packet is done.
//
// Locks, in the order they may nest: send_mu, handshake_mu, keypairs_mu, config_mu, timers_mu.
// The packet threads take them once per batch, never once per packet.
// The timer lock is never held while calling out.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/awg/allowed_ips.h"
#include "platform/awg/cookie.h"
#include "platform/awg/element.h"
#include "platform/awg/noise.h"
#include "platform/awg/replay.h"
#include "platform/base/clock.h"

namespace ostrevane::platform::awg {

using namespace std::chrono_literals;

constexpr auto kRekeyAfterTime = 120s;
constexpr auto kRejectAfterTime = 180s;
constexpr auto kRekeyTimeout = 5s;
constexpr auto kKeepaliveTimeout = 10s;
constexpr auto kRekeyAttemptTime = 90s;
constexpr int kMaxTimerHandshakes = 18;  // kRekeyAttemptTime / kRekeyTimeout
constexpr auto kHandshakeInitiationRate = 20ms;
constexpr std::uint64_t kRekeyAfterMessages = std::uint64_t(1) << 60;
constexpr std::size_t kMaxStagedPackets = 128;

struct Keypair {
  SessionKeys keys;
  std::atomic<std::uint64_t> send_counter{0};
  ReplayFilter replay;  // inbound sequencer only
  Clock::TimePoint created{};
  ~Keypair() { Wipe(keys); }
};

enum class TimerKind { kRetransmitHandshake, kSendKeepalive, kNewHandshake, kZeroKeyMaterial, kPersistentKeepalive };
constexpr int kTimerKinds = 5;

class Peer {
 public:
  Peer(Clock& clock, const Key& public_key) : public_key(public_key), cookies(clock) {
    staged.reserve(kMaxStagedPackets);
    cookies.SetRemoteKey(public_key);
    deadlines.fill(Clock::TimePoint::max());
  }

  const Key public_key;

  std::mutex handshake_mu;
  Handshake handshake;
  Clock::TimePoint last_handshake_sent{};       // initiation or response
  Clock::TimePoint last_initiation_consumed{};
  bool have_sent_handshake = false;
  bool have_consumed_initiation = false;
  CookieGenerator cookies;

  std::mutex keypairs_mu;
  std::shared_ptr<Keypair> previous, current, next;

  // Counters are drawn and batches queued under send_mu, so the sequencer sees a peer's batches
  // in counter order. Staged: packets waiting for a session, oldest first.
  std::mutex send_mu;
  std::vector<Element*> staged;
  // Batches queued for the outbound sequencer and not yet sent: while none is, the thread that
  // seals a batch sends it itself without breaking the order.
  std::atomic<int> outbound_in_flight{0};

  std::mutex config_mu;
  Endpoint endpoint;
  bool endpoint_configured = false;
  std::chrono::seconds persistent_keepalive{0};
  std::vector<IpPrefix> allowed_ips;

  std::atomic<std::uint64_t> tx_bytes{0}, rx_bytes{0};
  std::atomic<std::int64_t> last_handshake_ns{0};  // wall clock, 0 = never
  std::atomic<bool> removed{false};

  // Timers: a deadline per kind (max() = off) and the one clock timer armed for the earliest.
  std::mutex timers_mu;
  std::array<Clock::TimePoint, kTimerKinds> deadlines{};
  bool need_another_keepalive = false;
  int handshake_attempts = 0;
  bool sent_last_minute_handshake = false;
  std::shared_ptr<Timer> timer;
  Clock::TimePoint timer_at = Clock::TimePoint::max();

  Endpoint CurrentEndpoint() {
    std::lock_guard lock(config_mu);
    return endpoint;
  }
};

}  // namespace ostrevane::platform::awg
