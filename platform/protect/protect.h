#pragma once

// Protection of per-user secrets at rest. Protect seals data so that only the same user on the
// same machine can open it again with the same entropy phrase; a changed byte, another user's
// key or another phrase makes Unprotect fail.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace ostrevane::platform::protect {

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual Result<std::vector<std::uint8_t>> Protect(std::span<const std::uint8_t> data, std::string_view entropy) = 0;
  virtual Result<std::vector<std::uint8_t>> Unprotect(std::span<const std::uint8_t> data, std::string_view entropy) = 0;
};

// AES-256-GCM under a random 32-byte key kept in key_path (folder 0700, file 0600), made on first
// use; the entropy phrase is the associated data. The key is guarded by file permissions only.
std::unique_ptr<DataProtector> NewKeyFileProtector(std::string key_path);

// How long the keyring is waited for when it holds the key but is locked (the desktop asks the
// user to unlock it) or slow to answer; after that the key counts as unavailable for this run.
inline constexpr std::chrono::seconds kKeyringWait{60};

// Tries a candidate key on data sealed by a protector: true when it opens.
using SealedTrial = std::function<bool(std::span<const std::uint8_t> sealed, std::string_view entropy)>;
// Answers whether the key the trial holds opens what the protector's key guards, or true when
// nothing is sealed yet. Asked before a key found in one place is taken over one found in another.
using KeyCheck = std::function<bool(const SealedTrial& opens)>;

// The protector of the broker: the same sealing, with the key kept in the desktop's Secret
// Service (the login keyring) when one is reachable over the session bus. A key file at
// key_path moves into it only while the keyring holds no key of ours and `guarded` says the
// file's key opens the state; a key of ours in the keyring is never replaced. Only without a
// running Secret Service is the key file used as by NewKeyFileProtector; a key file that cannot
// be used (another owner's, of another size, a link) is passed over while one runs, and left
// where it is. A keyring that is locked or slow is never answered with a new key.
std::unique_ptr<DataProtector> NewSystemProtector(std::string key_path, KeyCheck guarded,
                                                  std::chrono::milliseconds keyring_wait = kKeyringWait);

// The key file of the current user: $XDG_CONFIG_HOME/Ostrevane/state.key.
Result<std::string> DefaultKeyPath();

}  // namespace ostrevane::platform::protect
