#include "foundation/trading_calendar.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>

#include "base/date_time.h"
#include "foundation/http.h"

namespace lm {

namespace {

constexpr char kCacheFileName[] = "torvane_chinese_holiday.json";
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kUtcOffsetHours = 8;
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;
// From this time of a trading day on (the evening session) the moment belongs to the next one.
constexpr int kDayStartHour = 20;
constexpr int kDayStartMinute = 30;

struct LocalTime {
  int date;  // yyyymmdd
  int hour;
  int minute;
  int second;
};

LocalTime Now() {
  const std::tm tm = hwlib::EpochNanoToLocalDateTime(hwlib::NowAsEpochNano(), kUtcOffsetHours).calendar;
  return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// 0 = Sunday ... 6 = Saturday, proleptic Gregorian calendar.
int Weekday(int date) {
  int y = date / 10000;
  int m = date / 100 % 100;
  int d = date % 100;
  // Days since 1970-01-01 (a Thursday), counting years from March.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = static_cast<long>(era) * 146097 + doe - 719468;
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

bool ParseDigits(const std::string& text, size_t begin, size_t count, int* value) {
  int result = 0;
  for (size_t i = begin; i < begin + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

// Reads the cache only when it is a regular file of this user: the temporary directory is
// shared, and a file planted there by someone else must not decide which days we trade.
bool ReadCache(const std::filesystem::path& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  char buffer[65536];
  while (ok) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

// Writes through a new temporary file that is renamed over the cache, so a link planted at
// the cache path is replaced, never followed, and readers never see half a file.
void WriteCache(const std::filesystem::path& path, const std::set<int>& holidays) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (int date : holidays) writer.Int(date);
  writer.EndArray();

  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* data = buffer.GetString();
  size_t left = buffer.GetSize();
  bool ok = true;
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (close(fd) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, path, ec);
  if (!ok || ec) std::filesystem::remove(temp, ec);
}

}  // namespace

TradingCalendar& TradingCalendar::Instance() {
  static TradingCalendar calendar;
  return calendar;
}

bool TradingCalendar::Initialize(const std::string& url, std::string* error) {
  std::error_code ec;
  std::filesystem::path cache = std::filesystem::temp_directory_path(ec) / kCacheFileName;

  std::string text;
  if (HttpDownloadToString(url.c_str(), &text) == 0) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsArray()) {
      *error = "Failed to parse holidays json";
      return false;
    }
    for (const auto& item : doc.GetArray()) {
      if (!item.IsString() || item.GetStringLength() != 10) continue;
      std::string date(item.GetString(), item.GetStringLength());
      int year, month, day;
      if (!ParseDigits(date, 0, 4, &year) || !ParseDigits(date, 5, 2, &month) || !ParseDigits(date, 8, 2, &day)) {
        continue;
      }
      holidays_.insert(year * 10000 + month * 100 + day);
    }
    WriteCache(cache, holidays_);
    return true;
  }

  std::string cached;
  rapidjson::Document doc;
  if (ReadCache(cache, &cached)) {
    // Tolerate a byte-order mark and the NaN/Infinity literals, as every reader here does.
    size_t skip = 0;
    if (cached.compare(0, 3, "\xEF\xBB\xBF") == 0) skip = 3;
    doc.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag>(cached.c_str() + skip, cached.size() - skip);
  }
  // Without a list, holidays would silently count as trading days: refuse to start instead.
  if (doc.HasParseError() || !doc.IsArray()) {
    *error = "Failed to load holidays json";
    return false;
  }
  holidays_.clear();
  for (const auto& item : doc.GetArray()) {
    if (item.IsInt()) {
      holidays_.insert(item.GetInt());
    } else if (item.IsNumber() && std::isfinite(item.GetDouble()) && std::fabs(item.GetDouble()) < 1e9) {
      holidays_.insert(static_cast<int>(item.GetDouble()));
    }
  }
  return true;
}

// Dates come from clients, the database and folder names: every day-stepping function
// checks its argument, so a month outside 1 to 12 never indexes the month table.
bool TradingCalendar::IsValidDate(int date) const {
  int y = date / 10000;
  int m = date / 100 % 100;
  int d = date % 100;
  return y >= kFirstYear && y <= kLastYear && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool TradingCalendar::IsTradingDay(int date) const {
  if (!IsValidDate(date)) return false;
  int weekday = Weekday(date);
  if (weekday == 0 || weekday == 6) return false;
  return holidays_.count(date) == 0;
}

int TradingCalendar::GetNextDay(int date) const {
  if (!IsValidDate(date) || date == kLastYear * 10000 + 1231) return 0;
  int y = date / 10000;
  int m = date / 100 % 100;
  int d = date % 100;
  if (m == 2 && IsLeapYear(y)) return d > 28 ? y * 10000 + 301 : date + 1;
  if (d + 1 > DaysInMonth(y, m)) return m == 12 ? (y + 1) * 10000 + 101 : y * 10000 + (m + 1) * 100 + 1;
  return date + 1;
}

int TradingCalendar::GetPreviousDay(int date) const {
  if (!IsValidDate(date) || date == kFirstYear * 10000 + 101) return 0;
  int y = date / 10000;
  int m = date / 100 % 100;
  int d = date % 100;
  if (d != 1) return date - 1;
  if (m == 1) return (y - 1) * 10000 + 1231;
  return y * 10000 + (m - 1) * 100 + DaysInMonth(y, m - 1);
}

int TradingCalendar::GetNextTradingDay(int date) const {
  do {
    date = GetNextDay(date);
  } while (date != 0 && !IsTradingDay(date));
  return date;
}

int TradingCalendar::GetPreviousTradingDay(int date) const {
  do {
    date = GetPreviousDay(date);
  } while (date != 0 && !IsTradingDay(date));
  return date;
}

int TradingCalendar::GetTradingDay(int hour, int minute) const {
  LocalTime now = Now();
  if (!IsTradingDay(now.date)) return GetNextTradingDay(now.date);
  if (now.hour > hour || (now.hour == hour && now.minute >= minute)) return GetNextTradingDay(now.date);
  return now.date;
}

int TradingCalendar::GetCurrentTradingDay() const { return GetTradingDay(kDayStartHour, kDayStartMinute); }

int TradingCalendar::GetNextDayToOpen(int day) const {
  return std::max(GetNextTradingDay(day), GetCurrentTradingDay());
}

int TradingCalendar::GetCurrentDate() const { return Now().date; }

int TradingCalendar::GetTime() const {
  LocalTime now = Now();
  return now.hour * 10000 + now.minute * 100 + now.second;
}

int TradingCalendar::DaysInMonth(int year, int month) const {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

bool TradingCalendar::IsLeapYear(int year) const {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace lm
