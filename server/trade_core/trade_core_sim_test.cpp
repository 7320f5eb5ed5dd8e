// The simulated path inside the server, without network: the real front core and views on a
// SQLite file, the real users, trade modes and rates, and quotes mocked through the
// trading client's local feed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db_tables/table_access.h"
#include "db_tables/db_test_database.h"
#include "db_tables/order_tables.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core_log_replayer.h"
#include "front_views/front_views.h"
#include "front_views/views_test_orders.h"
#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "trade_core/trade_core_sim.h"
#include "trade_core/trade_core_sim_test_fixture.h"
#include "trade_core/trade_core_sim_state.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;
using hwlib::future::OrderTimeCondition;
using hwlib::future::PriceType;

constexpr int kDay = 20210104;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kRb = "SHFE.rb2101";

// Records what the simulated path tells a client session.
class RecordingSession : public FrontSessionBase {
 public:
  void OutputNotify(int32_t code, const std::string& content, const char*, const char*) override {
    notices.push_back({code, content});
  }
  std::vector<std::pair<int32_t, std::string>> notices;
};

class SimFixture : public ::testing::Test {
 protected:
  SimFixture() {
    jotlog::SetOutput(&log_text);
    store = db::testing::TestDb::Open(db::testing::Backend::kSqlite);
    db = store->handle();
    env = std::make_unique<sim_testing::SimEnv>(db, logger);
    EXPECT_TRUE(env->ok()) << env->err;
    api = env->api;
    md = env->md;
    users = env->users;
    modes = env->modes;
    group = env->group;
    rates = env->rates;
    u1 = AddTrader("u1");
  }
  ~SimFixture() override {
    sim.reset();
    jotlog::SetOutput(nullptr);
  }

  std::shared_ptr<Trader> AddTrader(const std::string& name) {
    Trader t;
    t.trader_name = name;
    t.password = "Secret123";
    t.alias_name = name;
    t.trader_type = TraderType::FRONT;
    t.group_id = group->id;
    std::string err;
    auto added = users->AddTrader(t, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }

  // A fresh front core on the same database, trading with the traders' accounts at balance.
  std::shared_ptr<FrontCore> NewCore() {
    auto core = CreateFrontCoreWithViews(nullptr, db, md, rates, users, logger);
    // Stands in for the data server: every order and trade change reaches the day's logs.
    auto store_front = std::make_shared<DBFrontCore>(db);
    order_log = core->GetOrderView();
    order_log->AfterCommit("test_log", [store_front](const auto& node, bool) {
      std::string err;
      if (node->content) {
        EXPECT_TRUE(store_front->SaveOrderLog(kDay, node->content, &err)) << err;
      }
    });
    trade_log = core->GetTradeView();
    trade_log->AfterCommit("test_log", [store_front](const auto& node, bool) {
      std::string err;
      if (node->content) {
        EXPECT_TRUE(store_front->SaveTradeLog(kDay, node->content, &err)) << err;
      }
    });
    return core;
  }

  void StartDay(double balance = 1000000) {
    front = NewCore();
    std::string err;
    EXPECT_TRUE(sim_testing::OpenDayWithAccounts(db, *users, *front, {u1->trader_name}, kDay, balance, &err)) << err;
  }

  void StartSim(const std::string& mode = "lm", bool day_from_journal = false) {
    sim = std::make_unique<TradeCoreSim>(md, front, users, db, modes, logger, SystemModeOf(mode), nullptr,
                                         day_from_journal);
  }

  void Quote(const std::string& symbol, double ask, double bid) { ASSERT_EQ(env->Quote(symbol, ask, bid), 0) << symbol; }

  static hwlib::future::InsertOrder Order(const std::string& id, const std::string& symbol, Direction direction,
                                          double price, int volume, Offset offset = Offset::OPEN,
                                          OrderTimeCondition time = OrderTimeCondition::GFD,
                                          PriceType type = PriceType::LIMIT, const std::string& user = "u1") {
    auto order = testing::LimitOrder(user, symbol, direction, offset, price, volume, id);
    order.time_condition = time;
    order.price_type = type;
    return order;
  }

  void Insert(const hwlib::future::InsertOrder& order) {
    bool answered = false;
    sim->ReqInsertOrder(order, [&](bool ok) { answered = ok; });
    EXPECT_TRUE(answered);
  }

  void Cancel(const std::string& id, const std::string& user = "u1") {
    hwlib::future::CancelOrder cancel(user);
    cancel.order_id = id;
    bool answered = false;
    sim->ReqCancelOrder(cancel, [&](bool ok) { answered = ok; });
    EXPECT_TRUE(answered);
  }

  std::shared_ptr<const LmOrder> GetOrder(const std::string& id, const std::string& user = "u1") {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user, id));
    return node ? node->content : nullptr;
  }
  std::vector<std::shared_ptr<const LmTrade>> Trades(const std::string& order_id = "") {
    std::vector<std::shared_ptr<const LmTrade>> out;
    for (const auto& [key, node] : front->GetDb()->GetReader(0)->GetNodeMap<LmTrade>()) {
      if (node->content && (order_id.empty() || node->content->order_id == order_id)) out.push_back(node->content);
    }
    return out;
  }
  std::shared_ptr<const LmAccount> Account(const std::string& user = "u1") {
    auto node = front->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmPosition> Position(const std::string& symbol, const std::string& user = "u1") {
    auto node =
        front->GetDb()->GetReader(0)->GetNode<LmPosition>(hwlib::future::PositionBase::MakeKey(user, 0, symbol));
    return node ? node->content : nullptr;
  }

  // The account's own equation holds and its money is all accounted for.
  void ExpectAccountConsistent(const LmAccount& a) {
    EXPECT_NEAR(a.available, a.balance - a.margin - a.frozen_margin - a.frozen_commission - a.frozen_premium, 1e-6);
    EXPECT_NEAR(a.balance,
                a.pre_balance + a.deposit - a.withdraw + a.close_profit + a.position_profit - a.commission - a.premium,
                1e-6);
  }

  std::ostringstream log_text;
  jotlog::Logger logger;
  std::unique_ptr<db::testing::TestDb> store;
  std::shared_ptr<DBAccess> db;
  std::unique_ptr<sim_testing::SimEnv> env;
  std::shared_ptr<hwlib::JrApi> api;
  std::shared_ptr<MdService> md;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<Group> group;
  std::shared_ptr<Trader> u1;
  std::shared_ptr<RateService> rates;
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> order_log;
  std::shared_ptr<hwlib::NodeDbView<LmTrade>> trade_log;
  std::unique_ptr<TradeCoreSim> sim;
};

