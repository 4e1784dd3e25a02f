#pragma once

// A bounded multi-producer, multi-consumer FIFO over a fixed ring, so that moving a packet
// between threads never allocates. After Close, Push refuses and Pop drains what is left.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrevane::platform::awg {

template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : items_(capacity) {}

  // Blocks while full; false once closed.
  bool Push(T item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || size_ < items_.size(); });
    if (closed_) return false;
    putLocked(std::move(item));
    return true;
  }
  bool TryPush(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || size_ == items_.size()) return false;
    putLocked(std::move(item));
    return true;
  }
  // Blocks while empty and open; nothing once closed and drained.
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

}  // namespace ostrevane::platform::awg
