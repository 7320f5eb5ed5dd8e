// The keeper of orders and exercise orders whose broker answer is open, on both broker paths:
// the broker's records of one it ended as never having reached the broker (a late order record,
// a late trade, in either order) take the verdict back, the money following the records exactly
// once, and a replay of the day's journal rebuilds the same records.

#include "trade_core/unconfirmed_orders.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front_core/front_core_log_replayer.h"
#include "trade_core/trade_paths_test_fixture.h"

namespace lm::paths_test {
namespace {

constexpr char kNotAtBroker[] = "委托未送达柜台, 已失效";
const std::string kDayText = std::to_string(kDay);

// What the keeper did with the insert before the broker's records of it came: ended it as never
// having reached the broker (a new session's whole day lacked it), or nothing yet (it timed out
// and waits).
enum class Verdict { kLost, kWaiting };
// How the broker's records of the order come: its order record (alive), then a trade with the
// order filled; a trade first, then the filled order record; its order record alone, resting;
// its order record alone, refused; a trade, then a whole day that lacks the order record, then
// the filled order record.
enum class Late { kOrderThenTrade, kTradeThenOrder, kResting, kRefused, kTradeThenWholeDay };

struct LateCase {
  const char* id;
  Verdict verdict;
  Late late;
  bool restart;  // the paths run again (a new run over the same day) between the verdict and the records
};
constexpr LateCase kLateCases[] = {
    {"l1", Verdict::kLost, Late::kOrderThenTrade, false},   {"l2", Verdict::kLost, Late::kTradeThenOrder, false},
    {"l3", Verdict::kLost, Late::kResting, false},          {"l4", Verdict::kLost, Late::kRefused, false},
    {"l5", Verdict::kLost, Late::kTradeThenOrder, true},    {"w1", Verdict::kWaiting, Late::kOrderThenTrade, false},
    {"w2", Verdict::kWaiting, Late::kTradeThenOrder, false}, {"w3", Verdict::kWaiting, Late::kTradeThenWholeDay, false},
};

// One account of a broker path: its user, its backend account and, on the PROXY path, the twin
// sub-account whose same orders go the ordinary way, to hold the account's figures against.
struct PathAccount {
  const char* name;
  std::string user;
  long backend_id = 0;
  bool proxy = false;
  int64_t trader_id = -1;
  std::string twin;
  int64_t twin_id = -1;
};

struct KeeperFixture : PathsFixture {
  KeeperFixture() {
    auto desk = AddGroup("desk", kProxy);
    auto bk = AddBackendTrader("bk1", desk);
    auto alice = AddTrader("alice", desk, TraderType::FRONT);
    auto bob = AddTrader("bob", desk, TraderType::FRONT);
    auto direct = AddGroup("direct", kReal);
    auto rk = AddBackendTrader("rk1", direct);
    StartServer({{"alice", 100000}, {"bob", 100000}});
    for (const char* user : {"alice", "bob", "rk1"}) sessions[user] = std::make_shared<RecordingSession>();
    Login(bk->id, kDayText, true);
    Login(rk->id, kDayText, true);
    accounts = {{"PROXY", "alice", bk->id, true, alice->id, "bob", bob->id},
                {"REAL", "rk1", rk->id, false, users->GetTrader(std::string("rk1"))->id, "", -1}};
    // A call whose exercise freezes margin on its underlying.
    auto option = md->Add("SHFE", "cu2701C60000", hwlib::md::ProductClass::OPTION, 10);
    option->base->underlying.key = "SHFE.rb2701";
    option->strike_price = 4000;
    option->option_class = 1;
  }

