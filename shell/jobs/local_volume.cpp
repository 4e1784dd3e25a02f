#include "shell/jobs/local_volume.h"

#include <libmount/libmount.h>
#include <stdlib.h>

#include <array>
#include <memory>
#include <string_view>

namespace ostrevane::shell {
namespace {

// Network file systems that libmount's own list leaves out.
constexpr std::array<std::string_view, 8> kMoreNetworkTypes = {
    "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.rclone", "fuse.curlftpfs", "ceph", "davfs", "9p", "smb3"};

bool IsNetworkFileSystem(libmnt_fs* fs) {
  if (mnt_fs_is_netfs(fs) != 0) return true;
  const char* type = mnt_fs_get_fstype(fs);
  if (type == nullptr) return false;
  for (std::string_view known : kMoreNetworkTypes) {
    if (known == type) return true;
  }
  return false;
}

// The canonical path to look the mount up by; for a file that does not exist, its canonical
// folder (the open that follows then reports the missing file).
std::string Canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> full(::realpath(path.c_str(), nullptr), &::free);
  if (full) return full.get();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::unique_ptr<char, decltype(&::free)> folder(::realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr),
                                                  &::free);
  if (!folder) return {};
  return folder.get();
}

}  // namespace

LocalVolumeCheck::LocalVolumeCheck(std::string mountTable) : mountTable_(std::move(mountTable)) {}

bool LocalVolumeCheck::IsLocal(const std::string& path) const {
  const std::string canonical = Canonical(path);
  if (canonical.empty()) return false;
  std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table_from_file(mountTable_.c_str()),
                                                                  &mnt_unref_table);
  if (!table) return false;
  libmnt_fs* fs = mnt_table_find_mountpoint(table.get(), canonical.c_str(), MNT_ITER_BACKWARD);
  return fs != nullptr && !IsNetworkFileSystem(fs);
}

}  // namespace ostrevane::shell
