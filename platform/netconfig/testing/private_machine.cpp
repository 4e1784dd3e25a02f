#include "platform/netconfig/testing/private_machine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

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
      if (::testing::Test::HasFatalFailure()) return;
    }
    fn();
  }).join();
}

void RebootPrivateMachine() {
  ASSERT_EQ(::umount2("/run", MNT_DETACH), 0);
  MountEmpty("/run");
}

}  // namespace ostrevane::platform::netconfig::testing
