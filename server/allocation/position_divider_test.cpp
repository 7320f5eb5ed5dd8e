// The position divider on SQLite and PostgreSQL: seeding from a backend login in the trading
// client's records, the moves of lots between backend and front accounts with the day's
// opening rows they rewrite, and moves that fail half way and must leave everything as before.
#include <gtest/gtest.h>

#include "settlement/settlement_test_fixture.h"

#include <algorithm>
#include <sstream>

#include "allocation/position_divider.h"
#include "db_tables/table_ops.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm::testing {
namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;
using Rows = std::vector<std::vector<std::string>>;

// The fixture's accounts, served through a real trading client whose records the test writes.
class ClientBackend : public AccountsBackend {
 public:
  std::shared_ptr<hwlib::JrApi> Api() override { return api; }
  std::shared_ptr<hwlib::JrApi> api;
};

struct Lot {
  int day;
  std::string trade_id;
  int volume;
  double price;
};

class PositionDividerTest : public SettlementFixture {
 protected:
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = std::make_shared<ClientBackend>();
    client_->accounts = backend_->accounts;
    client_->api = hwlib::JrApi::Create({}, t_->logger);
    md_->instruments["SHFE.cu2605"]->pre_settlement = 70500;
    front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
    for (const char* user : {"f1", "f2", "f3", "g1"}) {
      auto trader = users_->GetTrader(user);
      front_->InputAccount(
          hwlib::future::AccountBase::MakeKey(user, 0, "CNY"),
          [&](std::shared_ptr<LmAccount> a) {
            InitAccount(user, user, trader->id, a);
            a->pre_balance = 1e6;
            RegulateAccount(a);
          },
          false);
    }
  }
  void TearDown() override {
    divider_.reset();
    if (client_) client_->api.reset();
    SettlementFixture::TearDown();
  }

  std::shared_ptr<PositionDivider> NewDivider() {
    std::string err;
    auto divider = PositionDivider::Create(t_->handle(), front_, users_, client_, modes_, md_, t_->logger, &err);
    EXPECT_TRUE(divider) << err;
    return divider;
  }

  std::string BackendKey(const std::string& name) { return std::to_string(users_->GetBackendAccountId(name)); }

  // The broker's records of a backend account in the trading client, committed.
  void BrokerPosition(const std::string& login_key, const std::string& ins, int long_spec, int short_spec) {
    auto p = std::make_shared<hwlib::future::Position>();
    p->user_key = login_key;
    p->investor_id = login_key;
    p->exchange_id = "SHFE";
    p->instrument_id = ins;
    p->subpos_long_spec = {Direction::BUY, PositionHedgeType::SPECULATION};
    p->subpos_long_spec.volume_his = long_spec;
    p->subpos_long_spec.open_price = 70000;
    p->subpos_short_spec = {Direction::SELL, PositionHedgeType::SPECULATION};
    p->subpos_short_spec.volume_today = short_spec;
    p->subpos_short_spec.open_price = 71000;
    ClientDb()->ReplaceRecord(std::shared_ptr<const hwlib::future::Position>(p));
    ClientDb()->CommitTransaction();
  }
  void BrokerOrder(const std::string& login_key) {
    auto o = std::make_shared<hwlib::future::Order>();
    o->user_key = login_key;
    o->order_id = "o1";
    ClientDb()->ReplaceRecord(std::shared_ptr<const hwlib::future::Order>(o));
    ClientDb()->CommitTransaction();
  }
  void Login(const std::string& login_key, bool data_ready) {
    ClientDb()->ReplaceRecord<hwlib::future::LoginContent>(login_key,
                                                           [&](std::shared_ptr<hwlib::future::LoginContent> l) {
                                                             l->user_key = login_key;
                                                             l->login_flag_a = data_ready ? 1 : 0;
                                                           });
    ClientDb()->CommitTransaction();
  }
  std::shared_ptr<hwlib::TradingNodeDb> ClientDb() { return client_->api->GetNodeDb(); }

  // A front account holding lots of earlier days (long speculation), with the day's opening rows.
  void Hold(const std::string& user, const std::string& ins, const std::vector<Lot>& lots) {
    const auto trader = users_->GetTrader(user);
    front_->InputPosition(
        hwlib::future::PositionBase::MakeKey(user, 0, "SHFE." + ins),
        [&](std::shared_ptr<LmPosition> p) {
          p->user_key = user;
          p->investor_id = user;
          p->exchange_id = "SHFE";
          p->instrument_id = ins;
          p->lm_account_id = trader->id;
          auto& sub = p->subpos_long_spec;
          sub = {Direction::BUY, PositionHedgeType::SPECULATION};
          for (const auto& lot : lots) {
            auto d = std::make_shared<hwlib::future::PositionDetail>();
            d->open_trading_day = lot.day;
            d->open_exchange_trade_id = lot.trade_id;
            d->open_exchange_order_id = "O" + lot.trade_id;
            d->open_price = lot.price;
            d->volume = lot.volume;
            sub.his_position_details.push_back(d);
            sub.volume_his += lot.volume;
            sub.volume_yesterday += lot.volume;
          }
        },
        false);
  }
  void SaveOpeningRows() {
    DBFrontCore store(t_->handle());
    std::string err;
    ASSERT_TRUE(store.SaveInitSnap(kDay, front_->GetCurrentSnap(), &err)) << err;
  }

  static PositionDetailParam Item(const std::string& from, const Lot& lot, int volume, Direction d = Direction::BUY) {
    PositionDetailParam p;
    p.user_key = from;
    p.symbol = "SHFE.cu2605";
    p.open_trading_day = lot.day;
    p.open_exchange_trade_id = lot.trade_id;
    p.open_exchange_order_id = lot.trade_id.empty() ? "" : "O" + lot.trade_id;
    p.open_price = lot.price;
    p.open_datetime = 5;
    p.volume = volume;
    p.direction = d;
    p.hedge_flag = PositionHedgeType::SPECULATION;
    return p;
  }

  // One line per lot: account, lots, day, trade id, price.
  std::vector<std::string> Lots(const std::string& user, bool all) {
    std::vector<std::string> out;
    for (const auto& d : divider_->GetPositionDetail(user, all)) {
      std::ostringstream line;
      line << d->user_key << " " << d->symbol << " " << (d->direction == Direction::BUY ? "B" : "S") << d->volume << " "
           << d->open_trading_day << " " << d->open_exchange_trade_id << " " << d->open_price;
      out.push_back(line.str());
    }
    return out;
  }

  // The lot counters of a front position ("-" when none).
  std::string Counters(const std::string& user, const std::string& ins = "cu2605") {
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmPosition>(
        hwlib::future::PositionBase::MakeKey(user, 0, "SHFE." + ins));
    if (!node || !node->content) return "-";
    const auto& s = node->content->subpos_long_spec;
    if (s.volume_his == 0 && s.volume_yesterday == 0 && s.his_position_details.empty()) return "-";
    std::ostringstream out;
    out << s.volume_his << "/" << s.volume_yesterday << "/" << s.his_position_details.size() << "@" << s.open_price
        << "/" << s.position_price;
    return out.str();
  }

  // Everything a move touches, in memory and in the tables.
  Rows State() {
    Rows all = Dump("PositionDetailInfo", "user_key, symbol, position_details");
    for (auto part : {Dump("PositionSnap",
                           "user_key, instrument_id, direction, hedge_type, volume_his, volume, "
                           "his_position_details"),
                      Dump("AccountSnap", "user_key, pre_balance, margin, available")}) {
      all.push_back({"|"});
      all.insert(all.end(), part.begin(), part.end());
    }
    for (const char* user : {"8001", "f1", "f2"}) {
      all.push_back({"|"});
      all.push_back(Lots(user, false));
      all.push_back({Counters(user)});
    }
    return all;
  }

  // 8001's broker holds 5 long and 2 short cu2605 and logs in ready: its lots are seeded.
  void Seed() {
    divider_ = NewDivider();
    BrokerPosition(BackendKey("8001"), "cu2605", 5, 2);
    Login(BackendKey("8001"), true);
    ASSERT_EQ(Lots("8001", false).size(), 2u);
  }

  std::shared_ptr<ClientBackend> client_;
  std::shared_ptr<PositionDivider> divider_;
};

