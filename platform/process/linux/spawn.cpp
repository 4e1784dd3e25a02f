/*
 * Starts child processes and tracks them through pidfds. Spawn first makes private copies of the
 * three standard descriptors, using /dev/null for any left unset. It then either hands the request
 * to the spawn helper or uses posix_spawn, which places the copies on 0..2, closes everything from
 * 3 up, optionally changes directory, puts the child in its own process group and resets its
 * signal mask and several dispositions. Child keeps the pid, the pidfd and a cached status: Exited
 * and WaitFor poll the pidfd, Reap fills status_ once, and Terminate and Signal become no-ops
 * after that.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/linux/spawn_helper.h"

extern char** environ;

namespace ostrevane::platform::process {
namespace {

// Direct system calls: this C library's pidfd header declares them without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// posix_spawn's file actions and attributes, destroyed with the scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// A private copy at 3 or above, so dup2 onto 0..2 can never be a no-op that keeps close-on-exec.
Result<UniqueFd> SourceFd(int fd, const UniqueFd& devNull) {
  // A negative descriptor means the caller wants /dev/null on that stream.
  int from = fd >= 0 ? fd : devNull.get();
  int copy = ::fcntl(from, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return FailErrno("duplicate child descriptor");
  return UniqueFd(copy);
}

int SetUpAttributes(posix_spawnattr_t& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals get default handling in the child whatever this process installed; the mask is
  // emptied as well.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // A pgroup of 0 makes the child's pid its group id, so the child leads a new group.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  return rc;
}

}  // namespace

Child::~Child() {
  // Reaps only a child that has already exited; the destructor never waits for a running one.
  if (pidfd_.valid() && !status_ && Exited()) Reap();
}

bool Child::Exited() const { return WaitFor(std::chrono::milliseconds(0)); }

bool Child::WaitFor(std::chrono::milliseconds limit) const {
  if (status_) return true;
  pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The time left is recomputed after each EINTR and clamped at 0, so interrupts never extend
    // the limit; a limit of 0 is a single non-blocking check.
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) return false;
    // Poll failures other than EINTR report the child as not exited.
    if (errno != EINTR) return false;
  }
}

Status Child::Terminate() const {
  if (status_) return Ok();
  // ESRCH means the process is already gone, which counts as terminated.
  if (PidfdSendSignal(pidfd_.get(), SIGKILL) != 0 && errno != ESRCH) {
    return FailErrno("terminate child");
  }
  return Ok();
}

Status Child::Signal(int signal) const {
  if (status_) return Ok();
  // Unreaped, the pid and a group it leads cannot have been taken by another process.
  if (PidfdSendSignal(pidfd_.get(), signal) != 0 && errno != ESRCH) return FailErrno("signal child");
  // The child's group is signalled too, but only while the child still leads it.
  if (::getpgid(pid_) == pid_) (void)::kill(-pid_, signal);
  return Ok();
}

std::optional<int> Child::Reap() {
  if (status_) return status_;
  siginfo_t info{};
  // WNOHANG makes Reap non-blocking; a failing waitid leaves status_ unset and returns nullopt.
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) return std::nullopt;
  if (info.si_pid == 0) return std::nullopt;  // still running
  // A normal exit keeps its code, while death by a signal becomes 128 plus the signal number; for
  // example, SIGKILL (9) gives 137.
  status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return status_;
}

Status StartSpawnHelper() { return detail::StartSpawnHelper(); }

Result<Child> Spawn(const SpawnOptions& options) {
  UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) return FailErrno("open /dev/null");
  UniqueFd sources[3];
  const int wanted[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
  for (int i = 0; i < 3; ++i) {
    auto source = SourceFd(wanted[i], devNull);
    if (!source) return Fail(source.error());
    sources[i] = std::move(*source);
  }
  // The helper path receives the copies made above; they are closed when Spawn returns.
  if (detail::SpawnHelperStarted()) {
    const int fds[3] = {sources[0].get(), sources[1].get(), sources[2].get()};
    auto started = detail::SpawnThroughHelper(options, fds);
    if (!started) return Fail(started.error());
    return Child(started->first, std::move(started->second));
  }
  SpawnSetup setup;
  int rc = 0;
  // Moves the copies at 3 or above onto 0, 1 and 2 in the child.
  for (int i = 0; i < 3 && rc == 0; ++i) rc = posix_spawn_file_actions_adddup2(&setup.actions, sources[i].get(), i);
  // Closes every descriptor from 3 up in the child, including ones without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && !options.workingDirectory.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  }
  if (rc == 0) rc = SetUpAttributes(setup.attr);
  // The posix_spawn family returns its error code instead of setting errno, so rc is passed along
  // explicitly.
  if (rc != 0) return FailErrno("prepare child", rc);

  std::vector<char*> argv;
  // The program name doubles as argv[0].
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // searchPath selects the PATH-searching variant.
  rc = options.searchPath ? posix_spawnp(&pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
                          : posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return FailErrno("start " + options.program, rc);
  // The child cannot be reaped by anyone else yet, so its pid still names it here.
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return FailErrno("watch child", err);
  }
  return Child(pid, UniqueFd(pidfd));
}

}  // namespace ostrevane::platform::process
