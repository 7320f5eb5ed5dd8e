// Users tests: login records and lock-out.
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

// Adds nothing to the shared fixture; the type of its own is needed because the engine list at the
// end of the file is bound to a suite by its name.
class UserLoginRecordsTest : public UsersTest {};

// Walks one lock-out through its whole window: four failures do not lock, the fifth does, 29
// minutes later the name is still locked and after 31 minutes it is free.
TEST_P(UserLoginRecordsTest, LockOutAfterFiveFailuresAndItsRelease) {
  std::string err;
  const long minute = 60L * 1000000000;
  const long start = hwlib::NowAsEpochNano();

  // Off: never locked, every attempt written.
  auto off = UserLoginRecords::Create(db_, logger_, false);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(off->RecordLoginAttempt("off", false, "", &err)) << err;
  EXPECT_FALSE(off->LimitLoginAttempts("off", &err));
  EXPECT_EQ(RowsNamed<UserLoginRecord>("login_user", "off").size(), 10u);

  // On (it loads the attempts written while off).
  auto records = UserLoginRecords::Create(db_, logger_, true);
  // The mocked clock starts here, so the minute offsets below count from the attempts of u.
  hwlib::MockDateTime(start);
  for (int i = 0; i < 4; ++i) records->RecordLoginAttempt("u", false, "10.0.0.9", &err);
  EXPECT_FALSE(records->LimitLoginAttempts("u", &err));
  records->RecordLoginAttempt("u", false, "10.0.0.9", &err);
  err.clear();
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  EXPECT_EQ(err, "连续登录失败次数超过5次, 请30分钟后重新尝试");
  // Names are compared exactly.
  EXPECT_FALSE(records->LimitLoginAttempts("U", &err));
  // Released once the oldest of the five is more than 30 minutes old.
  hwlib::MockDateTime(start + 29 * minute);
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  hwlib::MockDateTime(start + 31 * minute);
  EXPECT_FALSE(records->LimitLoginAttempts("u", &err));

  // A success among the newest five unlocks.
  hwlib::MockDateTime(start + 60 * minute);
  // Seven attempts in all. The newest five are failed, failed, failed, succeeded, failed, so not
  // all of them failed.
  for (int i = 0; i < 5; ++i) records->RecordLoginAttempt("v", false, "", &err);
  records->RecordLoginAttempt("v", true, "", &err);
  records->RecordLoginAttempt("v", false, "", &err);
  EXPECT_FALSE(records->LimitLoginAttempts("v", &err));

  // Failures spread so that only four lie in the window.
  hwlib::MockDateTime(start + 100 * minute);
  // At minute 131 the window reaches back to minute 101. The attempt of minute 100 is outside,
  // which leaves four, one too few to lock.
  records->RecordLoginAttempt("w", false, "", &err);
  hwlib::MockDateTime(start + 120 * minute);
  for (int i = 0; i < 4; ++i) records->RecordLoginAttempt("w", false, "", &err);
  hwlib::MockDateTime(start + 131 * minute);
  EXPECT_FALSE(records->LimitLoginAttempts("w", &err));

  // The client's address is kept when known.
  auto rows = RowsNamed<UserLoginRecord>("login_user", "u");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].login_ip, "10.0.0.9");
  EXPECT_EQ(rows[0].login_result, UserLoginResultType::FAILED);
  // Ten attempts loaded at creation, then 5 of u, 7 of v and 5 of w: 27 in memory.
  EXPECT_EQ(records->ListUserLoginRecord().size(), 10u + 5 + 7 + 5);
}

// The table is dropped after Create, so loading still works and the read inside the check is what
// fails.
TEST_P(UserLoginRecordsTest, LockOutFailsClosedWhenAttemptsCannotBeRead) {
  auto records = UserLoginRecords::Create(db_, logger_, true);
  std::string err;
  ASSERT_TRUE(db_->DropTable<UserLoginRecord>(&err)) << err;
  err.clear();
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  EXPECT_EQ(err, "无法读取登录记录, 请稍后重新尝试");
  EXPECT_FALSE(records->RecordLoginAttempt("u", false, "", &err));
}

// Of the ages 45, 20 and 1 minutes only the last two lie within 30, hence two records.
TEST_P(UserLoginRecordsTest, LoginRecordsLoadTheLastThirtyMinutes) {
  const long now = hwlib::NowAsEpochNano();
  std::string err;
  for (long age_minutes : {45L, 20L, 1L}) {
    UserLoginRecord r;
    r.login_user = "u";
    r.login_time = now - age_minutes * 60L * 1000000000;
    r.login_result = UserLoginResultType::SUCCEEDED;
    ASSERT_TRUE(db_->Insert(r, &err)) << err;
  }
  auto records = UserLoginRecords::Create(db_, logger_, false);
  EXPECT_EQ(records->ListUserLoginRecord().size(), 2u);
}

TEST_P(UserLoginRecordsTest, TraderLoginRecordsGetTheirOwnRows) {
  Init();
  TraderLoginRecords r;
  r.user_key = "t1";
  r.backend_id = -1;
  r.timestamp = hwlib::NowAsEpochNano();
  r.client_ip = "10.1.2.3";
  r.client_port = 5555;
  std::string err;
  ASSERT_TRUE(ugr_->AddTraderLoginRecords(r, &err)) << err;
  const long first = r.id;
  // Setting the id back to -1 makes the same values a new record; left as it was, it would still
  // name the first row.
  r.id = -1;
  ASSERT_TRUE(ugr_->AddTraderLoginRecords(r, &err)) << err;
  EXPECT_NE(r.id, first);
  EXPECT_EQ(Rows<TraderLoginRecords>().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, UserLoginRecordsTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test
