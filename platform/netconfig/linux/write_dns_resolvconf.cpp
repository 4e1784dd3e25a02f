// resolv.conf is replaced by rename, so readers never see half a file; where it is a mount point
// (a bind-mounted file, as containers have) rename cannot work and it is rewritten in place. A
// symbolic link (to a resolver's own file) is replaced as a link and put back as the same link,
// never written through.
//
// The original is kept in the backup folder on disk, so that a worker killed outright and a
// reboot after it still leave it to put back; the backup exists exactly while our file is in
// place, so its presence at start-up means a crash. Beside it is a record of the text of ours,
// written before ours goes in: the original goes back only over a file that still holds exactly
// that (while ours is being changed, the record of the next text counts too). Anything else there
// is someone else's newer file, a network manager's written at boot after a crash for instance:
// it stands, and the backup is dropped. A copy sits in the shared folder for the readers of the
// physical network's servers that are not root (read.h); older versions kept the backup itself
// there, and it is put back from there when the backup folder has none. Backups of older versions
// have no record: ours is then known by its own text. Only our own folders and files are trusted
// as a backup: never one of another owner, nor a folder that a link stands for.
//
// While ours is in place, whoever rewrites the file (NetworkManager does on every change of the
// network) has the last word on what the original is: their text becomes the backup, and ours
// goes back in. A kept link is the exception: the file it points to is its owner's to keep
// current, so it stays the original and comes back at the end. A program that puts its own file
// back whenever ours replaces it would make that an endless exchange: after the first few
// rewrites in a row, each answer waits longer than the one before, up to a minute.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

constexpr std::string_view kFirstLine =
    "# Written by OstrevaneNative while its tunnel is up; the original comes back when it ends.\n";

std::string Backup(const std::string& folder) { return folder + "/resolv.conf.orig"; }
std::string Absent(const std::string& folder) { return folder + "/resolv.conf.absent"; }
// What ours is, and while it is being changed, what it is about to be.
std::string Record(const std::string& folder) { return folder + "/resolv.conf.ours"; }
std::string NextRecord(const std::string& folder) { return folder + "/resolv.conf.ours.next"; }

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

  bool operator==(const Original&) const = default;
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
// readers. The backup goes first: it is what a restore trusts. Of the backup and the marker, the
// one written last is the one that counts, and a restore that finds both trusts the backup: a
// missing file is kept only while there is no backup yet (a rewrite that leaves no file behind is
// not kept), so both can be there only when a file came after the marker.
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

// Someone else wrote resolv.conf while ours is in place: theirs is the original now. A kept link
// stays, though: the file it points to is its owner's to keep current.
Status KeepTheirs(const DnsOptions& o, const Original& theirs) {
  auto kept = ReadOriginal(Backup(o.backup_folder), ::geteuid());
  if (kept && (kept->kind == Original::Kind::kLink || *kept == theirs)) return Ok();
  return KeepOriginal(o, theirs);
}

// Ours as this and older versions wrote it: our own first line, then only servers.
bool LooksLikeOurs(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return false;
  text.remove_prefix(kFirstLine.size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with("nameserver ")) return false;
    text.remove_prefix(end + 1);
  }
  return true;
}

// Whether resolv.conf still holds ours exactly as we wrote it, by the records in `folder`.
Result<bool> StillOurs(const DnsOptions& o, const std::string& folder) {
  auto now = ReadOriginal(o.resolv_conf);
  if (!now) return std::unexpected(now.error());
  if (now->kind != Original::Kind::kFile) return false;
  bool recorded = false;
  for (const std::string& path : {Record(folder), NextRecord(folder)}) {
    auto record = ReadOriginal(path, ::geteuid());
    if (!record) return std::unexpected(record.error());
    if (record->kind == Original::Kind::kMissing) continue;
    recorded = true;
    if (record->kind == Original::Kind::kFile && record->text == now->text) return true;
  }
  return !recorded && LooksLikeOurs(now->text);
}

