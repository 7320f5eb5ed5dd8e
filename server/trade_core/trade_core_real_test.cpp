// The REAL path end to end inside the server: a backend account's broker-side records
// mirrored as front records, orders sent directly, transfers and their records.

#include "trade_core/trade_core_real.h"

#include <gtest/gtest.h>

#include "db_tables/table_access.h"
#include "front_core/db_front_core.h"
#include "trade_core/trade_paths_test_fixture.h"

namespace lm::paths_test {
namespace {

struct RealFixture : PathsFixture {
  RealFixture() {
    direct = AddGroup("direct", kReal);
    rk = AddBackendTrader("rk1", direct);
    trader = users->GetTrader(std::string("rk1"));
    StartServer({});
    sessions["rk1"] = std::make_shared<RecordingSession>();
    Login(rk->id, "20261217", true);
  }
  std::string Key() const { return std::to_string(rk->id); }

  // Writes the history rows of rk1's front records as they stand, as the data server does.
  void LogHistory() {
    DBFrontCore store(db);
    std::string err;
    for (auto& [key, node] : front->GetDb()->GetReader(0)->GetNodeMap<LmOrder>()) {
      if (node->content && node->content->UserKey() == "rk1") {
        EXPECT_TRUE(store.SaveOrderLog(kDay, node->content, &err)) << err;
      }
    }
    for (const auto& trade : FrontTrades("rk1")) EXPECT_TRUE(store.SaveTradeLog(kDay, trade, &err)) << err;
  }
  // Sends rk1's order, the broker takes it as exchange order exchange_id; the broker's key.
  std::string SendTaken(const std::string& order_id, int volume, const std::string& exchange_id) {
    auto order = Order("rk1", order_id, volume);
    real->ReqInsertOrder(order, nullptr);
    EnterFrontOrder(order, trader->id);
    Pump();
    return Accept(broker->Last<future::InsertOrder>(), exchange_id);
  }
  // The broker's snapshot of a new session: every order and trade the trading client holds is
  // reported again, then the session is whole.
  void SnapshotAgain(int64_t session) {
    Login(rk->id, std::to_string(kDay), false, session);
    auto node_db = api->GetNodeDb();
    for (auto& [key, node] : node_db->GetReader(0)->GetNodeMap<future::Order>()) {
      node_db->ReplaceRecord<future::Order>(key, [](std::shared_ptr<future::Order>) {});
    }
    for (auto& [key, node] : node_db->GetReader(0)->GetNodeMap<future::Trade>()) {
      node_db->ReplaceRecord<future::Trade>(key, [](std::shared_ptr<future::Trade>) {});
    }
    Commit();
    Login(rk->id, std::to_string(kDay), true, session);
  }

  std::shared_ptr<BackendAccount> rk;
  std::shared_ptr<Group> direct;
  std::shared_ptr<Trader> trader;
};

TEST_F(RealFixture, BrokerAccountPositionOrdersAndTradesAreMirrored) {
  auto node_db = api->GetNodeDb();
  node_db->ReplaceRecord<future::Account>(future::AccountBase::MakeKey(Key(), 0, "USD"),
                                          [&](std::shared_ptr<future::Account> a) {
                                            a->user_key = Key();
                                            a->currency = "USD";
                                            a->balance = 50000;
                                            a->available = 42000;
                                          });
  node_db->ReplaceRecord<future::Position>(future::PositionBase::MakeKey(Key(), 0, "SHFE.rb2701"),
                                           [&](std::shared_ptr<future::Position> p) {
                                             p->user_key = Key();
                                             p->exchange_id = "SHFE";
                                             p->instrument_id = "rb2701";
                                             p->subpos_long_spec.volume_today = 4;
                                           });
  Commit();
  auto account = FrontAccount("rk1");
  ASSERT_TRUE(account);  // under "CNY" whatever the broker's currency
  EXPECT_TRUE(account->is_real_account);
  EXPECT_EQ(account->lm_account_id, trader->id);
  EXPECT_DOUBLE_EQ(account->available, 42000);
  auto position = FrontPosition("rk1", "SHFE.rb2701");
  ASSERT_TRUE(position);
  EXPECT_TRUE(position->is_real_account);
  EXPECT_EQ(position->VolumeLong(), 4);

  // An order sent directly: the broker id comes back as the client's own id.
  bool accepted = false;
  auto order = Order("rk1", "c1", 2);
  real->ReqInsertOrder(order, [&](bool ok) { accepted = ok; });
  EnterFrontOrder(order, trader->id);
  Pump();
  auto sent = broker->Last<future::InsertOrder>();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->user_key, Key());
  EXPECT_NE(sent->order_id, "c1");
  const std::string key = Accept(sent, "E1");
  EXPECT_TRUE(accepted);
  Fill(key, "T1", 1, 4000);
  auto front_order = FrontOrder("rk1", "c1");
  ASSERT_TRUE(front_order);
  EXPECT_TRUE(front_order->is_real_account);
  EXPECT_EQ(front_order->backend_order_id, sent->order_id);
  EXPECT_EQ(front_order->backend_investor_id, "rk1");
  EXPECT_EQ(front_order->local_order_seq, "1");
  EXPECT_EQ(front_order->volume_left, 1);
  EXPECT_EQ(front_order->trade_key_set.count(future::TradeBase::MakeKey("rk1", "T1", "E1")), 1u);
  auto trades = FrontTrades("rk1");
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_TRUE(trades[0]->is_real_account);
  EXPECT_EQ(trades[0]->order_id, "c1");

