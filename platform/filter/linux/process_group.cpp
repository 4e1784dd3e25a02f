// The leaf lives below the creator's own cgroup v2, found through /proc/self/cgroup and the
// cgroup2 mount in /proc/self/mountinfo (hybrid layouts mount it at /sys/fs/cgroup/unified).
// nftables resolves a rule's cgroup path below /sys/fs/cgroup, so the mount must lie there.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filter/process_group.h"
#include "platform/process/self.h"

namespace ostrevane::platform::filter {

namespace {

constexpr std::string_view kNftablesCgroupRoot = "/sys/fs/cgroup";

struct Cgroup2Mount {
  std::string root;         // the hierarchy path shown at the mount point
  std::string mount_point;
};

Result<Cgroup2Mount> FindCgroup2Mount(const std::string& mountinfo_path) {
  std::ifstream in(mountinfo_path);
  if (!in) return FailErrno("cannot read mount table");
  std::string line;
  while (std::getline(in, line)) {
    auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string fstype;
    tail >> fstype;
    if (fstype != "cgroup2") continue;
    std::istringstream head(line.substr(0, dash));
    std::string id, parent, device;
    Cgroup2Mount mount;
    head >> id >> parent >> device >> mount.root >> mount.mount_point;
    return mount;
  }
  return Fail("cgroup v2 is not mounted");
}

int Depth(std::string_view path) {
  int depth = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++depth;
  }
  return depth;
}

Status WritePid(const std::string& procs, pid_t pid) {
  int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno("cannot open cgroup members");
  std::string text = std::to_string(pid) + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  int errnum = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) return FailErrno("cannot move process into cgroup", errnum);
  return Ok();
}

constexpr std::string_view kLeafPrefix = "ostrevane-native-";

// Gone: no such process, or one that died and waits for its parent to reap it.
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A worker killed outright could not remove its leaf: the empty leaves of processes that are gone
// are removed beside the new one. The kernel refuses to remove a leaf that still has members.
void RemoveLeavesOfGoneWorkers(const std::string& parent_dir) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(parent_dir, ignored)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kLeafPrefix)) continue;
    std::string_view digits = std::string_view(name).substr(kLeafPrefix.size());
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    if (pid == ::getpid() || !Gone(pid)) continue;
    ::rmdir(entry.path().c_str());
  }
}

class Cgroup2Group final : public ProcessGroup {
 public:
  Cgroup2Group(std::string parent_dir, std::string leaf_dir, std::string rule_path, int level)
      : parent_dir_(std::move(parent_dir)), leaf_dir_(std::move(leaf_dir)), rule_path_(std::move(rule_path)), level_(level) {}

  ~Cgroup2Group() override {
    std::ifstream members(leaf_dir_ + "/cgroup.procs");
    pid_t pid;
    std::vector<pid_t> pids;
    while (members >> pid) pids.push_back(pid);
    for (pid_t member : pids) (void)WritePid(parent_dir_ + "/cgroup.procs", member);
    ::rmdir(leaf_dir_.c_str());
  }

  const std::string& RulePath() const override { return rule_path_; }
  int Level() const override { return level_; }
  // A process that joins may leave the leaf of a worker killed outright, which can go then.
  Status Join(pid_t pid) override {
    auto joined = WritePid(leaf_dir_ + "/cgroup.procs", pid);
    RemoveLeavesOfGoneWorkers(parent_dir_);
    return joined;
  }

 private:
  std::string parent_dir_;
  std::string leaf_dir_;
  std::string rule_path_;
  int level_;
};

// Makes the leaf folder, or takes over one a crashed worker with the same pid left behind.
Status MakeLeaf(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) return Ok();
  if (errno != EEXIST) return FailErrno("cannot create cgroup");
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return FailErrno("cannot inspect cgroup");
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return FailErrno("cgroup is not ours", EEXIST);
  return Ok();
}

}  // namespace

Result<std::unique_ptr<ProcessGroup>> CreateProcessGroup(const ProcessGroupOptions& options) {
  auto mount = FindCgroup2Mount(options.mountinfo_path);
  if (!mount) return std::unexpected(mount.error());
  auto own = process::OwnCgroup(options.own_cgroup_path);
  if (!own) return std::unexpected(own.error());
  std::string root = mount->root == "/" ? "" : mount->root;
  if (!own->starts_with(root)) return Fail("own cgroup is outside the cgroup v2 mount");
  std::string relative = own->substr(root.size());
  if (relative == "/") relative.clear();
  std::string parent_dir = mount->mount_point + relative;
  if (options.leaf_name.empty()) RemoveLeavesOfGoneWorkers(parent_dir);
  std::string leaf = options.leaf_name.empty() ? std::string(kLeafPrefix) + std::to_string(::getpid()) : options.leaf_name;
  std::string leaf_dir = parent_dir + "/" + leaf;
  std::string prefix = std::string(kNftablesCgroupRoot) + "/";
  if (!leaf_dir.starts_with(prefix)) return Fail("cgroup v2 is not below /sys/fs/cgroup");
  if (auto made = MakeLeaf(leaf_dir); !made) return std::unexpected(made.error());
  auto group = std::make_unique<Cgroup2Group>(parent_dir, leaf_dir, leaf_dir.substr(prefix.size()),
                                              Depth(*own + "/" + leaf));
  if (auto joined = group->Join(::getpid()); !joined) return std::unexpected(joined.error());
  return group;
}

}  // namespace ostrevane::platform::filter
