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

  // True for a real calendar date of the years 1 to 9999 (month 1 to 12, day within it).
  bool IsValidDate(int date) const;
  // False for a weekend, a listed holiday or a date that is not valid.
  bool IsTradingDay(int date) const;
  // The following calendar date; 0 when `date` is not valid or is the last valid date.
  int GetNextDay(int date) const;
  // The preceding calendar date; 0 when `date` is not valid or is the first valid date.
  int GetPreviousDay(int date) const;
  // The first trading day after `date`; never `date` itself; 0 when `date` is not valid.
  int GetNextTradingDay(int date) const;
  // The last trading day before `date`; never `date` itself; 0 when `date` is not valid.
  int GetPreviousTradingDay(int date) const;
  // The trading day the current moment belongs to: from hour:minute on (inclusive), and on
  // any non-trading day, the next trading day; otherwise today.
  int GetTradingDay(int hour, int minute) const;
  // The trading day of the present moment as the day cycle counts it: GetTradingDay(20, 30),
  // the evening session belonging to the next trading day.
  int GetCurrentTradingDay() const;
  // The day that follows trading day `day` once it is settled: the next trading day, or the
  // current trading day when that is later (a server that stood still for days). The switch
  // opens it, and whatever is meant for the day after a settled one is meant for it.
  int GetNextDayToOpen(int day) const;
  // Today, yyyymmdd, UTC+8.
  int GetCurrentDate() const;
  // The time of day, HHMMSS, UTC+8.
  int GetTime() const;
  // Days of the month (29 for February of a leap year); 0 for a month outside 1 to 12.
  int DaysInMonth(int year, int month) const;
  bool IsLeapYear(int year) const;

  const std::set<int>& holidays() const { return holidays_; }

 private:
  std::set<int> holidays_;
};

}  // namespace lm
