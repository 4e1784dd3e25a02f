/*
 * Holds one descriptor, with -1 meaning none. A move passes the descriptor on and leaves the
 * source at -1, so only the new owner closes it.
 */
#pragma once

// Owner of one file descriptor; closes it when destroyed or reset.

#include <unistd.h>

#include <utility>

namespace ostrevane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Release runs before Reset, so a self-move-assignment keeps the descriptor instead of closing
    // it.
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing; the caller must then close the returned descriptor.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace ostrevane