  // Cancel by the related broker id.
  future::CancelOrder cancel("rk1");
  cancel.order_id = "c1";
  std::vector<bool> cancelled;
  real->ReqCancelOrder(cancel, nullptr, [&](bool ok) { cancelled.push_back(ok); });
  Pump();
  ASSERT_TRUE(broker->Last<future::CancelOrder>());
  EXPECT_EQ(broker->Last<future::CancelOrder>()->order_id, sent->order_id);
  hwlib::SetCommandFinished(broker->Last<future::CancelOrder>(), 25, "已成交");
  Pump();
  EXPECT_EQ(cancelled, std::vector<bool>{false});

  // A trade before its order (placed outside this server): stored at once, linked later.
  node_db->ReplaceRecord<future::Trade>(future::TradeBase::MakeKey(Key(), "TZ", "EZ"), [&](std::shared_ptr<future::Trade> t) {
    t->user_key = Key();
    t->exchange_trade_id = "TZ";
    t->exchange_order_id = "EZ";
    t->order_id = "Z1";
    t->exchange_id = "SHFE";
    t->instrument_id = "rb2701";
    t->direction = future::Direction::SELL;
    t->offset = future::Offset::CLOSE;
    t->volume = 1;
    t->price = 4020;
  });
  Commit();
  EXPECT_EQ(FrontTrades("rk1").size(), 2u);
  EXPECT_FALSE(FrontOrder("rk1", "Z1"));
  Foreign(rk->id, "Z1", 1);
  auto outside = FrontOrder("rk1", "Z1");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->backend_order_id, "Z1");
  EXPECT_EQ(outside->trade_key_set.count(future::TradeBase::MakeKey("rk1", "TZ", "EZ")), 1u);

  // A new trading day of this account clears its mirrored orders and trades only.
  Login(rk->id, "20261218", true);
  EXPECT_FALSE(FrontOrder("rk1", "c1"));
  EXPECT_TRUE(FrontTrades("rk1").empty());
  EXPECT_TRUE(FrontAccount("rk1"));
}

// As on the sub-account path: the client that asked for a cancel the broker's side refused hears
// the refusal; an open answer, or a cancel no session asked for, tells nothing.
TEST_F(RealFixture, ACancelTheBrokerRefusesIsToldToTheClientThatAskedForIt) {
  const CancelCase cases[] = {
      {"x1", true, 25, "已成交", {"2011 撤单失败, 原因:已成交"}},
      {"x2", true, -9999, "hwlib: 指令执行超时", {}},
      {"x3", false, 25, "已成交", {}},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.id);
    auto order = Order("rk1", c.id, 1);
    real->ReqInsertOrder(order, nullptr);
    EnterFrontOrder(order, trader->id);
    Pump();
    auto sent = broker->Last<future::InsertOrder>();
    ASSERT_TRUE(sent);
    Accept(sent, std::string("E-") + c.id);
    sessions["rk1"]->notices.clear();
    future::CancelOrder cancel("rk1");
    cancel.order_id = c.id;
    std::vector<bool> cancelled;
    real->ReqCancelOrder(cancel, c.client ? sessions["rk1"].get() : nullptr, [&](bool ok) { cancelled.push_back(ok); });
    Pump();
    ASSERT_TRUE(broker->Last<future::CancelOrder>());
    hwlib::SetCommandFinished(broker->Last<future::CancelOrder>(), c.code, c.msg);
    Pump();
    EXPECT_EQ(cancelled, std::vector<bool>{false});
    EXPECT_EQ(sessions["rk1"]->notices, c.notices);
  }
}

