#pragma once

// Small concurrency helpers shared by the native host: a once-guard, a wait group, a bounded
// blocking queue that can be closed, and a pool of slots taken without waiting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ostrevane {

// Runs a function at most once; later callers return at once, also while the first still runs.
class Once {
 public:
  template <typename F>
  bool Do(F&& fn) {
    if (done_.exchange(true)) return false;
    std::forward<F>(fn)();
    return true;
  }
  bool Done() const { return done_.load(); }

 private:
  std::atomic<bool> done_{false};
};

// Counts running tasks; Wait blocks until the count returns to zero, WaitFor at most `limit`
// (false when tasks still run then).
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();
  bool WaitFor(std::chrono::steady_clock::duration limit);

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

// A FIFO of at most `capacity` items over a fixed ring, so that moving an item between threads
// never allocates. After Close, Push refuses and Pop drains what is left and then returns nothing.
template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(std::size_t capacity) : items_(capacity) {}

  // Blocks while full; false when the queue is (or becomes) closed.
  bool Push(T item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || size_ < items_.size(); });
    if (closed_) return false;
    putLocked(std::move(item));
    return true;
  }
  // Never blocks; false when full or closed.
  bool TryPush(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || size_ == items_.size()) return false;
    putLocked(std::move(item));
    return true;
  }
  // Blocks while empty and open.
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || size_ > 0; });
    return takeLocked();
  }
  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return size_;
  }
  std::size_t Capacity() const { return items_.size(); }

 private:
  void putLocked(T item) {
    items_[(head_ + size_) % items_.size()] = std::move(item);
    ++size_;
    not_empty_.notify_one();
  }
  std::optional<T> takeLocked() {
    if (size_ == 0) return std::nullopt;
    T item = std::move(items_[head_]);
    head_ = (head_ + 1) % items_.size();
    --size_;
    not_full_.notify_one();
    return item;
  }

  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::vector<T> items_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool closed_ = false;
};

// A fixed number of slots; TryAcquire never waits. A Slot gives its place back when destroyed.
class SlotPool {
 public:
  explicit SlotPool(int capacity) : free_(capacity) {}

  class Slot {
   public:
    Slot(Slot&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      Release();
      pool_ = std::exchange(other.pool_, nullptr);
      return *this;
    }
    ~Slot() { Release(); }
    void Release() {
      if (pool_) pool_->free_.fetch_add(1);
      pool_ = nullptr;
    }

   private:
    friend class SlotPool;
    explicit Slot(SlotPool* pool) : pool_(pool) {}
    SlotPool* pool_;
  };

  std::optional<Slot> TryAcquire() {
    int free = free_.load();
    while (free > 0) {
      if (free_.compare_exchange_weak(free, free - 1)) return Slot(this);
    }
    return std::nullopt;
  }
  int Free() const { return free_.load(); }

 private:
  std::atomic<int> free_;
};

}  // namespace ostrevane
