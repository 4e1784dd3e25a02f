// A stand-in native host for the program's tests: writes the list of its open descriptors to
// "host-fds" beside itself, reads its input until it ends, then writes "host-eof" and exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string Directory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main() {
  const std::string dir = Directory();
  std::string listing;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || std::stoi(name) == own) continue;
      listing += name + "\n";
    }
    closedir(d);
  }
  std::ofstream(dir + "/host-fds.part") << listing;
  // Whole or not at all: the test reads the file as soon as it exists.
  std::rename((dir + "/host-fds.part").c_str(), (dir + "/host-fds").c_str());
  char buffer[4096];
  while (read(0, buffer, sizeof(buffer)) > 0) {
  }
  std::ofstream(dir + "/host-eof") << "eof\n";
  return 0;
}
