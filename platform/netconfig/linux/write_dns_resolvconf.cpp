// resolv.conf is replaced by rename, so readers never see half a file; where it is a mount point
// (a bind-mounted file, as containers have) rename cannot work and it is rewritten in place. A
// symbolic link (to a resolver's own file) is replaced as a link and put back as the same link,
// never written through.
//
// The original is kept in the backup folder on disk, so that a worker killed outright and a
// reboot after it still leave it to put back; the backup exists exactly while our file is in
// place, so its presence at start-up means a crash. A copy sits in the shared folder for the
// readers of the physical network's servers that are not root (read.h); older versions kept the
// backup itself there, and it is put back from there when the backup folder has none. Only our
// own folders and files are trusted as a backup: never one of another owner, nor a folder that a
// link stands for.
//
// While ours is in place, whoever rewrites the file (NetworkManager does on every change of the
// network) has the last word on what the original is: their text becomes the backup, and ours
// goes back in.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/netconfig/linux/watch_file.h"
#include "platform/netconfig/write_dns.h"

namespace ostrevane::platform::netconfig {

namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string Backup(const std::string& folder) { return folder + "/resolv.conf.orig"; }
std::string Absent(const std::string& folder) { return folder + "/resolv.conf.absent"; }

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
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return Fail(path + " is too large");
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

// Makes a link beside `path` and renames it over `path`.
Status ReplaceWithLink(const std::string& path, const std::string& target) {
  std::string temp = path + ".ostrevane-tmp";
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) return FailErrno("cannot make link " + temp);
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

// What a resolv.conf was: missing, a link (its target) or a file (its bytes and mode).
struct Original {
  enum class Kind { kMissing, kLink, kFile } kind = Kind::kMissing;
  std::string text;
  mode_t mode = 0644;
};

// Reads a resolv.conf, or a kept original when `owner` is given (it must be theirs).
Result<Original> ReadOriginal(const std::string& path, std::optional<uid_t> owner = std::nullopt) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Original{};
    return FailErrno("cannot inspect " + path);
  }
  if (owner && st.st_uid != *owner) return Fail("backup is not ours");
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(4096);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return FailErrno("cannot read link " + path);
    if (static_cast<std::size_t>(n) == target.size()) return Fail("link too long " + path);
    return Original{.kind = Original::Kind::kLink, .text = std::string(target.data(), n)};
  }
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a file");
  auto bytes = ReadAll(path);
  if (!bytes) return std::unexpected(bytes.error());
  return Original{.kind = Original::Kind::kFile, .text = std::move(*bytes), .mode = st.st_mode & 07777};
}

// Puts `original` at `path`: a file renamed in (written in place over a mount point), a link
// renamed in, or nothing.
Status PutOriginal(const std::string& path, const Original& original) {
  switch (original.kind) {
    case Original::Kind::kMissing:
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FailErrno("cannot remove " + path);
      return SyncFolder(path);
    case Original::Kind::kLink:
      if (IsMountRoot(path)) return Fail("cannot restore a link over a mounted " + path);
      return ReplaceWithLink(path, original.text);
    case Original::Kind::kFile:
      if (IsMountRoot(path)) return RewriteInPlace(path, original.text);
      return ReplaceFile(path, original.text, original.mode);
  }
  return Ok();
}

// Opens `folder` without following a link and checks that it is ours and that nobody else may
// write to it; creates it first with `mode` when asked. False: it does not exist.
Result<bool> TrustedFolder(const std::string& folder, std::optional<mode_t> create) {
  if (create && ::mkdir(folder.c_str(), *create) != 0 && errno != EEXIST) {
    return FailErrno("cannot create " + folder);
  }
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP || errno == ENOTDIR) return Fail("backup folder is not ours");
    return FailErrno("cannot open " + folder);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return FailErrno("cannot inspect " + folder);
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail("backup folder is not ours");
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool HasBackup(const std::string& folder) { return Exists(Backup(folder)) || Exists(Absent(folder)); }

// Keeps `original` as the backup (a missing file as the marker that says so) and its copy for
// readers. The backup goes first: it is what a restore trusts.
Status KeepOriginal(const DnsOptions& o, const Original& original) {
  if (auto trusted = TrustedFolder(o.backup_folder, 0700); !trusted) return std::unexpected(trusted.error());
  if (original.kind == Original::Kind::kMissing) {
    if (auto kept = ReplaceFile(Absent(o.backup_folder), "", 0600); !kept) return kept;
    ::unlink(Backup(o.backup_folder).c_str());
  } else {
    if (auto kept = PutOriginal(Backup(o.backup_folder), original); !kept) return kept;
    ::unlink(Absent(o.backup_folder).c_str());
  }
  // The copy only informs readers; without it they read resolv.conf itself.
  auto shared = TrustedFolder(o.shared_folder, 0755);
  if (shared && *shared) (void)PutOriginal(Backup(o.shared_folder), original);
  return Ok();
}

