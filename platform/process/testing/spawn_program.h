#pragma once

// For tests that run the real programs: children with an explicit environment, their standard
// input and output on descriptors of the test's choosing or on pipes to it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ostrevane::platform::process::testing {

// Starts args[0] (searched on PATH when it names no folder) with exactly `env`. Standard input,
// output and error go to the given descriptors; -1 puts one on /dev/null. -1 when it failed to
// start (and a test failure says why).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int in = -1, int out = -1,
            int err = -1);

// A child whose standard input and output are pipes to the test; its errors go to the test's.
struct PipedChild {
  pid_t pid = -1;
  int to = -1;    // the child's standard input
  int from = -1;  // the child's standard output
};
PipedChild SpawnPiped(const std::vector<std::string>& args, const std::vector<std::string>& env);

// Waits for the child: its exit code, or -1 when a signal ended it.
int WaitExit(pid_t pid);

// Waits up to `limit` for the process to end, every thread of it (a zombie not yet reaped has
// ended; its leader alone may look a zombie while its other threads still close its files).
bool WaitEnded(pid_t pid, std::chrono::milliseconds limit);

// What a shell command line printed on its standard output (empty when it could not run).
std::string CommandOutput(const std::string& command);

}  // namespace ostrevane::platform::process::testing