// Puts back the original kept in `folder` while the file still holds ours, and drops it either
// way. False: the folder keeps none.
Result<bool> RestoreFrom(const DnsOptions& o, const std::string& folder) {
  auto trusted = TrustedFolder(folder, std::nullopt);
  if (!trusted) return std::unexpected(trusted.error());
  if (!*trusted) return false;
  auto kept = ReadOriginal(Backup(folder), ::geteuid());
  if (!kept) return std::unexpected(kept.error());
  if (kept->kind == Original::Kind::kMissing) {
    auto absent = ReadOriginal(Absent(folder), ::geteuid());
    if (!absent) return std::unexpected(absent.error());
    if (absent->kind == Original::Kind::kMissing) return false;
  }
  auto ours = StillOurs(o, folder);
  if (!ours) return std::unexpected(ours.error());
  if (*ours) {
    if (auto put = PutOriginal(o.resolv_conf, *kept); !put) return std::unexpected(put.error());
  }
  ::unlink(Backup(folder).c_str());
  ::unlink(Absent(folder).c_str());
  ::unlink(Record(folder).c_str());
  ::unlink(NextRecord(folder).c_str());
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
  std::string text(kFirstLine);
  for (const auto& server : servers) text += "nameserver " + server.WithZone("").ToString() + "\n";
  return text;
}

Status PutOurs(const DnsOptions& o, const std::string& ours) {
  return PutOriginal(o.resolv_conf, Original{.kind = Original::Kind::kFile, .text = ours, .mode = 0644});
}

// When to answer a rewrite by someone else: the first few at once; then, while rewrites keep
// coming with no quiet spell after an answer, each after a wait that doubles up to the longest.
class Pace {
 public:
  explicit Pace(const DnsOptions::Rewrites& rewrites) : rewrites_(rewrites) {}

  // When the rewrite seen at `now` is to be answered.
  Clock::time_point Due(Clock::time_point now) {
    if (due_) return *due_;
    if (now - last_answer_ >= rewrites_.quiet) {
      answered_ = 0;
      wait_ = {};
    }
    if (answered_ < rewrites_.at_once) return now;
    wait_ = wait_ == std::chrono::milliseconds{} ? rewrites_.first_wait : std::min(wait_ * 2, rewrites_.longest_wait);
    due_ = now + wait_;
    return *due_;
  }
  void Answered(Clock::time_point now) {
    ++answered_;
    last_answer_ = now;
    due_.reset();
  }
  // Nothing is left to answer (ours is back, or there is nothing of theirs to answer).
  void Settled() { due_.reset(); }

 private:
  DnsOptions::Rewrites rewrites_;
  int answered_ = 0;
  Clock::time_point last_answer_{};
  std::chrono::milliseconds wait_{};
  std::optional<Clock::time_point> due_;
};

// Threads: SetDnsServers on the caller's (never concurrent, write_dns.h), Reclaim on the watch's;
// mu_ orders them, and watch_ is the caller's alone. The watch starts when ours first goes in and
// lives until the servers are cleared, through every setting in between; it is stopped, outside
// mu_, before the original comes back or the object goes, whatever answer is still waiting.
class ResolvConfDns final : public InterfaceDns {
 public:
  explicit ResolvConfDns(DnsOptions options) : options_(std::move(options)), pace_(options_.rewrites) {}
  ~ResolvConfDns() override { watch_.reset(); }

  Status SetDnsServers(std::uint32_t, std::span<const netaddr::Addr> servers) override {
    if (servers.empty()) {
      watch_.reset();
      std::lock_guard lock(mu_);
      ours_.clear();
      pace_ = Pace(options_.rewrites);
      return Restore(options_);
    }
    std::string contents = Contents(servers);
    // ours_ changes only on this thread. The watch answers whatever happened meanwhile.
    if (watch_ && contents == ours_) return Ok();
    {
      std::lock_guard lock(mu_);
      auto put = ours_.empty() ? PutFirst(std::move(contents)) : PutAgain(std::move(contents));
      if (!put) return put;
    }
    if (watch_) return Ok();
    // Without a watch the tunnel still works: only a rewrite by someone else goes unanswered.
    auto watch = FileWatch::Start(options_.resolv_conf, [this] { return Reclaim(); });
    if (!watch) return Ok();
    watch_ = std::move(*watch);
    // The watch starts after ours went in, so that it has no write of ours to read back (which
    // could catch the writer of a mounted file halfway); a rewrite in between is answered here.
    std::lock_guard lock(mu_);
    (void)AnswerNow();
    return Ok();
  }

