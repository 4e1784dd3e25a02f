#include "platform/filter/process_group.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace ostrevane::platform::filter
