#include "shell/instance/runtime_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace ostrevane::shell {

std::string RuntimeFolderPath(uid_t uid, const char* xdgRuntimeDir, const char* tmpDir) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return std::string(xdgRuntimeDir) + "/ostrevane";
  std::string tmp = (tmpDir != nullptr && tmpDir[0] == '/') ? tmpDir : "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  if (tmp == "/") tmp.clear();
  return tmp + "/ostrevane-" + std::to_string(uid);
}

Result<std::string> RuntimeFolder(uid_t uid) {
  std::string path = RuntimeFolderPath(uid, std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno("cannot create runtime folder");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FailErrno("cannot inspect runtime folder");
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    return Fail("runtime folder is not private");
  }
  return path;
}

}  // namespace ostrevane::shell
