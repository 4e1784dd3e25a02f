/*
 * Implements the handshake and transport primitives over OpenSSL libcrypto, plus the randomness
 * they draw on. getrandom feeds keys and secrets directly. The wire-only helpers serve bytes from
 * a 4096-byte per-thread buffer refilled from it, and both range helpers share one rejection
 * sampler. BLAKE2s and its keyed form go through EVP with their algorithm objects fetched once,
 * and HMAC is built by hand on the digest and drives the KDF chain. Aead keeps one
 * ChaCha20-Poly1305 context, and XSeal and XOpen turn a 24-byte nonce into a subkey with the local
 * HChaCha20 before taking the same path.
 */
#include "platform/awg/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ostrevane::platform::awg {

void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

// Differing sizes return false at once. Only the content comparison runs in constant time.
bool ConstantTimeEqual(Bytes a, Bytes b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

// Every byte is ORed in with no early exit. An empty span counts as zero.
bool IsZero(Bytes data) {
  std::uint8_t acc = 0;
  for (auto b : data) acc |= b;
  return acc == 0;
}

// getrandom may return fewer bytes than asked or fail with a non-positive result. The loop
// continues from where it stopped until every byte is filled.
void RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

std::uint32_t RandomU32() {
  std::uint32_t v;
  RandomBytes({reinterpret_cast<std::uint8_t*>(&v), sizeof(v)});
  return v;
}

namespace {

// Rejection sampling for a uniform value in [lo, hi]. When lo >= hi the result is lo, so a
// reversed range does not throw.
template <typename Source>
std::uint32_t inRange(std::uint32_t lo, std::uint32_t hi, Source draw) {
  if (lo >= hi) return lo;
  // The span is computed in 64 bits so that [0, UINT32_MAX] gives 2^32 without wrapping.
  std::uint64_t span = std::uint64_t(hi) - lo + 1;
  // limit is the largest multiple of span at or below 2^32, and draws at or above it are redrawn
  // to avoid modulo bias. For [10, 12], span is 3 and 2^32 % 3 = 1, so only 4294967295 is redrawn.
  // For the full range limit is 2^32 and nothing is redrawn.
  std::uint64_t limit = (std::uint64_t(1) << 32) - ((std::uint64_t(1) << 32) % span);
  for (;;) {
    std::uint64_t v = draw();
    if (v < limit) return lo + static_cast<std::uint32_t>(v % span);
  }
}

struct WireRandomBuffer {
  std::array<std::uint8_t, 4096> bytes;
  // Starting at the end forces a refill on the first call in each thread.
  std::size_t used = sizeof(bytes);
};

}  // namespace

std::uint32_t RandomInRange(std::uint32_t lo, std::uint32_t hi) { return inRange(lo, hi, RandomU32); }

void WireRandomBytes(std::span<std::uint8_t> out) {
  thread_local WireRandomBuffer buffer;
  // Requests larger than the buffer go straight to the system. Each buffered byte is handed out
  // once.
  if (out.size() > buffer.bytes.size()) return RandomBytes(out);
  std::size_t done = 0;
  while (done < out.size()) {
    if (buffer.used == buffer.bytes.size()) {
      RandomBytes(buffer.bytes);
      buffer.used = 0;
    }
    // A request can straddle a refill. With 2 bytes left and 4 asked, it copies 2, refills, and
    // copies 2 more.
    std::size_t n = std::min(out.size() - done, buffer.bytes.size() - buffer.used);
    std::memcpy(out.data() + done, buffer.bytes.data() + buffer.used, n);
    buffer.used += n;
    done += n;
  }
}

std::uint32_t WireRandomInRange(std::uint32_t lo, std::uint32_t hi) {
  return inRange(lo, hi, [] {
    std::uint32_t v;
    WireRandomBytes({reinterpret_cast<std::uint8_t*>(&v), sizeof(v)});
    return v;
  });
}

namespace {

const EVP_MD* blake2sMd() {
  // Function-local statics are set once, even with concurrent first calls, so every later call
  // reuses the same algorithm object.
  static const EVP_MD* md = EVP_blake2s256();
  return md;
}

EVP_MAC* blake2sMacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
  return mac;
}

}  // namespace

