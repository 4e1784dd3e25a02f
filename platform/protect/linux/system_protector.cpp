#include "platform/crypto/crypto.h"
#include "platform/protect/linux/key_file.h"
#include "platform/protect/linux/keyring.h"
#include "platform/protect/protect.h"

namespace ostrevane::platform::protect {

namespace {

// Where the key lives is decided once per process, on first use:
//   - a key file beside a running keyring moves into the keyring (stored, read back, compared,
//     only then removed); until that succeeds the file stays the key, so the state is readable
//     after a crash at any point;
//   - otherwise, with a session bus, the keyring holds the key, and a new key is made there;
//   - with no session bus, or none reachable running a keyring when a first key is needed, the
//     key file.
// A keyring that has the key but is locked, or does not answer within the wait, is an error for
// this run; it never leads to a new key.
class SystemProtector final : public SealedProtector {
 public:
  SystemProtector(std::string key_path, std::chrono::milliseconds keyring_wait)
      : key_path_(std::move(key_path)), wait_(keyring_wait) {}

 private:
  Result<StateKey> fetchKey(bool create) override {
    auto file = ReadKeyFile(key_path_);
    if (!file && !file.error().Is(ErrorKind::kNotFound)) return file;
    if (!SessionBusConfigured()) return file || !create ? file : CreateKeyFile(key_path_);
    if (file) {
      if (migrate(*file)) (void)RemoveKeyFile(key_path_);
      return file;
    }
    auto answer = RunBounded(wait_, [create](GCancellable* cancel) -> Result<std::optional<StateKey>> {
      // A first key goes where a keyring runs now; a bus that cannot be reached has none.
      if (create) {
        auto running = KeyringRunning(cancel);
        if (!running || !*running) return std::nullopt;
      }
      auto found = LookupKeyringKey(cancel);
      if (!found || *found) return found;
      if (!create) return Fail(Error("state key not in keyring", ErrorKind::kNotFound));
      StateKey key{};
      if (auto st = crypto::RandomBytes(key); !st) return std::unexpected(st.error());
      if (auto st = StoreKeyringKey(key, cancel); !st) return std::unexpected(st.error());
      return key;
    });
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return CreateKeyFile(key_path_);  // no keyring runs: a server or a terminal session
    return **answer;
  }

  // True once the keyring holds the file's key; false leaves the file as the key. A key file is
  // only ever made for a first state written without a keyring, so it is the key the state is
  // under, and it replaces an older item of ours in the keyring.
  bool migrate(const StateKey& key) {
    auto moved = RunBounded(wait_, [key](GCancellable* cancel) -> Result<std::optional<StateKey>> {
      auto running = KeyringRunning(cancel);
      if (!running) return std::unexpected(running.error());
      if (!*running) return std::nullopt;
      if (auto st = StoreKeyringKey(key, cancel); !st) return std::unexpected(st.error());
      return key;
    });
    return moved && moved->has_value();
  }

  const std::string key_path_;
  const std::chrono::milliseconds wait_;
};

}  // namespace

std::unique_ptr<DataProtector> NewSystemProtector(std::string key_path, std::chrono::milliseconds keyring_wait) {
  return std::make_unique<SystemProtector>(std::move(key_path), keyring_wait);
}

}  // namespace ostrevane::platform::protect
