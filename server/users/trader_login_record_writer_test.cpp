// Users tests: the trader login records written off the trading thread, on a connection of
// their own to the test's database; and the administrator login's attempts kept while the
// database does not store them.
#include <chrono>
#include <thread>

#include "users/trader_login_record_writer.h"
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

class TraderLoginRecordWriterTest : public UsersTest {
 protected:
  // A writer on a connection of its own to the test's database.
  std::shared_ptr<TraderLoginRecordWriter> Writer(std::chrono::milliseconds drain_wait = std::chrono::seconds(30)) {
    TraderLoginRecordWriterOptions options;
    const bool on_pg = pg();
    const std::string file = (dir_ / "lm.db").string();
    options.open = [on_pg, file](jotlog::Logger& logger, std::string* err) {
      if (!on_pg) return DBAccess::UseSqlite(file, logger, err);
      auto p = PgParams();
      return DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgDatabase(), logger, err);
    };
    options.retry_most = std::chrono::milliseconds(200);
    options.drain_wait = drain_wait;
    return TraderLoginRecordWriter::Create(std::move(options), logger_);
  }

  static TraderLoginRecords Record(const std::string& user, long timestamp, int port) {
    TraderLoginRecords r;
    r.user_key = user;
    r.backend_id = -1;
    r.timestamp = timestamp;
    r.client_ip = "10.1.2.3";
    r.client_port = port;
    return r;
  }

  // Polls until the writer has nothing pending (true) or a generous bound passed.
  static bool Drained(TraderLoginRecordWriter& writer) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
      if (writer.Pending() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return writer.Pending() == 0;
  }

  // The stored records' ports, in the order they were stored.
  std::vector<int> StoredPorts() {
    std::vector<int> ports;
    for (const auto& r : Rows<TraderLoginRecords>()) ports.push_back(r.client_port);
    return ports;
  }
};

// Records the database cannot take are kept, in order, while it refuses them, and stored once
// each when it takes them again; a failed write that did store its rows (its answer lost) is
// not stored a second time.
TEST_P(TraderLoginRecordWriterTest, RecordsAreKeptWhileTheDatabaseFailsAndStoredOnceInOrder) {
  auto writer = Writer();
  const long t = hwlib::NowAsEpochNano();
  writer->Add({Record("t1", t, 1)});
  ASSERT_TRUE(Drained(*writer));
  EXPECT_EQ(StoredPorts(), (std::vector<int>{1}));

  std::string err;
  ASSERT_TRUE(db_->DropTable<TraderLoginRecords>(&err)) << err;
  writer->Add({Record("t1", t + 1000000, 2), Record("t2", t + 2000000, 3)});
  writer->Add({Record("t1", t + 3000000, 4)});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(writer->Pending(), 3u);

  // The table back, holding the first of them as a write whose answer was lost would leave it.
  ASSERT_TRUE(db_->BeginTransaction(&err)) << err;
  ASSERT_TRUE(db_->CreateTable<TraderLoginRecords>(&err)) << err;
  TraderLoginRecords stored = Record("t1", t + 1000000, 2);
  ASSERT_TRUE(db_->Insert(stored, &err)) << err;
  ASSERT_TRUE(db_->CommitTransaction(&err)) << err;
  ASSERT_TRUE(Drained(*writer));
  EXPECT_EQ(StoredPorts(), (std::vector<int>{2, 3, 4}));

  // Whatever is added before the stop is stored by it.
  writer->Add({Record("t3", t + 4000000, 5), Record("t3", t + 5000000, 6)});
  writer->Stop();
  EXPECT_EQ(StoredPorts(), (std::vector<int>{2, 3, 4, 5, 6}));
  const auto rows = Rows<TraderLoginRecords>();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].user_key, "t2");
  EXPECT_EQ(rows[1].client_ip, "10.1.2.3");
}

// A stop while the database refuses the records ends within its wait, and says what it left.
TEST_P(TraderLoginRecordWriterTest, AStopEndsWhileTheDatabaseRefusesTheRecords) {
  auto writer = Writer(std::chrono::milliseconds(300));
  std::string err;
  ASSERT_TRUE(db_->DropTable<TraderLoginRecords>(&err)) << err;
  writer->Add({Record("t1", hwlib::NowAsEpochNano(), 1)});
  writer->Stop();
  EXPECT_EQ(writer->Pending(), 1u);
  EXPECT_NE(log_.str().find("trader login records left unwritten at stop"), std::string::npos) << log_.str();
  writer.reset();
}

