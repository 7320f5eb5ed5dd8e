/*
 * Checks the calendar's date arithmetic on bare calendars, and its loading, caching and clock
 * rules through a fixture. The fixture serves holiday lists from a local HTTP server and points
 * TMPDIR at a fresh directory, which is where Initialize then puts and looks for its cache. Tests
 * that depend on the present moment set a mocked clock first, with times given in UTC+8.
 */
#include "foundation/trading_calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/date_time.h"
#include "foundation/foundation_test_dirs.h"
#include "foundation/http_test_server.h"

namespace lm {

namespace {

using foundation_test::TestHttpServer;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing cache shows up as a failed
// comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Nanoseconds since the epoch of a wall-clock time in UTC+8.
int64_t Beijing(int date, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = date / 10000 - 1900;
  tm.tm_mon = date / 100 % 100 - 1;
  tm.tm_mday = date % 100;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // timegm reads the fields as UTC, so taking off eight hours gives the real instant: 20241009
  // 00:00 becomes 16:00 UTC on 8 October.
  return (static_cast<int64_t>(timegm(&tm)) - 8 * 3600) * 1000000000;
}

// Each test gets its own temporary directory, so the cache file is private to it.
class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one both become "" here, and TearDown unsets the variable in
    // either case.
    old_tmpdir_ = old ? old : "";
    dir_ = testing::FreshTestDir("lm_calendar_test");
    // Must come before any Initialize call, which asks for the temporary directory each time it
    // runs.
    setenv("TMPDIR", dir_.c_str(), 1);
    cache_ = dir_ / "torvane_chinese_holiday.json";
  }
  void TearDown() override {
    // Tests leave their mocked time in place, so it is set back to 0 here before the next test
    // starts.
    hwlib::MockDateTime(0);
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    fs::remove_all(dir_);
  }

  // A calendar loaded from the given list served over HTTP.
  TradingCalendar Load(const std::string& list) {
    // Loading also leaves a cache file behind, which FailedDownloadFallsBackToCache relies on. The
    // check below is EXPECT_TRUE because ASSERT_TRUE needs a function that returns void.
    server_.Route("/h.json", {200, list});
    TradingCalendar calendar;
    std::string error;
    EXPECT_TRUE(calendar.Initialize(server_.Url("/h.json"), &error)) << error;
    return calendar;
  }

  // GoogleTest builds a new fixture object for each test, so routes and recorded requests do not
  // carry over.
  TestHttpServer server_;
  fs::path dir_;
  fs::path cache_;
  std::string old_tmpdir_;
};

TEST(CalendarDates, NextAndPreviousDay) {
  TradingCalendar calendar;
  // 1900 is divisible by 100 but not by 400, so 28 February is followed by 1 March; 2000 is
  // divisible by 400 and has a 29th.
  const std::pair<int, int> next[] = {{20241231, 20250101}, {20240228, 20240229}, {20240229, 20240301},
                                      {20230228, 20230301}, {19000228, 19000301}, {20000228, 20000229},
                                      {20240430, 20240501}, {20240115, 20240116}};
  for (auto [day, want] : next) EXPECT_EQ(calendar.GetNextDay(day), want) << day;
  const std::pair<int, int> previous[] = {{20240301, 20240229}, {20230301, 20230228}, {20250101, 20241231},
                                          {20240501, 20240430}, {20240116, 20240115}};
  for (auto [day, want] : previous) EXPECT_EQ(calendar.GetPreviousDay(day), want) << day;
}

TEST(CalendarDates, DatesOutOfRangeAreRefused) {
  // Such dates once read past the month table; now each step answers 0 ("no date").
  TradingCalendar calendar;
  // The less obvious values: 100000101 is in year 10000, one past the last, and 1231 is 31
  // December of year 0, one before the first.
  for (int bad : {20241301, 20240001, 20249901, 20240100, 20240230, 20230229, 20240432, 0, -20240101, 100000101,
                  1231}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(calendar.IsValidDate(bad));
    EXPECT_FALSE(calendar.IsTradingDay(bad));
    EXPECT_EQ(calendar.GetNextDay(bad), 0);
    EXPECT_EQ(calendar.GetPreviousDay(bad), 0);
    EXPECT_EQ(calendar.GetNextTradingDay(bad), 0);
    EXPECT_EQ(calendar.GetPreviousTradingDay(bad), 0);
  }
  for (int month : {0, 13, -1, 99}) EXPECT_EQ(calendar.DaysInMonth(2024, month), 0) << month;
  // The ends of the range step no further.
  EXPECT_EQ(calendar.GetNextDay(99991231), 0);
  EXPECT_EQ(calendar.GetPreviousDay(10101), 0);
  // The search has to end at the 0 that GetPreviousDay returns, since no earlier date exists to
  // try.
  EXPECT_EQ(calendar.GetPreviousTradingDay(10101), 0);
  EXPECT_EQ(calendar.GetPreviousDay(10102), 10101);
  EXPECT_TRUE(calendar.IsValidDate(20240229));
}

