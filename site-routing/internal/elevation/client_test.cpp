// The elevation client against launched stand-ins for the worker. The stand-in that serves is this
// test binary started again with OSTREVANE_TEST_WORKER set: it listens where the real worker
// would, checks the nonce from its standard input, and answers like a tiny worker.

#include "site-routing/internal/elevation/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "platform/base/pipe_write.h"
#include "platform/ipc/ipc.h"
#include "platform/process/io.h"
#include "platform/process/testing/spawn_program.h"
#include "site-routing/internal/elevation/socket_stream.h"
#include "site-routing/internal/rpc/rpc.h"

namespace ostrevane::elevation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The stand-in worker: <folder>/pipes/<name>, answering status with "connected", "slow" late,
// "exit" by exiting; "held" it never answers, and tells it has it by opening the FIFO
// <folder>/held; "orphan" it exits leaving its socket open in a child for 10 s (the client's
// reader sees the end only then, as a reader late on a busy machine would).
int ServeAsWorker(const std::string& folder, const std::string& name) {
  std::string nonce;
  std::getline(std::cin, nonce);
  auto listener = platform::ipc::Listen(folder + "/pipes/" + name, ::getuid());
  if (!listener) return 2;
  auto conn = platform::ipc::Accept(listener->get(), -1, 10s);
  if (!conn) return 2;
  SocketStream stream(std::move(*conn));
  rpc::Request hello;
  if (!rpc::ReadFrame(stream, hello) || hello.args.value("nonce", "") != nonce) return 2;
  if (!rpc::WriteFrame(stream, rpc::Response{.id = 0, .result = {{"authenticated", true}}})) return 2;
  std::mutex write_mu;
  std::vector<std::jthread> tasks;
  for (;;) {
    rpc::Request request;
    if (!rpc::ReadFrame(stream, request)) return 0;
    if (request.method == "exit") ::_exit(0);
    if (request.method == "orphan") {
      if (::fork() == 0) ::sleep(10);
      ::_exit(0);
    }
    if (request.method == "held") {
      ::close(::open((folder + "/held").c_str(), O_WRONLY | O_CLOEXEC));
      continue;
    }
    tasks.emplace_back([&, request] {
      if (request.method == "slow") std::this_thread::sleep_for(300ms);
      rpc::Response response{.id = request.id, .result = {{"stage", "connected"}, {"id", request.id}}};
      if (request.method == "fail") response = {.id = request.id, .error = rpc::Error{"invalid_profile", "нет"}};
      std::lock_guard lock(write_mu);
      (void)rpc::WriteFrame(stream, response);
    });
  }
}

[[maybe_unused]] const bool kStandIn = [] {
  if (const char* role = std::getenv("OSTREVANE_TEST_WORKER")) {
    std::string folder = role;
    // The arguments the client passes: --pipe <name> --client-pid <pid> --nonce -
    std::ifstream cmdline("/proc/self/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    ::_exit(args.size() >= 3 && args[1] == "--pipe" ? ServeAsWorker(folder, args[2]) : 3);
  }
  return true;
}();

class CountingLauncher final : public Launcher {
 public:
  explicit CountingLauncher(std::function<platform::process::SpawnOptions(const std::vector<std::string>&)> how)
      : how_(std::move(how)) {}
  Result<platform::process::Child> Launch(const std::string&, const std::vector<std::string>& args,
                                          const std::string& nonce) override {
    ++launches;
    if (refuse) return Fail("elevation failed: declined");
    auto pipe = platform::process::MakePipe();
    if (!pipe) return std::unexpected(pipe.error());
    auto options = how_(args);
    options.stdinFd = pipe->read.get();
    auto child = platform::process::Spawn(options);
    if (child) last = child->pid();
    pipe->read.Reset();
    // A child that has already exited leaves EPIPE, and its exit code speaks.
    const std::string line = nonce + "\n";
    (void)WriteWithoutSigpipe(pipe->write.get(), line.data(), line.size());
    if (child) lastPid = child->pid();
    if (child && started) started();
    return child;
  }
  bool Asking(pid_t) const override { return asking; }
  bool Declined(int code) const override { return code == 126; }
  std::atomic<int> launches{0};
  std::atomic<pid_t> last{0};  // the latest child
  bool refuse = false;
  bool asking = false;
  std::atomic<pid_t> lastPid{-1};
  std::function<void()> started;  // runs once the child has its nonce

 private:
  std::function<platform::process::SpawnOptions(const std::vector<std::string>&)> how_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrevane-client-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "pipes");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<Client> Make(std::shared_ptr<CountingLauncher> launcher) {
    launcher_ = launcher;
    return std::make_unique<Client>(ClientOptions{.executable = "/unused", .runFolder = root_.string(),
                                                  .dialLimit = 35s, .helloLimit = 2s, .launcher = launcher});
  }
  std::shared_ptr<CountingLauncher> StandIn() {
    std::string folder = root_.string();
    return std::make_shared<CountingLauncher>([folder](const std::vector<std::string>& args) {
      std::string self = platform::ipc::ExecutableOf(0).value_or("");
      std::vector<std::string> command = {"OSTREVANE_TEST_WORKER=" + folder, self};
      command.insert(command.end(), args.begin(), args.end());
      return platform::process::SpawnOptions{.program = "/usr/bin/env", .args = command};
    });
  }
  static std::shared_ptr<CountingLauncher> Running(std::vector<std::string> command) {
    return std::make_shared<CountingLauncher>([command](const std::vector<std::string>&) {
      return platform::process::SpawnOptions{.program = command[0],
                                             .args = std::vector<std::string>(command.begin() + 1, command.end())};
    });
  }
  static std::string Code(const Result<json>& result) {
    if (result) return "";
    auto* found = result.error().FindPublic();
    return found ? found->code : "plain: " + result.error().text();
  }

  fs::path root_;
  std::shared_ptr<CountingLauncher> launcher_;
};

