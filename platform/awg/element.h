#pragma once

// One packet on its way through the device, in a buffer from a fixed pool.
//
// Outbound: [prefix S4][header 16][plaintext + padding][tag 16]; the packet device fills the
// plaintext, a crypto worker the rest, the outbound sequencer sends [0, wire_len).
// Inbound: the datagram as received, its de-padded message at `offset`; a crypto worker opens it
// in place, so the plaintext lands at offset + 16.
//
// Ownership: an element belongs to exactly one stage at a time; the crypto worker and the
// sequencer share it, the worker publishing its result through `state`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/awg/endpoint.h"
#include "platform/base/sync.h"

namespace ostrevane::platform::awg {

struct Keypair;
class Peer;

constexpr std::size_t kElementSize = 65536 + 256;

struct Element {
  enum State : std::uint32_t { kPending = 0, kDone = 1, kFailed = 2 };

  std::uint8_t* buf = nullptr;
  bool outbound = false;
  std::size_t offset = 0;     // outbound: the prefix length; inbound: where the message starts
  std::size_t plain_len = 0;  // outbound: the IP packet's length; inbound: set by the worker
  std::size_t wire_len = 0;   // the datagram's length
  std::uint32_t type = 0;     // outbound: the transport type to write
  std::uint64_t counter = 0;
  std::shared_ptr<Peer> peer;
  std::shared_ptr<Keypair> keypair;
  Endpoint endpoint;
  std::atomic<std::uint32_t> state{kPending};

  void Reset() {
    peer.reset();
    keypair.reset();
    state.store(kPending, std::memory_order_relaxed);
    plain_len = wire_len = 0;
  }
  void Finish(bool ok) {
    state.store(ok ? kDone : kFailed, std::memory_order_release);
    state.notify_all();
  }
  bool Wait() {
    state.wait(kPending, std::memory_order_acquire);
    return state.load(std::memory_order_acquire) == kDone;
  }
};

// The fixed set of elements. Get blocks while all are in use; nothing once closed.
class ElementPool {
 public:
  explicit ElementPool(std::size_t count);
  ~ElementPool();
  ElementPool(const ElementPool&) = delete;
  ElementPool& operator=(const ElementPool&) = delete;

  Element* Get() {
    auto e = free_.Pop();
    return e ? *e : nullptr;
  }
  Element* TryGet() {
    auto e = free_.TryPop();
    return e ? *e : nullptr;
  }
  void Put(Element* e) {
    e->Reset();
    free_.TryPush(e);
  }
  void Close() { free_.Close(); }

 private:
  std::uint8_t* memory_ = nullptr;
  std::size_t bytes_ = 0;
  std::vector<Element> elements_;
  BlockingQueue<Element*> free_;
};

}  // namespace ostrevane::platform::awg
