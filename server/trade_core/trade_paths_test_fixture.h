// The broker-backed paths over the real users, trade modes, backend accounts, front core
// (with its views) and the in-process trading client. A scripted broker stands where a
// gateway would: it takes the commands the paths send and writes broker-side orders,
// trades, exercise orders, accounts and positions into the trading client's node
// database, as a gateway does. Tests drive it step by step, so the same steps can later be
// played against a real gateway.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "foundation/config.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "front_views/front_views.h"
#include "jotlog/jotlog.h"
#include "market/backend_impl.h"
#include "market/backend_test_options.h"
#include "market/broker_config.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "rates/trade_mode.h"
#include "rates/trade_mode_test_groups.h"
#include "trade_core/backend_dispatch.h"
#include "trade_core/key_relation_store.h"
#include "trade_core/local_order_seq_manager.h"
#include "trade_core/order_index_table.h"
#include "trade_core/trade_paths.h"
#include "trade_core/trade_paths_util.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm::paths_test {

namespace fs = std::filesystem;
namespace future = hwlib::future;

constexpr int kDay = 20261217;
constexpr int kProxy = static_cast<int>(TradeMode::PROXY);
constexpr int kReal = static_cast<int>(TradeMode::REAL);

constexpr char kBrokers[] = R"([{"name":"Fut","pinyin_index":"F","seats":[
  {"name":"Ctp","ctp_broker_id":"9999","ctp_app_id":"app","ctp_auth_code":"auth",
   "endpoints":[{"name":"Tel","trading_fronts":["tcp://10.0.0.1:1"]}]}]}])";

// Takes every futures command the paths send and keeps it until the test plays the
// broker's answer.
struct ScriptedBroker : hwlib::GatewayLink {
  bool Submit(const std::shared_ptr<future::FutureCommand>& command) override {
    sent.push_back(command);
    return true;
  }
  void Poll(hwlib::TradingNodeDb&) override {}

  template <typename T>
  std::vector<std::shared_ptr<T>> Sent() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& c : sent) {
      if (auto t = std::dynamic_pointer_cast<T>(c)) out.push_back(t);
    }
    return out;
  }
  template <typename T>
  std::shared_ptr<T> Last() const {
    auto all = Sent<T>();
    return all.empty() ? nullptr : all.back();
  }

  std::vector<std::shared_ptr<future::FutureCommand>> sent;
};

// What the broker had done with a command whose answer was left open.
enum class Broker { kTookIt, kRefusedIt, kNeverGotIt };
// A command finished with an open outcome (its gateway ended after taking it, or it timed out)
// and what the broker had done with it.
struct OpenOutcome {
  const char* id;
  int code;
  const char* msg;
  Broker broker;
};
inline constexpr char kTimedOutMsg[] = "hwlib: 指令执行超时";
// Inserts and exercise orders whose answer is open, each way the broker may have gone.
inline constexpr OpenOutcome kOpenInserts[] = {
    {"u1", -2, hwlib::kGatewayExitedMsg, Broker::kTookIt},
    {"u2", -9999, kTimedOutMsg, Broker::kTookIt},
    {"u3", -2, hwlib::kGatewayExitedMsg, Broker::kRefusedIt},
    {"u4", -9999, kTimedOutMsg, Broker::kNeverGotIt},
};
// The broker's reason when it refused such a command.
inline constexpr char kBrokerRefusalMsg[] = "账户可用余额不足";
inline constexpr OpenOutcome kOpenExercises[] = {
    {"x1", -2, hwlib::kGatewayExitedMsg, Broker::kTookIt},
    {"x2", -9999, kTimedOutMsg, Broker::kRefusedIt},
    {"x3", -2, hwlib::kGatewayExitedMsg, Broker::kNeverGotIt},
};

