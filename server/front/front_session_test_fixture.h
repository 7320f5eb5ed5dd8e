// The fixture of the session and listener tests: a real front core and users facade (SQLite
// in a temporary folder) with a fake trade core and backend; one trader "u1" in a SIM group.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "foundation/foundation_test_dirs.h"
#include "front/front_session.h"
#include "front/front_session_lockout.h"
#include "front/front_session_test_fakes.h"
#include "front/password_check_pool.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm::front_test {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;

constexpr int kDay = 20260105;

// One notify entry of a sent message, or null when the message is not a notify.
inline const rapidjson::Value* Notify(const rapidjson::Document& d) {
  if (!d.IsObject() || !d.HasMember("data") || !d["data"].IsArray() || d["data"].Empty()) return nullptr;
  const auto& first = d["data"][0];
  if (!first.IsObject() || !first.HasMember("notify")) return nullptr;
  const auto& entries = first["notify"];
  return entries.MemberCount() == 1 ? &entries.MemberBegin()->value : nullptr;
}

// A listener's password threads, their verdicts posted to io. The threads are joined before io
// goes, as the listener joins them while its io_context lives: sessions may keep the hub longer.
struct PasswordThreads {
  PasswordThreads() { hub->password_checks = std::make_shared<PasswordCheckPool>(&io, 1); }
  ~PasswordThreads() { hub->password_checks.reset(); }

  // Runs io until done() holds, for a minute at most (bcrypt is slow on purpose); done() then.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_for(std::chrono::milliseconds(10));
    return done();
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::shared_ptr<FrontSessionHub> hub = std::make_shared<FrontSessionHub>();
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);

    dir_ = testing::FreshTestDir("lm_front_session_test");
    std::string err;
    db_ = DBAccess::UseSqlite((dir_ / "lm.db").string(), logger_, &err);
    ASSERT_TRUE(db_) << err;
    ASSERT_TRUE(CreateTables(&err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(db_, "admin", "Admin1234", logger_, &err)) << err;
    backend_ = std::make_shared<FakeBackend>();
    users_ = UserGroupRole::Create(backend_, db_, logger_, nullptr);

    md_ = std::make_shared<testing::FakeMdService>();
    rates_ = std::make_shared<testing::FakeRateService>();
    core_ = FrontCore::Create(nullptr, nullptr, md_, rates_, nullptr, logger_, {});
    core_->SetStatus(kDay, CoreStatus::TRADING, nullptr);

    trade_ = std::make_shared<FakeTradeCore>();
    sim_group_ = AddGroup("模拟组");
    trade_->modes->SetTradeMode(sim_group_, static_cast<int>(TradeMode::SIM), 0, 0, nullptr);
    AddTrader("u1", sim_group_->id);
  }

  void TearDown() override {
    sessions_.clear();
    users_.reset();
    db_.reset();
    hwlib::MockDateTime(0);
    jotlog::SetOutput(nullptr);
    std::filesystem::remove_all(dir_);
  }

  bool CreateTables(std::string* err) {
    return db_->CreateTable<Role>(err) && db_->CreateTable<Group>(err) && db_->CreateTable<User>(err) &&
           db_->CreateTable<Trader>(err) && db_->CreateTable<UserLoginRecord>(err) &&
           db_->CreateTable<TraderLoginRecords>(err);
  }

  static BackendAccount Account(const std::string& user_name) {
    BackendAccount account;
    account.user_name = user_name;
    return account;
  }
  std::shared_ptr<Group> AddGroup(const std::string& name) {
    Group g;
    g.group_name = name;
    g.parent_group_id = users_->GetGroup(std::string("ROOT"))->id;
    std::string err;
    auto added = users_->AddGroup(g, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }
  void AddTrader(const std::string& name, long group_id, TraderType type = TraderType::FRONT) {
    Trader t;
    t.trader_name = name;
    t.password = "Front123";
    t.trader_type = type;
    t.group_id = group_id;
    if (type == TraderType::BACKEND) t.server_id = 7;
    std::string err;
    EXPECT_TRUE(users_->AddTrader(t, &err)) << err;
    trade_->passwords[name] = "Front123";
  }

  struct Client {
    std::shared_ptr<FakeConnection> conn;
    std::shared_ptr<FrontSession> session;
  };
  Client Connect(const std::string& remote = "127.0.0.1:50000") { return ConnectTo(nullptr, remote); }
  // A session of a listener (hub may be null: a session on its own); with a hub its password
  // threads check the passwords.
  Client ConnectTo(const std::shared_ptr<FrontSessionHub>& hub, const std::string& remote) {
    Client c;
    c.conn = std::make_shared<FakeConnection>(remote);
    FrontSessionServices services{core_, users_, backend_, trade_, nullptr, lockout_, hub};
    services.system_mode = mode_;
    c.session = std::make_shared<FrontSession>(services, c.conn, logger_);
    sessions_.push_back(c.session);
    return c;
  }
  // The contents of the notices released to c since the last call.
  static std::vector<std::string> Told(Client& c) {
    c.session->ReleaseOutput();
    std::vector<std::string> contents;
    for (auto& d : c.conn->Parsed()) {
      if (auto n = Notify(*d)) contents.push_back((*n)["content"].GetString());
    }
    c.conn->sent.clear();
    return contents;
  }
  Client LoggedIn(const std::string& user = "u1") {
    Client c = Connect();
    c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":")" + user +
                            R"(","password":"Front123"})");
    EXPECT_TRUE(c.session->IsLogin());
    c.conn->sent.clear();
    return c;
  }

  // The notify entries sent so far, as (error_code, content, level, type).
  struct Seen {
    int code;
    std::string content;
    std::string level;
    std::string type;
  };
  std::vector<Seen> Notices(const Client& c) {
    std::vector<Seen> out;
    for (auto& d : c.conn->Parsed()) {
      if (auto n = Notify(*d)) {
        out.push_back({(*n)["error_code"].GetInt(), (*n)["content"].GetString(), (*n)["level"].GetString(),
                       (*n)["type"].GetString()});
      }
    }
    return out;
  }

  void Order(const std::string& user, const std::string& id, OrderStatus status, int orign, int left,
             const std::string& exchange_order_id = "") {
    core_->InputOrder(hwlib::future::OrderBase::MakeKey(user, id),
                      [=](std::shared_ptr<LmOrder>& o) {
                        o->user_key = user;
                        o->order_id = id;
                        o->exchange_id = "SHFE";
                        o->instrument_id = "cu2501";
                        o->direction = Direction::BUY;
                        o->offset = Offset::OPEN;
                        o->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
                        o->price_type = hwlib::future::PriceType::LIMIT;
                        o->status = status;
                        o->volume_orign = orign;
                        o->volume_left = left;
                        o->exchange_order_id = exchange_order_id;
                      },
                      true);
  }
  void Commit() { core_->GetDb()->CommitTransaction(); }

  std::ostringstream log_;
  jotlog::Logger logger_;
  SystemMode mode_ = SystemMode::LM;  // the mode of the sessions Connect opens
  std::filesystem::path dir_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FakeBackend> backend_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<testing::FakeRateService> rates_;
  std::shared_ptr<FrontCore> core_;
  std::shared_ptr<FakeTradeCore> trade_;
  std::shared_ptr<TraderLoginLockout> lockout_ = std::make_shared<TraderLoginLockout>();
  std::shared_ptr<Group> sim_group_;
  std::vector<std::shared_ptr<FrontSession>> sessions_;
};

}  // namespace lm::front_test
