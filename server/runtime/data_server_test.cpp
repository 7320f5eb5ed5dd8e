// The data server on a real IO thread and a real SQLite file: history rows only while trading
// and only above what a previous run of the day already logged, in-day snapshots only after
// a change, and a clean stop.
#include "runtime/data_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "db_tables/schema.h"
#include "db_tables/test_db.h"
#include "foundation/config.h"
#include "front_core/db_front_core.h"
#include "front_core/test_fakes.h"
#include "runtime/io_thread.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::OrderStatus;
using namespace std::chrono_literals;

constexpr int kDay = 20261217;

class DataServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_config;
    test_db_ = db::testing::TestDb::Open(db::testing::Backend::kSqlite);
    ASSERT_TRUE(test_db_);
    std::string err;
    ASSERT_TRUE(db::InitSchema(test_db_->db(), &err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(test_db_->handle(), "admin", "Adm1n-pass", logger_, &err)) << err;
    users_ = UserGroupRole::Create(nullptr, test_db_->handle(), logger_, nullptr);
    Trader trader;
    trader.trader_name = "u1";
    trader.password = "Front123";
    trader.trader_type = TraderType::FRONT;
    ASSERT_TRUE(users_->AddTrader(trader, &err)) << err;
    // The data server opens its own connection from the configuration.
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(test_db_->Exec("PRAGMA database_list", &rows, &err)) << err;
    g_config.db_driver = "SQLite";
    g_config.db_name = rows.at(0).at(2);
    g_config.snap_refresh_interval = 0;
    md_ = std::make_shared<testing::FakeMdService>();
    core_ = FrontCore::Create(nullptr, test_db_->handle(), md_, std::make_shared<testing::FakeRateService>(), users_,
                              logger_, testing::TestBuilder(std::make_shared<testing::Trace>()));
    core_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  }
  void TearDown() override {
    if (server_) server_->CleanUp();
    pool_.Stop();
    server_.reset();
    g_config = saved_;
  }

  void Order(const std::string& id, int index, int left = 1) {
    core_->InputOrder(hwlib::future::OrderBase::MakeKey("u1", id), [=](std::shared_ptr<LmOrder>& o) {
      o->user_key = "u1";
      o->order_id = id;
      o->exchange_id = "SHFE";
      o->instrument_id = "rb2501";
      o->status = OrderStatus::ALIVE;
      o->volume_orign = 1;
      o->volume_left = left;
      o->order_int = index;
    }, false);
  }

  // Order ids of the day's "OrderLog" rows, once the data server has had time for them.
  std::vector<std::string> LoggedOrders(size_t expected) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 100; ++i) {
      rows.clear();
      test_db_->Exec("SELECT order_id FROM [OrderLog] ORDER BY id", &rows, nullptr);
      if (rows.size() >= expected) break;
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(150ms);  // three more ticks: nothing else may come
    rows.clear();
    test_db_->Exec("SELECT order_id FROM [OrderLog] ORDER BY id", &rows, nullptr);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.at(0));
    return ids;
  }

  long Count(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    test_db_->Exec(sql, &rows, nullptr);
    return rows.empty() ? -1 : std::stol(rows[0][0]);
  }

  void StartServer() {
    server_ = DataServer::Create(&pool_.GetIOContext(), &main_io_, core_, logger_, users_, nullptr);
    ASSERT_TRUE(server_->Active());
  }

  CConfig saved_;
  jotlog::Logger logger_;
  std::unique_ptr<db::testing::TestDb> test_db_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<FrontCore> core_;
  IOThread pool_{1};
  boost::asio::io_context main_io_;
  std::shared_ptr<DataServer> server_;
};

TEST_F(DataServerTest, LogsOnlyAboveTheIndexesAnEarlierRunLogged) {
  // An earlier run of the day logged u1's orders up to index 5 (and a trade with index 7).
  DBFrontCore store(test_db_->handle());
  auto earlier = std::make_shared<LmOrder>();
  earlier->user_key = "u1";
  earlier->order_id = "earlier";
  earlier->order_int = 5;
  ASSERT_TRUE(store.SaveOrderLog(kDay, earlier, nullptr));
  auto trade = std::make_shared<LmTrade>();
  trade->user_key = "u1";
  trade->exchange_trade_id = "t";
  trade->trade_int = 7;
  ASSERT_TRUE(store.SaveTradeLog(kDay, trade, nullptr));

  StartServer();
  Order("replayed", 6);    // at or below 7: logged before
  Order("new", 8);         // above: logged
  Order("unfilled", 9, 0); // its trades have not caught up: not yet
  EXPECT_EQ(LoggedOrders(2), (std::vector<std::string>{"earlier", "new"}));
}

TEST_F(DataServerTest, NothingIsLoggedOutsideTrading) {
  StartServer();
  core_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  Order("late", 1);
  EXPECT_TRUE(LoggedOrders(1).empty());
}

TEST_F(DataServerTest, InDaySnapshotsFollowChangesAndStopIsClean) {
  StartServer();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), 0) << "no change, no snapshot";
  core_->InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->user_key = "u1";
    a->investor_id = "u1";
    a->currency = "CNY";
  }, false);
  for (int i = 0; i < 100 && Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'") < 1; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), 1);
  const long after_change = Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), after_change);

  server_->CleanUp();
  server_->CleanUp();
  pool_.Stop();
  Order("after stop", 1);
  pool_.Start();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Count("SELECT count(*) FROM [OrderLog]"), 0) << "a stopped data server logs nothing";
}

// The front core raises its flag when an input starts, before the commit: a tick can take
// the flag while the data server's reader still lacks the write. The write must still be
// saved once it arrives.
TEST_F(DataServerTest, AWriteCommittedAfterTheFlagWasTakenIsStillSaved) {
  StartServer();
  std::atomic<bool>* flag = core_->GetSnapChanged();
  flag->store(true);  // an input has started
  for (int i = 0; i < 100 && flag->load(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(flag->load()) << "a tick takes the flag";
  auto account = std::make_shared<LmAccount>();  // the input's write, committed only now
  account->user_key = "u1";
  account->investor_id = "u1";
  account->currency = "CNY";
  core_->GetDb()->ReplaceRecord(std::shared_ptr<const LmAccount>(account));
  core_->GetDb()->CommitTransaction();
  for (int i = 0; i < 100 && Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'") < 1; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), 1);
}

}  // namespace
}  // namespace lm
