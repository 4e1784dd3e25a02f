#include "platform/crypto/crypto.h"
#include "platform/protect/linux/key_file.h"
#include "platform/protect/linux/keyring.h"
#include "platform/protect/protect.h"

namespace ostrevane::platform::protect {

namespace {

// Where the key lives is decided once per process, on first use:
//   - a key file beside a running keyring that holds no key of ours moves into the keyring
//     (stored, read back, compared, only then removed), but only when the file's key opens the
//     state or there is no state yet; until the move succeeds the file stays the key, so the
//     state is readable after a crash at any point;
//   - a key of ours in the keyring is never replaced. A key file beside it is a leftover of the
//     finished move when it holds the same key (removed then), else a key another run made for a
//     state of its own (another data folder, a session without a keyring): it is used only when
//     it, and not the keyring's key, opens the state, and it is left where it is either way;
//   - otherwise, with a session bus, the keyring holds the key, and a new key is made there;
//   - with no session bus, or none reachable running a keyring when a first key is needed, the
//     key file;
//   - a key file that cannot be used (another owner's, of another size, a link) counts as absent
//     while a keyring runs, and is never removed or moved; with none it fails as before.
// A keyring that has the key but is locked, or does not answer within the wait, is an error for
// this run; it never leads to a new key.
class SystemProtector final : public SealedProtector {
 public:
  SystemProtector(std::string key_path, KeyCheck guarded, std::chrono::milliseconds keyring_wait)
      : key_path_(std::move(key_path)), guarded_(std::move(guarded)), wait_(keyring_wait) {}

 private:
  Result<StateKey> fetchKey(bool create) override {
    auto file = ReadKeyFile(key_path_);
    // A key file that cannot be used (another owner's, cut short, a link) is passed over while a
    // keyring can be asked instead, and left where it is: it may be the only copy of the key of
    // another state. Without a keyring it is the key, and its error stands.
    const bool unusable = !file && !file.error().Is(ErrorKind::kNotFound);
    if (!SessionBusConfigured()) return file || unusable || !create ? file : CreateKeyFile(key_path_);
    if (file) {
      if (auto chosen = besideKeyFile(*file)) return *chosen;
    }
    auto answer = RunBounded(wait_, [create, unusable](GCancellable* cancel) -> Result<std::optional<StateKey>> {
      // A first key goes where a keyring runs now; a bus that cannot be reached has none. Nor is
      // an unusable key file passed over unless a keyring runs to be asked in its place.
      if (create || unusable) {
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
    if (!*answer && unusable) return file;
    if (!*answer) return CreateKeyFile(key_path_);  // no keyring runs: a server or a terminal session
    return **answer;
  }

  // The key to use when a key file exists, or nothing when the file is to be passed over as if it
  // were absent (the keyring holds no key and the file's key does not open the state).
  std::optional<StateKey> besideKeyFile(const StateKey& file) {
    auto held = RunBounded(wait_, [](GCancellable* cancel) -> Result<std::optional<StateKey>> {
      auto running = KeyringRunning(cancel);
      if (!running) return std::unexpected(running.error());
      if (!*running) return Fail("keyring not running");
      return LookupKeyringKey(cancel);
    });
    if (!held) return file;  // no keyring to ask now: the file stays the key
    if (*held) {
      const StateKey& kept = **held;
      if (kept == file) {
        (void)RemoveKeyFile(key_path_);
        return kept;
      }
      return !opens(kept) && opens(file) ? file : kept;
    }
    if (!opens(file)) return std::nullopt;
    if (migrate(file)) (void)RemoveKeyFile(key_path_);
    return file;
  }

  bool opens(const StateKey& key) const {
    if (!guarded_) return true;  // nothing is known to be sealed
    return guarded_([&key](std::span<const std::uint8_t> sealed, std::string_view entropy) {
      return SealedProtector::Opens(key, sealed, entropy);
    });
  }

  // True once the keyring holds the file's key; false leaves the file as the key. Only called
  // while the keyring holds no key of ours, so nothing is replaced.
  bool migrate(const StateKey& key) {
    auto moved = RunBounded(wait_, [key](GCancellable* cancel) -> Result<std::optional<StateKey>> {
      if (auto st = StoreKeyringKey(key, cancel); !st) return std::unexpected(st.error());
      return key;
    });
    return moved && moved->has_value();
  }

  const std::string key_path_;
  const KeyCheck guarded_;
  const std::chrono::milliseconds wait_;
};

}  // namespace

std::unique_ptr<DataProtector> NewSystemProtector(std::string key_path, KeyCheck guarded,
                                                  std::chrono::milliseconds keyring_wait) {
  return std::make_unique<SystemProtector>(std::move(key_path), std::move(guarded), keyring_wait);
}

}  // namespace ostrevane::platform::protect
