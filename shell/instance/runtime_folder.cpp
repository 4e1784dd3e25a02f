#include "shell/instance/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "shell/instance/instance_lock.h"

namespace ostrevane::shell {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  return path;
}

std::string CacheFolder(const RuntimeEnvironment& environment) {
  if (IsAbsolute(environment.xdgCacheHome)) return WithoutTrailingSlashes(environment.xdgCacheHome);
  if (IsAbsolute(environment.home)) return WithoutTrailingSlashes(environment.home) + "/.cache";
  return "";
}

// The home folder when HOME is not set, from the user database.
std::string HomeOf(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return IsAbsolute(found->pw_dir) ? found->pw_dir : "";
}

// Makes each missing folder on the way to `path` (mode 0700); existing ones are left as they are.
void CreateParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

struct Choice {
  std::string folder;
  bool inCache = false;  // the cache folder may still have to be made
};

Choice Choose(uid_t uid, const RuntimeEnvironment& environment) {
  if (IsAbsolute(environment.xdgRuntimeDir)) return {std::string(environment.xdgRuntimeDir) + "/ostrevane"};
  std::string cache = CacheFolder(environment);
  if (!cache.empty()) {
    std::string folder = cache + "/ostrevane-runtime";
    if (HandoverSocketPath(folder, uid).size() < sizeof(sockaddr_un{}.sun_path)) return {folder, true};
  }
  std::string tmp = IsAbsolute(environment.tmpDir) ? environment.tmpDir : "/tmp";
  return {WithoutTrailingSlashes(tmp) + "/ostrevane-" + std::to_string(uid)};
}

}  // namespace

std::string RuntimeFolderPath(uid_t uid, const RuntimeEnvironment& environment) {
  return Choose(uid, environment).folder;
}

Result<std::string> RuntimeFolder(uid_t uid) {
  RuntimeEnvironment environment{.xdgRuntimeDir = std::getenv("XDG_RUNTIME_DIR"),
                                 .xdgCacheHome = std::getenv("XDG_CACHE_HOME"),
                                 .home = std::getenv("HOME"),
                                 .tmpDir = std::getenv("TMPDIR")};
  std::string home;
  if (!IsAbsolute(environment.home)) {
    home = HomeOf(uid);
    environment.home = home.empty() ? nullptr : home.c_str();
  }
  Choice choice = Choose(uid, environment);
  const std::string& path = choice.folder;
  if (choice.inCache) CreateParents(path);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno("cannot create runtime folder");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FailErrno("cannot inspect runtime folder");
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    return Fail("runtime folder is not private");
  }
  return path;
}

}  // namespace ostrevane::shell
