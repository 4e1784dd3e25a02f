/*
 * Builds and runs a Device. Construction wires fixed-capacity queues and a packet pool, Up opens
 * the bind and starts the threads, and Close tears everything down once. There is one receiver
 * thread per receive function the bind returns, replaced whenever the bind reopens, plus crypto
 * workers, two sequencers, a handshake worker and a tun reader, which start only once. The index
 * table maps each local receiver index to a peer and, once keys exist, to a keypair. newIndex,
 * installKeypair and zeroKeyMaterial keep it in step with each peer's previous, current and next
 * keypairs.
 */
#include "platform/awg/device.h"

#include <pthread.h>

#include <algorithm>

namespace ostrevane::platform::awg {

namespace {

constexpr std::size_t kPoolSize = 4096;
constexpr std::size_t kHandshakeQueueSize = 1024;

}  // namespace

// hardware_concurrency may report 0, so the worker count is never below one.
Device::Device(std::shared_ptr<PacketDevice> tun, std::shared_ptr<UdpBind> bind, Options options)
    : clock_(options.clock ? *options.clock : Clock::System()),
      steady_base_(clock_.Now()),
      wall_base_(std::chrono::system_clock::now()),
      crypto_workers_(options.crypto_workers > 0
                          ? options.crypto_workers
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))),
      tun_(std::move(tun)),
      bind_(std::move(bind)),
      obfuscation_(std::make_shared<Obfuscation>()),
      allowed_ips_(std::make_shared<AllowedIps>(std::vector<AllowedIps::Entry>{})),
      cookie_checker_(clock_),
      pool_(kPoolSize),
      crypto_queue_(kPoolSize),
      outbound_queue_(kPoolSize),
      inbound_queue_(kPoolSize),
      handshake_queue_(kHandshakeQueueSize),
      handshake_items_(kHandshakeQueueSize),
      handshake_free_(kHandshakeQueueSize) {
  // Every preallocated handshake item starts on the free list, so handshake work never allocates.
  for (auto& item : handshake_items_) handshake_free_.TryPush(&item);
}

std::unique_ptr<Device> Device::Create(std::shared_ptr<PacketDevice> tun, std::shared_ptr<UdpBind> bind,
                                       Options options) {
  // A device needs both a tun and a bind. If either is missing there is no device.
  if (!tun || !bind) return nullptr;
  return std::unique_ptr<Device>(new Device(std::move(tun), std::move(bind), options));
}

Device::~Device() { Close(); }

Status Device::Up() {
  std::lock_guard lock(config_mu_);
  // Up after Close fails, and a second Up on a running device returns Ok without reopening
  // anything.
  if (closed_.load()) return Fail(Error::OfKind(ErrorKind::kClosed));
  if (up_) return Ok();
  if (auto mtu = tun_->MTU(); mtu && *mtu > 0) mtu_.store(*mtu);
  auto opened = bind_->Open(listen_port_);
  if (!opened) return Fail(opened.error().Wrap("open bind"));
  // The port the bind reports is kept, so a later failed reopen can return to it.
  bound_port_ = opened->port;
  up_ = true;
  startThreadsLocked(std::move(*opened));
  for (auto& peer : peers_) {
    std::lock_guard plock(peer->config_mu);
    // Each peer with a keepalive interval gets its first keepalive armed with no delay.
    if (peer->persistent_keepalive.count() > 0) armTimer(peer, TimerKind::kPersistentKeepalive, 0s, false);
  }
  return Ok();
}

