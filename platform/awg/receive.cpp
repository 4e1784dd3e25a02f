// Inbound flow:
//   1. receiveRoutine (one per bind family) reads datagrams into pool elements and classifies
//      them by size and type range, which strips the AmneziaWG prefix. Junk and signature
//      packets match nothing and are dropped here.
//   2. Handshake messages are copied to the handshake worker; transport messages find their
//      keypair by receiver index, and each run of one keypair's datagrams goes as a batch to the
//      crypto workers and, in order, to the inbound sequencer.
//   3. inboundSequencerRoutine waits for each opened batch, checks every counter against the
//      replay window and every inner source address against the peer's allowed IPs, writes the
//      batch's packets to the packet device in one call, and then, once per batch, confirms a
//      new session, learns the endpoint and runs the timers.

#include <cstring>

#include "platform/awg/device.h"

namespace ostrevane::platform::awg {

// Runs until the pool yields no elements, the bind reports closed, or a sequencer refuses a batch.
// Every element taken in a round is either handed to a batch or given back to the pool before the
// next round.
void Device::receiveRoutine(ReceiveFunc receive) {
  std::size_t batch = std::clamp<std::size_t>(bind_->BatchSize(), 1, kMaxBatch);
  Element* elems[kMaxBatch];
  Element* unused[kMaxBatch];
  std::span<std::uint8_t> spans[kMaxBatch];
  std::size_t sizes[kMaxBatch];
  Endpoint sources[kMaxBatch];
  Snapshot<Obfuscation>::Cache obf_cache;
  for (;;) {
    std::size_t count = pool_.elements().Take(elems, batch, true);
    if (count == 0) return;
    for (std::size_t k = 0; k < count; ++k) spans[k] = {elems[k]->buf, kElementSize};
    auto got = receive({spans, count}, {sizes, count}, {sources, count});
    // On a failed read every taken element goes back, and the loop retries unless the bind or the
    // device is closed.
    if (!got) {
      pool_.elements().Give(elems, count);
      if (got.error().Is(ErrorKind::kClosed) || closed_.load()) return;
      continue;
    }
    std::size_t n = std::min(*got, count), n_unused = 0;
    const Obfuscation& obf = obf_cache.Get(obfuscation_);
    auto now = clock_.Now();
    Batch* run = nullptr;
    std::uint32_t run_index = 0;
    bool closing = false;
    // Decides, through cryptHere, whether runs are opened on this thread or handed to the crypto
    // workers.
    bool parallel = n == count;  // every buffer filled: more is waiting
    auto flush = [&] {
      // A refused dispatch means the device is closing: the remaining datagrams of this round are
      // left unclassified and given back.
      if (run && !dispatch(run, inbound_queue_, cryptHere(parallel))) closing = true;
      run = nullptr;
    };
    for (std::size_t k = 0; k < count; ++k) {
      Element* e = elems[k];
      // Buffers past the count actually received, and everything after closing is flagged, skip
      // classification and count as unused.
      auto kind = k < n && !closing ? Classify(obf, {e->buf, sizes[k]}) : std::nullopt;
      if (!kind) {
        unused[n_unused++] = e;
        continue;
      }
      std::uint8_t* msg = e->buf + kind->offset;
      std::size_t len = sizes[k] - kind->offset;
      if (kind->type != kTypeTransport) {
        // Handshake messages are copied out so the element can return to the pool at once. With no
        // free item, or a full handshake queue, the message is dropped and the item goes back to
        // the free list.
        if (auto item = handshake_free_.TryPop()) {
          (*item)->type = kind->type;
          (*item)->len = len;
          (*item)->wire = sizes[k];
          (*item)->source = sources[k];
          std::memcpy((*item)->msg.data(), msg, len);
          if (!handshake_queue_.TryPush(*item)) handshake_free_.TryPush(*item);
        }
        unused[n_unused++] = e;
        continue;
      }
      // The receiver index is read at bytes 4 to 7 of the message and the counter at bytes 8 to
      // 15.
      std::uint32_t index = LoadU32(msg + 4);
      // Only consecutive datagrams with the same index share a batch. Alternating indexes A, B, A
      // give three batches, and a run is also cut at kMaxBatch elements.
      if (!run || index != run_index || run->count == kMaxBatch) {
        flush();
        IndexEntry entry;
        {
          std::shared_lock lock(index_mu_);
          auto it = indexes_.find(index);
          if (it != indexes_.end()) entry = it->second;
        }
        // A datagram is dropped for an unknown index, an entry without a keypair, a keypair at
        // least kRejectAfterTime old, or no free batch. Because run stays null, the next datagram
        // repeats the lookup.
        if (!entry.keypair || now - entry.keypair->created >= kRejectAfterTime ||
            !(run = pool_.batches().TryTakeOne())) {
          unused[n_unused++] = e;
          continue;
        }
        run_index = index;
        run->outbound = false;
        run->keypair = std::move(entry.keypair);
        run->peer = std::move(entry.peer);
      }
      // Records where the message starts and how long the datagram was, for openElement and
      // deliverBatch.
      e->offset = kind->offset;
      e->wire_len = sizes[k];
      e->counter = LoadU64(msg + 8);
      e->endpoint = sources[k];
      run->elems[run->count++] = e;
    }
    flush();
    pool_.elements().Give(unused, n_unused);
    if (closing) return;
  }
}

// One AEAD context per thread, for batches this thread seals or opens itself instead of queuing
// them.
Aead& ThreadAead() {
  thread_local Aead aead;
  return aead;
}

// Pop yields nothing only once the queue is closed and drained, which ends the worker.
void Device::cryptoRoutine() {
  Aead aead;
  while (auto next = crypto_queue_.Pop()) cryptBatch(*next, aead);
}

void Device::cryptBatch(Batch* b, Aead& aead) {
  const Keypair& kp = *b->keypair;
  for (std::size_t k = 0; k < b->count; ++k) {
    if (b->outbound) sealElement(b->elems[k], kp, aead);
    else b->elems[k]->ok = openElement(b->elems[k], kp, aead);
  }
  // Marked only after every element is processed, so a sequencer waiting on done sees the whole
  // batch finished.
  b->done.Mark();
}

// Decrypts in place, so the plaintext overwrites the ciphertext. For example, wire_len 80 with
// offset 16 leaves 80 − 16 − 16 = 48 bytes and a plaintext of 32 after the 16-byte tag.
bool Device::openElement(Element* e, const Keypair& kp, Aead& aead) {
  std::uint8_t* cipher = e->buf + e->offset + kTransportHeaderSize;
  std::size_t len = e->wire_len - e->offset - kTransportHeaderSize;
  if (len < kTagSize) return false;
  if (!aead.Open(kp.keys.receive, e->counter, {cipher, len}, {}, cipher)) return false;
  e->plain_len = len - kTagSize;
  return true;
}

// Rotates only when kp is the pending next keypair, so later batches under the same keypair return
// false. The index of the displaced previous keypair is dropped after the lock is released.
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

// With roaming disabled, an endpoint set by configuration is kept; otherwise the last
// authenticated source wins.
void Device::updateEndpoint(Peer& peer, const Endpoint& source) {
  std::lock_guard lock(peer.config_mu);
  if (roaming_disabled_.load() && peer.endpoint_configured) return;
  peer.endpoint = source;
}

void Device::inboundSequencerRoutine() {
  Snapshot<AllowedIps>::Cache table;
  // Batches come out in dispatch order, and each is waited on in turn, so delivery keeps receive
  // order even when workers finish out of order. A removed peer's batches still go back to the
  // pool.
  while (auto next = inbound_queue_.Pop()) {
    Batch* b = *next;
    b->done.Wait();
    if (!b->peer->removed.load()) deliverBatch(b, table);
    pool_.Give(b);
  }
}

// The checks per packet, the packet device write and the session's bookkeeping once per batch.
void Device::deliverBatch(Batch* b, Snapshot<AllowedIps>::Cache& table_cache) {
  auto& peer = b->peer;
  auto& kp = b->keypair;
  std::span<std::uint8_t> spans[kMaxBatch];
  std::size_t n_spans = 0, accepted = 0, bytes = 0;
  const Endpoint* source = nullptr;
  const AllowedIps& table = table_cache.Get(allowed_ips_);
  for (std::size_t k = 0; k < b->count; ++k) {
    Element* e = b->elems[k];
    // Replay is checked only for packets that authenticated, because Accept records the counter
    // and moves the window.
    if (!e->ok || !kp->replay.Accept(e->counter)) continue;
    ++accepted;
    bytes += e->wire_len;
    // The endpoint that is learned is the source of the batch's last accepted packet.
    source = &e->endpoint;
    // Keepalives still count toward accepted, bytes and the session timers, but are never written.
    if (e->plain_len == 0) continue;  // a keepalive, whatever its prefix made of its size
    std::uint8_t* plain = e->buf + e->offset + kTransportHeaderSize;
    PacketAddrs addrs;
    // The IP header's own length must fit within the plaintext and reach a minimal header. The
    // span is cut to that length, which drops any padding.
    if (!ReadPacketAddrs({plain, e->plain_len}, addrs) || addrs.length > e->plain_len ||
        addrs.length < (addrs.v6 ? 40u : 20u))
      continue;
    const std::shared_ptr<Peer>* owner = table.Lookup(addrs.src, addrs.v6);
    // Packets whose inner source maps to any other peer, or to none, are discarded.
    if (!owner || *owner != peer) continue;
    // Each span starts at the transport header, which the write is told to skip.
    spans[n_spans++] = {e->buf + e->offset, kTransportHeaderSize + addrs.length};
  }
  // A batch with no authenticated, fresh packet leaves the session, endpoint and timers untouched.
  if (accepted == 0) return;
  confirmSession(peer, kp);
  updateEndpoint(*peer, *source);
  timersAnyAuthenticatedPacketReceived(*peer);
  timersAnyAuthenticatedPacketTraversal(peer);
  peer->rx_bytes.fetch_add(bytes, std::memory_order_relaxed);
  if (n_spans == 0) return;
  timersDataReceived(peer);
  (void)tun_->Write({spans, n_spans}, kTransportHeaderSize);
}

// The first packet under a responder's new keypair confirms the session; an initiator's keypair
// near the end of its life asks, once, for the next handshake.
void Device::confirmSession(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Keypair>& kp) {
  // Only the first packet under a pending next keypair completes the handshake and releases the
  // staged packets.
  if (receivedWithKeypair(*peer, kp)) {
    timersHandshakeComplete(*peer);
    sendStaged(peer);
  }
  // The threshold is 180 − 10 − 5 = 165 s after the keypair was created.
  if (kp->keys.initiator && clock_.Now() - kp->created >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout) {
    bool fire = false;
    {
      std::lock_guard lock(peer->timers_mu);
      // The initiation goes out only when the flag was found clear. The flag is set here and never
      // cleared in this function.
      fire = !std::exchange(peer->sent_last_minute_handshake, true);
    }
    if (fire) sendHandshakeInitiation(peer, false);
  }
}

bool Device::underLoad() {
  auto now = clock_.Now();
  std::lock_guard lock(load_mu_);
  // For example, a capacity of 1024 counts as load at 128 queued items. Load then holds for one
  // second after the last time it was seen.
  if (handshake_queue_.Size() >= handshake_queue_.Capacity() / 8) {
    last_under_load_ = now;
    return true;
  }
  return last_under_load_ != Clock::TimePoint{} && now - last_under_load_ < 1s;
}

// MAC1 is always required. MAC2 is checked only under load, a failure there answers with a cookie
// reply, and a message that passes still has to pass the per-source rate limit.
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
  // The reply carries the sender index read from offset 4 of the handshake message.
  cookie_checker_.CreateReply({item.msg.data(), item.len}, mac1_offset, LoadU32(item.msg.data() + 4), item.source,
                              reply.data());
  auto obf = obfuscation();
  // The type word is replaced with a value drawn from h[2] before sending.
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
    // The item returns to the free list whatever the outcome, including unknown types.
    handshake_free_.TryPush(*item);
  }
}

// The identity is copied under the shared lock and wiped after use. The first stage finds the
// remote static key without any peer lock, and the second stage runs under that peer's
// handshake_mu.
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
    // A second initiation within 20 ms of the last one consumed is ignored.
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
    // The response carries our index at offset 8, and only an entry without a keypair, one that
    // still names a handshake, is accepted.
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
    // The keypair is installed while handshake_mu is still held, so the handshake state and the
    // new keypair change together.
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
    // Any index entry, handshake or keypair, identifies the peer whose cookie is updated.
    auto it = indexes_.find(LoadU32(item.msg.data() + 4));
    if (it != indexes_.end()) peer = it->second.peer;
  }
  if (peer) (void)peer->cookies.ConsumeReply({item.msg.data(), item.len});
}

}  // namespace ostrevane::platform::awg
