/*
 * Finds the executable's own directory and its cgroup v2 path from /proc. ParentDirectory cuts the
 * last component and then the trailing slashes, but keeps a lone root: "/opt//Ostrevane" gives
 * "/opt", "/Ostrevane" gives "/", and "relative" gives "".
 */
#include "platform/process/self.h"

#include <unistd.h>

#include <fstream>
#include <vector>

namespace ostrevane::platform::process {

std::string ParentDirectory(std::string path) {
  while (!path.empty() && path.back() != '/') path.pop_back();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Result<std::string> OwnCgroup(const std::string& cgroup_file) {
  std::ifstream in(cgroup_file);
  if (!in) return FailErrno("cannot read own cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // The cgroup v2 entry is the line with hierarchy 0 and an empty controller list; the path is
    // what follows "0::".
    if (line.starts_with("0::")) return line.substr(3);
  }
  return Fail("process has no cgroup v2");
}

std::string ExecutableDirectory() {
  constexpr std::size_t kBufferSize = 32768;
  std::vector<char> buffer(kBufferSize);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A link that fills the whole buffer may have been cut short, so it is treated as a failure and
  // the result is empty.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return ParentDirectory(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace ostrevane::platform::process
