// Outbound flow:
//   1. tunReaderRoutine reads IP packets from the packet device into pool elements and finds
//      each one's peer by its destination address.
//   2. stagePacket queues them on the peer; sendStaged gives each a counter of the current
//      keypair (or starts a handshake when there is none) and hands it to the crypto workers and,
//      in the same order, to the outbound sequencer.
//   3. A crypto worker pads and seals it in place behind the S4 prefix and the H4 type.
//   4. outboundSequencerRoutine waits for each element in order and sends runs of one peer's
//      datagrams in one Send.
// Handshake messages skip the queues: they are built and sent by the thread that needs them.

#include <cstring>

#include "platform/awg/device.h"

namespace ostrevane::platform::awg {

namespace {

constexpr std::size_t kMaxBatch = 64;
constexpr std::size_t kTailRoom = 64;  // padding and the tag after the plaintext

std::size_t paddingSize(std::size_t size, int mtu) {
  if (size == 0) return 0;
  if (mtu <= 0) return (16 - size % 16) % 16;
  std::size_t m = static_cast<std::size_t>(mtu);
  std::size_t last = size > m ? size % m : size;
  std::size_t padded = (last + 15) & ~std::size_t(15);
  if (padded > m) padded = m;
  return padded - last;
}

}  // namespace

void Device::tunReaderRoutine(std::stop_token stop) {
  std::size_t batch = std::clamp<std::size_t>(tun_->BatchSize(), 1, kMaxBatch);
  Element* elems[kMaxBatch];
  std::span<std::uint8_t> spans[kMaxBatch];
  std::size_t sizes[kMaxBatch];
  std::vector<std::shared_ptr<Peer>> touched;
  touched.reserve(16);
  while (!stop.stop_requested() && !closed_.load()) {
    elems[0] = pool_.Get();
    if (!elems[0]) return;
    std::size_t count = 1;
    while (count < batch && (elems[count] = pool_.TryGet())) ++count;
    auto obf = obfuscation();
    std::size_t prefix = obf->s[3];
    for (std::size_t k = 0; k < count; ++k) spans[k] = {elems[k]->buf, kElementSize - kTailRoom};
    auto read = tun_->Read({spans, count}, {sizes, count}, prefix + kTransportHeaderSize);
    if (!read) {
      for (std::size_t k = 0; k < count; ++k) pool_.Put(elems[k]);
      if (read.error().Is(ErrorKind::kClosed) || closed_.load()) return;
      continue;
    }
    std::size_t n = std::min(*read, count);
    auto table = allowedIps();
    for (std::size_t k = 0; k < count; ++k) {
      Element* e = elems[k];
      PacketAddrs addrs;
      const std::shared_ptr<Peer>* peer = nullptr;
      if (k < n && sizes[k] > 0 && ReadPacketAddrs({e->buf + prefix + kTransportHeaderSize, sizes[k]}, addrs))
        peer = table->Lookup(addrs.dst, addrs.v6);
      if (!peer) {
        pool_.Put(e);
        continue;
      }
      e->outbound = true;
      e->offset = prefix;
      e->plain_len = sizes[k];
      e->type = obf->h[3].Draw();
      e->peer = *peer;
      stagePacket(*peer, e);
      if (std::find(touched.begin(), touched.end(), *peer) == touched.end()) touched.push_back(*peer);
    }
    for (auto& peer : touched) sendStaged(peer);
    touched.clear();
  }
}

void Device::stagePacket(const std::shared_ptr<Peer>& peer, Element* e) {
  while (!peer->staged.TryPush(e)) {
    auto oldest = peer->staged.TryPop();  // full: the oldest packet makes room
    if (!oldest) {
      pool_.Put(e);
      return;
    }
    pool_.Put(*oldest);
  }
}

void Device::flushStaged(const std::shared_ptr<Peer>& peer) {
  while (auto e = peer->staged.TryPop()) pool_.Put(*e);
}

void Device::sendStaged(const std::shared_ptr<Peer>& peer) {
  if (peer->removed.load()) return flushStaged(peer);
  std::shared_ptr<Keypair> kp;
  {
    std::lock_guard lock(peer->keypairs_mu);
    kp = peer->current;
  }
  auto now = clock_.Now();
  if (!kp || kp->send_counter.load() >= kRejectAfterMessages || now - kp->created >= kRejectAfterTime) {
    sendHandshakeInitiation(peer, false);
    return;
  }
  std::uint64_t counter = 0;
  while (auto item = peer->staged.TryPop()) {
    Element* e = *item;
    counter = kp->send_counter.fetch_add(1);
    if (counter >= kRejectAfterMessages) {
      pool_.Put(e);
      break;
    }
    e->keypair = kp;
    e->counter = counter;
    if (!crypto_queue_.Push(e)) {
      pool_.Put(e);
      return;
    }
    if (!outbound_queue_.Push(e)) return;  // closing: the pool goes with the device
  }
  if ((kp->keys.initiator && now - kp->created >= kRekeyAfterTime) || counter >= kRekeyAfterMessages)
    sendHandshakeInitiation(peer, false);
}

void Device::sendKeepalive(const std::shared_ptr<Peer>& peer) {
  if (peer->staged.Size() == 0) {
    if (Element* e = pool_.TryGet()) {
      auto obf = obfuscation();
      e->outbound = true;
      e->offset = obf->s[3];
      e->plain_len = 0;
      e->type = obf->h[3].Draw();
      e->peer = peer;
      stagePacket(peer, e);
    }
  }
  sendStaged(peer);
}

void Device::sealElement(Element* e, Aead& aead) {
  std::uint8_t* head = e->buf + e->offset;
  std::uint8_t* plain = head + kTransportHeaderSize;
  std::size_t len = e->plain_len;
  std::size_t pad = paddingSize(len, mtu_.load(std::memory_order_relaxed));
  std::memset(plain + len, 0, pad);
  if (e->offset) RandomBytes({e->buf, e->offset});
  StoreU32(head, e->type);
  StoreU32(head + 4, e->keypair->keys.remote_index);
  StoreU64(head + 8, e->counter);
  aead.Seal(e->keypair->keys.send, e->counter, {plain, len + pad}, {}, plain);
  e->wire_len = e->offset + kTransportHeaderSize + len + pad + kTagSize;
}

void Device::outboundSequencerRoutine() {
  Element* batch[kMaxBatch];
  std::span<const std::uint8_t> spans[kMaxBatch];
  std::size_t limit = std::clamp<std::size_t>(bind_->BatchSize(), 1, kMaxBatch);
  for (;;) {
    auto first = outbound_queue_.Pop();
    if (!first) return;
    std::size_t count = 1;
    batch[0] = *first;
    while (count < limit) {
      auto more = outbound_queue_.TryPop();
      if (!more) break;
      batch[count++] = *more;
    }
    std::size_t k = 0;
    while (k < count) {
      auto& peer = batch[k]->peer;
      std::size_t n = 0, bytes = 0;
      bool data = false;
      std::size_t start = k;
      for (; k < count && batch[k]->peer == peer; ++k) {
        if (!batch[k]->Wait()) continue;
        spans[n++] = {batch[k]->buf, batch[k]->wire_len};
        bytes += batch[k]->wire_len;
        data |= batch[k]->plain_len > 0;
      }
      Endpoint to = peer->CurrentEndpoint();
      if (n > 0 && !peer->removed.load() && to.valid() && bind_->Send({spans, n}, to)) {
        peer->tx_bytes.fetch_add(bytes, std::memory_order_relaxed);
        timersAnyAuthenticatedPacketTraversal(peer);
        timersAnyAuthenticatedPacketSent(*peer);
        if (data) timersDataSent(peer);
      }
      for (std::size_t j = start; j < k; ++j) pool_.Put(batch[j]);
    }
  }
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