 private:
  // Ours goes in where it was not: the file there now is the original.
  Status PutFirst(std::string contents) {
    // A backup left by a worker that crashed (the start's clean-up did not get the lock) goes
    // back, or is dropped, first: it is not the original of this file any more.
    if (ResolvConfBackupLeft(options_)) {
      if (auto restored = Restore(options_); !restored) return restored;
    }
    auto original = ReadOriginal(options_.resolv_conf);
    if (!original) return std::unexpected(original.error());
    if (auto kept = KeepOriginal(options_, *original); !kept) return kept;
    ::unlink(NextRecord(options_.backup_folder).c_str());
    if (auto recorded = ReplaceFile(Record(options_.backup_folder), contents, 0600); !recorded) return recorded;
    if (auto put = PutOurs(options_, contents); !put) return put;
    ours_ = std::move(contents);
    return Ok();
  }

  // Ours is in place and changes, or is written again where the watch could not start: a rewrite
  // not answered yet is kept first, and the record names the new text before it goes in.
  Status PutAgain(std::string contents) {
    if (contents == ours_) return AnswerNow();
    auto now = ReadOriginal(options_.resolv_conf);
    if (!now) return std::unexpected(now.error());
    if (Theirs(*now)) {
      if (auto kept = KeepTheirs(options_, *now); !kept) return kept;
    }
    const std::string next = NextRecord(options_.backup_folder);
    if (auto recorded = ReplaceFile(next, contents, 0600); !recorded) return recorded;
    if (auto put = PutOurs(options_, contents); !put) {
      ::unlink(next.c_str());
      return put;
    }
    ours_ = std::move(contents);
    pace_.Settled();
    if (::rename(next.c_str(), Record(options_.backup_folder).c_str()) != 0) return FailErrno("cannot replace record");
    return SyncFolder(next);
  }

  // mu_: keeps someone else's file found in place of ours, and writes ours again.
  Status AnswerNow() {
    auto now = ReadOriginal(options_.resolv_conf);
    if (!now) return std::unexpected(now.error());
    if (!Theirs(*now)) return Ok();
    if (auto kept = KeepTheirs(options_, *now); !kept) return kept;
    return PutOurs(options_, ours_);
  }

  // mu_: whether `now` is someone else's file (a missing one is left alone).
  bool Theirs(const Original& now) const {
    return now.kind != Original::Kind::kMissing && !(now.kind == Original::Kind::kFile && now.text == ours_);
  }

  // Someone may have written their resolv.conf over ours: theirs becomes the original at once, and
  // ours goes back in at the pace of Pace. Our own writes come here too and change nothing.
  // Returns when to look again for an answer put off.
  std::optional<Clock::time_point> Reclaim() {
    std::lock_guard lock(mu_);
    if (ours_.empty()) return std::nullopt;
    auto now = ReadOriginal(options_.resolv_conf);
    // Nothing to answer: ours is there, or no file (left alone), or one we cannot read or keep.
    if (!now || !Theirs(*now) || !KeepTheirs(options_, *now)) {
      pace_.Settled();
      return std::nullopt;
    }
    Clock::time_point at = Clock::now();
    if (Clock::time_point due = pace_.Due(at); due > at) return due;
    (void)PutOurs(options_, ours_);
    pace_.Answered(at);
    return std::nullopt;
  }

  const DnsOptions options_;
  std::mutex mu_;
  std::string ours_;  // mu_ (written on the caller's thread only); empty while ours is not in place
  Pace pace_;         // mu_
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