TEST_P(PositionDividerTest, SeedsAtTheFirstCompleteLoginWithoutOrders) {
  Hold("f1", "cu2605", {{kDay - 1, "T1", 2, 69000}});
  Hold("f3", "cu2605", {{kDay - 1, "T3", 1, 69000}});  // below the group: not a direct member
  Hold("g1", "cu2605", {{kDay - 1, "T9", 1, 69000}});  // another backend's group
  divider_ = NewDivider();
  const std::string key = BackendKey("8001");
  BrokerPosition(key, "cu2605", 3, 2);
  Login(key, false);
  EXPECT_TRUE(Lots("8001", false).empty());
  EXPECT_EQ(Counters("f1"), "2/2/1@0/0");

  Login(key, true);
  const std::vector<std::string> seeded = {"8001 SHFE.cu2605 B3 20261217  70000",
                                           "8001 SHFE.cu2605 S2 20261217  71000"};
  EXPECT_EQ(Lots("8001", false), seeded);
  EXPECT_EQ(Dump("PositionDetailInfo", "user_key, symbol"), (Rows{{"8001", "SHFE.cu2605"}, {"8001", "init_flag"}}));
  // The direct front members' lots are zeroed through the front core; their lot lists stay.
  auto f1 = front_->GetDb()->GetReader(0)->GetNode<LmPosition>("f1|0|SHFE.cu2605")->content;
  EXPECT_EQ(f1->subpos_long_spec.volume_his, 0);
  EXPECT_EQ(f1->subpos_long_spec.volume_yesterday, 0);
  EXPECT_EQ(f1->subpos_long_spec.his_position_details.size(), 1u);
  EXPECT_EQ(Counters("f3"), "1/1/1@0/0");
  EXPECT_EQ(Counters("g1"), "1/1/1@0/0");
  // The day's opening rows a restart loads hold the zeroed position too.
  EXPECT_EQ(Dump("PositionSnap", "user_key, volume_his, volume_yesterday"),
            (Rows{{"f1", "0", "0"}, {"f1", "0", "0"}, {"f1", "0", "0"}, {"f1", "0", "0"}}));
  // The zeroed position still lists its lot, which holds nothing any more: it cannot be moved.
  std::string err;
  EXPECT_FALSE(divider_->TransferPosition(Item("f1", {kDay - 1, "T1", 0, 69000}, 1), "f2", &err));
  EXPECT_EQ(err, "账户没有足够的该持仓明细");
  // With all, the backend account's own positions (none in the front core) are listed.
  EXPECT_TRUE(Lots("8001", true).empty());

  // Seeded for good: a later login with more broker lots changes nothing, nor does a new run.
  BrokerPosition(key, "cu2605", 9, 9);
  Login(key, true);
  EXPECT_EQ(Lots("8001", false), seeded);
  divider_ = NewDivider();
  EXPECT_EQ(Lots("8001", false), seeded);
  Login(key, true);
  EXPECT_EQ(Dump("PositionDetailInfo", "user_key, symbol"), (Rows{{"8001", "SHFE.cu2605"}, {"8001", "init_flag"}}));
}

