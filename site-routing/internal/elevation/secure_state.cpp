/*
 * Walks from a given root down to Ostrevane/Users/<uid>, opening each level relative to the
 * descriptor of the one above without following links. Missing levels are created as root with
 * mode 0700, and each level is refused unless it is root-owned with no group, other or
 * extended-ACL access. The root itself is only checked for being a real root-owned directory. In
 * the user folder the journal and its marker are created with their initial text when absent, or
 * opened read-only and checked when present, and every descriptor is kept in the result in opening
 * order.
 */
#include "site-routing/internal/elevation/secure_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace ostrevane::elevation {

namespace {

bool HasExtendedAcl(int fd) {
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    // With a zero size fgetxattr only reports the value's length, so any non-negative result means
    // the ACL attribute exists; every error, not only a missing attribute, counts as no ACL.
    if (::fgetxattr(fd, name, nullptr, 0) >= 0) return true;
  }
  return false;
}

bool CanonicalUid(const std::string& text) {
  std::uint32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only the canonical decimal form passes: "0" and "1000" do, while "", "01", "+1", "1x" and
  // values beyond 32 bits fail, because all text must be consumed without error and the value must
  // print back identically.
  return !text.empty() && err == std::errc() && end == text.data() + text.size() && std::to_string(value) == text;
}

// Opens one level without following a link, creating it when asked, and checks it.
Result<UniqueFd> OpenLevel(int parent, const char* name, bool create, bool only_owner) {
  // errno is read below only when mkdirat was called and failed; after our own mkdirat the owner
  // and mode are set explicitly, so the umask cannot loosen them.
  if (create && ::mkdirat(parent, name, 0700) == 0) {
    UniqueFd made(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made || ::fchown(made.get(), 0, 0) != 0 || ::fchmod(made.get(), 0700) != 0) {
      return FailErrno("state directory unavailable");
    }
  } else if (create && errno != EEXIST) {
    return FailErrno("state directory unavailable");
  }
  // O_NOFOLLOW makes a link as the last component fail with ELOOP and O_DIRECTORY makes a
  // non-directory fail with ENOTDIR; both are reported as untrusted rather than unavailable.
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return Fail("untrusted state directory");
    return FailErrno("state directory unavailable");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailErrno("state directory unavailable");
  if (!S_ISDIR(st.st_mode)) return Fail("untrusted state directory");
  if (st.st_uid != 0) return Fail("untrusted state owner");
  // The root level only needs to be a root-owned directory; its mode and ACL are not checked.
  if (only_owner) return fd;
  if ((st.st_mode & 077) != 0) return Fail("unprotected state ACL");
  if (HasExtendedAcl(fd.get())) return Fail("invalid state ACL");
  return fd;
}

Result<UniqueFd> OpenMappingFile(int dir, const char* name, const char* initial) {
  // O_EXCL decides the branch: a fresh file is created and written, an existing one lands in the
  // EEXIST branch and is never written.
  UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd) {
    const std::size_t size = std::strlen(initial);
    if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0600) != 0) return FailErrno("state file unavailable");
    ssize_t written = ::write(fd.get(), initial, size);
    if (written < 0) return FailErrno("state write failed");
    // A short write is not retried; it fails the whole start.
    if (static_cast<std::size_t>(written) != size) return Fail("incomplete state write");
    if (::fsync(fd.get()) != 0) return FailErrno("state write failed");
  } else if (errno == EEXIST) {
    // Opened read-only so existing contents are never touched; O_NONBLOCK keeps the open of a
    // planted FIFO from blocking, and S_ISREG below then rejects it.
    fd.Reset(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ELOOP) return Fail("invalid mapping file");
      return FailErrno("state file unavailable");
    }
  } else {
    return FailErrno("state file unavailable");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailErrno("state file unavailable");
  // A link count other than one rejects a hard link to a file elsewhere.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Fail("invalid mapping file");
  if (st.st_uid != 0) return Fail("untrusted mapping owner");
  if ((st.st_mode & 077) != 0 || HasExtendedAcl(fd.get())) return Fail("invalid mapping ACL");
  return fd;
}

bool ExistsIn(int dir, const char* name) {
  struct stat st {};
  // Without following links, a dangling symlink still counts as existing.
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<SecureState> secureStatePath(const std::string& root, const std::string& uid_text) {
  if (!CanonicalUid(uid_text)) return Fail("invalid user identity");
  SecureState state;
  // A relative root resolves against the working directory.
  auto level0 = OpenLevel(AT_FDCWD, root.c_str(), false, true);
  if (!level0) return std::unexpected(level0.error());
  state.handles.push_back(std::move(*level0));
  for (const std::string& name : {std::string("Ostrevane"), std::string("Users"), uid_text}) {
    auto level = OpenLevel(state.handles.back().get(), name.c_str(), true, false);
    if (!level) return std::unexpected(level.error());
    state.handles.push_back(std::move(*level));
  }
  const int dir = state.handles.back().get();
  // A marker with no journal is refused rather than starting over with a fresh journal.
  if (!ExistsIn(dir, "site-map-v2.jsonl") && ExistsIn(dir, "site-map-created")) return Fail("previous mapping missing");
  // The journal is created before the marker, so a start interrupted between the two leaves a
  // journal without a marker, which the check above accepts.
  for (auto [name, initial] : {std::pair{"site-map-v2.jsonl", kJournalInitial}, std::pair{"site-map-created", kMarkerInitial}}) {
    auto file = OpenMappingFile(dir, name, initial);
    if (!file) return std::unexpected(file.error());
    state.handles.push_back(std::move(*file));
  }
  // Built only after every check has passed; the handles are root, Ostrevane, Users, the uid
  // folder, the journal and the marker.
  state.path = root + "/Ostrevane/Users/" + uid_text;
  return state;
}

}  // namespace ostrevane::elevation
