#include "platform/conn/linux/poll_wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stop_token>
#include <utility>
#include <vector>

namespace ostrevane::platform::conn {
namespace {

constexpr std::size_t kInlineFds = 8;

// One wake-up descriptor per thread, reused by every wait of that thread: a wait is a hot path
// (every packet of a stack may pass one), so it must not create descriptors.
int threadWaker() {
  struct Holder {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Holder() {
      if (fd >= 0) ::close(fd);
    }
  };
  thread_local Holder holder;
  return holder.fd;
}

int toPollTimeout(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return -1;
  if (timeout->count() <= 0) return 0;
  if (timeout->count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(timeout->count());
}

}  // namespace

Status PollFor(std::span<pollfd> fds, const Context* ctx, std::optional<std::chrono::milliseconds> timeout) {
  if (ctx == nullptr) {
    for (;;) {
      int n = ::poll(fds.data(), fds.size(), toPollTimeout(timeout));
      if (n >= 0) return Ok();
      if (errno != EINTR) return FailErrno("poll");
    }
  }
  if (auto err = ctx->Err()) return std::unexpected(*err);
  int waker = threadWaker();
  if (waker < 0) return FailErrno("eventfd");
  pollfd inline_fds[kInlineFds];
  std::vector<pollfd> heap_fds;
  pollfd* all = inline_fds;
  if (fds.size() + 1 > kInlineFds) {
    heap_fds.resize(fds.size() + 1);
    all = heap_fds.data();
  }
  for (std::size_t i = 0; i < fds.size(); ++i) all[i] = fds[i];
  all[fds.size()] = pollfd{waker, POLLIN, 0};
  int n;
  {
    std::stop_callback wake(ctx->Token(), [waker] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto ignored = ::write(waker, &one, sizeof one);
    });
    do {
      n = ::poll(all, fds.size() + 1, toPollTimeout(timeout));
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0) return FailErrno("poll");
  // Drained only when poll saw it (one system call less per wait). A wake-up given after poll
  // returned stays for this thread's next wait, which then returns once for nothing.
  if (all[fds.size()].revents & POLLIN) {
    std::uint64_t count;
    [[maybe_unused]] auto ignored = ::read(waker, &count, sizeof count);
  }
  for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = all[i].revents;
  if (auto err = ctx->Err()) return std::unexpected(*err);
  return Ok();
}

Result<EventFd> EventFd::Make() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return FailErrno("eventfd");
  return EventFd(fd);
}

void EventFd::Signal() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(fd_, &one, sizeof one);
}

void EventFd::Drain() const {
  std::uint64_t count;
  [[maybe_unused]] auto ignored = ::read(fd_, &count, sizeof count);
}

EventFd::EventFd(EventFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EventFd::~EventFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ostrevane::platform::conn
