// The spawn helper: a copy of the process forked by StartSpawnHelper, which from then on starts
// every child of the process. Requests go over a datagram socket pair: the program, folder,
// arguments and environment as NUL-terminated texts, the three standard descriptors attached.
// The helper starts the child with clone3(CLONE_PARENT | CLONE_PIDFD), so the child is the
// requester's own (it waits for it, reaps it and kills it through the pidfd as always) while
// every attribute it inherits comes from the helper, and answers with the child's pid, its
// pidfd attached, or with the errno of the start.

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/linux/spawn_helper.h"

extern char** environ;

namespace ostrevane::platform::process::detail {
namespace {

// Below the socket's default send buffer, so any request that fits can be sent whole.
constexpr std::size_t kMaxRequest = 128 * 1024;

struct Header {
  std::uint32_t search_path;
  std::uint32_t args;
  std::uint32_t env;
};

struct Answer {
  std::int32_t pid;    // > 0 on success
  std::int32_t error;  // errno of the failed start
};

struct HelperState {
  std::mutex mu;
  UniqueFd socket;  // guarded by mu; one request at a time
  pid_t pid = -1;
};

HelperState& State() {
  static HelperState state;
  return state;
}
std::atomic<bool> g_started{false};

// Sends `data` with up to three descriptors attached.
bool SendWithFds(int sock, const void* data, std::size_t size, const int* fds, int count) {
  iovec iov{.iov_base = const_cast<void*>(data), .iov_len = size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * count);
  }
  ssize_t n;
  do {
    n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

// Receives one datagram; attached descriptors land in `fds` (close-on-exec). The size, or -1 with
// errno (EMSGSIZE for a datagram that did not fit).
ssize_t ReceiveWithFds(int sock, void* data, std::size_t size, std::vector<UniqueFd>& fds) {
  iovec iov{.iov_base = data, .iov_len = size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
    std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  if (n >= 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    errno = EMSGSIZE;
    return -1;
  }
  return n;
}

// ---- helper side (single-threaded, never returns) ----

struct Launch {
  bool search_path = false;
  std::vector<char*> argv;  // program first, then the arguments, null-terminated
  std::vector<char*> envp;  // null-terminated
  const char* directory = "";
  int fds[3] = {-1, -1, -1};
};

bool ParseRequest(std::vector<char>& buffer, std::size_t size, Launch& launch) {
  if (size < sizeof(Header)) return false;
  Header header;
  std::memcpy(&header, buffer.data(), sizeof header);
  std::vector<char*> texts;
  for (std::size_t at = sizeof header; at < size;) {
    char* text = buffer.data() + at;
    auto end = static_cast<char*>(std::memchr(text, '\0', size - at));
    if (end == nullptr) return false;
    texts.push_back(text);
    at = static_cast<std::size_t>(end - buffer.data()) + 1;
  }
  if (texts.size() != 2u + header.args + header.env) return false;
  launch.search_path = header.search_path != 0;
  launch.argv.push_back(texts[0]);
  launch.directory = texts[1];
  for (std::uint32_t i = 0; i < header.args; ++i) launch.argv.push_back(texts[2 + i]);
  launch.argv.push_back(nullptr);
  for (std::uint32_t i = 0; i < header.env; ++i) launch.envp.push_back(texts[2 + header.args + i]);
  launch.envp.push_back(nullptr);
  return true;
}

// Runs in the new child: only system calls, then exec. Reports a failure on `report`.
[[noreturn]] void BecomeChild(const Launch& launch, int report) {
  for (int i = 0; i < 3; ++i) {
    if (::dup2(launch.fds[i], i) < 0) break;
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  int error = 0;
  if (::setpgid(0, 0) != 0) error = errno;
  if (error == 0 && launch.directory[0] != '\0' && ::chdir(launch.directory) != 0) error = errno;
  if (error == 0) {
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (launch.search_path) ::execvpe(launch.argv[0], launch.argv.data(), launch.envp.data());
    else ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    error = errno;
  }
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Starts one child as the requester's; the answer and the child's pidfd.
Answer StartChild(const Launch& launch, UniqueFd& pidfd) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {0, errno};
  int raw_pidfd = -1;
  clone_args args{};
  args.flags = CLONE_PARENT | CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uint64_t>(&raw_pidfd);
  long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) {
    ::close(report[0]);
    BecomeChild(launch, report[1]);
  }
  ::close(report[1]);
  UniqueFd reader(report[0]);
  if (pid < 0) return {0, errno};
  pidfd = UniqueFd(raw_pidfd);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(reader.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  // The failed child is the requester's to reap; it is told through the pid below.
  if (n == sizeof error) return {static_cast<std::int32_t>(-pid), error};
  return {static_cast<std::int32_t>(pid), 0};
}

[[noreturn]] void ServeRequests(int sock) {
  std::vector<char> buffer(kMaxRequest);
  for (;;) {
    std::vector<UniqueFd> fds;
    ssize_t n = ReceiveWithFds(sock, buffer.data(), buffer.size(), fds);
    if (n == 0 || (n < 0 && errno != EMSGSIZE)) ::_exit(0);
    Launch launch;
    Answer answer{0, EINVAL};
    UniqueFd pidfd;
    if (n > 0 && fds.size() == 3 && ParseRequest(buffer, static_cast<std::size_t>(n), launch)) {
      for (int i = 0; i < 3; ++i) launch.fds[i] = fds[i].get();
      answer = StartChild(launch, pidfd);
    }
    int attached = pidfd.get();
    if (!SendWithFds(sock, &answer, sizeof answer, &attached, pidfd ? 1 : 0)) ::_exit(0);
  }
}

void AppendText(std::string& out, const std::string& text) {
  out += text;
  out += '\0';
}

}  // namespace

Status StartSpawnHelper() {
  auto& state = State();
  std::lock_guard lock(state.mu);
  if (g_started.load()) return Ok();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return FailErrno("spawn helper socket");
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    return FailErrno("start spawn helper", error);
  }
  if (pid == 0) {
    // Nothing of the process stays open here but the request socket: a kept pipe end would
    // hide the process's exit from its reader. The helper ends when the socket's other end
    // closes, that is when the process ends.
    int sock = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 3);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (sock < 0 || null < 0) ::_exit(0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::close_range(3, sock - 1, 0);
    ::close_range(sock + 1, ~0U, 0);
    ServeRequests(sock);
  }
  ::close(pair[1]);
  state.socket = UniqueFd(pair[0]);
  state.pid = pid;
  g_started.store(true);
  return Ok();
}

bool SpawnHelperStarted() { return g_started.load(); }

Result<std::pair<pid_t, UniqueFd>> SpawnThroughHelper(const SpawnOptions& options, const int fds[3]) {
  std::string request(sizeof(Header), '\0');
  std::uint32_t env_count = 0;
  AppendText(request, options.program);
  AppendText(request, options.workingDirectory);
  for (const auto& arg : options.args) AppendText(request, arg);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry, ++env_count) AppendText(request, *entry);
  Header header{options.searchPath ? 1u : 0u, static_cast<std::uint32_t>(options.args.size()), env_count};
  std::memcpy(request.data(), &header, sizeof header);
  if (request.size() > kMaxRequest) return FailErrno("start " + options.program, E2BIG);

  auto& state = State();
  std::lock_guard lock(state.mu);
  if (!SendWithFds(state.socket.get(), request.data(), request.size(), fds, 3)) {
    return FailErrno("spawn helper unavailable", errno ? errno : EPIPE);
  }
  Answer answer{};
  std::vector<UniqueFd> attached;
  ssize_t n = ReceiveWithFds(state.socket.get(), &answer, sizeof answer, attached);
  if (n != sizeof answer) return FailErrno("spawn helper unavailable", n < 0 ? errno : EPIPE);
  if (answer.pid < 0) ::waitpid(-answer.pid, nullptr, 0);
  if (answer.pid <= 0) return FailErrno("start " + options.program, answer.error ? answer.error : EINVAL);
  if (attached.size() != 1) return FailErrno("watch child", EBADF);
  return std::pair{static_cast<pid_t>(answer.pid), std::move(attached[0])};
}

}  // namespace ostrevane::platform::process::detail
