// Builds the package from this build tree, checks it with lintian, unpacks it into a temporary
// root and runs the programs from there.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ostrevane/build_settings.h"
#include "shell/instance/forward.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/instance_lock.h"
#include "site-routing/internal/rpc/stream.h"
#include "site-routing/internal/rpc/rpc.h"
#include "tests/service/host_in_world.h"
#include "platform/crypto/crypto.h"
#include "platform/process/testing/spawn_program.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command; its exit code and its combined output.
std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string output;
  // The command runs through /bin/sh, and 2>&1 merges standard error into the pipe, so the output
  // holds both streams in the order they were written.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  int status = ::pclose(pipe);
  // A command killed by a signal, or a pclose failure, is reported as exit code -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// done() is checked before any sleep, so a condition that already holds returns at once; the limit
// can be overrun by one 50 ms sleep.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

using platform::process::testing::Spawn;

// The children of `parent` whose executable is `exe`.
std::vector<pid_t> ChildrenRunning(pid_t parent, const fs::path& exe) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // On error (an exited process, or one we may not inspect) read_symlink returns an empty path,
    // which never equals exe, so the entry is skipped.
    if (fs::read_symlink(entry.path() / "exe", ec) != exe) continue;
    FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
    if (stat == nullptr) continue;
    int pid = 0, ppid = 0;
    char state = 0;
    // The stat fields are pid, command, state and parent pid; %*s skips the command, and all three
    // assigned fields must be read before the parent is compared.
    int read = std::fscanf(stat, "%d %*s %c %d", &pid, &state, &ppid);
    std::fclose(stat);
    if (read == 3 && ppid == parent) found.push_back(pid);
  }
  return found;
}

class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder for the whole suite: the package, its unpacked root and every test's home folder
    // live under it.
    std::string pattern = (fs::temp_directory_path() / "ostrevane-package-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
    // cpack writes the DEB into work_ using the build tree's CPack configuration.
    auto [code, output] = RunCommand("cpack -G DEB --config " OSTREVANE_CPACK_CONFIG " -B " + work_.string());
    ASSERT_EQ(code, 0) << output;
    // The expected file name carries the build's version code, for example code 42 gives
    // ostrevane-42.deb.
    deb_ = work_ / ("ostrevane-" + std::to_string(build::kVersionCode) + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb_)) << output;
    root_ = work_ / "root";
    // dpkg-deb -x unpacks the files without running any maintainer scripts, so nothing outside
    // root_ changes.
    auto [xcode, xoutput] = RunCommand("dpkg-deb -x " + deb_.string() + " " + root_.string());
    ASSERT_EQ(xcode, 0) << xoutput;
  }
  // Removes the package, the unpacked root and the test homes.
  static void TearDownTestSuite() { fs::remove_all(work_); }

  static fs::path Lib() { return root_ / "usr/lib/ostrevane"; }

  static inline fs::path work_, deb_, root_;
};

TEST_F(PackageTest, LintianFindsNoErrors) {
  auto [code, output] = RunCommand("lintian --fail-on error --no-tag-display-limit " + deb_.string());
  EXPECT_EQ(code, 0) << output;
}

TEST_F(PackageTest, ControlNamesTheVersionAndComputedDependencies) {
  auto [code, output] = RunCommand("dpkg-deb -f " + deb_.string() + " Package Version Depends");
  ASSERT_EQ(code, 0) << output;
  EXPECT_NE(output.find("Package: ostrevane\n"), std::string::npos) << output;
  // The literal must track the build's version.
  EXPECT_NE(output.find("Version: 1.1.52\n"), std::string::npos) << output;
  // dpkg-shlibdeps found the libraries the binaries link.
  for (const char* library : {"libc6", "libqt6core6", "libssl3"}) {
    EXPECT_NE(output.find(library), std::string::npos) << library << " in " << output;
  }
}

TEST_F(PackageTest, LayoutAndNothingWritableUnderUsr) {
  for (const char* file : {"usr/lib/ostrevane/Ostrevane", "usr/lib/ostrevane/OstrevaneNative",
                           "usr/lib/ostrevane/data/app.so", "usr/share/applications/ostrevane.desktop",
                           "usr/share/icons/hicolor/scalable/apps/ostrevane.svg",
                           "usr/share/polkit-1/actions/org.ostrevane.native.policy",
                           "usr/share/doc/ostrevane/copyright"}) {
    EXPECT_TRUE(fs::exists(root_ / file)) << file;
  }
  EXPECT_EQ(fs::read_symlink(root_ / "usr/bin/ostrevane"), "../lib/ostrevane/Ostrevane");
  EXPECT_EQ(fs::read_symlink(root_ / "usr/bin/ostrevane-native"), "../lib/ostrevane/OstrevaneNative");
  // Symlinks are skipped because status() follows them; every other entry, directories included,
  // must lack both group and other write bits.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_symlink()) continue;
    auto perms = entry.status().permissions();
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << entry.path();
  }
}

