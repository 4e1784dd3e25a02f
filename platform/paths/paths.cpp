#include "platform/paths/paths.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrevane::platform::paths {

namespace {

// An XDG variable counts only when it holds an absolute path.
Result<std::string> xdgRoot(const char* variable, const char* home_suffix) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return std::string(value);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + home_suffix;
  }
  return Fail("user directory unavailable");
}

}  // namespace

Result<std::string> UserDataHome() { return xdgRoot("XDG_DATA_HOME", "/.local/share"); }

Result<std::string> UserConfigHome() { return xdgRoot("XDG_CONFIG_HOME", "/.config"); }

std::string CommonDataRoot() { return "/var/lib"; }

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own walk allows

// Puts the elements of `path` on the stack so that its first element is taken next.
void pushElements(std::vector<std::string>& pending, const std::string& path) {
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) pending.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Calls `lookup` (a getpwuid_r or getgrgid_r) with a buffer that grows until the entry fits.
template <typename Entry, typename Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(1024);
  for (;;) {
    Entry* found = nullptr;
    int err = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return err == 0 && found != nullptr;
  }
}

// True when `gid` is the user's private group: the user's primary group, named as the user and
// listing nobody else. Where users have such groups their umask lets the group write (002), so
// what they make is group-writable and still theirs alone.
bool isPrivateGroupOf(gid_t gid, uid_t user) {
  passwd pw{};
  std::vector<char> pw_buffer;
  auto by_uid = [user](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(user, e, b, n, r); };
  if (!lookUp(pw, pw_buffer, by_uid) || pw.pw_gid != gid) return false;
  struct group gr{};
  std::vector<char> gr_buffer;
  auto by_gid = [gid](struct group* e, char* b, std::size_t n, struct group** r) { return ::getgrgid_r(gid, e, b, n, r); };
  if (!lookUp(gr, gr_buffer, by_gid) || std::strcmp(gr.gr_name, pw.pw_name) != 0) return false;
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, pw.pw_name) != 0) return false;
  }
  return true;
}

// An access list may give write to users the mode bits do not name.
bool hasAccessList(const std::string& path) {
  return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// A folder on the way holds the user's files only when root or the user owns it and nobody else
// may write it, unless it is sticky (as /tmp), where others may add names of their own but cannot
// rename or replace the user's. Group write counts as the user's own only in the user's private
// group, and only while no access list can name anyone else.
Status checkFolder(const std::string& path, const struct stat& st, uid_t user) {
  if (st.st_uid != 0 && st.st_uid != user) return Fail("folder of another user: " + path);
  if ((st.st_mode & S_ISVTX) != 0) return Ok();
  bool group_of_others = (st.st_mode & S_IWGRP) != 0 && (!isPrivateGroupOf(st.st_gid, user) || hasAccessList(path));
  if ((st.st_mode & S_IWOTH) != 0 || group_of_others) return Fail("folder others may write: " + path);
  return Ok();
}

}  // namespace

// Walks the path one element at a time, as the kernel would, so that every link met on the way
// (also inside a link's target) is seen with its owner, and every folder passed through, from the
// root down, with its owner and mode.
Result<std::string> ResolveOwnFolder(const std::string& path, uid_t user) {
  if (path.empty() || path.front() != '/') return Fail("folder path not absolute");
  std::vector<std::string> pending;
  pushElements(pending, path);
  struct stat root{};
  if (::lstat("/", &root) != 0) return FailErrno("resolve /");
  if (auto st = checkFolder("/", root, user); !st) return std::unexpected(st.error());
  std::string real;  // empty for the root
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      real.resize(real.rfind('/') == std::string::npos ? 0 : real.rfind('/'));
      continue;
    }
    std::string next = real + "/" + name;
    struct stat st{};
    if (::lstat(next.c_str(), &st) != 0) return FailErrno("resolve " + next);
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode)) return Fail("not a folder: " + next);
      if (auto checked = checkFolder(next, st, user); !checked) return std::unexpected(checked.error());
      real = std::move(next);
      continue;
    }
    if (pending.empty()) return Fail("folder is a link: " + next);
    if (st.st_uid != 0 && st.st_uid != user) return Fail("link of another user: " + next);
    if (++links > kMaxLinks) return Fail("too many links: " + path);
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return FailErrno("read link " + next);
    if (static_cast<std::size_t>(n) >= target.size()) return Fail("link changed while read: " + next);
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) real.clear();
    pushElements(pending, target);
  }
  return real.empty() ? std::string("/") : real;
}

}  // namespace ostrevane::platform::paths