TEST_F(SimFixture, LimitOrdersFillAtTheQuoteOrRestUntilItCrosses) {
  StartDay();
  StartSim();
  Quote(kRb, 3400, 3390);
  // BUY 3500 against ask 3400 fills at the quote, not at the limit.
  Insert(Order("b1", kRb, Direction::BUY, 3500, 2));
  auto b1 = GetOrder("b1");
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->status, OrderStatus::DEAD);
  EXPECT_EQ(b1->volume_left, 0);
  EXPECT_EQ(b1->status_msg, "下单成功");
  auto trades = Trades("b1");
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_DOUBLE_EQ(trades[0]->price, 3400);
  EXPECT_EQ(trades[0]->volume, 2);
  EXPECT_EQ(trades[0]->exchange_order_id, b1->exchange_order_id);
  auto position = Position(kRb);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->VolumeLong(), 2);
  auto account = Account();
  ASSERT_TRUE(account);
  EXPECT_GT(account->margin, 0);
  ExpectAccountConsistent(*account);

  // SELL 3395 against bid 3390 rests; the same order at the boundary fills later.
  Insert(Order("s1", kRb, Direction::SELL, 3395, 1, Offset::CLOSE_TODAY));
  EXPECT_EQ(GetOrder("s1")->status, OrderStatus::ALIVE);
  Quote(kRb, 3400, 3394);
  EXPECT_EQ(GetOrder("s1")->status, OrderStatus::ALIVE);
  Quote(kRb, 3400, 3395);
  EXPECT_EQ(GetOrder("s1")->status, OrderStatus::DEAD);
  ASSERT_EQ(Trades("s1").size(), 1u);
  EXPECT_DOUBLE_EQ(Trades("s1")[0]->price, 3395);
  EXPECT_EQ(Position(kRb)->VolumeLong(), 1);
  ExpectAccountConsistent(*Account());

  // A quote that would fill it again creates nothing: the order left the book.
  Quote(kRb, 3300, 3500);
  EXPECT_EQ(Trades("s1").size(), 1u);
  EXPECT_EQ(Trades().size(), 2u);
}

TEST_F(SimFixture, BuyLimitBoundariesFollowTheAsk) {
  StartDay();
  StartSim();
  const struct {
    double ask;
    bool fills;
  } kCases[] = {{3500, true}, {3501, false}, {3400, true}, {kNaN, false}};
  int n = 0;
  for (const auto& c : kCases) {
    Quote(kRb, c.ask, 3300);
    const std::string id = "o" + std::to_string(++n);
    Insert(Order(id, kRb, Direction::BUY, 3500, 1));
    EXPECT_EQ(GetOrder(id)->status == OrderStatus::DEAD, c.fills) << c.ask;
    if (c.fills) {
      EXPECT_DOUBLE_EQ(Trades(id).at(0)->price, c.ask);
    } else {
      Cancel(id);
    }
  }
}

TEST_F(SimFixture, TwoSimulatedCoresOnOneTradingClientBothMatch) {
  StartDay();
  StartSim();
  auto first_front = front;
  auto first = std::move(sim);
  StartDay();
  StartSim();
  Quote(kRb, 3600, 3590);
  hwlib::future::InsertOrder order = Order("w", kRb, Direction::BUY, 3500, 1);
  first->ReqInsertOrder(order, nullptr);
  sim->ReqInsertOrder(order, nullptr);
  // Each core's callback on the shared instrument view has a name of its own.
  Quote(kRb, 3500, 3490);
  EXPECT_EQ(Trades("w").size(), 1u);
  auto node = first_front->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey("u1", "w"));
  ASSERT_TRUE(node && node->content);
  EXPECT_EQ(node->content->status, OrderStatus::DEAD);
  // A core that is gone takes its callback with it.
  first.reset();
  Insert(Order("w2", kRb, Direction::BUY, 3400, 1));
  Quote(kRb, 3400, 3390);
  EXPECT_EQ(Trades("w2").size(), 1u);
}