// What the broker holds of an order a restarted run has no record of (the run before it was
// killed before its journal kept the order): of its kFirstSightLots, traded ones in one trade,
// the rest alive or cancelled; the trade committed with its order (the views deliver the order
// first) or a commit ahead of it.
struct FirstSightCase {
  const char* id;
  future::OrderStatus status;
  int traded;
  bool trade_first;
};
inline constexpr int kFirstSightLots = 3;
inline constexpr FirstSightCase kFirstSightCases[] = {
    {"filled", future::OrderStatus::DEAD, 3, false},
    {"filled_after_trade", future::OrderStatus::DEAD, 3, true},
    {"part_cancelled", future::OrderStatus::DEAD, 2, false},
    {"part_cancelled_after_trade", future::OrderStatus::DEAD, 2, true},
    {"part_alive", future::OrderStatus::ALIVE, 1, false},
    {"part_alive_after_trade", future::OrderStatus::ALIVE, 1, true},
};

// A cancel of order id, asked for by a client's session or not, that the broker's side finishes
// with code and msg; the notices the client is to hear of it.
struct CancelCase {
  const char* id;
  bool client;
  int code;
  const char* msg;
  std::vector<std::string> notices;
};

// Records the notices a client session receives.
struct RecordingSession : FrontSessionBase {
  void OutputNotify(int32_t code, const std::string& content, const char*, const char*) override {
    notices.push_back(std::to_string(code) + " " + content);
  }
  // A refusal or verdict, and the order it names with the record it attaches ("<id> <record key>").
  void OutputRefusal(int32_t code, const std::string& content, const std::string& record_key,
                     const std::string& id) override {
    OutputNotify(code, content, "WARNING", "MESSAGE");
    named.push_back(id + " " + record_key);
  }
  std::vector<std::string> notices;
  std::vector<std::string> named;
};

struct PathsFixture : ::testing::Test {
  PathsFixture() {
    jotlog::SetOutput(&log);
    BackendOptions backend_options = testing::TestBackendOptions(dir, kBrokers);
    // The key relations' write-ahead files and their writer's own connection.
    path_options.app_data_path = dir.string();
    db::DbSettings relation_db;
    relation_db.db_driver = "SQLite";
    relation_db.db_name = (dir / "db.sqlite").string();
    path_options.open_relation_db = RelationWriter::Opening(relation_db, logger);
    path_options.custom_product_info = "lm_client";
    std::string err;
    db = DBAccess::UseSqlite((dir / "db.sqlite").string(), logger, &err);
    EXPECT_TRUE(db) << err;
    EXPECT_TRUE(db::InitSchema(*db, &err)) << err;
    EXPECT_TRUE(InitUserGroupRoleData(db, "admin", "Admin1234", logger, &err)) << err;
    EXPECT_TRUE(InitRootGroupTradeModeConfig(db, &err)) << err;
    api->SetGatewayLink(broker);
    md = std::make_shared<testing::FakeMdService>();
    auto rb = md->Add("SHFE", "rb2701", hwlib::md::ProductClass::FUTURE, 10);
    rb->pre_settlement = 4000;
    rb->last_price = 4000;
    backend = std::make_shared<BackendImpl>(io, db, logger, api, backend_options);
    EXPECT_TRUE(backend->Start(&err)) << err;
    users = UserGroupRole::Create(backend, db, logger, nullptr);
    modes = TradeModeConfigManager::Create(db, users);
    rates = std::make_shared<FixedRates>();
    root = users->GetGroup(std::string("ROOT"));
  }
  ~PathsFixture() override {
    StopServer();
    ReleaseTradeLinks();
    api->CleanUp();
    jotlog::SetOutput(nullptr);
    fs::remove_all(dir);
  }

