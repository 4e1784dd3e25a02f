#pragma once

// The small values of the in-application update: the running build, the offered build as the
// update manifest describes it, the service's failure and the outcome of an installation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/support/json_values.h"

namespace ostrevane::app {

enum class UpdateInstallResult { installing, permissionRequired };

struct AppVersion {
  std::string versionName;
  std::int64_t versionCode = 1;
  bool operator==(const AppVersion&) const = default;
};

// The failure of the update service that carries its own Russian text for the user.
struct AppUpdateException {
  std::string message;
  bool operator==(const AppUpdateException&) const = default;
};

// Any other failure (an error answer of the native host, a missing handler); the controller shows
// its own fixed texts for these. The detail is never shown.
struct UpdateChannelFailure {
  std::string detail;
  bool operator==(const UpdateChannelFailure&) const = default;
};

using UpdateFailure = std::variant<AppUpdateException, UpdateChannelFailure>;

template <typename T>
using UpdateResult = std::expected<T, UpdateFailure>;

// A failure whose message the user sees as it is.
inline std::unexpected<UpdateFailure> userFailure(std::string message) {
  return std::unexpected(UpdateFailure(AppUpdateException{std::move(message)}));
}

// The native host's update channel: the service's calls and the download's folder both go there.
inline constexpr char kUpdateChannel[] = "ostrevane/update";

// The manifest reader's failure alone.
template <typename T>
using InfoResult = std::expected<T, AppUpdateException>;

struct AppUpdateInfo {
  std::string versionName;     // not empty
  std::int64_t versionCode = 1;  // at least 1
  std::string apkUrl;          // the installer's address, not empty
  std::optional<std::int64_t> sizeBytes;
  std::optional<std::string> sha256;
  std::optional<std::string> notes;
  bool mandatory = false;

  // Reads the manifest document or a stored offer: versionCode (else buildNumber), versionName,
  // apkUrl (else url), sizeBytes, sha256, notes (a text, or a list joined with " · "), mandatory
  // (or required). Fails with "В манифесте нет versionCode", "... versionName" or
  // "В манифесте нет ссылки на установщик".
  static InfoResult<AppUpdateInfo> fromJson(const Json& object);
  Json toJson(bool includeNotes = true) const;

  // "5.0 МБ", "50 МБ"; none unless sizeBytes is above 0.
  std::optional<std::string> sizeLabel() const;
  // The notes, else "Версия X · size", else "Версия X готова к установке".
  std::string summary() const;

  bool operator==(const AppUpdateInfo&) const = default;
};

// An integer taken unchanged, another number truncated toward zero, a text trimmed and parsed.
std::optional<std::int64_t> lenientInteger(const Json* value);

// 64 hexadecimal digits of either case.
bool isSha256Hex(std::string_view text);

}  // namespace ostrevane::app
