// The real program end to end: Ostrevane with the real app module and the real native host, on
// Qt's offscreen platform, with its state in a temporary folder. A preloaded driver acts on the
// window by objectName: it pastes a profile on the import screen; the profile is listed, and it
// is still listed after the program is closed and started again. A theme and an excluded domain
// chosen in the settings are still there after a restart.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "shell/instance/forward.h"
#include "shell/instance/handover_wire.h"
#include "shell/instance/instance_lock.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProfile =
    "# Name: Германия - Берлин\n"
    "[Interface]\nPrivateKey = BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZo=\nAddress = 10.0.0.2/32\n"
    "[Peer]\nPublicKey = DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=\nAllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 198.51.100.1:51820\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class AppProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-app-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    std::ofstream(root_ / "profile.conf") << kProfile;
  }
  void TearDown() override {
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  void Start(bool paste, const std::string& steps = "") {
    fs::remove(Log());
    std::vector<std::string> env = {
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "HOME=" + root_.string(),
        "PATH=/usr/bin:/bin",
        "QT_QPA_PLATFORM=offscreen",
        "QT_QUICK_BACKEND=software",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string(),
        "LD_PRELOAD=" + std::string(OSTREVANE_DRIVER),
        // The driver is preloaded ahead of the sanitizer runtime in sanitizer builds.
        "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
        "OSTREVANE_DRIVER_LOG=" + Log().string(),
        "OSTREVANE_DRIVER_EXPECT=Германия - Берлин",
    };
    if (paste) env.push_back("OSTREVANE_DRIVER_PASTE=" + (root_ / "profile.conf").string());
    if (!steps.empty()) env.push_back("OSTREVANE_DRIVER_STEPS=" + steps);
    shell_ = ::fork();
    if (shell_ == 0) {
      std::string program = OSTREVANE_PROGRAM;
      std::vector<char*> argv = {program.data(), nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // Closes the program as an installer would and waits for it (and so its native host) to end.
  int Close() {
    shell::ForwardOptions options;
    options.socketPath = shell::HandoverSocketPath((root_ / "run" / "ostrevane").string(), ::getuid());
    options.expectedExecutable = fs::canonical(OSTREVANE_PROGRAM).string();
    options.uid = ::getuid();
    shell::SendHandover(shell::EncodeCloseForUpdate(), options);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(shell_, &status, WNOHANG) == shell_; })) return -1;
    shell_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path Log() const { return root_ / "driver.log"; }
  bool Saw(const std::string& line) {
    return WaitUntil([&] { return Read(Log()).find(line + "\n") != std::string::npos; });
  }

  fs::path root_;
  pid_t shell_ = -1;
};

TEST_F(AppProgramTest, APastedProfileIsListedAndSurvivesARestart) {
  Start(/*paste=*/true);
  ASSERT_TRUE(Saw("screen:import")) << Read(Log());
  ASSERT_TRUE(Saw("pasted")) << Read(Log());
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  ASSERT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log());
  EXPECT_EQ(Close(), 0);

  // The native host kept the library: the next start opens the frame with the profile.
  Start(/*paste=*/false);
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  EXPECT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log());
  EXPECT_EQ(Read(Log()).find("screen:import"), std::string::npos);
  EXPECT_EQ(Close(), 0);
}

TEST_F(AppProgramTest, AThemeAndAnExcludedDomainChosenInTheSettingsSurviveARestart) {
  // The second theme in the chooser, and a domain typed and saved in one action.
  Start(/*paste=*/true,
        "click:nav-profile;click:profile-settings;click:accentThemeChip-1;prop:accentThemePanel:accentTheme;"
        "click:site-routing-entry;click:site-routing-enabled;type:site-routing-domain-input:example.org;"
        "click:site-routing-save;prop:app-notification-text:text=Настройки сайтов сохранены.");
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  ASSERT_TRUE(Saw("prop:accentThemePanel:accentTheme=1")) << Read(Log());
  ASSERT_TRUE(Saw("clicked:site-routing-save")) << Read(Log());
  ASSERT_TRUE(Saw("prop:app-notification-text:text=Настройки сайтов сохранены.")) << Read(Log());
  EXPECT_EQ(Close(), 0);

  // The next start applies the stored theme and the native host lists the stored domain.
  Start(/*paste=*/false,
        "click:nav-profile;click:profile-settings;prop:accentThemePanel:accentTheme;click:site-routing-entry;"
        "prop:site-routing-row-example.org:display;prop:site-routing-enabled:checked");
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  EXPECT_TRUE(Saw("prop:accentThemePanel:accentTheme=1")) << Read(Log());
  EXPECT_TRUE(Saw("prop:site-routing-row-example.org:display=example.org")) << Read(Log());
  EXPECT_TRUE(Saw("prop:site-routing-enabled:checked=true")) << Read(Log());
  EXPECT_EQ(Close(), 0);
}

}  // namespace
}  // namespace ostrevane
