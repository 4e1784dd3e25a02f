#pragma once

// The primitives of the Noise IKpsk2 handshake and the transport, over OpenSSL libcrypto:
// BLAKE2s (plain and keyed), HMAC-BLAKE2s and its KDF, X25519, ChaCha20-Poly1305 and, for
// cookies, XChaCha20-Poly1305 built from HChaCha20. Keys and digests are fixed-size arrays.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace ostrevane::platform::awg {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kHashSize = 32;
constexpr std::size_t kMacSize = 16;
constexpr std::size_t kTagSize = 16;

using Key = std::array<std::uint8_t, kKeySize>;
using Hash = std::array<std::uint8_t, kHashSize>;
using Mac = std::array<std::uint8_t, kMacSize>;
using Bytes = std::span<const std::uint8_t>;

// Overwrites with zeros in a way the compiler keeps.
void Wipe(void* data, std::size_t size);
template <typename T>
void Wipe(T& value) {
  Wipe(&value, sizeof(value));
}

bool ConstantTimeEqual(Bytes a, Bytes b);
bool IsZero(Bytes data);
void RandomBytes(std::span<std::uint8_t> out);
std::uint32_t RandomU32();
// Uniform in [lo, hi], inclusive.
std::uint32_t RandomInRange(std::uint32_t lo, std::uint32_t hi);
// Random bytes for what only hides the wire format (prefixes, junk, drawn message types), served
// from a per-thread buffer of the system generator's output so the packet path makes no system
// call per packet. Never for keys or anything secret.
void WireRandomBytes(std::span<std::uint8_t> out);
std::uint32_t WireRandomInRange(std::uint32_t lo, std::uint32_t hi);

// BLAKE2s-256 of the concatenated parts.
Hash Blake2s(std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with a 16-byte output (key up to 32 bytes).
Mac Blake2sMac(Bytes key, std::initializer_list<Bytes> parts);
Hash HmacBlake2s(Bytes key, std::initializer_list<Bytes> parts);
// KDF1..3 of the handshake: outputs t[0..n).
void Kdf(const Hash& key, Bytes input, std::span<Hash> out);

// X25519. A private key is clamped on generation; PublicKey of a private key never fails.
Key GeneratePrivateKey();
Key PublicKey(const Key& private_key);
// False when the shared secret is all zeros (a low-order point).
bool SharedSecret(const Key& private_key, const Key& public_key, Key& out);

// ChaCha20-Poly1305 with the nonce 0⁴ ‖ counter (LE). A context reusable across keys.
class Aead {
 public:
  Aead();
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // out must hold plain.size() + kTagSize bytes; out may equal plain's storage.
  bool Seal(const Key& key, std::uint64_t counter, Bytes plain, Bytes ad, std::uint8_t* out);
  // cipher includes the tag; out receives cipher.size() - kTagSize bytes; may alias.
  bool Open(const Key& key, std::uint64_t counter, Bytes cipher, Bytes ad, std::uint8_t* out);
  // The same with a 12-byte nonce given whole.
  bool SealNonce(const Key& key, const std::uint8_t* nonce12, Bytes plain, Bytes ad, std::uint8_t* out);
  bool OpenNonce(const Key& key, const std::uint8_t* nonce12, Bytes cipher, Bytes ad, std::uint8_t* out);

 private:
  EVP_CIPHER_CTX* ctx_;
};

// XChaCha20-Poly1305 for the cookie reply.
bool XSeal(const Key& key, const std::array<std::uint8_t, 24>& nonce, Bytes plain, Bytes ad, std::uint8_t* out);
bool XOpen(const Key& key, const std::array<std::uint8_t, 24>& nonce, Bytes cipher, Bytes ad, std::uint8_t* out);
// The HChaCha20 subkey derivation (exposed for its test vector).
Key HChaCha20(const Key& key, const std::uint8_t* nonce16);

}  // namespace ostrevane::platform::awg
