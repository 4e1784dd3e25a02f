#pragma once

// Times for tests: UTC instants from calendar fields, and a fixed local zone.

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "app/support/iso8601.h"

namespace ostrevane::app::fixtures {

inline Instant utcTime(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, long us = 0) {
  using namespace std::chrono;
  return Instant(duration_cast<microseconds>(sys_days(year(y) / m / d).time_since_epoch())) + hours(hh) + minutes(mm) +
         seconds(ss) + microseconds(us);
}

// The instant the tests take as now.
inline const Instant kNow = utcTime(2026, 5, 1, 12);

// Makes local time Moscow time (three hours ahead of UTC all year) for the whole test binary;
// call it from a namespace-scope initializer so it runs before any time is read.
inline bool pinMoscowTime() {
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  return true;
}

}  // namespace ostrevane::app::fixtures
