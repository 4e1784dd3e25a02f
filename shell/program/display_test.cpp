/*
 * Runs DisplayReachable against environments held in a map instead of the process's own. SetUp
 * makes a temporary folder with a listening socket named wayland-0 in it; StartXServer launches
 * Xvfb where it can and records its pid in xserver_, so that TearDown can stop it before removing
 * the folder. The table test covers the platform list, the Wayland socket lookup and failing
 * cases; the X server test runs only when Xvfb starts.
 */
#include "shell/program/display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/base/unique_fd.h"

namespace ostrevane::shell {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// A name missing from the map reads as unset, a null pointer, as getenv would give.
bool Reachable(const Environment& env) {
  return DisplayReachable([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it != env.end() ? it->second.c_str() : nullptr;
  });
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrevane-display-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder.
    folder_ = ::mkdtemp(pattern.data());
    // A compositor's socket that listens (nobody needs to accept for the check).
    compositor_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder_ + "/wayland-0";
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(compositor_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening without ever accepting is enough, since the probe's connect completes through the
    // backlog.
    ASSERT_EQ(::listen(compositor_.get(), 4), 0);
  }
  void TearDown() override {
    // xserver_ stays -1 when no server was started, and a failed fork also leaves it negative.
    if (xserver_ > 0) {
      ::kill(xserver_, SIGTERM);
      ::waitpid(xserver_, nullptr, 0);
    }
    fs::remove_all(folder_);
  }

  // Starts Xvfb on a free display and returns its DISPLAY value, or nothing when it cannot run.
  std::optional<std::string> StartXServer() {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    // The child sets up descriptors and execs Xvfb; the parent reads the display number from the
    // pipe.
    xserver_ = ::fork();
    if (xserver_ == 0) {
      ::dup2(pipe[1], 3);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // Without -noreset the server resets when its last client leaves, and refuses the next
      // check's connection while it does.
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe[1]);
    std::string number;
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe[0]);
    if (number.empty()) return std::nullopt;
    // A number such as "5" becomes the DISPLAY value ":5".
    return ":" + number;
  }

  std::string folder_;
  UniqueFd compositor_;
  pid_t xserver_ = -1;
};

// "no compositor there" fails twice: wayland-9 has no socket, and xcb has no DISPLAY. In "an X
// session does not try wayland", neither WAYLAND_DISPLAY nor a Wayland session is set, so only xcb
// is tried, without a DISPLAY.
TEST_F(DisplayTest, PlatformsQtWouldTry) {
  const std::string dir = folder_;
  struct Case {
    const char* what;
    Environment env;
    bool reachable;
  } cases[] = {
      {"nothing set: xcb without a DISPLAY", {}, false},
      {"no X server behind DISPLAY", {{"DISPLAY", ":64999"}}, false},
      {"xcb chosen, no DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, false},
      {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"a later entry of the list", {{"QT_QPA_PLATFORM", "xcb;minimal:opt"}}, true},
      {"an empty list", {{"QT_QPA_PLATFORM", ";"}}, false},
      {"wayland by name in the runtime folder",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", dir}}, true},
      {"wayland by absolute path", {{"QT_QPA_PLATFORM", "Wayland-EGL"}, {"WAYLAND_DISPLAY", dir + "/wayland-0"}}, true},
      {"wayland's default name", {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", dir}}, true},
      {"no compositor there",
       {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", dir}}, false},
      {"wayland without a runtime folder", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {"a Wayland session, nothing chosen", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", dir}}, true},
      {"a Wayland display, nothing chosen", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", dir}}, true},
      {"an X session does not try wayland", {{"XDG_SESSION_TYPE", "x11"}, {"XDG_RUNTIME_DIR", dir}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Reachable(c.env), c.reachable) << c.what;
}

TEST_F(DisplayTest, AnXServerThatAnswers) {
  auto display = StartXServer();
  if (!display) GTEST_SKIP() << "Xvfb is not available";
  EXPECT_TRUE(Reachable({{"DISPLAY", *display}}));
  // wayland is tried first and fails for lack of a runtime folder, so the answer comes from xcb.
  EXPECT_TRUE(Reachable({{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", *display}}));
}

}  // namespace
}  // namespace ostrevane::shell
