#pragma once

// The desktop's opener for web addresses and files (xdg-open): started with its target as its
// own argument, standard streams on /dev/null, in its own process group. Some openers run the
// browser in the foreground, so the wait is bounded: an opener still running at the bound counts
// as having opened the target, and is reaped later.
//
// Thread: one caller at a time (the shell's job thread).

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/process/spawn.h"

namespace ostrevane::platform::process {

class DesktopOpener {
 public:
  static constexpr std::chrono::milliseconds kDefaultBound = std::chrono::seconds(10);

  // `program` is searched on PATH when it has no "/".
  explicit DesktopOpener(std::string program = "xdg-open", std::chrono::milliseconds bound = kDefaultBound);

  // Ok when the opener exited with 0 or was still running at the bound; a failed start or a
  // non-zero exit is an error. A stop request ends the wait early with kCanceled.
  [[nodiscard]] Status Open(std::string_view target, std::stop_token stop = {});

 private:
  void ReapLeftovers();

  std::string program_;
  std::chrono::milliseconds bound_;
  std::vector<Child> leftovers_;  // openers still running at their bound
};

}  // namespace ostrevane::platform::process