TEST_P(PositionDividerTest, LoginsThatDoNotSeed) {
  AddTrader("7001", "sim", TraderType::BACKEND, true);
  std::string err;
  ASSERT_TRUE(modes_->SetTradeMode(users_->GetGroup("sim"), static_cast<int>(TradeMode::SIM),
                                   users_->GetBackendAccountId("7001"), -1, &err))
      << err;
  client_->accounts = backend_->accounts;
  divider_ = NewDivider();
  // 9001 has an order of the day; 7001's group trades in SIM; the keys name no account.
  BrokerOrder(BackendKey("9001"));
  for (const std::string& key :
       {BackendKey("9001"), BackendKey("7001"), std::string("not-an-id"), std::string("12x"), std::string("99999")}) {
    SCOPED_TRACE(key);
    BrokerPosition(key, "cu2605", 1, 0);
    Login(key, true);
  }
  EXPECT_EQ(Dump("PositionDetailInfo", "user_key"), Rows{});
  // A front core without a trading day seeds nothing.
  front_->SetStatus(0, CoreStatus::NOT_INITED, nullptr);
  BrokerPosition(BackendKey("8001"), "cu2605", 1, 0);
  Login(BackendKey("8001"), true);
  EXPECT_EQ(Dump("PositionDetailInfo", "user_key"), Rows{});
  front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  ClientDb()->DeleteRecord<hwlib::future::Position>(
      hwlib::future::PositionBase::MakeKey(BackendKey("8001"), 0, "SHFE.cu2605"));
  ClientDb()->CommitTransaction();
  // A key that is no account id is reported once, not at every commit.
  Login("not-an-id", true);
  size_t warnings = 0;
  for (size_t at = log_.str().find("login user key is no backend account id"); at != std::string::npos;
       at = log_.str().find("login user key is no backend account id", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u);  // "not-an-id" and "12x"
  // A broker account without positions gets the marker only; the front lots stay.
  Hold("f1", "cu2605", {{kDay - 1, "T1", 2, 69000}});
  Login(BackendKey("8001"), true);
  EXPECT_EQ(Dump("PositionDetailInfo", "user_key, symbol"), (Rows{{"8001", "init_flag"}}));
  EXPECT_EQ(Counters("f1"), "2/2/1@0/0");
  EXPECT_TRUE(Lots("8001", false).empty());
}

TEST_P(PositionDividerTest, RefusedMovesChangeNothing) {
  Seed();
  Hold("f1", "cu2605", {{kDay - 1, "T1", 2, 69000}});
  SaveOpeningRows();
  AddTrader("f4", "proxy", TraderType::FRONT);
  users_->DeleteTrader(users_->GetTrader("f4"), nullptr);
  const Lot seeded{kDay, "", 0, 70000};
  const Lot held{kDay - 1, "T1", 0, 69000};
  struct Case {
    std::string name;
    PositionDetailParam item;
    std::string target, want;
  };
  auto with = [](PositionDetailParam p, auto change) {
    change(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"no direction", with(Item("f1", held, 1), [](auto& p) { p.direction = Direction::INVALID; }), "f2",
       "持仓明细方向不合法"},
      {"no hedge", with(Item("f1", held, 1), [](auto& p) { p.hedge_flag = PositionHedgeType::INVALID; }), "f2",
       "持仓明细投保不合法"},
      {"no lots", Item("f1", held, 0), "f2", "持仓明细移动手数小于1"},
      {"negative lots", Item("f1", held, -1), "f2", "持仓明细移动手数小于1"},
      {"no source, no target", Item("nobody", held, 1), "nobody", "源账户不存在"},
      {"deleted source", Item("f4", held, 1), "f2", "源账户不存在"},
      {"deleted target", Item("f1", held, 1), "f4", "目标账户不存在"},
      {"another group", Item("f1", held, 1), "g1", "不可以跨组划转持仓"},
      {"backend to backend", Item("8001", seeded, 1), "9001", "不可以跨组划转持仓"},
      {"backend to itself", Item("8001", seeded, 1), "8001", "不可以将后端账户的持仓分配到其他后端账户"},
      {"more than the backend holds", Item("8001", seeded, 6), "f2", "账户没有足够的该持仓明细"},
      {"a day the backend lacks", Item("8001", held, 1), "f2", "账户没有足够的该持仓明细"},
      {"more than the lot holds", Item("f1", held, 3), "f2", "账户没有足够的该持仓明细"},
      {"no such lot", Item("f1", {kDay - 1, "T7", 0, 0}, 1), "f2", "账户没有足够的该持仓明细"},
      {"no position", Item("f2", held, 1), "f1", "账户没有足够的该持仓明细"},
      // Front lots of a day the backend's entries lack cannot go back to it.
      {"front to back without entry", Item("f1", held, 1), "8001", "后端账户没有对应的持仓明细"},
  };
  const Rows before = State();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err = "stale";
    EXPECT_FALSE(divider_->TransferPosition(c.item, c.target, &err));
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(State(), before);
  }
  // Any order of either account blocks, whatever its state.
  front_->InputOrder(
      "f2|o1", [](std::shared_ptr<LmOrder>& o) { o->user_key = "f2"; }, true);
  std::string err;
  EXPECT_FALSE(divider_->TransferPosition(Item("f1", held, 1), "f2", &err));
  EXPECT_EQ(err, "今日有委托不可以划转持仓");
  EXPECT_FALSE(divider_->TransferPosition(Item("8001", seeded, 1), "f2", &err));
  EXPECT_EQ(err, "今日有委托不可以划转持仓");
  EXPECT_EQ(State(), before);
  // Every attempt is logged with its reason.
  EXPECT_NE(log_.str().find("\"result_msg\":\"今日有委托不可以划转持仓\""), std::string::npos);
}

