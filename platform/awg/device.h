#pragma once

// A userspace WireGuard device with the AmneziaWG 1.x/2.0 obfuscation, running over a packet
// device and a UDP bind the program supplies, configured with the cross-platform configuration
// text ("set" and "get").
//
// Threads, all owned by the device and joined by Close:
//   tun reader      packet device → staging → crypto queue + outbound sequencer
//   udp receivers   one per bind family: classify; handshakes → handshake worker;
//                   transport → crypto queue + inbound sequencer
//   crypto workers  seal or open batches in place, in parallel
// Packets move by the batch (a run of one peer's packets under one keypair): one queue operation,
// one worker and one completion per batch. While its input keeps up, the thread that made a
// batch seals or opens it itself: a hand-off to a sleeping worker costs more than the crypto.
//   sequencers      outbound: send sealed datagrams in order; inbound: replay check, timers,
//                   allowed IPs, write to the packet device in order
//   handshake       initiations, responses and cookie replies
// Timers run as callbacks of the clock (the system clock's thread, or a test's FakeClock).
//
// The device writes no log. The private and preshared keys leave it only through IpcGet.

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/awg/allowed_ips.h"
#include "platform/awg/cookie.h"
#include "platform/awg/element.h"
#include "platform/awg/obfuscation.h"
#include "platform/awg/packet_device.h"
#include "platform/awg/peer.h"
#include "platform/awg/ratelimit.h"
#include "platform/awg/snapshot.h"
#include "platform/awg/udp_bind.h"
#include "platform/base/clock.h"

namespace ostrevane::platform::awg {

// The calling thread's own cipher context, for the threads that seal or open batches themselves.
Aead& ThreadAead();

class Device {
 public:
  struct Options {
    Clock* clock = nullptr;  // the system clock when null
    int crypto_workers = 0;  // the number of CPUs when 0
  };

  // The device starts down; it owns neither device exclusively but closes both in Close.
  static std::unique_ptr<Device> Create(std::shared_ptr<PacketDevice> tun, std::shared_ptr<UdpBind> bind,
                                        Options options);
  static std::unique_ptr<Device> Create(std::shared_ptr<PacketDevice> tun, std::shared_ptr<UdpBind> bind) {
    return Create(std::move(tun), std::move(bind), Options{});
  }
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Applies configuration text (key=value lines). The whole text is checked before anything
  // changes: on an error nothing is applied. fwmark is accepted and never applied.
  [[nodiscard]] Status IpcSet(std::string_view text);
  // The configuration and per-peer counters as text. Takes only short locks and calls nothing
  // outside the device.
  std::string IpcGet();
  // The same text without the private and preshared keys, for readers of counters, handshake
  // times and allowed IPs: what they read and free then holds no secret.
  std::string IpcGetWithoutKeys();
  // From now on a peer with a configured endpoint keeps it, whatever the source of its packets.
  void DisableRoaming() { roaming_disabled_.store(true); }
  // Opens the bind and starts the threads; idempotent while up.
  [[nodiscard]] Status Up();
  // Stops everything, closes the packet device and the bind. Idempotent.
  void Close();
  // Packets waiting in the device's queues (for tests that wait for it to go quiet).
  std::size_t QueuedPackets() const;

 private:
  std::string getText(bool keys);

  struct HandshakeItem {
    std::uint32_t type = 0;
    std::size_t len = 0;   // de-padded message length
    std::size_t wire = 0;  // datagram length
    Endpoint source;
    std::array<std::uint8_t, kInitiationSize> msg{};
  };
  struct IndexEntry {
    std::shared_ptr<Peer> peer;
    std::shared_ptr<Keypair> keypair;  // null while the index names a handshake in progress
  };
  struct ConfigChange;
  friend class DeviceTestPeer;

  Device(std::shared_ptr<PacketDevice> tun, std::shared_ptr<UdpBind> bind, Options options);

  // Configuration (uapi.cpp).
  Status applyLocked(ConfigChange& change);
  void rebuildAllowedIpsLocked();
  void removePeerLocked(const std::shared_ptr<Peer>& peer);
  std::shared_ptr<Peer> findPeerLocked(const Key& key) const;
  Status reopenBindLocked(std::uint16_t port);
  void startThreadsLocked(OpenedBind opened);

  // Outbound flow (send.cpp).
  void tunReaderRoutine(std::stop_token stop);
  // Queues the staged packets and then `fresh` for sealing, or stages them all and starts a
  // handshake when the peer has no usable session.
  // `parallel`: the caller's input is backing up, so the batches go to the crypto workers.
  void sendStaged(const std::shared_ptr<Peer>& peer, Element* const* fresh = nullptr, std::size_t n = 0,
                  bool parallel = false);
  void queueOutbound(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Keypair>& kp, Element* const* elems,
                     std::size_t n, bool parallel);
  void sendKeepalive(const std::shared_ptr<Peer>& peer);
  void sendHandshakeInitiation(const std::shared_ptr<Peer>& peer, bool retry);
  void sendHandshakeResponse(const std::shared_ptr<Peer>& peer);
  void sendObfuscated(const std::shared_ptr<Peer>& peer, std::uint32_t type, std::span<std::uint8_t> msg,
                      const Endpoint& to, bool with_junk);
  void flushStaged(const std::shared_ptr<Peer>& peer);
  void outboundSequencerRoutine();
  void sendBatch(Batch* b);
  void sealElement(Element* e, const Keypair& kp, Aead& aead);