TEST_F(SimFixture, ManyLotsFillInOneTradeAndCancelLeavesTheBook) {
  StartDay();
  StartSim();
  Quote(kRb, 3600, 3590);
  Insert(Order("big", kRb, Direction::BUY, 3500, 10));
  Insert(Order("gone", kRb, Direction::BUY, 3500, 1));
  Cancel("gone");
  auto gone = GetOrder("gone");
  EXPECT_EQ(gone->status, OrderStatus::DEAD);
  EXPECT_EQ(gone->status_msg, "撤单成功");
  // Only one lot is offered; the whole order fills in one trade anyway.
  Quote(kRb, 3500, 3490);
  auto trades = Trades("big");
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0]->volume, 10);
  EXPECT_TRUE(Trades("gone").empty());
  EXPECT_EQ(GetOrder("gone")->status_msg, "撤单成功");
  ExpectAccountConsistent(*Account());
}

TEST_F(SimFixture, IocAndMarketOrdersThatCannotFillAreCancelledAtOnce) {
  StartDay();
  StartSim();
  Quote(kRb, 3600, 3590);
  Insert(Order("ioc", kRb, Direction::BUY, 3500, 1, Offset::OPEN, OrderTimeCondition::IOC));
  auto ioc = GetOrder("ioc");
  EXPECT_EQ(ioc->status, OrderStatus::DEAD);
  EXPECT_NE(ioc->status_msg, "下单成功");
  // Market order with no ask quoted: cancelled, not left to fill at any later price.
  Quote(kRb, kNaN, 3590);
  Insert(Order("mkt", kRb, Direction::BUY, 0, 1, Offset::OPEN, OrderTimeCondition::IOC, PriceType::ANY));
  EXPECT_EQ(GetOrder("mkt")->status, OrderStatus::DEAD);
  Quote(kRb, 9999, 3590);
  EXPECT_TRUE(Trades().empty());
  // With an ask the market order fills at it, whatever its limit.
  Insert(Order("mkt2", kRb, Direction::BUY, 0, 1, Offset::OPEN, OrderTimeCondition::IOC, PriceType::ANY));
  ASSERT_EQ(Trades("mkt2").size(), 1u);
  EXPECT_DOUBLE_EQ(Trades("mkt2")[0]->price, 9999);
  // The frozen funds of the cancelled orders are released.
  auto account = Account();
  EXPECT_DOUBLE_EQ(account->frozen_margin, 0);
  ExpectAccountConsistent(*account);
}

TEST_F(SimFixture, MarketPriceTypeDependsOnTheExchange) {
  StartDay();
  StartSim();
  const std::string kIf = "CFFEX.IF2101";
  Quote(kIf, 4000, 3999);
  // On CFFEX an IOC order of type ANY is a limit order (below the ask: no fill); FIVE_LEVEL is
  // the market order, filled at the ask whatever its limit.
  Insert(Order("any", kIf, Direction::BUY, 3000, 1, Offset::OPEN, OrderTimeCondition::IOC, PriceType::ANY));
  EXPECT_TRUE(Trades("any").empty());
  EXPECT_EQ(GetOrder("any")->status, OrderStatus::DEAD);
  Insert(Order("five", kIf, Direction::BUY, 3000, 1, Offset::OPEN, OrderTimeCondition::IOC, PriceType::FIVE_LEVEL));
  ASSERT_EQ(Trades("five").size(), 1u);
  EXPECT_DOUBLE_EQ(Trades("five")[0]->price, 4000);
  // Elsewhere FIVE_LEVEL is a limit order and ANY the market order.
  Quote(kRb, 3500, 3490);
  Insert(Order("rb5", kRb, Direction::SELL, 3600, 1, Offset::OPEN, OrderTimeCondition::IOC, PriceType::FIVE_LEVEL));
  EXPECT_TRUE(Trades("rb5").empty());
  Insert(Order("rbany", kRb, Direction::SELL, 3600, 1, Offset::OPEN, OrderTimeCondition::IOC, PriceType::ANY));
  ASSERT_EQ(Trades("rbany").size(), 1u);
  EXPECT_DOUBLE_EQ(Trades("rbany")[0]->price, 3490);
}

