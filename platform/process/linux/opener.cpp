/*
 * Runs the opener and waits on its pidfd and a cancel event at the same time, for at most bound_.
 * An opener still running at that point is moved into leftovers_. Each later Open first reaps the
 * leftovers that have exited.
 */
#include "platform/process/opener.h"

#include <poll.h>

#include <cerrno>

#include "platform/process/io.h"

namespace ostrevane::platform::process {

DesktopOpener::DesktopOpener(std::string program, std::chrono::milliseconds bound)
    : program_(std::move(program)), bound_(bound) {}

void DesktopOpener::ReapLeftovers() {
  // Drops each leftover whose Reap yields a status; children still running stay in the list.
  std::erase_if(leftovers_, [](Child& child) { return child.Reap().has_value(); });
}

Status DesktopOpener::Open(std::string_view target, std::stop_token stop) {
  ReapLeftovers();
  auto cancel = CancelEvent::Create();
  if (!cancel) return Fail(cancel.error());
  auto child = Spawn(SpawnOptions{.program = program_,
                                  .args = {std::string(target)},
                                  .searchPath = program_.find('/') == std::string::npos});
  if (!child) return Fail(child.error());
  // If stop was already requested, the callback runs right here, so the poll below returns at
  // once.
  std::stop_callback onStop(stop, [&] { cancel->Signal(); });

  pollfd fds[2] = {{.fd = child->pidfd(), .events = POLLIN, .revents = 0},
                   {.fd = cancel->fd(), .events = POLLIN, .revents = 0}};
  int n;
  do {
    // Each EINTR restarts the full bound rather than the time left.
    n = ::poll(fds, 2, static_cast<int>(bound_.count()));
  } while (n < 0 && errno == EINTR);
  // The pidfd is not readable, so the child is still running after the bound ran out or a stop
  // arrived.
  if (fds[0].revents == 0) {
    leftovers_.push_back(std::move(*child));
    if (fds[1].revents != 0) return Fail(Error::OfKind(ErrorKind::kCanceled));
    return Ok();
  }
  std::optional<int> code = child->Reap();
  // A nullopt code also compares unequal to 0, so a failed Reap counts as a failed opener.
  if (code != 0) return Fail("desktop opener failed");
  return Ok();
}

}  // namespace ostrevane::platform::process
