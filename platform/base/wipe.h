#pragma once

// Text that holds a secret (a device's private key) is overwritten before its memory is let go.

#include <string.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace ostrevane {

// Overwrites the text and empties it.
inline void Wipe(std::string& text) {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// Wipes `value` (with the Wipe that fits it) when the scope ends, whichever way it is left.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& value) : value_(value) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(value_); }

 private:
  T& value_;
};

// A string that wipes itself when it is destroyed or replaced, for a secret handed from one
// owner to the next (a move leaves nothing behind in the source).
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string text) : text_(std::move(text)) {}
  WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { Wipe(other.text_); }
  WipedString& operator=(WipedString&& other) noexcept {
    if (this != &other) {
      Wipe(text_);
      text_ = std::move(other.text_);
      Wipe(other.text_);
    }
    return *this;
  }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { Wipe(text_); }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// An allocator that overwrites every block before it goes back: for the containers a library
// fills with a secret as it sees fit (growing its buffers, copying values), so that nothing it
// lets go still holds the secret.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    ::explicit_bzero(static_cast<void*>(p), n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace ostrevane
