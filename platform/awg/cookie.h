#pragma once

// MAC1, MAC2 and cookie replies, the handshake's defence against floods. CookieChecker is the
// responder's side (one per device), CookieGenerator the initiator's (one per peer). Both lock
// internally and may be used from any thread.

#include <array>
#include <chrono>
#include <mutex>
#include <span>

#include "platform/awg/crypto.h"
#include "platform/awg/endpoint.h"
#include "platform/base/clock.h"

namespace ostrevane::platform::awg {

constexpr auto kCookieRefreshTime = std::chrono::seconds(120);

class CookieChecker {
 public:
  explicit CookieChecker(Clock& clock) : clock_(clock) {}
  void SetLocalKey(const Key& public_key);

  // msg is the de-padded message; mac1 sits at mac1_offset and mac2 right after it.
  bool CheckMac1(std::span<const std::uint8_t> msg, std::size_t mac1_offset) const;
  bool CheckMac2(std::span<const std::uint8_t> msg, std::size_t mac1_offset, const Endpoint& source);
  // The 64-byte reply to `msg` (type left 0 for the caller to draw).
  void CreateReply(std::span<const std::uint8_t> msg, std::size_t mac1_offset, std::uint32_t receiver_index,
                   const Endpoint& source, std::uint8_t* out);

 private:
  Mac cookieFor(const Endpoint& source);

  Clock& clock_;
  mutable std::mutex mu_;
  Hash mac1_key_{};
  Key cookie_key_{};
  Key secret_{};
  Clock::TimePoint secret_born_{};
  bool secret_set_ = false;
};

class CookieGenerator {
 public:
  explicit CookieGenerator(Clock& clock) : clock_(clock) {}
  void SetRemoteKey(const Key& public_key);

  // Writes mac1 and (with a fresh cookie) mac2 into msg, the de-padded message.
  void AddMacs(std::span<std::uint8_t> msg, std::size_t mac1_offset);
  // Decrypts a cookie reply aimed at the last message we MAC'd; false when it does not fit.
  bool ConsumeReply(std::span<const std::uint8_t> reply);

 private:
  Clock& clock_;
  std::mutex mu_;
  Hash mac1_key_{};
  Key cookie_key_{};
  Mac last_mac1_{};
  bool have_last_mac1_ = false;
  Mac cookie_{};
  Clock::TimePoint cookie_born_{};
  bool have_cookie_ = false;
};

}  // namespace ostrevane::platform::awg
