#pragma once

// Load data of one server as the service reports it with the manifest, and as a profile keeps it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/support/iso8601.h"
#include "app/support/json_values.h"

namespace ostrevane::app {

struct ServerOnlineTelemetry {
  std::optional<std::int64_t> onlineUserCount;        // never negative
  std::optional<std::int64_t> serverOnlineUserCount;  // as sent; may be negative
  std::int64_t capacity = 0;                          // 0: unknown
  std::optional<double> loadPercentage;               // 0 to 100
  std::optional<Instant> measurementTime;
  std::int64_t freshnessSeconds = 90;                 // 1 to 120

  // The telemetry object of a server profile; none when the value is no object.
  static std::optional<ServerOnlineTelemetry> parse(const Json* value);
  static std::optional<ServerOnlineTelemetry> parse(const Json& value) { return parse(&value); }

  // The six keys in their documented order, absent values as null.
  Json toJson() const;

  // True when the load data is complete and was measured no more than freshnessSeconds before
  // `time` and no more than 5 s after it (both bounds included).
  bool isFresh(Instant time) const;

  // The online line of a location card.
  std::string labelAt(Instant time) const;

  // Combines the six fields; compared only within one run, never stored.
  std::size_t metadataHash() const;

  bool operator==(const ServerOnlineTelemetry&) const = default;
};

}  // namespace ostrevane::app