  // Sends the order of user through its path as the facade does; returns the broker command.
  std::shared_ptr<future::InsertOrder> SendOrder(const PathAccount& a, const std::string& user, int64_t trader_id,
                                                 const std::string& id) {
    auto order = Order(user, id, 1);
    if (a.proxy) {
      proxy->ReqInsertOrder(order, a.backend_id, nullptr);
    } else {
      real->ReqInsertOrder(order, nullptr);
    }
    EnterFrontOrder(order, trader_id);
    Pump();
    return broker->Last<future::InsertOrder>();
  }
  std::shared_ptr<future::InsertExecOrder> SendExercise(const PathAccount& a, const std::string& user,
                                                        int64_t trader_id, const std::string& id) {
    const auto exec = Exercise(user, id);
    if (a.proxy) {
      proxy->ReqInsertExecOrder(exec, a.backend_id, nullptr);
    } else {
      real->ReqInsertExecOrder(exec, nullptr);
    }
    EnterFrontExecOrder(exec, trader_id, !a.proxy);
    Pump();
    return broker->Last<future::InsertExecOrder>();
  }
  // A trade of the broker order of sent whose order record the trading client does not hold.
  void LoneTrade(const std::shared_ptr<future::InsertOrder>& sent, const std::string& trade_id) {
    future::OrderBase order;
    SetBrokerOrderFields(*sent, future::OrderStatus::DEAD, "E-" + sent->order_id, "", order);
    BrokerTrade(order, trade_id, 1, 4000, nullptr);
    Commit();
  }
  // The broker's filled order record of sent, its one trade in.
  void FilledOrder(const std::shared_ptr<future::InsertOrder>& sent) {
    const std::string key = BrokerOrder(sent, future::OrderStatus::DEAD, "E-" + sent->order_id, "");
    api->GetNodeDb()->ReplaceRecord<future::Order>(key, [](std::shared_ptr<future::Order> o) { o->volume_left = 0; });
    Commit();
  }
  // The broker's records of sent, as late says; checked runs after each of them.
  void PlayLate(const PathAccount& a, const std::shared_ptr<future::InsertOrder>& sent, Late late,
                const std::function<void()>& checked) {
    const std::string key = future::OrderBase::MakeKey(sent->user_key, sent->order_id);
    const std::string trade_id = "T-" + sent->order_id;
    switch (late) {
      case Late::kOrderThenTrade:
        BrokerOrder(sent, future::OrderStatus::ALIVE, "E-" + sent->order_id, "");
        Commit();
        checked();
        Fill(key, trade_id, 1, 4000);
        break;
      case Late::kTradeThenOrder:
        LoneTrade(sent, trade_id);
        checked();
        FilledOrder(sent);
        break;
      case Late::kResting:
        BrokerOrder(sent, future::OrderStatus::ALIVE, "E-" + sent->order_id, "");
        Commit();
        break;
      case Late::kRefused:
        BrokerOrder(sent, future::OrderStatus::DEAD, "", kBrokerRefusalMsg);
        Commit();
        break;
      case Late::kTradeThenWholeDay:
        LoneTrade(sent, trade_id);
        checked();
        Login(a.backend_id, kDayText, false);
        Login(a.backend_id, kDayText, true);
        checked();
        FilledOrder(sent);
        break;
    }
    checked();
  }
  // The twin's same order, answered the ordinary way with the same outcome.
  void PlayOrdinary(const PathAccount& a, const std::string& id, Late late) {
    auto sent = SendOrder(a, a.twin, a.twin_id, id);
    ASSERT_TRUE(sent);
    if (late == Late::kRefused) {
      BrokerOrder(sent, future::OrderStatus::DEAD, "", kBrokerRefusalMsg);
      hwlib::SetCommandFinished(sent, 1, kBrokerRefusalMsg);
      Commit();
      return;
    }
    const std::string key = Accept(sent, "E-" + sent->order_id);
    if (late != Late::kResting) Fill(key, "T-" + sent->order_id, 1, 4000);
  }

  // A core rebuilt from what the runs journaled so far, as a restart replays the day: it holds
  // the live core's records, the views' figures included.
  void ExpectReplayedAsLive(const std::vector<std::string>& of_users) {
    const fs::path journal = dir / "journal.log";
    {
      std::ofstream out(journal);
      out << log.str();
    }
    auto replayed = CreateFrontCoreWithViews(nullptr, nullptr, md, rates, users, logger);
    std::ostringstream again;
    jotlog::SetOutput(&again);
    std::string err;
    const bool ok = FrontCoreLogReplayer(replayed).RePlay(journal.string(), &err);
    jotlog::SetOutput(&log);
    ASSERT_TRUE(ok) << err;
    // The records of the users named: a new run's first login of a backend account drops the
    // records mirrored under the account's own name (the next replay does the same again).
    auto of = [&](const std::map<std::string, std::string>& all) {
      std::map<std::string, std::string> out;
      for (const auto& [key, text] : all) {
        for (const auto& user : of_users) {
          if (key.find(":" + user + "|") != std::string::npos) out[key] = text;
        }
      }
      return out;
    };
    const auto want = of(testing::RecordContents(*front));
    const auto got = of(testing::RecordContents(*replayed));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }

