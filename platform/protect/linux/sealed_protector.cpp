/*
 * Seals and opens data with AES-256-GCM through OpenSSL's EVP calls, with the entropy phrase as
 * associated data. Protect and Unprotect get the key from key(), which asks the subclass's
 * fetchKey and keeps the first key it returns; Opens tries a given key without that cache.
 */
#include "platform/protect/linux/sealed_protector.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/crypto/crypto.h"

namespace ostrevane::platform::protect {

namespace {

// First byte of every sealed buffer; wellFormed refuses any other.
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

bool seal(const StateKey& key, std::span<const std::uint8_t> nonce, std::string_view aad,
          std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // GCM adds no padding: the cipher text is as long as plain, Final adds nothing, and the tag goes
  // right after it in out.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool open(const StateKey& key, std::span<const std::uint8_t> nonce, std::string_view aad,
          std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  // Callers check wellFormed first, so sealed holds at least the 16 tag bytes and body cannot
  // wrap.
  std::size_t body = sealed.size() - kTagBytes;
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy_n(sealed.data() + body, kTagBytes, tag.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

Result<std::vector<std::uint8_t>> SealedProtector::Protect(std::span<const std::uint8_t> data, std::string_view entropy) {
  auto k = key(true);
  if (!k) return std::unexpected(k.error());
  // Format byte, nonce, cipher text, tag: 10 bytes of data give 1 + 12 + 10 + 16 = 39 bytes.
  std::vector<std::uint8_t> out(1 + kNonceBytes + data.size() + kTagBytes);
  out[0] = kFormat;
  std::span<std::uint8_t> nonce(out.data() + 1, kNonceBytes);
  if (auto st = crypto::RandomBytes(nonce); !st) return std::unexpected(st.error());
  if (!seal(*k, nonce, entropy, data, std::span(out).subspan(1 + kNonceBytes))) return Fail("protect failed");
  return out;
}

namespace {

// At least 29 bytes, which is the sealing of empty data.
bool wellFormed(std::span<const std::uint8_t> data) { return data.size() >= 1 + kNonceBytes + kTagBytes && data[0] == kFormat; }

bool openInto(const StateKey& key, std::span<const std::uint8_t> data, std::string_view entropy, std::vector<std::uint8_t>& out) {
  // 39 bytes in leave 39 - 29 = 10 bytes of plain text.
  out.resize(data.size() - 1 - kNonceBytes - kTagBytes);
  return open(key, data.subspan(1, kNonceBytes), entropy, data.subspan(1 + kNonceBytes), out);
}

}  // namespace

Result<std::vector<std::uint8_t>> SealedProtector::Unprotect(std::span<const std::uint8_t> data, std::string_view entropy) {
  if (!wellFormed(data)) return Fail("invalid protected data");
  auto k = key(false);
  if (!k) return std::unexpected(k.error());
  std::vector<std::uint8_t> out;
  if (!openInto(*k, data, entropy, out)) return Fail("protected data could not be opened");
  return out;
}

bool SealedProtector::Opens(const StateKey& key, std::span<const std::uint8_t> sealed, std::string_view entropy) {
  std::vector<std::uint8_t> out;
  return wellFormed(sealed) && openInto(key, sealed, entropy, out);
}

Result<StateKey> SealedProtector::key(bool create) {
  // The lock is held across fetchKey, so concurrent first calls fetch once; a failure is not kept,
  // and the next call tries again.
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  auto k = fetchKey(create);
  if (k) key_ = *k;
  return k;
}

}  // namespace ostrevane::platform::protect
