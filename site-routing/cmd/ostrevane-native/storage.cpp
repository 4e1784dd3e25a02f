/*
 * Holds the per-user state in a single sealed file. Open creates and resolves the folder, takes an
 * exclusive flock on the lock file, and starts a loader thread. The loader unseals and decodes the
 * file, or on a missing file creates a state with a new id and writes it. Every access takes mu_
 * and waits for loaded_. A failed load latches readError_, and from then on Read and Change refuse
 * and nothing is written. Change copies the state, runs the mutator, then seals and replaces the
 * file, restoring the copy on any failure. The destructor joins the loader.
 */
#include "site-routing/cmd/ostrevane-native/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/paths/paths.h"

namespace ostrevane::native {

namespace {

constexpr char kFolder[] = "Ostrevane";
constexpr char kStateFile[] = "user-state.dpapi";
constexpr char kLockFile[] = "user-state.lock";

// The lock file is opened without following a final link. The lock is held as long as the returned
// descriptor stays open. It polls every 50 ms until the deadline, so a zero wait means exactly one
// try.
Result<UniqueFd> lockFolder(const std::string& dir, std::chrono::milliseconds wait) {
  std::string path = dir + "/" + kLockFile;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return FailErrno("open state lock");
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    // EINTR is retried like a busy lock; any other error fails at once.
    if (errno != EWOULDBLOCK && errno != EINTR) return FailErrno("lock private state");
    if (std::chrono::steady_clock::now() >= deadline) return Fail("private state is in use by another process");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A byte view of the string's own storage, valid only while the string lives and is not modified.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The file is read afresh on every call. A missing file counts as success, any other read error as
// failure, and otherwise the trial with the store's entropy decides.
platform::protect::KeyCheck StateKeyCheck(std::string data_home, std::string entropy) {
  return [path = data_home + "/" + kFolder + "/" + kStateFile,
          entropy = std::move(entropy)](const platform::protect::SealedTrial& opens) {
    auto sealed = platform::fs::ReadFile(path, kMaxProtectedBytes);
    if (!sealed) return sealed.error().Is(ErrorKind::kNotFound);
    return opens(*sealed, entropy);
  };
}

// The test is an exact text comparison, so only the text loadOrCreate latches for an unreadable
// file matches. A failed first write does not.
bool IsUnreadableState(const Error& error) { return error.text() == kUnreadableStateText; }

// Draws 16 random bytes. The two lines below fix the UUID bits, then the 32 hex characters are cut
// at offsets 0, 8, 12, 16 and 20.
Result<std::string> NewInstallationId() {
  std::array<std::uint8_t, 16> b{};
  if (auto st = platform::crypto::RandomBytes(b); !st) return std::unexpected(st.error());
  // The high nibble of byte 6 becomes 4, the version.
  b[6] = (b[6] & 0x0F) | 0x40;
  // The top two bits of byte 8 become 10, so the first hex digit of the fourth group is 8, 9, a or
  // b.
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = platform::crypto::HexLower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

SecureStore::SecureStore(std::string dir, const StoreOptions& options, UniqueFd lock)
    : dir_(std::move(dir)), protector_(options.protector), entropy_(options.entropy), folderLock_(std::move(lock)) {}

Result<std::unique_ptr<SecureStore>> SecureStore::Open(const StoreOptions& options) {
  // An empty data home is refused before any folder is made.
  if (options.data_home.empty()) return Fail("user directory unavailable");
  std::string dir = options.data_home + "/" + kFolder;
  if (auto st = platform::fs::MakeDirs(dir, 0700); !st) return std::unexpected(st.error());
  // Links of root's or the user's own are the user's layout; the store works on the folder they
  // lead to.
  auto resolved = platform::paths::ResolveOwnFolder(dir);
  // Any failure to resolve is reported as a redirected folder.
  if (!resolved) return Fail("redirected private state directory");
  auto lock = lockFolder(*resolved, options.lock_wait);
  if (!lock) return std::unexpected(lock.error());
  std::unique_ptr<SecureStore> store(new SecureStore(*resolved, options, std::move(*lock)));
  // The thread gets a raw pointer. The destructor joins the thread, so it ends before the store is
  // destroyed.
  store->loader_ = std::thread([s = store.get()] { s->load(); });
  return store;
}

SecureStore::~SecureStore() {
  // A store destroyed right after Open waits here for the load to finish.
  if (loader_.joinable()) loader_.join();
}

void SecureStore::load() {
  // mu_ is held through the whole load, including the protector call, so every Read and Change
  // blocks until the load is done.
  std::lock_guard lock(mu_);
  // A first state that could not be written leaves nothing to read: the same latch, and the next
  // start tries again.
  if (auto st = loadOrCreate(); !st) readError_ = st.error();
  // loaded_ is set even when the load fails, so waiters wake and see readError_.
  loaded_ = true;
  loadedCv_.notify_all();
}

// The caller holds mu_.
Status SecureStore::loadOrCreate() {
  // Only a missing file creates a new state. Every other read error falls through to the
  // unreadable latch, and the file stays untouched.
  auto sealed = platform::fs::ReadFile(dir_ + "/" + kStateFile, kMaxProtectedBytes);
  if (!sealed && sealed.error().Is(ErrorKind::kNotFound)) {
    auto id = NewInstallationId();
    if (!id) return std::unexpected(id.error());
    state_.deviceId = *id;
    // readError_ is still empty here, so persistLocked writes. If the write fails, load latches
    // that error.
    return persistLocked();
  }
  // Starts as a failure, so both a read error and a failed unseal end in the unreadable latch.
  Result<UserState> decoded = Fail("unreadable");
  if (sealed) {
    if (auto plain = dpapi(*sealed, true)) {
      decoded = DecodeUserState(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), state_);
    }
  }
  // Version must be 1 and the id 16 to 128 bytes long; ids of 15 or 129 bytes latch. The latch is
  // set directly and Ok is returned, so load does not replace the unreadable text with another
  // error.
  if (!decoded || decoded->version != 1 || decoded->deviceId.size() < 16 || decoded->deviceId.size() > 128) {
    readError_ = Error(kUnreadableStateText);
    return Ok();
  }
  state_ = std::move(*decoded);
  return Ok();
}

Result<std::vector<std::uint8_t>> SecureStore::dpapi(std::span<const std::uint8_t> data, bool unprotect) {
  // Input and output sizes are both checked: empty or over kMaxProtectedBytes is refused.
  if (data.empty() || data.size() > kMaxProtectedBytes) return Fail("invalid protected state");
  auto out = unprotect ? protector_->Unprotect(data, entropy_) : protector_->Protect(data, entropy_);
  if (!out) return std::unexpected(out.error().Wrap("could not protect user state"));
  if (out->empty() || out->size() > kMaxProtectedBytes) return Fail("invalid protected state");
  return out;
}

Status SecureStore::persistLocked() {
  if (readError_) return std::unexpected(*readError_);
  // Compact output. With error_handler_t::replace, invalid UTF-8 is replaced instead of making
  // dump throw.
  std::string text = EncodeUserState(state_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Plain text is capped at 8 MiB. The sealed result must also stay within kMaxProtectedBytes,
  // which dpapi checks.
  if (text.size() > kMaxStateJsonBytes) return Fail("private state too large");
  auto sealed = dpapi(Bytes(text), false);
  if (!sealed) return std::unexpected(sealed.error());
  return platform::fs::ReplaceFile(dir_, kStateFile, *sealed, ".state-", ".part");
}

Status SecureStore::Change(const std::function<Status(UserState&)>& mutator) {
  std::unique_lock lock(mu_);
  // waitLoaded releases mu_ while it waits, then holds it again.
  waitLoaded(lock);
  if (readError_) return std::unexpected(*readError_);
  // The whole state is copied, so a change to any field can be rolled back.
  UserState before = state_;
  Status result = mutator(state_);
  if (result) result = persistLocked();
  // Both a refusing mutator and a failed seal or write restore the copy. The mutator's own error
  // is returned unchanged.
  if (!result) state_ = std::move(before);
  return result;
}

}  // namespace ostrevane::native
