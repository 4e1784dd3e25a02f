/*
 * Reads one server's telemetry object, keeping each field only when it passes its own check so one
 * bad key never rejects the rest, and writes it back with six keys. isFresh gates labelAt: a count
 * is shown only while the measurement lies in the window around the given time, and metadataHash
 * mixes all six fields in a fixed order.
 */
#include "app/awg2_subscription/server_telemetry.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace ostrevane::app {

namespace {

// Used when stale_after_seconds is missing or not an integer; any value is then clamped into 1 to
// 120.
constexpr std::int64_t kDefaultFreshness = 90;
constexpr std::int64_t kMaxFreshness = 120;
constexpr auto kFutureTolerance = std::chrono::seconds(5);

std::optional<double> readLoad(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double load = value->get<double>();
  // Rejects NaN and infinities as well as values outside 0 to 100, both ends kept.
  if (!std::isfinite(load) || load < 0 || load > 100) return std::nullopt;
  return load;
}

template <typename T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::optional<ServerOnlineTelemetry> ServerOnlineTelemetry::parse(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const Json& object = *value;
  ServerOnlineTelemetry t;
  const auto rawOnline = readInt(member(object, "online_users"));
  // A negative online_users is dropped here but stays in rawOnline, which the next line uses as
  // fallback: {"online_users":-3} gives no online count and a server count of -3.
  t.onlineUserCount = rawOnline && *rawOnline >= 0 ? rawOnline : std::nullopt;
  const Json* server = member(object, "server_online_users");
  // Only a missing key falls back; a present but unreadable server_online_users gives none.
  t.serverOnlineUserCount = server != nullptr ? readInt(server) : rawOnline;
  const auto capacity = readInt(member(object, "capacity"));
  // Values below 1 become 0, the unknown marker that isFresh rejects.
  t.capacity = capacity && *capacity >= 1 ? *capacity : 0;
  t.loadPercentage = readLoad(member(object, "load_percent"));
  const auto measured = textForm(member(object, "measured_at"));
  t.measurementTime = measured ? parseIso8601(*measured) : std::nullopt;
  t.freshnessSeconds =
      std::clamp<std::int64_t>(readInt(member(object, "stale_after_seconds")).value_or(kDefaultFreshness), 1, kMaxFreshness);
  return t;
}

Json ServerOnlineTelemetry::toJson() const {
  Json object = Json::object();
  object["online_users"] = nullable(onlineUserCount);
  object["server_online_users"] = nullable(serverOnlineUserCount ? serverOnlineUserCount : onlineUserCount);
  object["capacity"] = capacity;
  object["load_percent"] = nullable(loadPercentage);
  object["measured_at"] = measurementTime ? Json(formatIso8601Utc(*measurementTime)) : Json(nullptr);
  object["stale_after_seconds"] = freshnessSeconds;
  return object;
}

bool ServerOnlineTelemetry::isFresh(Instant time) const {
  if (!measurementTime || !onlineUserCount || !loadPercentage || capacity <= 0) return false;
  const auto age = time - *measurementTime;
  // Both bounds included: with freshnessSeconds 60 and a measurement at 12:00:00, check times from
  // 11:59:55 to 12:01:00 are fresh.
  return age >= -kFutureTolerance && age <= std::chrono::seconds(freshnessSeconds);
}

std::string ServerOnlineTelemetry::labelAt(Instant time) const {
  static const std::string kNoData = "Нет данных об онлайне";
  if (!isFresh(time)) return kNoData;
  // isFresh has required onlineUserCount, so the dereference holds; a present server count takes
  // precedence even when negative.
  const std::int64_t count = serverOnlineUserCount.value_or(*onlineUserCount);
  if (count < 0) return kNoData;
  if (count == 0) return "";
  return "Онлайн: " + std::to_string(count);
}

std::size_t ServerOnlineTelemetry::metadataHash() const {
  std::size_t seed = 0;
  const auto optionalHash = [](const auto& value) {
    return value ? std::hash<std::decay_t<decltype(*value)>>{}(*value) : std::size_t{0x5a5a};
  };
  combine(seed, optionalHash(onlineUserCount));
  combine(seed, optionalHash(serverOnlineUserCount));
  combine(seed, std::hash<std::int64_t>{}(capacity));
  combine(seed, optionalHash(loadPercentage));
  combine(seed, measurementTime ? std::hash<std::int64_t>{}(measurementTime->time_since_epoch().count()) : 0x5a5a);
  combine(seed, std::hash<std::int64_t>{}(freshnessSeconds));
  return seed;
}

}  // namespace ostrevane::app
