#include "platform/paths/paths.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>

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
  // A folder at `at` (its missing parents made as root's), with the owner, group and mode given.
  void Folder(const std::string& at, uid_t owner, gid_t group, mode_t mode) {
    stdfs::create_directories(root_ + at);
    ASSERT_EQ(::chown((root_ + at).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((root_ + at).c_str(), mode), 0);
  }
  std::string root_;
};

constexpr uid_t kUser = 4242;
constexpr uid_t kOther = 4343;

struct FolderCase {
  const char* name;
  std::string path;
  std::string resolved;  // empty when refused
};

void ExpectResolved(std::span<const FolderCase> cases, uid_t user) {
  for (const FolderCase& c : cases) {
    auto resolved = ResolveOwnFolder(c.path, user);
    if (c.resolved.empty()) {
      EXPECT_FALSE(resolved.has_value()) << c.name << ": " << *resolved;
    } else {
      ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error().Message();
      EXPECT_EQ(*resolved, c.resolved) << c.name;
    }
  }
}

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
  const FolderCase cases[] = {
      {"no link", real_disk, real_disk},
      {"root's link on the way", root_ + "/home/u/.local/share/Ostrevane", real_home},
      {"the user's link on the way", root_ + "/u/moved/Ostrevane", real_disk},
      {"a chain of the user's links", root_ + "/u/via/./Ostrevane", real_disk},
      {"another user's link on the way", root_ + "/u/other/Ostrevane", ""},
      {"the folder itself a link", root_ + "/u/Ostrevane", ""},
      {"missing", root_ + "/u/missing/Ostrevane", ""},
      {"relative", "u/moved/Ostrevane", ""},
  };
  ExpectResolved(cases, kUser);
  // To another user the user's link is someone else's.
  EXPECT_FALSE(ResolveOwnFolder(root_ + "/u/moved/Ostrevane", kOther + 1).has_value());
}

// Each folder on the resolved path is root's or the user's, and one that others may write is
// sticky: a link of the user's own that leads into a folder another user made first under /tmp
// puts the state where that user could rename or replace it.
TEST_F(ResolveOwnFolderTest, EveryFolderOnTheResolvedPathIsTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders other owners needs root";
  Folder("/tmp", 0, 0, 01777);                       // as /tmp after a reboot
  Folder("/tmp/mine/Ostrevane", kUser, kUser, 0700);
  Folder("/tmp/taken", kOther, kOther, 0755);         // made first by another user
  Folder("/tmp/taken/Ostrevane", kUser, kUser, 0700);
  Folder("/u", kUser, kUser, 0755);
  Link(root_ + "/tmp/mine", "/u/share", kUser);
  Link(root_ + "/tmp/taken", "/u/taken", kUser);
  Folder("/other/Ostrevane", kUser, kUser, 0700);
  ASSERT_EQ(::chown((root_ + "/other").c_str(), kOther, kOther), 0);
  Folder("/team", kOther, kOther, 0775);
  Folder("/team/Ostrevane", kUser, kUser, 0700);
  Folder("/open", 0, 0, 0777);
  Folder("/open/Ostrevane", kUser, kUser, 0700);
  Folder("/staff", 0, kOther, 0775);
  Folder("/staff/Ostrevane", kUser, kUser, 0700);
  Folder("/sticky-other", kOther, kOther, 01777);
  Folder("/sticky-other/Ostrevane", kUser, kUser, 0700);
  Folder("/u/loose/Ostrevane", kUser, kUser, 0777);
  Folder("/u/rooted", 0, 0, 0755);
  Folder("/u/rooted/Ostrevane", kUser, kUser, 0700);

  const std::string mine = root_ + "/tmp/mine/Ostrevane";
  const std::string rooted = root_ + "/u/rooted/Ostrevane";
  const FolderCase cases[] = {
      {"the user's folder in a sticky folder of root's", mine, mine},
      {"the user's link to it", root_ + "/u/share/Ostrevane", mine},
      {"root's folder on the way", rooted, rooted},
      {"a folder another user made first in a sticky folder", root_ + "/tmp/taken/Ostrevane", ""},
      {"the user's link to a folder another user made first", root_ + "/u/taken/Ostrevane", ""},
      {"a folder of another user", root_ + "/other/Ostrevane", ""},
      {"another user's folder the group may write", root_ + "/team/Ostrevane", ""},
      {"root's folder everyone may write, not sticky", root_ + "/open/Ostrevane", ""},
      {"root's folder another group may write", root_ + "/staff/Ostrevane", ""},
      {"a sticky folder of another user", root_ + "/sticky-other/Ostrevane", ""},
      {"the folder itself open to everyone", root_ + "/u/loose/Ostrevane", ""},
  };
  ExpectResolved(cases, kUser);
  // To another user the user's folders on the way are someone else's.
  EXPECT_FALSE(ResolveOwnFolder(rooted, kOther).has_value());
}