TEST_F(SimFixture, TheMemoryRecordIsSampledNotWrittenPerOrder) {
  StartDay();
  StartSim();
  Quote(kRb, 3500, 3490);
  const auto start = std::chrono::steady_clock::now();
  constexpr int kOrders = 20;
  for (int i = 0; i < kOrders; ++i) {
    Insert(Order("m" + std::to_string(i), kRb, Direction::BUY, 3400, 1));
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const std::string log = log_text.str();
  // The first order takes the first sample, with its id and the machine's figures.
  EXPECT_NE(log.find("\"mem_input_order\":\"m0\",\"mem_total\":\""), std::string::npos);
  EXPECT_NE(log.find("\"mem_free\":\""), std::string::npos);
  // After that at most one a second, however many orders come.
  int records = 0;
  for (size_t at = 0; (at = log.find("\"msg\":\"mem_input_order\"", at)) != std::string::npos; ++at) ++records;
  EXPECT_GE(records, 1);
  EXPECT_LE(records, 1 + static_cast<int>(seconds.count()) + 1);
}

TEST_F(SimFixture, CombinationFillsLegByLeg) {
  StartDay();
  StartSim();
  const std::string combo = "DCE.SP m2101&m2103";
  Quote("DCE.m2101", 3010, 3000);
  Quote("DCE.m2103", 3050, 3040);
  Quote(combo, -25, -35);
  Insert(Order("c1", combo, Direction::BUY, -20, 2));
  auto trades = Trades("c1");
  ASSERT_EQ(trades.size(), 2u);
  std::shared_ptr<const LmTrade> leg1 = trades[0]->instrument_id == "m2101" ? trades[0] : trades[1];
  std::shared_ptr<const LmTrade> leg2 = trades[0]->instrument_id == "m2101" ? trades[1] : trades[0];
  EXPECT_EQ(leg1->direction, Direction::BUY);
  EXPECT_DOUBLE_EQ(leg1->price, 3010);
  EXPECT_EQ(leg2->direction, Direction::SELL);
  EXPECT_DOUBLE_EQ(leg2->price, 3040);
  EXPECT_EQ(leg1->offset, Offset::OPEN);
  EXPECT_EQ(leg2->offset, Offset::OPEN);
  EXPECT_EQ(leg1->volume, 2);
  EXPECT_EQ(Position("DCE.m2101")->VolumeLong(), 2);
  EXPECT_EQ(Position("DCE.m2103")->VolumeShort(), 2);
  ExpectAccountConsistent(*Account());

  // A swap order closes its second leg.
  auto swap = Order("c2", combo, Direction::BUY, -20, 1);
  swap.is_swap_order = true;
  Insert(swap);
  trades = Trades("c2");
  ASSERT_EQ(trades.size(), 2u);
  for (const auto& t : trades) EXPECT_EQ(t->offset, t->instrument_id == "m2103" ? Offset::CLOSE : Offset::OPEN);
}

TEST_F(SimFixture, IndexIsOneSequencePerUser) {
  StartDay();
  StartSim();
  EXPECT_EQ(sim->GetMaxIndex("u1"), 0);  // the facade numbered a refused order
  Quote(kRb, 3400, 3390);
  Insert(Order("a", kRb, Direction::BUY, 3500, 1));
  EXPECT_EQ(GetOrder("a")->order_int, 2);  // entered 1, filled 2
  EXPECT_EQ(Trades("a").at(0)->trade_int, 3);
  Insert(Order("b", kRb, Direction::BUY, 3000, 1));
  EXPECT_EQ(GetOrder("b")->order_int, 4);
  Cancel("b");
  EXPECT_EQ(GetOrder("b")->order_int, 5);
  EXPECT_EQ(sim->GetMaxIndex("u1"), 6);
  EXPECT_EQ(sim->GetMaxIndex("other"), 0);
}

// Restart on the same day, in either system mode: the counters continue, so no trade key
// repeats, and the orders still alive keep matching.
class SimRestart : public SimFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(SimRestart, CountersContinueAndRestoredOrdersFill) {
  const std::string mode = GetParam();
  StartDay();
  StartSim(mode);
  Quote(kRb, 3400, 3390);
  Insert(Order("f1", kRb, Direction::BUY, 3500, 1));
  Insert(Order("rest", kRb, Direction::BUY, 3300, 2));
  const std::string old_order_id = GetOrder("rest")->exchange_order_id;
  const std::string old_trade_id = Trades("f1").at(0)->exchange_trade_id;
  auto snap = front->GetCurrentSnap();

  sim.reset();
  front = NewCore();
  if (mode == "lm") {
    // The runtime restores the day's records into the new core before the trade core starts.
    front->SetStatus(kDay, CoreStatus::TRADING, snap);
  }
  StartSim(mode);
  auto rest = GetOrder("rest");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, OrderStatus::ALIVE);
  ASSERT_EQ(Trades().size(), 1u);
  EXPECT_EQ(Position(kRb)->VolumeLong(), 1);

  Insert(Order("f2", kRb, Direction::BUY, 3500, 1));
  auto f2 = GetOrder("f2");
  EXPECT_GT(std::stoll(f2->exchange_order_id), std::stoll(old_order_id));
  ASSERT_EQ(Trades("f2").size(), 1u);
  EXPECT_GT(std::stoll(Trades("f2")[0]->exchange_trade_id), std::stoll(old_trade_id));
  EXPECT_GT(f2->order_int, rest->order_int);

  Quote(kRb, 3300, 3290);
  EXPECT_EQ(GetOrder("rest")->status, OrderStatus::DEAD);
  EXPECT_EQ(Trades("rest").size(), 1u);
  EXPECT_EQ(Trades().size(), 3u);
  EXPECT_EQ(Position(kRb)->VolumeLong(), 4);
  ExpectAccountConsistent(*Account());
}