// Puts back the original kept in `folder`. False: the folder keeps none.
Result<bool> RestoreFrom(const DnsOptions& o, const std::string& folder) {
  auto trusted = TrustedFolder(folder, std::nullopt);
  if (!trusted) return std::unexpected(trusted.error());
  if (!*trusted) return false;
  auto absent = ReadOriginal(Absent(folder), ::geteuid());
  if (!absent) return std::unexpected(absent.error());
  auto kept = absent->kind != Original::Kind::kMissing ? Original{} : ReadOriginal(Backup(folder), ::geteuid());
  if (!kept) return std::unexpected(kept.error());
  if (absent->kind == Original::Kind::kMissing && kept->kind == Original::Kind::kMissing) return false;
  if (auto put = PutOriginal(o.resolv_conf, *kept); !put) return std::unexpected(put.error());
  ::unlink(Backup(folder).c_str());
  ::unlink(Absent(folder).c_str());
  if (auto synced = SyncFolder(Backup(folder)); !synced) return std::unexpected(synced.error());
  return true;
}

Status Restore(const DnsOptions& o) {
  if (HasBackup(o.backup_folder)) {
    // The readers' copy goes first: were we stopped in between, the backup is still there.
    ::unlink(Backup(o.shared_folder).c_str());
    auto restored = RestoreFrom(o, o.backup_folder);
    if (!restored) return std::unexpected(restored.error());
    return Ok();
  }
  // An older version's backup.
  auto restored = RestoreFrom(o, o.shared_folder);
  if (!restored) return std::unexpected(restored.error());
  return Ok();
}

std::string Contents(std::span<const netaddr::Addr> servers) {
  std::string text = "# Written by OstrevaneNative while its tunnel is up; the original comes back when it ends.\n";
  for (const auto& server : servers) text += "nameserver " + server.WithZone("").ToString() + "\n";
  return text;
}

Status PutOurs(const DnsOptions& o, const std::string& ours) {
  return PutOriginal(o.resolv_conf, Original{.kind = Original::Kind::kFile, .text = ours, .mode = 0644});
}

// Threads: SetDnsServers on the caller's (never concurrent, write_dns.h), Reclaim on the watch's;
// mu_ orders them. The watch lives only while ours is in place and is stopped, outside mu_,
// before anything else changes the file or the object goes.
class ResolvConfDns final : public InterfaceDns {
 public:
  explicit ResolvConfDns(DnsOptions options) : options_(std::move(options)) {}
  ~ResolvConfDns() override { watch_.reset(); }

  Status SetDnsServers(std::uint32_t, std::span<const netaddr::Addr> servers) override {
    watch_.reset();
    std::lock_guard lock(mu_);
    ours_.clear();
    if (servers.empty()) return Restore(options_);
    // With a backup in place the file is already ours; the backup must keep the original.
    if (!HasBackup(options_.backup_folder)) {
      auto original = ReadOriginal(options_.resolv_conf);
      if (!original) return std::unexpected(original.error());
      if (auto kept = KeepOriginal(options_, *original); !kept) return kept;
    }
    std::string contents = Contents(servers);
    if (auto put = PutOurs(options_, contents); !put) return put;
    ours_ = std::move(contents);
    // Without a watch the tunnel still works: only a rewrite by someone else goes unanswered.
    if (auto watch = FileWatch::Start(options_.resolv_conf, [this] { Reclaim(); })) watch_ = std::move(*watch);
    return Ok();
  }

 private:
  // Someone may have written their resolv.conf over ours: theirs becomes the original, ours goes
  // back in. Our own writes come here too and change nothing.
  void Reclaim() {
    std::lock_guard lock(mu_);
    if (ours_.empty()) return;
    auto now = ReadOriginal(options_.resolv_conf);
    if (!now || now->kind == Original::Kind::kMissing) return;
    if (now->kind == Original::Kind::kFile && now->text == ours_) return;
    if (!KeepOriginal(options_, *now)) return;
    (void)PutOurs(options_, ours_);
  }

  const DnsOptions options_;
  std::mutex mu_;
  std::string ours_;  // mu_; empty while ours is not in place
  std::unique_ptr<FileWatch> watch_;
};

}  // namespace

std::unique_ptr<InterfaceDns> NewResolvConfDns(const DnsOptions& options) {
  return std::make_unique<ResolvConfDns>(options);
}

Status RestoreResolvConfAfterCrash(const DnsOptions& options) { return Restore(options); }

bool ResolvConfBackupLeft(const DnsOptions& options) {
  return HasBackup(options.backup_folder) || HasBackup(options.shared_folder);
}

}  // namespace ostrevane::platform::netconfig
