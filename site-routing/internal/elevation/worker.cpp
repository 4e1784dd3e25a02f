#include "site-routing/internal/elevation/worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/sync.h"
#include "platform/base/unique_fd.h"
#include "platform/ipc/ipc.h"
#include "site-routing/internal/elevation/secure_state.h"
#include "site-routing/internal/elevation/socket_stream.h"
#include "site-routing/internal/firewall/firewall.h"
#include "site-routing/internal/tunnel/lenient_json.h"
#include "site-routing/internal/tunnel/system.h"
#include "site-routing/internal/tunnel/site_routing_engine.h"

namespace ostrevane::elevation {

namespace {

constexpr std::size_t kNonceChars = 64;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ValidNonce(const std::string& nonce) {
  if (nonce.size() != kNonceChars) return false;
  for (char c : nonce) {
    if (!IsHex(c)) return false;
  }
  return true;
}

// Every byte pair is combined before deciding, so the time taken tells nothing about where a
// wrong nonce differs.
bool SameNonce(const std::string& given, const std::string& expected) {
  if (given.size() != kNonceChars || expected.size() != kNonceChars) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < kNonceChars; ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// The nonce the broker wrote on our standard input: 64 characters and an optional line feed.
std::string ReadNonce(int fd, std::chrono::milliseconds limit) {
  std::string nonce;
  char buffer[kNonceChars + 2];
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (nonce.size() <= kNonceChars) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof(buffer) - nonce.size());
    if (n <= 0) break;
    nonce.append(buffer, static_cast<std::size_t>(n));
  }
  if (!nonce.empty() && nonce.back() == '\n') nonce.pop_back();
  return nonce;
}

UniqueFd OpenPidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

Result<WorkerTunnel> StartMachineTunnel(const tunnel::EngineFactory& engines, const std::string& uid_text, pid_t pid,
                                        const std::string& state_path) {
  std::shared_ptr<firewall::Firewall> firewall = firewall::Firewall::NewSystem();
  if (auto registered = firewall->SetClientUser(uid_text, pid); !registered) {
    return std::unexpected(registered.error());
  }
  // A worker that crashed may have left our resolv.conf in place; one that runs keeps it.
  (void)tunnel::RestoreDnsAfterCrash();
  auto system = tunnel::NewTunnelSystem(*firewall, engines);
  return WorkerTunnel{.keep = firewall, .manager = tunnel::Manager::New(state_path, std::move(system))};
}

// At most kWorkerSlots requests at once; a further one waits for a slot, or gives up when the
// worker's lifetime ends.
class Slots {
 public:
  bool Acquire(const ContextPtr& lifetime) {
    std::unique_lock lock(mu_);
    while (used_ >= kWorkerSlots) {
      if (lifetime->Done()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    ++used_;
    return true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    --used_;
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int used_ = 0;
};

rpc::Response Answer(std::uint64_t id, Result<nlohmann::json> outcome) {
  if (outcome) return {.id = id, .result = std::move(*outcome)};
  // Only a public error of the failing call itself reaches the broker.
  const PublicError* found = outcome.error().FindPublic();
  const Error* cause = outcome.error().cause();
  if (found != nullptr && (cause == nullptr || cause->FindPublic() != found)) {
    return {.id = id, .error = rpc::Error{found->code, found->message}};
  }
  return {.id = id, .error = rpc::Error{"connection_failed", "Не удалось выполнить действие с подключением"}};
}

// The checks of the first request: the hello on ostrevane/auth with id 0 and our nonce.
bool Authenticated(const rpc::Request& hello, const std::string& nonce) {
  if (hello.id != 0 || hello.channel != "ostrevane/auth" || hello.method != "hello") return false;
  if (!hello.args.is_object()) return false;
  std::string given;
  if (!tunnel::lenient::Read(tunnel::lenient::Find(hello.args, "nonce"), given)) return false;
  return SameNonce(given, nonce);
}

// Serves requests until the socket reads fail; then ends the lifetime, tears the tunnel down
// and waits for every request task.
void Serve(SocketStream& stream, WorkerTunnel& tunnel, const ContextPtr& lifetime, const CancelFunc& end) {
  std::mutex write_mu;
  Slots slots;
  WaitGroup tasks;
  for (;;) {
    rpc::Request request;
    if (!rpc::ReadFrame(stream, request)) break;
    if (!slots.Acquire(lifetime)) break;
    tasks.Add();
    std::thread([&, request = std::move(request)] {
      rpc::Response response = Answer(request.id, dispatch(lifetime, *tunnel.manager, request));
      {
        std::lock_guard lock(write_mu);
        (void)rpc::WriteFrame(stream, response);
      }
      slots.Release();
      tasks.Done();
    }).detach();
  }
  end();
  tunnel.manager->Close();
  tasks.Wait();
}

struct Caller {
  pid_t pid = 0;
  uid_t uid = 0;
  UniqueFd pidfd;
};

// Steps before listening: who the caller is, checked against our own executable.
Result<Caller> CheckCaller(std::uint64_t clientPid) {
  Caller caller{.pid = static_cast<pid_t>(clientPid)};
  if (static_cast<std::uint64_t>(caller.pid) != clientPid || caller.pid <= 0) return Fail("invalid client");
  caller.pidfd = OpenPidfd(caller.pid);
  if (!caller.pidfd) return FailErrno("client process unavailable");
  auto own = platform::ipc::ExecutableOf(0);
  auto theirs = platform::ipc::ExecutableOf(caller.pid);
  if (!own || !theirs || *own != *theirs) return Fail("client executable differs");
  auto uid = platform::ipc::UserOf(caller.pid);
  if (!uid) return std::unexpected(uid.error());
  caller.uid = *uid;
  return caller;
}

// A broker that has just exited still counts as a member of the own-process group until its parent
// reaps it, and the group cannot be removed meanwhile: give the parent a moment. The broker closes
// its connection before it exits, so its exit may still be on the way.
void AwaitReaped(const Caller& caller) {
  pollfd exited{caller.pidfd.get(), POLLIN, 0};
  if (::poll(&exited, 1, 2000) != 1) return;
  const std::string proc = "/proc/" + std::to_string(caller.pid);
  for (int i = 0; i < 40 && ::access(proc.c_str(), F_OK) == 0; ++i) ::usleep(50'000);
}

}  // namespace

bool validPipeName(const std::string& name) {
  constexpr std::string_view kPrefix = "Ostrevane-";
  if (name.size() != 42 || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (!IsHex(name[i])) return false;
  }
  return true;
}

int RunWorker(const WorkerOptions& options, const std::string& pipe, std::uint64_t clientPid, std::string nonce) {
  if (::geteuid() != 0) return 2;
  if (nonce == "-") nonce = ReadNonce(options.nonceFd, options.helloLimit);
  if (!validPipeName(pipe) || clientPid == 0 || !ValidNonce(nonce)) return 2;
  auto caller = CheckCaller(clientPid);
  if (!caller) return 2;

  const std::string folder = options.runFolder + "/pipes";
  if (!platform::ipc::EnsureRootFolder(options.runFolder, 0755) || !platform::ipc::EnsureRootFolder(folder, 0711)) {
    return 2;
  }
  const std::string path = folder + "/" + pipe;
  auto listener = platform::ipc::Listen(path, caller->uid);
  if (!listener) return 2;
  // The broker's exit ends the wait for its connection as well.
  auto accepted = platform::ipc::Accept(listener->get(), caller->pidfd.get(), options.acceptLimit);
  ::unlink(path.c_str());
  listener->Reset();  // no second connection, ever
  if (!accepted) return 2;

  auto peer = platform::ipc::PeerOf(accepted->get());
  if (!peer || peer->pid != caller->pid || peer->uid != caller->uid) return 2;
  auto uid_again = platform::ipc::UserOf(caller->pid);
  if (!uid_again || *uid_again != caller->uid) return 2;

  SocketStream stream(std::move(*accepted));
  stream.SetDeadline(std::chrono::steady_clock::now() + options.helloLimit);
  rpc::Request hello;
  if (!rpc::ReadFrame(stream, hello) || !Authenticated(hello, nonce)) return 2;

  const std::string uid_text = std::to_string(caller->uid);
  auto state = secureStatePath(options.stateRoot, uid_text);
  if (!state) {
    (void)rpc::WriteFrame(stream, rpc::Response{.id = 0, .error = rpc::Error{"secure_storage",
                                                "Не удалось подготовить защищённое хранилище подключения"}});
    return 2;
  }
  if (!rpc::WriteFrame(stream, rpc::Response{.id = 0, .result = {{"authenticated", true}}})) return 2;
  stream.SetDeadline(std::nullopt);

  auto tunnel = options.start ? options.start(uid_text, caller->pid, state->path)
                              : StartMachineTunnel(options.engines, uid_text, caller->pid, state->path);
  if (!tunnel) return 2;

  auto [lifetime, end] = Context::WithCancel(Context::Background());
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The watchdog: when the broker exits, the lifetime ends and the socket is shut down, which
  // ends the request loop.
  std::jthread watchdog([&, pidfd = caller->pidfd.get(), stop_fd = stop.get()] {
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    end();
    stream.Shutdown();
  });
  Serve(stream, *tunnel, lifetime, end);
  std::uint64_t one = 1;
  (void)!::write(stop.get(), &one, sizeof(one));
  watchdog.join();
  tunnel->manager.reset();
  AwaitReaped(*caller);
  return 0;
}

int runWorker(const std::string& pipe, std::uint64_t clientPid, const std::string& nonce) {
  WorkerOptions options;
  options.engines = tunnel::SiteRoutingEngines();
  return RunWorker(options, pipe, clientPid, nonce);
}

}  // namespace ostrevane::elevation