INSTANTIATE_TEST_SUITE_P(Modes, SimRestart, ::testing::Values("lm", "kdp"));

TEST_F(SimFixture, TransfersTakeTheirDirectionFromTheSignAndKeepItOverARestart) {
  StartDay(1000);
  StartSim("kdp");
  // In relay mode a user's account enters the core at login; nobody was active yet.
  EXPECT_FALSE(Account());
  sim->LoadUserData("u1");
  ASSERT_TRUE(Account());
  RecordingSession session;
  auto transfer = [&](double amount, bool is_deposit) {
    hwlib::future::TransferMoney money("u1");
    money.amount = amount;
    money.is_deposit = is_deposit;
    bool result = false;
    sim->TransferMoney(money, &session, [&](bool ok) { result = ok; });
    return result;
  };
  EXPECT_TRUE(transfer(500, true));
  EXPECT_TRUE(transfer(-300, true));  // the sign wins over the flag: a withdrawal
  EXPECT_TRUE(transfer(100, false));
  EXPECT_TRUE(session.notices.empty());
  const struct {
    double amount;
    bool is_deposit;
    const char* reason;
  } kRefused[] = {
      {kNaN, true, "金额无效"},
      {std::numeric_limits<double>::infinity(), true, "金额无效"},
      {-std::numeric_limits<double>::infinity(), false, "金额无效"},
      {0, true, "金额不能为0"},
      {1100.01, false, "可取资金不足, 出金失败"},
      {-5000, true, "可取资金不足, 出金失败"},
  };
  for (const auto& c : kRefused) {
    session.notices.clear();
    EXPECT_FALSE(transfer(c.amount, c.is_deposit)) << c.amount;
    ASSERT_EQ(session.notices.size(), 1u) << c.amount;
    EXPECT_EQ(session.notices[0].first, TRANSFER_FAILED);
    EXPECT_EQ(session.notices[0].second, c.reason);
  }
  auto account = Account();
  EXPECT_DOUBLE_EQ(account->deposit, 500);
  EXPECT_DOUBLE_EQ(account->withdraw, 400);
  EXPECT_DOUBLE_EQ(account->available, 1100);

  std::string err;
  auto rows = db->Select<TransferRecord>(Where(), &err);
  ASSERT_EQ(rows.size(), 3u) << err;
  EXPECT_EQ(rows[0].transaction_type, TransferTransactionType::DEPOSIT);
  EXPECT_EQ(rows[1].transaction_type, TransferTransactionType::WITHDRAW);
  EXPECT_DOUBLE_EQ(rows[1].amount, 300);
  EXPECT_EQ(rows[1].description, "模拟转账");
  EXPECT_EQ(rows[1].trader_id, u1->id);
  EXPECT_EQ(rows[1].trading_day, kDay);

  TradeCoreSim::TransferLogs logs;
  hwlib::future::QueryTransferLog query("u1");
  sim->ReqQryTransferSerial(query, &session, [&](TradeCoreSim::TransferLogs& l) { logs = l; });
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1]->content->trade_type, "出金");
  EXPECT_EQ(logs[1]->content->bank_account, "模拟银行");
  EXPECT_EQ(logs[1]->content->Currency(), "CNY");
  hwlib::future::QueryTransferLog nobody("u9");
  bool answered = false;
  sim->ReqQryTransferSerial(nobody, nullptr, [&](TradeCoreSim::TransferLogs& l) {
    answered = true;
    EXPECT_TRUE(l.empty());
  });
  EXPECT_TRUE(answered);

  // A relay-mode restart re-enters each transfer once, in its own direction.
  sim.reset();
  front = NewCore();
  StartSim("kdp");
  account = Account();
  ASSERT_TRUE(account);
  EXPECT_DOUBLE_EQ(account->deposit, 500);
  EXPECT_DOUBLE_EQ(account->withdraw, 400);
  EXPECT_DOUBLE_EQ(account->available, 1100);
}

// A transfer whose row the database does not store is refused, saying why, and nothing of it is
// applied: the funds stay, no transfer log enters the core; the next one goes through.
TEST_F(SimFixture, ATransferWhoseRowIsNotStoredIsRefusedWithItsReasonAndLeavesNothing) {
  StartDay(1000);
  StartSim("lm");
  ASSERT_TRUE(Account());
  RecordingSession session;
  auto transfer = [&](double amount) {
    hwlib::future::TransferMoney money("u1");
    money.amount = amount;
    money.is_deposit = true;
    bool result = true;
    sim->TransferMoney(money, &session, [&](bool ok) { result = ok; });
    return result;
  };
  std::string err;
  ASSERT_TRUE(db->DropTable<TransferRecord>(&err)) << err;
  EXPECT_FALSE(transfer(500));
  ASSERT_EQ(session.notices.size(), 1u);
  EXPECT_EQ(session.notices[0].first, TRANSFER_FAILED);
  EXPECT_EQ(session.notices[0].second, "转账记录未能写入数据库, 转账未执行, 请稍后重试");
  EXPECT_DOUBLE_EQ(Account()->deposit, 0);
  EXPECT_DOUBLE_EQ(Account()->available, 1000);
  EXPECT_TRUE(front->GetDb()->GetReader(0)->GetNodeMap<hwlib::future::TransferLog>().empty());

  ASSERT_TRUE(db->CreateTable<TransferRecord>(&err)) << err;
  session.notices.clear();
  EXPECT_TRUE(transfer(500));
  EXPECT_TRUE(session.notices.empty());
  EXPECT_DOUBLE_EQ(Account()->deposit, 500);
  EXPECT_EQ(db->Select<TransferRecord>(Where(), &err).size(), 1u) << err;
}