TEST_F(RealFixture, RefusedOrderAndRestartKeepsTheRelations) {
  auto first = Order("rk1", "c2", 1);
  std::vector<bool> results;
  real->ReqInsertOrder(first, [&](bool ok) { results.push_back(ok); });
  EnterFrontOrder(first, trader->id);
  Pump();
  hwlib::SetCommandFinished(broker->Last<future::InsertOrder>(), 31, "资金不足");
  Pump();
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(FrontOrder("rk1", "c2")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("rk1", "c2")->status_msg, "资金不足");

  auto second = Order("rk1", "c3", 1);
  real->ReqInsertOrder(second, nullptr);
  EnterFrontOrder(second, trader->id);
  Pump();
  auto sent = broker->Last<future::InsertOrder>();
  StopServer();
  StartServer({});
  Login(rk->id, "20261217", true);
  future::CancelOrder cancel("rk1");
  cancel.order_id = "c3";
  real->ReqCancelOrder(cancel, nullptr, nullptr);
  Pump();
  EXPECT_EQ(broker->Last<future::CancelOrder>()->order_id, sent->order_id);
  Accept(sent, "E3");
  ASSERT_TRUE(FrontOrder("rk1", "c3"));
  EXPECT_EQ(FrontOrder("rk1", "c3")->backend_order_id, sent->order_id);
}

// The mirrored records are numbered like every front record: each new state of an order and
// each new trade take the account's next number, a state mirrored again unchanged keeps its
// own, and after a restart the numbers go on above those of the day's logs.
TEST_F(RealFixture, MirroredStatesAndTradesNumberedAcrossARestart) {
  auto order = Order("rk1", "c9", 2);
  real->ReqInsertOrder(order, nullptr);
  EnterFrontOrder(order, trader->id);
  Pump();
  const std::string key = Accept(broker->Last<future::InsertOrder>(), "E9");
  ExpectFillNumbered("rk1", "c9", key, "T9");
  // A trade mirrored again keeps its number too.
  const int32_t traded = FrontTrades("rk1")[0]->trade_int;
  api->GetNodeDb()->ReplaceRecord<future::Trade>(future::TradeBase::MakeKey(Key(), "T9", "E9"),
                                                 [](std::shared_ptr<future::Trade>) {});
  Commit();
  EXPECT_EQ(FrontTrades("rk1")[0]->trade_int, traded);

  LogIndex("rk1", 30);
  StopServer();
  StartServer({});
  Login(rk->id, "20261217", true);
  Fill(key, "T10", 1, 4000);
  ASSERT_TRUE(FrontOrder("rk1", "c9"));
  EXPECT_GT(FrontOrder("rk1", "c9")->order_int, 30);
  for (const auto& trade : FrontTrades("rk1")) {
    if (trade->exchange_trade_id == "T10") {
      EXPECT_GT(trade->trade_int, 30);
    }
  }
}

