// resolv.conf is replaced by rename, so readers never see half a file; where it is a mount point
// (a bind-mounted file, as containers have) rename cannot work and it is rewritten in place. A
// symbolic link (to a resolver's own file) is replaced as a link and put back as the same link,
// never written through. The backup exists exactly while our file is in place, so its presence
// at start-up means a crash.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/netconfig/write_dns.h"

namespace ostrevane::platform::netconfig {

namespace {

std::string Backup(const DnsOptions& o) { return o.backup_folder + "/resolv.conf.orig"; }
std::string Absent(const DnsOptions& o) { return o.backup_folder + "/resolv.conf.absent"; }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

Status SyncFolder(const std::string& path) {
  UniqueFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return FailErrno("cannot sync folder");
  return Ok();
}

Status WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FailErrno("cannot write file");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return FailErrno("cannot sync file");
  return Ok();
}

Result<std::string> ReadAll(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return FailErrno("cannot read " + path);
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno("cannot read " + path);
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`.
Status ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::string temp = path + ".ostrevane-tmp";
  ::unlink(temp.c_str());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return FailErrno("cannot create " + temp);
  ::fchmod(fd.get(), mode);
  if (auto written = WriteAll(fd.get(), bytes); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int errnum = errno;
    ::unlink(temp.c_str());
    return FailErrno("cannot replace " + path, errnum);
  }
  return SyncFolder(path);
}

// Rewrites a regular file that cannot be renamed over (a mount point) in place.
Status RewriteInPlace(const std::string& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return FailErrno("cannot open " + path);
  return WriteAll(fd.get(), bytes);
}

// A file mounted over the path (a bind-mounted resolv.conf) cannot be renamed over.
bool IsMountRoot(const std::string& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) return false;
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

Status PutFile(const std::string& path, const std::string& bytes, mode_t mode) {
  if (IsMountRoot(path)) return RewriteInPlace(path, bytes);
  return ReplaceFile(path, bytes, mode);
}

// Keeps the original (file bytes and mode, or the link) as the backup.
Status SaveOriginal(const DnsOptions& o) {
  if (::mkdir(o.backup_folder.c_str(), 0755) != 0 && errno != EEXIST) return FailErrno("cannot create backup folder");
  struct stat st {};
  if (::lstat(o.resolv_conf.c_str(), &st) != 0) {
    if (errno != ENOENT) return FailErrno("cannot inspect " + o.resolv_conf);
    return ReplaceFile(Absent(o), "", 0600);
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(st.st_size + 1 > 4096 ? st.st_size + 1 : 4096);
    ssize_t n = ::readlink(o.resolv_conf.c_str(), target.data(), target.size() - 1);
    if (n < 0) return FailErrno("cannot read link " + o.resolv_conf);
    std::string temp = Backup(o) + ".tmp";
    ::unlink(temp.c_str());
    if (::symlink(std::string(target.data(), n).c_str(), temp.c_str()) != 0) return FailErrno("cannot save link");
    if (::rename(temp.c_str(), Backup(o).c_str()) != 0) return FailErrno("cannot save link");
    return SyncFolder(Backup(o));
  }
  if (!S_ISREG(st.st_mode)) return Fail("resolv.conf is not a file");
  auto bytes = ReadAll(o.resolv_conf);
  if (!bytes) return std::unexpected(bytes.error());
  return ReplaceFile(Backup(o), *bytes, st.st_mode & 07777);
}

std::string Contents(std::span<const netaddr::Addr> servers) {
  std::string text = "# Written by OstrevaneNative while its tunnel is up; the original comes back when it ends.\n";
  for (const auto& server : servers) text += "nameserver " + server.WithZone("").ToString() + "\n";
  return text;
}

Status Restore(const DnsOptions& o) {
  if (Exists(Absent(o))) {
    ::unlink(o.resolv_conf.c_str());
    ::unlink(Absent(o).c_str());
    return SyncFolder(o.resolv_conf);
  }
  struct stat st {};
  if (::lstat(Backup(o).c_str(), &st) != 0) return errno == ENOENT ? Ok() : FailErrno("cannot inspect backup");
  if (!IsMountRoot(o.resolv_conf)) {
    if (::rename(Backup(o).c_str(), o.resolv_conf.c_str()) != 0) return FailErrno("cannot restore " + o.resolv_conf);
    return SyncFolder(o.resolv_conf);
  }
  if (!S_ISREG(st.st_mode)) return Fail("cannot restore a link over a mounted resolv.conf");
  auto bytes = ReadAll(Backup(o));
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = RewriteInPlace(o.resolv_conf, *bytes); !written) return written;
  ::unlink(Backup(o).c_str());
  return SyncFolder(Backup(o));
}

class ResolvConfDns final : public InterfaceDns {
 public:
  explicit ResolvConfDns(DnsOptions options) : options_(std::move(options)) {}

  Status SetDnsServers(std::uint32_t, std::span<const netaddr::Addr> servers) override {
    if (servers.empty()) return Restore(options_);
    // With a backup in place the file is already ours; the backup must keep the original.
    if (!Exists(Backup(options_)) && !Exists(Absent(options_))) {
      if (auto saved = SaveOriginal(options_); !saved) return saved;
    }
    return PutFile(options_.resolv_conf, Contents(servers), 0644);
  }

 private:
  DnsOptions options_;
};

}  // namespace

std::unique_ptr<InterfaceDns> NewResolvConfDns(const DnsOptions& options) {
  return std::make_unique<ResolvConfDns>(options);
}

Status RestoreResolvConfAfterCrash(const DnsOptions& options) { return Restore(options); }

}  // namespace ostrevane::platform::netconfig