// A relay-mode restart that replays the day's journal: the day's logs lag behind it (the data
// server writes them a tick later), yet the positions loaded at login, the transfers, fills
// and resting orders come back once each, and the counters go on above every restored record.
TEST_F(SimFixture, ARelayDayRestoredFromItsJournalHoldsEachRecordOnce) {
  front = NewCore();
  auto snap = std::make_shared<FrontCoreSnap>();
  auto account = std::make_shared<LmAccount>();
  InitAccount("u1", "u1", u1->id, account);
  account->pre_balance = 100000;
  RegulateAccount(account);
  snap->accounts.insert(account);
  auto held = std::make_shared<LmPosition>();
  held->user_key = "u1";
  held->exchange_id = "SHFE";
  held->instrument_id = "rb2101";
  held->subpos_long_spec.volume_his = 1;
  held->subpos_long_spec.position_price = 3300;
  held->subpos_long_spec.open_price = 3300;
  snap->positions.insert(held);
  DBFrontCore store_front(db);
  std::string err;
  ASSERT_TRUE(store_front.SaveFrontCoreStatus(kDay, CoreStatus::TRADING, &err)) << err;
  ASSERT_TRUE(store_front.SaveInitSnap(kDay, snap, &err)) << err;
  front->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  StartSim("kdp");
  Quote(kRb, 3400, 3390);
  sim->LoadUserData("u1");
  ASSERT_TRUE(Position(kRb));
  hwlib::future::TransferMoney money("u1");
  money.amount = 500;
  bool ok = false;
  sim->TransferMoney(money, nullptr, [&](bool result) { ok = result; });
  ASSERT_TRUE(ok);
  Insert(Order("f1", kRb, Direction::BUY, 3500, 1));
  Insert(Order("rest", kRb, Direction::BUY, 3300, 1));
  const std::string old_order_id = GetOrder("rest")->exchange_order_id;
  const std::string old_trade_id = Trades("f1").at(0)->exchange_trade_id;

  const std::filesystem::path journal =
      std::filesystem::temp_directory_path() / ("sim_relay_" + std::to_string(::getpid()) + ".log");
  std::ofstream(journal) << log_text.str();
  sim.reset();
  front = NewCore();
  ASSERT_TRUE(FrontCoreLogReplayer(front, false).RePlay(journal.string(), &err)) << err;
  std::filesystem::remove(journal);
  ASSERT_TRUE(db->Delete<DbOrderLog>(Where::Eq("trading_day", kDay), &err)) << err;
  ASSERT_TRUE(db->Delete<DbTradeLog>(Where::Eq("trading_day", kDay), &err)) << err;
  StartSim("kdp", true);

  ASSERT_TRUE(Position(kRb));
  EXPECT_EQ(Position(kRb)->VolumeLong(), 2);  // yesterday's lot and f1's
  ASSERT_TRUE(Account());
  EXPECT_DOUBLE_EQ(Account()->deposit, 500);
  ExpectAccountConsistent(*Account());
  EXPECT_EQ(front->GetDb()->GetReader(0)->GetNodeMap<hwlib::future::TransferLog>().size(), 1u);
  ASSERT_EQ(Trades().size(), 1u);
  Insert(Order("f2", kRb, Direction::BUY, 3500, 1));
  EXPECT_GT(std::stoll(GetOrder("f2")->exchange_order_id), std::stoll(old_order_id));
  ASSERT_EQ(Trades("f2").size(), 1u);
  EXPECT_GT(std::stoll(Trades("f2")[0]->exchange_trade_id), std::stoll(old_trade_id));
  Quote(kRb, 3300, 3290);
  EXPECT_EQ(GetOrder("rest")->status, OrderStatus::DEAD);
  EXPECT_EQ(Position(kRb)->VolumeLong(), 4);
  ExpectAccountConsistent(*Account());
}

TEST_F(SimFixture, AfterSettlementARestartBringsBackTheLogsButNotTheMoneyAgain) {
  StartDay(1000);
  StartSim("kdp");
  sim->LoadUserData("u1");
  hwlib::future::TransferMoney money("u1");
  money.amount = 500;
  bool ok = false;
  sim->TransferMoney(money, nullptr, [&](bool result) { ok = result; });
  ASSERT_TRUE(ok);
  DBFrontCore store_front(db);
  std::string err;
  ASSERT_TRUE(store_front.SaveSettlementSnap(kDay, front->GetCurrentSnap(), &err)) << err;
  ASSERT_TRUE(store_front.SaveFrontCoreStatus(kDay, CoreStatus::SETTLED, &err)) << err;

  sim.reset();
  front = NewCore();
  StartSim("kdp");
  EXPECT_EQ(front->GetStatus(), CoreStatus::SETTLED);
  auto account = Account();
  ASSERT_TRUE(account);
  EXPECT_DOUBLE_EQ(account->deposit, 500);
  EXPECT_DOUBLE_EQ(account->balance, 1500);
  EXPECT_EQ(front->GetDb()->GetReader(0)->GetNodeMap<hwlib::future::TransferLog>().size(), 1u);
}