  // Margin 10% of the traded amount, commission 2 per lot, for the front accounts' figures.
  struct FixedRates : testing::FakeRateService {
    std::shared_ptr<const Rate> GetMarginRate(const std::string&, int, const std::string&, future::Direction,
                                              future::PositionHedgeType, std::string*) override {
      return std::make_shared<Rate>(Rate{0, 0.1});
    }
    std::shared_ptr<const Rate> GetCommissionRate(const std::string&, int, const std::string&, future::Direction,
                                                  future::Offset, std::string*) override {
      return std::make_shared<Rate>(Rate{2, 0});
    }
  };

  // One server run: front core (trading day with the given opening funds), local order
  // numbers, both paths and the dispatch, as the facade builds them.
  void StartServer(const std::map<std::string, double>& funds, int day = kDay) {
    StartFront(funds, day);
    StartPaths();
  }
  // The numbers, paths and dispatch of a run over the front core as it stands (the next run
  // over a restored core, with a trading client that knows nothing new).
  void StartPaths() {
    dispatch.reset();
    proxy.reset();
    real.reset();
    seq = std::make_shared<LocalOrderSeqManager>(front, db, logger);
    std::string err;
    indexes = OrderIndexTable::Create(*front, db, &err);
    ASSERT_TRUE(indexes) << err;
    const PathNumbers numbers{seq, indexes};
    proxy = MakeTradeCoreProxyFactory(front, md, backend, users, modes, db, path_options, logger)(numbers);
    real = MakeTradeCoreRealFactory(front, md, backend, users, modes, db, path_options, logger)(numbers);
    dispatch = BackendDispatch::Create(&io, backend, md, front, users, modes, proxy, real,
                                       [this](const std::string& user) {
                                         std::map<int64_t, std::weak_ptr<FrontSessionBase>> out;
                                         auto it = sessions.find(user);
                                         if (it != sessions.end()) out[1] = it->second;
                                         return out;
                                       },
                                       logger);
  }
  // The front core of the run, trading day with the given opening funds.
  void StartFront(const std::map<std::string, double>& funds, int day = kDay) {
    front = CreateFrontCoreWithViews(nullptr, nullptr, md, rates, users, logger);
    auto snap = std::make_shared<FrontCoreSnap>();
    for (auto& [user, balance] : funds) {
      auto account = std::make_shared<LmAccount>();
      auto trader = users->GetTrader(user);
      InitAccount(user, user, trader ? trader->id : -1, account);
      account->pre_balance = balance;
      RegulateAccount(account);
      snap->accounts.insert(account);
    }
    front->SetStatus(day, CoreStatus::TRADING, snap);
  }
  void StopServer() {
    dispatch.reset();
    proxy.reset();
    real.reset();
    seq.reset();
    indexes.reset();
    front.reset();
  }

