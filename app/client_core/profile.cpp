/*
 * Converts AwgClientProfile to and from its stored JSON form and normalizes country codes. Reading
 * never fails: each missing or ill-typed member takes a default, the creation time falls back to
 * the supplied instant, and an invalid country code is dropped. copyWith derives a profile with a
 * new id from selected changes.
 */
#include "app/client_core/profile.h"

#include <QString>

#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// The member's text form, or the fallback when textForm gives none.
std::string textOr(const Json& object, std::string_view key, std::string_view fallback) {
  return textForm(member(object, key)).value_or(std::string(fallback));
}

}  // namespace

std::string_view profileSourceName(AwgProfileSource source) {
  // Every value other than subscription is written as "manual".
  return source == AwgProfileSource::subscription ? "subscription" : "manual";
}

std::optional<std::string> normalizeCountryCode(std::string_view text) {
  const std::string_view trimmed = trimText(text);
  // Full Unicode upper-casing, so that a letter such as "ß" becomes "SS" as a user would expect.
  const QString upper = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())).toUpper();
  // Size counts UTF-16 units after upper-casing, so " ru " gives "RU" while one or three letters
  // are rejected.
  if (upper.size() != 2) return std::nullopt;
  for (const QChar c : upper) {
    // Only Latin A to Z pass, so letters of other scripts are rejected.
    if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return std::nullopt;
  }
  return upper.toStdString();
}

std::optional<std::string> normalizeCountryCode(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return normalizeCountryCode(value->get_ref<const std::string&>());
}

Json AwgClientProfile::toJson() const {
  Json object = Json::object();
  object["id"] = id;
  object["name"] = name;
  object["protocol"] = protocol;
  object["endpoint"] = endpoint;
  object["addresses"] = textArray(addresses);
  object["dnsServers"] = textArray(dnsServers);
  object["mtu"] = mtu;
  object["settingsPayload"] = settingsPayload;
  // createdAt is written as ISO 8601 UTC text and read back with parseIso8601.
  object["createdAt"] = formatIso8601Utc(createdAt);
  object["source"] = profileSourceName(source);
  // Absent optional members are written as null, so every key is always present.
  object["remoteProfileId"] = remoteProfileId ? Json(*remoteProfileId) : Json(nullptr);
  object["revision"] = revision;
  object["countryCode"] = countryCode ? Json(*countryCode) : Json(nullptr);
  object["telemetry"] = telemetry ? telemetry->toJson() : Json(nullptr);
  return object;
}

AwgClientProfile AwgClientProfile::fromJson(const Json& object, Instant now) {
  AwgClientProfile profile;
  profile.id = textOr(object, "id", "");
  profile.name = textOr(object, "name", "VPN-профиль");
  profile.protocol = textOr(object, "protocol", "awg");
  profile.endpoint = textOr(object, "endpoint", "");
  profile.addresses = readTextList(member(object, "addresses"));
  profile.dnsServers = readTextList(member(object, "dnsServers"));
  profile.mtu = readInt(member(object, "mtu")).value_or(1280);
  profile.settingsPayload = textOr(object, "settingsPayload", "");
  const auto created = textForm(member(object, "createdAt"));
  // A missing or unparseable createdAt takes now, the time passed in.
  profile.createdAt = (created ? parseIso8601(*created) : std::nullopt).value_or(now);
  // Any source text other than "subscription", including none, reads as manual.
  profile.source = textForm(member(object, "source")) == "subscription" ? AwgProfileSource::subscription
                                                                          : AwgProfileSource::manual;
  profile.remoteProfileId = textForm(member(object, "remoteProfileId"));
  profile.revision = readInt(member(object, "revision")).value_or(0);
  profile.countryCode = normalizeCountryCode(member(object, "countryCode"));
  profile.telemetry = ServerOnlineTelemetry::parse(member(object, "telemetry"));
  return profile;
}

AwgClientProfile AwgClientProfile::copyWith(std::string newId, const ProfileChanges& changes) const {
  AwgClientProfile copy = *this;
  // The id is always replaced, whatever the changes hold.
  copy.id = std::move(newId);
  if (changes.source) copy.source = *changes.source;
  if (changes.remoteProfileId) copy.remoteProfileId = changes.remoteProfileId;
  if (changes.revision) copy.revision = *changes.revision;
  if (changes.telemetry) copy.telemetry = changes.telemetry;
  // A code that does not normalize leaves the copy without a country code.
  if (changes.countryCode) copy.countryCode = normalizeCountryCode(*changes.countryCode);
  return copy;
}

}  // namespace ostrevane::app