namespace {

// Names show in profiles and per-thread CPU figures.
void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

void Device::startThreadsLocked(OpenedBind opened) {
  for (auto& receive : opened.receivers)
    receivers_.emplace_back([this, receive = std::move(receive)] {
      nameThread("awg-receive");
      receiveRoutine(receive);
    });
  // On a reopen only receivers are added. The other threads outlive bind changes.
  if (!threads_.empty()) return;
  for (int k = 0; k < crypto_workers_; ++k)
    threads_.emplace_back([this] {
      nameThread("awg-crypto");
      cryptoRoutine();
    });
  threads_.emplace_back([this] {
    nameThread("awg-send");
    outboundSequencerRoutine();
  });
  threads_.emplace_back([this] {
    nameThread("awg-deliver");
    inboundSequencerRoutine();
  });
  threads_.emplace_back([this] {
    nameThread("awg-handshake");
    handshakeRoutine();
  });
  // Only the tun reader takes a stop token.
  threads_.emplace_back([this](std::stop_token stop) {
    nameThread("awg-tun-read");
    tunReaderRoutine(stop);
  });
}

Status Device::reopenBindLocked(std::uint16_t port) {
  (void)bind_->Close();
  receivers_.clear();  // joins: the receivers fail once the bind is closed
  auto opened = bind_->Open(port);
  if (!opened) {
    // Back on the port it had, so a refused change leaves the device reachable as before.
    if (auto restored = bind_->Open(bound_port_)) startThreadsLocked(std::move(*restored));
    return Fail(opened.error().Wrap("reopen bind"));
  }
  bound_port_ = opened->port;
  startThreadsLocked(std::move(*opened));
  return Ok();
}

// Shutdown: refuse timers, close both devices so blocked reads return, close the queues so every
// stage drains, join, then drop the peers' state.
void Device::Close() {
  // Only the first call proceeds, so the destructor after an explicit Close does nothing.
  if (closed_.exchange(true)) return;
  {
    std::unique_lock life(life_mu_);
    life_closed_ = true;
  }
  std::lock_guard lock(config_mu_);
  (void)tun_->Close();
  (void)bind_->Close();
  receivers_.clear();
  crypto_queue_.Close();
  outbound_queue_.Close();
  inbound_queue_.Close();
  handshake_queue_.Close();
  pool_.Close();
  threads_.clear();
  for (auto& peer : peers_) {
    stopTimers(*peer);
    zeroKeyMaterial(*peer);
  }
  // The index table is emptied under its own lock after the threads have joined, and the identity
  // is wiped last.
  std::unique_lock ilock(index_mu_);
  indexes_.clear();
  Wipe(identity_);
}

std::size_t Device::QueuedPackets() const {
  return crypto_queue_.Size() + outbound_queue_.Size() + inbound_queue_.Size() + handshake_queue_.Size();
}

// Random indexes are drawn until one is unused. It is registered with no keypair until
// installKeypair fills it.
std::uint32_t Device::newIndex(const std::shared_ptr<Peer>& peer) {
  std::unique_lock lock(index_mu_);
  for (;;) {
    std::uint32_t index = RandomU32();
    if (indexes_.try_emplace(index, IndexEntry{peer, nullptr}).second) return index;
  }
}

void Device::dropIndex(std::uint32_t index) {
  // Index 0 is skipped and never looked up.
  if (index == 0) return;
  std::unique_lock lock(index_mu_);
  indexes_.erase(index);
}

void Device::installKeypair(const std::shared_ptr<Peer>& peer, const SessionKeys& keys) {
  auto kp = std::make_shared<Keypair>();
  kp->keys = keys;
  kp->created = clock_.Now();
  {
    std::unique_lock lock(index_mu_);
    indexes_[keys.local_index] = IndexEntry{peer, kp};
  }
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer->keypairs_mu);
    auto forget = [&](std::shared_ptr<Keypair>& slot) {
      if (slot) dropped.push_back(slot->keys.local_index);
      slot.reset();
    };
    // As initiator the new keypair becomes current at once. A waiting next moves to previous and
    // the old current is dropped; with no next, current moves to previous. As responder the
    // keypair waits in next and previous is dropped.
    if (keys.initiator) {
      if (peer->next) {
        forget(peer->previous);
        peer->previous = std::move(peer->next);
        forget(peer->current);
      } else {
        forget(peer->previous);
        peer->previous = std::move(peer->current);
      }
      peer->current = kp;
    } else {
      forget(peer->next);
      peer->next = kp;
      forget(peer->previous);
    }
  }
  // Indexes are dropped after keypairs_mu is released, so index_mu_ is never taken while it is
  // held.
  for (auto index : dropped) dropIndex(index);
  std::lock_guard lock(peer->timers_mu);
  peer->sent_last_minute_handshake = false;
}

void Device::zeroKeyMaterial(Peer& peer) {
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer.handshake_mu);
    // The handshake's index is dropped with the keypairs' indexes.
    dropped.push_back(peer.handshake.local_index);
    peer.handshake.Clear();
  }
  {
    std::lock_guard lock(peer.keypairs_mu);
    for (auto* slot : {&peer.previous, &peer.current, &peer.next}) {
      if (*slot) dropped.push_back((*slot)->keys.local_index);
      slot->reset();
    }
  }
  for (auto index : dropped) dropIndex(index);
}

// Wall time advances with the device clock from a fixed starting point, so a jump in the system
// clock after start does not move it.
std::chrono::system_clock::time_point Device::wallNow() const {
  return wall_base_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_.Now() - steady_base_);
}

}  // namespace ostrevane::platform::awg
