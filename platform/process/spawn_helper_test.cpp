// Linked with process_test.cpp: the helper starts before main, so every test there starts its
// children through it. Here: what the helper is for.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/spawn.h"

namespace ostrevane::platform::process {

std::string RunAndCapture(const std::string& mode);

namespace {

const bool kHelperStarted = StartSpawnHelper().has_value();

// The cgroup v2 folder of this process and its path in the hierarchy, or empty texts.
std::pair<std::string, std::string> OwnCgroup() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, mount, root;
  while (std::getline(mounts, line)) {
    if (line.find(" - cgroup2 ") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string skip;
    fields >> skip >> skip >> skip >> root >> mount;
    break;
  }
  std::ifstream own("/proc/self/cgroup");
  while (std::getline(own, line)) {
    if (!line.starts_with("0::") || mount.empty()) continue;
    std::string path = line.substr(3);
    std::string relative = root == "/" ? path : path.substr(root.size());
    return {mount + (relative == "/" ? "" : relative), path};
  }
  return {};
}

bool MoveTo(const std::string& dir) { return static_cast<bool>(std::ofstream(dir + "/cgroup.procs") << ::getpid()); }

TEST(SpawnHelperTest, StartsOnceAndChildrenStayOurs) {
  ASSERT_TRUE(kHelperStarted);
  EXPECT_TRUE(StartSpawnHelper().has_value());
  EXPECT_EQ(std::atoi(RunAndCapture("parent").c_str()), ::getpid());
}

TEST(SpawnHelperTest, ChildrenBeginWhereTheProcessWasWhenTheHelperStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto [dir, path] = OwnCgroup();
  if (dir.empty()) GTEST_SKIP() << "no cgroup v2";
  std::string leaf = dir + "/spawn-helper-test-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(leaf.c_str(), 0755), 0);
  ASSERT_TRUE(MoveTo(leaf));
  std::string text = RunAndCapture("parent");
  EXPECT_TRUE(MoveTo(dir));
  ::rmdir(leaf.c_str());
  EXPECT_EQ(text, std::to_string(::getpid()) + "\n" + path + "\n");
}

}  // namespace
}  // namespace ostrevane::platform::process
