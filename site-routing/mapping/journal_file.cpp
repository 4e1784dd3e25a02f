/*
 * Does the journal's file I/O with raw POSIX calls, and each path is opened without following a
 * final symbolic link. ReadJournal gives OpenMapping the whole text to decode, or nothing when the
 * file is missing. CreateJournal writes a fresh header under O_EXCL. AppendRecord adds one encoded
 * record and rolls the file back when that fails. CreateJournal and WriteMarker also fsync the
 * containing folder so the new directory entry lasts; AppendRecord only flushes the file, which
 * already exists.
 */
#include "site-routing/mapping/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.h"
#include "site-routing/mapping/journal_format.h"

namespace ostrevane::siterouting::journal {
namespace {

// Loops because write may take fewer bytes than asked. EINTR retries, and a zero-byte write is
// reported as kShortWrite instead of looping for ever.
Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno("write mapping journal");
    if (n == 0) return Fail(Error::OfKind(ErrorKind::kShortWrite));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// For "/site-map-v2.jsonl" the slash is at 0, so the root "/" is returned rather than the empty
// result of substr(0, 0).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
  UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or flushed is passed over silently; the callers have already
  // flushed the file itself.
  if (folder) (void)::fsync(folder.get());
}

}  // namespace

Result<std::optional<std::string>> ReadJournal(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return FailErrno("open mapping journal");
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return FailErrno("stat mapping journal");
  // Refuses by the stat size before allocating or reading, so an oversized file, even a sparse
  // one, is never read.
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return Fail("mapping file too large");

  // Read one byte past the limit so a file that grew since the stat is still caught.
  std::string text(kMaxFileBytes + 1, '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno("read mapping journal");
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  // Only true when the file grew after the stat; `filled` can reach at most kMaxFileBytes + 1.
  if (filled > kMaxFileBytes) return Fail("mapping file too large");
  text.resize(filled);
  return std::optional<std::string>(std::move(text));
}

Status CreateJournal(const std::string& path) {
  // O_EXCL makes this fail with EEXIST on an existing file, which CreateMappingJournal counts as
  // success.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return FailErrno("create mapping journal");
  Status written = WriteAll(fd.get(), kHeader);
  if (written && ::fsync(fd.get()) != 0) written = FailErrno("sync mapping journal");
  if (!written) {
    (void)::unlink(path.c_str());
    return written;
  }
  // The folder is flushed only after the file's own contents are on disk, so a lasting entry never
  // points at an unflushed header.
  SyncFolder(path);
  return Ok();
}

Status AppendRecord(const std::string& path, std::string_view line) {
  // There is no O_CREAT, so a journal removed while open makes the append fail instead of starting
  // a file with no header.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return FailErrno("open mapping journal");
  struct stat st;
  // The size before the append is the point the file is cut back to on failure.
  if (::fstat(fd.get(), &st) != 0) return FailErrno("stat mapping journal");

  Status result;
  const ssize_t n = ::write(fd.get(), line.data(), line.size());
  if (n < 0) {
    result = FailErrno("write mapping journal");
  } else if (static_cast<size_t>(n) != line.size()) {
    result = Fail(Error::OfKind(ErrorKind::kShortWrite).Wrap("write mapping journal"));
  } else if (::fsync(fd.get()) != 0) {
    result = FailErrno("sync mapping journal");
  }
  if (!result) {
    // Whatever part of the record reached the file is cut away again; if even that fails the
    // next open refuses the journal rather than reading a torn record.
    if (::ftruncate(fd.get(), st.st_size) == 0) (void)::fsync(fd.get());
  }
  return result;
}

Status WriteMarker(const std::string& path) {
  // O_TRUNC replaces any earlier content, so writing the marker twice still leaves exactly "1\n".
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return FailErrno("create mapping marker");
  if (auto written = WriteAll(fd.get(), "1\n"); !written) return written;
  if (::fsync(fd.get()) != 0) return FailErrno("sync mapping marker");
  SyncFolder(path);
  return Ok();
}

}  // namespace ostrevane::siterouting::journal