// A combination order's lot is traded once both legs' trades are in: the broker fills the order
// whole and its legs' trades come one by one. Until the last leg's, the order counts only the
// lots both legs hold (its history row waits: not trade-ready), and each lot that completes
// gives it a new state, numbered above the one before. The legs are the market data's, whatever
// form the combination's id takes.
TEST_F(RealFixture, ACombinationOrderCountsOnlyLotsWhoseLegsAreBothTraded) {
  md->Add("SHFE", "rb2705", hwlib::md::ProductClass::FUTURE, 10);
  auto leg = [](const char* symbol) { return std::make_shared<hwlib::ContentNode<hwlib::md::Instrument>>(symbol); };
  // An exchange's "<kind> <leg 1>&<leg 2>", and ids that do not spell their legs out that way.
  const char* const kIds[] = {"SP rb2701&rb2705", "SPD_rb2701_rb2705", "rb2701-rb2705"};
  int n = 0;
  for (const char* spread : kIds) {
    SCOPED_TRACE(spread);
    const std::string tag = std::to_string(++n);
    auto combination = md->Add("SHFE", spread, hwlib::md::ProductClass::COMBINE, 10);
    combination->base->leg1 = leg("SHFE.rb2701");
    combination->base->leg2 = leg("SHFE.rb2705");
    const std::string id = "sp" + tag;
    auto order = Order("rk1", id, 2);
    order.instrument_id = spread;
    real->ReqInsertOrder(order, nullptr);
    EnterFrontOrder(order, trader->id);
    Pump();
    const std::string exchange_order_id = "ESP" + tag;
    const std::string key = Accept(broker->Last<future::InsertOrder>(), exchange_order_id);
    api->GetNodeDb()->ReplaceRecord<future::Order>(key, [](std::shared_ptr<future::Order> o) {
      o->volume_left = 0;
      o->status = future::OrderStatus::DEAD;
    });
    Commit();
    struct Step {
      const char* trade_id;
      const char* leg;
      int volume;
      int32_t traded;  // lots the order counts after the trade
    };
    const Step steps[] = {
        {"L1a", "rb2701", 2, 0},  // one leg whole, the other none
        {"L2a", "rb2705", 1, 1},
        {"L2b", "rb2705", 1, 2},
    };
    int32_t number = FrontOrder("rk1", id)->order_int;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.trade_id);
      const std::string trade_id = step.trade_id + tag;
      api->GetNodeDb()->ReplaceRecord<future::Trade>(
          future::TradeBase::MakeKey(Key(), trade_id, exchange_order_id), [&](std::shared_ptr<future::Trade> t) {
            t->user_key = Key();
            t->exchange_trade_id = trade_id;
            t->exchange_order_id = exchange_order_id;
            t->order_id = broker->Last<future::InsertOrder>()->order_id;
            t->exchange_id = "SHFE";
            t->instrument_id = step.leg;
            t->direction = future::Direction::BUY;
            t->offset = future::Offset::OPEN;
            t->volume = step.volume;
            t->price = 4000;
          });
      Commit();
      auto now = FrontOrder("rk1", id);
      EXPECT_EQ(now->trade_volume, step.traded);
      EXPECT_EQ(now->IsTradeReady(), step.traded == 2);
      if (step.traded > 0) {
        EXPECT_GT(now->order_int, number) << "a lot completed is a new state";
        number = now->order_int;
      }
    }
    EXPECT_EQ(FrontOrder("rk1", id)->trade_volume_leg1, 2);
    EXPECT_EQ(FrontOrder("rk1", id)->trade_volume_leg2, 2);
  }
}