Hash Blake2s(std::initializer_list<Bytes> parts) {
  Hash out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, blake2sMd(), nullptr);
  for (auto p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

Mac Blake2sMac(Bytes key, std::initializer_list<Bytes> parts) {
  Mac out{};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(blake2sMacAlgorithm());
  // OpenSSL's BLAKE2s MAC defaults to a 32-byte output, so the size is set to 16 to fit Mac.
  std::size_t size = kMacSize;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, key.data(), key.size(), params);
  for (auto p : parts) EVP_MAC_update(ctx, p.data(), p.size());
  std::size_t len = 0;
  EVP_MAC_final(ctx, out.data(), &len, out.size());
  EVP_MAC_CTX_free(ctx);
  return out;
}

Hash HmacBlake2s(Bytes key, std::initializer_list<Bytes> parts) {
  constexpr std::size_t kBlock = 64;
  std::array<std::uint8_t, kBlock> pad{};
  // HMAC over the 64-byte BLAKE2s block: a longer key is hashed first and a shorter one is
  // zero-padded to the block.
  if (key.size() > kBlock) {
    Hash k = Blake2s({key});
    std::memcpy(pad.data(), k.data(), k.size());
  } else {
    std::memcpy(pad.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, kBlock> ipad, opad;
  for (std::size_t i = 0; i < kBlock; ++i) {
    ipad[i] = pad[i] ^ 0x36;
    opad[i] = pad[i] ^ 0x5c;
  }
  // The result is H(opad ‖ H(ipad ‖ parts)), with one context re-initialised between the inner and
  // outer hashes.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, blake2sMd(), nullptr);
  EVP_DigestUpdate(ctx, ipad.data(), ipad.size());
  for (auto p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  Hash inner{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, inner.data(), &len);
  EVP_DigestInit_ex(ctx, blake2sMd(), nullptr);
  EVP_DigestUpdate(ctx, opad.data(), opad.size());
  EVP_DigestUpdate(ctx, inner.data(), inner.size());
  Hash out{};
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  // The padded key and the inner hash are key material and are wiped before returning.
  Wipe(pad);
  Wipe(ipad);
  Wipe(opad);
  Wipe(inner);
  return out;
}

void Kdf(const Hash& key, Bytes input, std::span<Hash> out) {
  // An HKDF-style chain: t1 = HMAC(prk, 0x01) and ti = HMAC(prk, t(i-1) ‖ i). An empty out writes
  // nothing.
  Hash prk = HmacBlake2s(key, {input});
  Hash prev{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The counter is one byte, so past 255 outputs it would wrap.
    std::uint8_t counter = static_cast<std::uint8_t>(i + 1);
    prev = i == 0 ? HmacBlake2s(prk, {Bytes(&counter, 1)}) : HmacBlake2s(prk, {prev, Bytes(&counter, 1)});
    out[i] = prev;
  }
  Wipe(prk);
  Wipe(prev);
}

Key GeneratePrivateKey() {
  Key k;
  RandomBytes(k);
  // X25519 clamping: byte 0 loses its low three bits, and byte 31 loses its top bit and gains bit
  // 6.
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  return k;
}

Key PublicKey(const Key& private_key) {
  Key out{};
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size());
  std::size_t len = out.size();
  // If the key object cannot be built, the result stays all zeros.
  if (pkey) EVP_PKEY_get_raw_public_key(pkey, out.data(), &len);
  EVP_PKEY_free(pkey);
  return out;
}

bool SharedSecret(const Key& private_key, const Key& public_key, Key& out) {
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size());
  EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), public_key.size());
  bool ok = false;
  // The context is created only when both keys were accepted. Each free below is given either a
  // valid object or null.
  EVP_PKEY_CTX* ctx = priv && pub ? EVP_PKEY_CTX_new(priv, nullptr) : nullptr;
  std::size_t len = out.size();
  if (ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, pub) == 1 &&
      EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size())
    ok = !IsZero(out);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);
  // On any failure out is zeroed, so a partial secret never survives.
  if (!ok) Wipe(out);
  return ok;
}

// The cipher is set once here. Later inits pass a null cipher and keep it, changing only the key,
// nonce and direction.
Aead::Aead() : ctx_(EVP_CIPHER_CTX_new()) { EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, 1); }

Aead::~Aead() { EVP_CIPHER_CTX_free(ctx_); }

