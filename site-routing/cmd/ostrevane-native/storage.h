#pragma once

// The protected per-user state store: one sealed JSON file, user-state.dpapi, in the folder
// Ostrevane of the user's data root, replaced atomically on every change and never overwritten
// once it was found unreadable.
//
// One store per broker process. Its lock serialises every reader and writer of the state and
// every write of the file, and is held across the protection call and the disk write. While the
// store exists the process also holds an exclusive lock on the folder's user-state.lock, so two
// brokers of one user never overwrite each other's writes.
//
// The file is read (or first written) on a thread of the store's own: its key may have to come
// from the desktop's keyring, which can take as long as the user needs to answer an unlock prompt
// (bounded by the protector). Readers and writers wait for that load; the broker's loop does not.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/protect/protect.h"
#include "site-routing/cmd/ostrevane-native/user_state.h"

namespace ostrevane::native {

inline constexpr std::size_t kMaxStateJsonBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxProtectedBytes = 12 * 1024 * 1024;
inline constexpr char kUnreadableStateText[] = "private state could not be read; it was not overwritten";

struct StoreOptions {
  std::string data_home;                          // the user's data root; the store lives in data_home/Ostrevane
  platform::protect::DataProtector* protector;    // outlives the store
  std::string entropy;                            // the 31-byte phrase given to data protection
  std::chrono::milliseconds lock_wait{10000};     // how long to wait for another broker to let go
};

class SecureStore {
 public:
  // openStore. Fails when the folder cannot be made or is redirected (itself a link, or reached
  // through a link of another user), or when another process keeps the state locked. The load
  // then goes on in the background: an unreadable file latches the read error for this process,
  // and so does a first state that cannot be written, with the write's error (IsUnreadableState
  // tells the two apart).
  static Result<std::unique_ptr<SecureStore>> Open(const StoreOptions& options);
  ~SecureStore();

  // Runs the mutator under the lock and writes the file. When the mutator or the write fails the
  // state is put back exactly as it was and the file is untouched.
  Status Change(const std::function<Status(UserState&)>& mutator);

  // Runs the reader on the state under the lock, or fails with the latched read error. This and
  // every other access wait for the load to end.
  template <typename F>
  auto Read(F&& reader) const -> Result<std::invoke_result_t<F, const UserState&>> {
    std::unique_lock lock(mu_);
    waitLoaded(lock);
    if (readError_) return std::unexpected(*readError_);
    return reader(state_);
  }

  std::optional<Error> ReadError() const {
    std::unique_lock lock(mu_);
    waitLoaded(lock);
    return readError_;
  }
  // The folder's real path: the store works there, whatever links led to it.
  const std::string& dir() const { return dir_; }

 private:
  SecureStore(std::string dir, const StoreOptions& options, UniqueFd lock);
  Status persistLocked();
  Result<std::vector<std::uint8_t>> dpapi(std::span<const std::uint8_t> data, bool unprotect);
  void load();
  Status loadOrCreate();
  void waitLoaded(std::unique_lock<std::mutex>& lock) const {
    loadedCv_.wait(lock, [this] { return loaded_; });
  }

  const std::string dir_;
  platform::protect::DataProtector* const protector_;
  const std::string entropy_;
  const UniqueFd folderLock_;
  mutable std::mutex mu_;
  UserState state_;                  // guarded by mu_
  std::optional<Error> readError_;   // guarded by mu_; once set never cleared
  bool loaded_ = false;              // guarded by mu_
  mutable std::condition_variable loadedCv_;
  std::thread loader_;
};

// Whether a key opens the state file under data_home (true while there is none): what the
// broker's protector asks before a key file may take the place of the keyring's key.
platform::protect::KeyCheck StateKeyCheck(std::string data_home, std::string entropy);

// True when the latched error is a state file found unreadable, not a first state that could not
// be written.
bool IsUnreadableState(const Error& error);

// A random version-4 UUID in lower-case hex, 8-4-4-4-12.
Result<std::string> NewInstallationId();

}  // namespace ostrevane::native
