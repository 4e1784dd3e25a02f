#pragma once

// write(2) for pipes whose reader may be gone. The kernel answers such a write with SIGPIPE,
// which ends the process unless the program happens to ignore it; library code must not depend
// on that choice. This write keeps SIGPIPE blocked on the calling thread for the one call and
// takes back the signal it raised, so the caller sees only -1 with EPIPE. Sockets need none of
// this: send with MSG_NOSIGNAL.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace ostrevane {

// As write(2), errno included, but never raises SIGPIPE.
inline ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size) {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  // A SIGPIPE already pending is someone else's and the one raised here merges into it: then
  // nothing is taken back.
  sigset_t pending;
  sigemptyset(&pending);
  const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &sigpipe, &old);  // fails only for an invalid `how`
  const ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec none{};
    while (::sigtimedwait(&sigpipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace ostrevane
