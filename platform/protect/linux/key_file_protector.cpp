#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/base/unique_fd.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/paths/paths.h"
#include "platform/protect/protect.h"

namespace ostrevane::platform::protect {

namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
using Key = std::array<std::uint8_t, 32>;

// Reads the key, refusing anything but a regular file of ours with exactly 32 bytes.
Result<Key> readKey(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return FailErrno("open state key");
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return FailErrno("stat state key");
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != 32) return Fail("invalid state key");
  Key key{};
  if (::read(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) return Fail("invalid state key");
  return key;
}

// Publishes a new key with link(2), so two processes racing here end up with the same key.
Result<Key> createKey(const std::string& path) {
  Key key{};
  if (auto st = crypto::RandomBytes(key); !st) return std::unexpected(st.error());
  std::string dir = path.substr(0, path.rfind('/'));
  std::string temp = dir + "/.state-key-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return FailErrno("create state key");
  bool ok = ::fchmod(fd.get(), 0600) == 0 && ::write(fd.get(), key.data(), key.size()) == 32 && ::fsync(fd.get()) == 0;
  int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
  int err = errno;
  ::unlink(temp.c_str());
  if (!ok) return FailErrno("write state key", err);
  if (linked != 0 && err != EEXIST) return FailErrno("publish state key", err);
  return readKey(path);
}

class KeyFileProtector final : public DataProtector {
 public:
  explicit KeyFileProtector(std::string key_path) : key_path_(std::move(key_path)) {}

  Result<std::vector<std::uint8_t>> Protect(std::span<const std::uint8_t> data, std::string_view entropy) override {
    auto key = loadKey(true);
    if (!key) return std::unexpected(key.error());
    std::vector<std::uint8_t> out(1 + kNonceBytes + data.size() + kTagBytes);
    out[0] = kFormat;
    std::span<std::uint8_t> nonce(out.data() + 1, kNonceBytes);
    if (auto st = crypto::RandomBytes(nonce); !st) return std::unexpected(st.error());
    if (!seal(*key, nonce, entropy, data, std::span(out).subspan(1 + kNonceBytes))) return Fail("protect failed");
    return out;
  }

  Result<std::vector<std::uint8_t>> Unprotect(std::span<const std::uint8_t> data, std::string_view entropy) override {
    if (data.size() < 1 + kNonceBytes + kTagBytes || data[0] != kFormat) return Fail("invalid protected data");
    auto key = loadKey(false);
    if (!key) return std::unexpected(key.error());
    std::vector<std::uint8_t> out(data.size() - 1 - kNonceBytes - kTagBytes);
    if (!open(*key, data.subspan(1, kNonceBytes), entropy, data.subspan(1 + kNonceBytes), out)) {
      return Fail("protected data could not be opened");
    }
    return out;
  }

 private:
  // A missing key is made only when protecting: nothing protected can exist without it.
  Result<Key> loadKey(bool create) {
    std::lock_guard lock(mu_);
    if (key_) return *key_;
    auto key = readKey(key_path_);
    if (!key && create && key.error().Is(ErrorKind::kNotFound)) {
      std::string dir = key_path_.substr(0, key_path_.rfind('/'));
      if (auto st = fs::MakeDirs(dir, 0700); !st) return std::unexpected(st.error());
      key = createKey(key_path_);
    }
    if (key) key_ = *key;
    return key;
  }

  static bool seal(const Key& key, std::span<const std::uint8_t> nonce, std::string_view aad,
                   std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
  }

  static bool open(const Key& key, std::span<const std::uint8_t> nonce, std::string_view aad,
                   std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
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

  std::string key_path_;
  std::mutex mu_;
  std::optional<Key> key_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<DataProtector> NewKeyFileProtector(std::string key_path) {
  return std::make_unique<KeyFileProtector>(std::move(key_path));
}

Result<std::string> DefaultKeyPath() {
  auto root = paths::UserConfigHome();
  if (!root) return std::unexpected(root.error());
  return *root + "/Ostrevane/state.key";
}

}  // namespace ostrevane::platform::protect
