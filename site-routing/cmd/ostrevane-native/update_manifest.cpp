/*
 * Decodes the manifest reply into a Manifest. Each field's type is checked first, then its value:
 * a version code of at least kLowestInstallableCode, a size from one byte to kMaxInstallerBytes, a
 * 64-digit hex digest, and an installer address on the service host. Any problem gives an
 * update_manifest_invalid public error, and the digest is returned in lower case.
 */
#include "site-routing/cmd/ostrevane-native/update_manifest.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "ostrevane/build_settings.h"
#include "site-routing/cmd/ostrevane-native/dispatch_args.h"
#include "site-routing/cmd/ostrevane-native/service_url.h"

namespace ostrevane::native {

namespace {

using nlohmann::json;

std::unexpected<Error> InvalidManifest(const char* message) {
  return std::unexpected(Error::Public("update_manifest_invalid", message));
}

bool IsHexDigest(const std::string& text) {
  // Either letter case is accepted here; ReadManifest lowers it afterwards.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// An installer address: https on the service host exactly as configured, no port, a path under
// /downloads/ with the installer suffix, no user, query or fragment.
bool IsInstallerAddress(const std::string& text) {
  auto url = ParseUrl(text);
  // The host is compared byte for byte, so a host in other letter case is refused. Any explicit
  // port is refused too, even 443.
  if (!url || url->scheme != "https" || url->bracketed || url->host != build::kServiceHost || url->port ||
      url->userinfo || url->query || url->fragment) {
    return false;
  }
  // The prefix and suffix are checked on the decoded path, and the prefix "/downloads/" (11
  // characters) is compared ignoring case.
  auto path = DecodePath(url->path);
  return path && path->size() >= 11 && EqualsIgnoringCase(path->substr(0, 11), "/downloads/") &&
         EndsWithIgnoringCase(*path, build::kInstallerSuffix);
}

std::optional<std::uint64_t> UnsignedField(const json& object, const char* key) {
  auto it = object.find(key);
  // Only non-negative integers pass; a negative number, a float or the text "61" all give nullopt.
  if (it == object.end() || !it->is_number_integer() || it->is_number_float()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  return std::nullopt;
}

// A text field of the manifest: absent or null reads as empty; a value of another type makes the
// manifest undecodable.
std::optional<std::string> TextField(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<Manifest> ReadManifest(const std::string& text) {
  // Parsing without exceptions returns a discarded value for bad text. That value is not an
  // object, so every field below reads as nullopt.
  json body = json::parse(text, nullptr, false);
  auto version = body.is_object() ? UnsignedField(body, "versionCode") : std::nullopt;
  auto size = body.is_object() ? UnsignedField(body, "sizeBytes") : std::nullopt;
  auto sha256 = body.is_object() ? TextField(body, "sha256") : std::nullopt;
  auto url = body.is_object() ? TextField(body, "url") : std::nullopt;
  // apkUrl's type is checked even when url is set, so an apkUrl object refuses the whole manifest.
  auto apk_url = body.is_object() ? TextField(body, "apkUrl") : std::nullopt;
  if (!version || *version < kLowestInstallableCode || !size || *size < 1 || *size > kMaxInstallerBytes ||
      !sha256 || !url || !apk_url) {
    return InvalidManifest("Версия обновления не подтверждена");
  }
  Manifest manifest{.versionCode = *version, .sizeBytes = *size, .sha256 = std::move(*sha256), .url = std::move(*url)};
  // The fallback applies only when url is empty or absent.
  if (manifest.url.empty()) manifest.url = std::move(*apk_url);
  if (!IsInstallerAddress(manifest.url) || !IsHexDigest(manifest.sha256)) {
    return InvalidManifest("Недопустимый файл обновления");
  }
  manifest.sha256 = LowerAscii(manifest.sha256);
  return manifest;
}

}  // namespace ostrevane::native
