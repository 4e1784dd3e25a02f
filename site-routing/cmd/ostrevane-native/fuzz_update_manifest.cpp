// The update manifest reader on any reply body: what it accepts keeps to its own rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "site-routing/cmd/ostrevane-native/update_manifest.h"

using namespace ostrevane::native;

extern "C" int NativeFuzzUpdateManifest(const uint8_t* data, size_t size) {
  auto manifest = ReadManifest(std::string(reinterpret_cast<const char*>(data), size));
  if (!manifest) {
    if (manifest.error().FindPublic() == nullptr) std::abort();  // every refusal is an answer
    return 0;
  }
  if (manifest->versionCode < kLowestInstallableCode || manifest->sizeBytes < 1 ||
      manifest->sizeBytes > kMaxInstallerBytes || manifest->sha256.size() != 64 ||
      manifest->sha256.find_first_not_of("0123456789abcdef") != std::string::npos || manifest->url.empty()) {
    std::abort();
  }
  return 0;
}