// The transfer serial list of a run started while its day trades, or once the day is settled,
// is the day's own: the stored transfers of the day, none of an earlier day.
TEST_F(SimFixture, TransferSerialOfANewRunListsTheDaysTransfersOnly) {
  for (const CoreStatus status : {CoreStatus::TRADING, CoreStatus::SETTLED}) {
    SCOPED_TRACE(static_cast<int>(status));
    StartDay();
    std::string err;
    ASSERT_TRUE(db->Delete<TransferRecord>(Where::Eq("trader_id", u1->id), &err)) << err;
    for (int day : {kDay - 1, kDay}) {
      TransferRecord record;
      record.trading_day = day;
      record.trader_id = u1->id;
      record.operator_id = u1->id;
      record.transaction_type = TransferTransactionType::DEPOSIT;
      record.amount = 100;
      record.description = kSimTransferDescription;
      ASSERT_TRUE(db->Insert(record, &err)) << err;
    }
    front->SetStatus(kDay, status, front->GetCurrentSnap());
    StartSim();
    size_t listed = 0;
    hwlib::future::QueryTransferLog query("u1");
    sim->ReqQryTransferSerial(query, nullptr, [&](TradeCoreSim::TransferLogs& logs) { listed = logs.size(); });
    EXPECT_EQ(listed, 1u);
  }
}

// A start-up load whose database refuses a table it reads (one transient error) leaves the
// simulated path unloaded, with the reason: a run must not trade on a day that lacks the
// transfers, orders or trades it told, nor hand out their ids again. Once the table reads again
// the same start-up loads.
TEST_F(SimFixture, AStartUpThatCannotReadItsRowsIsNotLoaded) {
  struct Case {
    const char* name;
    const char* mode;
    bool day_from_journal;  // relay: the day replayed from the journal, else loaded from the rows
    CoreStatus stored;
    const char* table;
    const char* reason;
  };
  const Case cases[] = {
      {"the clients' transfer logs", "lm", false, CoreStatus::TRADING, TransferRecord::TABLENAME, "转账记录读取失败: "},
      {"the orders under the counters", "lm", false, CoreStatus::TRADING, DbOrderLog::TABLENAME, "订单记录读取失败: "},
      {"the trades under the counters", "lm", false, CoreStatus::TRADING, DbTradeLog::TABLENAME, "成交记录读取失败: "},
      {"relay: the transfers a replay passes over", "kdp", true, CoreStatus::TRADING, TransferRecord::TABLENAME,
       "转账记录读取失败: "},
      {"relay: the stored trading day's transfers", "kdp", false, CoreStatus::TRADING, TransferRecord::TABLENAME,
       "转账记录读取失败: "},
      {"relay: the stored trading day's orders", "kdp", false, CoreStatus::TRADING, DbOrderLog::TABLENAME,
       "订单记录读取失败: "},
      {"relay: the stored settled day's transfers", "kdp", false, CoreStatus::SETTLED, TransferRecord::TABLENAME,
       "转账记录读取失败: "},
  };
  StartDay();
  StartSim();
  hwlib::future::TransferMoney money("u1");
  money.amount = 500;
  bool ok = false;
  sim->TransferMoney(money, nullptr, [&](bool result) { ok = result; });
  ASSERT_TRUE(ok);
  auto set_aside = [&](const std::string& table, bool aside) {
    const std::string from = aside ? table : table + "Aside";
    const std::string to = aside ? table + "Aside" : table;
    std::string err;
    EXPECT_TRUE(store->Exec("ALTER TABLE \"" + from + "\" RENAME TO \"" + to + "\"", nullptr, &err)) << err;
  };
  auto start = [&](const Case& c) {
    sim.reset();
    front = NewCore();
    std::string err;
    ASSERT_TRUE(DBFrontCore(db).SaveFrontCoreStatus(kDay, c.stored, &err)) << err;
    // What the runtime's start-up left in the core: the day restored, or only its status.
    front->SetStatus(kDay, c.stored, nullptr);
    StartSim(c.mode, c.day_from_journal);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_aside(c.table, true);
    start(c);
    std::string err;
    EXPECT_FALSE(sim->Loaded(&err));
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    set_aside(c.table, false);
    start(c);
    EXPECT_TRUE(sim->Loaded(&err)) << err;
  }
}