  std::shared_ptr<Group> AddGroup(const std::string& name, int mode, long backend_id = 0) {
    return testing::AddGroupWithMode(*users, *modes, name, root->id, mode, backend_id);
  }
  std::shared_ptr<Trader> AddTrader(const std::string& name, const std::shared_ptr<Group>& group, TraderType type) {
    Trader t;
    t.trader_name = name;
    t.password = "Passw0rd";
    t.trader_type = type;
    t.group_id = group->id;
    std::string err;
    auto added = users->AddTrader(t, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }

  // A BACKEND trader in group, which brings its backend account along; a PROXY group then
  // trades through that account.
  std::shared_ptr<BackendAccount> AddBackendTrader(const std::string& name, const std::shared_ptr<Group>& group) {
    Trader t;
    t.trader_name = name;
    t.password = "Passw0rd";
    t.trader_type = TraderType::BACKEND;
    t.group_id = group->id;
    t.server_id = backend->GetBackendServerList().front()->id;
    std::string err;
    EXPECT_TRUE(users->AddTrader(t, &err)) << err;
    auto account = backend->GetBackendAccount(name);
    EXPECT_TRUE(account) << name;
    auto config = modes->GetTradeMode(group);
    if (account && config && config->mode == kProxy) {
      EXPECT_TRUE(modes->SetTradeMode(group, kProxy, account->id, -1, &err)) << err;
    }
    Pump();
    return account;
  }

  // Orders list their trades and trades point at their orders; the broker drops the lists
  // at the end, as a gateway releases its nodes, so nothing keeps the other alive.
  void ReleaseTradeLinks() {
    auto node_db = api->GetNodeDb();
    std::vector<std::string> keys;
    for (auto& [key, node] : node_db->GetReader(0)->GetNodeMap<future::Order>()) keys.emplace_back(key);
    // Twice: a node keeps its previous committed version too.
    for (int round = 0; round < 2; ++round) {
      for (auto& key : keys) {
        node_db->ReplaceRecord<future::Order>(key, [](std::shared_ptr<future::Order> o) { o->trades.clear(); });
      }
      Commit();
    }
  }

  void Pump() {
    api->RunOnce(0);
    api->RunOnce(0);
  }
  void Commit() {
    api->GetNodeDb()->CommitTransaction();
    Pump();
  }

  // ---- The broker's side, as a gateway writes it ----

  // The login record of a session: ready, its snapshot in and every insert sent over it answered.
  void Login(long backend_id, const std::string& trading_day, bool ready) {
    Login(backend_id, trading_day, ready, ready);
  }
  // The same with the snapshot in (snapshot) and the records whole (whole) told apart; a session
  // id other than 0 replaces the record's.
  void Login(long backend_id, const std::string& trading_day, bool snapshot, bool whole, int64_t session = 0) {
    api->GetNodeDb()->ReplaceRecord<future::LoginContent>(
        std::to_string(backend_id), [&](std::shared_ptr<future::LoginContent> l) {
          l->user_key = std::to_string(backend_id);
          l->session_status = future::SessionStatus::LOGINED;
          l->trading_day = trading_day;
          l->login_flag_a = snapshot ? 1 : 0;
          l->login_flag_b = whole ? 1 : 0;
          if (session != 0) l->session_id = session;
        });
    Commit();
  }
  // The broker took the insert: its order appears alive, the command completes.
  std::string Accept(const std::shared_ptr<future::InsertOrder>& insert, const std::string& exchange_order_id) {
    const std::string key = BrokerOrder(insert, future::OrderStatus::ALIVE, exchange_order_id, "");
    hwlib::SetCommandFinished(insert, 0, "");
    Commit();
    return key;
  }
  // The broker's order record of the insert (not committed); returns its key.
  std::string BrokerOrder(const std::shared_ptr<future::InsertOrder>& insert, future::OrderStatus status,
                          const std::string& exchange_order_id, const std::string& status_msg) {
    const std::string key = future::OrderBase::MakeKey(insert->user_key, insert->order_id);
    api->GetNodeDb()->ReplaceRecord<future::Order>(key, [&](std::shared_ptr<future::Order> o) {
      SetBrokerOrderFields(*insert, status, exchange_order_id, status_msg, *o);
    });
    return key;
  }
  // What the broker's order record of the insert says.
  static void SetBrokerOrderFields(const future::InsertOrder& insert, future::OrderStatus status,
                                   const std::string& exchange_order_id, const std::string& status_msg,
                                   future::OrderBase& o) {
    o.user_key = insert.user_key;
    o.investor_id = o.user_id = "broker_investor";
    o.order_id = insert.order_id;
    o.exchange_id = insert.exchange_id;
    o.instrument_id = insert.instrument_id;
    o.direction = insert.direction;
    o.offset = insert.offset;
    o.price_type = insert.price_type;
    o.limit_price = insert.limit_price;
    o.hedge_flag = insert.hedge_flag;
    o.time_condition = insert.time_condition;
    o.volume_condition = insert.volume_condition;
    o.volume_orign = o.volume_left = insert.volume;
    o.status = status;
    o.status_msg = status_msg;
    o.exchange_order_id = exchange_order_id;
    o.insert_date_time = 1;
  }
  // A trade of the broker's order record order (not committed), linked to order_node when the
  // trading client holds one.
  std::shared_ptr<hwlib::ContentNode<future::Trade>> BrokerTrade(
      const future::OrderBase& order, const std::string& trade_id, int volume, double price,
      const std::shared_ptr<hwlib::ContentNode<future::Order>>& order_node) {
    const std::string trade_key = future::TradeBase::MakeKey(order.UserKey(), trade_id, order.exchange_order_id);
    return api->GetNodeDb()->ReplaceRecord<future::Trade>(trade_key, [&](std::shared_ptr<future::Trade> t) {
      t->user_key = order.user_key;
      t->investor_id = t->user_id = "broker_investor";
      t->exchange_trade_id = trade_id;
      t->exchange_order_id = order.exchange_order_id;
      t->order_id = order.order_id;
      t->exchange_id = order.exchange_id;
      t->instrument_id = order.instrument_id;
      t->direction = order.direction;
      t->offset = order.offset;
      t->hedge_flag = order.hedge_flag;
      t->volume = volume;
      t->price = price;
      t->trade_date_time = 2;
      if (order_node) t->order_pointer = order_node;
    });
  }
  // The broker's records of sent (kFirstSightLots lots) as the case has them (exchange order
  // "E-<case id>", trade "T-<case id>" at 4000), committed in the case's order.
  void ReportFirstSight(const std::shared_ptr<future::InsertOrder>& sent, const FirstSightCase& c) {
    future::Order order;
    SetBrokerOrderFields(*sent, c.status, std::string("E-") + c.id, c.traded == kFirstSightLots ? "全部成交" : "",
                         order);
    order.volume_left = kFirstSightLots - c.traded;
    if (c.status == future::OrderStatus::DEAD && order.volume_left > 0) order.status_msg = "已撤单";
    const std::string trade_id = std::string("T-") + c.id;
    std::shared_ptr<hwlib::ContentNode<future::Trade>> trade_node;
    if (c.trade_first) {
      trade_node = BrokerTrade(order, trade_id, c.traded, 4000, nullptr);
      Commit();
    }
    auto order_node = api->GetNodeDb()->ReplaceRecord<future::Order>(
        order.GetKey(), [&](std::shared_ptr<future::Order> o) { static_cast<future::OrderBase&>(*o) = order; });
    if (!c.trade_first) trade_node = BrokerTrade(order, trade_id, c.traded, 4000, order_node);
    api->GetNodeDb()->ReplaceRecord<future::Order>(order.GetKey(), [&](std::shared_ptr<future::Order> o) {
      o->trades.insert(hwlib::NodePointer<future::Trade>(trade_node));
    });
    Commit();
  }
  // user's front order of each first-sight case as the broker has it: its status, the lots left,
  // the case's trade booked once; also(case, order) checks the rest.
  void ExpectFirstSightsAsTheBrokerHasThem(
      const std::string& user, const std::function<void(const FirstSightCase&, const LmOrder&)>& also) {
    for (const auto& c : kFirstSightCases) {
      SCOPED_TRACE(c.id);
      auto order = FrontOrder(user, c.id);
      ASSERT_TRUE(order);
      EXPECT_EQ(order->status, c.status);
      EXPECT_EQ(order->volume_left, kFirstSightLots - c.traded);
      EXPECT_EQ(order->trade_volume, c.traded);
      EXPECT_EQ(order->trade_key_set.size(), 1u);
      EXPECT_EQ(order->trade_key_set.count(
                    future::TradeBase::MakeKey(user, std::string("T-") + c.id, std::string("E-") + c.id)),
                1u);
      if (also) also(c, *order);
    }
    EXPECT_EQ(FrontTrades(user).size(), std::size(kFirstSightCases)) << "a trade is still held for its order";
  }
  // The broker reports each order sent again, unchanged.
  void ReportAgainUnchanged(const std::map<std::string, std::shared_ptr<future::InsertOrder>>& sent) {
    for (const auto& [id, command] : sent) {
      api->GetNodeDb()->ReplaceRecord<future::Order>(future::OrderBase::MakeKey(command->user_key, command->order_id),
                                                     [](std::shared_ptr<future::Order>) {});
    }
    Commit();
  }
  // A new gateway session of backend_id whose snapshot shows what the broker did with the
  // insert (alive as exchange order "E-<order id>", refused) or lacks it; then it is whole.
  void NewSessionAfter(long backend_id, const std::shared_ptr<future::InsertOrder>& sent, Broker did) {
    Login(backend_id, std::to_string(kDay), false);
    if (did == Broker::kTookIt) BrokerOrder(sent, future::OrderStatus::ALIVE, "E-" + sent->order_id, "");
    if (did == Broker::kRefusedIt) BrokerOrder(sent, future::OrderStatus::DEAD, "", kBrokerRefusalMsg);
    Commit();
    Login(backend_id, std::to_string(kDay), true);
  }
  // The same for an exercise order: taken (waiting, exchange id "S-<id>"), refused, or lacking.
  void NewSessionAfter(long backend_id, const std::shared_ptr<future::InsertExecOrder>& sent, Broker did) {
    Login(backend_id, std::to_string(kDay), false);
    if (did == Broker::kTookIt) BrokerExercise(*sent, future::ExecOrderResultType::NO_EXEC, "S-" + sent->exec_order_id);
    if (did == Broker::kRefusedIt) {
      BrokerExercise(*sent, future::ExecOrderResultType::UNKNOWN, sent->exec_order_id, kBrokerRefusalMsg);
    }
    Commit();
    Login(backend_id, std::to_string(kDay), true);
  }
  // An order placed at the broker outside this server.
  std::string Foreign(long backend_id, const std::string& order_id, int volume, const std::string& request_id = "",
                      const std::string& product = "") {
    auto node_db = api->GetNodeDb();
    const std::string key = future::OrderBase::MakeKey(std::to_string(backend_id), order_id);
    node_db->ReplaceRecord<future::Order>(key, [&](std::shared_ptr<future::Order> o) {
      o->user_key = std::to_string(backend_id);
      o->order_id = order_id;
      o->exchange_id = "SHFE";
      o->instrument_id = "rb2701";
      o->direction = future::Direction::BUY;
      o->offset = future::Offset::OPEN;
      o->price_type = future::PriceType::LIMIT;
      o->limit_price = 4000;
      o->hedge_flag = future::OrderHedgeFlag::SPECULATION;
      o->time_condition = future::OrderTimeCondition::GFD;
      o->volume_condition = future::OrderVolumeCondition::ANY;
      o->volume_orign = o->volume_left = volume;
      o->status = future::OrderStatus::ALIVE;
      o->exchange_order_id = "F" + order_id;
      o->request_id = request_id;
      o->user_product_info = product;
      o->order_int = 5;  // whatever the broker's side counts: the front side numbers its own
    });
    Commit();
    return key;
  }
  // A trade of the broker order under order_key; the order's volume_left and status follow.
  void Fill(const std::string& order_key, const std::string& trade_id, int volume, double price) {
    auto node_db = api->GetNodeDb();
    auto order_node = node_db->GetReader(0)->GetNode<future::Order>(order_key);
    ASSERT_TRUE(order_node && order_node->content) << order_key;
    auto trade_node = BrokerTrade(*order_node->content, trade_id, volume, price, order_node);
    node_db->ReplaceRecord<future::Order>(order_key, [&](std::shared_ptr<future::Order> o) {
      o->volume_left -= volume;
      if (o->volume_left == 0) o->status = future::OrderStatus::DEAD;
      o->trades.insert(hwlib::NodePointer<future::Trade>(trade_node));
    });
    Commit();
  }
  // The broker cancels what is left of the order.
  void CancelAtBroker(const std::string& order_key) {
    api->GetNodeDb()->ReplaceRecord<future::Order>(order_key, [&](std::shared_ptr<future::Order> o) {
      o->status = future::OrderStatus::DEAD;
      o->status_msg = "已撤单";
    });
    Commit();
  }

  // Fills the accepted broker order under order_key with one lot (trade trade_id) and checks
  // the numbering of user's front records: the new order state and its trade each take a
  // number above the accepted state's, and the order reported again unchanged keeps its own.
  void ExpectFillNumbered(const std::string& user, const std::string& order_id, const std::string& order_key,
                          const std::string& trade_id) {
    const int32_t accepted = FrontOrder(user, order_id)->order_int;
    Fill(order_key, trade_id, 1, 4000);
    const int32_t partly = FrontOrder(user, order_id)->order_int;
    auto trades = FrontTrades(user);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_LT(accepted, partly);
    EXPECT_GT(trades[0]->trade_int, accepted);
    EXPECT_NE(trades[0]->trade_int, partly);
    api->GetNodeDb()->ReplaceRecord<future::Order>(order_key, [](std::shared_ptr<future::Order>) {});
    Commit();
    EXPECT_EQ(FrontOrder(user, order_id)->order_int, partly);
  }
  // An order-log row of the day numbered index for user, as an earlier run's data server wrote.
  void LogIndex(const std::string& user, int index) {
    DbOrderLog logged;
    logged.trading_day = kDay;
    logged.user_key = user;
    logged.order_id = "earlier";
    logged.index = index;
    std::string err;
    ASSERT_TRUE(db->Insert(logged, &err)) << err;
  }

  std::shared_ptr<const LmOrder> FrontOrder(const std::string& user, const std::string& order_id) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmOrder>(future::OrderBase::MakeKey(user, order_id));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmAccount> FrontAccount(const std::string& user) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmAccount>(future::AccountBase::MakeKey(user, 0, "CNY"));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmPosition> FrontPosition(const std::string& user, const std::string& symbol) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmPosition>(future::PositionBase::MakeKey(user, 0, symbol));
    return node ? node->content : nullptr;
  }
  std::vector<std::shared_ptr<const LmTrade>> FrontTrades(const std::string& user) {
    std::vector<std::shared_ptr<const LmTrade>> out;
    for (auto& [key, node] : front->GetDb()->GetReader(0)->GetNodeMap<LmTrade>()) {
      if (node->content && node->content->UserKey() == user) out.push_back(node->content);
    }
    return out;
  }