TEST_P(PositionDividerTest, MovesBetweenBackendAndFrontAccounts) {
  Seed();
  Hold("f1", "cu2605", {{kDay - 2, "T2", 1, 68000}, {kDay - 1, "T1", 2, 69000}});
  SaveOpeningRows();
  const Lot seeded{kDay, "", 0, 70000};
  std::string err;
  // Back to front: 2 of the 5 seeded long lots, twice, become two lots of f2 (new position).
  ASSERT_TRUE(divider_->TransferPosition(Item("8001", seeded, 2), "f2", &err)) << err;
  ASSERT_TRUE(divider_->TransferPosition(Item("8001", seeded, 3), "f2", &err)) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Lots("8001", false), std::vector<std::string>{"8001 SHFE.cu2605 S2 20261217  71000"});
  EXPECT_EQ(Counters("f2"), "5/5/2@70000/70500");
  // The emptied entry stays stored with 0 lots.
  Rows stored;
  ASSERT_TRUE(
      t_->Exec("SELECT position_details FROM \"PositionDetailInfo\" WHERE symbol = 'SHFE.cu2605'", &stored, &err))
      << err;
  ASSERT_EQ(stored.size(), 1u);
  std::string compact = stored[0][0];
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  EXPECT_NE(compact.find("\"volume\":0,"), std::string::npos) << compact;
  // f2's opening rows now hold the position, with zero profits.
  EXPECT_EQ(Dump("PositionSnap", "user_key, direction, hedge_type, volume_his, position_profit").size() >= 4, true);
  Rows f2_rows;
  ASSERT_TRUE(t_->Exec("SELECT direction, volume_his FROM \"PositionSnap\" WHERE user_key = 'f2' AND volume_his > 0",
                       &f2_rows, &err))
      << err;
  EXPECT_EQ(f2_rows, (Rows{{"BUY", "5"}}));

  // Front to front: part of f1's older lot, then the whole of it; the receiver keeps day order.
  const Lot t2{kDay - 2, "T2", 0, 68000};
  ASSERT_TRUE(divider_->TransferPosition(Item("f1", t2, 1), "f2", &err)) << err;
  EXPECT_EQ(Counters("f1"), "2/2/1@69000/70500");
  EXPECT_EQ(Lots("f2", true).front(), "f2 SHFE.cu2605 B1 20261215 T2 68000");
  // Front to back: the lots of the seeding day go back to the backend entry.
  const Lot f2_seeded{kDay, "", 0, 70000};
  ASSERT_TRUE(divider_->TransferPosition(Item("f2", f2_seeded, 2), "8001", &err)) << err;
  EXPECT_EQ(Lots("8001", false),
            (std::vector<std::string>{"8001 SHFE.cu2605 B2 20261217  70000", "8001 SHFE.cu2605 S2 20261217  71000"}));
  EXPECT_EQ(Counters("f2"), "4/4/2@69500/70500");  // the first lot of the day went: 1 @ 68000, 3 @ 70000
  // A move to itself turns the moved lots into a new lot behind its equals.
  ASSERT_TRUE(divider_->TransferPosition(Item("f1", {kDay - 1, "T1", 0, 69000}, 1), "f1", &err)) << err;
  EXPECT_EQ(Lots("f1", true),
            (std::vector<std::string>{"f1 SHFE.cu2605 B1 20261216 T1 69000", "f1 SHFE.cu2605 B1 20261216 T1 69000"}));
  // A new run reads the same kept lots back.
  divider_ = NewDivider();
  EXPECT_EQ(Lots("8001", false).size(), 2u);
  // Deleting the trader's rows leaves memory until the next run.
  ASSERT_TRUE(divider_->DeleteTrader("8001", &err)) << err;
  EXPECT_EQ(Dump("PositionDetailInfo", "user_key"), Rows{});
}