TEST_F(ClientTest, WithoutAWorkerOnlyConnectStartsOne) {
  auto client = Make(Running({"/bin/true"}));
  for (const char* method : {"status", "disconnect", "disconnectProfiles"}) {
    auto answer = client->Call(Context::Background(), "ostrevane/vpn", method, nullptr);
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ((*answer)["stage"], "disconnected");
    EXPECT_EQ((*answer)["confirmed"], true);
  }
  EXPECT_EQ(launcher_->launches, 0);
}

TEST_F(ClientTest, StartFailuresHaveTheirAnswers) {
  struct Row {
    const char* name;
    std::shared_ptr<CountingLauncher> launcher;
    bool refuse;
    std::string code;
  };
  const Row rows[] = {
      {"declined before start", Running({"/bin/true"}), true, "elevation_cancelled"},
      {"declined by the prompt", Running({"/bin/sh", "-c", "exit 126"}), false, "elevation_cancelled"},
      {"exits before its socket", Running({"/bin/true"}), false, "worker_start_failed"},
  };
  for (const Row& row : rows) {
    row.launcher->refuse = row.refuse;
    auto client = Make(row.launcher);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Code(client->Call(Context::Background(), "ostrevane/vpn", "connect", json::object())), row.code)
        << row.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << row.name;  // not the 35 s dial limit
    // A later connect tries again.
    EXPECT_EQ(Code(client->Call(Context::Background(), "ostrevane/vpn", "connect", json::object())), row.code);
    EXPECT_EQ(launcher_->launches, 2) << row.name;
  }
}

// A prompt that never answers: a shell that starts a helper of its own (as pkexec may start a
// text agent) and waits. Before the launch returns, the helper's pid comes through a FIFO.
TEST_F(ClientTest, GivingUpOnALaunchEndsThePromptAndReapsIt) {
  struct Row {
    const char* name;
    bool asking;       // the prompt's time does not count, so the caller's deadline ends the wait
    bool ignoresTerm;  // only SIGKILL ends it
    std::chrono::milliseconds dialLimit;
  };
  const Row rows[] = {
      {"prompt left open past the caller's deadline", true, false, 35s},
      {"start that ignores SIGTERM past the dial limit", false, true, 300ms},
  };
  const std::string fifo = (root_ / "helper").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Row& row : rows) {
    std::string script = std::string(row.ignoresTerm ? "trap '' TERM; " : "") + "sleep 1000 & echo $! > " + fifo + "; wait";
    auto launcher = Running({"/bin/sh", "-c", script});
    launcher->asking = row.asking;
    UniqueFd helper;
    launcher->started = [&] {
      std::ifstream from(fifo);
      pid_t pid = 0;
      from >> pid;
      helper = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    };
    Client client(ClientOptions{.executable = "/unused", .runFolder = root_.string(), .dialLimit = row.dialLimit,
                                .helloLimit = 2s, .launcher = launcher});
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), row.asking ? 1s : 60s);
    EXPECT_EQ(Code(client.Call(ctx, "ostrevane/vpn", "connect", json::object())), "worker_start_failed") << row.name;
    cancel();
    const pid_t prompt = launcher->lastPid;
    ASSERT_GT(prompt, 0) << row.name;
    ASSERT_TRUE(helper.valid()) << row.name;
    // The prompt is gone and reaped: no zombie is left, and waitpid knows no such child.
    errno = 0;
    EXPECT_EQ(::waitpid(prompt, nullptr, WNOHANG), -1) << row.name;
    EXPECT_EQ(errno, ECHILD) << row.name;
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(prompt))) << row.name;
    // What it started in its group ended with it.
    pollfd ended{.fd = helper.get(), .events = POLLIN, .revents = 0};
    EXPECT_EQ(::poll(&ended, 1, 10'000), 1) << row.name;
    ::kill(-prompt, SIGKILL);  // nothing is left behind when the test fails
  }
}

