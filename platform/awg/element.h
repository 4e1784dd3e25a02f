#pragma once

// Packets on their way through the device, in buffers from a fixed pool, handed between threads
// by the batch.
//
// Outbound element: [prefix S4][header 16][plaintext + padding][tag 16]; the packet device fills
// the plaintext, a crypto worker the rest, the outbound sequencer sends [0, wire_len).
// Inbound element: the datagram as received, its de-padded message at `offset`; a crypto worker
// opens it in place, so the plaintext lands at offset + 16.
//
// A batch is a run of elements of one peer and one keypair, in counter order. It moves as one
// item: one queue operation per stage, one crypto worker seals or opens all of it, and it is
// marked complete once. Ownership: a batch belongs to exactly one stage at a time; the crypto
// worker and the sequencer share it, the worker publishing its result through `done`.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/awg/endpoint.h"

namespace ostrevane::platform::awg {

struct Keypair;
class Peer;

constexpr std::size_t kElementSize = 65536 + 256;
// The most packets one batch, one read and one send carry: a 64 KB TUN frame cut at a small MSS.
constexpr std::size_t kMaxBatch = 128;

struct Element {
  std::uint8_t* buf = nullptr;
  std::size_t offset = 0;     // outbound: the prefix length; inbound: where the message starts
  std::size_t plain_len = 0;  // outbound: the IP packet's length; inbound: set by the worker
  std::size_t wire_len = 0;   // the datagram's length
  std::uint32_t type = 0;     // outbound: the transport type to write
  std::uint64_t counter = 0;
  Endpoint endpoint;  // inbound: the sender
  bool ok = false;    // inbound: opened by the worker

  void Reset() {
    plain_len = wire_len = 0;
    ok = false;
  }
};

// Set once by one thread, waited for by another. Mark wakes the waiter only when one sleeps, so a
// batch finished before its sequencer looks costs no system call at all.
class Completion {
 public:
  void Reset() { state_.store(kPending, std::memory_order_relaxed); }
  void Mark();
  void Wait();

 private:
  enum : std::uint32_t { kPending = 0, kWaiting = 1, kDone = 2 };
  std::atomic<std::uint32_t> state_{kPending};
};

struct Batch {
  bool outbound = false;
  std::size_t count = 0;
  Element* elems[kMaxBatch] = {};
  std::shared_ptr<Peer> peer;
  std::shared_ptr<Keypair> keypair;
  Completion done;

  void Reset() {
    count = 0;
    peer.reset();
    keypair.reset();
    done.Reset();
  }
};

// A stack of free items: taking and giving back are one lock per call whatever the count, and the
// most recently returned (cache-warm) item goes out first. Take may block for the first item;
// Close wakes it. A waker signals only when someone waits.
template <typename T>
class FreeList {
 public:
  explicit FreeList(std::size_t capacity) { items_.reserve(capacity); }

  // Up to `want` items into `out`; with `block`, waits until at least one is free. 0 once closed.
  std::size_t Take(T** out, std::size_t want, bool block) {
    std::unique_lock lock(mu_);
    if (block && items_.empty() && !closed_) {
      ++waiters_;
      available_.wait(lock, [&] { return closed_ || !items_.empty(); });
      --waiters_;
    }
    if (closed_) return 0;
    std::size_t n = std::min(want, items_.size());
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = items_.back();
      items_.pop_back();
    }
    return n;
  }
  T* TryTakeOne() {
    T* item = nullptr;
    return Take(&item, 1, false) ? item : nullptr;
  }
  void Give(T* const* in, std::size_t n) {
    if (n == 0) return;
    for (std::size_t k = 0; k < n; ++k) in[k]->Reset();
    std::lock_guard lock(mu_);
    for (std::size_t k = 0; k < n; ++k) items_.push_back(in[k]);
    if (waiters_ > 0) available_.notify_all();
  }
  void Give(T* item) { Give(&item, 1); }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    available_.notify_all();
  }
  std::size_t Free() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable available_;
  std::vector<T*> items_;
  int waiters_ = 0;
  bool closed_ = false;
};

// The fixed set of elements and of batches. There are as many batches as elements and a batch
// holds at least one element, so a thread holding an element outside any batch always finds a
// free batch.
class ElementPool {
 public:
  explicit ElementPool(std::size_t count);
  ~ElementPool();
  ElementPool(const ElementPool&) = delete;
  ElementPool& operator=(const ElementPool&) = delete;

  FreeList<Element>& elements() { return elements_; }
  FreeList<Batch>& batches() { return batches_; }
  // Gives back the batch and every element in it.
  void Give(Batch* b) {
    elements_.Give(b->elems, b->count);
    batches_.Give(b);
  }
  void Close() {
    elements_.Close();
    batches_.Close();
  }

 private:
  std::uint8_t* memory_ = nullptr;
  std::size_t bytes_ = 0;
  std::vector<Element> element_store_;
  std::vector<Batch> batch_store_;
  FreeList<Element> elements_;
  FreeList<Batch> batches_;
};

}  // namespace ostrevane::platform::awg
