#pragma once

// Whether a file lives on a local volume, from the kernel's mount table: a file on a network
// file system (NFS, SMB, sshfs and the like) must first be saved to this computer.

#include <string>

namespace ostrevane::shell {

class LocalVolumeCheck {
 public:
  // `mountTable` is a file in /proc/<pid>/mountinfo form; tests pass a table of their own.
  explicit LocalVolumeCheck(std::string mountTable = "/proc/self/mountinfo");

  // True when the canonical form of `path` is on a mount that is not a network file system.
  // A path that cannot be resolved, or a table that cannot be read, counts as not local.
  bool IsLocal(const std::string& path) const;

 private:
  std::string mountTable_;
};

}  // namespace ostrevane::shell
