/*
 * Turns dates and times between text, calendar fields and epoch nanoseconds by adding or
 * subtracting whole zone hours around the UTC calls timegm and gmtime_r. The text parsers share
 * ToEpochNano, which reports times outside the 64-bit range as -1, while LocalDateTimeToEpochNano
 * wraps instead. The current time depends on two process-wide atomics, a mocked time and an
 * offset, which the setters store and NowAsEpochNano reads.
 */
#include "base/date_time.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace hwlib {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

// Wrapping arithmetic: out-of-range dates give a wrong time, never undefined
// behaviour.
int64_t WrapMulAdd(int64_t a, int64_t b, int64_t c) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b) +
                              static_cast<uint64_t>(c));
}

// seconds * 1e9 + nanoseconds; false when that leaves the 64-bit range (outside
// 1677-09-21 .. 2262-04-11 UTC), which texts from peers can ask for.
bool CheckedEpochNano(int64_t seconds, int64_t nanoseconds, int64_t* out) {
  // The product is checked before the sum: 9223372036 seconds still fit and leave room for
  // 854775807 nanoseconds; one more of either overflows.
  int64_t whole;
  return !__builtin_mul_overflow(seconds, kNanosPerSecond, &whole) &&
         !__builtin_add_overflow(whole, nanoseconds, out);
}

bool ReadDate(const char* text, int* year, int* month, int* day) {
  // The starred set skips a run of separators without counting it. On 20240102 it finds none and
  // the call returns 1, so the second pattern reads the text again from its start.
  if (std::sscanf(text, "%04d%*[/-]%02d%*[/-]%02d", year, month, day) == 3) return true;
  return std::sscanf(text, "%04d%02d%02d", year, month, day) == 3;
}

// -1 when the time is outside the 64-bit nanosecond range.
int64_t ToEpochNano(int year, int month, int day, int hour, int minute, int second, int zone,
                    int64_t nanoseconds) {
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  // timegm reads the fields as UTC, so the zone comes off afterwards: 09:30 in zone 8 is 01:30
  // UTC.
  int64_t seconds = static_cast<int64_t>(timegm(&calendar)) - int64_t{zone} * 3600;
  int64_t ns;
  return CheckedEpochNano(seconds, nanoseconds, &ns) ? ns : -1;
}

}  // namespace

std::atomic<int64_t> mock_epoch_nano{0};
std::atomic<int64_t> clock_offset_nano{0};

LocalDateTime EpochNanoToLocalDateTime(int64_t ns, int zone) {
  LocalDateTime value;
  value.zone = zone;
  // Both parts truncate toward zero and so never differ in sign: -1500000000 gives second -1 and
  // -500000000 ns, which add up to ns again.
  value.nanoseconds = ns % kNanosPerSecond;
  std::time_t seconds = static_cast<std::time_t>(ns / kNanosPerSecond + int64_t{zone} * 3600);
  gmtime_r(&seconds, &value.calendar);
  return value;
}

int64_t LocalDateTimeToEpochNano(const LocalDateTime& value) {
  std::tm calendar = value.calendar;  // timegm normalises its argument
  int64_t seconds = static_cast<int64_t>(timegm(&calendar)) - int64_t{value.zone} * 3600;
  return WrapMulAdd(seconds, kNanosPerSecond, value.nanoseconds);
}

int64_t StringToEpochNano(const char* date, const char* time, int zone, int64_t nanoseconds) {
  if (date == nullptr) return -1;
  int year, month, day;
  if (!ReadDate(date, &year, &month, &day)) return -1;
  int hour = 0, minute = 0, second = 0;
  if (time != nullptr && std::sscanf(time, "%02d:%02d:%02d", &hour, &minute, &second) != 3 &&
      std::sscanf(time, "%02d%02d%02d", &hour, &minute, &second) != 3) {
    return -1;
  }
  return ToEpochNano(year, month, day, hour, minute, second, zone, nanoseconds);
}

int64_t DateTimeStringToEpochNano(const char* text) {
  if (text == nullptr) return -1;
  int year, month, day, hour, minute, second, zone;
  long fraction;
  if (std::sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02d.%ld+%02d:00", &year, &month, &day, &hour,
                  &minute, &second, &fraction, &zone) != 8) {
    return -1;
  }
  return ToEpochNano(year, month, day, hour, minute, second, zone, fraction);
}

const char* GetStringFromEpochNano(int64_t ns, int zone) {
  thread_local char buffer[128];
  LocalDateTime value = EpochNanoToLocalDateTime(ns, zone);
  const std::tm& c = value.calendar;
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%06d", c.tm_year + 1900,
                c.tm_mon + 1, c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec,
                static_cast<int>(value.nanoseconds / 1000));
  return buffer;
}

int64_t GetRealTradeTime(const char* trading_day, const char* time_of_day, int zone) {
  if (trading_day == nullptr || time_of_day == nullptr) return -1;
  int year, month, day;
  if (!ReadDate(trading_day, &year, &month, &day)) return -1;
  const char* pattern;
  // Five characters are a time without its leading zero: 93000 reads as 9, 30, 00.
  switch (std::strlen(time_of_day)) {
    case 6: pattern = "%02d%02d%02d"; break;
    case 5: pattern = "%01d%02d%02d"; break;
    default: pattern = "%02d:%02d:%02d"; break;
  }
  int hour, minute, second;
  if (std::sscanf(time_of_day, pattern, &hour, &minute, &second) != 3) return -1;
  int64_t t = ToEpochNano(year, month, day, hour, minute, second, zone, 0);
  if (t == -1) return -1;
  // The text gives no weekday; breaking the time down again supplies tm_wday.
  const std::tm local = EpochNanoToLocalDateTime(t, zone).calendar;
  int days_back = 0;
  // Monday is 1. For 2024-01-08, 21:00 goes back three days to Friday the 5th and 01:30 two days
  // to Saturday the 6th; hour 4 still moves, hour 5 does not.
  if (local.tm_wday == 1) {
    if (local.tm_hour >= 20) days_back = 3;
    if (local.tm_hour <= 4) days_back = 2;
  } else if (local.tm_hour >= 20) {
    days_back = 1;
  }
  int64_t moved;
  // A time within range can leave it by moving back, as 21:00 on 1677-09-21 in zone 8 does.
  if (__builtin_sub_overflow(t, days_back * kNanosPerDay, &moved)) return -1;
  return moved;
}

void MockDateTime(int64_t ns) { mock_epoch_nano.store(ns, std::memory_order_relaxed); }

void OffsetDateTime(int64_t ns) { clock_offset_nano.store(ns, std::memory_order_relaxed); }

int64_t NowAsEpochNano() {
  // Read once, so that the value tested is the value returned even when another thread changes the
  // mock in between.
  int64_t mocked = mock_epoch_nano.load(std::memory_order_relaxed);
  if (mocked > 0) return mocked;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         clock_offset_nano.load(std::memory_order_relaxed);
}

}  // namespace hwlib
