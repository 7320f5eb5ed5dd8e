/*
 * Checks the date-time conversions, the replaceable clock, the timer and the process queries,
 * using tables of inputs and expected values where many cases share one check. The mocked time and
 * the timer adjustment are shared by the whole process, so the tests that set them put them back
 * before the next one runs. Checks against real time accept a range, and the process checks fork
 * children whose state they control.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/base_test_child.h"
#include "base/process_info.h"
#include "base/timer.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;
// 2024-01-02 09:30:00 at UTC+8.
constexpr int64_t kJan2At0930 = 1'704'159'000 * kSecond;
// Nine and a half hours are 34200 seconds, which gives second 1704124800, or 16:00 UTC on January
// 1.
constexpr int64_t kJan2Midnight = kJan2At0930 - (9 * 3600 + 1800) * kSecond;

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Zone 8 puts the epoch at 08:00 on Thursday, 1 January 1970: tm_year counts from 1900, tm_mon
// from 0 and tm_wday from Sunday.
TEST(DateTime, EpochZeroAtUtcPlus8) {
  hwlib::LocalDateTime t = hwlib::EpochNanoToLocalDateTime(0, 8);
  EXPECT_EQ(t.zone, 8);
  EXPECT_EQ(t.calendar.tm_year, 70);
  EXPECT_EQ(t.calendar.tm_mon, 0);
  EXPECT_EQ(t.calendar.tm_mday, 1);
  EXPECT_EQ(t.calendar.tm_hour, 8);
  EXPECT_EQ(t.calendar.tm_min, 0);
  EXPECT_EQ(t.calendar.tm_wday, 4);
  EXPECT_EQ(t.nanoseconds, 0);
  EXPECT_EQ(hwlib::LocalDateTimeToEpochNano(t), 0);
  hwlib::LocalDateTime fresh;
  EXPECT_EQ(fresh.zone, 8);
  EXPECT_EQ(fresh.nanoseconds, 0);
}

TEST(DateTime, RoundTripsAndNormalises) {
  // The negative value splits into second -1 and -500000000 ns, so it shows that both parts keep
  // their sign; 1 << 62 is a large time still in range.
  for (int64_t ns : {int64_t{0}, kJan2At0930 + 123, int64_t{1} << 62, int64_t{-1'500'000'000}}) {
    for (int zone : {0, 8, -5}) {
      EXPECT_EQ(hwlib::LocalDateTimeToEpochNano(hwlib::EpochNanoToLocalDateTime(ns, zone)), ns)
          << ns << " zone " << zone;
    }
  }
  // Month 12 is January of the next year; day 0 the last day of the month before.
  hwlib::LocalDateTime t = hwlib::EpochNanoToLocalDateTime(kJan2Midnight, 8);
  t.calendar.tm_year = 123;
  t.calendar.tm_mon = 12;
  EXPECT_EQ(hwlib::LocalDateTimeToEpochNano(t), kJan2Midnight);
  t.calendar.tm_mon = 0;
  t.calendar.tm_year = 124;
  // Day 0 of January 2024 is 31 December 2023, two days before January 2.
  t.calendar.tm_mday = 0;
  EXPECT_EQ(hwlib::LocalDateTimeToEpochNano(t), kJan2Midnight - 2 * 86400 * kSecond);
}

TEST(DateTime, StringToEpochNano) {
  // Separators are skipped as a run, so 2024-/01/-02 reads like a plain date. 9h fails both time
  // patterns, whereas a null time means midnight. Second 9223372036 leaves room for 854775807 ns,
  // so 854775808 is the first count refused.
  struct Case {
    const char* date;
    const char* time;
    int zone;
    int64_t nanoseconds;
    int64_t want;
  } cases[] = {
      {"2024-01-02", "09:30:00", 8, 0, kJan2At0930},
      {"2024/01/02", "09:30:00", 8, 0, kJan2At0930},
      {"20240102", "093000", 8, 0, kJan2At0930},
      {"2024-/01/-02", "093000", 8, 0, kJan2At0930},
      {"2024-01-02", "09:30:00", 8, 77, kJan2At0930 + 77},
      {"2024-01-02", "01:30:00", 0, 0, kJan2At0930},
      {"2024-01-02", nullptr, 8, 0, kJan2Midnight},
      {"2024", "09:30:00", 8, 0, -1},
      {nullptr, "09:30:00", 8, 0, -1},
      {"2024-01-02", "9h", 8, 0, -1},
      {"2024-01-02", "", 8, 0, -1},
      {"", nullptr, 8, 0, -1},
      // The ends of the 64-bit range: 2262-04-11 23:47:16 and 1677-09-21 00:12:43 UTC.
      {"2262-04-12", "07:47:16", 8, 0, 9223372036000000000},
      {"2262-04-12", "07:47:17", 8, 0, -1},
      {"2262-04-12", "07:47:16", 8, 854775808, -1},
      {"9999-12-31", "23:59:59", 8, 0, -1},
      {"1677-09-21", "08:12:44", 8, 0, -9223372036000000000},
      {"1677-09-21", "08:12:43", 8, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date ? c.date : "(null)") + " " + (c.time ? c.time : "(null)"));
    EXPECT_EQ(hwlib::StringToEpochNano(c.date, c.time, c.zone, c.nanoseconds), c.want);
  }
}

TEST(DateTime, JournalTimeStamps) {
  // All eight numbers must be read: a missing fraction stops the count at six, Z or a negative
  // offset at seven, and a space in place of T at three. The largest fraction does parse, but
  // adding it to the seconds leaves the 64-bit range.
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"2024-01-02T09:30:00.123456789+08:00", kJan2At0930 + 123456789},
      {"2024-01-02T09:30:00.5+08:00", kJan2At0930 + 5},  // not scaled
      {"2024-01-02T09:30:00.123456+08:00", kJan2At0930 + 123456},
      {"2024-01-02T01:30:00.000000000+00:00", kJan2At0930},
      {"2024-01-02T09:30:00.000000000+08:00 trailing", kJan2At0930},
      {"2024-01-02T01:30:00.000000000Z", -1},
      {"2024-01-01T20:30:00.000000000-05:00", -1},
      {"2024-01-02T09:30:00+08:00", -1},
      {"2024-01-02 09:30:00.1+08:00", -1},
      {"2024-01-02T09:30:00.9223372036854775807+08:00", -1},
      {"2262-04-12T07:47:17.0+08:00", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(hwlib::DateTimeStringToEpochNano(c.text), c.want);
  }
}

TEST(DateTime, DisplayTextShowsMicroseconds) {
  // Digits below a microsecond are cut, not rounded: 1999 ns shows as .000001 and 999 ns as
  // .000000.
  struct Case {
    int64_t ns;
    int zone;
    const char* want;
  } cases[] = {
      {1999, 8, "1970-01-01 08:00:00.000001"},
      {kSecond + 999, 0, "1970-01-01 00:00:01.000000"},
      {kJan2At0930 + 123456789, 8, "2024-01-02 09:30:00.123456"},
      {kJan2At0930, 0, "2024-01-02 01:30:00.000000"},
  };
  for (const Case& c : cases) EXPECT_STREQ(hwlib::GetStringFromEpochNano(c.ns, c.zone), c.want);
}

// The two workers format different times at once, so a shared buffer would let one read the
// other's text. The main thread's text is fetched first and compared last, which shows that the
// workers left it alone. Each worker has its own flag, read only after the join.
TEST(DateTime, DisplayTextBufferIsPerThread) {
  const char* main_buffer = hwlib::GetStringFromEpochNano(0, 8);
  auto worker = [](int64_t ns, std::string want, bool* ok) {
    for (int i = 0; i < 2000; ++i) {
      if (hwlib::GetStringFromEpochNano(ns, 8) != want) *ok = false;
    }
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(worker, int64_t{0}, "1970-01-01 08:00:00.000000", &ok1);
  std::thread t2(worker, kJan2At0930, "2024-01-02 09:30:00.000000", &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_STREQ(main_buffer, "1970-01-01 08:00:00.000000");
}

TEST(DateTime, RealTradeTimeMovesNightSessions) {
  auto at = [](const char* date, const char* time) {
    return hwlib::StringToEpochNano(date, time, 8, 0);
  };
  // 20240108 is a Monday. Its hour 4 still moves back while hour 5 stays, and 93000 reads as
  // 09:30:00. 22620412 at 200717 is refused although one day earlier would fit, because the range
  // is checked before the move; 16770921 at 210000 fits itself and is refused after it.
  struct Case {
    const char* day;
    const char* time;
    int64_t want;
  } cases[] = {
      // Monday: the night session is Friday's, the early hours Saturday's.
      {"20240108", "210000", at("20240105", "210000")},
      {"2024-01-08", "20:00:00", at("20240105", "200000")},
      {"20240108", "01:30:00", at("20240106", "013000")},
      {"20240108", "040000", at("20240106", "040000")},
      {"20240108", "050000", at("20240108", "050000")},
      {"20240108", "100000", at("20240108", "100000")},
      {"20240108", "93000", at("20240108", "093000")},
      // Other days: only the night session moves, by one day.
      {"20240109", "21:00:00", at("20240108", "210000")},
      {"20240109", "013000", at("20240109", "013000")},
      {"20240109", "10:00:00", at("20240109", "100000")},
      {nullptr, "100000", -1},
      {"20240109", nullptr, -1},
      {"2024", "100000", -1},
      {"20240109", "10h", -1},
      // Past the 64-bit range, before or after moving back.
      {"22620412", "200717", -1},
      {"22620411", "235959", at("22620410", "235959")},
      {"16770921", "100000", at("16770921", "100000")},
      {"16770921", "210000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.day ? c.day : "(null)") + " " + (c.time ? c.time : "(null)"));
    EXPECT_EQ(hwlib::GetRealTradeTime(c.day, c.time, 8), c.want);
  }
}

TEST(DateTime, MockedClock) {
  hwlib::MockDateTime(kJan2At0930);
  EXPECT_EQ(hwlib::NowAsEpochNano(), kJan2At0930);
  EXPECT_EQ(hwlib::NowAsEpochNano(), kJan2At0930);
  for (int64_t back_to_real : {int64_t{0}, int64_t{-5}}) {
    hwlib::MockDateTime(back_to_real);
    // Readings of the system clock before and after enclose the result, which holds while the
    // clock offset is 0.
    int64_t before = SystemNow();
    int64_t now = hwlib::NowAsEpochNano();
    EXPECT_GE(now, before);
    EXPECT_LE(now, SystemNow());
  }
}

class TimerTest : public ::testing::Test {
 protected:
  // The adjustment outlives each timer, so a value left behind would shift the timers of later
  // tests.
  void TearDown() override { hwlib::Timer::GetMockAdjustMilliseconds() = 0; }
};

// The real time a step of these tests may take on a loaded machine, far above any it does.
constexpr int64_t kSlackMs = 60'000;

TEST_F(TimerTest, NewTimerIsExpired) {
  hwlib::Timer timer;
  EXPECT_TRUE(timer.IsExpired());
  EXPECT_GE(timer.GetTime(), 0);
  EXPECT_LT(timer.GetTime(), kSlackMs);  // counts from its creation, not from the epoch
}

TEST_F(TimerTest, AdjustmentMovesEveryReading) {
  std::atomic<int64_t>& adjust = hwlib::Timer::GetMockAdjustMilliseconds();
  EXPECT_EQ(&adjust, &hwlib::mock_adjust_milliseconds);
  hwlib::Timer timer;
  // The adjustment adds to the real milliseconds passed, which are assumed to stay below kSlackMs.
  // With 540000 the reading lies in 540000 to 599999, short of the 600000 set; with 600000 the
  // timer has expired.
  constexpr int64_t kDuration = 10 * kSlackMs;
  timer.Reset(kDuration);
  EXPECT_FALSE(timer.IsExpired());
  struct Step {
    int64_t adjust;
    int64_t min_ms, max_ms;
    bool expired;
  } steps[] = {
      {kDuration - kSlackMs, kDuration - kSlackMs, kDuration - 1, false},
      {kDuration, kDuration, kDuration + kSlackMs - 1, true},
      {-kSlackMs, -kSlackMs, -1, false},  // a clock moved back reads negative
      {0, 0, kSlackMs - 1, false},
  };
  for (const Step& s : steps) {
    adjust = s.adjust;
    int64_t ms = timer.GetTime();
    EXPECT_GE(ms, s.min_ms) << s.adjust;
    EXPECT_LE(ms, s.max_ms) << s.adjust;
    EXPECT_EQ(timer.IsExpired(), s.expired) << s.adjust;
  }
  // A reset under an adjustment counts from the adjusted now.
  adjust = 10'000;
  timer.Reset(kSlackMs);
  EXPECT_FALSE(timer.IsExpired());
  adjust = 10'000 + kSlackMs;
  EXPECT_TRUE(timer.IsExpired());
}

TEST_F(TimerTest, CountsRealTime) {
  hwlib::Timer timer;
  timer.Reset(kSlackMs);
  EXPECT_FALSE(timer.IsExpired());
  timer.Reset(20);
  // sleep_for waits at least the time asked, so 25 ms cover the 20 set.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(timer.IsExpired());
  EXPECT_GE(timer.GetTime(), 20);
}

TEST(ProcessInfo, Pids) {
  EXPECT_EQ(hwlib::GetCurrentPID(), static_cast<int>(getpid()));
  EXPECT_TRUE(hwlib::IsProcessRunning(hwlib::GetCurrentPID()));
  // kill takes 0 as the caller's process group and -1 as every process it may signal, so neither
  // may count as a process id.
  EXPECT_FALSE(hwlib::IsProcessRunning(0));
  EXPECT_FALSE(hwlib::IsProcessRunning(-1));
  EXPECT_TRUE(hwlib::ProcessExists(hwlib::GetCurrentPID()));
  EXPECT_FALSE(hwlib::ProcessExists(0));
  EXPECT_FALSE(hwlib::ProcessExists(-1));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and buffered output inherited from the test process.
  if (child == 0) _exit(0);
  // Ended but not reaped: a zombie still takes signal 0, yet it runs no more.
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the child a zombie; the waitpid below reaps it.
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(hwlib::IsProcessRunning(child));
  EXPECT_FALSE(hwlib::ProcessExists(child));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(hwlib::IsProcessRunning(child));
  EXPECT_FALSE(hwlib::ProcessExists(child));
}

// What a child process reports of PidNamespaceAndBoot, its pid namespace a new one with
// new_namespace (its parent unshares it first: the namespace is its children's).
std::string PidNamespaceAndBootOfAChild(bool new_namespace) {
  return hwlib::test::RunInChild(
      [&] {
        // unshare runs in a child so that the test process keeps placing its own later children in
        // the original namespace.
        if (new_namespace && unshare(CLONE_NEWPID) != 0) return std::string("unshare failed");
        return hwlib::test::RunInChild([] { return hwlib::PidNamespaceAndBoot(); }, "no child");
      },
      "no child");
}

// The pid namespace and boot are the same for every process of one namespace and differ for a
// process of another one, beside which a process id means something else.
TEST(ProcessInfo, PidNamespaceAndBootTellsNamespacesApart) {
  const std::string here = hwlib::PidNamespaceAndBoot();
  ASSERT_FALSE(here.empty()) << "no /proc/self/ns/pid or boot id";
  // The same nesting without a new namespace gives the same text, so a difference below comes from
  // the namespace alone.
  EXPECT_EQ(PidNamespaceAndBootOfAChild(false), here);
  const std::string there = PidNamespaceAndBootOfAChild(true);
  // This skip must come first: the failure text would also differ from here.
  if (there == "unshare failed") GTEST_SKIP() << "a pid namespace of its own needs root (CAP_SYS_ADMIN)";
  EXPECT_FALSE(there.empty());
  EXPECT_NE(there, here);
  // One machine and one boot: the boot id after the namespace is the same.
  EXPECT_EQ(there.substr(there.find(' ')), here.substr(here.find(' ')));
}

}  // namespace
