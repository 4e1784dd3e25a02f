/*
 * Adapts file descriptors to Reader and Writer: each call is retried on EINTR, and any other
 * failure becomes an errno error. A single call may move fewer bytes than asked; readFull and
 * writeAll loop over that.
 */
#include "site-routing/internal/rpc/stream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/pipe_write.h"

namespace ostrevane::rpc {

Result<std::size_t> FdReader::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return FailErrno("read");
  }
}

Result<std::size_t> FdWriter::Write(std::span<const std::uint8_t> data) {
  for (;;) {
    // A reader that has gone away comes back as an EPIPE error, not as a signal.
    ssize_t n = WriteWithoutSigpipe(fd_, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return FailErrno("write");
  }
}

}  // namespace ostrevane::rpc
