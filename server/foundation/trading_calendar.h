// The trading calendar of the Chinese futures markets: a date (yyyymmdd) is a trading day
// unless it is a Saturday, a Sunday or a listed holiday. Clock readings are in UTC+8.
#pragma once

#include <set>
#include <string>

namespace lm {

class TradingCalendar {
 public:
  // The process-wide calendar, made on first use.
  static TradingCalendar& Instance();

  // Loads the holiday list: downloads `url` (a JSON array of "YYYY-MM-DD" strings) and keeps
  // a copy in the cache file "torvane_chinese_holiday.json" of the temporary directory; when
  // the download fails, reads that cache. Returns false with *error set when the download
  // is no JSON array ("Failed to parse holidays json") or when the download failed and the
  // cache gives no list ("Failed to load holidays json"). Call once, at start.
  bool Initialize(const std::string& url, std::string* error);

  bool IsTradingDay(int date) const;
  int GetNextDay(int date) const;
  int GetPreviousDay(int date) const;
  // The first trading day after `date`; never `date` itself.
  int GetNextTradingDay(int date) const;
  // The last trading day before `date`; never `date` itself.
  int GetPreviousTradingDay(int date) const;
  // The trading day the current moment belongs to: from hour:minute on (inclusive), and on
  // any non-trading day, the next trading day; otherwise today.
  int GetTradingDay(int hour, int minute) const;
  // Today, yyyymmdd, UTC+8.
  int GetCurrentDate() const;
  // The time of day, HHMMSS, UTC+8.
  int GetTime() const;
  int DaysInMonth(int year, int month) const;
  bool IsLeapYear(int year) const;

  const std::set<int>& holidays() const { return holidays_; }

 private:
  std::set<int> holidays_;
};

}  // namespace lm
