// The protocol's timers. Each peer keeps a deadline per kind and one clock timer armed for the
// earliest; moving a deadline later costs no clock call (the timer fires early, finds nothing due
// and re-arms), so the packet path only stores times under the peer's timer lock.

#include "platform/awg/device.h"

namespace ostrevane::platform::awg {

namespace {

// Random extra delay added to the handshake deadlines, drawn from RandomInRange(0, 333) as
// milliseconds.
Clock::Duration jitter() { return std::chrono::milliseconds(RandomInRange(0, 333)); }

std::size_t slot(TimerKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Reads the time before taking the lock. A deadline at or after timer_at only gets stored, and the
// armed timer finds it when it fires and re-arms; only an earlier deadline stops and replaces the
// clock timer. With only_if_off, a deadline already set (not max) is left alone. The callback
// captures a weak_ptr, so a pending timer does not keep a dropped peer alive.
void Device::armTimer(const std::shared_ptr<Peer>& peer, TimerKind kind, Clock::Duration after, bool only_if_off) {
  auto deadline = clock_.Now() + after;
  std::lock_guard lock(peer->timers_mu);
  auto& d = peer->deadlines[slot(kind)];
  if (only_if_off && d != Clock::TimePoint::max()) return;
  d = deadline;
  if (deadline >= peer->timer_at) return;
  if (peer->timer) peer->timer->Stop();
  peer->timer_at = deadline;
  std::weak_ptr<Peer> weak = peer;
  peer->timer = clock_.At(deadline, [this, weak] { runTimers(weak); });
}

// Only resets the deadline; the clock timer may still fire and then finds nothing due for this
// kind.
void Device::cancelTimer(Peer& peer, TimerKind kind) {
  std::lock_guard lock(peer.timers_mu);
  peer.deadlines[slot(kind)] = Clock::TimePoint::max();
}

// Unlike cancelTimer, it also stops and drops the clock timer and resets timer_at, so the peer has
// no pending callback at all.
void Device::stopTimers(Peer& peer) {
  std::lock_guard lock(peer.timers_mu);
  peer.deadlines.fill(Clock::TimePoint::max());
  if (peer.timer) peer.timer->Stop();
  peer.timer.reset();
  peer.timer_at = Clock::TimePoint::max();
}

// The try_to_lock makes a timer that fires while life_mu_ is held exclusively simply return. Due
// kinds are collected and the timer is re-armed for the earliest remaining deadline under
// timers_mu; expire runs only after the lock is released, because it sends packets and may call
// armTimer, which takes timers_mu again.
void Device::runTimers(const std::weak_ptr<Peer>& weak) {
  auto peer = weak.lock();
  if (!peer) return;
  std::shared_lock life(life_mu_, std::try_to_lock);
  if (!life.owns_lock() || life_closed_ || peer->removed.load()) return;
  std::vector<TimerKind> due;
  {
    auto now = clock_.Now();
    std::lock_guard lock(peer->timers_mu);
    peer->timer.reset();
    peer->timer_at = Clock::TimePoint::max();
    auto next = Clock::TimePoint::max();
    for (int k = 0; k < kTimerKinds; ++k) {
      auto& d = peer->deadlines[k];
      if (d <= now) {
        due.push_back(static_cast<TimerKind>(k));
        d = Clock::TimePoint::max();
      } else {
        next = std::min(next, d);
      }
    }
    if (next != Clock::TimePoint::max()) {
      peer->timer_at = next;
      peer->timer = clock_.At(next, [this, weak] { runTimers(weak); });
    }
  }
  for (auto kind : due) expire(peer, kind);
}

void Device::expire(const std::shared_ptr<Peer>& peer, TimerKind kind) {
  switch (kind) {
    case TimerKind::kRetransmitHandshake: {
      bool give_up = false;
      {
        std::lock_guard lock(peer->timers_mu);
        // handshake_attempts counts retransmissions since the last completed handshake; past
        // kMaxTimerHandshakes the attempt is abandoned, the pending keepalive is dropped, staged
        // packets are flushed, and key zeroing is scheduled unless it is already set.
        give_up = peer->handshake_attempts > kMaxTimerHandshakes;
        if (give_up) peer->deadlines[slot(TimerKind::kSendKeepalive)] = Clock::TimePoint::max();
        else ++peer->handshake_attempts;
      }
      if (!give_up) return sendHandshakeInitiation(peer, true);
      flushStaged(peer);
      armTimer(peer, TimerKind::kZeroKeyMaterial, 3 * kRejectAfterTime, true);
      return;
    }
    case TimerKind::kSendKeepalive: {
      sendKeepalive(peer);
      bool again = false;
      {
        std::lock_guard lock(peer->timers_mu);
        // The exchange reads and clears the flag in one step, so however many data packets arrived
        // while the keepalive was pending, only one more keepalive is scheduled.
        again = std::exchange(peer->need_another_keepalive, false);
      }
      if (again) armTimer(peer, TimerKind::kSendKeepalive, kKeepaliveTimeout, false);
      return;
    }
    case TimerKind::kNewHandshake: return sendHandshakeInitiation(peer, false);
    case TimerKind::kZeroKeyMaterial: return zeroKeyMaterial(*peer);
    case TimerKind::kPersistentKeepalive: {
      std::chrono::seconds interval;
      {
        std::lock_guard lock(peer->config_mu);
        interval = peer->persistent_keepalive;
      }
      // Re-checked because the interval may have been set to zero after the timer was armed.
      if (interval.count() > 0) sendKeepalive(peer);
      return;
    }
  }
}

// After authenticated data went out: expect an answer within keepalive + rekey time, or the
// peer is presumed gone and a new handshake starts.
// The timer is armed only while off, so the jitter is drawn only then.
void Device::timersDataSent(const std::shared_ptr<Peer>& peer) {
  {
    std::lock_guard lock(peer->timers_mu);
    if (peer->deadlines[slot(TimerKind::kNewHandshake)] != Clock::TimePoint::max()) return;
  }
  armTimer(peer, TimerKind::kNewHandshake, kKeepaliveTimeout + kRekeyTimeout + jitter(), true);
}

// After authenticated data came in: answer with a keepalive unless data goes back first.
void Device::timersDataReceived(const std::shared_ptr<Peer>& peer) {
  {
    std::lock_guard lock(peer->timers_mu);
    // A keepalive is already pending, so the flag asks for one more instead of moving the
    // deadline; steady incoming data therefore cannot postpone the answer.
    if (peer->deadlines[slot(TimerKind::kSendKeepalive)] != Clock::TimePoint::max()) {
      peer->need_another_keepalive = true;
      return;
    }
  }
  armTimer(peer, TimerKind::kSendKeepalive, kKeepaliveTimeout, true);
}

// Any outgoing authenticated packet already answers the peer, so the pending passive keepalive is
// dropped.
void Device::timersAnyAuthenticatedPacketSent(Peer& peer) { cancelTimer(peer, TimerKind::kSendKeepalive); }

// Any authenticated packet from the peer shows it is alive, so the quiet-peer handshake is called
// off.
void Device::timersAnyAuthenticatedPacketReceived(Peer& peer) { cancelTimer(peer, TimerKind::kNewHandshake); }

void Device::timersAnyAuthenticatedPacketTraversal(const std::shared_ptr<Peer>& peer) {
  std::chrono::seconds interval;
  {
    std::lock_guard lock(peer->config_mu);
    interval = peer->persistent_keepalive;
  }
  // Armed with only_if_off false, so each authenticated packet pushes the deadline a full interval
  // later; the keepalive fires only after that much silence.
  if (interval.count() > 0) armTimer(peer, TimerKind::kPersistentKeepalive, interval, false);
}

void Device::timersHandshakeInitiated(const std::shared_ptr<Peer>& peer) {
  // Armed unconditionally, so each new initiation moves the retransmit deadline to the rekey
  // timeout plus fresh jitter from now.
  armTimer(peer, TimerKind::kRetransmitHandshake, kRekeyTimeout + jitter(), false);
}

void Device::timersHandshakeComplete(Peer& peer) {
  {
    std::lock_guard lock(peer.timers_mu);
    // Clears the retransmit deadline and resets the attempt count, so the next failed handshake
    // again gets the full number of retries.
    peer.deadlines[slot(TimerKind::kRetransmitHandshake)] = Clock::TimePoint::max();
    peer.handshake_attempts = 0;
    peer.sent_last_minute_handshake = false;
  }
  // Wall-clock nanoseconds since the epoch, which getText splits into last_handshake_time_sec and
  // last_handshake_time_nsec.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow().time_since_epoch()).count();
  peer.last_handshake_ns.store(ns);
}

void Device::timersSessionDerived(const std::shared_ptr<Peer>& peer) {
  // Each derived session moves key zeroing to three times kRejectAfterTime from now, replacing any
  // earlier deadline.
  armTimer(peer, TimerKind::kZeroKeyMaterial, 3 * kRejectAfterTime, false);
}

}  // namespace ostrevane::platform::awg