// An account whose primary group is its own: named as it and listing nobody else.
std::optional<passwd> AccountWithPrivateGroup() {
  std::optional<passwd> found;
  ::setpwent();
  while (passwd* pw = ::getpwent()) {
    if (pw->pw_uid == 0) continue;
    struct group* gr = ::getgrgid(pw->pw_gid);
    if (gr == nullptr || std::strcmp(gr->gr_name, pw->pw_name) != 0) continue;
    bool alone = true;
    for (char** member = gr->gr_mem; *member != nullptr; ++member) alone = alone && std::strcmp(*member, pw->pw_name) == 0;
    if (!alone) continue;
    found = *pw;
    break;
  }
  ::endpwent();
  return found;
}

// Gives `uid` write to the folder through its access list, as setfacl -m u:<uid>:rwx would.
bool GrantThroughAccessList(const std::string& path, uid_t uid) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const Entry entries[] = {{0x01, 7, kNone}, {0x02, 7, uid}, {0x04, 7, kNone}, {0x10, 7, kNone}, {0x20, 5, kNone}};
  std::string value(4, '\0');
  value[0] = 2;  // the list's format version
  for (const Entry& e : entries) value.append(reinterpret_cast<const char*>(&e), sizeof e);
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Where each user has a group of their own, the umask lets the group write what the user makes
// (002): such a folder is still the user's alone. The group of anyone else, or an access list that
// names someone else, is not.
TEST_F(ResolveOwnFolderTest, GroupWriteIsTheUsersOwnOnlyInTheirPrivateGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders other owners needs root";
  auto account = AccountWithPrivateGroup();
  if (!account) GTEST_SKIP() << "no account with a group of its own";
  const uid_t user = account->pw_uid;
  const gid_t own = account->pw_gid;
  Folder("/private/Ostrevane", user, own, 0770);
  Folder("/shared/Ostrevane", user, own, 0700);
  ASSERT_EQ(::chown((root_ + "/shared").c_str(), user, own + 1), 0);
  ASSERT_EQ(::chmod((root_ + "/shared").c_str(), 0775), 0);
  Folder("/listed/Ostrevane", user, own, 0700);
  bool listed = GrantThroughAccessList(root_ + "/listed", kOther);

  auto resolved = ResolveOwnFolder(root_ + "/private/Ostrevane", user);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().Message();
  EXPECT_EQ(*resolved, root_ + "/private/Ostrevane");
  EXPECT_FALSE(ResolveOwnFolder(root_ + "/private/Ostrevane", kUser).has_value()) << "another user's folder";
  EXPECT_FALSE(ResolveOwnFolder(root_ + "/shared/Ostrevane", user).has_value()) << "a group of others may write";
  if (listed) {
    EXPECT_FALSE(ResolveOwnFolder(root_ + "/listed/Ostrevane", user).has_value()) << "an access list names another user";
  }
}

}  // namespace
}  // namespace ostrevane::platform::paths
