#pragma once

// Child processes: started with posix_spawn, standard input, output and error set explicitly
// (missing ones on /dev/null), no other descriptor inherited, in a process group of their own,
// with default signal handling; watched, waited for and killed through a pidfd.
//
// The process must not set SIGCHLD to SIG_IGN (children would then be reaped behind our back).
//
// A process that will later be moved somewhere its children must not follow (the native host
// joins the firewall's own-process cgroup, whose members pass the firewall) calls
// StartSpawnHelper first: from then on every child is started by a helper forked at that moment,
// so it begins in the cgroup the process had then, yet it is still this process's child.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace ostrevane::platform::process {

struct SpawnOptions {
  std::string program;             // a path; a bare name is searched on PATH only with searchPath
  std::vector<std::string> args;   // after the program name
  std::string workingDirectory;    // empty: the parent's
  int stdinFd = -1;                // -1: /dev/null
  int stdoutFd = -1;
  int stderrFd = -1;
  bool searchPath = false;
};

// A started child. The owner waits for it or terminates it; the destructor reaps it only when it
// has already ended (it never blocks and never kills).
class Child {
 public:
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  ~Child();

  pid_t pid() const { return pid_; }
  // True once the process has ended (reaped or not).
  bool Exited() const;
  // Waits up to `limit`; true when the process has ended.
  bool WaitFor(std::chrono::milliseconds limit) const;
  // Sends SIGKILL; the exit code of a killed process cannot be chosen.
  [[nodiscard]] Status Terminate() const;
  // Sends `signal` to the process, then to its process group when it leads one (its own children
  // with it); nothing once it has been reaped. The error is that of the process itself (EPERM
  // once it runs as someone we may not signal).
  [[nodiscard]] Status Signal(int signal) const;
  // Reaps an ended process: its exit code, or 128 + the signal that ended it; nothing while it runs.
  std::optional<int> Reap();
  // The descriptor that becomes readable when the process ends (for poll).
  int pidfd() const { return pidfd_.get(); }

 private:
  friend Result<Child> Spawn(const SpawnOptions&);
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<int> status_;
};

[[nodiscard]] Result<Child> Spawn(const SpawnOptions& options);

// Forks the spawn helper (see above); later calls do nothing. Call it from the main thread before
// any other thread starts and before the process is moved. The helper ends with the process.
// Children then get the process's environment as it is at their start, as without the helper.
[[nodiscard]] Status StartSpawnHelper();

}  // namespace ostrevane::platform::process
