#pragma once

// Protection of per-user secrets at rest. Protect seals data so that only the same user on the
// same machine can open it again with the same entropy phrase; a changed byte, another user's
// key or another phrase makes Unprotect fail.

#include <cstdint>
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

// The key file of the current user: $XDG_CONFIG_HOME/Ostrevane/state.key.
Result<std::string> DefaultKeyPath();

}  // namespace ostrevane::platform::protect
