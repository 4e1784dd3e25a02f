// The Ostrevane program end to end: real processes in a temporary program folder (the program, a
// stand-in native host and the test app module) with a temporary runtime folder, on Qt's
// offscreen platform. Waits here are for other processes, never for time-outs under test.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ostrevane/build_settings.h"
#include "platform/base/unique_fd.h"
#include "platform/process/testing/program_copy.h"
#include "shell/program/testing/activation_code.h"
#include "shell/instance/forward.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/instance_lock.h"
#include "shell/instance/runtime_folder.h"

namespace ostrevane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"OSTREVANE_TEST_PROGRAM", "OSTREVANE_TEST_APP_MODULE", "OSTREVANE_TEST_FAKE_HOST"}) {
      ASSERT_NE(std::getenv(name), nullptr) << name;
    }
    std::string pattern = (fs::temp_directory_path() / "ostrevane-program-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    app_ = MakeProgramFolder("app");
    runtime_ = root_ / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  fs::path MakeProgramFolder(const std::string& name) {
    fs::path folder = root_ / name;
    fs::create_directories(folder / "data");
    fs::copy_file(std::getenv("OSTREVANE_TEST_PROGRAM"), folder / "Ostrevane");
    fs::copy_file(std::getenv("OSTREVANE_TEST_FAKE_HOST"), folder / "OstrevaneNative");
    fs::copy_file(std::getenv("OSTREVANE_TEST_APP_MODULE"), folder / "data" / "app.so");
    return folder;
  }

  pid_t Start(const fs::path& folder, std::vector<std::string> args = {}, bool closeOnEvent = false) {
    std::vector<std::string> env = Environment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    if (closeOnEvent) env.push_back("OSTREVANE_TEST_APP_CLOSE_ON_EVENT=1");
    return Spawn(folder, std::move(args), std::move(env));
  }

  // The environment of every start, without a display or a platform.
  std::vector<std::string> Environment() const {
    return {
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "OSTREVANE_TEST_APP_LOG=" + (root_ / "app.log").string(),
        "QT_QUICK_BACKEND=software",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string(),
        "HOME=" + root_.string(),
        "PATH=/usr/bin:/bin",
    };
  }

  // Standard error goes to `errors` when one is given; `prepare` runs in the new process before
  // the program, which exits 125 when it fails.
  pid_t Spawn(const fs::path& folder, std::vector<std::string> args, std::vector<std::string> env,
              const fs::path& errors = {}, const std::function<bool()>& prepare = {}) {
    args.insert(args.begin(), (folder / "Ostrevane").string());
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!errors.empty()) {
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(126);
      }
      if (prepare && !prepare()) ::_exit(125);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when the process did not end within the limit.
  int WaitExit(pid_t pid, std::chrono::milliseconds limit = 30s) {
    int status = 0;
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    std::erase(started_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Log() const { return Read(root_ / "app.log"); }
  // Waits for a line in the app's log (by default the tests' own).
  bool WaitForLog(const std::string& line, const fs::path& log = {}) {
    const fs::path path = log.empty() ? root_ / "app.log" : log;
    return WaitUntil([&] { return Read(path).find(line + "\n") != std::string::npos; });
  }
  int CountInLog(const std::string& prefix) const {
    std::istringstream lines(Log());
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.starts_with(prefix);
    return count;
  }

  // Asks the instance of the program in `folder` whose runtime folder is `runtime` (by default
  // the tests' own) to close.
  std::optional<std::int64_t> CloseForUpdate(const fs::path& folder, const fs::path& runtime = {},
                                             uid_t uid = ::getuid()) {
    ForwardOptions options;
    options.socketPath = HandoverSocketPath((runtime.empty() ? runtime_ / "ostrevane" : runtime).string(), uid);
    options.expectedExecutable = (folder / "Ostrevane").string();
    options.uid = uid;
    return SendHandover(EncodeCloseForUpdate(), options);
  }

  // The environment of every start with one variable set to `value`, or left out when it is null.
  std::vector<std::string> EnvironmentWith(const std::string& name, const char* value) const {
    std::vector<std::string> env = Environment();
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (value != nullptr) env.push_back(name + "=" + value);
    return env;
  }

  fs::path root_;
  fs::path app_;
  fs::path runtime_;
  std::vector<pid_t> started_;
};

TEST_F(ProgramTest, LaunchCodeHandOverAndCloseForUpdate) {
  const std::string first = ActivationCode('a'), second = ActivationCode('b');
  pid_t shell = Start(app_, {"junk", first});
  ASSERT_TRUE(WaitForLog("initial:" + first)) << Log();
  ASSERT_TRUE(WaitForLog("grab:#2a6f97")) << Log();
  // The window feeds the lifecycle: shown and active.
  EXPECT_TRUE(WaitForLog("lifecycle:resumed")) << Log();

  // The launch code is gone from the process's command line.
  std::string cmdline = Read("/proc/" + std::to_string(shell) + "/cmdline");
  EXPECT_EQ(cmdline.find(first), std::string::npos);

  // The native host holds nothing but its standard streams: not the lock, not the socket.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(app_ / "host-fds"); }));
  EXPECT_EQ(Read(app_ / "host-fds"), "0\n1\n2\n");

  EXPECT_EQ(WaitExit(Start(app_, {"ostrevane://connect?code=" + second})), 0);
  ASSERT_TRUE(WaitForLog("event:" + second)) << Log();

  // No code: the running instance only restores its window.
  EXPECT_EQ(WaitExit(Start(app_)), 0);
  EXPECT_EQ(CountInLog("event:"), 1);
  EXPECT_EQ(CountInLog("initial:"), 1);

  EXPECT_EQ(CloseForUpdate(app_), 1);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(app_ / "host-eof"); }));
  EXPECT_EQ(WaitExit(shell), 0);
}

