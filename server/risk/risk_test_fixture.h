// A server's trading path for the risk tests and benchmark, without network: SQLite, the real
// users, trade modes, rates, market data over the trading client's local feed, the front
// core with its views, the message core with each trader's monitor channel, the rule
// manager, and a trade core whose order entry checks the rules. Group "sim" trades SIM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "db_tables/db_test_database.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_views/front_views.h"
#include "front_views/views_test_orders.h"
#include "jotlog/jotlog.h"
#include "message/message_core.h"
#include "risk/expression_context.h"
#include "risk/order_entry_risk.h"
#include "risk/risk_control_rule.h"
#include "risk/risk_control_rule_manager.h"
#include "risk/risk_notice_cooldown.h"
#include "trade_core/trade_core.h"
#include "trade_core/trade_core_sim_test_fixture.h"

namespace lm::risk_test {

constexpr int kDay = 20261217;

class RiskEnvironment {
 public:
  // The order of the steps matters. The message core must exist before AddTrader, which creates a
  // channel in it, and the traders must exist before their accounts are opened for kDay. The rule
  // manager and the cooldown come before the trade core, whose order entry check is built from
  // both. A failed step turns ok false, and the later steps guarded by ok are then skipped, so a
  // test should check ok before it uses the environment.
  explicit RiskEnvironment(const std::vector<std::string>& traders, double balance = 1000000)
      : store(db::testing::TestDb::Open(db::testing::Backend::kSqlite)), base(store->handle(), logger) {
    db = base.db;
    md = base.md;
    users = base.users;
    modes = base.modes;
    group = base.group;
    ok = base.ok();
    std::string err = base.err;
    messages = MessageCore::Create(db, logger);
    for (const auto& name : traders) AddTrader(name);
    front = CreateFrontCoreWithViews(nullptr, db, md, base.rates, users, logger);
    ok = ok && sim_testing::OpenDayWithAccounts(db, *users, *front, traders, kDay, balance, &err);
    rules = RiskControlRuleManager::Create(db, users, logger, messages);
    // A now of 0 puts the cutoff 60 s below zero, so any stored risk notice with a time of zero or
    // later would be seeded, whatever the clock says.
    cooldown = RiskNoticeCooldown::Create(db, 0, &err);
    ok = ok && cooldown;
    TradeCoreOptions options;
    options.system_mode = SystemMode::LM;
    options.messages = messages;
    options.rule_manager = rules;
    options.risk_rules =
        CreateOrderEntryRisk(rules, ExpressionContext::Create(nullptr, md, front, users, modes, rules), cooldown);
    core = TradeCore::Create(nullptr, db, modes, md, front, users, nullptr, options, logger, &err);
    ok = ok && core;
    if (!ok) error = err;
  }

  // Adds a front trader to the shared group and then the channel under the exact title that
  // Notices looks up; the two strings must stay the same. The constructor opens accounts just for
  // the names it was given, so a trader added later has a login and a channel but no account from
  // here.
  void AddTrader(const std::string& name) {
    Trader t;
    t.trader_name = name;
    t.password = "Secret123";
    t.alias_name = name + "-alias";
    t.trader_type = TraderType::FRONT;
    t.group_id = group->id;
    std::string err;
    ok = ok && users->AddTrader(t, &err);
    Channel channel;
    channel.title = "账户监控(" + name + ")";
    ok = ok && messages->CreateChannel(channel, &err);
  }

  // The rule is bound to the group that AddTrader puts the traders in. On failure the result is
  // null and the reason is in error, while ok keeps its value, so tests of refused rules can go on
  // using the environment.
  std::shared_ptr<RiskControlRule> AddRule(const std::string& name, const std::string& expression,
                                           const std::string& check_time = CHECK_TIME_REGULAR) {
    RiskControlRule r;
    r.name = name;
    r.group_id = group->id;
    r.expression = expression;
    r.check_time = check_time;
    std::string err;
    auto added = rules->AddRiskControlRule(r, &err);
    if (!added) error = err;
    return added;
  }

  // base.Quote answers 0 on success, which becomes true here.
  bool Quote(const std::string& symbol, double ask, double bid) { return base.Quote(symbol, ask, bid) == 0; }

  // Builds the request without sending it; pass it to Insert, and use the same user and id with
  // GetOrder afterwards.
  static hwlib::future::InsertOrder Order(const std::string& user, const std::string& id, const std::string& symbol,
                                          hwlib::future::Direction direction, double price, int volume,
                                          hwlib::future::Offset offset = hwlib::future::Offset::OPEN) {
    return lm::testing::LimitOrder(user, symbol, direction, offset, price, volume, id);
  }

  // The callback writes to a local variable, so this relies on ReqInsertOrder answering before it
  // returns. The result is false when the order is refused and also when no answer came.
  bool Insert(const hwlib::future::InsertOrder& order) {
    bool answer = false;
    core->ReqInsertOrder(order, nullptr, false, [&](bool done) { answer = done; });
    return answer;
  }

  // Looks in reader 0 of the front core's node database, and gives null when there is no such
  // order.
  std::shared_ptr<const LmOrder> GetOrder(const std::string& user, const std::string& id) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user, id));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmAccount> Account(const std::string& user) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"));
    return node ? node->content : nullptr;
  }
  // The stored messages of user's monitor channel, oldest first.
  std::vector<Message> Notices(const std::string& user) {
    auto channel = messages->GetChannel("账户监控(" + user + ")", nullptr);
    if (!channel) return {};
    return db->Select<Message>(Where::Eq("channel_id", channel->id), nullptr);
  }

  bool ok = true;
  std::string error;
  // Members are initialised in the order they are declared: base is built from store's handle and
  // from logger, so both must stay above it. Destruction runs the other way round and takes base
  // down first.
  jotlog::Logger logger;
  std::unique_ptr<db::testing::TestDb> store;
  sim_testing::SimEnv base;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<MdService> md;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<Group> group;
  std::shared_ptr<MessageCore> messages;
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<RiskControlRuleManager> rules;
  std::shared_ptr<RiskNoticeCooldown> cooldown;
  std::shared_ptr<TradeCore> core;
};

}  // namespace lm::risk_test