TEST(CalendarDates, LeapYearsAndMonthLengths) {
  TradingCalendar calendar;
  EXPECT_TRUE(calendar.IsLeapYear(2024));
  EXPECT_TRUE(calendar.IsLeapYear(2000));
  EXPECT_FALSE(calendar.IsLeapYear(1900));
  EXPECT_FALSE(calendar.IsLeapYear(2023));
  EXPECT_EQ(calendar.DaysInMonth(2024, 2), 29);
  EXPECT_EQ(calendar.DaysInMonth(2023, 2), 28);
  EXPECT_EQ(calendar.DaysInMonth(2023, 4), 30);
  EXPECT_EQ(calendar.DaysInMonth(2023, 12), 31);
}

TEST(CalendarDates, WeekendsAreNoTradingDays) {
  TradingCalendar calendar;
  using namespace std::chrono;
  // The standard library's calendar serves as an independent reference. The span includes the leap
  // day of 2000 and ends with that of 2028, and with no holidays loaded the weekday alone decides.
  for (sys_days day = sys_days(year{1999} / 12 / 1); day < sys_days(year{2028} / 3 / 1); day += days{1}) {
    year_month_day ymd(day);
    int date = static_cast<int>(ymd.year()) * 10000 + static_cast<int>(unsigned(ymd.month())) * 100 +
               static_cast<int>(unsigned(ymd.day()));
    weekday wd(day);
    EXPECT_EQ(calendar.IsTradingDay(date), wd != Saturday && wd != Sunday) << date;
    year_month_day next(day + days{1});
    EXPECT_EQ(calendar.GetNextDay(date), static_cast<int>(next.year()) * 10000 +
                                             static_cast<int>(unsigned(next.month())) * 100 +
                                             static_cast<int>(unsigned(next.day())));
  }
}

TEST_F(CalendarTest, DownloadTakesTenCharacterDatesAndWritesCache) {
  // Two entries survive. The separators are not compared, so "2024/10/02" counts; "2024-10-3" has
  // nine characters, "2024-1x-05" fails on a digit, and the number, null and object are not
  // strings.
  TradingCalendar calendar =
      Load(R"(["2024-10-01", "2024/10/02", "2024-10-3", 20241004, "2024-1x-05", null, {"d": "2024-10-07"}])");
  EXPECT_EQ(calendar.holidays(), (std::set<int>{20241001, 20241002}));
  EXPECT_EQ(ReadFile(cache_), "[20241001,20241002]");
  EXPECT_FALSE(calendar.IsTradingDay(20241001));
  EXPECT_TRUE(calendar.IsTradingDay(20241003));
}

TEST_F(CalendarTest, TradingDaysAcrossHolidaysMonthAndYearEnds) {
  // 5 and 6 October 2024 are left out of the list because they are a weekend. From 20240930 the
  // search therefore passes four holidays, the weekend and the holiday on the 7th before it stops
  // at 20241008.
  TradingCalendar calendar = Load(R"(["2024-09-16", "2025-01-01", "2027-01-01", "2024-10-01", "2024-10-02",
                                      "2024-10-03", "2024-10-04", "2024-10-07"])");
  struct Case {
    int day;
    int next;
    int previous;
  } cases[] = {
      {20240913, 20240917, 20240912},  // Friday; Monday is a holiday
      {20240920, 20240923, 20240919},  // ordinary weekend
      {20240930, 20241008, 20240927},  // National Day week runs into the weekend
      {20241008, 20241009, 20240930},
      {20241231, 20250102, 20241230},  // year end over New Year's Day
      {20250102, 20250103, 20241231},
      {20261231, 20270104, 20261230},  // holiday on Friday, then the weekend
      {20270104, 20270105, 20261231},
      {20240301, 20240304, 20240229},  // leap day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar.GetNextTradingDay(c.day), c.next) << c.day;
    EXPECT_EQ(calendar.GetPreviousTradingDay(c.day), c.previous) << c.day;
  }
}

