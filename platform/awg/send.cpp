// Outbound flow:
//   1. tunReaderRoutine reads a batch of IP packets from the packet device into pool elements and
//      groups them by peer (their destination address).
//   2. sendStaged gives each group, behind the peer's staged packets, counters of the current
//      keypair (or stages them and starts a handshake when there is none) and cuts it into
//      batches.
//   3. A batch is padded and sealed in place behind the S4 prefix and H4 type, and sent in one
//      Send: by the reading thread itself while its reads keep up and nothing of the peer's is
//      queued; else by a crypto worker and then, in order, outboundSequencerRoutine.
// Handshake messages skip the queues: they are built and sent by the thread that needs them.

#include <cstring>

#include "platform/awg/device.h"

namespace ostrevane::platform::awg {

namespace {

constexpr std::size_t kTailRoom = 64;  // padding and the tag after the plaintext
constexpr std::size_t kMaxPeersPerRead = 8;

std::size_t paddingSize(std::size_t size, int mtu) {
  if (size == 0) return 0;
  if (mtu <= 0) return (16 - size % 16) % 16;
  std::size_t m = static_cast<std::size_t>(mtu);
  std::size_t last = size > m ? size % m : size;
  std::size_t padded = (last + 15) & ~std::size_t(15);
  if (padded > m) padded = m;
  return padded - last;
}

// One read's packets of one peer, in the order read.
struct PeerGroup {
  const std::shared_ptr<Peer>* peer = nullptr;
  std::size_t count = 0;
  Element* elems[kMaxBatch];
};

}  // namespace

void Device::tunReaderRoutine(std::stop_token stop) {
  std::size_t batch = std::clamp<std::size_t>(tun_->BatchSize(), 1, kMaxBatch);
  Element* elems[kMaxBatch];
  Element* unused[kMaxBatch];
  std::span<std::uint8_t> spans[kMaxBatch];
  std::size_t sizes[kMaxBatch];
  PeerGroup groups[kMaxPeersPerRead];
  Snapshot<Obfuscation>::Cache obf_cache;
  Snapshot<AllowedIps>::Cache table_cache;
  while (!stop.stop_requested() && !closed_.load()) {
    std::size_t count = pool_.elements().Take(elems, batch, true);
    if (count == 0) return;
    const Obfuscation& obf = obf_cache.Get(obfuscation_);
    std::size_t prefix = obf.s[3];
    for (std::size_t k = 0; k < count; ++k) spans[k] = {elems[k]->buf, kElementSize - kTailRoom};
    auto read = tun_->Read({spans, count}, {sizes, count}, prefix + kTransportHeaderSize);
    if (!read) {
      pool_.elements().Give(elems, count);
      if (read.error().Is(ErrorKind::kClosed) || closed_.load()) return;
      continue;
    }
    std::size_t n = std::min(*read, count), n_unused = 0, n_groups = 0;
    const AllowedIps& table = table_cache.Get(allowed_ips_);
    bool parallel = n * 4 >= count * 3;  // the read nearly filled its buffers: more is waiting
    auto flush = [&](PeerGroup& g) {
      sendStaged(*g.peer, g.elems, g.count, parallel);
      g.count = 0;
    };
    for (std::size_t k = 0; k < count; ++k) {
      Element* e = elems[k];
      PacketAddrs addrs;
      const std::shared_ptr<Peer>* peer = nullptr;
      if (k < n && sizes[k] > 0 && ReadPacketAddrs({e->buf + prefix + kTransportHeaderSize, sizes[k]}, addrs))
        peer = table.Lookup(addrs.dst, addrs.v6);
      if (!peer) {
        unused[n_unused++] = e;
        continue;
      }
      e->offset = prefix;
      e->plain_len = sizes[k];
      e->type = obf.h[3].Draw();
      PeerGroup* g = nullptr;
      for (std::size_t j = 0; j < n_groups && !g; ++j)
        if (*groups[j].peer == *peer) g = &groups[j];
      if (!g && n_groups == kMaxPeersPerRead) flush(*(g = &groups[n_groups - 1]));
      if (!g) g = &groups[n_groups++];
      g->peer = peer;
      g->elems[g->count++] = e;
    }
    pool_.elements().Give(unused, n_unused);
    for (std::size_t j = 0; j < n_groups; ++j)
      if (groups[j].count) flush(groups[j]);
  }
}

void Device::flushStaged(const std::shared_ptr<Peer>& peer) {
  std::lock_guard lock(peer->send_mu);
  pool_.elements().Give(peer->staged.data(), peer->staged.size());
  peer->staged.clear();
}

void Device::sendStaged(const std::shared_ptr<Peer>& peer, Element* const* fresh, std::size_t n, bool parallel) {
  if (peer->removed.load()) {
    pool_.elements().Give(fresh, n);
    return flushStaged(peer);
  }
  bool handshake = false;
  {
    std::lock_guard lock(peer->send_mu);
    std::shared_ptr<Keypair> kp;
    {
      std::lock_guard klock(peer->keypairs_mu);
      kp = peer->current;
    }
    auto now = clock_.Now();
    if (!kp || kp->send_counter.load() >= kRejectAfterMessages || now - kp->created >= kRejectAfterTime) {
      // No session: keep the newest kMaxStagedPackets, oldest dropped first.
      auto& staged = peer->staged;
      staged.insert(staged.end(), fresh, fresh + n);
      if (staged.size() > kMaxStagedPackets) {
        std::size_t drop = staged.size() - kMaxStagedPackets;
        pool_.elements().Give(staged.data(), drop);
        staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(drop));
      }
      handshake = true;
    } else {
      if (!peer->staged.empty()) {
        queueOutbound(peer, kp, peer->staged.data(), peer->staged.size(), parallel);
        peer->staged.clear();
      }
      queueOutbound(peer, kp, fresh, n, parallel);
      std::uint64_t sent = kp->send_counter.load();
      handshake = (kp->keys.initiator && now - kp->created >= kRekeyAfterTime) || sent >= kRekeyAfterMessages;
    }
  }
  if (handshake) sendHandshakeInitiation(peer, false);
}

