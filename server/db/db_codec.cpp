#include "db/db_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <ctime>

#include "base/date_time.h"

namespace lm {

namespace db_detail {

namespace {

constexpr long kNanosPerSecond = 1000000000L;
constexpr int kWallClockOffsetHours = 8;

// The text of printf's "%f" (to_chars with a precision is defined to match it), at a
// fraction of printf's cost: batch inserts format every real column this way.
std::string FixedSix(double v) {
  char buffer[400];  // the longest double in "%f" has 309 integer digits
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 6);
  return std::string(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

}  // namespace

long ParseInt64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

double ParseDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// PostgreSQL takes NaN and the infinities only as quoted words; "%f" would give inf.
// A NUMERIC(p,s) column holds NaN but no infinity: there an infinity is written as
// NaN, so that the row is stored rather than the whole statement refused.
std::string PgDoubleLiteral(double v, bool bounded) {
  if (std::isnan(v)) return "'nan'";
  if (std::isinf(v)) {
    if (bounded) return "'nan'";
    return v > 0 ? "'Infinity'" : "'-Infinity'";
  }
  return FixedSix(v);
}

// SQLite keeps 'nan' as text (read back by strtod); an overflowing literal is stored as
// a real infinity, which SQLite renders as Inf and strtod reads back.
std::string SqliteDoubleLiteral(double v) {
  if (std::isnan(v)) {
    std::string quoted = "'";
    quoted += FixedSix(v);
    quoted += '\'';
    return quoted;
  }
  if (std::isinf(v)) return v > 0 ? "1e999" : "-1e999";
  return FixedSix(v);
}

std::string PgDateLiteral(int v) {
  // No day 0 exists; it is kept apart from 1970-01-01 (a real default day of the records)
  // as the first calendar day, which still sorts before every real day.
  if (v == 0) return "DATE '0001-01-01'";
  char buffer[64];
  int n = std::snprintf(buffer, sizeof(buffer), "DATE '%04d-%02d-%02d'", v / 10000, (v / 100) % 100, v % 100);
  return std::string(buffer, static_cast<size_t>(n));
}

std::string PgTimeStampLiteral(long epoch_nano) {
  hwlib::LocalDateTime t = hwlib::EpochNanoToLocalDateTime(epoch_nano, kWallClockOffsetHours);
  if (t.nanoseconds < 0) {
    // Before the epoch: borrow one second so that the fraction is not negative.
    t.nanoseconds += kNanosPerSecond;
    t.calendar.tm_sec -= 1;
    time_t wall = timegm(&t.calendar);
    gmtime_r(&wall, &t.calendar);
  }
  const struct tm& tm = t.calendar;
  char buffer[96];
  int n = std::snprintf(buffer, sizeof(buffer), "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d.%06d+08:00'",
                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(t.nanoseconds / 1000));
  return std::string(buffer, static_cast<size_t>(n));
}

// 0001-01-01 is how a day of 0 is stored; 1970-01-01 reads as 19700101.
int PgParseDate(const std::string& text) {
  int year = 0, month = 0, day = 0;
  std::sscanf(text.c_str(), "%04d-%02d-%02d", &year, &month, &day);
  long v = static_cast<long>(year) * 10000 + month * 100L + day;
  if (v == 10101) return 0;
  return LowInt32(v);
}

// The text is the wall-clock time at UTC+8. A time outside the range of 64-bit
// nanoseconds (the empty text among them) gives 0.
long PgParseTimeStamp(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int consumed = -1;
  const char* p = text.c_str();
  std::sscanf(p, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed);
  long nanos = 0;
  if (consumed >= 0 && p[consumed] == '.') {
    long scale = kNanosPerSecond;
    for (const char* q = p + consumed + 1; *q >= '0' && *q <= '9' && scale > 1; ++q) {
      scale /= 10;
      nanos += (*q - '0') * scale;
    }
  }
  hwlib::LocalDateTime t;
  t.zone = kWallClockOffsetHours;
  t.calendar.tm_year = year - 1900;
  t.calendar.tm_mon = month - 1;
  t.calendar.tm_mday = day;
  t.calendar.tm_hour = hour;
  t.calendar.tm_min = minute;
  t.calendar.tm_sec = second;
  t.nanoseconds = nanos;
  struct tm probe = t.calendar;
  long seconds = static_cast<long>(timegm(&probe)) - kWallClockOffsetHours * 3600L;
  constexpr long kMaxSeconds = 9223372035L;
  if (seconds < -kMaxSeconds || seconds > kMaxSeconds) return 0;
  return hwlib::LocalDateTimeToEpochNano(t);
}

}  // namespace db_detail

}  // namespace lm
