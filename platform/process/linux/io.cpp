/*
 * Wraps file descriptors with cancellable whole-buffer I/O. A CancelEvent is an eventfd that
 * Signal increments and Signalled only polls, never reads, so once signalled it stays readable for
 * good. WriteAll and ReadFull check the event before each attempt and, on EAGAIN, park in
 * WaitReady on both the descriptor and the event. MakePipe and SetNonBlocking prepare descriptors
 * for these loops.
 */
#include "platform/process/io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/pipe_write.h"

namespace ostrevane::platform::process {
namespace {

// How WaitReady ended: the descriptor is usable, the cancel event fired, or poll itself failed.
enum class Ready { kIo, kCanceled, kFailed };

// Waits until fd is ready for `events` or cancel is signalled; the cancel wins a tie.
Ready WaitReady(int fd, short events, const CancelEvent& cancel) {
  pollfd fds[2] = {{.fd = fd, .events = events, .revents = 0}, {.fd = cancel.fd(), .events = POLLIN, .revents = 0}};
  while (true) {
    int n = ::poll(fds, 2, -1);
    // A signal interrupted poll; retry with the same infinite timeout.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::kFailed;
    if (fds[1].revents != 0) return Ready::kCanceled;
    // Errors and hang-ups are reported by the read or write that follows.
    return Ready::kIo;
  }
}

}  // namespace

Result<CancelEvent> CancelEvent::Create() {
  // Non-blocking, so the write in Signal can never block even when the counter is full.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return FailErrno("create cancel event");
  return CancelEvent(UniqueFd(fd));
}

void CancelEvent::Signal() const {
  std::uint64_t one = 1;
  // Only a counter overflow can refuse this, and then the event is already readable.
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

// Zero timeout and no read of the counter, so a signalled event reports true on every later call.
bool CancelEvent::Signalled() const {
  pollfd p{.fd = fd_.get(), .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of spawned children; Spawn makes its own copies for the
  // child's standard descriptors.
  if (::pipe2(fds, O_CLOEXEC) != 0) return FailErrno("create pipe");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Status SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // Read, modify and write the status flags so the flags already set are kept.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return FailErrno("set non-blocking");
  return Ok();
}

// Cancellation can only interrupt a wait when fd is non-blocking; a blocking write never returns
// EAGAIN and so never polls the event.
Status WriteAll(int fd, std::string_view data, const CancelEvent& cancel) {
  while (!data.empty()) {
    // Checked on every pass, so an event signalled before the call fails at once without writing.
    if (cancel.Signalled()) return Fail(Error::OfKind(ErrorKind::kCanceled));
    ssize_t n = WriteWithoutSigpipe(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A zero-byte write of a non-empty buffer counts as a short write rather than being retried.
    if (n == 0) return Fail(Error::OfKind(ErrorKind::kShortWrite));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return FailErrno("write");
    // Only EAGAIN leads here; the loop then retries the write with the same remaining data.
    Ready ready = WaitReady(fd, POLLOUT, cancel);
    if (ready == Ready::kCanceled) return Fail(Error::OfKind(ErrorKind::kCanceled));
    if (ready == Ready::kFailed) return FailErrno("poll");
  }
  return Ok();
}

// Fills the whole span or fails; a partial fill is never returned as success.
Status ReadFull(int fd, std::span<char> buffer, const CancelEvent& cancel) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    if (cancel.Signalled()) return Fail(Error::OfKind(ErrorKind::kCanceled));
    ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    // With a 4-byte buffer: EOF before any byte gives kEndOfInput, while "ab" then EOF leaves got
    // at 2 and gives kUnexpectedEnd.
    if (n == 0) return Fail(Error::OfKind(got == 0 ? ErrorKind::kEndOfInput : ErrorKind::kUnexpectedEnd));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return FailErrno("read");
    Ready ready = WaitReady(fd, POLLIN, cancel);
    if (ready == Ready::kCanceled) return Fail(Error::OfKind(ErrorKind::kCanceled));
    if (ready == Ready::kFailed) return FailErrno("poll");
  }
  return Ok();
}

}  // namespace ostrevane::platform::process
