// A whole server's trading path without network, for the facade's end-to-end tests and its
// benchmark: the simulated path's surroundings on SQLite (users, trade modes, rates, market
// data over the trading client's local feed, group "sim"), the front core with its views, the
// day's accounts, and the trade core built by TradeCore::Create.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db_tables/db_test_database.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_views/front_views.h"
#include "front_views/views_test_orders.h"
#include "jotlog/jotlog.h"
#include "trade_core/trade_core.h"
#include "trade_core/trade_core_sim_test_fixture.h"

namespace lm::facade_test {

constexpr int kSimDay = 20261217;


class SimEnvironment {
 public:
  // A SIM group "sim" with the traders; each account starts the day with balance. The trade
  // core's hold_unconfirmed is hold_unconfirmed.
  explicit SimEnvironment(const std::vector<std::string>& traders, const std::string& system_mode = "lm",
                          double balance = 1000000, std::function<bool()> hold_unconfirmed = {})
      : store(db::testing::TestDb::Open(db::testing::Backend::kSqlite)), base(store->handle(), logger) {
    db = base.db;
    api = base.api;
    md = base.md;
    users = base.users;
    modes = base.modes;
    group = base.group;
    rates = base.rates;
    ok = base.ok();
    std::string err = base.err;
    for (const auto& name : traders) AddTrader(name);
    front = CreateFrontCoreWithViews(nullptr, db, md, rates, users, logger);
    ok = ok && sim_testing::OpenDayWithAccounts(db, *users, *front, traders, kSimDay, balance, &err);
    TradeCoreOptions options;
    options.system_mode = SystemModeOf(system_mode);
    options.hold_unconfirmed = std::move(hold_unconfirmed);
    core = TradeCore::Create(nullptr, db, modes, md, front, users, nullptr, options, logger, &err);
    ok = ok && core;
    if (!ok) error = err;
  }

  std::shared_ptr<Group> AddGroup(const std::string& name, TradeMode mode) {
    Group g;
    g.parent_group_id = users->GetGroup(std::string("ROOT"))->id;
    g.group_name = name;
    std::string err;
    auto added = users->AddGroup(g, &err);
    ok = ok && added && modes->SetTradeMode(added, static_cast<int>(mode), 0, 0, &err);
    return added;
  }

  void AddTrader(const std::string& name) {
    Trader t;
    t.trader_name = name;
    t.password = "Secret123";
    t.alias_name = name;
    t.trader_type = TraderType::FRONT;
    t.group_id = group->id;
    std::string err;
    ok = ok && users->AddTrader(t, &err);
  }

  // Publishes a quote through the trading client's local feed; false when it was refused.
  bool Quote(const std::string& symbol, double ask, double bid) { return base.Quote(symbol, ask, bid) == 0; }

  static hwlib::future::InsertOrder Order(const std::string& user, const std::string& id, const std::string& symbol,
                                          hwlib::future::Direction direction, double price, int volume,
                                          hwlib::future::Offset offset = hwlib::future::Offset::OPEN) {
    return lm::testing::LimitOrder(user, symbol, direction, offset, price, volume, id);
  }

  std::shared_ptr<const LmOrder> GetOrder(const std::string& user, const std::string& id) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user, id));
    return node ? node->content : nullptr;
  }
  std::vector<std::shared_ptr<const LmTrade>> Trades(const std::string& order_id) {
    std::vector<std::shared_ptr<const LmTrade>> out;
    for (const auto& [key, node] : front->GetDb()->GetReader(0)->GetNodeMap<LmTrade>()) {
      if (node->content && node->content->order_id == order_id) out.push_back(node->content);
    }
    return out;
  }
  std::shared_ptr<const LmAccount> Account(const std::string& user) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmPosition> Position(const std::string& user, const std::string& symbol) {
    auto node =
        front->GetDb()->GetReader(0)->GetNode<LmPosition>(hwlib::future::PositionBase::MakeKey(user, 0, symbol));
    return node ? node->content : nullptr;
  }

  bool ok = true;
  std::string error;
  jotlog::Logger logger;
  std::unique_ptr<db::testing::TestDb> store;
  sim_testing::SimEnv base;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<hwlib::JrApi> api;
  std::shared_ptr<MdService> md;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<Group> group;
  std::shared_ptr<RateService> rates;
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<TradeCore> core;
};

}  // namespace lm::facade_test