// Called under the peer's send_mu: counters in order, batches sent in the same order. While the
// input keeps up and nothing of the peer's waits in the queues, this thread seals and sends the
// batch itself; otherwise the batch goes through the workers and the sequencer.
void Device::queueOutbound(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Keypair>& kp,
                           Element* const* elems, std::size_t n, bool parallel) {
  for (std::size_t done = 0; done < n;) {
    std::size_t take = std::min(kMaxBatch, n - done);
    Batch* b = pool_.batches().TryTakeOne();
    std::uint64_t first = kp->send_counter.fetch_add(take);
    if (!b || first + take > kRejectAfterMessages) {
      pool_.elements().Give(elems + done, n - done);
      if (b) pool_.batches().Give(b);
      return;
    }
    b->outbound = true;
    b->peer = peer;
    b->keypair = kp;
    b->count = take;
    for (std::size_t k = 0; k < take; ++k) {
      b->elems[k] = elems[done + k];
      b->elems[k]->counter = first + k;
    }
    done += take;
    bool here = cryptHere(parallel);
    if (here && peer->outbound_in_flight.load(std::memory_order_acquire) == 0) {
      cryptBatch(b, ThreadAead());
      sendBatch(b);
      pool_.Give(b);
      continue;
    }
    peer->outbound_in_flight.fetch_add(1, std::memory_order_relaxed);
    if (!dispatch(b, outbound_queue_, here)) {
      pool_.elements().Give(elems + done, n - done);
      return;
    }
  }
}

bool Device::cryptHere(bool parallel) const { return !parallel && crypto_queue_.Size() == 0; }

// Sealed or opened here or by a crypto worker, then, in the same order, to a sequencer. False
// when closing.
bool Device::dispatch(Batch* b, BlockingQueue<Batch*>& sequencer, bool here) {
  if (here) {
    cryptBatch(b, ThreadAead());
  } else if (!crypto_queue_.TryPush(b)) {
    pool_.Give(b);
    return false;
  }
  return sequencer.TryPush(b);  // closing otherwise: the pool goes with the device
}

void Device::sendKeepalive(const std::shared_ptr<Peer>& peer) {
  bool empty;
  {
    std::lock_guard lock(peer->send_mu);
    empty = peer->staged.empty();
  }
  Element* e = empty ? pool_.elements().TryTakeOne() : nullptr;
  if (e) {
    auto obf = obfuscation();
    e->offset = obf->s[3];
    e->plain_len = 0;
    e->type = obf->h[3].Draw();
  }
  sendStaged(peer, &e, e ? 1 : 0);
}

void Device::sealElement(Element* e, const Keypair& kp, Aead& aead) {
  std::uint8_t* head = e->buf + e->offset;
  std::uint8_t* plain = head + kTransportHeaderSize;
  std::size_t len = e->plain_len;
  std::size_t pad = paddingSize(len, mtu_.load(std::memory_order_relaxed));
  std::memset(plain + len, 0, pad);
  if (e->offset) WireRandomBytes({e->buf, e->offset});
  StoreU32(head, e->type);
  StoreU32(head + 4, kp.keys.remote_index);
  StoreU64(head + 8, e->counter);
  aead.Seal(kp.keys.send, e->counter, {plain, len + pad}, {}, plain);
  e->wire_len = e->offset + kTransportHeaderSize + len + pad + kTagSize;
}

void Device::outboundSequencerRoutine() {
  while (auto next = outbound_queue_.Pop()) {
    Batch* b = *next;
    b->done.Wait();
    sendBatch(b);
    b->peer->outbound_in_flight.fetch_sub(1, std::memory_order_release);
    pool_.Give(b);
  }
}

