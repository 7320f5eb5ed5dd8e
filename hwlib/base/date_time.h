// Date-time helpers: epoch nanoseconds (int64 ns since 1970-01-01 UTC) against
// broken-down times in a fixed offset of whole hours east of UTC. Nothing here
// reads the host's time-zone settings; the system passes 8 (UTC+8) almost
// everywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace hwlib {

// A date-time broken down in a fixed offset.
struct LocalDateTime {
  int zone = 8;              // hours east of UTC
  std::tm calendar{};        // the C library's fields: month 0-11, years since 1900, ...
  int64_t nanoseconds = 0;   // below one second; negative before the epoch
};

// The mocked current time; 0 or less means the real clock. Set by the single
// thread that replays a log, read anywhere.
extern std::atomic<int64_t> mock_epoch_nano;

// Breaks ns down in zone: seconds and nanoseconds by truncating division, the
// calendar fields as gmtime_r of seconds + zone hours.
LocalDateTime EpochNanoToLocalDateTime(int64_t ns, int zone);

// (timegm(calendar) - zone hours) * 1e9 + nanoseconds. Out-of-range fields are
// normalised by timegm; meaningful for 1677-09-21 .. 2262-04-11 UTC.
int64_t LocalDateTimeToEpochNano(const LocalDateTime& value);

// A date ("2024-01-02", "2024/01/02", "20240102") and a time ("09:30:00",
// "093000"; null means midnight) in zone, plus nanoseconds. -1 when the date is
// null, either text cannot be read or the time lies outside the 64-bit range.
int64_t StringToEpochNano(const char* date, const char* time, int zone, int64_t nanoseconds);

// A journal time stamp "YYYY-MM-DDTHH:MM:SS.<fraction>+HH:00". The fraction is
// taken as a whole number of nanoseconds, not scaled ("5" is 5 ns). -1 unless
// all eight numbers are read (no fraction, a "Z" or a negative offset), or when
// the time lies outside the 64-bit range.
int64_t DateTimeStringToEpochNano(const char* text);

// "YYYY-MM-DD HH:MM:SS.uuuuuu" of ns in zone. The text lives in a buffer of the
// calling thread that the thread's next call overwrites; copy it at once.
const char* GetStringFromEpochNano(int64_t ns, int zone);

// The calendar time of a trade reported under trading_day at time_of_day
// ("HHMMSS", "HMMSS" or "HH:MM:SS"): night trades belong to the previous
// working day (Monday's night session to Friday, its early hours to Saturday).
// Holidays are not considered. -1 when a text is null or unreadable, or when the
// time (moved or not) lies outside the 64-bit range.
int64_t GetRealTradeTime(const char* trading_day, const char* time_of_day, int zone);

// Mocks the clock read by NowAsEpochNano; 0 or a negative value restores it.
void MockDateTime(int64_t ns);

// Moves the clock read by NowAsEpochNano by ns (a test server's clock); 0 removes the offset.
// A mocked time is returned as set.
void OffsetDateTime(int64_t ns);

// The mocked time when one is set, else the system clock (plus its offset) in epoch nanoseconds.
int64_t NowAsEpochNano();

}  // namespace hwlib
