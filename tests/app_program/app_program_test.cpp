// The real program end to end: Ostrevane with the real app module and the real native host, on
// Qt's offscreen platform, with its state in a temporary folder. A preloaded driver acts on the
// window by objectName: it pastes a profile on the import screen; the profile is listed, and it
// is still listed after the program is closed and started again. With a stand-in tunnel in front
// of the real host, the home screen connects, counts traffic, disconnects and measures latency.
// A theme and an excluded domain chosen in the settings are still there after a restart.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// The same location as an AmneziaWG profile: only those are measured.
constexpr const char* kAwgProfile =
    "# Name: Германия - Берлин\n"
    "[Interface]\nPrivateKey = BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZo=\nAddress = 10.0.0.2/32\n"
    "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n"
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
    std::ofstream(root_ / "awg-profile.conf") << kAwgProfile;
  }
  void TearDown() override {
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // Runs a copy of the program whose native host is the stand-in tunnel in front of the real host.
  void UseFakeTunnel() {
    const fs::path folder = root_ / "program";
    fs::create_directories(folder);
    fs::copy_file(OSTREVANE_PROGRAM, folder / "Ostrevane");
    fs::copy_file(OSTREVANE_FAKE_TUNNEL_HOST, folder / "OstrevaneNative");
    fs::create_directory_symlink(fs::path(OSTREVANE_PROGRAM).parent_path() / "data", folder / "data");
    program_ = folder / "Ostrevane";
  }

  // `paste` names the profile file the driver pastes on the import screen, none for no paste.
  void Start(const std::string& paste, const std::string& watch = "") {
    fs::remove(Log());
    fs::remove(Commands());
    cursor_ = 0;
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
    if (!paste.empty()) env.push_back("OSTREVANE_DRIVER_PASTE=" + (root_ / paste).string());
    if (!watch.empty()) env.push_back("OSTREVANE_DRIVER_WATCH=" + watch);
    env.push_back("OSTREVANE_DRIVER_COMMANDS=" + Commands().string());
    env.push_back("OSTREVANE_REAL_NATIVE_HOST=" + std::string(OSTREVANE_NATIVE_HOST));
    env.push_back("OSTREVANE_FAKE_TUNNEL_LOG=" + Calls().string());
    shell_ = ::fork();
    if (shell_ == 0) {
      std::string program = program_.string();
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
    options.expectedExecutable = fs::canonical(program_).string();
    options.uid = ::getuid();
    shell::SendHandover(shell::EncodeCloseForUpdate(), options);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(shell_, &status, WNOHANG) == shell_; })) return -1;
    shell_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path Log() const { return root_ / "driver.log"; }
  fs::path Commands() const { return root_ / "commands"; }
  fs::path Calls() const { return root_ / "calls"; }
  bool Saw(const std::string& line) {
    return WaitUntil([&] { return Read(Log()).find(line + "\n") != std::string::npos; });
  }
  // The line, after the one the previous call found.
  bool SawNext(const std::string& line, std::chrono::milliseconds limit = 60s) {
    return WaitUntil(
        [&] {
          const std::size_t at = Read(Log()).find(line + "\n", cursor_);
          if (at == std::string::npos) return false;
          cursor_ = at + line.size() + 1;
          return true;
        },
        limit);
  }
  // How many different lines starting with `prefix` the driver wrote.
  std::size_t Distinct(const std::string& prefix) {
    std::istringstream lines(Read(Log()));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) seen.insert(line);
    }
    return seen.size();
  }
  void Click(const std::string& name) { std::ofstream(Commands(), std::ios::app) << "click:" << name << "\n"; }
  void Type(const std::string& name, const std::string& text) {
    std::ofstream(Commands(), std::ios::app) << "type:" << name << ":" << text << "\n";
  }
  void Prop(const std::string& name, const std::string& property) {
    std::ofstream(Commands(), std::ios::app) << "prop:" << name << ":" << property << "\n";
  }
  // Clicks `name` until the property of `shown` reads `value`. The driver carries commands in
  // order, so the answer to the question after a click tells what that click did: a page still
  // sliding in ignores it and gets another, a switch is never pressed twice.
  bool ClickUntilProp(const std::string& name, const std::string& shown, const std::string& property,
                      const std::string& value) {
    const std::string answer = "prop:" + shown + ":" + property + "=";
    for (int attempt = 0; attempt < 20; ++attempt) {
      Click(name);
      Prop(shown, property);
      std::string got;
      if (!WaitUntil([&] { return NextValue(answer, got); })) return false;
      if (got == value) return true;
    }
    return false;
  }
  // The rest of the next line, after the one found before, that starts with `prefix`.
  bool NextValue(const std::string& prefix, std::string& value) {
    const std::string log = Read(Log());
    for (std::size_t at = log.find(prefix, cursor_); at != std::string::npos; at = log.find(prefix, at + 1)) {
      if (at != 0 && log[at - 1] != '\n') continue;
      const std::size_t end = log.find('\n', at);
      if (end == std::string::npos) return false;
      value = log.substr(at + prefix.size(), end - at - prefix.size());
      cursor_ = end + 1;
      return true;
    }
    return false;
  }
  // Clicks until `line` follows: a button the screen still holds inactive (its list not yet
  // loaded, an operation finishing) ignores a press, as a user would simply press again.
  bool ClickUntil(const std::string& name, const std::string& line) {
    return WaitUntil([&] {
      Click(name);
      return SawNext(line, 3s);
    });
  }
  // A picture of the window into the build's gallery folder.
  bool Grab(const std::string& name) {
    fs::create_directories(OSTREVANE_PICTURES);
    const std::string path = (fs::path(OSTREVANE_PICTURES) / (name + ".png")).string();
    std::ofstream(Commands(), std::ios::app) << "grab:" << path << "\n";
    return SawNext("grabbed:" + path);
  }

  fs::path root_;
  fs::path program_ = OSTREVANE_PROGRAM;
  std::size_t cursor_ = 0;
  pid_t shell_ = -1;
};