  // Inbound flow (receive.cpp).
  void receiveRoutine(ReceiveFunc receive);
  void handshakeRoutine();
  void inboundSequencerRoutine();
  void cryptoRoutine();
  bool openElement(Element* e, const Keypair& kp, Aead& aead);
  // Whether the calling thread seals or opens its batch itself: its input keeps up (not
  // `parallel`) and the workers have nothing queued.
  bool cryptHere(bool parallel) const;
  bool dispatch(Batch* b, BlockingQueue<Batch*>& sequencer, bool here);
  void cryptBatch(Batch* b, Aead& aead);
  void deliverBatch(Batch* b, Snapshot<AllowedIps>::Cache& table);
  void confirmSession(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Keypair>& kp);
  void handleInitiation(HandshakeItem& item);
  void handleResponse(HandshakeItem& item);
  void handleCookieReply(HandshakeItem& item);
  bool checkHandshakeMacs(HandshakeItem& item, std::size_t mac1_offset);
  bool underLoad();
  void sendCookieReply(HandshakeItem& item, std::size_t mac1_offset);
  void sendDatagrams(const std::shared_ptr<Peer>& peer, std::vector<std::vector<std::uint8_t>>& datagrams, const Endpoint& to);
  bool receivedWithKeypair(Peer& peer, const std::shared_ptr<Keypair>& kp);
  void updateEndpoint(Peer& peer, const Endpoint& source);

  // Keys (device.cpp).
  std::uint32_t newIndex(const std::shared_ptr<Peer>& peer);
  void dropIndex(std::uint32_t index);
  void installKeypair(const std::shared_ptr<Peer>& peer, const SessionKeys& keys);
  void zeroKeyMaterial(Peer& peer);
  std::shared_ptr<const Obfuscation> obfuscation() const { return obfuscation_.Load(); }
  std::chrono::system_clock::time_point wallNow() const;

  // Timers (timers.cpp).
  void armTimer(const std::shared_ptr<Peer>& peer, TimerKind kind, Clock::Duration after, bool only_if_off);
  void cancelTimer(Peer& peer, TimerKind kind);
  void runTimers(const std::weak_ptr<Peer>& weak);
  void expire(const std::shared_ptr<Peer>& peer, TimerKind kind);
  void timersDataSent(const std::shared_ptr<Peer>& peer);
  void timersDataReceived(const std::shared_ptr<Peer>& peer);
  void timersAnyAuthenticatedPacketSent(Peer& peer);
  void timersAnyAuthenticatedPacketReceived(Peer& peer);
  void timersAnyAuthenticatedPacketTraversal(const std::shared_ptr<Peer>& peer);
  void timersHandshakeInitiated(const std::shared_ptr<Peer>& peer);
  void timersHandshakeComplete(Peer& peer);
  void timersSessionDerived(const std::shared_ptr<Peer>& peer);
  void stopTimers(Peer& peer);

  Clock& clock_;
  const Clock::TimePoint steady_base_;
  const std::chrono::system_clock::time_point wall_base_;
  const int crypto_workers_;
  std::shared_ptr<PacketDevice> tun_;
  std::shared_ptr<UdpBind> bind_;

  // Guards the configuration, the peer set, up/down and the thread set. Never held by the
  // packet threads.
  std::mutex config_mu_;
  Identity identity_;  // written under config_mu_ and identity_mu_
  std::uint16_t listen_port_ = 0;
  std::uint16_t bound_port_ = 0;
  std::vector<std::shared_ptr<Peer>> peers_;
  bool up_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> roaming_disabled_{false};
  std::atomic<int> mtu_{1420};

  mutable std::shared_mutex identity_mu_;  // identity_ for the handshake paths
  Snapshot<Obfuscation> obfuscation_;
  Snapshot<AllowedIps> allowed_ips_;
  std::unordered_map<std::string, std::shared_ptr<Peer>> peers_by_key_;  // under identity_mu_

  std::shared_mutex index_mu_;
  std::unordered_map<std::uint32_t, IndexEntry> indexes_;

  CookieChecker cookie_checker_;
  RateLimiter rate_limiter_{clock_};
  std::mutex load_mu_;
  Clock::TimePoint last_under_load_{};

  // Stops timer callbacks from touching a closing device: they hold it shared.
  std::shared_mutex life_mu_;
  bool life_closed_ = false;

  // Every queue holds as many batches as exist, so queueing a batch never blocks.
  ElementPool pool_;
  BlockingQueue<Batch*> crypto_queue_;
  BlockingQueue<Batch*> outbound_queue_;
  BlockingQueue<Batch*> inbound_queue_;
  BlockingQueue<HandshakeItem*> handshake_queue_;
  std::vector<HandshakeItem> handshake_items_;
  BlockingQueue<HandshakeItem*> handshake_free_;
  std::vector<std::jthread> threads_;
  std::vector<std::jthread> receivers_;
};

}  // namespace ostrevane::platform::awg