  std::vector<PathAccount> accounts;
};

// The broker answers an insert late: its record or its trade comes after the insert timed out,
// and after the keeper ended the order as never having reached the broker or while it waits, in
// either order, in the same run or the next. The order takes the broker's state (refused: it
// stays ended, the user told the broker's reason), each trade is booked once, and a sub-account's
// money follows the records exactly once: the frozen margin never goes below nothing and ends as
// its twin's, whose same order the broker answered in time.
TEST_F(KeeperFixture, ABrokersLateRecordsOfAnOrderTakeItWhereTheBrokerHasIt) {
  for (const auto& a : accounts) {
    for (const auto& c : kLateCases) {
      const std::string id = std::string(a.name) + "_" + c.id;
      SCOPED_TRACE(id);
      sessions[a.user]->notices.clear();
      auto sent = SendOrder(a, a.user, a.trader_id, id);
      ASSERT_TRUE(sent);
      hwlib::SetCommandFinished(sent, -9999, kTimedOutMsg);
      Pump();
      std::vector<std::string> told;
      if (c.verdict == Verdict::kLost) {
        NewSessionAfter(a.backend_id, sent, Broker::kNeverGotIt);
        ASSERT_EQ(FrontOrder(a.user, id)->status, future::OrderStatus::DEAD);
        ASSERT_EQ(FrontOrder(a.user, id)->status_msg, kNotAtBroker);
        told.push_back("2001 下单失败, 原因:" + std::string(kNotAtBroker) + " (" + id + ")");
      }
      if (c.restart) {
        StartPaths();
        Login(a.backend_id, kDayText, true);
      }
      auto checked = [&] {
        auto order = FrontOrder(a.user, id);
        ASSERT_TRUE(order);
        if (c.late != Late::kRefused) {
          EXPECT_NE(order->status_msg, kNotAtBroker) << "a record of it came: the verdict is taken back";
        }
        EXPECT_LE(order->trade_key_set.size(), 1u);
        if (!a.proxy) return;
        EXPECT_GE(order->frozen_margin, 0);
        EXPECT_GE(FrontAccount(a.user)->frozen_margin, 0);
      };
      PlayLate(a, sent, c.late, checked);
      auto order = FrontOrder(a.user, id);
      switch (c.late) {
        case Late::kResting:
          EXPECT_EQ(order->status, future::OrderStatus::ALIVE);
          EXPECT_EQ(order->volume_left, 1);
          EXPECT_EQ(order->exchange_order_id, "E-" + sent->order_id);
          break;
        case Late::kRefused:
          EXPECT_EQ(order->status, future::OrderStatus::DEAD);
          EXPECT_EQ(order->status_msg, kBrokerRefusalMsg);
          told.push_back("2001 下单失败, 原因:" + std::string(kBrokerRefusalMsg) + " (" + id + ")");
          break;
        default:
          EXPECT_EQ(order->status, future::OrderStatus::DEAD);
          EXPECT_EQ(order->volume_left, 0);
          EXPECT_EQ(order->trade_volume, 1);
          EXPECT_EQ(order->trade_key_set.size(), 1u);
          EXPECT_TRUE(order->IsTradeReady());
      }
      EXPECT_EQ(sessions[a.user]->notices, told);
      // The trade reported again books nothing again.
      if (c.late != Late::kResting && c.late != Late::kRefused) {
        const auto trades = FrontTrades(a.user).size();
        LoneTrade(sent, "T-" + sent->order_id);
        EXPECT_EQ(FrontTrades(a.user).size(), trades);
      }
      if (a.proxy) {
        PlayOrdinary(a, "twin_" + id, c.late);
        auto mine = FrontAccount(a.user);
        auto twins = FrontAccount(a.twin);
        EXPECT_DOUBLE_EQ(mine->frozen_margin, twins->frozen_margin);
        EXPECT_DOUBLE_EQ(mine->frozen_commission, twins->frozen_commission);
        EXPECT_DOUBLE_EQ(mine->margin, twins->margin);
        EXPECT_DOUBLE_EQ(mine->commission, twins->commission);
        EXPECT_DOUBLE_EQ(mine->available, twins->available);
        auto position = FrontPosition(a.user, "SHFE.rb2701");
        auto twin_position = FrontPosition(a.twin, "SHFE.rb2701");
        EXPECT_EQ(position ? position->subpos_long_spec.Volume() : 0,
                  twin_position ? twin_position->subpos_long_spec.Volume() : 0);
      }
      ExpectReplayedAsLive({a.user, a.twin});
    }
  }
}

// A session's snapshot alone is no whole day: inserts sent over the session are answered after
// it. The broker's records reach the accounts once the snapshot is in, but an order whose insert
// timed out ends as never having reached the broker only once the gateway says the records are
// whole.
TEST_F(KeeperFixture, AnOrderEndsAsNeverHavingReachedTheBrokerOnlyOnceTheRecordsAreWhole) {
  for (const auto& a : accounts) {
    SCOPED_TRACE(a.name);
    const std::string id = std::string(a.name) + "_s1";
    auto sent = SendOrder(a, a.user, a.trader_id, id);
    ASSERT_TRUE(sent);
    hwlib::SetCommandFinished(sent, -9999, kTimedOutMsg);
    Pump();
    Login(a.backend_id, kDayText, false, false);
    Login(a.backend_id, kDayText, true, false);
    EXPECT_EQ(FrontOrder(a.user, id)->status, future::OrderStatus::ALIVE);
    EXPECT_TRUE(sessions[a.user]->notices.empty());
    Login(a.backend_id, kDayText, true, true);
    EXPECT_EQ(FrontOrder(a.user, id)->status, future::OrderStatus::DEAD);
    EXPECT_EQ(FrontOrder(a.user, id)->status_msg, kNotAtBroker);
    sessions[a.user]->notices.clear();
  }
}

// How the broker's record of an exercise order comes after the keeper ended it as never having
// reached the broker, or while it waits: taken (numbered by the exchange or not yet), cancelled,
// refused.
struct LateExercise {
  const char* id;
  Verdict verdict;
  future::ExecOrderResultType result;
  bool numbered;  // the exchange's id "S-<id>"; else none yet, or its own id when refused
  bool refused;
};
constexpr LateExercise kLateExercises[] = {
    {"x1", Verdict::kLost, future::ExecOrderResultType::NO_EXEC, true, false},
    {"x2", Verdict::kLost, future::ExecOrderResultType::NO_EXEC, false, false},
    {"x3", Verdict::kLost, future::ExecOrderResultType::CANCELED, true, false},
    {"x4", Verdict::kLost, future::ExecOrderResultType::UNKNOWN, false, true},
    {"x5", Verdict::kWaiting, future::ExecOrderResultType::NO_EXEC, true, false},
};

// The same for exercise orders: one ended as never having reached the broker waits again once
// the broker's record shows it took it (its margin frozen again, the user told), goes on as the
// broker has it, and a refusal keeps it ended with the broker's reason.
TEST_F(KeeperFixture, ABrokersLateRecordOfAnExerciseTakesItWhereTheBrokerHasIt) {
  for (const auto& a : accounts) {
    for (const auto& c : kLateExercises) {
      const std::string id = std::string(a.name) + "_" + c.id;
      SCOPED_TRACE(id);
      sessions[a.user]->notices.clear();
      const double before = FrontAccount(a.user) ? FrontAccount(a.user)->frozen_margin : 0;
      auto sent = SendExercise(a, a.user, a.trader_id, id);
      ASSERT_TRUE(sent);
      const double frozen = FrontAccount(a.user) ? FrontAccount(a.user)->frozen_margin : 0;
      if (a.proxy) {
        ASSERT_GT(frozen, before);
      }
      hwlib::SetCommandFinished(sent, -9999, kTimedOutMsg);
      Pump();
      std::vector<std::string> told;
      if (c.verdict == Verdict::kLost) {
        NewSessionAfter(a.backend_id, sent, Broker::kNeverGotIt);
        ASSERT_EQ(FrontExecOrder(a.user, id)->status_msg, kNotAtBroker);
        told.push_back("2021 行权失败, 原因:" + std::string(kNotAtBroker) + " (" + id + ")");
        if (a.proxy) {
          EXPECT_DOUBLE_EQ(FrontAccount(a.user)->frozen_margin, before);
        }
      }
      const std::string sysid = c.refused ? sent->exec_order_id : c.numbered ? "S-" + sent->exec_order_id : "";
      BrokerExercise(*sent, c.result, sysid, c.refused ? kBrokerRefusalMsg : "");
      Commit();
      auto now = FrontExecOrder(a.user, id);
      if (c.refused) {
        EXPECT_NE(now->exchange_exec_order_sysid, "") << "it waits no more";
        EXPECT_EQ(now->status_msg, kBrokerRefusalMsg);
        told.push_back("2021 行权失败, 原因:" + std::string(kBrokerRefusalMsg) + " (" + id + ")");
      } else {
        EXPECT_EQ(now->exec_result, c.result);
        EXPECT_EQ(now->exchange_exec_order_sysid, sysid);
        EXPECT_NE(now->status_msg, kNotAtBroker);
        if (c.verdict == Verdict::kLost) told.push_back("3010 行权委托已送达柜台 (" + id + ")");
      }
      EXPECT_EQ(sessions[a.user]->notices, told);
      if (a.proxy) {
        const bool holds = !c.refused && c.result == future::ExecOrderResultType::NO_EXEC;
        EXPECT_DOUBLE_EQ(FrontAccount(a.user)->frozen_margin, holds ? frozen : before);
        if (holds) {  // out of the way of the next case's figures
          BrokerExercise(*sent, future::ExecOrderResultType::CANCELED, sysid);
          Commit();
          EXPECT_DOUBLE_EQ(FrontAccount(a.user)->frozen_margin, before);
        }
      }
      ExpectReplayedAsLive({a.user});
    }
  }
}

// What the gateway hands on of an insert the broker never took: its refusal (the broker refused
// it with a notice alone) while the command is open, because a later insert of the session was
// answered; the same refusal only after the command timed out (the gateway read it from the
// notices at or after the time-out); or nothing: the command timed out and no record of it came
// (it never left), the records whole once more since.
enum class Untaken { kRefusedOpen, kRefusedAfterTimeOut, kNothing };
struct UntakenCase {
  const char* id;
  bool whole_before;  // the session's records were whole before the insert went out
  Untaken untaken;
  bool late;  // the broker's record of it comes after all (it took it): alive, then filled
};
constexpr UntakenCase kUntakenCases[] = {
    {"u1", true, Untaken::kRefusedOpen, false},          {"u2", false, Untaken::kRefusedOpen, false},
    {"u3", true, Untaken::kRefusedAfterTimeOut, false},  {"u4", false, Untaken::kRefusedAfterTimeOut, false},
    {"u5", true, Untaken::kNothing, false},              {"u6", false, Untaken::kNothing, false},
    {"u7", true, Untaken::kRefusedOpen, true},           {"u8", true, Untaken::kRefusedAfterTimeOut, true},
    {"u9", false, Untaken::kRefusedAfterTimeOut, true},  {"u10", true, Untaken::kNothing, true},
};
// A busy broker's reason, as the gateway reads it from the broker's notice.
constexpr char kBusy[] = "服务器繁忙, 请稍后再试";

struct UntakenFixture : KeeperFixture {
  // The gateway's next session of the account: its snapshot in, its records not whole yet.
  void NewSessionNotWhole(long backend_id) {
    ++session;
    Login(backend_id, kDayText, false, false, session);
    Login(backend_id, kDayText, true, false, session);
  }
  // The gateway marks the account's records whole: the session's first time, or once more.
  void MarkWhole(long backend_id) {
    auto record = api->GetNodeDb()->GetReader(0)->GetNode<future::LoginContent>(std::to_string(backend_id));
    ASSERT_TRUE(record && record->content);
    if (record->content->login_flag_b == 1) {
      api->GetNodeDb()->ReplaceRecord<future::LoginContent>(
          std::to_string(backend_id), [](std::shared_ptr<future::LoginContent> l) { ++l->login_long; });
      Commit();
      return;
    }
    Login(backend_id, kDayText, true, true, session);
  }
  double Frozen(const PathAccount& a) {
    auto account = FrontAccount(a.user);
    return account ? account->frozen_margin : 0;
  }

