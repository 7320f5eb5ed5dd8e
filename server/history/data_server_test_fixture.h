// A data server on a thread of its own over a real SQLite file, a front core with one trader
// "u1" trading on kDay, and the helpers that put orders and trades into the core and read the
// history tables back.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "history/data_server.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace testing {

// One io_context run by one thread, which Stop ends (a handler running then completes first)
// and Start runs again; work posted in between waits.
class ServerThread {
 public:
  ServerThread() { Start(); }
  ~ServerThread() { Stop(); }
  boost::asio::io_context& GetIOContext() { return io_; }
  void Stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    io_.stop();
    thread_.join();
  }
  void Start() {
    if (thread_.joinable()) return;
    io_.restart();
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

inline constexpr int kDay = 20261217;

class DataServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    // The data server opens its own connection to the same file.
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(test_db_->Exec("PRAGMA database_list", &rows, &err)) << err;
    options_.db.db_driver = "SQLite";
    options_.db.db_name = rows.at(0).at(2);
    options_.snap_refresh_interval = 0;
    md_ = std::make_shared<testing::FakeMdService>();
    core_ = FrontCore::Create(nullptr, test_db_->handle(), md_, std::make_shared<testing::FakeRateService>(), users_,
                              logger_, testing::TestBuilder(std::make_shared<testing::Trace>()));
    core_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  }
  void TearDown() override {
    if (server_) server_->CleanUp();
    pool_.Stop();
    server_.reset();
  }

  void Order(const std::string& id, int index, int left = 1) {
    core_->InputOrder(hwlib::future::OrderBase::MakeKey("u1", id), [=](std::shared_ptr<LmOrder>& o) {
      o->user_key = "u1";
      o->order_id = id;
      o->exchange_id = "SHFE";
      o->instrument_id = "rb2501";
      o->status = hwlib::future::OrderStatus::ALIVE;
      o->volume_orign = 1;
      o->volume_left = left;
      o->order_int = index;
    }, false);
  }

  void Trade(const std::string& trade_id, const std::string& order_id, int index, const std::string& user = "u1") {
    core_->InputTrade(hwlib::future::TradeBase::MakeKey(user, trade_id, "x" + order_id),
                      [=](std::shared_ptr<LmTrade>& t) {
                        t->user_key = user;
                        t->exchange_trade_id = trade_id;
                        t->exchange_order_id = "x" + order_id;
                        t->order_id = order_id;
                        t->exchange_id = "SHFE";
                        t->instrument_id = "rb2501";
                        t->volume = 1;
                        t->trade_int = index;
                      },
                      true);
  }

  // A trade's row, as an earlier run of the day logged it.
  void LogTrade(const std::string& trade_id, const std::string& order_id, int index, const std::string& user = "u1") {
    auto trade = std::make_shared<LmTrade>();
    trade->user_key = user;
    trade->exchange_trade_id = trade_id;
    trade->exchange_order_id = "x" + order_id;
    trade->trade_int = index;
    ASSERT_TRUE(DBFrontCore(test_db_->handle()).SaveTradeLog(kDay, trade, nullptr));
  }

  // The day's rows of a table, "<key>:<state>" each, after a clean stop: the stop writes
  // everything the data server took in, so nothing later can come.
  std::vector<std::string> Rows(const std::string& sql) {
    server_->CleanUp();
    std::vector<std::vector<std::string>> rows;
    std::string err;
    EXPECT_TRUE(test_db_->Exec(sql, &rows, &err)) << err;
    std::vector<std::string> out;
    for (const auto& row : rows) {
      std::string text;
      for (const auto& cell : row) text += (text.empty() ? "" : ":") + cell;
      out.push_back(text);
    }
    return out;
  }
  std::vector<std::string> LoggedOrders() { return Rows("SELECT order_id FROM [OrderLog] ORDER BY id"); }

  long Count(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    test_db_->Exec(sql, &rows, nullptr);
    return rows.empty() ? -1 : std::stol(rows[0][0]);
  }

  void StartServer() {
    server_ = DataServer::Create(&pool_.GetIOContext(), &main_io_, core_, logger_, users_, options_);
    ASSERT_TRUE(server_->Active());
  }

  DataServerOptions options_;
  jotlog::Logger logger_;
  std::unique_ptr<db::testing::TestDb> test_db_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<FrontCore> core_;
  testing::ServerThread pool_;
  boost::asio::io_context main_io_;
  std::shared_ptr<DataServer> server_;
};

}  // namespace testing
}  // namespace lm