TEST_F(ProgramTest, ClosingWithoutATrayMinimises) {
  pid_t shell = Start(app_, {}, /*closeOnEvent=*/true);
  ASSERT_TRUE(WaitForLog("initial:none")) << Log();
  EXPECT_EQ(WaitExit(Start(app_, {ActivationCode('c')})), 0);
  ASSERT_TRUE(WaitForLog("closed:minimized=1,visible=1")) << Log();
  EXPECT_TRUE(WaitForLog("lifecycle:hidden")) << Log();
  EXPECT_EQ(CloseForUpdate(app_), 1);
  EXPECT_EQ(WaitExit(shell), 0);
}

TEST_F(ProgramTest, AKilledInstanceIsReplacedByTheNextStart) {
  pid_t shell = Start(app_);
  ASSERT_TRUE(WaitForLog("initial:none")) << Log();
  ::kill(shell, SIGKILL);
  EXPECT_EQ(WaitExit(shell), 128 + SIGKILL);

  const std::string code = ActivationCode('d');
  pid_t next = Start(app_, {code});
  ASSERT_TRUE(WaitForLog("initial:" + code)) << Log();
  EXPECT_EQ(CloseForUpdate(app_), 1);
  EXPECT_EQ(WaitExit(next), 0);
}

TEST_F(ProgramTest, AProgramFromAnotherFolderIsNeverSentTheCode) {
  pid_t shell = Start(app_);
  ASSERT_TRUE(WaitForLog("initial:none")) << Log();
  fs::path other = MakeProgramFolder("other");
  // It gives up after its attempts (about 5 s) and still exits 0; the code never arrives.
  EXPECT_EQ(WaitExit(Start(other, {ActivationCode('e')})), 0);
  EXPECT_EQ(CountInLog("event:"), 0);
  EXPECT_EQ(CloseForUpdate(app_), 1);
  EXPECT_EQ(WaitExit(shell), 0);
}

TEST_F(ProgramTest, NoDisplayReportsTheStartFailure) {
  // Qt's default platform (xcb) with no DISPLAY, and the same platform chosen by name.
  for (const char* platform : {"", "QT_QPA_PLATFORM=xcb"}) {
    std::vector<std::string> env = Environment();
    if (*platform != '\0') env.push_back(platform);
    fs::path errors = root_ / "stderr";
    EXPECT_EQ(WaitExit(Spawn(app_, {}, env, errors)), 1) << platform;
    EXPECT_NE(Read(errors).find("Не удалось запустить Ostrevane. Переустановите приложение.\n"), std::string::npos)
        << platform << ": " << Read(errors);
  }
}

TEST_F(ProgramTest, ARefusedRuntimeFolderReportsTheStartFailure) {
  const fs::path folder = runtime_ / "ostrevane";
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void()> make;
  } cases[] = {
      {"open to others", false,
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
       }},
      {"a link", false,
       [&] {
         fs::create_directory(root_ / "elsewhere");
         fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(root_ / "elsewhere", folder);
       }},
      {"another user's", true,
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::remove(folder);
    c.make();
    // No display: the text goes to standard error.
    fs::path errors = root_ / "stderr";
    EXPECT_EQ(WaitExit(Spawn(app_, {}, Environment(), errors)), 1) << c.name;
    EXPECT_EQ(Read(errors), "Не удалось запустить Ostrevane. Переустановите приложение.\n") << c.name;
  }
}

TEST_F(ProgramTest, AUserWithoutAUsableHomeRunsInTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  constexpr uid_t kUser = 65534;
  // The tests' temporary folder must be one another user can enter, and the program's and the
  // module's libraries ones another user can load.
  for (const char* name : {"OSTREVANE_TEST_PROGRAM", "OSTREVANE_TEST_APP_MODULE"}) {
    platform::process::testing::ProgramCopy copy(std::getenv(name));
    if (copy.path().empty()) GTEST_SKIP() << copy.why_not();
  }
  // The user can enter the program's folder, write the app's log and make folders in TMPDIR.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path tmp = root_ / "tmp";
  fs::create_directory(tmp);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(root_ / "app.log").flush();
  ASSERT_EQ(::chown((root_ / "app.log").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(app_.c_str(), kUser, kUser), 0);

  std::vector<std::string> env = EnvironmentWith("XDG_RUNTIME_DIR", nullptr);
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("HOME="); });
  env.insert(env.end(), {"HOME=/nonexistent", "TMPDIR=" + tmp.string(), "QT_QPA_PLATFORM=offscreen"});
  pid_t shell = Spawn(app_, {}, env, {}, [] {
    return ::setresgid(kUser, kUser, kUser) == 0 && ::setresuid(kUser, kUser, kUser) == 0;
  });
  ASSERT_TRUE(WaitForLog("initial:none")) << Log();
  const fs::path runtime = tmp / "ostrevane-65534";
  EXPECT_TRUE(fs::exists(runtime / InstanceMutexName(kUser)));
  EXPECT_EQ(CloseForUpdate(app_, runtime, kUser), 1);
  EXPECT_EQ(WaitExit(shell), 0);
}

