#pragma once

// The one ISO 8601 reader and writer of the UI application. Every time the app services keep is an
// Instant (microseconds on the UTC time line); local time matters only when a time is shown or
// when a text carries no zone.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::app {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

Instant currentInstant();

// Reads "YYYY-MM-DD" or "YYYYMMDD", optionally followed by "T" (or "t" or a space) and a time
// "HH", "HH:MM", "HH:MM:SS" or "HH:MM:SS.fraction" (colons optional, "," allowed for "."), and a
// zone "Z" or "+HH", "+HH:MM", "+HHMM" (or "-"). Without a zone the time is local time. Years may
// carry a sign and up to six digits. Fractions beyond microseconds are cut. Impossible dates and
// times (month 13, 25:00, 30 February) give none.
std::optional<Instant> parseIso8601(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, with six fraction digits when the time has microseconds.
// Years outside 0..9999 are written with a sign and six digits.
std::string formatIso8601Utc(Instant instant);

}  // namespace ostrevane::app
