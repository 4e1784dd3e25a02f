#include "platform/paths/paths.h"

#include <sys/stat.h>

#include <cstdlib>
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

}  // namespace

// Walks the path one element at a time, as the kernel would, so that every link met on the way
// (also inside a link's target) is seen with its owner.
Result<std::string> ResolveOwnFolder(const std::string& path, uid_t user) {
  if (path.empty() || path.front() != '/') return Fail("folder path not absolute");
  std::vector<std::string> pending;
  pushElements(pending, path);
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