INSTANTIATE_TEST_SUITE_P(Engines, TraderLoginRecordWriterTest, testing::Values(Engine::kSqlite, Engine::kPostgres),
                         EngineName);

class PendingLoginAttemptsTest : public UsersTest {
 protected:
  // count failed attempts of "u" from 10.0.0.<i>, 1 ms apart from start, while the database
  // refuses their records.
  void FailUnstored(UserLoginRecords& records, long start, int count) {
    FailWritesWhen("UserLoginRecords", "login_user", "'u'");
    std::string err;
    for (int i = 0; i < count; ++i) {
      hwlib::MockDateTime(start + i * 1000000L);
      EXPECT_FALSE(records.RecordLoginAttempt("u", false, "10.0.0." + std::to_string(i), &err));
    }
  }
  // The database takes records again, and holds the first of those attempts after all (its
  // insert reached the table, its answer was lost).
  void AllowWritesHoldingTheFirst(long start) {
    AllowWrites();
    UserLoginRecord first;
    first.login_user = "u";
    first.login_time = start;
    first.login_result = UserLoginResultType::FAILED;
    first.login_ip = "10.0.0.0";
    std::string err;
    ASSERT_TRUE(db_->Insert(first, &err)) << err;
  }
  // Lets the writes that FailWritesWhen refused through again.
  void AllowWrites() {
    for (; refusals_ > 0; --refusals_) {
      const std::string name = "refuse_" + std::to_string(refusals_);
      if (pg()) {
        Sql("ALTER TABLE \"UserLoginRecords\" DROP CONSTRAINT " + name);
      } else {
        Sql("DROP TRIGGER " + name);
      }
    }
  }
};

// Failed attempts whose records the database refused count for the lock-out, and are stored
// once each, in order, before the next attempt's record; one whose insert did reach the table
// (its answer lost) is not stored again.
TEST_P(PendingLoginAttemptsTest, FailedAttemptsNotStoredStillLockTheNameAndAreStoredOnceInOrder) {
  auto records = UserLoginRecords::Create(db_, logger_, true);
  const long start = hwlib::NowAsEpochNano();
  std::string err;
  FailUnstored(*records, start, 5);
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  EXPECT_EQ(err, "连续登录失败次数超过5次, 请30分钟后重新尝试");
  EXPECT_TRUE(RowsNamed<UserLoginRecord>("login_user", "u").empty());

  AllowWritesHoldingTheFirst(start);
  if (HasFatalFailure()) return;
  hwlib::MockDateTime(start + 5 * 1000000L);
  ASSERT_TRUE(records->RecordLoginAttempt("u", true, "10.0.0.5", &err)) << err;
  const auto rows = RowsNamed<UserLoginRecord>("login_user", "u");
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].login_ip, "10.0.0." + std::to_string(i));
    EXPECT_EQ(rows[i].login_result, i < 5 ? UserLoginResultType::FAILED : UserLoginResultType::SUCCEEDED);
  }
  EXPECT_FALSE(records->LimitLoginAttempts("u", &err));
}

// A kept attempt whose insert did reach the table is counted once: four failures, the first of
// them found stored as well as kept, do not lock the name.
TEST_P(PendingLoginAttemptsTest, AKeptAttemptFoundStoredCountsOnce) {
  auto records = UserLoginRecords::Create(db_, logger_, true);
  const long start = hwlib::NowAsEpochNano();
  std::string err;
  FailUnstored(*records, start, 4);
  AllowWritesHoldingTheFirst(start);
  if (HasFatalFailure()) return;
  hwlib::MockDateTime(start + 4 * 1000000L);
  EXPECT_FALSE(records->LimitLoginAttempts("u", &err)) << err;
}

INSTANTIATE_TEST_SUITE_P(Engines, PendingLoginAttemptsTest, testing::Values(Engine::kSqlite, Engine::kPostgres),
                         EngineName);

}  // namespace
}  // namespace lm::users_test
