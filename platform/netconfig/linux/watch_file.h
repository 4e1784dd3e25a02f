#pragma once

// Tells when a file may have been replaced or rewritten: a file renamed over its name or written
// under its name in its folder (how NetworkManager and most tools rewrite /etc/resolv.conf), or a
// write to the file itself (all one sees of a bind-mounted file). It says only that something
// happened; the caller reads the file to find what. The caller may also ask to be called again at
// a time of its choosing, changed or not (an answer it put off).
//
// Threads: `changed` runs on the watch's own thread, one call at a time; the destructor stops and
// joins that thread at once, whatever wake-up is pending, so `changed` never runs after it returns.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::platform::netconfig {

class FileWatch {
 public:
  // Returns when to be called again without a change, if at all.
  using Changed = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

  [[nodiscard]] static Result<std::unique_ptr<FileWatch>> Start(const std::string& path, Changed changed);
  ~FileWatch();

 private:
  FileWatch() = default;
  void WatchRoutine();
  bool ReadEvents();  // true when one of them concerns the file

  std::string path_;
  std::string name_;
  Changed changed_;
  UniqueFd inotify_;
  UniqueFd stop_;
  int folder_watch_ = -1;
  int file_watch_ = -1;
  std::jthread thread_;
};

}  // namespace ostrevane::platform::netconfig