TEST_P(PositionDividerTest, AFailedSecondStepLeavesMemoryAndRowsAsBefore) {
  Seed();
  Hold("f1", "cu2605", {{kDay - 1, "T1", 2, 69000}});
  Hold("f2", "cu2605", {{kDay - 1, "T5", 1, 69500}});
  SaveOpeningRows();
  const Lot seeded{kDay, "", 0, 70000};
  std::string err;
  // Give f1 lots of the seeding day, so that it has some to send back.
  ASSERT_TRUE(divider_->TransferPosition(Item("8001", seeded, 2), "f1", &err)) << err;
  const Rows before = State();
  struct Case {
    std::string name, table, event, condition;
    PositionDetailParam item;
    std::string target;
  };
  // f2's position rows refuse the one with the received lot, not those the undo puts back.
  const std::string f2_receives = "NEW.user_key = 'f2' AND NEW.volume_his = 2";
  const std::vector<Case> cases = {
      // The backend's lot is taken, then f2's rows refuse: both steps undone.
      {"back to front", "PositionSnap", "INSERT", f2_receives, Item("8001", seeded, 1), "f2"},
      // f1's lot is taken, then the backend's row refuses its update: both undone.
      {"front to back", "PositionDetailInfo", "UPDATE", "NEW.user_key = '8001'", Item("f1", seeded, 1), "8001"},
      // f1's lot is taken, then f2's rows refuse: both undone.
      {"front to front", "PositionSnap", "INSERT", f2_receives, Item("f1", seeded, 1), "f2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Refuse(c.table, c.event, c.condition);
    EXPECT_FALSE(divider_->TransferPosition(c.item, c.target, &err));
    EXPECT_NE(err.find("refused by test"), std::string::npos) << err;
    Allow(c.table);
    EXPECT_EQ(State(), before);
  }
  // The undo left nothing half written: the same moves go through now.
  for (const auto& c : cases) {
    EXPECT_TRUE(divider_->TransferPosition(c.item, c.target, &err)) << c.name << ": " << err;
  }
}

TEST_P(PositionDividerTest, OnceSettledAMoveRewritesTheSettledRows) {
  Seed();
  Hold("f1", "cu2605", {{kDay - 1, "T1", 2, 69000}});
  SaveOpeningRows();
  front_->SetStatus(kDay, CoreStatus::SETTLED, front_->GetCurrentSnap());
  DBFrontCore store(t_->handle());
  std::string err;
  ASSERT_TRUE(store.SaveSettlementSnap(kDay, front_->GetCurrentSnap(), &err)) << err;
  auto opening_rows = [&] {
    Rows rows;
    EXPECT_TRUE(
        t_->Exec("SELECT user_key, volume_his, his_position_details FROM \"PositionSnap\" WHERE snap_type "
                 "= 'INIT' ORDER BY user_key, volume_his, his_position_details",
                 &rows, &err))
        << err;
    return rows;
  };
  const Rows opening = opening_rows();
  ASSERT_TRUE(divider_->TransferPosition(Item("8001", {kDay, "", 0, 70000}, 2), "f1", &err)) << err;
  // A restart of the settled day loads these rows: they hold the move.
  Rows settled;
  ASSERT_TRUE(
      t_->Exec("SELECT volume_his FROM \"PositionSnap\" WHERE user_key = 'f1' AND snap_type = 'SETTLE' "
               "AND direction = 'BUY' AND hedge_type = 'SPECULATION'",
               &settled, &err))
      << err;
  EXPECT_EQ(settled, (Rows{{"4"}}));
  const Rows init = opening_rows();
  EXPECT_EQ(init, opening);
}

// A move on a trading day rewrites the day's opening rows from the live account: the day's
// exercise commission is in the balance they open with, not once more in its own field.
TEST_P(PositionDividerTest, OpeningRowsOfAMoveHoldTheExerciseCommissionOnce) {
  Seed();
  Hold("f1", "cu2605", {{kDay - 1, "T1", 2, 69000}});
  const std::string key = hwlib::future::AccountBase::MakeKey("f1", 0, "CNY");
  front_->InputAccount(key, [](std::shared_ptr<LmAccount> a) { a->option_exec_commission = 50; }, false);
  ASSERT_DOUBLE_EQ(front_->GetDb()->GetReader(0)->GetNode<LmAccount>(key)->content->balance, 999950);
  SaveOpeningRows();
  std::string err;
  ASSERT_TRUE(divider_->TransferPosition(Item("8001", {kDay, "", 0, 70000}, 2), "f1", &err)) << err;
  auto opening = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(DBFrontCore(t_->handle()).LoadInitSnap(kDay, opening, &err)) << err;
  bool found = false;
  for (const auto& stored : opening->accounts) {
    if (stored->user_key != std::string_view("f1")) continue;
    found = true;
    auto a = std::make_shared<LmAccount>(*stored);
    RegulateAccount(a);  // as a restart's first booking does
    EXPECT_DOUBLE_EQ(a->balance, 999950);
  }
  EXPECT_TRUE(found);
}

// Stored rows are read leniently: what decodes stays, a bad row never stops the load.
TEST_P(PositionDividerTest, StoredLotsDecodeLeniently) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"SHFE.a", R"({"S|B|1":null,"S|S|2":{"open_trading_day":2,"volume":3,"direction":"SELL","hedge":"HEDGE"}})"},
      {"SHFE.b", R"({"S|B|1":{"open_trading_day":1,"volume":null,"direction":"BUY"},"S|B|3":{"volume":4}})"},
      {"SHFE.c", R"({"S|B|1":{"open_trading_day":1,"open_price":"x","volume":5,"direction":"BUY"}})"},
      {"SHFE.d", R"({"S|B|1":{"volume":6,"direction":"BUY"},"S|B|2":{"volume":7,"direction":"LONG"},)"
                 R"("S|B|3":{"volume":8}})"},
      {"SHFE.e", "not json"},
  };
  for (const auto& [symbol, json] : rows) {
    // PostgreSQL's jsonb column takes no text that is not JSON.
    if (json == "not json" && t_->backend() == db::testing::Backend::kPostgres) continue;
    ASSERT_TRUE(t_->Exec("INSERT INTO \"PositionDetailInfo\" (user_key, symbol, position_details) VALUES ('8001', '" +
                         symbol + "', '" + json + "')"));
  }
  divider_ = NewDivider();
  EXPECT_EQ(Lots("8001", false), (std::vector<std::string>{
                                     "8001 SHFE.a S3 2  0",
                                     "8001 SHFE.b S4 0  0",  // no direction read: not BUY
                                     "8001 SHFE.c B5 1  nan", "8001 SHFE.d B6 0  0",
                                     "8001 SHFE.d S7 0  0",  // read up to the bad direction
                                 }));
}

INSTANTIATE_TEST_SUITE_P(Backends, PositionDividerTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm::testing