TEST_F(ProgramTest, MachinesSharingAHomeRunTheirOwnInstances) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mount namespaces";
  if (!fs::exists("/etc/machine-id")) GTEST_SKIP() << "no /etc/machine-id to stand in for";
  // Each "machine" is a mount namespace with a machine id of its own over /etc/machine-id; the
  // kernel is the same, so the lock of one would hold the other's start, as a network home's
  // locks do.
  const fs::path home = root_ / "home";
  fs::create_directory(home);
  fs::permissions(home, fs::perms::owner_all);
  const fs::path first = root_ / "first-id", second = root_ / "second-id";
  std::ofstream(first) << "11111111111111111111111111111111\n";
  std::ofstream(second) << "22222222222222222222222222222222\n";
  auto onMachine = [&](const fs::path& id, const char* hostName = nullptr) {
    return [id, hostName] {
      if (::unshare(CLONE_NEWNS | (hostName != nullptr ? CLONE_NEWUTS : 0)) != 0) return false;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      if (hostName != nullptr && ::sethostname(hostName, std::strlen(hostName)) != 0) return false;
      return ::mount(id.c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) == 0;
    };
  };
  auto start = [&](const fs::path& id, const fs::path& log, std::vector<std::string> args = {},
                   const char* hostName = nullptr) {
    std::vector<std::string> env = EnvironmentWith("XDG_RUNTIME_DIR", nullptr);
    env.insert(env.end(), {"HOME=" + home.string(), "OSTREVANE_TEST_APP_LOG=" + log.string(),
                           "QT_QPA_PLATFORM=offscreen"});
    std::erase(env, "HOME=" + root_.string());
    std::erase(env, "OSTREVANE_TEST_APP_LOG=" + (root_ / "app.log").string());
    return Spawn(app_, std::move(args), std::move(env), {}, onMachine(id, hostName));
  };
  auto runtimeOf = [&](const fs::path& id) {
    std::string file = id.string();
    return home / ".cache" / "ostrevane-runtime" / MachineFolderName(std::vector<std::string_view>{file});
  };

  pid_t one = start(first, root_ / "first.log");
  ASSERT_TRUE(WaitForLog("initial:none", root_ / "first.log")) << Read(root_ / "first.log");
  pid_t other = start(second, root_ / "second.log");
  ASSERT_TRUE(WaitForLog("initial:none", root_ / "second.log")) << Read(root_ / "second.log");

  // The first machine under a new host name still finds its instance and hands over to it.
  const std::string code = ActivationCode('g');
  EXPECT_EQ(WaitExit(start(first, root_ / "third.log", {code}, "renamed-host")), 0);
  EXPECT_TRUE(WaitForLog("event:" + code, root_ / "first.log")) << Read(root_ / "first.log");
  EXPECT_EQ(Read(root_ / "third.log"), "");

  EXPECT_EQ(CloseForUpdate(app_, runtimeOf(first)), 1);
  EXPECT_EQ(CloseForUpdate(app_, runtimeOf(second)), 1);
  EXPECT_EQ(WaitExit(one), 0);
  EXPECT_EQ(WaitExit(other), 0);
}

TEST_F(ProgramTest, ASignalEndsTheHandOver) {
  // A first instance that holds the lock and whose socket takes connections but never answers.
  std::string folder = (runtime_ / "ostrevane").string();
  auto lock = TryLockInstance(folder, ::getuid());
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  std::string socket = HandoverSocketPath(folder, ::getuid());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener.get(), 16), 0);

  pid_t second = Start(app_, {ActivationCode('f')});
  // Its first connection shows it is in the hand-over.
  UniqueFd seen;
  ASSERT_TRUE(WaitUntil([&] {
    seen.Reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return seen.valid();
  }));
  ::kill(second, SIGTERM);
  EXPECT_EQ(WaitExit(second), 128 + SIGTERM);
}

TEST_F(ProgramTest, SessionEndExitsAtOnce) {
  pid_t shell = Start(app_);
  ASSERT_TRUE(WaitForLog("initial:none")) << Log();
  ::kill(shell, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(app_ / "host-eof"); }));
  EXPECT_EQ(WaitExit(shell), 0);
}

}  // namespace
}  // namespace ostrevane::shell
