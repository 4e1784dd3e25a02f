/*
 * Implements crypto.h on Linux: SHA-256 through OpenSSL's EVP digest API, CRC-32 through zlib, and
 * random bytes through getrandom. Sha256Hasher keeps its EVP context behind a pointer, so the
 * header needs no OpenSSL types. The constructor creates and initialises the context, Update feeds
 * it, and Finish writes the digest.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <zlib.h>

#include <cerrno>

namespace ostrevane::platform::crypto {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

}  // namespace

struct Sha256Hasher::State {
  EVP_MD_CTX* ctx;
};

Sha256Hasher::Sha256Hasher() : state_(new State{EVP_MD_CTX_new()}) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256Hasher::~Sha256Hasher() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Sha256Hasher::Update(std::span<const std::uint8_t> data) {
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

void Sha256Hasher::Update(std::string_view data) { Update(Bytes(data)); }

Sha256Digest Sha256Hasher::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  // The length written to size is not used, since the digest array is fixed at 32 bytes.
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &size);
  return digest;
}

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

Sha256Digest Sha256(std::string_view data) { return Sha256(Bytes(data)); }

std::string Sha256Hex(std::string_view data) { return HexLower(Sha256(data)); }

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous) {
  uLong crc = previous;
  // zlib takes at most uInt bytes per call.
  while (!data.empty()) {
    // Chunks of 1 << 30 bytes fit in uInt, so a larger span is hashed in pieces, each continuing
    // from the crc so far.
    auto chunk = data.first(std::min<std::size_t>(data.size(), 1u << 30));
    crc = ::crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
    data = data.subspan(chunk.size());
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t Crc32(std::string_view data, std::uint32_t previous) { return Crc32(Bytes(data), previous); }

Status RandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // getrandom may return fewer bytes than asked, so the loop moves past what it got and retries
    // after EINTR.
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("random source unavailable");
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return Ok();
}

}  // namespace ostrevane::platform::crypto
