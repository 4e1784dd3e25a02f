#include "site-routing/internal/elevation/client.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/base/pipe_write.h"
#include "platform/base/sync.h"
#include "platform/crypto/crypto.h"
#include "platform/ipc/ipc.h"
#include "platform/process/io.h"
#include "site-routing/internal/elevation/socket_stream.h"
#include "site-routing/internal/rpc/rpc.h"
#include "site-routing/internal/tunnel/status.h"

namespace ostrevane::elevation {

using nlohmann::json;

struct Client::Connection {
  std::unique_ptr<SocketStream> stream;
  std::mutex writeMu;
  std::optional<platform::process::Child> worker;
};

struct Client::Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<json>> result;

  void Deliver(Result<json> outcome) {
    std::lock_guard lock(mu);
    if (!result) result = std::move(outcome);
    cv.notify_all();
  }
};

namespace {

using namespace std::chrono_literals;

Error Closed() { return Error::Public("closed", "Подключение закрыто"); }
Error WorkerClosed() { return Error::Public("worker_closed", "Служба подключения остановлена"); }
Error ElevationCancelled() {
  return Error::Public("elevation_cancelled", "Для подключения разрешите Ostrevane настроить защищённое соединение");
}
Error WorkerStartFailed() { return Error::Public("worker_start_failed", "Не удалось запустить службу подключения"); }

constexpr const char* kPkexec = "/usr/bin/pkexec";

class SpawningLauncher final : public Launcher {
 public:
  Result<platform::process::Child> Launch(const std::string& executable, const std::vector<std::string>& args,
                                          const std::string& nonce) override {
    auto pipe = platform::process::MakePipe();
    if (!pipe) return std::unexpected(pipe.error());
    platform::process::SpawnOptions spawn{.program = executable, .args = args, .stdinFd = pipe->read.get()};
    viaPkexec_ = ::geteuid() != 0;
    if (viaPkexec_) {
      spawn.program = kPkexec;
      spawn.args.insert(spawn.args.begin(), executable);
    }
    auto child = platform::process::Spawn(spawn);
    if (!child) return child;
    pipe->read.Reset();
    // Far below a pipe's buffer: the write never blocks. A child that has already ended finds
    // no nonce to read (EPIPE); its exit code, seen while dialling, then gives the answer.
    const std::string line = nonce + "\n";
    const ssize_t n = WriteWithoutSigpipe(pipe->write.get(), line.data(), line.size());
    if (n < 0 && errno == EPIPE) return child;
    if (n != static_cast<ssize_t>(line.size())) return FailErrno("nonce hand-over failed");
    return child;
  }
  bool Asking(pid_t pid) const override {
    if (!viaPkexec_) return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "pkexec";
  }
  // pkexec: 126 when the dialog was dismissed, 127 when not authorised.
  bool Declined(int code) const override { return viaPkexec_ && (code == 126 || code == 127); }

