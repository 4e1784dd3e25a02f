/*
 * Table-driven checks of the forms, zones and refusals of parseIso8601, the fraction and year
 * widths of formatIso8601Utc, and that written times read back unchanged.
 */
#include "app/support/iso8601.h"

#include <gtest/gtest.h>

#include "app/support/testing/time_fixture.h"

namespace ostrevane::app {
namespace {

using fixtures::utcTime;

// Local time in these tests is Moscow time, three hours ahead of UTC all year.
const bool kMoscowTime = fixtures::pinMoscowTime();


TEST(ParseIso8601, ReadsZonesOffsetsAndLocalTime) {
  struct Case {
    const char* text;
    // Zone-less texts read as Moscow time: "2026-03-01T10:20:30" is 07:20:30 UTC, and a bare date
    // is local midnight, 21:00 UTC on the day before.
    std::optional<Instant> value;
  } cases[] = {
      {"2026-03-01T10:20:30Z", utcTime(2026, 3, 1, 10, 20, 30)},
      {"2026-03-01T10:20:30.123456Z", utcTime(2026, 3, 1, 10, 20, 30, 123456)},
      {"2026-03-01T10:20:30.123456789Z", utcTime(2026, 3, 1, 10, 20, 30, 123456)},
      {"2026-03-01t10:20:30,5z", utcTime(2026, 3, 1, 10, 20, 30, 500000)},
      {"2026-03-01 10:20:30+03:00", utcTime(2026, 3, 1, 7, 20, 30)},
      {"2026-03-01T10:20-0130", utcTime(2026, 3, 1, 11, 50)},
      {"20260301T102030Z", utcTime(2026, 3, 1, 10, 20, 30)},
      {"2026-03-01T10:20:30", utcTime(2026, 3, 1, 7, 20, 30)},
      {"2026-03-01", utcTime(2026, 2, 28, 21)},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T10:20:30ZZ", std::nullopt},
      {"2026-01-01T10:", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  // The text is attached to each failure so that a broken case names itself.
  for (const auto& c : cases) EXPECT_EQ(parseIso8601(c.text), c.value) << c.text;
}

TEST(FormatIso8601Utc, WritesMillisecondsOrMicroseconds) {
  EXPECT_EQ(formatIso8601Utc(utcTime(2026, 3, 1, 10, 20, 30)), "2026-03-01T10:20:30.000Z");
  EXPECT_EQ(formatIso8601Utc(utcTime(2026, 3, 1, 10, 20, 30, 120000)), "2026-03-01T10:20:30.120Z");
  EXPECT_EQ(formatIso8601Utc(utcTime(2026, 3, 1, 10, 20, 30, 123456)), "2026-03-01T10:20:30.123456Z");
  // An instant before 1970 must still land on the right day with a millisecond fraction.
  EXPECT_EQ(formatIso8601Utc(utcTime(1969, 12, 31, 23, 59, 59, 999000)), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(formatIso8601Utc(utcTime(12026, 1, 1)), "+012026-01-01T00:00:00.000Z");
}

TEST(Iso8601, RoundTripsWrittenTimes) {
  // 7 µs forces the six-digit fraction, and 2000 is a leap year, so 29 February must survive the
  // round trip.
  for (const Instant t : {utcTime(2026, 12, 16, 2, 16, 30, 7), utcTime(2000, 2, 29, 23, 59, 59, 999999)}) {
    EXPECT_EQ(parseIso8601(formatIso8601Utc(t)), t);
  }
}

}  // namespace
}  // namespace ostrevane::app
