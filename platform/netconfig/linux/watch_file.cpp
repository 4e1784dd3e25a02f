/*
 * Watches one file path and calls a callback on a background thread whenever the file is rewritten
 * or replaced. Start watches the parent folder for renames into it and for close-after-write, and
 * it watches the file itself for close-after-write without following links. WatchRoutine polls
 * inotify and a stop eventfd, and ReadEvents drains the queue to decide whether any event concerns
 * the path. The callback's result is a time at which it asks to be called again without an event.
 * The destructor signals the eventfd and joins the thread.
 */
#include "platform/netconfig/linux/watch_file.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace ostrevane::platform::netconfig {

namespace {

constexpr std::uint32_t kFolderEvents = IN_MOVED_TO | IN_CLOSE_WRITE;
constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE;

}  // namespace

Result<std::unique_ptr<FileWatch>> FileWatch::Start(const std::string& path, Changed changed) {
  std::unique_ptr<FileWatch> watch(new FileWatch());
  auto slash = path.rfind('/');
  // "resolv.conf" gives ".", "/x" gives "/", and "/etc/resolv.conf" gives "/etc".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  watch->path_ = path;
  watch->name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  watch->changed_ = std::move(changed);
  watch->inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  watch->stop_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!watch->inotify_ || !watch->stop_) return FailErrno("cannot watch " + path);
  watch->folder_watch_ = ::inotify_add_watch(watch->inotify_.get(), folder.c_str(), kFolderEvents | IN_ONLYDIR);
  if (watch->folder_watch_ < 0) return FailErrno("cannot watch " + folder);
  // The file itself may be missing, or a link we do not follow: the folder still tells.
  watch->file_watch_ = ::inotify_add_watch(watch->inotify_.get(), path.c_str(), kFileEvents | IN_DONT_FOLLOW);
  // Started last, once every member is set; the raw pointer stays valid because the destructor
  // joins before the members go.
  watch->thread_ = std::jthread([w = watch.get()] { w->WatchRoutine(); });
  return watch;
}

FileWatch::~FileWatch() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void FileWatch::WatchRoutine() {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  std::optional<std::chrono::steady_clock::time_point> wake;
  for (;;) {
    int timeout = -1;
    if (wake) {
      // Rounding up keeps poll from waking before `wake`; a time already past clamps to 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      // The timeout ran out with no event, so the callback runs; its result sets the next wake or
      // clears it.
      wake = changed_();
      continue;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    // Events that do not concern the path are drained and ignored.
    if (!ReadEvents()) continue;
    // A file renamed over the name is a new inode: watch that one for writes from now on.
    file_watch_ = ::inotify_add_watch(inotify_.get(), path_.c_str(), kFileEvents | IN_DONT_FOLLOW);
    wake = changed_();
  }
}

bool FileWatch::ReadEvents() {
  alignas(inotify_event) char buffer[8192];
  bool concerned = false;
  for (;;) {
    ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return concerned;
    // Each event is a header followed by `len` bytes of name, so the step covers both.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflow may have dropped events about the path, so it counts as a change.
      if (event->mask & IN_Q_OVERFLOW) concerned = true;
      if (event->wd == file_watch_ && (event->mask & kFileEvents)) concerned = true;
      // Folder events match by name, which is NUL-terminated within `len`.
      if (event->wd == folder_watch_ && event->len > 0 && name_ == event->name) concerned = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace ostrevane::platform::netconfig