  static future::InsertOrder Order(const std::string& user, const std::string& order_id, int volume,
                                   future::Direction direction = future::Direction::BUY,
                                   future::Offset offset = future::Offset::OPEN) {
    future::InsertOrder order(user);
    order.exchange_id = "SHFE";
    order.instrument_id = "rb2701";
    order.direction = direction;
    order.offset = offset;
    order.price_type = future::PriceType::LIMIT;
    order.limit_price = 4000;
    order.volume = volume;
    order.volume_condition = future::OrderVolumeCondition::ANY;
    order.time_condition = future::OrderTimeCondition::GFD;
    order.hedge_flag = future::OrderHedgeFlag::SPECULATION;
    order.order_id = order_id;
    return order;
  }
  // What the facade does after the path returned: the front order enters alive.
  void EnterFrontOrder(const future::InsertOrder& order, int64_t account_id) {
    front->InputOrder(future::OrderBase::MakeKey(order.user_key, order.order_id), [&](std::shared_ptr<LmOrder>& o) {
      o->user_key = o->investor_id = o->user_id = order.user_key;
      o->exchange_id = order.exchange_id;
      o->instrument_id = order.instrument_id;
      o->order_id = order.order_id;
      o->direction = order.direction;
      o->offset = order.offset;
      o->price_type = order.price_type;
      o->limit_price = order.limit_price;
      o->hedge_flag = order.hedge_flag;
      o->time_condition = order.time_condition;
      o->volume_condition = order.volume_condition;
      o->volume_orign = o->volume_left = order.volume;
      o->force_close_reason = future::ForceCloseReason::NOT_FORCE_CLOSE;
      o->lm_account_id = account_id;
      o->status = future::OrderStatus::ALIVE;
    }, false);
  }

