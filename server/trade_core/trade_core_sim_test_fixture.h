// The surroundings of the simulated path for its tests and benchmark: a schema on the given
// database, the real users, trade modes, rates and market data over a trading client with the
// local feed, and one group "sim" that trades SIM.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "model/model_md_command.h"
#include "rates/rate_service.h"
#include "rates/trade_mode.h"
#include "trading_client/jr_api.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm::sim_testing {

struct SimEnv {
  // err collects the text of the first failed step; ok() tells whether all went through.
  SimEnv(std::shared_ptr<DBAccess> database, jotlog::Logger& log) : db(std::move(database)), logger(log) {
    bool done = db::InitSchema(*db, &err) && InitUserGroupRoleData(db, "admin", "Admin1234", logger, &err) &&
                InitRootGroupTradeModeConfig(db, &err);
    api = hwlib::JrApi::Create({}, logger);
    md = MdService::Create(logger, api, true);
    users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    modes = TradeModeConfigManager::Create(db, users);
    Group g;
    g.parent_group_id = users->GetGroup(std::string("ROOT"))->id;
    g.group_name = "sim";
    group = done ? users->AddGroup(g, &err) : nullptr;
    ok_ = group && modes->SetTradeMode(group, static_cast<int>(TradeMode::SIM), 0, 0, &err);
    rates = RateService::Create(users, modes, nullptr, md, db, logger);
  }

  bool ok() const { return ok_; }

  // Sets the quote of symbol through the trading client's local feed; its result code.
  int Quote(const std::string& symbol, double ask, double bid) {
    auto quote = std::make_shared<hwlib::md::MockQuote>();
    quote->symbol = symbol;
    quote->last_price = std::isnan(ask) ? bid : ask;
    quote->ask_price = ask;
    quote->bid_price = bid;
    return hwlib::SyncRequest(api, quote);
  }

  std::shared_ptr<DBAccess> db;
  jotlog::Logger& logger;
  std::string err;
  std::shared_ptr<hwlib::JrApi> api;
  std::shared_ptr<MdService> md;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<Group> group;
  std::shared_ptr<RateService> rates;

 private:
  bool ok_ = false;
};

// Opens `day` for trading, on file and in the front core, with an account of `balance` for each
// trader; false with *err when the store refused.
inline bool OpenDayWithAccounts(const std::shared_ptr<DBAccess>& db, UserGroupRole& users, FrontCore& front,
                                const std::vector<std::string>& traders, int day, double balance, std::string* err) {
  auto snap = std::make_shared<FrontCoreSnap>();
  for (const auto& name : traders) {
    auto trader = users.GetTrader(name);
    if (!trader) continue;
    auto account = std::make_shared<LmAccount>();
    InitAccount(trader->trader_name, trader->trader_name, trader->id, account);
    account->pre_balance = balance;
    RegulateAccount(account);
    snap->accounts.insert(account);
  }
  DBFrontCore store_front(db);
  const bool saved =
      store_front.SaveFrontCoreStatus(day, CoreStatus::TRADING, err) && store_front.SaveInitSnap(day, snap, err);
  front.SetStatus(day, CoreStatus::TRADING, snap);
  return saved;
}

}  // namespace lm::sim_testing
