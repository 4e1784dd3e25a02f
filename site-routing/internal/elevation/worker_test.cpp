// The worker in this process, over fakes of the machine: its start checks, its authentication of
// the caller, its protected folder and its service. The "broker" is this test process (the same
// executable) or a child forked from it.

#include "site-routing/internal/elevation/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/ipc/ipc.h"
#include "platform/netconfig/testing/private_machine.h"
#include "platform/netconfig/write_dns.h"
#include "platform/sync/lock_file.h"
#include "site-routing/internal/elevation/secure_state.h"
#include "site-routing/internal/elevation/socket_stream.h"
#include "site-routing/internal/tunnel/manager_testing.h"

namespace ostrevane::elevation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// 64 hexadecimal characters, so ValidNonce accepts it.
constexpr const char* kNonce = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// 42 characters with the exact prefix, so validPipeName accepts it.
constexpr const char* kPipe = "Ostrevane-00112233445566778899aabbccddeeff";
constexpr const char* kPayload =
    R"({"settings":"private_key=aa\npublic_key=bb\nendpoint=192.0.2.1:51820\n","addresses":["10.8.0.2/32"]})";

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RunWorker returns 2 for anyone but root, so nothing here can run without it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    char tmpl[] = "/tmp/ostrevane-worker-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "lib");
    options_.runFolder = (root_ / "run").string();
    options_.stateRoot = (root_ / "lib").string();
    options_.acceptLimit = 5s;
    options_.helloLimit = 2s;
    // The fake system replaces the firewall registration and real engines; world_ is captured by
    // copy and is already set by its member initializer.
    options_.start = [world = world_](const std::string&, pid_t, const std::string& path) -> Result<WorkerTunnel> {
      return WorkerTunnel{.manager = tunnel::Manager::New(path, tunnel::testing::NewFakeSystem(world))};
    };
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  // Matches the path RunWorker listens on: <runFolder>/pipes/<pipe>.
  std::string SocketPath() const { return (root_ / "run" / "pipes" / kPipe).string(); }

  std::future<int> Start(pid_t client, std::string nonce = kNonce) {
    // RunWorker runs on its own thread and the future yields its exit code; options_ is read when
    // that thread runs.
    return std::async(std::launch::async, [this, client, nonce] { return RunWorker(options_, kPipe, client, nonce); });
  }
  // Dials the worker's socket as soon as it exists.
  std::unique_ptr<SocketStream> Dial() {
    // 500 tries 10 ms apart come to about 5 s, the accept limit set above; nullptr if the socket
    // never accepts.
    for (int i = 0; i < 500; ++i) {
      if (auto fd = platform::ipc::Dial(SocketPath())) return std::make_unique<SocketStream>(std::move(*fd));
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
  static std::optional<rpc::Response> Call(SocketStream& stream, rpc::Request request) {
    if (!rpc::WriteFrame(stream, request)) return std::nullopt;
    rpc::Response response;
    // Set after the write, so only the read is bounded; the deadline stays in force for later
    // calls on the stream.
    stream.SetDeadline(std::chrono::steady_clock::now() + 5s);
    if (!rpc::ReadFrame(stream, response)) return std::nullopt;
    return response;
  }
  static rpc::Request Hello(std::string nonce = kNonce) {
    // Exactly what Authenticated checks: id 0, the auth channel, the hello method and the nonce.
    return {.id = 0, .channel = "ostrevane/auth", .method = "hello", .args = {{"nonce", std::move(nonce)}}};
  }

  fs::path root_;
  std::shared_ptr<tunnel::testing::FakeWorld> world_ = std::make_shared<tunnel::testing::FakeWorld>();
  WorkerOptions options_;
};

TEST_F(WorkerTest, RefusesBadStartsWithoutMakingASocket) {
  // Another executable: the shell's sleep. The pipe closes when the exec has replaced this program.
  int exec_done[2];
  // O_CLOEXEC closes the write end in the child at exec, and _exit closes it if exec fails, so the
  // read below returns only once the fork no longer runs this executable.
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ::close(exec_done[1]);
  char none;
  while (::read(exec_done[0], &none, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_done[0]);
  struct Row {
    const char* name;
    std::string pipe;
    std::uint64_t pid;
    std::string nonce;
  };
  // Each row breaks one check made before Listen: a 41-character name, a lowercase prefix, pid 0,
  // a 63-character nonce, and a process whose executable differs.
  const Row rows[] = {
      {"short pipe name", std::string(kPipe).substr(0, 41), static_cast<std::uint64_t>(::getpid()), kNonce},
      {"pipe name prefix", "ostrevane-00112233445566778899aabbccddeeff", static_cast<std::uint64_t>(::getpid()), kNonce},
      {"client pid 0", kPipe, 0, kNonce},
      {"short nonce", kPipe, static_cast<std::uint64_t>(::getpid()), std::string(kNonce).substr(0, 63)},
      {"another executable", kPipe, static_cast<std::uint64_t>(other), kNonce},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RunWorker(options_, row.pipe, row.pid, row.nonce), 2) << row.name;
    // All these checks come before Listen, so no socket ever appears.
    EXPECT_FALSE(fs::exists(SocketPath())) << row.name;
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(WorkerTest, AuthenticatesPreparesTheFolderAndServesTheTunnel) {
  // The nonce arrives on a pipe, as the broker hands it over.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 64 nonce characters and a line feed, then EOF; ReadNonce stops at 65 characters and drops the
  // line feed.
  ASSERT_EQ(::write(fds[1], (std::string(kNonce) + "\n").data(), 65), 65);
  ::close(fds[1]);
  options_.nonceFd = fds[0];
  // "-" makes the worker read the nonce from nonceFd; the caller is this process, so the
  // executable matches.
  auto worker = Start(::getpid(), "-");
  auto stream = Dial();
  ASSERT_NE(stream, nullptr);
  auto hello = Call(*stream, Hello());
  ASSERT_TRUE(hello);
  // The worker unlinks the path as soon as it accepts.
  EXPECT_FALSE(fs::exists(SocketPath()));  // gone once connected
  EXPECT_EQ(hello->id, 0u);
  EXPECT_EQ(hello->result, json({{"authenticated", true}}));
  // The test runs as uid 0, so the user folder is named 0.
  fs::path user = root_ / "lib" / "Ostrevane" / "Users" / "0";
  EXPECT_EQ(ReadText(user / "site-map-v2.jsonl"), "{\"version\":2}\n");
  EXPECT_EQ(ReadText(user / "site-map-created"), "1\n");
  for (const fs::path& level : {root_ / "lib" / "Ostrevane", root_ / "lib" / "Ostrevane" / "Users", user}) {
    // Each created level ends up with mode 0700.
    EXPECT_EQ(fs::status(level).permissions() & fs::perms::all, fs::perms::owner_all) << level;
  }

  auto status = Call(*stream, {.id = 1, .channel = "ostrevane/vpn", .method = "status"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->result["stage"], "disconnected");
  json args = {{"profileId", "p1"}, {"runtimeConfigPayload", kPayload}, {"requestId", "r1"}};
  auto connected = Call(*stream, {.id = 2, .channel = "ostrevane/vpn", .method = "connect", .args = args});
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->id, 2u);
  EXPECT_EQ(connected->result["stage"], "connected");

  struct Row {
    const char* method;
    json args;
    std::string stage;
    std::optional<std::string> error;
  };
  // Traced through dispatch: neither "a" nor "c" is active, so the tunnel stays up; a non-object,
  // a non-list profileIds, a numeric profileId and an unknown method each give their error code; a
  // list holding p1 disconnects.
  const Row rows[] = {
      {"disconnectProfiles", json::array({"a", "c"}), "connected", std::nullopt},
      {"disconnect", json{{"requestId", "other"}}, "connected", std::nullopt},
      {"disconnect", json(5), "", "invalid_request"},
      {"disconnectProfiles", json{{"profileIds", 3}}, "", "invalid_request"},
      {"connect", json{{"profileId", 3}}, "", "invalid_profile"},
      {"routes", json(nullptr), "", "unsupported"},
      {"disconnectProfiles", json{{"profileIds", {"a", "p1"}}}, "disconnected", std::nullopt},
  };
  // Ids go on from 3 so each answer is matched to its own request.
  std::uint64_t id = 3;
  for (const Row& row : rows) {
    auto answer = Call(*stream, {.id = id++, .channel = "ostrevane/vpn", .method = row.method, .args = row.args});
    ASSERT_TRUE(answer) << row.method;
    if (row.error) {
      ASSERT_TRUE(answer->error) << row.method;
      EXPECT_EQ(answer->error->code, *row.error) << row.method;
      EXPECT_TRUE(answer->result.is_null());
    } else {
      EXPECT_EQ(answer->result["stage"], row.stage) << row.method << " " << row.args.dump();
    }
  }
  // Another channel is unsupported even with a method the vpn channel knows.
  auto other_channel = Call(*stream, {.id = id++, .channel = "ostrevane/ping", .method = "status"});
  ASSERT_TRUE(other_channel && other_channel->error);
  EXPECT_EQ(other_channel->error->code, "unsupported");

  // A live tunnel is torn down when the socket closes.
  ASSERT_TRUE(Call(*stream, {.id = id++, .channel = "ostrevane/vpn", .method = "connect", .args = args}));
  EXPECT_EQ(world_->engines, 1);
  // Closing the stream ends the worker's frame reads, so Serve returns, the tunnel is torn down
  // and the worker exits 0.
  stream.reset();
  EXPECT_EQ(worker.get(), 0);
  EXPECT_TRUE(world_->Clean());
  ::close(fds[0]);
}

TEST_F(WorkerTest, AWrongNonceIsNotAnswered) {
  std::string wrong = kNonce;
  // Differs only in the last character, so the whole nonce has to be compared.
  wrong.back() = 'e';
  auto worker = Start(::getpid());
  auto stream = Dial();
  ASSERT_NE(stream, nullptr);
  // The worker exits 2 without answering, so the read fails when the connection closes.
  EXPECT_FALSE(Call(*stream, Hello(wrong)));
  EXPECT_EQ(worker.get(), 2);
}

// A forked copy of this process that connects to the socket with plain system calls only, sends
// the frames given and then waits (or returns at once when `linger` is false).
pid_t ForkClient(const std::string& path, const std::vector<rpc::Request>& requests, bool linger) {
  std::string bytes;
  for (const auto& request : requests) {
    std::string body = rpc::EncodeRequest(request);
    std::uint32_t size = static_cast<std::uint32_t>(body.size());
    // Each frame is a 4-byte length in host byte order followed by the encoded request.
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    bytes += body;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Filled before the fork, so the child only makes plain system calls.
  std::memcpy(address.sun_path, path.data(), path.size());
  pid_t child = ::fork();
  if (child != 0) return child;
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Retried up to 500 times 10 ms apart until the worker listens.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      (void)!::write(fd, bytes.data(), bytes.size());
      // Lingering keeps the connection open and the process alive until it is killed; otherwise
      // the child drains answers until the worker closes.
      if (linger) ::pause();
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::_exit(0);
    }
    ::close(fd);
    ::usleep(10'000);
  }
  ::_exit(1);
}

TEST_F(WorkerTest, ACallerOtherThanTheGivenProcessIsRefused) {
  // The impostor is a child with the same executable, user and nonce; only its pid differs from
  // the one given, so the peer check refuses it.
  pid_t impostor = ForkClient(SocketPath(), {Hello()}, false);
  EXPECT_EQ(RunWorker(options_, kPipe, static_cast<std::uint64_t>(::getpid()), kNonce), 2);
  ::waitpid(impostor, nullptr, 0);
}

TEST_F(WorkerTest, WhenTheBrokerDiesTheTunnelIsTornDown) {
  json args = {{"profileId", "p1"}, {"runtimeConfigPayload", kPayload}, {"requestId", "r1"}};
  // The child sends the hello and a connect, then waits; its own pid is the caller passed to
  // Start.
  pid_t broker = ForkClient(SocketPath(), {Hello(), {.id = 1, .channel = "ostrevane/vpn", .method = "connect", .args = args}}, true);
  auto worker = Start(broker);
  // Waits up to about 5 s for the connect to start an engine.
  for (int i = 0; i < 500 && world_->enginesStarted == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(world_->engines, 1);
  ::kill(broker, SIGKILL);
  ::waitpid(broker, nullptr, 0);
  // Killing the child makes its pidfd readable, so the watchdog ends the lifetime and shuts the
  // socket, which ends the request loop.
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(worker.get(), 0);
  EXPECT_TRUE(world_->Clean());
}

TEST_F(WorkerTest, AnUntrustedFolderIsAnsweredSecureStorage) {
  struct Row {
    const char* name;
    std::function<void()> spoil;
  };
  // In each row the hello is read, but preparing the folder fails, so the worker answers
  // secure_storage with id 0 and exits 2.
  const Row rows[] = {
      {"users folder is a link",
       [&] {
         fs::create_directories(root_ / "lib" / "Ostrevane");
         ::chmod((root_ / "lib" / "Ostrevane").c_str(), 0700);
         fs::create_directories(root_ / "elsewhere");
         fs::create_directory_symlink(root_ / "elsewhere", root_ / "lib" / "Ostrevane" / "Users");
       }},
      {"marker without journal",
       [&] {
         fs::path user = root_ / "lib" / "Ostrevane" / "Users" / "0";
         fs::create_directories(user);
         // create_directories leaves modes under the umask, so each level is set to 0700 to pass
         // its checks.
         for (const fs::path& p : {root_ / "lib" / "Ostrevane", root_ / "lib" / "Ostrevane" / "Users", user}) {
           ::chmod(p.c_str(), 0700);
         }
         // A marker without its journal gives "previous mapping missing".
         std::ofstream(user / "site-map-created") << "1\n";
       }},
  };
  for (const Row& row : rows) {
    // Each row starts from an empty lib folder.
    fs::remove_all(root_ / "lib");
    fs::remove_all(root_ / "elsewhere");
    fs::create_directories(root_ / "lib");
    row.spoil();
    auto worker = Start(::getpid());
    auto stream = Dial();
    ASSERT_NE(stream, nullptr) << row.name;
    auto hello = Call(*stream, Hello());
    ASSERT_TRUE(hello && hello->error) << row.name;
    EXPECT_EQ(hello->error->code, "secure_storage") << row.name;
    EXPECT_EQ(hello->error->message, "Не удалось подготовить защищённое хранилище подключения");
    EXPECT_EQ(worker.get(), 2) << row.name;
  }
}

TEST_F(WorkerTest, ItsStartPutsBackTheResolvConfOfACrashedWorkerUnlessATunnelIsUp) {
  // The worker's own start (the machine's firewall registers the broker, then the DNS clean-up
  // and the manager) in a private machine and network namespace: /run, /var/lib and a copy over
  // /etc/resolv.conf are the test's own.
  constexpr const char* kOriginal = "# the machine's own\nnameserver 192.0.2.53\n";
  constexpr const char* kBackup = "/var/lib/Ostrevane/resolv.conf.orig";
  // An empty start makes the worker use the machine's firewall, the DNS clean-up and a manager
  // over options_.engines.
  options_.start = nullptr;
  fs::create_directories(root_ / "etc");
  platform::netconfig::testing::WithPrivateMachine(root_ / "etc", [&] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    std::ofstream(root_ / "etc" / "copy") << kOriginal;
    ASSERT_EQ(::mount((root_ / "etc" / "copy").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    // A worker connected and was killed outright: ours is in place, the backup is left.
    const std::vector<netaddr::Addr> servers{netaddr::Addr::V4(198, 18, 0, 1)};
    // Writes the DNS servers as a connected worker would, so the resolv.conf in place is ours.
    ASSERT_TRUE(platform::netconfig::NewResolvConfDns({.try_resolved = false})->SetDnsServers(7, servers));
    const std::string ours = ReadText("/etc/resolv.conf");
    ASSERT_NE(ours, kOriginal);
    // The status answer comes only once the start is done, so the clean-up has run before the
    // files are read.
    auto start_worker = [&] {
      auto worker = Start(::getpid());
      auto stream = Dial();
      ASSERT_NE(stream, nullptr);
      auto hello = Call(*stream, Hello());
      ASSERT_TRUE(hello && !hello->error);
      // Answered once the start is done.
      auto status = Call(*stream, {.id = 1, .channel = "ostrevane/vpn", .method = "status"});
      ASSERT_TRUE(status);
      EXPECT_EQ(status->result["stage"], "disconnected");
      stream.reset();
      EXPECT_EQ(worker.get(), 0);
    };

    // Another worker holds the tunnel lock: its tunnel is up, and the backup is its own.
    auto tunnel_lock = platform::sync::TryLockTunnel();
    ASSERT_TRUE(tunnel_lock) << tunnel_lock.error().Message();
    start_worker();
    EXPECT_EQ(ReadText("/etc/resolv.conf"), ours);
    EXPECT_EQ(ReadText(kBackup), kOriginal);

    // Nobody does: the backup is a crash's, and the start puts the original back.
    tunnel_lock->Release();
    start_worker();
    EXPECT_EQ(ReadText("/etc/resolv.conf"), kOriginal);
    EXPECT_FALSE(fs::exists(kBackup));
  });
}

}  // namespace
}  // namespace ostrevane::elevation