TEST_F(PackageTest, NativeHostAnswersFromTheUnpackedFolder) {
  fs::path home = work_ / "native-home";
  fs::create_directories(home);
  // in carries requests to the host's standard input and out carries its replies; O_CLOEXEC keeps
  // the pipe ends from leaking into other programs this process starts.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t host = Spawn({(Lib() / "OstrevaneNative").string(), "--stdio"},
                     {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                      "XDG_CONFIG_HOME=" + (home / "config").string()},
                     in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  rpc::FdWriter writer(in[1]);
  // The reply must echo id 7 and carry no error.
  ASSERT_TRUE(rpc::WriteFrame(writer, rpc::Request{.id = 7, .channel = "ostrevane/vpn", .method = "status"}).has_value());
  rpc::FdReader reader(out[0]);
  rpc::Response response;
  ASSERT_TRUE(rpc::ReadFrame(reader, response).has_value());
  EXPECT_EQ(response.id, 7u);
  EXPECT_FALSE(response.error.has_value());
  ::close(in[1]);
  int status = 0;
  ::waitpid(host, &status, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PackageTest, ShellStartsFromTheUnpackedFolderAndClosesForUpdate) {
  fs::path home = work_ / "shell-home";
  fs::path runtime = home / "run";
  fs::create_directories(runtime);
  // The runtime folder is made owner-only (0700), where the handover socket is then looked for.
  fs::permissions(runtime, fs::perms::owner_all);
  // Its errors go to the test's: when it exits non-zero (a sanitizer's report at exit, say), the
  // failure shows why. It runs under the sanitizer options the suite runs with (no leak check:
  // Qt keeps its image cache to the end of the process).
  std::vector<std::string> environment = {
      "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
      "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
      "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software", "PATH=/usr/bin:/bin",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()};
  if (const char* options = std::getenv("ASAN_OPTIONS")) environment.push_back(std::string("ASAN_OPTIONS=") + options);
  pid_t shell = Spawn({(Lib() / "Ostrevane").string()}, environment, -1, -1, 2);
  // The window stood (the app module and data/ were found beside the program) and the bridge
  // started the native host from the same folder.
  bool hostStarted = WaitUntil([&] { return !ChildrenRunning(shell, Lib() / "OstrevaneNative").empty(); });
  int status = 0;
  // On failure the shell is killed and reaped so it does not outlive the test, and its wait status
  // is reported.
  if (!hostStarted) {
    ::kill(shell, SIGKILL);
    ::waitpid(shell, &status, 0);
    FAIL() << "the shell did not start its native host; exit status " << status;
  }
  shell::ForwardOptions options;
  // The socket path is derived from the runtime folder's ostrevane path and the uid, the same
  // values the shell runs with.
  options.socketPath = shell::HandoverSocketPath((runtime / "ostrevane").string(), ::getuid());
  options.expectedExecutable = (Lib() / "Ostrevane").string();
  options.uid = ::getuid();
  EXPECT_EQ(shell::SendHandover(shell::EncodeCloseForUpdate(), options), 1);
  // waitpid with WNOHANG returns the shell's pid only once it has exited, which also reaps it and
  // fills status.
  bool ended = WaitUntil([&] { return ::waitpid(shell, &status, WNOHANG) == shell; });
  if (!ended) {
    ::kill(shell, SIGKILL);
    ::waitpid(shell, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The update Parts' installer is this very package: the native host unpacked from it verifies
// it against a manifest entry made for it (as the next version) and hands it to the opener.
TEST_F(PackageTest, UpdateVerificationAcceptsThisPackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (the service runs in namespaces)";
  fs::path home = work_ / "update-home";
  fs::create_directories(home / "service");
  rpc::testing::HostInWorld host((Lib() / "OstrevaneNative").string(), home);
  auto folder = host.Ask("ostrevane/update", "updateCacheDir");
  ASSERT_TRUE(folder.result.is_string());
  // A version code one above the build's makes the package count as a newer release.
  const int next = build::kVersionCode + 1;
  std::string name = "ostrevane-" + std::to_string(next) + std::string(build::kInstallerSuffix);
  std::string installer = folder.result.get<std::string>() + "/" + name;
  fs::copy_file(deb_, installer);
  std::ifstream in(deb_, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The digest of the whole package, held in memory, must match what the host computes for the
  // copied installer.
  std::string digest = platform::crypto::Sha256Hex(bytes);
  EXPECT_EQ(host.Ask("ostrevane/update", "sha256File", {{"path", installer}}).result, digest);
  // The manifest entry names the next version, the size, the digest and a download URL under the
  // service host.
  std::ofstream(home / "service" / "update.json")
      << rpc::Json{{"versionCode", next}, {"sizeBytes", bytes.size()}, {"sha256", digest},
                   {"url", "https://" + std::string(build::kServiceHost) + "/downloads/" + name}}
             .dump();
  auto installed = host.Ask("ostrevane/update", "installUpdate", {{"path", installer}});
  EXPECT_FALSE(installed.error) << installed.error->message;
  std::ifstream opened(home / "opened");
  // The opener records the path it was handed in home/opened, which must be the verified
  // installer.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), installer);
  // The host must then exit with status 0.
  EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
}  // namespace ostrevane