  // user's exercise of one lot of an option.
  static future::InsertExecOrder Exercise(const std::string& user, const std::string& id) {
    future::InsertExecOrder exec(user);
    exec.exchange_id = "SHFE";
    exec.instrument_id = "cu2701C60000";
    exec.volume = 1;
    exec.direction = future::PosiDirection::LONG;
    exec.offset = future::Offset::CLOSE;
    exec.hedge_flag = future::OrderHedgeFlag::SPECULATION;
    exec.exec_action_type = future::ExecActionType::EXEC;
    exec.close_flag = future::ExecOrderCloseFlag::AUTO_CLOSE;
    exec.exec_order_id = id;
    return exec;
  }
  // The broker's exercise order for the command sent, with its result (not committed).
  void BrokerExercise(const future::InsertExecOrder& sent, future::ExecOrderResultType result,
                      const std::string& sysid, const std::string& status_msg = "") {
    api->GetNodeDb()->ReplaceRecord<future::ExecOrder>(future::ExecOrder::MakeKey(sent.user_key, sent.exec_order_id),
                                                       [&](std::shared_ptr<future::ExecOrder> e) {
                                                         e->user_key = sent.user_key;
                                                         e->exec_order_id = sent.exec_order_id;
                                                         e->exchange_id = "SHFE";
                                                         e->instrument_id = "cu2701C60000";
                                                         e->volume = 1;
                                                         e->exchange_exec_order_sysid = sysid;
                                                         e->exec_result = result;
                                                         e->status_msg = status_msg;
                                                       });
  }
  // What the facade does after the path returned: the front exercise order enters, waiting
  // (store_only as the REAL path's, whose money the broker's figures hold).
  void EnterFrontExecOrder(const future::InsertExecOrder& exec, int64_t account_id, bool store_only) {
    front->InputExecOrder(future::ExecOrder::MakeKey(exec.user_key, exec.exec_order_id),
                          [&](std::shared_ptr<LmExecOrder> e) {
                            paths::FillNewExecOrder(exec, *e);
                            e->lm_account_id = account_id;
                          },
                          store_only);
  }
  std::shared_ptr<const LmExecOrder> FrontExecOrder(const std::string& user, const std::string& exec_id) {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmExecOrder>(future::ExecOrder::MakeKey(user, exec_id));
    return node ? node->content : nullptr;
  }

  BrokerPathOptions path_options;  // what the paths of StartServer are built with
  std::ostringstream log;
  fs::path dir = [] {
    auto path = fs::temp_directory_path() /
                ("trade_paths_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path);
    return path;
  }();
  jotlog::Logger logger;
  boost::asio::io_context io;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<hwlib::JrApi> api = hwlib::JrApi::Create({}, logger);
  std::shared_ptr<ScriptedBroker> broker = std::make_shared<ScriptedBroker>();
  std::shared_ptr<testing::FakeMdService> md;
  std::shared_ptr<BackendImpl> backend;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<FixedRates> rates;
  std::shared_ptr<Group> root;
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<LocalOrderSeqManager> seq;
  std::shared_ptr<OrderIndexTable> indexes;
  std::shared_ptr<TradeCoreProxy> proxy;
  std::shared_ptr<TradeCoreReal> real;
  std::shared_ptr<BackendDispatch> dispatch;
  std::map<std::string, std::shared_ptr<RecordingSession>> sessions;
};

}  // namespace lm::paths_test
