/*
 * Converts the stored session to and from JSON, derives changed copies, and tells whether the
 * servers are still being prepared. fromJson rejects a record without the token prefix or ids and
 * reads every other field leniently. toJson writes null for a missing email or time but leaves
 * missing counts out.
 */
#include "app/awg2_subscription/device_session.h"

#include "app/awg2_subscription/service_values.h"
#include "app/support/text.h"
#include "ostrevane/build_settings.h"

namespace ostrevane::app {

namespace {

// None when the key is missing, is not text or is not a valid ISO 8601 time.
std::optional<Instant> readTime(const Json& object, std::string_view key) {
  const auto text = textForm(member(object, key));
  return text ? parseIso8601(*text) : std::nullopt;
}

Json timeOrNull(const std::optional<Instant>& time) {
  return time ? Json(formatIso8601Utc(*time)) : Json(nullptr);
}

}  // namespace

bool hasDeviceTokenPrefix(std::string_view token) { return token.starts_with(build::kTokenPrefix); }

Parsed<Awg2DeviceSession> Awg2DeviceSession::fromJson(const Json& object) {
  Awg2DeviceSession session;
  session.deviceToken = trimmedText(object, "deviceToken");
  session.deviceId = trimmedText(object, "deviceId");
  session.subscriptionId = trimmedText(object, "subscriptionId");
  // Checked on trimmed values, so a token with surrounding spaces still passes.
  if (!hasDeviceTokenPrefix(session.deviceToken) || session.deviceId.empty() || session.subscriptionId.empty()) {
    return formatError("Некорректная сессия AWG2");
  }
  // A missing status counts as active.
  session.status = textForm(member(object, "status")).value_or("active");
  session.ownerEmail = readOwnerEmail(member(object, "ownerEmail"));
  session.expiresAt = readTime(object, "expiresAt");
  session.lastSyncedAt = readTime(object, "lastSyncedAt");
  session.readyCount = readCount(member(object, "readyCount"));
  session.catalogCount = readCount(member(object, "catalogCount"));
  session.retryAfterSeconds = readCount(member(object, "retryAfterSeconds"));
  return session;
}

Json Awg2DeviceSession::toJson() const {
  Json object = Json::object();
  object["deviceToken"] = deviceToken;
  object["deviceId"] = deviceId;
  object["subscriptionId"] = subscriptionId;
  object["status"] = status;
  object["ownerEmail"] = ownerEmail ? Json(*ownerEmail) : Json(nullptr);
  object["expiresAt"] = timeOrNull(expiresAt);
  object["lastSyncedAt"] = timeOrNull(lastSyncedAt);
  if (readyCount) object["readyCount"] = *readyCount;
  if (catalogCount) object["catalogCount"] = *catalogCount;
  if (retryAfterSeconds) object["retryAfterSeconds"] = *retryAfterSeconds;
  return object;
}

// Absent values keep the old field, and a clear flag wins over a value given with it. lastSyncedAt
// can be set but never cleared.
Awg2DeviceSession Awg2DeviceSession::copyWith(std::string newStatus, const SessionChanges& changes) const {
  Awg2DeviceSession copy = *this;
  copy.status = std::move(newStatus);
  if (changes.clearOwnerEmail) {
    copy.ownerEmail.reset();
  } else if (changes.ownerEmail) {
    copy.ownerEmail = changes.ownerEmail;
  }
  if (changes.clearExpiresAt) {
    copy.expiresAt.reset();
  } else if (changes.expiresAt) {
    copy.expiresAt = changes.expiresAt;
  }
  if (changes.lastSyncedAt) copy.lastSyncedAt = changes.lastSyncedAt;
  if (changes.clearPreparationMetadata) {
    copy.readyCount.reset();
    copy.catalogCount.reset();
    copy.retryAfterSeconds.reset();
  } else {
    if (changes.readyCount) copy.readyCount = changes.readyCount;
    if (changes.catalogCount) copy.catalogCount = changes.catalogCount;
    if (changes.retryAfterSeconds) copy.retryAfterSeconds = changes.retryAfterSeconds;
  }
  return copy;
}

bool Awg2DeviceSession::isPreparing(bool hasSubscriptionProfiles, Instant now) const {
  if (status != "active") return false;
  // An expiry equal to now already counts as passed.
  if (expiresAt && *expiresAt <= now) return false;
  // Without a catalog count, only the presence of subscription profiles decides.
  if (!catalogCount) return !hasSubscriptionProfiles;
  // A missing readyCount counts as 0: 3 ready of 5 is still preparing, 5 of 5 is not.
  return readyCount.value_or(0) < *catalogCount;
}

std::string Awg2DeviceSession::preparationMessage() const {
  // True only when catalogCount is present and zero, so an empty catalog is told apart from an
  // unknown one.
  if (catalogCount == 0) return "Подписка активна. Пока нет доступных серверов. Проверим список автоматически.";
  if (!catalogCount) {
    return "Подписка активна. Готовим серверы. Список появится автоматически — добавлять подписку заново не нужно.";
  }
  // With catalogCount 4 and no readyCount this reads 0 of 4.
  return "Подписка активна. Готовим серверы: " + std::to_string(readyCount.value_or(0)) + " из " +
         std::to_string(*catalogCount) + ". Список обновится автоматически.";
}

}  // namespace ostrevane::app
