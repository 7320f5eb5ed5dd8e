/*
 * Runs the limiter against a temporary SQLite table and a clock that moves only when a test
 * changes now_. SetUp creates an empty table, so a first limiter stores the defaults and the tests
 * can count on 100 tokens refilled at 10 per second. Each test then reads results from the
 * limiter, from the table through Rows, or from both.
 */
#include "trade_core/rate_limiter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "db/db_access.h"
#include "db/db_where.h"
#include "jotlog/jotlog.h"

namespace lm {
namespace {

// One millisecond in the nanoseconds the limiter's clock counts.
constexpr int64_t kMs = 1000000;

class RateLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    // The process id in the name keeps test processes running side by side off each other's file.
    path_ = std::filesystem::temp_directory_path() / ("lm_rate_limiter_" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(path_);
    std::string err;
    db_ = DBAccess::UseSqlite(path_.string(), logger_, &err);
    ASSERT_TRUE(db_) << err;
    ASSERT_TRUE(db_->CreateTable<DbRateLimit>(&err)) << err;
  }
  void TearDown() override {
    db_.reset();
    // SQLite in write-ahead mode keeps two side files next to the database; removed only after db_
    // is released, so that none is in use.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix);
    // log_ is a member of the fixture, so the logger must let go of it before the fixture is
    // destroyed.
    jotlog::SetOutput(nullptr);
  }
  RateLimiter Make() {
    // The lambda reads now_ at each call, so a test moves the limiter's time by adding to now_.
    return RateLimiter(db_, [this] { return now_; });
  }
  std::vector<DbRateLimit> Rows() { return db_->Select<DbRateLimit>(Where(), nullptr); }

  std::ostringstream log_;
  jotlog::Logger logger_;
  std::filesystem::path path_;
  std::shared_ptr<DBAccess> db_;
  int64_t now_ = 1000 * kMs;
};

TEST_F(RateLimiterTest, EmptyTableGetsTheDefaults) {
  RateLimiter limiter = Make();
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 18u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.rate, 100);
    EXPECT_EQ(row.refill_rate, 10);
  }
  ASSERT_TRUE(limiter.GetLimit(InterfaceType::ChangeCOSStatus));
}

TEST_F(RateLimiterTest, HundredAndFirstRequestIsRefusedPerKind) {
  RateLimiter limiter = Make();
  // The clock stands still in this loop, so nothing refills and 100 requests empty the bucket.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.AllowRequest("u", 7, InterfaceType::InsertOrder)) << i;
  EXPECT_FALSE(limiter.AllowRequest("u", 7, InterfaceType::InsertOrder));
  EXPECT_TRUE(limiter.AllowRequest("u", 7, InterfaceType::CancelOrder));  // a bucket of its own
  EXPECT_TRUE(limiter.AllowRequest("u", 8, InterfaceType::InsertOrder));  // another session
  // Ids equal in their low 32 bits are one session.
  EXPECT_FALSE(limiter.AllowRequest("u", 7 + (int64_t{1} << 32), InterfaceType::InsertOrder));
  limiter.ClearSessionRateLimit(7);
  EXPECT_TRUE(limiter.AllowRequest("u", 7, InterfaceType::InsertOrder));
}

TEST_F(RateLimiterTest, SlowRefillKeepsFractionsOfATokenNotZero) {
  RateLimiter limiter = Make();
  for (int i = 0; i < 100; ++i) limiter.AllowRequest("u", 1, InterfaceType::InsertOrder);
  // Requests 50 ms apart at 10 tokens a second earn half a token each: every second one passes.
  int allowed = 0;
  for (int i = 0; i < 20; ++i) {
    now_ += 50 * kMs;
    // From 0 tokens the first request finds 0.5 and is refused, the second finds 1.0 and passes,
    // leaving 0 again: 10 of 20.
    allowed += limiter.AllowRequest("u", 1, InterfaceType::InsertOrder);
  }
  EXPECT_EQ(allowed, 10);
  // A long pause refills to the capacity, not beyond it.
  now_ += 3600 * 1000 * kMs;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.AllowRequest("u", 1, InterfaceType::InsertOrder));
  EXPECT_FALSE(limiter.AllowRequest("u", 1, InterfaceType::InsertOrder));
}

TEST_F(RateLimiterTest, UpdateChecksStoresAndCapsExistingBuckets) {
  RateLimiter limiter = Make();
  std::string err;
  // Each pair has one value that is not above 0, so either one alone must be enough for a refusal.
  for (auto [rate, refill] : {std::pair{0, 5}, {5, 0}, {-1, 5}}) {
    EXPECT_FALSE(limiter.UpdateRateLimit(InterfaceType::InsertOrder, rate, refill, &err));
    EXPECT_EQ(err, "流控参数不能小于等于0");
  }
  // No row has this kind, so the update must refuse it and not add a limit.
  EXPECT_FALSE(limiter.UpdateRateLimit(static_cast<InterfaceType>(99), 5, 5, &err));
  EXPECT_EQ(err, "接口类型不存在");
  EXPECT_EQ(limiter.GetLimit(InterfaceType::InsertOrder)->rate, 100);

  ASSERT_TRUE(limiter.AllowRequest("u", 3, InterfaceType::InsertOrder));  // bucket at 99
  ASSERT_TRUE(limiter.UpdateRateLimit(InterfaceType::InsertOrder, 2, 1, &err)) << err;
  // The bucket held 99: capped to the new capacity of 2 at its next request.
  EXPECT_TRUE(limiter.AllowRequest("u", 3, InterfaceType::InsertOrder));
  // The clock has not moved: the two tokens left after capping serve this request and the one
  // before, and the third is refused.
  EXPECT_TRUE(limiter.AllowRequest("u", 3, InterfaceType::InsertOrder));
  EXPECT_FALSE(limiter.AllowRequest("u", 3, InterfaceType::InsertOrder));
  int stored = 0;
  for (const auto& row : Rows()) {
    if (row.interface == InterfaceType::InsertOrder) {
      EXPECT_EQ(row.rate, 2);
      EXPECT_EQ(row.refill_rate, 1);
      ++stored;
    }
  }
  // Exactly one row shows that the update replaced the stored limit and did not add a second one.
  EXPECT_EQ(stored, 1);
  // A later start loads the stored limit.
  RateLimiter again = Make();
  EXPECT_EQ(again.GetLimit(InterfaceType::InsertOrder)->rate, 2);
}

TEST_F(RateLimiterTest, FailedWriteLeavesMemoryAsItWas) {
  RateLimiter limiter = Make();
  std::string err;
  // Without its table the write must fail, which is the case under test.
  ASSERT_TRUE(db_->DropTable<DbRateLimit>(&err)) << err;
  EXPECT_FALSE(limiter.UpdateRateLimit(InterfaceType::CancelOrder, 5, 5, &err));
  EXPECT_EQ(limiter.GetLimit(InterfaceType::CancelOrder)->rate, 100);
}

}  // namespace
}  // namespace lm
