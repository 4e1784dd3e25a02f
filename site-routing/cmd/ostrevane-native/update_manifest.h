#pragma once

// The update manifest as the native host reads it from the service: the version code, the
// installer's size, its SHA-256 and its address. Outside input: the reply body, at most
// kMaxManifestBytes.

#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace ostrevane::native {

inline constexpr std::uint64_t kMaxInstallerBytes = 314'572'800;
inline constexpr std::size_t kMaxManifestBytes = 65'536;
inline constexpr int kLowestInstallableCode = 61;

struct Manifest {
  std::uint64_t versionCode = 0;
  std::uint64_t sizeBytes = 0;
  std::string sha256;  // lower-case hex
  std::string url;     // `url`, or `apkUrl` when `url` is empty
};

// update_manifest_invalid "Версия обновления не подтверждена" for a text that is not a JSON
// object, has an unusable version code or size, or a `sha256`, `url` or `apkUrl` that is neither
// a string nor null; "Недопустимый файл обновления" for an
// address off the service host's /downloads/ or a digest that is not 64 hex digits.
[[nodiscard]] Result<Manifest> ReadManifest(const std::string& text);

}  // namespace ostrevane::native
