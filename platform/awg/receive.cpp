// Inbound flow:
//   1. receiveRoutine (one per bind family) reads datagrams into pool elements and classifies
//      them by size and type range, which strips the AmneziaWG prefix. Junk and signature
//      packets match nothing and are dropped here.
//   2. Handshake messages are copied to the handshake worker; transport messages find their
//      keypair by receiver index and go to the crypto workers and, in order, to the inbound
//      sequencer.
//   3. inboundSequencerRoutine waits for each opened element, checks its counter against the
//      replay window, confirms a new session, runs the timers, checks the inner source address
//      against the peer's allowed IPs and writes the packet to the packet device.

#include <cstring>

#include "platform/awg/device.h"

namespace ostrevane::platform::awg {

namespace {

constexpr std::size_t kMaxBatch = 64;

}  // namespace

void Device::receiveRoutine(ReceiveFunc receive) {
  std::size_t batch = std::clamp<std::size_t>(bind_->BatchSize(), 1, kMaxBatch);
  Element* elems[kMaxBatch];
  std::span<std::uint8_t> spans[kMaxBatch];
  std::size_t sizes[kMaxBatch];
  Endpoint sources[kMaxBatch];
  for (;;) {
    elems[0] = pool_.Get();
    if (!elems[0]) return;
    std::size_t count = 1;
    while (count < batch && (elems[count] = pool_.TryGet())) ++count;
    for (std::size_t k = 0; k < count; ++k) spans[k] = {elems[k]->buf, kElementSize};
    auto got = receive({spans, count}, {sizes, count}, {sources, count});
    if (!got) {
      for (std::size_t k = 0; k < count; ++k) pool_.Put(elems[k]);
      if (got.error().Is(ErrorKind::kClosed) || closed_.load()) return;
      continue;
    }
    std::size_t n = std::min(*got, count);
    auto obf = obfuscation();
    auto now = clock_.Now();
    for (std::size_t k = 0; k < count; ++k) {
      Element* e = elems[k];
      auto kind = k < n ? Classify(*obf, {e->buf, sizes[k]}) : std::nullopt;
      if (!kind) {
        pool_.Put(e);
        continue;
      }
      std::uint8_t* msg = e->buf + kind->offset;
      std::size_t len = sizes[k] - kind->offset;
      if (kind->type != kTypeTransport) {
        auto item = handshake_free_.TryPop();
        if (item) {
          (*item)->type = kind->type;
          (*item)->len = len;
          (*item)->wire = sizes[k];
          (*item)->source = sources[k];
          std::memcpy((*item)->msg.data(), msg, len);
          if (!handshake_queue_.TryPush(*item)) handshake_free_.TryPush(*item);
        }
        pool_.Put(e);
        continue;
      }
      IndexEntry entry;
      {
        std::shared_lock lock(index_mu_);
        auto it = indexes_.find(LoadU32(msg + 4));
        if (it != indexes_.end()) entry = it->second;
      }
      if (!entry.keypair || now - entry.keypair->created >= kRejectAfterTime) {
        pool_.Put(e);
        continue;
      }
      e->outbound = false;
      e->offset = kind->offset;
      e->wire_len = sizes[k];
      e->counter = LoadU64(msg + 8);
      e->keypair = std::move(entry.keypair);
      e->peer = std::move(entry.peer);
      e->endpoint = sources[k];
      if (!crypto_queue_.Push(e)) {
        pool_.Put(e);
        continue;
      }
      if (!inbound_queue_.Push(e)) return;
    }
  }
}

void Device::cryptoRoutine() {
  Aead aead;
  while (auto e = crypto_queue_.Pop()) {
    if ((*e)->outbound) {
      sealElement(*e, aead);
      (*e)->Finish(true);
    } else {
      (*e)->Finish(openElement(*e, aead));
    }
  }
}

bool Device::openElement(Element* e, Aead& aead) {
  std::uint8_t* cipher = e->buf + e->offset + kTransportHeaderSize;
  std::size_t len = e->wire_len - e->offset - kTransportHeaderSize;
  if (len < kTagSize) return false;
  if (!aead.Open(e->keypair->keys.receive, e->counter, {cipher, len}, {}, cipher)) return false;
  e->plain_len = len - kTagSize;
  return true;
}

bool Device::receivedWithKeypair(Peer& peer, const std::shared_ptr<Keypair>& kp) {
  std::uint32_t dropped = 0;
  {
    std::lock_guard lock(peer.keypairs_mu);
    if (peer.next != kp) return false;
    if (peer.previous) dropped = peer.previous->keys.local_index;
    peer.previous = std::move(peer.current);
    peer.current = std::move(peer.next);
  }
  dropIndex(dropped);
  return true;
}

void Device::updateEndpoint(Peer& peer, const Endpoint& source) {
  std::lock_guard lock(peer.config_mu);
  if (roaming_disabled_.load() && peer.endpoint_configured) return;
  peer.endpoint = source;
}

void Device::inboundSequencerRoutine() {
  std::size_t limit = std::clamp<std::size_t>(tun_->BatchSize(), 1, kMaxBatch);
  Element* batch[kMaxBatch];
  std::span<std::uint8_t> spans[kMaxBatch];
  std::size_t count = 0;
  auto flush = [&] {
    if (count > 0) (void)tun_->Write({spans, count}, kTransportHeaderSize);
    for (std::size_t k = 0; k < count; ++k) pool_.Put(batch[k]);
    count = 0;
  };
  for (;;) {
    auto next = inbound_queue_.TryPop();
    if (!next) {
      flush();
      next = inbound_queue_.Pop();
      if (!next) return;
    }
    Element* e = *next;
    auto& peer = e->peer;
    auto& kp = e->keypair;
    if (!e->Wait() || peer->removed.load() || !kp->replay.Accept(e->counter)) {
      pool_.Put(e);
      continue;
    }
    if (receivedWithKeypair(*peer, kp)) {
      timersHandshakeComplete(*peer);
      sendStaged(peer);
    }
    updateEndpoint(*peer, e->endpoint);
    if (kp->keys.initiator && clock_.Now() - kp->created >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout) {
      bool fire = false;
      {
        std::lock_guard lock(peer->timers_mu);
        fire = !std::exchange(peer->sent_last_minute_handshake, true);
      }
      if (fire) sendHandshakeInitiation(peer, false);
    }
    timersAnyAuthenticatedPacketReceived(*peer);
    timersAnyAuthenticatedPacketTraversal(peer);
    peer->rx_bytes.fetch_add(e->wire_len, std::memory_order_relaxed);
    if (e->plain_len == 0) {  // a keepalive, whatever its prefix made of its size
      pool_.Put(e);
      continue;
    }
    timersDataReceived(peer);
    std::uint8_t* plain = e->buf + e->offset + kTransportHeaderSize;
    PacketAddrs addrs;
    auto table = allowedIps();
    const std::shared_ptr<Peer>* owner = nullptr;
    if (ReadPacketAddrs({plain, e->plain_len}, addrs) && addrs.length <= e->plain_len &&
        addrs.length >= (addrs.v6 ? 40u : 20u))
      owner = table->Lookup(addrs.src, addrs.v6);
    if (!owner || *owner != peer) {
      pool_.Put(e);
      continue;
    }
    spans[count] = {e->buf + e->offset, kTransportHeaderSize + addrs.length};
    batch[count++] = e;
    if (count == limit) flush();
  }
}

bool Device::underLoad() {
  auto now = clock_.Now();
  std::lock_guard lock(load_mu_);
  if (handshake_queue_.Size() >= handshake_queue_.Capacity() / 8) {
    last_under_load_ = now;
    return true;
  }
  return last_under_load_ != Clock::TimePoint{} && now - last_under_load_ < 1s;
}

bool Device::checkHandshakeMacs(HandshakeItem& item, std::size_t mac1_offset) {
  std::span<const std::uint8_t> msg(item.msg.data(), item.len);
  if (!cookie_checker_.CheckMac1(msg, mac1_offset)) return false;
  if (!underLoad()) return true;
  if (!cookie_checker_.CheckMac2(msg, mac1_offset, item.source)) {
    sendCookieReply(item, mac1_offset);
    return false;
  }
  return rate_limiter_.Allow(item.source);
}

void Device::sendCookieReply(HandshakeItem& item, std::size_t mac1_offset) {
  std::array<std::uint8_t, kCookieReplySize> reply{};
  cookie_checker_.CreateReply({item.msg.data(), item.len}, mac1_offset, LoadU32(item.msg.data() + 4), item.source,
                              reply.data());
  auto obf = obfuscation();
  StoreU32(reply.data(), obf->h[2].Draw());
  sendObfuscated(nullptr, kTypeCookieReply, reply, item.source, false);
}

void Device::handshakeRoutine() {
  while (auto item = handshake_queue_.Pop()) {
    switch ((*item)->type) {
      case kTypeInitiation: handleInitiation(**item); break;
      case kTypeResponse: handleResponse(**item); break;
      case kTypeCookieReply: handleCookieReply(**item); break;
    }
    handshake_free_.TryPush(*item);
  }
}

void Device::handleInitiation(HandshakeItem& item) {
  if (!checkHandshakeMacs(item, kInitiationMac1Offset)) return;
  Identity id;
  std::shared_ptr<Peer> peer;
  InitiationInProgress in;
  {
    std::shared_lock lock(identity_mu_);
    id = identity_;
  }
  bool opened = ConsumeInitiationStart(id, item.msg.data(), in);
  Wipe(id);
  if (!opened) return;
  {
    std::shared_lock lock(identity_mu_);
    auto it = peers_by_key_.find(std::string(in.remote_static.begin(), in.remote_static.end()));
    if (it != peers_by_key_.end()) peer = it->second;
  }
  if (!peer || peer->removed.load()) return;
  auto now = clock_.Now();
  {
    std::lock_guard lock(peer->handshake_mu);
    if (peer->have_consumed_initiation && now - peer->last_initiation_consumed < kHandshakeInitiationRate) return;
    Timestamp ts;
    if (!ConsumeInitiationFinish(item.msg.data(), in, peer->handshake, ts)) return;
    peer->last_initiation_consumed = now;
    peer->have_consumed_initiation = true;
  }
  updateEndpoint(*peer, item.source);
  peer->rx_bytes.fetch_add(item.wire, std::memory_order_relaxed);
  timersAnyAuthenticatedPacketTraversal(peer);
  timersAnyAuthenticatedPacketReceived(*peer);
  sendHandshakeResponse(peer);
}

void Device::handleResponse(HandshakeItem& item) {
  if (!checkHandshakeMacs(item, kResponseMac1Offset)) return;
  std::shared_ptr<Peer> peer;
  {
    std::shared_lock lock(index_mu_);
    auto it = indexes_.find(LoadU32(item.msg.data() + 8));
    if (it != indexes_.end() && !it->second.keypair) peer = it->second.peer;
  }
  if (!peer || peer->removed.load()) return;
  Identity id;
  {
    std::shared_lock lock(identity_mu_);
    id = identity_;
  }
  std::optional<SessionKeys> keys;
  {
    std::lock_guard lock(peer->handshake_mu);
    if (ConsumeResponse(id, peer->handshake, item.msg.data())) keys = DeriveSessionKeys(peer->handshake);
    if (keys) installKeypair(peer, *keys);
  }
  Wipe(id);
  if (!keys) return;
  Wipe(*keys);
  updateEndpoint(*peer, item.source);
  peer->rx_bytes.fetch_add(item.wire, std::memory_order_relaxed);
  timersAnyAuthenticatedPacketTraversal(peer);
  timersAnyAuthenticatedPacketReceived(*peer);
  timersSessionDerived(peer);
  timersHandshakeComplete(*peer);
  sendKeepalive(peer);  // confirms the session to the responder; staged packets go first
}

void Device::handleCookieReply(HandshakeItem& item) {
  std::shared_ptr<Peer> peer;
  {
    std::shared_lock lock(index_mu_);
    auto it = indexes_.find(LoadU32(item.msg.data() + 4));
    if (it != indexes_.end()) peer = it->second.peer;
  }
  if (peer) (void)peer->cookies.ConsumeReply({item.msg.data(), item.len});
}

}  // namespace ostrevane::platform::awg
