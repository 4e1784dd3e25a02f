/*
 * Builds the folders that stand in for the machine's own and checks what the program left behind.
 * MachineFolders::Prepare recreates run, lib and resolv.conf under root_, MountScript returns a
 * shell line that binds them over the machine's paths, and Leftovers later reads the same folders
 * along with the worker pids. NetworkLeftovers runs ip and nft through the `entry` prefix via
 * Output and scans what they print. Descendants walks the /proc children lists.
 */
#include "tests/journey/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/testing/read_text.h"

namespace ostrevane::testing {

namespace fs = std::filesystem;

namespace {

// Appends the command to a copy of `entry`; an empty `entry` runs the command in this process's
// own network.
std::vector<std::string> With(std::vector<std::string> entry, std::initializer_list<std::string> command) {
  entry.insert(entry.end(), command);
  return entry;
}

// Whether another process holds the lock on `path` (we could not take it).
bool Held(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A non-blocking exclusive flock fails only while another open file holds the lock; a lock taken
  // here is released by the close. A file that cannot be opened counts as not held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

std::string Output(const std::vector<std::string>& argv) {
  int pipe[2];
  // A pipe that cannot be made gives the same empty string as a command that printed nothing.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string out;
  char buf[4096];
  // EOF arrives only once every writer has closed, which is why the parent closes pipe[1] first;
  // the pipe's O_CLOEXEC keeps the child's extra copies out of the exec'd program.
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

void MachineFolders::Prepare(const std::string& resolvConf) const {
  // Removing the old tree first keeps locks or backups from an earlier run from showing up as
  // leftovers.
  fs::remove_all(root_);
  fs::create_directories(root_ / "run");
  fs::create_directories(root_ / "lib");
  std::ofstream(root_ / "resolv.conf") << resolvConf;
}

std::string MachineFolders::MountScript(const std::string& certificates) const {
  // The files first: /etc/resolv.conf may be a link into /run.
  std::string script = "mount --bind '" + (root_ / "resolv.conf").string() + "' /etc/resolv.conf";
  if (!certificates.empty()) script += " && mount --bind '" + certificates + "' /etc/ssl/certs";
  return script + " && mount --bind '" + (root_ / "run").string() + "' /run && mount --bind '" +
         (root_ / "lib").string() + "' /var/lib";
}

std::string MachineFolders::Leftovers(const std::string& resolvConf, const std::vector<pid_t>& workers) const {
  std::string left;
  const fs::path run = root_ / "run" / "ostrevane";
  std::error_code ignored;
  // The error_code overload turns a missing run/ostrevane into zero entries instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(run, ignored)) {
    if (entry.is_regular_file() && Held(entry.path())) left += "the lock " + entry.path().filename().string() + " is held\n";
  }
  const fs::path state = root_ / "lib" / "Ostrevane";
  for (const fs::path& backup : {run / "resolv.conf.orig", state / "resolv.conf.orig", state / "resolv.conf.absent"}) {
    // symlink_status makes a dangling link count as a backup that was left.
    if (fs::exists(fs::symlink_status(backup))) left += "the resolv.conf backup " + backup.filename().string() + " is left\n";
  }
  if (ReadTextFile(root_ / "resolv.conf") != resolvConf) left += "resolv.conf is not put back\n";
  for (pid_t worker : workers) {
    if (::kill(worker, 0) == 0) left += "process " + std::to_string(worker) + " still runs\n";
    if (!Output({"find", "/sys/fs/cgroup", "-name", "ostrevane-native-" + std::to_string(worker)}).empty()) {
      left += "the cgroup leaf of " + std::to_string(worker) + " is left\n";
    }
  }
  return left;
}

std::string NetworkLeftovers(const std::vector<std::string>& entry) {
  std::string left;
  if (!Output(With(entry, {"ip", "link", "show", "dev", "Ostrevane"})).empty()) left += "the link Ostrevane\n";
  for (const char* family : {"-4", "-6"}) {
    std::istringstream routes(Output(With(entry, {"ip", family, "route", "show", "table", "all"})));
    for (std::string line; std::getline(routes, line);) {
      if (line.find("dev Ostrevane") != std::string::npos) left += "the route " + line + "\n";
    }
  }
  if (!Output(With(entry, {"nft", "list", "table", "inet", "ostrevane"})).empty()) left += "the nftables table inet ostrevane\n";
  return left;
}

std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> queue = {pid};
  while (!queue.empty()) {
    pid_t parent = queue.back();
    queue.pop_back();
    std::error_code ignored;
    // The tasks' children files together list the direct children; a process that is gone lists
    // nothing, and `pid` itself is never added to `found`.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ignored)) {
      std::istringstream children(ReadTextFile(task.path() / "children"));
      for (pid_t child; children >> child;) {
        found.push_back(child);
        queue.push_back(child);
      }
    }
  }
  return found;
}

}  // namespace ostrevane::testing
