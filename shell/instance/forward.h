#pragma once

// The second start's side of the hand-over: find the running instance's socket, make sure the
// program behind it is ours, send one request and wait a bounded time for its answer.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::shell {

struct ForwardOptions {
  std::string socketPath;
  // The program the receiver must run: "Ostrevane" in this program's own folder, whatever this
  // program's file is called.
  std::string expectedExecutable;
  // The user the receiver must run as.
  uid_t uid = 0;
  // Attempts that find no usable receiver are followed by the delay; after a send there is none.
  int attempts = 100;
  std::chrono::milliseconds retryDelay = std::chrono::milliseconds(50);
  std::chrono::milliseconds answerLimit = std::chrono::milliseconds(3000);
};

// Sends `request` to the first receiver that passes the checks; its answer, or nothing when no
// receiver passed within the attempts or the one that did gave no answer in time. No step waits
// for the receiver beyond these bounds: a receiver that does not accept (its backlog full) counts
// as none for that attempt.
std::optional<std::int64_t> SendHandover(std::string_view request, const ForwardOptions& options);

// Hands a launch code (empty: none) to the running instance; true when it answered non-zero.
bool ForwardToRunningInstance(std::u16string_view code, const ForwardOptions& options);

}  // namespace ostrevane::shell
