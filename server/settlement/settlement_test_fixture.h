// Test fixture: one server's worth of settlement collaborators on a fresh database of each
// back end: a PROXY group served by backend account "8001", its front accounts, a second
// PROXY group on another backend account, a front core holding the day.
#pragma once

#include <gtest/gtest.h>

// First: it names ::testing from inside namespace lm, before lm::testing exists.
#include "rates/rates_test_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/config.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "market/backend.h"
#include "market/backend_test_accounts.h"
#include "rates/trade_mode.h"
#include "rates/trade_mode_test_groups.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm::testing {

// The back end's accounts, without broker servers or logins.
class AccountsBackend : public ListedAccountsBackend {
 public:
  // Ids apart from the traders' own, so that mixing the two finds nobody.
  AccountsBackend() : ListedAccountsBackend(100) {}
  std::shared_ptr<hwlib::JrApi> Api() override { return api; }
  // Server "sim" is a seat of the simulated broker, "broker" one of a real broker.
  const SeatEndpoint* GetBrokerSeatEndpoint(const std::string& server_name) override {
    if (server_name == "sim") return &sim_endpoint;
    if (server_name == "broker") return &broker_endpoint;
    return nullptr;
  }

  std::shared_ptr<hwlib::JrApi> api;

 private:
  static BrokerSeat Seat(const std::string& name) {
    BrokerSeat seat;
    seat.name = name;
    return seat;
  }
  BrokerSeat sim_seat = Seat("Torvane模拟");
  BrokerSeat broker_seat = Seat("SomeFutures");
  SeatEndpoint sim_endpoint{&sim_seat, "1", "Relay", {}};
  SeatEndpoint broker_endpoint{&broker_seat, "2", "Main", {}};
};

constexpr int kDay = 20261217;