namespace {

void counterNonce(std::uint64_t counter, std::uint8_t* nonce) {
  std::memset(nonce, 0, 4);
  // Four zero bytes, then the counter little-endian. Counter 1 gives 00 00 00 00 01 00 00 00 00 00
  // 00 00.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

}  // namespace

bool Aead::Seal(const Key& key, std::uint64_t counter, Bytes plain, Bytes ad, std::uint8_t* out) {
  std::uint8_t nonce[12];
  counterNonce(counter, nonce);
  return SealNonce(key, nonce, plain, ad, out);
}

bool Aead::Open(const Key& key, std::uint64_t counter, Bytes cipher, Bytes ad, std::uint8_t* out) {
  std::uint8_t nonce[12];
  counterNonce(counter, nonce);
  return OpenNonce(key, nonce, cipher, ad, out);
}

bool Aead::SealNonce(const Key& key, const std::uint8_t* nonce12, Bytes plain, Bytes ad, std::uint8_t* out) {
  int len = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.data(), nonce12, 1) != 1) return false;
  // AD is fed with a null output buffer, and empty AD or plaintext skips its update.
  if (!ad.empty() && EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) return false;
  if (!plain.empty() && EVP_CipherUpdate(ctx_, out, &len, plain.data(), static_cast<int>(plain.size())) != 1) return false;
  if (EVP_CipherFinal_ex(ctx_, out + plain.size(), &len) != 1) return false;
  // The tag is written right after the ciphertext, so out holds plain.size() + kTagSize bytes.
  return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size()) == 1;
}

bool Aead::OpenNonce(const Key& key, const std::uint8_t* nonce12, Bytes cipher, Bytes ad, std::uint8_t* out) {
  if (cipher.size() < kTagSize) return false;
  std::size_t body = cipher.size() - kTagSize;
  std::uint8_t tag[kTagSize];
  // The tag is copied aside before decryption, so it is kept whatever is written into out.
  std::memcpy(tag, cipher.data() + body, kTagSize);
  int len = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.data(), nonce12, 0) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) return false;
  if (!ad.empty() && EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) return false;
  if (body > 0 && EVP_CipherUpdate(ctx_, out, &len, cipher.data(), static_cast<int>(body)) != 1) return false;
  // Final succeeds only when the tag verifies. On failure out may already hold unverified
  // plaintext.
  return EVP_CipherFinal_ex(ctx_, out + body, &len) == 1;
}

namespace {

inline std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarterRound(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

Key HChaCha20(const Key& key, const std::uint8_t* nonce16) {
  // Words 0 to 3 are the ChaCha constants, 4 to 11 the key little-endian, and 12 to 15 the 16-byte
  // nonce.
  std::uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = load32(key.data() + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32(nonce16 + 4 * i);
  // Ten passes of four column and four diagonal quarter-rounds make 20 rounds.
  for (int i = 0; i < 10; ++i) {
    quarterRound(x, 0, 4, 8, 12);
    quarterRound(x, 1, 5, 9, 13);
    quarterRound(x, 2, 6, 10, 14);
    quarterRound(x, 3, 7, 11, 15);
    quarterRound(x, 0, 5, 10, 15);
    quarterRound(x, 1, 6, 11, 12);
    quarterRound(x, 2, 7, 8, 13);
    quarterRound(x, 3, 4, 9, 14);
  }
  Key out;
  // HChaCha20 takes words 0 to 3 and 12 to 15 of the final state, without adding the input back
  // in.
  const int words[8] = {0, 1, 2, 3, 12, 13, 14, 15};
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(x[words[i]] >> (8 * b));
  Wipe(x, sizeof(x));
  return out;
}

bool XSeal(const Key& key, const std::array<std::uint8_t, 24>& nonce, Bytes plain, Bytes ad, std::uint8_t* out) {
  // The first 16 nonce bytes select the subkey. The last 8 go after four zero bytes to form the
  // 12-byte nonce.
  Key sub = HChaCha20(key, nonce.data());
  std::uint8_t n12[12] = {};
  std::memcpy(n12 + 4, nonce.data() + 16, 8);
  // A fresh context is made per call, so these functions share no cipher state with other Aead
  // objects.
  Aead aead;
  bool ok = aead.SealNonce(sub, n12, plain, ad, out);
  Wipe(sub);
  return ok;
}

bool XOpen(const Key& key, const std::array<std::uint8_t, 24>& nonce, Bytes cipher, Bytes ad, std::uint8_t* out) {
  Key sub = HChaCha20(key, nonce.data());
  std::uint8_t n12[12] = {};
  std::memcpy(n12 + 4, nonce.data() + 16, 8);
  Aead aead;
  bool ok = aead.OpenNonce(sub, n12, cipher, ad, out);
  Wipe(sub);
  return ok;
}

}  // namespace ostrevane::platform::awg
