/*
 * Gives a test a private copy of the machine's mount table. WithPrivateMachine runs fn on a new
 * thread with empty tmpfs mounts over /run, /var/lib and etc. RebootPrivateMachine empties /run
 * again there, and WaitForFile and ReadWhole let the test watch and read the resulting files.
 */
#include "platform/netconfig/testing/private_machine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ostrevane::platform::netconfig::testing {

namespace {

void MountEmpty(const std::string& where) {
  ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", 0, "mode=0755"), 0) << where;
}

}  // namespace

void WithPrivateMachine(const std::filesystem::path& etc, const std::function<void()>& fn) {
  std::jthread([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    for (const std::string& where : {std::string("/run"), std::string("/var/lib"), etc.string()}) {
      MountEmpty(where);
      // An ASSERT inside MountEmpty only returns from that helper, so the fatal failure is checked
      // here to stop before fn runs.
      if (::testing::Test::HasFatalFailure()) return;
    }
    fn();
  }).join();
}

void RebootPrivateMachine() {
  ASSERT_EQ(::umount2("/run", MNT_DETACH), 0);
  MountEmpty("/run");
}

bool WaitForFile(const std::filesystem::path& file, const std::function<bool()>& done, std::chrono::milliseconds quiet) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  ::inotify_add_watch(fd, file.c_str(), IN_CLOSE_WRITE);
  bool ok = done();
  // Draining the non-blocking descriptor empties the event queue, so the next poll waits for new
  // events. A timeout or poll error ends the loop with the last answer from done.
  for (pollfd pfd{fd, POLLIN, 0}; !ok && ::poll(&pfd, 1, static_cast<int>(quiet.count())) == 1; ok = done()) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fd);
  return ok;
}

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ostrevane::platform::netconfig::testing