class SettlementFixture : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(db::InitSchema(t_->db(), &err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(t_->handle(), "admin", "admin-pw", t_->logger, &err)) << err;
    backend_ = std::make_shared<AccountsBackend>();
    users_ = UserGroupRole::Create(backend_, t_->handle(), t_->logger, nullptr);
    modes_ = TradeModeConfigManager::Create(t_->handle(), users_);
    md_ = std::make_shared<FakeMdService>();
    md_->Add("SHFE", "rb2605", hwlib::md::ProductClass::FUTURE, 10);
    auto cu = md_->Add("SHFE", "cu2605", hwlib::md::ProductClass::FUTURE, 5);
    cu->settlement = 71000;
    cu->close = 70900;
    cu->base->margin = 10000;
    for (const char* option : {"cu2605C70000", "cu2605P70000"}) {
      auto o = md_->Add("SHFE", option, hwlib::md::ProductClass::OPTION, 5);
      o->option_class = std::string(option).find('P') != std::string::npos ? 2 : 1;
      o->base->underlying = std::make_shared<hwlib::ContentNode<hwlib::md::Instrument>>("SHFE.cu2605");
      o->base->underlying.node->content = cu;
    }
    trace_ = std::make_shared<Trace>();
    front_ = FrontCore::Create(nullptr, t_->handle(), md_, std::make_shared<FakeRateService>(), users_, t_->logger,
                               TestBuilder(trace_));
    front_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);

    AddTrader("8001", "proxy", TraderType::BACKEND, /*group mode*/ true);
    AddTrader("9001", "proxy2", TraderType::BACKEND, true);
    AddGroup("proxy_child", users_->GetGroup("proxy")->id, TradeMode::INHERIT, -1);
    AddTrader("f1", "proxy", TraderType::FRONT);
    AddTrader("f2", "proxy", TraderType::FRONT);
    AddTrader("f3", "proxy_child", TraderType::FRONT);
    AddTrader("g1", "proxy2", TraderType::FRONT);
  }
  void TearDown() override {
    front_.reset();
    users_.reset();
    modes_.reset();
    BackendTest::TearDown();
  }

  long AddGroup(const std::string& name, long parent, TradeMode mode, long backend_id) {
    auto added = testing::AddGroupWithMode(*users_, *modes_, name, parent, static_cast<int>(mode), backend_id);
    return added ? added->id : -1;
  }

  // A backend trader gets its own PROXY group named group, served by its backend account.
  std::shared_ptr<Trader> AddTrader(const std::string& name, const std::string& group, TraderType type,
                                    bool new_group = false) {
    if (new_group) AddGroup(group, 1, TradeMode::INHERIT, -1);
    Trader trader;
    trader.trader_name = name;
    trader.password = "pw-" + name + "-Aa1";
    trader.trader_type = type;
    trader.group_id = users_->GetGroup(group)->id;
    trader.server_id = type == TraderType::BACKEND ? 7 : -1;
    std::string err;
    auto added = users_->AddTrader(trader, &err);
    EXPECT_TRUE(added) << err;
    if (new_group && added) {
      EXPECT_TRUE(modes_->SetTradeMode(users_->GetGroup(group), static_cast<int>(TradeMode::PROXY),
                                       users_->GetBackendAccountId(name), -1, &err))
          << err;
    }
    return added;
  }

  // Makes the database refuse the writes of table whose new row meets condition, to fail one
  // step of a move.
  void Refuse(const std::string& table, const std::string& event, const std::string& condition) {
    std::string err;
    if (t_->backend() == db::testing::Backend::kSqlite) {
      ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse BEFORE " + event + " ON \"" + table + "\" WHEN " + condition +
                               " BEGIN SELECT RAISE(ABORT, 'refused by test'); END",
                           nullptr, &err))
          << err;
    } else {
      ASSERT_TRUE(
          t_->Exec("CREATE OR REPLACE FUNCTION refuse_row() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$ BEGIN RAISE EXCEPTION 'refused by test'; END $$",
                   nullptr, &err))
          << err;
      ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse BEFORE " + event + " ON \"" + table + "\" FOR EACH ROW WHEN (" +
                               condition + ") EXECUTE FUNCTION refuse_row()",
                           nullptr, &err))
          << err;
    }
  }
  void Allow(const std::string& table) {
    std::string err;
    ASSERT_TRUE(t_->Exec(t_->backend() == db::testing::Backend::kSqlite ? "DROP TRIGGER refuse"
                                                                        : "DROP TRIGGER refuse ON \"" + table + "\"",
                         nullptr, &err))
        << err;
  }

  // A SETTLE position row of the day (speculation), without lots.
  static DbPositionSnap SettleRow(const std::string& user, const std::string& instrument,
                                  hwlib::future::Direction d) {
    DbPositionSnap p;
    p.trading_day = kDay;
    p.snap_type = SnapClass::SETTLE;
    p.user_key = user;
    p.investor_id = user;
    p.exchange_id = "SHFE";
    p.instrument_id = instrument;
    p.direction = d;
    p.hedge_type = hwlib::future::PositionHedgeType::SPECULATION;
    return p;
  }
  void PositionRow(const std::string& user, const std::string& instrument, hwlib::future::Direction d, int today, int his,
                   double float_profit, double margin) {
    DbPositionSnap p = SettleRow(user, instrument, d);
    p.volume_today = today;
    p.volume_his = his;
    p.volume = today + his;
    p.float_profit = float_profit;
    p.margin = margin;
    p.volume_multiple = instrument == "cu2605" ? 5 : 10;
    std::string err;
    ASSERT_TRUE(t_->db().Insert(p, &err)) << err;
  }
  // The day's settled holdings of user before any exercise: cu2605 long 3 of history, its
  // prices and money as the day end computes them at 70500 (settlement 71000), and 5 calls
  // bought today (volume multiple 5).
  void ExerciseDay(const std::string& user) {
    DbPositionSnap p = SettleRow(user, "cu2605", hwlib::future::Direction::BUY);
    p.volume_his = p.volume_yesterday = p.volume = 3;
    p.open_price = p.position_price = 70500;
    p.position_profit = 3 * 5 * (71000.0 - 70500);
    p.margin = 3 * 10000;
    p.market_value = 3 * 5 * 71000.0;
    p.volume_multiple = 5;
    p.weight = p.weight_his = p.weight_yesterday = p.net_weight = 15;
    p.net_volume = 3;
    std::string err;
    ASSERT_TRUE(t_->db().Insert(p, &err)) << err;
    DbPositionSnap call = p;
    call.instrument_id = "cu2605C70000";
    call.volume_his = call.volume_yesterday = 0;
    call.volume_today = call.volume = call.net_volume = 5;
    call.open_price = call.position_price = call.position_profit = call.margin = call.market_value = 0;
    call.float_profit = 150;
    call.weight_his = call.weight_yesterday = 0;
    call.weight = call.weight_today = call.net_weight = 25;
    ASSERT_TRUE(t_->db().Insert(call, &err)) << err;
  }
  // user's SETTLE position rows of the day, their lots, prices and money, as texts.
  std::vector<std::vector<std::string>> SettledRows(const std::string& user) {
    std::vector<std::vector<std::string>> rows;
    std::string err;
    EXPECT_TRUE(t_->Exec("SELECT instrument_id, direction, hedge_type, volume_today, volume_his, volume, open_price, "
                         "position_price, float_profit, position_profit, margin, market_value, premium, weight "
                         "FROM \"PositionSnap\" WHERE user_key = '" + user + "' AND snap_type = 'SETTLE' "
                         "ORDER BY instrument_id, direction, hedge_type",
                         &rows, &err))
        << err;
    return rows;
  }
  // user's stored exercise rows as "day option lots commission", sorted.
  std::vector<std::string> ExerciseRows(const std::string& user) {
    std::vector<DbExerciseStatement> rows;
    std::string err;
    EXPECT_TRUE(db::SelectChecked(t_->db(), Where::Eq("user_key", user), &rows, &err)) << err;
    std::vector<std::string> out;
    for (const auto& r : rows) {
      out.push_back(std::to_string(r.trading_day) + " " + r.instrument_id + " " + std::to_string(r.volume) + " " +
                    std::to_string(std::lround(r.commission * 100)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The lots of user's long speculation SETTLE rows of the day by instrument.
  std::map<std::string, int> SettledLongLots(const std::string& user) {
    std::vector<DbPositionSnap> rows;
    std::string err;
    EXPECT_TRUE(db::SelectChecked(t_->db(),
                                  Where::Eq("trading_day", kDay) && Where::Eq("user_key", user) &&
                                      Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)),
                                  &rows, &err))
        << err;
    std::map<std::string, int> out;
    for (const auto& r : rows) {
      if (r.direction == hwlib::future::Direction::BUY &&
          r.hedge_type == hwlib::future::PositionHedgeType::SPECULATION) {
        out[r.instrument_id] = r.volume;
      }
    }
    return out;
  }

  // Rows of a table as texts, ordered by every listed column.
  std::vector<std::vector<std::string>> Dump(const std::string& table, const std::string& columns) {
    std::vector<std::vector<std::string>> rows;
    std::string err;
    EXPECT_TRUE(t_->Exec("SELECT " + columns + " FROM \"" + table + "\" ORDER BY " + columns, &rows, &err)) << err;
    return rows;
  }

  std::shared_ptr<AccountsBackend> backend_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<FakeMdService> md_;
  std::shared_ptr<Trace> trace_;
  std::shared_ptr<FrontCore> front_;
};

}  // namespace lm::testing