  int64_t session = 100;
};

// An order the broker never took ends at the keeper once the gateway tells what it knows: the
// broker's refusal (read from a notice alone) ends it with the broker's reason, whether the
// command was open or had timed out; an insert no record of which came ends "never reached the
// broker" once the records are whole, also when they were whole before its time-out (marked once
// more). Either way its money is released once, and it stays correctable: the broker's record of
// it after all takes it alive again, money frozen again once, and its fill books once (the
// sub-account's figures then are its twin's, whose same order the broker filled at once).
TEST_F(UntakenFixture, AnOrderTheBrokerNeverTookEndsOnceAndStaysCorrectable) {
  for (const auto& a : accounts) {
    for (const auto& c : kUntakenCases) {
      const std::string id = std::string(a.name) + "_" + c.id;
      SCOPED_TRACE(id);
      sessions[a.user]->notices.clear();
      if (!c.whole_before) NewSessionNotWhole(a.backend_id);
      const double before = Frozen(a);
      auto sent = SendOrder(a, a.user, a.trader_id, id);
      ASSERT_TRUE(sent);
      const double frozen = Frozen(a);
      if (a.proxy) {
        ASSERT_GT(frozen, before);
      }
      if (c.untaken == Untaken::kRefusedOpen) {
        BrokerOrder(sent, future::OrderStatus::DEAD, "", kBusy);
        hwlib::SetCommandFinished(sent, 1, kBusy);
        Commit();
        if (!c.whole_before) MarkWhole(a.backend_id);
      } else {
        hwlib::SetCommandFinished(sent, -9999, kTimedOutMsg);
        Pump();
        EXPECT_EQ(FrontOrder(a.user, id)->status, future::OrderStatus::ALIVE) << "it waits";
        EXPECT_DOUBLE_EQ(Frozen(a), frozen);
        if (c.untaken == Untaken::kRefusedAfterTimeOut) {
          BrokerOrder(sent, future::OrderStatus::DEAD, "", kBusy);
          Commit();
        }
        MarkWhole(a.backend_id);
      }
      auto order = FrontOrder(a.user, id);
      ASSERT_TRUE(order);
      EXPECT_EQ(order->status, future::OrderStatus::DEAD);
      std::vector<std::string> told;
      if (c.untaken == Untaken::kNothing) {
        EXPECT_EQ(order->status_msg, kNotAtBroker);
        told.push_back("2001 下单失败, 原因:" + std::string(kNotAtBroker) + " (" + id + ")");
      } else {
        EXPECT_EQ(order->status_msg, kBusy);
      }
      EXPECT_EQ(sessions[a.user]->notices, told);
      if (a.proxy) {
        EXPECT_DOUBLE_EQ(Frozen(a), before);
      }
      // The records whole again change nothing more.
      MarkWhole(a.backend_id);
      EXPECT_EQ(FrontOrder(a.user, id)->order_int, order->order_int);
      if (!c.late) {
        if (a.proxy) {
          EXPECT_DOUBLE_EQ(Frozen(a), before);
        }
        ExpectReplayedAsLive({a.user});
        continue;
      }
      const std::string key = BrokerOrder(sent, future::OrderStatus::ALIVE, "E-" + sent->order_id, "");
      Commit();
      EXPECT_EQ(FrontOrder(a.user, id)->status, future::OrderStatus::ALIVE) << "the broker has it";
      EXPECT_EQ(FrontOrder(a.user, id)->exchange_order_id, "E-" + sent->order_id);
      if (a.proxy) {
        EXPECT_DOUBLE_EQ(Frozen(a), frozen);
      }
      Fill(key, "T-" + sent->order_id, 1, 4000);
      order = FrontOrder(a.user, id);
      EXPECT_EQ(order->status, future::OrderStatus::DEAD);
      EXPECT_EQ(order->volume_left, 0);
      EXPECT_EQ(order->trade_key_set.size(), 1u);
      EXPECT_TRUE(order->IsTradeReady());
      EXPECT_EQ(sessions[a.user]->notices, told);
      if (a.proxy) {
        PlayOrdinary(a, "twin_" + id, Late::kOrderThenTrade);
        EXPECT_DOUBLE_EQ(FrontAccount(a.user)->frozen_margin, FrontAccount(a.twin)->frozen_margin);
        EXPECT_DOUBLE_EQ(FrontAccount(a.user)->margin, FrontAccount(a.twin)->margin);
        EXPECT_DOUBLE_EQ(FrontAccount(a.user)->available, FrontAccount(a.twin)->available);
        ExpectReplayedAsLive({a.user, a.twin});
      } else {
        ExpectReplayedAsLive({a.user});
      }
    }
  }
}

// The same for an exercise order: the broker's refusal read from its notice alone ends it with
// the broker's reason after its time-out, or nothing of it comes and the records whole once more
// end it as never having reached the broker; its money is released once, and the broker's record
// of it after all makes it wait again, its money frozen again, the user told.
TEST_F(UntakenFixture, AnExerciseTheBrokerNeverTookEndsOnceAndStaysCorrectable) {
  struct Case {
    const char* id;
    bool refused;  // the gateway tells the broker's refusal; else nothing comes
    bool late;
  };
  const Case cases[] = {{"e1", true, false}, {"e2", false, false}, {"e3", true, true}, {"e4", false, true}};
  for (const auto& a : accounts) {
    for (const auto& c : cases) {
      const std::string id = std::string(a.name) + "_" + c.id;
      SCOPED_TRACE(id);
      sessions[a.user]->notices.clear();
      const double before = Frozen(a);
      auto sent = SendExercise(a, a.user, a.trader_id, id);
      ASSERT_TRUE(sent);
      const double frozen = Frozen(a);
      hwlib::SetCommandFinished(sent, -9999, kTimedOutMsg);
      Pump();
      if (c.refused) {
        BrokerExercise(*sent, future::ExecOrderResultType::UNKNOWN, sent->exec_order_id, kBusy);
        Commit();
      }
      MarkWhole(a.backend_id);
      auto exec = FrontExecOrder(a.user, id);
      ASSERT_TRUE(exec);
      EXPECT_EQ(exec->exchange_exec_order_sysid, id) << "it waits no more";
      EXPECT_EQ(exec->status_msg, c.refused ? kBusy : kNotAtBroker);
      std::vector<std::string> told;
      if (!c.refused) told.push_back("2021 行权失败, 原因:" + std::string(kNotAtBroker) + " (" + id + ")");
      EXPECT_EQ(sessions[a.user]->notices, told);
      if (a.proxy) {
        EXPECT_DOUBLE_EQ(Frozen(a), before);
      }
      if (c.late) {
        BrokerExercise(*sent, future::ExecOrderResultType::NO_EXEC, "S-" + sent->exec_order_id);
        Commit();
        exec = FrontExecOrder(a.user, id);
        EXPECT_EQ(exec->exchange_exec_order_sysid, "S-" + sent->exec_order_id);
        EXPECT_EQ(exec->exec_result, future::ExecOrderResultType::NO_EXEC);
        told.push_back("3010 行权委托已送达柜台 (" + id + ")");
        EXPECT_EQ(sessions[a.user]->notices, told);
        if (a.proxy) {
          EXPECT_DOUBLE_EQ(Frozen(a), frozen);
        }
        BrokerExercise(*sent, future::ExecOrderResultType::CANCELED, "S-" + sent->exec_order_id);
        Commit();
      }
      if (a.proxy) {
        EXPECT_DOUBLE_EQ(Frozen(a), before);
      }
      ExpectReplayedAsLive({a.user});
    }
  }
}

}  // namespace
}  // namespace lm::paths_test