// A restart restores no mirrored record, and the broker's next snapshot reports the whole day
// again: a record as the day's logs have it is no news to a client (no "下单成功" again for a
// resting order, no "撤单成功" for one cancelled before, no trade notice again) and keeps its
// number (no history row again); what changed while the server was down is news, told over the
// state the client knew.
TEST_F(RealFixture, ARestartsSnapshotTellsOnlyWhatChangedSinceTheDaysLogs) {
  const std::string resting = SendTaken("c1", 2, "E1");
  const std::string filled = SendTaken("c2", 1, "E2");
  Fill(filled, "T2", 1, 4000);
  const std::string cancelled = SendTaken("c3", 1, "E3");
  CancelAtBroker(cancelled);
  const std::string later = SendTaken("c4", 1, "E4");
  LogHistory();
  std::map<std::string, int32_t> logged;
  for (const char* id : {"c1", "c2", "c3", "c4"}) logged[id] = FrontOrder("rk1", id)->order_int;
  const int32_t logged_trade = FrontTrades("rk1")[0]->trade_int;

  StopServer();
  // While the server is down the broker cancels one order and fills part of another.
  CancelAtBroker(later);
  Fill(resting, "T1", 1, 4010);
  StartServer({});
  // What the client sessions would hear: a record new to the views outside a status load.
  std::vector<std::string> news;
  std::map<std::string, future::OrderStatus> told_over;  // order id -> the status it was known in
  auto orders = front->GetOrderView();
  orders->AfterCommit("news", [&](const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node, bool) {
    if (!node->commit_content || front->DeliveringStatusLoad()) return;
    const std::string id = node->commit_content->order_id;
    if (!node->prev_commit_content) {
      news.push_back("order " + id);
    } else {
      told_over[id] = node->prev_commit_content->status;
    }
  });
  auto trades = front->GetTradeView();
  trades->AfterCommit("news", [&](const std::shared_ptr<hwlib::ContentNode<LmTrade>>& node, bool) {
    if (node->commit_content && !node->prev_commit_content && !front->DeliveringStatusLoad()) {
      news.push_back("trade " + node->commit_content->exchange_trade_id);
    }
  });
  SnapshotAgain(2);
  EXPECT_EQ(news, std::vector<std::string>{"trade T1"});
  for (const char* id : {"c2", "c3"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(FrontOrder("rk1", id));
    EXPECT_EQ(FrontOrder("rk1", id)->order_int, logged[id]);
  }
  EXPECT_EQ(FrontOrder("rk1", "c3")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("rk1", "c2")->trade_volume, 1);
  EXPECT_TRUE(FrontOrder("rk1", "c2")->IsTradeReady());
  for (const auto& trade : FrontTrades("rk1")) {
    if (trade->exchange_trade_id == "T2") {
      EXPECT_EQ(trade->trade_int, logged_trade);
    }
  }
  // Changed since: a new state each, over the one the client knew.
  EXPECT_EQ(FrontOrder("rk1", "c4")->status, future::OrderStatus::DEAD);
  EXPECT_GT(FrontOrder("rk1", "c4")->order_int, logged["c4"]);
  EXPECT_EQ(told_over["c4"], future::OrderStatus::ALIVE);
  EXPECT_EQ(FrontOrder("rk1", "c1")->volume_left, 1);
  EXPECT_EQ(FrontOrder("rk1", "c1")->trade_volume, 1);
  EXPECT_GT(FrontOrder("rk1", "c1")->order_int, logged["c1"]);
  EXPECT_EQ(told_over["c1"], future::OrderStatus::ALIVE);
  // The callbacks hold this test's locals: the run ends first.
  orders.reset();
  trades.reset();
  StopServer();
}

// The same on the direct path: a restarted run with no record of an order its relation names
// mirrors the order as the broker has it, its trade booked once, whichever of the two comes first;
// the order reported again unchanged changes nothing.
TEST_F(RealFixture, AnOrderARestartedRunFirstSeesTradedEndsAsTheBrokerHasIt) {
  std::map<std::string, std::shared_ptr<future::InsertOrder>> sent;
  for (const auto& c : kFirstSightCases) {
    auto order = Order("rk1", c.id, kFirstSightLots);
    real->ReqInsertOrder(order, nullptr);
    EnterFrontOrder(order, trader->id);
    Pump();
    sent[c.id] = broker->Last<future::InsertOrder>();
    ASSERT_TRUE(sent[c.id]);
  }
  StopServer();
  StartServer({});
  Login(rk->id, "20261217", true);
  for (const auto& c : kFirstSightCases) ReportFirstSight(sent[c.id], c);
  ExpectFirstSightsAsTheBrokerHasThem("rk1", nullptr);
  ReportAgainUnchanged(sent);
  ExpectFirstSightsAsTheBrokerHasThem("rk1", nullptr);
}

// A run of the next trading day while the broker still tells of the settled one (its own day not
// switched yet): its orders and trades of that day stay out of the new day's records and
// history; an order sent on the new day is taken all the same.
TEST_F(RealFixture, ABrokerStillOnTheSettledDayStaysOutOfTheNext) {
  const std::string old_order = SendTaken("d1", 2, "E1");
  Fill(old_order, "T1", 1, 4000);
  StopServer();
  StartServer({}, kDay + 1);
  Login(rk->id, std::to_string(kDay), true, 3);
  Fill(old_order, "T2", 1, 4000);
  Foreign(rk->id, "Z1", 1);
  EXPECT_FALSE(FrontOrder("rk1", "d1"));
  EXPECT_FALSE(FrontOrder("rk1", "Z1"));
  EXPECT_TRUE(FrontTrades("rk1").empty());

  const std::string today = SendTaken("n1", 1, "E9");
  Fill(today, "T9", 1, 4000);
  ASSERT_TRUE(FrontOrder("rk1", "n1"));
  EXPECT_EQ(FrontOrder("rk1", "n1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontTrades("rk1").size(), 1u);
}

// A result that leaves the broker's answer open (the gateway ended after taking the insert, or
// the insert timed out) is no refusal on the direct path either: the order stays alive, its
// money frozen, until the broker's records tell. They show it taken; they show it refused; or
// the broker's whole day (a new session's snapshot) lacks it, and it ends then, until a record
// of it proves that wrong. A cancel whose outcome is open tells of no cancel.
TEST_F(RealFixture, AnInsertWhoseOutcomeIsUnknownWaitsForTheBrokersRecords) {
  std::vector<bool> results;
  for (const auto& c : kOpenInserts) {
    SCOPED_TRACE(c.id);
    results.clear();
    sessions["rk1"]->notices.clear();
    auto order = Order("rk1", c.id, 1);
    real->ReqInsertOrder(order, [&](bool ok) { results.push_back(ok); });
    EnterFrontOrder(order, trader->id);
    Pump();
    auto sent = broker->Last<future::InsertOrder>();
    ASSERT_TRUE(sent);
    const double frozen = FrontOrder("rk1", c.id)->frozen_margin;
    EXPECT_GT(frozen, 0);
    hwlib::SetCommandFinished(sent, c.code, c.msg);
    Pump();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(FrontOrder("rk1", c.id)->status, future::OrderStatus::ALIVE);
    EXPECT_EQ(FrontOrder("rk1", c.id)->status_msg, "");
    EXPECT_DOUBLE_EQ(FrontOrder("rk1", c.id)->frozen_margin, frozen);

    NewSessionAfter(rk->id, sent, c.broker);
    const std::string key = future::OrderBase::MakeKey(sent->user_key, sent->order_id);
    auto now = FrontOrder("rk1", c.id);
    switch (c.broker) {
      case Broker::kTookIt: {
        EXPECT_EQ(now->status, future::OrderStatus::ALIVE);
        EXPECT_EQ(now->exchange_order_id, "E-" + sent->order_id);
        EXPECT_EQ(results, std::vector<bool>{true});
        // A cancel whose answer is open is no cancel: the broker's record tells.
        future::CancelOrder cancel("rk1");
        cancel.order_id = c.id;
        std::vector<bool> cancelled;
        real->ReqCancelOrder(cancel, nullptr, [&](bool ok) { cancelled.push_back(ok); });
        Pump();
        hwlib::SetCommandFinished(broker->Last<future::CancelOrder>(), -2, hwlib::kGatewayExitedMsg);
        Pump();
        EXPECT_EQ(cancelled, std::vector<bool>{false});
        EXPECT_EQ(FrontOrder("rk1", c.id)->status, future::OrderStatus::ALIVE);
        CancelAtBroker(key);
        EXPECT_EQ(FrontOrder("rk1", c.id)->status, future::OrderStatus::DEAD);
        break;
      }
      case Broker::kRefusedIt:
        EXPECT_EQ(now->status, future::OrderStatus::DEAD);
        EXPECT_EQ(now->status_msg, kBrokerRefusalMsg);
        EXPECT_EQ(results, std::vector<bool>{false});
        break;
      case Broker::kNeverGotIt:
        EXPECT_EQ(now->status, future::OrderStatus::DEAD);
        EXPECT_EQ(now->status_msg, "委托未送达柜台, 已失效");
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_EQ(sessions["rk1"]->notices,
                  std::vector<std::string>{std::string("2001 下单失败, 原因:委托未送达柜台, 已失效 (") + c.id + ")"});
        // Should the broker tell of it after all, its record takes the verdict back (see
        // unconfirmed_orders_test.cpp).
        Accept(sent, "E-late");
        EXPECT_EQ(FrontOrder("rk1", c.id)->status, future::OrderStatus::ALIVE);
        EXPECT_EQ(FrontOrder("rk1", c.id)->status_msg, "");
        break;
    }
  }
}

// A restart knows nothing of what the broker did with the day's alive orders until the broker's
// whole day arrives: those it shows go on, those it lacks (taken here, never sent) end.
TEST_F(RealFixture, AliveOrdersOfAnEarlierRunEndWhenTheBrokersDayLacksThem) {
  auto taken = Order("rk1", "k1", 1);
  real->ReqInsertOrder(taken, nullptr);
  EnterFrontOrder(taken, trader->id);
  Pump();
  const std::string taken_key = Accept(broker->Last<future::InsertOrder>(), "E-k1");
  auto lost = Order("rk1", "k2", 1);
  real->ReqInsertOrder(lost, nullptr);
  EnterFrontOrder(lost, trader->id);  // the run ends before it leaves
  StartPaths();
  EXPECT_EQ(FrontOrder("rk1", "k2")->status, future::OrderStatus::ALIVE);
  // The new session's snapshot: the broker's day as it has it.
  Login(rk->id, "20261217", false);
  api->GetNodeDb()->ReplaceRecord<future::Order>(taken_key, [](std::shared_ptr<future::Order>) {});
  Commit();
  Login(rk->id, "20261217", true);
  ASSERT_TRUE(FrontOrder("rk1", "k1"));
  EXPECT_EQ(FrontOrder("rk1", "k1")->status, future::OrderStatus::ALIVE);
  EXPECT_EQ(FrontOrder("rk1", "k2")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("rk1", "k2")->status_msg, "委托未送达柜台, 已失效");
  EXPECT_EQ(sessions["rk1"]->notices, std::vector<std::string>{"2001 下单失败, 原因:委托未送达柜台, 已失效 (k2)"});
}

// An exercise order whose broker answer is open is not marked refused: it waits for the
// broker's exercise record (taken, refused) or ends when the broker's whole day lacks it, until
// a record of it proves that wrong.
TEST_F(RealFixture, AnExerciseWhoseOutcomeIsUnknownWaitsForTheBrokersRecords) {
  std::vector<bool> results;
  for (const auto& c : kOpenExercises) {
    SCOPED_TRACE(c.id);
    results.clear();
    sessions["rk1"]->notices.clear();
    const auto exec = Exercise("rk1", c.id);
    real->ReqInsertExecOrder(exec, [&](bool ok) { results.push_back(ok); });
    EnterFrontExecOrder(exec, trader->id, true);
    Pump();
    auto sent = broker->Last<future::InsertExecOrder>();
    ASSERT_TRUE(sent);
    hwlib::SetCommandFinished(sent, c.code, c.msg);
    Pump();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(FrontExecOrder("rk1", c.id)->exchange_exec_order_sysid, "");
    EXPECT_EQ(FrontExecOrder("rk1", c.id)->status_msg, "");

    NewSessionAfter(rk->id, sent, c.broker);
    auto now = FrontExecOrder("rk1", c.id);
    switch (c.broker) {
      case Broker::kTookIt:
        EXPECT_EQ(results, std::vector<bool>{true});
        EXPECT_EQ(now->exec_result, future::ExecOrderResultType::NO_EXEC);
        EXPECT_EQ(now->exchange_exec_order_sysid, "S-" + sent->exec_order_id);
        break;
      case Broker::kRefusedIt:
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_EQ(now->exchange_exec_order_sysid, c.id);
        EXPECT_EQ(now->status_msg, kBrokerRefusalMsg);
        break;
      case Broker::kNeverGotIt:
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_EQ(now->exchange_exec_order_sysid, c.id);
        EXPECT_EQ(now->status_msg, "委托未送达柜台, 已失效");
        EXPECT_EQ(sessions["rk1"]->notices,
                  std::vector<std::string>{std::string("2021 行权失败, 原因:委托未送达柜台, 已失效 (") + c.id + ")"});
        // Should the broker tell of it after all, it waits again.
        BrokerExercise(*sent, future::ExecOrderResultType::NO_EXEC, "");
        Commit();
        EXPECT_EQ(FrontExecOrder("rk1", c.id)->exchange_exec_order_sysid, "");
        EXPECT_EQ(FrontExecOrder("rk1", c.id)->status_msg, "");
        break;
    }
  }
}

TEST_F(RealFixture, TransfersAndTransferRecords) {
  hwlib::future::TransferMoney money("rk1");
  money.bank_id = "B1";
  money.bank_password = "bankpw";
  money.future_password = "futpw";
  money.amount = -500;
  money.is_deposit = false;
  std::vector<bool> results;
  real->TransferMoney(money, nullptr, [&](bool ok) { results.push_back(ok); });
  Pump();
  auto sent = broker->Last<future::TransferMoney>();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->user_key, Key());
  EXPECT_EQ(sent->account_id, "rk1");
  EXPECT_DOUBLE_EQ(sent->amount, 500);
  EXPECT_FALSE(sent->is_deposit);
  EXPECT_EQ(sent->bank_password, "bankpw");
  hwlib::SetCommandFinished(sent, 0, "");
  api->GetNodeDb()->ReplaceRecord<future::TransferLog>(future::TransferLog::MakeKey(Key(), 3, "B1"),
                                                       [&](std::shared_ptr<future::TransferLog> t) {
                                                         t->user_key = Key();
                                                         t->serial = 3;
                                                         t->bank_id = "B1";
                                                         t->amount = 500;
                                                         t->trade_type = "出金";
                                                       });
  Commit();
  EXPECT_EQ(results, std::vector<bool>{true});
  auto log_node = front->GetDb()->GetReader(0)->GetNode<future::TransferLog>(future::TransferLog::MakeKey("rk1", 3, "B1"));
  ASSERT_TRUE(log_node && log_node->content);
  EXPECT_EQ(log_node->content->trade_type, "出金");

  // A failed record query tells the asking session, and never one that has gone.
  hwlib::future::QueryTransferLog query("rk1");
  query.bank_id = "B1";
  auto asking = sessions["rk1"];
  real->ReqQryTransferSerial(query, asking.get());
  RecordingSession gone;
  real->ReqQryTransferSerial(query, &gone);
  Pump();
  auto queries = broker->Sent<future::QueryTransferLog>();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]->account_id, Key());
  for (auto& q : queries) hwlib::SetCommandFinished(q, 8, "查询失败");
  Pump();
  EXPECT_EQ(asking->notices, std::vector<std::string>{"4031 查询转账记录失败"});
  EXPECT_TRUE(gone.notices.empty());
}

