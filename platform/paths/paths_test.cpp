#include "platform/paths/paths.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace ostrevane::platform::paths {
namespace {

namespace stdfs = std::filesystem;

class ResolveOwnFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = stdfs::temp_directory_path() / "paths-XXXXXX";
    root_ = stdfs::canonical(::mkdtemp(templ.data()));
  }
  void TearDown() override { stdfs::remove_all(root_); }
  // A link at `at` to `target`, owned by `owner`.
  void Link(const std::string& target, const std::string& at, uid_t owner) {
    stdfs::create_directory_symlink(target, root_ + at);
    ASSERT_EQ(::lchown((root_ + at).c_str(), owner, owner), 0);
  }
  std::string root_;
};

constexpr uid_t kUser = 4242;
constexpr uid_t kOther = 4343;

// A data home reached through links: the user's own layout is followed to the real folder, a
// link of another user or a folder that is itself a link is refused.
TEST_F(ResolveOwnFolderTest, FollowsOnlyTheUsersOwnLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving links other owners needs root";
  stdfs::create_directories(root_ + "/var/home/u/.local/share/Ostrevane");
  stdfs::create_directories(root_ + "/disk/share/Ostrevane");
  stdfs::create_directories(root_ + "/u");
  Link("var/home", "/home", 0);                            // Fedora's atomic desktops, by root
  Link(root_ + "/disk/share", "/u/moved", kUser);         // moved to another disk by the user
  Link("../disk/share", "/u/other", kOther);               // a link someone else made
  Link(root_ + "/disk/share/Ostrevane", "/u/Ostrevane", kUser);
  Link("moved", "/u/via", kUser);                          // the user's link to the user's link

  const std::string real_home = root_ + "/var/home/u/.local/share/Ostrevane";
  const std::string real_disk = root_ + "/disk/share/Ostrevane";
  struct Case {
    const char* name;
    std::string path;
    std::string resolved;  // empty when refused
  } cases[] = {
      {"no link", real_disk, real_disk},
      {"root's link on the way", root_ + "/home/u/.local/share/Ostrevane", real_home},
      {"the user's link on the way", root_ + "/u/moved/Ostrevane", real_disk},
      {"a chain of the user's links", root_ + "/u/via/./Ostrevane", real_disk},
      {"another user's link on the way", root_ + "/u/other/Ostrevane", ""},
      {"the folder itself a link", root_ + "/u/Ostrevane", ""},
      {"missing", root_ + "/u/missing/Ostrevane", ""},
      {"relative", "u/moved/Ostrevane", ""},
  };
  for (const Case& c : cases) {
    auto resolved = ResolveOwnFolder(c.path, kUser);
    if (c.resolved.empty()) {
      EXPECT_FALSE(resolved.has_value()) << c.name << ": " << *resolved;
    } else {
      ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error().Message();
      EXPECT_EQ(*resolved, c.resolved) << c.name;
    }
  }
  // To another user the user's link is someone else's.
  EXPECT_FALSE(ResolveOwnFolder(root_ + "/u/moved/Ostrevane", kOther + 1).has_value());
}

}  // namespace
}  // namespace ostrevane::platform::paths
