/*
 * Waits on a descriptor with poll next to an eventfd that the context's stop token writes to, so
 * cancellation or a deadline interrupts a poll that has no timeout of its own.
 */
#include "site-routing/dns/socket_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stop_token>

#include "platform/base/unique_fd.h"

namespace ostrevane::siterouting {

Status WaitFd(int fd, short events, const Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  // The eventfd stays readable once signalled, so a stop between the check and poll is kept.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return FailErrno("eventfd failed");
  std::stop_callback on_stop(ctx.Token(), [&wake] {
    uint64_t one = 1;
    (void)::write(wake.get(), &one, sizeof(one));
  });
  pollfd fds[2] = {{fd, events, 0}, {wake.get(), POLLIN, 0}};
  while (true) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FailErrno("poll failed");
    // The wake descriptor is checked first, so a stop wins when both are ready; a stop with no
    // context error is reported as kCanceled.
    if (fds[1].revents != 0) {
      if (auto err = ctx.Err()) return Fail(*err);
      return Fail(Error::OfKind(ErrorKind::kCanceled));
    }
    if (fds[0].revents != 0) return Ok();
  }
}

}  // namespace ostrevane::siterouting