void Device::sendBatch(Batch* b) {
  std::span<const std::uint8_t> spans[kMaxBatch];
  auto& peer = b->peer;
  std::size_t bytes = 0;
  bool data = false;
  for (std::size_t k = 0; k < b->count; ++k) {
    Element* e = b->elems[k];
    spans[k] = {e->buf, e->wire_len};
    bytes += e->wire_len;
    data |= e->plain_len > 0;
  }
  Endpoint to = peer->CurrentEndpoint();
  if (b->count == 0 || peer->removed.load() || !to.valid() || !bind_->Send({spans, b->count}, to)) return;
  peer->tx_bytes.fetch_add(bytes, std::memory_order_relaxed);
  timersAnyAuthenticatedPacketTraversal(peer);
  timersAnyAuthenticatedPacketSent(*peer);
  if (data) timersDataSent(peer);
}

void Device::sendHandshakeInitiation(const std::shared_ptr<Peer>& peer, bool retry) {
  if (!retry) {
    std::lock_guard lock(peer->timers_mu);
    peer->handshake_attempts = 0;
  }
  Identity id;
  {
    std::shared_lock lock(identity_mu_);
    id = identity_;
  }
  std::array<std::uint8_t, kInitiationSize> msg{};
  auto now = clock_.Now();
  {
    std::lock_guard lock(peer->handshake_mu);
    if (peer->have_sent_handshake && now - peer->last_handshake_sent < kRekeyTimeout) return Wipe(id);
    peer->last_handshake_sent = now;
    peer->have_sent_handshake = true;
    dropIndex(peer->handshake.local_index);
    peer->handshake.local_index = 0;
    std::uint32_t index = newIndex(peer);
    if (!CreateInitiation(id, peer->handshake, index, Tai64n(wallNow()), msg.data())) {
      dropIndex(index);
      peer->handshake.Clear();
      return Wipe(id);
    }
  }
  Wipe(id);
  auto obf = obfuscation();
  StoreU32(msg.data(), obf->h[0].Draw());
  peer->cookies.AddMacs(msg, kInitiationMac1Offset);
  timersAnyAuthenticatedPacketTraversal(peer);
  timersAnyAuthenticatedPacketSent(*peer);
  timersHandshakeInitiated(peer);
  sendObfuscated(peer, kTypeInitiation, msg, peer->CurrentEndpoint(), true);
}

void Device::sendHandshakeResponse(const std::shared_ptr<Peer>& peer) {
  std::array<std::uint8_t, kResponseSize> msg{};
  std::optional<SessionKeys> keys;
  {
    std::lock_guard lock(peer->handshake_mu);
    peer->last_handshake_sent = clock_.Now();
    peer->have_sent_handshake = true;
    dropIndex(peer->handshake.local_index);
    peer->handshake.local_index = 0;
    std::uint32_t index = newIndex(peer);
    if (!CreateResponse(peer->handshake, index, msg.data())) {
      dropIndex(index);
      return;
    }
    keys = DeriveSessionKeys(peer->handshake);
    if (keys) installKeypair(peer, *keys);
  }
  if (!keys) return;
  Wipe(*keys);
  auto obf = obfuscation();
  StoreU32(msg.data(), obf->h[1].Draw());
  peer->cookies.AddMacs(msg, kResponseMac1Offset);
  timersSessionDerived(peer);
  timersAnyAuthenticatedPacketTraversal(peer);
  timersAnyAuthenticatedPacketSent(*peer);
  sendObfuscated(peer, kTypeResponse, msg, peer->CurrentEndpoint(), false);
}

// Before an initiation: the signature packets I1..I5 in order, then Jc junk datagrams of
// [Jmin, Jmax] random bytes; every message gets its S prefix of random bytes.
void Device::sendObfuscated(const std::shared_ptr<Peer>& peer, std::uint32_t type, std::span<std::uint8_t> msg,
                            const Endpoint& to, bool with_junk) {
  if (!to.valid()) return;
  auto obf = obfuscation();
  std::vector<std::vector<std::uint8_t>> datagrams;
  if (with_junk) {
    std::uint32_t counter = RandomU32();
    for (const auto& packet : obf->i) {
      if (!packet) continue;
      packet->Render(wallNow(), counter++, datagrams.emplace_back());
    }
    for (std::uint32_t k = 0; k < obf->jc; ++k) {
      auto& junk = datagrams.emplace_back(RandomInRange(obf->jmin, obf->jmax));
      RandomBytes(junk);
    }
  }
  auto& wire = datagrams.emplace_back(obf->Prefix(type) + msg.size());
  RandomBytes({wire.data(), obf->Prefix(type)});
  std::memcpy(wire.data() + obf->Prefix(type), msg.data(), msg.size());
  sendDatagrams(peer, datagrams, to);
}

void Device::sendDatagrams(const std::shared_ptr<Peer>& peer, std::vector<std::vector<std::uint8_t>>& datagrams,
                           const Endpoint& to) {
  std::vector<std::span<const std::uint8_t>> spans;
  std::size_t bytes = 0;
  for (auto& d : datagrams) {
    spans.emplace_back(d);
    bytes += d.size();
  }
  if (bind_->Send(spans, to) && peer) peer->tx_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace ostrevane::platform::awg