TEST_F(RealFixture, PreInsertFromBrokerMaxVolumeAndMarginRate) {
  future::kdp::PreInsertOrder pre;
  pre.user_id = "rk1";
  pre.order_id = "p1";
  pre.instrument_id = "rb2701";
  pre.direction = future::Direction::BUY;
  pre.offset = future::Offset::OPEN;
  pre.volume = 3;
  std::vector<future::kdp::PreInsertOrder> answers;
  real->ReqPreInsertOrder(pre, md->GetInstrument("SHFE.rb2701", true),
                          [&](const future::kdp::PreInsertOrder& a) { answers.push_back(a); });
  Pump();
  auto max_volume = broker->Last<future::QueryMaxVolume>();
  ASSERT_TRUE(max_volume);
  EXPECT_EQ(max_volume->instrument_id, "rb2701");
  max_volume->volume = 17;
  hwlib::SetCommandFinished(max_volume, 0, "");
  Pump();
  auto rate_query = broker->Last<future::QueryMarginRate>();
  ASSERT_TRUE(rate_query);
  api->GetNodeDb()->ReplaceRecord<future::Rate>(future::RateBase::MakeKey(Key(), "rb2701"),
                                                [&](std::shared_ptr<future::Rate> r) {
                                                  r->user_key = Key();
                                                  r->instrument_id = "rb2701";
                                                  r->margin_a = {0.1, 5};
                                                  r->margin_b = {0.2, 5};
                                                });
  hwlib::SetCommandFinished(rate_query, 0, "");
  Commit();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].max_order_volume, 17);
  EXPECT_DOUBLE_EQ(answers[0].pre_margin, 12015);  // (10 * 4000 * 0.1 + 5) * 3

  // The kdp seat refuses max-volume queries: the client hears so instead of waiting.
  real->ReqPreInsertOrder(pre, md->GetInstrument("SHFE.rb2701", true),
                          [&](const future::kdp::PreInsertOrder& a) { answers.push_back(a); });
  Pump();
  hwlib::SetCommandFinished(broker->Last<future::QueryMaxVolume>(), -1, "不支持的查询");
  Pump();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(sessions["rk1"]->notices, std::vector<std::string>{"4041 预下单查询失败, 原因:不支持的查询"});
}

}  // namespace
}  // namespace lm::paths_test