TEST_F(ClientTest, ASocketServedByAnotherProcessIsRefused) {
  // This process listens under the name the client chose; the launched process is someone else.
  std::optional<UniqueFd> squatter;
  std::string folder = root_.string();
  auto launcher = std::make_shared<CountingLauncher>([&, folder](const std::vector<std::string>& args) {
    if (auto listener = platform::ipc::Listen(folder + "/pipes/" + args[1], ::getuid())) squatter = std::move(*listener);
    return platform::process::SpawnOptions{.program = "/bin/sleep", .args = {"2"}};
  });
  auto client = Make(launcher);
  EXPECT_EQ(Code(client->Call(Context::Background(), "ostrevane/vpn", "connect", json::object())),
            "plain: unexpected tunnel worker");
  EXPECT_TRUE(squatter.has_value());
}

TEST_F(ClientTest, RelaysWithIdsOfItsOwnAndFailsWaitingCallsWhenTheWorkerDies) {
  auto client = Make(StandIn());
  auto connected = client->Call(Context::Background(), "ostrevane/vpn", "connect", json::object());
  ASSERT_TRUE(connected) << Code(connected);
  EXPECT_EQ((*connected)["id"], 1);
  auto status = client->Call(Context::Background(), "ostrevane/vpn", "status", nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["id"], 2);
  EXPECT_EQ(Code(client->Call(Context::Background(), "ostrevane/vpn", "fail", nullptr)), "invalid_profile");

  // A caller that gives up gets "timeout"; the late answer is dropped.
  auto [short_ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  EXPECT_EQ(Code(client->Call(short_ctx, "ostrevane/vpn", "slow", nullptr)), "timeout");
  std::this_thread::sleep_for(400ms);
  status = client->Call(Context::Background(), "ostrevane/vpn", "status", nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["id"], 5);

  // Two connects at once share the one worker.
  auto a = std::async(std::launch::async, [&] { return client->Call(Context::Background(), "ostrevane/vpn", "connect", {}); });
  auto b = std::async(std::launch::async, [&] { return client->Call(Context::Background(), "ostrevane/vpn", "connect", {}); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(launcher_->launches, 1);

  // The worker dies: a waiting call fails, and the status is made up again. The FIFO opens once
  // the worker holds that call.
  const std::string held = (root_ / "held").string();
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  auto waiting = std::async(std::launch::async, [&] { return client->Call(Context::Background(), "ostrevane/vpn", "held", nullptr); });
  ::close(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(Code(client->Call(Context::Background(), "ostrevane/vpn", "exit", nullptr)), "worker_closed");
  EXPECT_EQ(Code(waiting.get()), "worker_closed");
  status = client->Call(Context::Background(), "ostrevane/vpn", "status", nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["stage"], "disconnected");

  // After Close, nothing starts again.
  client->Close();
  EXPECT_EQ(Code(client->Call(Context::Background(), "ostrevane/vpn", "connect", {})), "closed");
  EXPECT_EQ(launcher_->launches, 1);
}

// A worker that ended while its socket still looks open is gone all the same: a status is the
// disconnected one, and a connect starts a new worker instead of handing the request to the old.
TEST_F(ClientTest, AfterTheWorkerEndedCallsDoNotWaitForItsSocketToClose) {
  struct Row {
    const char* method;
    const char* stage;
    int launches;
  };
  for (const Row& row : {Row{"status", "disconnected", 1}, Row{"connect", "connected", 2}}) {
    auto client = Make(StandIn());
    ASSERT_TRUE(client->Call(Context::Background(), "ostrevane/vpn", "connect", json::object())) << row.method;
    const pid_t first = launcher_->last;
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
    EXPECT_EQ(Code(client->Call(ctx, "ostrevane/vpn", "orphan", nullptr)), "timeout");
    ASSERT_TRUE(platform::process::testing::WaitEnded(first, 10s)) << row.method;

    auto answer = client->Call(Context::Background(), "ostrevane/vpn", row.method, json::object());
    EXPECT_TRUE(answer) << row.method << ": " << Code(answer);
    if (!answer) continue;
    EXPECT_EQ((*answer)["stage"], row.stage) << row.method;
    EXPECT_EQ(launcher_->launches, row.launches) << row.method;
  }
}

}  // namespace
}  // namespace ostrevane::elevation
