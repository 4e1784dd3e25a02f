#include "platform/filter/process_group.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/filter/filter.h"
#include "platform/tun/netns_testing.h"

namespace ostrevane::platform::filter {
namespace {

std::string OwnCgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return {};
}

TEST(ProcessGroupTest, JoinsTheLeafAndLeavesItOnDestruction) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string before = OwnCgroup();
  std::string leaf = "ostrevane-test-" + std::to_string(::getpid());
  auto group = CreateProcessGroup({.leaf_name = leaf});
  ASSERT_TRUE(group) << group.error().Message();
  std::string dir = "/sys/fs/cgroup/" + (*group)->RulePath();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(OwnCgroup().ends_with("/" + leaf)) << OwnCgroup();

  // nftables accepts the leaf as the rule names it.
  testing::TestNetns ns("pg");
  ASSERT_TRUE(ns.ok());
  std::ostringstream rules;
  rules << "table inet ostrevane {\n flags owner\n chain output {\n type filter hook output priority filter;\n"
        << " socket cgroupv2 level " << (*group)->Level() << " \"" << (*group)->RulePath() << "\" accept\n }\n}\n";
  auto session = ns.Within([&] { return NewNftablesFilter()->Apply(rules.str()); });
  ASSERT_TRUE(session) << session.error().Message();
  session->reset();

  group->reset();
  EXPECT_EQ(OwnCgroup(), before);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(ProcessGroupTest, RemovesTheEmptyLeavesOfWorkersThatAreGone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A worker killed outright leaves its leaf; a live worker's leaf (pid 1 stands in) stays.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The folder the leaves live in, as a first group shows it (the cgroup v2 mount may be nested).
  std::string parent;
  {
    auto probe = CreateProcessGroup({.leaf_name = "ostrevane-test-" + std::to_string(::getpid())});
    ASSERT_TRUE(probe) << probe.error().Message();
    parent = std::filesystem::path("/sys/fs/cgroup/" + (*probe)->RulePath()).parent_path();
  }
  std::string left = parent + "/ostrevane-native-" + std::to_string(gone);
  std::string live = parent + "/ostrevane-native-1";
  ASSERT_EQ(::mkdir(left.c_str(), 0755), 0);
  bool madeLive = ::mkdir(live.c_str(), 0755) == 0;
  auto group = CreateProcessGroup();
  ASSERT_TRUE(group) << group.error().Message();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(live));
  // A leaf that stayed busy then (its broker still in it) goes once a member joins the new one.
  ASSERT_EQ(::mkdir(left.c_str(), 0755), 0);
  ASSERT_TRUE((*group)->Join(::getpid()));
  EXPECT_FALSE(std::filesystem::exists(left));
  group->reset();
  if (madeLive) ::rmdir(live.c_str());
  ::rmdir(left.c_str());
}

}  // namespace
}  // namespace ostrevane::platform::filter