// The 21:00 case matters because its minute is below 30: it passes the cut-off by the hour alone,
// so comparing hour and minute separately would get it wrong.
TEST_F(CalendarTest, TradingDayTurnsAtCutOff) {
  TradingCalendar calendar = Load(R"(["2024-10-09"])");
  struct Case {
    int date, hour, minute;
    int want;
  } cases[] = {
      {20241008, 20, 29, 20241008},  // Tuesday before the cut-off
      {20241008, 20, 30, 20241010},  // from 20:30 on: the next trading day (Wednesday is a holiday)
      {20241008, 23, 59, 20241010},
      {20241008, 21, 0, 20241010},
      {20241008, 0, 0, 20241008},
      {20241011, 20, 30, 20241014},  // Friday evening: Monday
      {20241012, 9, 0, 20241014},    // Saturday, any time
      {20241009, 10, 0, 20241010},   // holiday, any time
  };
  for (const auto& c : cases) {
    hwlib::MockDateTime(Beijing(c.date, c.hour, c.minute));
    EXPECT_EQ(calendar.GetTradingDay(20, 30), c.want) << c.date << " " << c.hour << ":" << c.minute;
  }
}

// The day after a settled one: the next trading day, or the present moment's when that is
// later (a server that stood still over days).
TEST_F(CalendarTest, NextDayToOpenIsTheLaterOfTheNextAndTheCurrentTradingDay) {
  // Either side of the maximum can win. With 20241011 settled, the next trading day is 20241014;
  // on that Friday it is the answer, but by 20241016 the current trading day is later and is taken
  // instead.
  TradingCalendar calendar = Load(R"(["2024-10-09"])");
  struct Case {
    int settled, date, hour, minute;
    int want;
  } cases[] = {
      {20241008, 20241008, 16, 0, 20241010},   // the settled day's afternoon (Wednesday is a holiday)
      {20241008, 20241008, 20, 30, 20241010},  // its evening belongs to the next day anyway
      {20241011, 20241011, 16, 0, 20241014},   // Friday: Monday
      {20241011, 20241016, 10, 0, 20241016},   // three trading days later: that day
      {20241011, 20241016, 21, 0, 20241017},   // and in its evening, the day after
      {20241011, 20241019, 10, 0, 20241021},   // a Saturday later on: the Monday after it
  };
  for (const auto& c : cases) {
    hwlib::MockDateTime(Beijing(c.date, c.hour, c.minute));
    EXPECT_EQ(calendar.GetNextDayToOpen(c.settled), c.want) << c.settled << " " << c.date << " " << c.hour;
    // Ties the current trading day to the 20:30 cut-off at each mocked moment.
    EXPECT_EQ(calendar.GetCurrentTradingDay(), calendar.GetTradingDay(20, 30));
  }
}

TEST_F(CalendarTest, CurrentDateAndTimeAreUtcPlus8) {
  TradingCalendar calendar;
  // Beijing takes no seconds, so they are added as nanoseconds. GetTime returns a plain integer,
  // so 00:00:05 reads as 5, without leading zeros.
  hwlib::MockDateTime(Beijing(20241009, 0, 0) + 5 * 1000000000LL);  // 16:00:05 UTC the day before
  EXPECT_EQ(calendar.GetCurrentDate(), 20241009);
  EXPECT_EQ(calendar.GetTime(), 5);
  hwlib::MockDateTime(Beijing(20241231, 23, 59) + 59 * 1000000000LL);
  EXPECT_EQ(calendar.GetCurrentDate(), 20241231);
  EXPECT_EQ(calendar.GetTime(), 235959);
}