TEST_F(AppProgramTest, APastedProfileIsListedAndSurvivesARestart) {
  Start("profile.conf");
  ASSERT_TRUE(Saw("screen:import")) << Read(Log()) << Read(Calls());
  ASSERT_TRUE(Saw("pasted")) << Read(Log()) << Read(Calls());
  ASSERT_TRUE(Saw("screen:client")) << Read(Log()) << Read(Calls());
  ASSERT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log()) << Read(Calls());
  EXPECT_EQ(Close(), 0);

  // The native host kept the library: the next start opens the frame with the profile.
  Start("");
  ASSERT_TRUE(Saw("screen:client")) << Read(Log()) << Read(Calls());
  EXPECT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log()) << Read(Calls());
  EXPECT_EQ(Read(Log()).find("screen:import"), std::string::npos);
  EXPECT_EQ(Close(), 0);
}

TEST_F(AppProgramTest, TheHomeScreenConnectsCountsDisconnectsAndMeasuresLatency) {
  UseFakeTunnel();
  Start("awg-profile.conf", "connection-title,connection-traffic,latency-value,latency-label");
  ASSERT_TRUE(Saw("screen:client")) << Read(Log()) << Read(Calls());
  ASSERT_TRUE(Saw("listed:Германия - Берлин")) << Read(Log()) << Read(Calls());
  ASSERT_TRUE(SawNext("connection-title:Отключено")) << Read(Log()) << Read(Calls());

  ASSERT_TRUE(ClickUntil("ping-button", "latency-value:42 мс")) << Read(Log()) << Read(Calls());
  EXPECT_TRUE(Grab("home-measured")) << Read(Log());
  EXPECT_TRUE(Saw("latency-label:кабель")) << Read(Log()) << Read(Calls());

  Click("powerRing");
  ASSERT_TRUE(SawNext("connection-title:Соединение активно")) << Read(Log()) << Read(Calls());
  // Each status poll (one a second) brings larger counters.
  EXPECT_TRUE(WaitUntil([&] { return Distinct("connection-traffic:↓") >= 2; })) << Read(Log()) << Read(Calls());
  EXPECT_TRUE(Grab("home-connected")) << Read(Log());

  Click("powerRing");
  ASSERT_TRUE(SawNext("connection-title:Отключено")) << Read(Log()) << Read(Calls());

  // A second batch replaces the first measurement.
  EXPECT_TRUE(ClickUntil("ping-button", "latency-value:57 мс")) << Read(Log()) << Read(Calls());
  EXPECT_EQ(Close(), 0);
  const std::string calls = Read(Calls());
  for (const char* call : {"ostrevane/vpn connect *", "ostrevane/vpn disconnect *", "ostrevane/ping probeLocations *"}) {
    EXPECT_NE(calls.find(call), std::string::npos) << call;
  }
}

TEST_F(AppProgramTest, AThemeAndAnExcludedDomainChosenInTheSettingsSurviveARestart) {
  Start("profile.conf", "app-notification-text");
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  Click("nav-profile");
  Click("profile-settings");
  // The second theme in the chooser; then a domain typed and saved in one action. A page takes
  // no input while it is still sliding in: press again until the change shows.
  ASSERT_TRUE(ClickUntilProp("accentThemeChip-1", "accentThemePanel", "accentTheme", "1")) << Read(Log());
  Click("site-routing-entry");
  ASSERT_TRUE(ClickUntilProp("site-routing-enabled", "site-routing-enabled", "checked", "true")) << Read(Log());
  Type("site-routing-domain-input", "example.org");
  Click("site-routing-save");
  ASSERT_TRUE(SawNext("app-notification-text:Настройки сайтов сохранены.")) << Read(Log());
  EXPECT_TRUE(Grab("settings-saved")) << Read(Log());
  EXPECT_EQ(Close(), 0);

  // The next start applies the stored theme, and the native host lists the stored domain.
  Start("");
  ASSERT_TRUE(Saw("screen:client")) << Read(Log());
  Click("nav-profile");
  Click("profile-settings");
  Prop("accentThemePanel", "accentTheme");
  EXPECT_TRUE(SawNext("prop:accentThemePanel:accentTheme=1")) << Read(Log());
  Click("site-routing-entry");
  Prop("site-routing-row-example.org", "display");
  EXPECT_TRUE(SawNext("prop:site-routing-row-example.org:display=example.org")) << Read(Log());
  Prop("site-routing-enabled", "checked");
  EXPECT_TRUE(SawNext("prop:site-routing-enabled:checked=true")) << Read(Log());
  EXPECT_TRUE(Grab("site-routing-after-restart")) << Read(Log());
  EXPECT_EQ(Close(), 0);
}

}  // namespace
}  // namespace ostrevane
