/*
 * Turns the service's activate and manifest answers into typed values, each reader returning a
 * Parsed result with a fixed error text at the first failed check. The manifest checks shape, then
 * status, then expiry through readExpiry, then every profile through readProfiles, so this order
 * decides which message a document with several faults gets. Optional values that fail their own
 * checks become none instead of failing the answer.
 */
#include "app/awg2_subscription/service_documents.h"

#include "app/awg2_subscription/service_values.h"
#include "app/support/text.h"

namespace ostrevane::app {

namespace {

// The manifest's `expires_at`: given or not, and when given, null or a parsable time.
Parsed<std::optional<Instant>> readExpiry(const Json& subscription, bool& given) {
  const Json* value = member(subscription, "expires_at");
  given = value != nullptr;
  // A null expiry succeeds with no time; only `given` tells it apart from a missing key.
  if (value == nullptr || value->is_null()) return std::optional<Instant>{};
  if (value->is_string()) {
    if (auto time = parseIso8601(value->get_ref<const std::string&>())) return std::optional<Instant>(time);
  }
  return formatError("Некорректный срок подписки");
}

Parsed<std::vector<Awg2RemoteProfile>> readProfiles(const Json& list) {
  std::vector<Awg2RemoteProfile> profiles;
  for (const Json& element : list) {
    // Keys of a decoded JSON object are always texts, so only the element's kind can be wrong.
    if (!element.is_object()) return formatError("Некорректная конфигурация в списке серверов");
    auto profile = Awg2RemoteProfile::fromJson(element);
    // The profile's own error text is passed on unchanged, and reading stops at the first bad
    // profile.
    if (!profile) return std::unexpected(profile.error());
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

}  // namespace

Parsed<Awg2ActivationResult> Awg2ActivationResult::fromJson(const Json& object) {
  static const Json kEmpty = Json::object();
  const Json* deviceValue = member(object, "device");
  // A missing or non-object device is read as an empty object, so its id comes out empty and the
  // completeness check fails.
  const Json& device = deviceValue != nullptr && deviceValue->is_object() ? *deviceValue : kEmpty;
  Awg2DeviceSession session;
  session.deviceToken = trimmedText(object, "device_token");
  session.deviceId = trimmedText(device, "id");
  session.subscriptionId = trimmedText(device, "subscription_id");
  if (!hasDeviceTokenPrefix(session.deviceToken) || session.deviceId.empty() || session.subscriptionId.empty()) {
    return formatError("Сервер вернул неполные данные активации");
  }
  // Unlike the manifest, activation defaults a missing status to "active" and leaves an invalid
  // owner email or expiry as none rather than failing.
  session.status = textForm(member(device, "status")).value_or("active");
  session.ownerEmail = readOwnerEmail(member(object, "owner_email"));
  const auto expires = textForm(member(device, "expires_at"));
  session.expiresAt = expires ? parseIso8601(*expires) : std::nullopt;
  return Awg2ActivationResult{std::move(session)};
}

Parsed<Awg2RemoteProfile> Awg2RemoteProfile::fromJson(const Json& object) {
  Awg2RemoteProfile profile;
  profile.id = trimmedText(object, "id");
  profile.config = trimmedText(object, "config");
  // Counted in UTF-16 units after trimming, so a blank config gives 0 and fails; the upper limit
  // itself is allowed.
  const std::size_t length = utf16Length(profile.config);
  if (profile.id.empty() || length == 0 || length > kMaxRemoteConfigLength) {
    return formatError("Некорректная конфигурация сервера");
  }
  profile.name = trimmedText(object, "name");
  if (profile.name.empty()) profile.name = "VPN-сервер";
  profile.countryCode = trimmedText(object, "country_code");
  profile.revision = readInt(member(object, "revision")).value_or(0);
  profile.telemetry = ServerOnlineTelemetry::parse(member(object, "telemetry"));
  return profile;
}

Parsed<Awg2Manifest> Awg2Manifest::fromJson(const Json& object) {
  const Json* subscription = member(object, "subscription");
  const Json* profiles = member(object, "profiles");
  if (subscription == nullptr || !subscription->is_object() || profiles == nullptr || !profiles->is_array()) {
    return formatError("Некорректный список серверов");
  }
  Awg2Manifest manifest;
  const Json* status = member(*subscription, "status");
  if (status == nullptr || !status->is_string() || trimText(status->get_ref<const std::string&>()).empty()) {
    return formatError("Некорректный статус подписки");
  }
  // Only the blank check uses the trimmed text; the status itself is kept as sent.
  manifest.status = status->get<std::string>();
  auto expiry = readExpiry(*subscription, manifest.expiresAtGiven);
  if (!expiry) return std::unexpected(expiry.error());
  manifest.expiresAt = *expiry;
  auto remote = readProfiles(*profiles);
  if (!remote) return std::unexpected(remote.error());
  manifest.profiles = std::move(*remote);
  const Json* email = member(object, "owner_email");
  manifest.ownerEmail = readOwnerEmail(email);
  // An address that fails readOwnerEmail counts as not given, the same as a missing key.
  manifest.ownerEmailGiven = email != nullptr && (email->is_null() || manifest.ownerEmail);
  manifest.catalogCount = readCount(member(object, "catalog_count"));
  // readyCount is the number of delivered profiles and is set only with a valid catalogCount: a
  // catalog of 3 with 2 profiles gives 2 of 3.
  if (manifest.catalogCount) manifest.readyCount = static_cast<std::int64_t>(manifest.profiles.size());
  manifest.retryAfterSeconds = readCount(member(object, "retry_after_seconds"));
  return manifest;
}

}  // namespace ostrevane::app
