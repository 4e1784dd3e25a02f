/*
 * Computes and checks the two MACs on handshake messages and builds and opens the encrypted cookie
 * reply. Both sides derive their keys from one public key through deriveKeys: CookieChecker uses
 * the local key and CookieGenerator uses the peer's. The checker verifies mac1 with its key. It
 * verifies mac2 against a cookie, which is a keyed hash of the sender's address and port under a
 * random secret renewed after kCookieRefreshTime. CreateReply seals that cookie bound to the
 * message's mac1. The generator keeps the mac1 it last wrote, so ConsumeReply opens a reply only
 * for that message and later messages carry mac2 while the cookie is fresh.
 */
#include "platform/awg/cookie.h"

#include <cstring>
#include <string_view>

namespace ostrevane::platform::awg {

namespace {

Bytes label(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Both keys hash a fixed 8-byte label followed by the public key. The checker and the generator
// run this on the same key, from opposite ends, so they arrive at equal keys.
void deriveKeys(const Key& public_key, Hash& mac1_key, Key& cookie_key) {
  mac1_key = Blake2s({label("mac1----"), public_key});
  Hash c = Blake2s({label("cookie--"), public_key});
  // Hash and Key are both 32 bytes, so the whole digest becomes the cookie key.
  std::memcpy(cookie_key.data(), c.data(), cookie_key.size());
}

}  // namespace

void CookieChecker::SetLocalKey(const Key& public_key) {
  std::lock_guard lock(mu_);
  deriveKeys(public_key, mac1_key_, cookie_key_);
}

// msg must hold at least off + kMacSize bytes. mac1 covers everything before off.
bool CookieChecker::CheckMac1(std::span<const std::uint8_t> msg, std::size_t off) const {
  Hash key;
  {
    std::lock_guard lock(mu_);
    // The key is copied under the lock so the MAC runs unlocked. A concurrent SetLocalKey then
    // affects only later checks.
    key = mac1_key_;
  }
  Mac mac = Blake2sMac(key, {msg.first(off)});
  return ConstantTimeEqual(mac, msg.subspan(off, kMacSize));
}

// The caller must hold mu_. The secret is drawn on first use and redrawn once more than
// kCookieRefreshTime has passed, so a cookie from an older secret stops matching.
Mac CookieChecker::cookieFor(const Endpoint& source) {
  auto now = clock_.Now();
  if (!secret_set_ || now - secret_born_ > kCookieRefreshTime) {
    RandomBytes(secret_);
    secret_born_ = now;
    secret_set_ = true;
  }
  // The port goes in big-endian, so 51820 becomes 0xCA 0x6C. Only addr_len bytes of the address
  // enter the MAC.
  std::uint8_t port[2] = {static_cast<std::uint8_t>(source.port() >> 8), static_cast<std::uint8_t>(source.port())};
  return Blake2sMac(secret_, {Bytes(source.bytes().data(), source.addr_len()), Bytes(port, 2)});
}

bool CookieChecker::CheckMac2(std::span<const std::uint8_t> msg, std::size_t off, const Endpoint& source) {
  Mac cookie;
  {
    std::lock_guard lock(mu_);
    cookie = cookieFor(source);
  }
  // mac2 covers the message up to and including mac1, so msg must hold off + 2 * kMacSize bytes.
  Mac mac = Blake2sMac(cookie, {msg.first(off + kMacSize)});
  return ConstantTimeEqual(mac, msg.subspan(off + kMacSize, kMacSize));
}

void CookieChecker::CreateReply(std::span<const std::uint8_t> msg, std::size_t off, std::uint32_t receiver_index,
                                const Endpoint& source, std::uint8_t* out) {
  // The reply is 64 bytes: a 4-byte type left zero, the receiver index in host byte order, a
  // 24-byte random nonce at 8, and at 32 the 16-byte cookie plus its 16-byte tag.
  std::memset(out, 0, 4);
  std::memcpy(out + 4, &receiver_index, 4);
  std::array<std::uint8_t, 24> nonce;
  RandomBytes(nonce);
  std::memcpy(out + 8, nonce.data(), nonce.size());
  std::lock_guard lock(mu_);
  Mac cookie = cookieFor(source);
  // The message's mac1 is the associated data, so the reply opens only for the message it answers.
  XSeal(cookie_key_, nonce, cookie, msg.subspan(off, kMacSize), out + 32);
}

void CookieGenerator::SetRemoteKey(const Key& public_key) {
  std::lock_guard lock(mu_);
  deriveKeys(public_key, mac1_key_, cookie_key_);
  // A cookie or a remembered mac1 under the old key would no longer match, so both are forgotten.
  have_cookie_ = false;
  have_last_mac1_ = false;
}

void CookieGenerator::AddMacs(std::span<std::uint8_t> msg, std::size_t off) {
  std::lock_guard lock(mu_);
  Mac mac1 = Blake2sMac(mac1_key_, {msg.first(off)});
  std::memcpy(msg.data() + off, mac1.data(), kMacSize);
  last_mac1_ = mac1;
  have_last_mac1_ = true;
  // A cookie older than kCookieRefreshTime is no longer used. mac2 is then zero-filled rather than
  // left as it was.
  if (have_cookie_ && clock_.Now() - cookie_born_ < kCookieRefreshTime) {
    Mac mac2 = Blake2sMac(cookie_, {msg.first(off + kMacSize)});
    std::memcpy(msg.data() + off + kMacSize, mac2.data(), kMacSize);
  } else {
    std::memset(msg.data() + off + kMacSize, 0, kMacSize);
  }
}

bool CookieGenerator::ConsumeReply(std::span<const std::uint8_t> reply) {
  std::lock_guard lock(mu_);
  if (!have_last_mac1_) return false;
  std::array<std::uint8_t, 24> nonce;
  std::memcpy(nonce.data(), reply.data() + 8, nonce.size());
  Mac cookie;
  // The reply's AD must be the mac1 last written by AddMacs. On a failed open nothing changes, so
  // a later valid reply still works.
  if (!XOpen(cookie_key_, nonce, reply.subspan(32, kMacSize + kTagSize), last_mac1_, cookie.data())) return false;
  cookie_ = cookie;
  cookie_born_ = clock_.Now();
  have_cookie_ = true;
  // Clearing the flag makes a second reply to the same message fail until AddMacs runs again.
  have_last_mac1_ = false;
  return true;
}

}  // namespace ostrevane::platform::awg
