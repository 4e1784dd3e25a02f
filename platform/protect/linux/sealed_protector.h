#pragma once

// AES-256-GCM sealing shared by the protectors: a format byte, a random 12-byte nonce, the
// cipher text and its 16-byte tag; the entropy phrase is the associated data. Where the key
// comes from is the subclass's business; the first key obtained is kept for the process.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/protect/protect.h"

namespace ostrevane::platform::protect {

using StateKey = std::array<std::uint8_t, 32>;

class SealedProtector : public DataProtector {
 public:
  Result<std::vector<std::uint8_t>> Protect(std::span<const std::uint8_t> data, std::string_view entropy) final;
  Result<std::vector<std::uint8_t>> Unprotect(std::span<const std::uint8_t> data, std::string_view entropy) final;

  // True when `key` opens data sealed as Protect seals it.
  static bool Opens(const StateKey& key, std::span<const std::uint8_t> sealed, std::string_view entropy);

 protected:
  // The key, made when `create` is set and none exists yet. A missing key is made only when
  // protecting: nothing protected can exist without it.
  virtual Result<StateKey> fetchKey(bool create) = 0;

 private:
  Result<StateKey> key(bool create);

  std::mutex mu_;
  std::optional<StateKey> key_;  // guarded by mu_
};

}  // namespace ostrevane::platform::protect
