#pragma once

// A root-owned cgroup v2 leaf that stands for "our own executable" in packet filter rules.
// Netfilter cannot match an executable, but it can match the cgroup of a socket's creator; only
// root can move processes into this leaf, so membership proves that the worker itself (or a
// process it verified and moved there) opened the socket. Children of a member inherit
// membership, so a member starts its children through platform/process's spawn helper, made
// before it joined; and sockets opened before a process joined keep their old cgroup, so a
// member must not reuse connections across its join (the physical HTTPS client does not).
//
// Ownership: the group exists while its ProcessGroup lives. Destroying it moves every member back
// to the cgroup the creator came from and removes the leaf.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace ostrevane::platform::filter {

class ProcessGroup {
 public:
  virtual ~ProcessGroup() = default;
  // The leaf as nftables names it: a path relative to /sys/fs/cgroup and the leaf's depth below
  // the cgroup v2 root, for `socket cgroupv2 level <level> "<path>"`.
  virtual const std::string& RulePath() const = 0;
  virtual int Level() const = 0;
  // Moves every thread of the process into the group.
  [[nodiscard]] virtual Status Join(pid_t pid) = 0;
};

struct ProcessGroupOptions {
  // Name of the leaf below the creator's own cgroup; empty means "ostrevane-native-<pid>".
  std::string leaf_name;
  std::string mountinfo_path = "/proc/self/mountinfo";
  std::string own_cgroup_path = "/proc/self/cgroup";
};

// Creates the leaf below the calling process's cgroup v2 and moves the calling process into it.
[[nodiscard]] Result<std::unique_ptr<ProcessGroup>> CreateProcessGroup(const ProcessGroupOptions& options = {});

}  // namespace ostrevane::platform::filter
