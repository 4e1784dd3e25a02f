/*
 * Test helpers that start programs with posix_spawnp, wait for them by pid or through a pidfd, and
 * capture a shell command's output; SpawnPiped builds on Spawn.
 */
#include "platform/process/testing/spawn_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

namespace ostrevane::platform::process::testing {

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Close-on-exec, so the child keeps it only where a dup2 copies it onto 0, 1 or 2.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, in >= 0 ? in : null, 0);
  posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : null, 1);
  posix_spawn_file_actions_adddup2(&actions, err >= 0 ? err : null, 2);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // argv and envp point into args and env, which outlive the call; the child gets env alone, not
  // the test's environment.
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  EXPECT_EQ(failed, 0) << args[0];
  posix_spawn_file_actions_destroy(&actions);
  ::close(null);
  return failed == 0 ? pid : -1;
}

PipedChild SpawnPiped(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // The pipes are close-on-exec, so the child holds only its dup2 copies; closing its ends here
  // lets reads on from reach end of file once the child exits.
  PipedChild child{.pid = Spawn(args, env, in[0], out[1], STDERR_FILENO), .to = in[1], .from = out[0]};
  ::close(in[0]);
  ::close(out[1]);
  return child;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitEnded(pid_t pid, std::chrono::milliseconds limit) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // reaped already
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // poll gives 1 once the pidfd turns readable as the process ends, and 0 when the limit passes
  // first.
  int n = ::poll(&p, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return n == 1;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace ostrevane::platform::process::testing
