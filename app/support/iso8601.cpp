/*
 * Parses and writes ISO 8601 times as microsecond Instants. parseFields moves one Reader cursor
 * through readDate, then readTime with readFraction, then readZone, and each fills the same Fields
 * record; any piece that does not match, or text left over, fails the whole parse. parseIso8601
 * then checks the field ranges and turns the date into a civil day. It subtracts either the
 * written offset or the system zone's offset at that wall-clock reading. formatIso8601Utc goes the
 * other way, splitting an instant into a UTC day and time of day.
 */
#include "app/support/iso8601.h"

#include <cstdio>
#include <cstdlib>

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace ostrevane::app {

namespace {

using std::chrono::microseconds;

// A cursor over the text with the few reads the grammar needs.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool atEnd() const { return pos_ == text_.size(); }
  bool accept(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool acceptAny(std::string_view set) {
    if (atEnd() || set.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }
  bool peekDigit() const { return !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Counts digits ahead without moving, so callers can choose the date form or the fraction length
  // before consuming anything.
  std::size_t digitRun() const {
    std::size_t n = 0;
    while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') ++n;
    return n;
  }
  // Exactly `count` digits as a number; false when fewer are there.
  bool number(std::size_t count, long long& out) {
    // On a short run nothing is consumed and out is left unchanged.
    if (digitRun() < count) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) out = out * 10 + (text_[pos_++] - '0');
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
  bool hasZone = false;
  long long offsetMinutes = 0;
};

bool readDate(Reader& in, Fields& f) {
  const bool negative = in.accept('-');
  const bool signedYear = negative || in.accept('+');
  const std::size_t run = in.digitRun();
  // Eight unsigned digits are the compact YYYYMMDD form; otherwise the year takes the whole run of
  // 4 to 6 digits and dashes must follow, so "+012026-01-01" gives year 12026.
  if (run == 8 && !signedYear) {
    return in.number(4, f.year) && in.number(2, f.month) && in.number(2, f.day);
  }
  if (run < 4 || run > 6 || !in.number(run, f.year)) return false;
  if (negative) f.year = -f.year;
  return in.accept('-') && in.number(2, f.month) && in.accept('-') && in.number(2, f.day);
}

bool readFraction(Reader& in, Fields& f) {
  if (!in.acceptAny(".,")) return true;
  const std::size_t run = in.digitRun();
  if (run == 0) return false;
  long long digits = 0;
  // Keeps at most six digits and scales them up: ",5" gives 5 × 100000 = 500000 µs, while
  // ".123456789" keeps 123456 and reads the rest only to step past it.
  const std::size_t kept = run < 6 ? run : 6;
  in.number(kept, digits);
  for (std::size_t i = kept; i < 6; ++i) digits *= 10;
  long long ignored = 0;
  for (std::size_t i = kept; i < run; ++i) in.number(1, ignored);
  f.micros = digits;
  return true;
}

bool readTime(Reader& in, Fields& f) {
  if (!in.number(2, f.hour)) return false;
  const bool colon = in.accept(':');
  // A time may stop after the hours or the minutes, but not right after a colon: "10:" fails while
  // "10" passes; compact "102030" reads without colons.
  if (!in.peekDigit()) return !colon;
  if (!in.number(2, f.minute)) return false;
  const bool colon2 = in.accept(':');
  if (!in.peekDigit()) return !colon2;
  return in.number(2, f.second) && readFraction(in, f);
}

bool readZone(Reader& in, Fields& f) {
  // One space may separate the time from its zone.
  in.accept(' ');
  if (in.acceptAny("Zz")) {
    f.hasZone = true;
    return true;
  }
  const bool minus = in.accept('-');
  if (!minus && !in.accept('+')) return false;
  long long hours = 0, minutes = 0;
  if (!in.number(2, hours)) return false;
  // The colon between offset hours and minutes is optional, and so are the minutes: "+03" means
  // three hours.
  in.accept(':');
  if (in.peekDigit() && !in.number(2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  f.hasZone = true;
  // Offsets west of UTC are negative: "-0130" gives -90 minutes.
  f.offsetMinutes = (minus ? -1 : 1) * (hours * 60 + minutes);
  return true;
}

bool parseFields(std::string_view text, Fields& f) {
  Reader in(text);
  if (!readDate(in, f)) return false;
  if (in.atEnd()) return true;
  if (!in.acceptAny("Tt ") || !readTime(in, f)) return false;
  if (in.atEnd()) return true;
  // Nothing may follow the zone, so "ZZ" fails.
  return readZone(in, f) && in.atEnd();
}

std::optional<std::chrono::sys_days> civilDay(const Fields& f) {
  // The day's upper bound is checked by year_month_day::ok against the real calendar, so 29
  // February 2026 gives none.
  if (f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(f.year)),
                                         std::chrono::month(static_cast<unsigned>(f.month)),
                                         std::chrono::day(static_cast<unsigned>(f.day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// Seconds between the local wall-clock reading and UTC at that reading, from the system zone.
long long localOffsetSeconds(std::chrono::sys_days day, const Fields& f) {
  const std::chrono::year_month_day ymd(day);
  // The system zone gives the offset for this local date and time; Qt reports it in seconds east
  // of UTC.
  const QDateTime local(QDate(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                              static_cast<int>(unsigned(ymd.day()))),
                        QTime(static_cast<int>(f.hour), static_cast<int>(f.minute), static_cast<int>(f.second)),
                        Qt::LocalTime);
  return local.offsetFromUtc();
}

}  // namespace

Instant currentInstant() {
  return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

std::optional<Instant> parseIso8601(std::string_view text) {
  Fields f;
  if (!parseFields(text, f)) return std::nullopt;
  // The readers take any two digits, so out-of-range times such as 24:00 are refused only here.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const auto day = civilDay(f);
  if (!day) return std::nullopt;
  const long long wallSeconds = f.hour * 3600 + f.minute * 60 + f.second;
  // Wall time minus offset gives UTC: 10:20 at -0130 is 37200 - (-5400) = 42600 s, which is 11:50
  // UTC.
  const long long offset = f.hasZone ? f.offsetMinutes * 60 : localOffsetSeconds(*day, f);
  return Instant(std::chrono::duration_cast<microseconds>(day->time_since_epoch())) +
         std::chrono::seconds(wallSeconds - offset) + microseconds(f.micros);
}

std::string formatIso8601Utc(Instant instant) {
  // floor, unlike truncation, keeps the time of day positive before 1970: 1969-12-31T23:59:59.999
  // stays on 31 December with 86399999000 µs left.
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date(day);
  const long long micros = (instant - day).count();
  const long long seconds = micros / 1'000'000;
  const long long fraction = micros % 1'000'000;
  const int year = static_cast<int>(date.year());
  char yearText[16];
  if (year >= 0 && year <= 9999) {
    std::snprintf(yearText, sizeof yearText, "%04d", year);
  } else {
    std::snprintf(yearText, sizeof yearText, "%c%06d", year < 0 ? '-' : '+', std::abs(year));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s-%02u-%02uT%02lld:%02lld:%02lld", yearText, unsigned(date.month()),
                unsigned(date.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::string result(text);
  char fractionText[16];
  // Millisecond-exact fractions get three digits and others six: 120000 writes ".120", while
  // 123456 writes ".123456".
  if (fraction % 1000 == 0) {
    std::snprintf(fractionText, sizeof fractionText, ".%03lldZ", fraction / 1000);
  } else {
    std::snprintf(fractionText, sizeof fractionText, ".%06lldZ", fraction);
  }
  return result + fractionText;
}

}  // namespace ostrevane::app
