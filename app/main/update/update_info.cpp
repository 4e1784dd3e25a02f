/*
 * Turns the update manifest, or a stored offer, into an AppUpdateInfo and back, and builds the
 * short texts shown for an offer. Reading is lenient: numbers may be integers, floats or numeric
 * strings, several fields have a fallback key, and an optional field of the wrong type becomes
 * absent or false instead of failing. Only a missing version code, version name or installer
 * address refuses the document, each with a user-facing message. toJson writes absent optionals as
 * null, which fromJson reads back as absent.
 */
#include "app/main/update/update_info.h"

#include <cmath>
#include <cctype>
#include <charconv>

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

std::unexpected<AppUpdateException> refuse(std::string message) {
  return std::unexpected(AppUpdateException{std::move(message)});
}

// Only a JSON true counts; the string "true" and the number 1 do not.
bool exactlyTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

std::optional<std::string> trimmedString(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(trimText(value->get_ref<const std::string&>()));
}

// A string is kept as it is. A list is joined from what readTextList returns, with " · " between
// the entries. Any other type gives no notes.
std::optional<std::string> readNotes(const Json* value) {
  if (value && value->is_string()) return value->get<std::string>();
  if (!value || !value->is_array()) return std::nullopt;
  std::string joined;
  for (const std::string& note : readTextList(value)) joined += (joined.empty() ? "" : " · ") + note;
  return joined;
}

// An empty optional becomes JSON null, which the readers treat as absent.
Json optionalJson(const auto& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::optional<std::int64_t> lenientInteger(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer() || value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // The bound stays below the int64 maximum (about 9.22e18), so the cast cannot overflow. A
    // non-finite value such as NaN gives none.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    // Truncates toward zero: 61.9 gives 61 and -2.5 gives -2.
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (value->is_string()) return parseInteger(value->get_ref<const std::string&>());
  return std::nullopt;
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

InfoResult<AppUpdateInfo> AppUpdateInfo::fromJson(const Json& object) {
  std::optional<std::int64_t> code = lenientInteger(member(object, "versionCode"));
  // buildNumber is used only when versionCode is missing or unreadable as an integer.
  if (!code) code = lenientInteger(member(object, "buildNumber"));
  // Zero and negative codes are refused too, which keeps versionCode at least 1.
  if (!code || *code < 1) return refuse("В манифесте нет versionCode");
  std::optional<std::string> name = trimmedString(member(object, "versionName"));
  if (!name || name->empty()) return refuse("В манифесте нет versionName");
  const Json* apk = member(object, "apkUrl");
  // Falls back to url only when apkUrl is absent or null. An apkUrl of "" is refused even if url
  // is set.
  std::optional<std::string> url = trimmedString(apk && !apk->is_null() ? apk : member(object, "url"));
  if (!url || url->empty()) return refuse("В манифесте нет ссылки на установщик");
  AppUpdateInfo info;
  info.versionName = std::move(*name);
  info.versionCode = *code;
  info.apkUrl = std::move(*url);
  // An unreadable size or digest leaves the field empty rather than refusing the manifest.
  info.sizeBytes = lenientInteger(member(object, "sizeBytes"));
  info.sha256 = trimmedString(member(object, "sha256"));
  info.notes = readNotes(member(object, "notes"));
  info.mandatory = exactlyTrue(member(object, "mandatory")) || exactlyTrue(member(object, "required"));
  return info;
}

Json AppUpdateInfo::toJson(bool includeNotes) const {
  Json object = Json::object();
  object["versionName"] = versionName;
  object["versionCode"] = versionCode;
  object["apkUrl"] = apkUrl;
  object["sizeBytes"] = optionalJson(sizeBytes);
  object["sha256"] = optionalJson(sha256);
  // Passing false drops the notes key entirely instead of writing null.
  if (includeNotes) object["notes"] = optionalJson(notes);
  object["mandatory"] = mandatory;
  return object;
}

std::optional<std::string> AppUpdateInfo::sizeLabel() const {
  if (!sizeBytes || *sizeBytes <= 0) return std::nullopt;
  // Divides by 1048576, so the label counts binary megabytes.
  const double megabytes = static_cast<double>(*sizeBytes) / 1'048'576.0;
  char text[64];
  // to_chars ignores the process locale, so the decimal separator is always ".".
  auto end = std::to_chars(text, text + sizeof text, megabytes, std::chars_format::fixed, megabytes < 10 ? 1 : 0).ptr;
  return std::string(text, end) + " МБ";
}

std::string AppUpdateInfo::summary() const {
  // Notes that are only whitespace fall through to the version texts.
  if (notes && !trimText(*notes).empty()) return std::string(trimText(*notes));
  if (auto size = sizeLabel()) return "Версия " + versionName + " · " + *size;
  return "Версия " + versionName + " готова к установке";
}

}  // namespace ostrevane::app
