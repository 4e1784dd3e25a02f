/*
 * Builds the initial status, turns a snapshot into its JSON object, and folds the tunnel device's
 * "get" text into the counters and handshake time. ReadStats scans the text line by line into
 * DeviceStats, and ParseDecimal accepts only a value that is a whole decimal number.
 * updateStatsLocked then copies the counters and converts seconds and nanoseconds into
 * milliseconds.
 */
#include "site-routing/internal/tunnel/status.h"

#include <charconv>
#include <limits>

namespace ostrevane::tunnel {
namespace {

template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  if constexpr (std::is_signed_v<T>) {
    // A leading "+" is a valid sign for the device's signed numbers.
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  }
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Empty text, a partial parse such as "12x", or an out-of-range value all give nullopt; "-3"
  // fails for an unsigned type.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

struct DeviceStats {
  uint64_t rx = 0;
  uint64_t tx = 0;
  int64_t handshake_sec = 0;
  int64_t handshake_nsec = 0;
};

DeviceStats ReadStats(std::string_view text) {
  DeviceStats stats;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A last line with no newline is consumed whole, which ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "rx_bytes") {
      // Counters add up across peers, and a value that does not parse adds 0, so
      // "rx_bytes=garbage" changes nothing.
      stats.rx += ParseDecimal<uint64_t>(value).value_or(0);
    } else if (key == "tx_bytes") {
      stats.tx += ParseDecimal<uint64_t>(value).value_or(0);
    } else if (key == "last_handshake_time_sec") {
      // Seconds keep the largest value seen, while nanoseconds take the last value read, whichever
      // peer it belongs to.
      if (auto sec = ParseDecimal<int64_t>(value); sec && *sec > stats.handshake_sec) stats.handshake_sec = *sec;
    } else if (key == "last_handshake_time_nsec") {
      if (auto nsec = ParseDecimal<int64_t>(value)) stats.handshake_nsec = *nsec;
    }
  }
  return stats;
}

}  // namespace

StatusSnapshot FreshStatus() {
  StatusSnapshot status;
  status.stage = kStageDisconnected;
  status.detail = kDetailDisconnected;
  return status;
}

void updateStatsLocked(const Result<std::string>& get_text, StatusSnapshot& status) {
  // A failed read leaves every field as it was, the counters included.
  if (!get_text) return;
  const DeviceStats stats = ReadStats(*get_text);
  status.rxBytes = stats.rx;
  status.txBytes = stats.tx;
  // The counters are replaced even when there is no handshake. For example, 1700000005 s and
  // 123456789 ns give 1700000005000 + 123 = 1700000005123 ms.
  if (stats.handshake_sec <= 0) return;
  int64_t millis = 0;
  // A time too large for milliseconds is no real handshake; keep the previous value.
  if (__builtin_mul_overflow(stats.handshake_sec, int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, stats.handshake_nsec / 1'000'000, &millis)) {
    return;
  }
  status.lastHandshakeAtMillis = millis;
}

nlohmann::json StatusSnapshot::ToJson() const {
  nlohmann::json json = {{"stage", stage},     {"detail", detail},   {"confirmed", confirmed},
                         {"rxBytes", rxBytes}, {"txBytes", txBytes}, {"lastHandshakeAtMillis", lastHandshakeAtMillis}};
  // Optional fields are added only when set, so FreshStatus yields just the six fixed keys.
  if (profileId) json["profileId"] = *profileId;
  if (requestId) json["requestId"] = *requestId;
  if (isProbe) json["isProbe"] = *isProbe;
  if (networkIdentity) json["networkIdentity"] = *networkIdentity;
  if (networkTransport) json["networkTransport"] = *networkTransport;
  return json;
}

}  // namespace ostrevane::tunnel
