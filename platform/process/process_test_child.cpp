// A child for the process layer's tests; argv[1] selects what it does.
//   fds      prints its open descriptors, one "fd target" per line, to standard output
//   pgid     prints whether it leads its own process group
//   exit:N   exits with N
//   sleep    sleeps until killed
//   linger   sleeps for three seconds, then exits
//   parent   prints its parent's pid and its cgroup v2 path
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "fds") {
    DIR* dir = opendir("/proc/self/fd");
    int self = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == self) continue;
      char target[4096] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      std::printf("%s %s\n", entry->d_name, n > 0 ? target : "?");
    }
    closedir(dir);
    return 0;
  }
  if (mode == "pgid") {
    std::printf("%s\n", getpgid(0) == getpid() ? "leader" : "member");
    return 0;
  }
  if (mode == "parent") {
    std::printf("%d\n", static_cast<int>(getppid()));
    if (FILE* file = std::fopen("/proc/self/cgroup", "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "0::", 3) == 0) std::printf("%s", line + 3);
      }
      std::fclose(file);
    }
    return 0;
  }
  if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
  if (mode == "linger") {
    sleep(3);
    return 0;
  }
  if (mode == "sleep") {
    while (true) pause();
  }
  return 101;
}
