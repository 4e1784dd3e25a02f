/*
 * Supplies the sealing key from a single key file: read on each fetch until SealedProtector keeps
 * it, and created only when protecting and the file is absent.
 */
#include "platform/paths/paths.h"
#include "platform/protect/linux/key_file.h"
#include "platform/protect/protect.h"

namespace ostrevane::platform::protect {

namespace {

class KeyFileProtector final : public SealedProtector {
 public:
  explicit KeyFileProtector(std::string key_path) : key_path_(std::move(key_path)) {}

 private:
  Result<StateKey> fetchKey(bool create) override {
    auto key = ReadKeyFile(key_path_);
    // Only kNotFound leads to a new key; a file that exists but is refused comes back as its error
    // and is never overwritten.
    if (!key && create && key.error().Is(ErrorKind::kNotFound)) return CreateKeyFile(key_path_);
    return key;
  }

  const std::string key_path_;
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