TEST_F(CalendarTest, FailedDownloadFallsBackToCache) {
  // The returned calendar is dropped; the call is made for the cache file it writes.
  Load(R"(["2024-10-01", "2024-10-02"])");
  TradingCalendar calendar;
  std::string error;
  // No route exists for this target, so the server answers 404 with HTML. That has to count as a
  // failed download: taken as content, it would give the parse error and the cache would not be
  // read.
  ASSERT_TRUE(calendar.Initialize(server_.Url("/missing"), &error)) << error;
  EXPECT_EQ(calendar.holidays(), (std::set<int>{20241001, 20241002}));
  EXPECT_FALSE(calendar.IsTradingDay(20241002));
}

// The last two cases put a good list in the cache on purpose: a download that succeeds but is no
// array is an error, and the cache does not stand in for it.
TEST_F(CalendarTest, FailsWhenNeitherDownloadNorCacheGivesList) {
  struct Case {
    const char* cache;  // null: no cache file
    const char* target;
    const char* error;
  } cases[] = {
      {nullptr, "/missing", "Failed to load holidays json"},
      {"{\"dates\": []}", "/missing", "Failed to load holidays json"},
      {"not json", "/missing", "Failed to load holidays json"},
      {"[20241001]", "/page", "Failed to parse holidays json"},  // HTML instead of the list
      {"[20241001]", "/object", "Failed to parse holidays json"},
  };
  server_.Route("/page", {200, "<html><body>maintenance</body></html>", "text/html"});
  server_.Route("/object", {200, R"({"holidays": ["2024-10-01"]})"});
  for (const auto& c : cases) {
    fs::remove(cache_);
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before Initialize reads it.
    if (c.cache) std::ofstream(cache_) << c.cache;
    TradingCalendar calendar;
    std::string error;
    EXPECT_FALSE(calendar.Initialize(server_.Url(c.target), &error)) << c.target;
    EXPECT_EQ(error, c.error) << c.target;
  }
}

TEST_F(CalendarTest, CacheWithByteOrderMarkAndEmptyList) {
  // The number 20241002.0 is not an int to the parser and is converted from a double; the string
  // "x" is skipped without failing the load.
  std::ofstream(cache_) << "\xEF\xBB\xBF[20241001, 20241002.0, \"x\"]";
  TradingCalendar calendar;
  std::string error;
  ASSERT_TRUE(calendar.Initialize(server_.Url("/missing"), &error)) << error;
  EXPECT_EQ(calendar.holidays(), (std::set<int>{20241001, 20241002}));

  std::ofstream(cache_) << "[]";
  TradingCalendar empty;
  // An empty array is still a list, so loading succeeds with no holidays; only the absence of an
  // array makes it fail.
  ASSERT_TRUE(empty.Initialize(server_.Url("/missing"), &error)) << error;
  EXPECT_TRUE(empty.holidays().empty());
}

// Opening the cache path for writing would follow the link and overwrite the victim. Renaming a
// finished file over the path replaces the link itself, so the victim keeps its text.
TEST_F(CalendarTest, CacheWriteReplacesPlantedLink) {
  fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, cache_);
  Load(R"(["2024-10-01"])");
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(cache_));
  EXPECT_EQ(ReadFile(cache_), "[20241001]");
  // Only the victim and the cache remain: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// The linked file is a regular file of the same user and holds a valid list, so the refusal to
// follow a link when opening is what makes this load fail.
TEST_F(CalendarTest, CacheReadIgnoresLink) {
  fs::path planted = dir_ / "planted.json";
  std::ofstream(planted) << "[20241008]";
  fs::create_symlink(planted, cache_);
  TradingCalendar calendar;
  std::string error;
  EXPECT_FALSE(calendar.Initialize(server_.Url("/missing"), &error));
  EXPECT_EQ(error, "Failed to load holidays json");
}

TEST_F(CalendarTest, FileUrl) {
  fs::path list = dir_ / "list.json";
  std::ofstream(list) << R"(["2026-01-01"])";
  TradingCalendar calendar;
  std::string error;
  // The list comes from disk through the same download call, so the "YYYY-MM-DD" string format
  // applies here, not the integer format of the cache.
  ASSERT_TRUE(calendar.Initialize("file://" + list.string(), &error)) << error;
  EXPECT_EQ(calendar.holidays(), (std::set<int>{20260101}));
}

TEST(CalendarInstance, IsOnePerProcess) { EXPECT_EQ(&TradingCalendar::Instance(), &TradingCalendar::Instance()); }

}  // namespace

}  // namespace lm