TEST_F(SimFixture, RelayLoginRegistersATraderWithItsAccountOnce) {
  StartDay();
  StartSim("kdp");
  hwlib::future::kdp::KdpReqLogin login;
  login.bid = "sim";
  login.user_name = "k1";
  login.password = "Relay123";
  std::string err;
  ASSERT_TRUE(sim->RegisterSimAccount(login, &err)) << err;
  auto trader = users->GetTrader(std::string("k1"));
  ASSERT_TRUE(trader);
  EXPECT_EQ(trader->trader_type, TraderType::FRONT);
  EXPECT_EQ(trader->group_id, group->id);
  // The first login's password is what later logins are checked against.
  EXPECT_TRUE(users->GetTrader("k1", "Relay123"));
  EXPECT_FALSE(users->GetTrader("k1", "other"));
  auto account = Account("k1");
  ASSERT_TRUE(account);
  EXPECT_DOUBLE_EQ(account->pre_balance, 1000000);
  EXPECT_DOUBLE_EQ(account->available, 1000000);
  EXPECT_EQ(account->lm_account_id, trader->id);

  // A second registration of the name creates nothing and leaves no transaction open.
  EXPECT_FALSE(sim->RegisterSimAccount(login, &err));
  hwlib::future::kdp::KdpReqLogin elsewhere = login;
  elsewhere.user_name = "k2";
  elsewhere.bid = "ROOT";
  EXPECT_FALSE(sim->RegisterSimAccount(elsewhere, &err));
  elsewhere.bid = "sim";
  elsewhere.password = "";
  EXPECT_FALSE(sim->RegisterSimAccount(elsewhere, &err));
  EXPECT_FALSE(users->GetTrader(std::string("k2")));
  EXPECT_FALSE(Account("k2"));
  hwlib::future::TransferMoney money("k1");
  money.amount = 10;
  bool ok = false;
  sim->TransferMoney(money, nullptr, [&](bool result) { ok = result; });
  EXPECT_TRUE(ok);

  // The stored opening snapshot brings the account back at the next login.
  sim.reset();
  front = NewCore();
  StartSim("kdp");
  sim->LoadUserData("k1");
  account = Account("k1");
  ASSERT_TRUE(account);
  EXPECT_DOUBLE_EQ(account->pre_balance, 1000000);
  EXPECT_DOUBLE_EQ(account->deposit, 10);
  sim->LoadUserData("k1");  // a second login loads nothing again
  EXPECT_DOUBLE_EQ(Account("k1")->deposit, 10);
}

TEST_F(SimFixture, PreInsertRoundsDownAndRefusesWhatItCannotDivide) {
  StartDay(10000);
  StartSim();
  // rb: volume multiple 10, price 3500, margin 10% = 3500 a lot.
  auto instrument = md->GetInstrument(kRb, false);
  ASSERT_DOUBLE_EQ(instrument->base->margin, 3500);
  auto ask = [&](hwlib::future::kdp::PreInsertOrder pre, std::shared_ptr<const hwlib::md::Instrument> ins) {
    hwlib::future::kdp::PreInsertOrder out;
    out.max_order_volume = -1;
    sim->ReqPreInsertOrder(pre, ins, [&](const hwlib::future::kdp::PreInsertOrder& a) { out = a; });
    return out;
  };
  hwlib::future::kdp::PreInsertOrder pre;
  pre.user_id = "u1";
  pre.exchange_id = "SHFE";
  pre.instrument_id = "rb2101";
  pre.direction = Direction::BUY;
  pre.offset = Offset::OPEN;
  pre.volume = 2;
  auto out = ask(pre, instrument);
  // 10000 / 3500 = 2.86: two lots, never three.
  EXPECT_EQ(out.max_order_volume, 2);
  EXPECT_DOUBLE_EQ(out.pre_margin, 7000);

  // A per-lot figure of 0 or NaN divides nothing.
  for (double margin : {0.0, kNaN, -1.0}) {
    auto odd = std::make_shared<hwlib::md::Instrument>(*instrument);
    odd->base = std::make_shared<hwlib::md::InstrumentBase>(*instrument->base);
    odd->base->margin = margin;
    EXPECT_EQ(ask(pre, odd).max_order_volume, 0) << margin;
  }
  // A tiny margin cannot push the answer past the 32-bit range.
  auto tiny = std::make_shared<hwlib::md::Instrument>(*instrument);
  tiny->base = std::make_shared<hwlib::md::InstrumentBase>(*instrument->base);
  tiny->base->margin = 1e-9;
  EXPECT_EQ(ask(pre, tiny).max_order_volume, std::numeric_limits<int32_t>::max());

  // Closing on SHFE: today's short lots less the frozen ones.
  front->GetDb()->ReplaceRecord<LmPosition>(hwlib::future::PositionBase::MakeKey("u1", 0, kRb),
                                            [](std::shared_ptr<LmPosition> p) {
                                              p->user_key = "u1";
                                              p->exchange_id = "SHFE";
                                              p->instrument_id = "rb2101";
                                              p->subpos_short_spec.volume_today = 3;
                                              p->subpos_short_spec.volume_today_frozen = 1;
                                            });
  front->GetDb()->CommitTransaction();
  pre.offset = Offset::CLOSE_TODAY;
  EXPECT_EQ(ask(pre, instrument).max_order_volume, 2);
  pre.offset = Offset::CLOSE;
  EXPECT_EQ(ask(pre, instrument).max_order_volume, 0);
  pre.direction = Direction::SELL;
  pre.offset = Offset::CLOSE_TODAY;
  EXPECT_EQ(ask(pre, instrument).max_order_volume, 0);
}

}  // namespace
}  // namespace lm