 private:
  std::atomic<bool> viaPkexec_{false};
};

// How long a prompt or worker we give up on has to go after SIGTERM before it gets SIGKILL.
constexpr auto kEndGrace = 2s;

// A child that ends on its own (a worker whose connection closed ends with it; one that never
// became ours, by its accept and hello limits): it is reaped whenever that is.
void ReapWhenEnded(platform::process::Child child) {
  std::thread([child = std::move(child)]() mutable {
    while (!child.WaitFor(std::chrono::hours(1))) {
    }
    child.Reap();
  }).detach();
}

// Gives up on a launch: the prompt left open (pkexec, and whatever it started in its group) or a
// worker that never came up is ended and reaped, so the user cannot approve a start nobody waits
// for. A worker that the user approved meanwhile runs as root, out of our reach unless we are
// root ourselves; it ends by itself when nobody dials it, and is reaped then.
void EndLaunch(platform::process::Child child) {
  if (!child.Signal(SIGTERM)) return ReapWhenEnded(std::move(child));
  if (!child.WaitFor(kEndGrace) && (!child.Signal(SIGKILL) || !child.WaitFor(kEndGrace))) {
    return ReapWhenEnded(std::move(child));
  }
  child.Reap();
}

Result<UniqueFd> DialWorker(const ContextPtr& ctx, const std::string& path, platform::process::Child& child,
                            const Launcher& launcher, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ctx->Done()) return std::unexpected(*ctx->Err());
    if (child.Exited()) {
      auto code = child.Reap();
      if (code && launcher.Declined(*code)) return std::unexpected(ElevationCancelled());
      return Fail("tunnel worker exited before becoming ready");
    }
    // The user's time over the prompt does not count.
    if (launcher.Asking(child.pid())) deadline = std::chrono::steady_clock::now() + limit;
    auto fd = platform::ipc::Dial(path);
    if (fd) return fd;
    if (!fd.error().Is(ErrorKind::kNotFound)) return fd;
    if (std::chrono::steady_clock::now() >= deadline) return Fail("tunnel worker unreachable");
    if (!ctx->SleepFor(50ms)) return std::unexpected(*ctx->Err());
  }
}

}  // namespace

std::shared_ptr<Launcher> SystemLauncher() { return std::make_shared<SpawningLauncher>(); }

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.launcher) options_.launcher = SystemLauncher();
}

Client::~Client() {
  Close();
  readers_.Wait();
}

Result<json> Client::Call(const ContextPtr& ctx, const std::string& channel, const std::string& method,
                          const json& args) {
  bool connected = false;
  std::shared_ptr<Connection> ended;
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(Closed());
    // A worker that ended (killed, crashed) before its reader saw the end of its socket is gone
    // all the same: a connect starts a new one rather than failing on the old. Its reader moves
    // the worker out only after dropping the connection, so it is still here.
    if (conn_ && conn_->worker->Exited()) ended = conn_;
    connected = conn_ != nullptr && !ended;
  }
  if (ended) drop(ended);
  if (!connected && method != "connect") return tunnel::FreshStatus().ToJson();
  if (method == "connect") {
    if (auto started = ensureStarted(ctx); !started) return std::unexpected(started.error());
  }
  const std::uint64_t id = sequence_.fetch_add(1) + 1;
  auto pending = std::make_shared<Pending>();
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mu_);
    if (!conn_) return std::unexpected(WorkerClosed());
    conn = conn_;
    pending_[id] = pending;
  }
  Status written;
  {
    std::lock_guard lock(conn->writeMu);
    written = rpc::WriteFrame(*conn->stream, rpc::Request{.id = id, .channel = channel, .method = method, .args = args});
  }
  if (!written) {
    drop(conn);
    return std::unexpected(WorkerClosed());
  }
  {
    std::stop_callback wake(ctx->Token(), [pending] {
      std::lock_guard lock(pending->mu);
      pending->cv.notify_all();
    });
    std::unique_lock lock(pending->mu);
    pending->cv.wait(lock, [&] { return pending->result.has_value() || ctx->Done(); });
    if (pending->result) return std::move(*pending->result);
  }
  // The worker goes on with the operation; its late answer finds no one waiting.
  std::lock_guard lock(mu_);
  pending_.erase(id);
  return std::unexpected(Error::Public("timeout", "Время ожидания подключения истекло"));
}

Status Client::ensureStarted(const ContextPtr& ctx) {
  std::lock_guard launch(launchMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(Closed());
    if (conn_) return Ok();
  }
  auto conn = startWorker(ctx);
  if (!conn) return std::unexpected(conn.error());
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      (*conn)->stream->Shutdown();
      ReapWhenEnded(std::move(*(*conn)->worker));
      return Fail("client closed");
    }
    conn_ = *conn;
  }
  readers_.Add();
  std::thread([this, conn = *conn] {
    readResponses(conn);
    readers_.Done();
  }).detach();
  return Ok();
}

Result<std::shared_ptr<Client::Connection>> Client::startWorker(const ContextPtr& ctx) {
  std::uint8_t random[32];
  if (auto made = platform::crypto::RandomBytes(random); !made) return std::unexpected(made.error());
  const std::string nonce = platform::crypto::HexLower(random);
  const std::string name = "Ostrevane-" + nonce.substr(0, 32);
  std::string executable = options_.executable;
  if (executable.empty()) {
    auto own = platform::ipc::ExecutableOf(0);
    if (!own) return std::unexpected(own.error());
    executable = *own;
  }
  const std::vector<std::string> args = {"--pipe", name, "--client-pid", std::to_string(::getpid()), "--nonce", "-"};
  auto child = options_.launcher->Launch(executable, args, nonce);
  if (!child) return std::unexpected(ElevationCancelled());

  auto conn = std::make_shared<Connection>();
  conn->worker = std::move(*child);
  // A child that never served us, or still asks the user while someone else did, is ended; one
  // that answered ends when its connection closes.
  auto fail = [&](Error error) -> Result<std::shared_ptr<Connection>> {
    if (conn->stream) conn->stream->Shutdown();
    if (!conn->stream || options_.launcher->Asking(conn->worker->pid())) {
      EndLaunch(std::move(*conn->worker));
    } else {
      ReapWhenEnded(std::move(*conn->worker));
    }
    return std::unexpected(std::move(error));
  };
  auto fd = DialWorker(ctx, options_.runFolder + "/pipes/" + name, *conn->worker, *options_.launcher,
                       options_.dialLimit);
  if (!fd) return fail(fd.error().FindPublic() ? fd.error() : WorkerStartFailed());
  conn->stream = std::make_unique<SocketStream>(std::move(*fd));
  auto server = platform::ipc::PeerOf(conn->stream->fd());
  if (!server || server->pid != conn->worker->pid()) return fail(Error("unexpected tunnel worker"));

  conn->stream->SetDeadline(std::chrono::steady_clock::now() + options_.helloLimit);
  rpc::Request hello{.id = 0, .channel = "ostrevane/auth", .method = "hello", .args = {{"nonce", nonce}}};
  if (auto sent = rpc::WriteFrame(*conn->stream, hello); !sent) return fail(sent.error());
  rpc::Response answer;
  if (auto read = rpc::ReadFrame(*conn->stream, answer); !read) return fail(read.error());
  if (answer.error) return fail(answer.error->ToError());
  if (answer.id != 0) return fail(Error("invalid tunnel worker response"));
  conn->stream->SetDeadline(std::nullopt);
  return conn;
}

void Client::readResponses(std::shared_ptr<Connection> conn) {
  for (;;) {
    rpc::Response response;
    if (!rpc::ReadFrame(*conn->stream, response)) break;
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(response.id);
      if (it == pending_.end()) continue;
      pending = std::move(it->second);
      pending_.erase(it);
    }
    if (response.error) {
      pending->Deliver(std::unexpected(response.error->ToError()));
    } else {
      pending->Deliver(std::move(response.result));
    }
  }
  drop(conn);
  ReapWhenEnded(std::move(*conn->worker));
}

void Client::drop(const std::shared_ptr<Connection>& conn) {
  std::map<std::uint64_t, std::shared_ptr<Pending>> old;
  {
    std::lock_guard lock(mu_);
    if (conn_ != conn) return;
    conn_.reset();
    old.swap(pending_);
  }
  // Wakes the reader; the socket is closed when the last user lets the connection go.
  conn->stream->Shutdown();
  for (auto& [id, pending] : old) pending->Deliver(std::unexpected(WorkerClosed()));
}

void Client::Close() {
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(6));
    (void)Call(ctx, "ostrevane/vpn", "disconnect", json(nullptr));
    cancel();
  }
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    conn = conn_;
  }
  if (conn) drop(conn);
}

}  // namespace ostrevane::elevation
