// Day snapshots, orders, trades and the day-end logs on both back ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/base_test_wait.h"
#include "db/db_where.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/db_front_core_test_fixture.h"
#include "front_core/front_core_json.h"
#include "pg_cluster.h"
#include "pg_relay.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// Day in yyyymmdd form as a plain int. The tests reach other days by adding to it (kDay + 1 is
// 20250103, kDay + 5 is 20250107), which works because the sums stay inside January.
constexpr int kDay = 20250102;
// Nanoseconds in a second. The 64-bit type matters: 1735776000 * kSecond is about 1.7e18, which
// fits int64_t but would overflow int.
constexpr int64_t kSecond = 1000000000;

// Each TEST_P of this suite runs once per back end named at the end of the file. The tests share
// one pattern: build records with the helpers below, save them through service(), then load them
// back, or look behind the store with Count, All and t_->db(). RefuseInserts makes inserts into
// one table fail, which is how the rollback tests break a save halfway.
class FrontStoreTest : public DbFrontCoreTest {
 protected:
  // A trader with nothing but the two keys the store is asked by: the name matches a record's
  // user_key, and the id matches a transfer's trader_id. Both must agree with the records in
  // WholeDay, where "o'brien" goes with 11.
  static std::shared_ptr<Trader> NewTrader(long id, const std::string& name) {
    auto t = std::make_shared<Trader>();
    t->id = id;
    t->trader_name = name;
    return t;
  }
  // Reads a whole table with no filter. An empty vector could mean an empty table or a failed
  // select, so ok is checked apart from the rows. The check does not stop the test, so callers
  // should assert the size before they index.
  template <typename Row>
  std::vector<Row> All() {
    std::string err;
    bool ok = false;
    auto rows = t_->db().Select<Row>(Where(), &err, &ok);
    EXPECT_TRUE(ok) << err;
    return rows;
  }
};

std::shared_ptr<LmAccount> Account(const std::string& user, double balance) {
  auto a = std::make_shared<LmAccount>();
  InitAccount(user, "inv-" + user, 7, a);
  a->balance = balance;
  a->pre_balance = balance - 10.25;
  a->margin = 120.5;
  a->available = balance - 120.5;
  a->lm_account_id = 7;
  a->tags = {"vip"};
  return a;
}

// Fills two of the sub-positions, long speculation (today's volume) and short other (earlier
// volume), and leaves the rest at their defaults. A load that puts a stored row into the wrong
// slot therefore changes the JSON form. The today argument keeps positions that are otherwise
// alike distinguishable.
std::shared_ptr<LmPosition> Position(const std::string& user, const std::string& exchange, const std::string& id,
                                     int today) {
  auto p = std::make_shared<LmPosition>();
  p->user_key = user;
  p->investor_id = "inv-" + user;
  p->exchange_id = exchange;
  p->instrument_id = id;
  p->lm_account_id = 7;
  p->product_id = "rb";
  p->price_decs = 1;
  p->volume_multiple = 10;
  p->snap_price = 3500.5;
  p->close_price = 3501;
  p->subpos_long_spec.volume_today = today;
  p->subpos_long_spec.open_price = 3490.25;
  p->subpos_short_other.volume_his = 2;
  p->subpos_short_other.margin = 99.5;
  return p;
}

// An order partly filled: 10 ordered, 4 left, so 6 traded. With a multiplier of 5 the log test
// expects weights of 50, 20 and 30, so changing these volumes means changing those numbers too.
std::shared_ptr<LmOrder> Order(const std::string& user, const std::string& id) {
  auto o = std::make_shared<LmOrder>();
  o->user_key = user;
  o->investor_id = "inv-" + user;
  o->user_id = "uid";
  o->exchange_id = "SHFE";
  o->instrument_id = "rb2501";
  o->order_id = id;
  o->local_order_seq = "seq-" + id;
  o->exchange_order_id = "ex-" + id;
  o->limit_price = 3500.1234;
  o->volume_orign = 10;
  o->volume_left = 4;
  o->min_volume = 1;
  o->volume_multiple = 5;
  o->insert_date_time = 1735776000 * kSecond;
  o->last_trade_date_time = 1735776060 * kSecond;
  // Chinese text and single quotes, here and in the tags below, must survive the trip through both
  // databases; a statement that pasted the text in unescaped would break on the quote.
  o->status_msg = "部分成交 'quoted'";
  o->status = hwlib::future::OrderStatus::ALIVE;
  o->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  o->direction = Direction::BUY;
  o->offset = Offset::OPEN;
  o->price_type = hwlib::future::PriceType::LIMIT;
  o->volume_condition = hwlib::future::OrderVolumeCondition::ANY;
  o->time_condition = hwlib::future::OrderTimeCondition::GFD;
  o->force_close_reason = hwlib::future::ForceCloseReason::NOT_FORCE_CLOSE;
  o->lm_account_id = 7;
  o->order_int = 3;
  o->price_decs = 1;
  o->product_id = "rb";
  o->is_real_account = true;
  o->trade_price = 3500.5;
  o->trade_volume = 6;
  o->memo.user_info = "note";
  o->trade_key_set = {"k2", "k1"};
  o->tags = {"vip", "a'b"};
  return o;
}

// The exchange order id is fixed to "ex-o1", the one Order(user, "o1") carries, and this link lets
// the trade log find its order's tags. Volume 3 times multiplier 10 gives the weight of 30 that
// the log test expects.
std::shared_ptr<LmTrade> Trade(const std::string& user, const std::string& id, Offset offset) {
  auto t = std::make_shared<LmTrade>();
  t->user_key = user;
  t->investor_id = "inv-" + user;
  t->user_id = "uid";
  t->exchange_trade_id = "tr-" + id;
  t->exchange_order_id = "ex-o1";
  t->exchange_id = "SHFE";
  t->instrument_id = "rb2501";
  t->order_id = "o1";
  t->volume = 3;
  t->price = 3500.25;
  t->trade_date_time = 1735776060 * kSecond;
  t->commission = 1.25;
  t->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  t->direction = Direction::BUY;
  t->offset = offset;
  t->lm_account_id = 7;
  t->price_decs = 1;
  t->product_id = "rb";
  t->trade_int = 2;
  t->ins_class = hwlib::md::ProductClass::FUTURE;
  t->volume_multiple = 10;
  t->is_real_account = false;
  return t;
}

// The result is a parameter because GetExecOrders filters on it: a NO_EXEC row comes back and a
// CANCELED one does not.
std::shared_ptr<LmExecOrder> ExecOrder(const std::string& user, const std::string& id,
                                       hwlib::future::ExecOrderResultType result) {
  auto e = std::make_shared<LmExecOrder>();
  e->user_key = user;
  e->investor_id = "inv-" + user;
  e->exchange_id = "SHFE";
  e->instrument_id = "rb2501C3500";
  e->exec_order_id = id;
  e->exchange_exec_order_sysid = "sys-" + id;
  e->volume = 2;
  e->direction = hwlib::future::PosiDirection::LONG;
  e->offsetflag = Offset::CLOSE;
  e->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  e->exec_result = result;
  e->insert_date_time = 1735776000 * kSecond;
  return e;
}

// The delivery day differs from the trading day, so swapped columns would show in a field-by-field
// comparison. The amount agrees with the price, 3500.1234 * 20 * 10 = 700024.68, and the negative
// profit checks that the sign is kept.
std::shared_ptr<LmDelivery> Delivery(const std::string& user) {
  auto d = std::make_shared<LmDelivery>();
  d->user_key = user;
  d->delivery_day = 20250115;
  d->trading_day = kDay;
  d->timestamp = 1735776000 * kSecond;
  d->exchange_id = "SHFE";
  d->instrument_id = "rb2501";
  d->direction = Direction::SELL;
  d->volume = 20;
  d->group_id = 4;
  d->price = 3500.1234;
  d->amount = 700024.68;
  d->commission = 2.5;
  d->margin = 1000.75;
  d->profit = -12.3456;
  return d;
}

// A transfer names its owner by trader id and has no user key set here, so it is found through the
// trader's id and not through the name.
std::shared_ptr<LmTransfer> Transfer(long trader_id, double amount) {
  auto t = std::make_shared<LmTransfer>();
  t->date_time = 1735776000 * kSecond;
  t->trading_day = kDay;
  t->trader_id = trader_id;
  t->operator_id = 1;
  t->transaction_type = TransferTransactionType::WITHDRAW;
  t->amount = amount;
  t->description = "出金 'x'";
  return t;
}

// A SELL that closes 2 lots bought earlier. The weight is 2 * 10 = 20 and the profit (3500 - 3400)
// * 20 = 2000; the figures are written out by hand, so keep them in step when changing a price.
std::shared_ptr<LmClose> Close(const std::string& user) {
  auto c = std::make_shared<LmClose>();
  c->user_key = user;
  c->exchange_id = "SHFE";
  c->instrument_id = "rb2501";
  c->offset = Offset::CLOSE;
  c->direction = Direction::SELL;
  c->hedge_type = PositionHedgeType::SPECULATION;
  c->volume = 2;
  c->volume_multiple = 10;
  c->weight = 20;
  c->open_trading_day = 20241231;
  c->open_timestamp = 1735600000 * kSecond;
  c->open_price = 3400;
  c->close_trading_day = kDay;
  c->close_timestamp = 1735776000 * kSecond;
  c->close_price = 3500;
  c->close_profit = 2000;
  c->close_profit_by_open = 2000;
  return c;
}

// The JSON forms of a collection, sorted: a field-by-field comparison that ignores order.
template <typename T>
std::vector<std::string> Forms(const SnapType<T>& records) {
  std::vector<std::string> out;
  // What ToFrontCoreJson leaves out is not compared. Duplicates stay in the list, so a record
  // loaded twice makes the forms differ.
  for (const auto& r : records) out.push_back(ToFrontCoreJson(*r));
  std::sort(out.begin(), out.end());
  return out;
}

// The day most tests start from: two accounts, three positions, two orders and two trades, shared
// between u1 and o'brien. The transfer (through id 11), the delivery and the close all belong to
// o'brien. The row counts expected in the tests follow from these numbers, so a record added here
// changes them. The quote in the name puts every filter by user to the test.
std::shared_ptr<FrontCoreSnap> WholeDay() {
  auto snap = std::make_shared<FrontCoreSnap>();
  snap->accounts.insert(Account("u1", 5000.25));
  snap->accounts.insert(Account("o'brien", 800));
  snap->positions.insert(Position("u1", "SHFE", "rb2501", 4));
  // The same instrument id on another exchange is another position.
  snap->positions.insert(Position("u1", "INE", "rb2501", 7));
  snap->positions.insert(Position("o'brien", "SHFE", "rb2501", 1));
  snap->orders.insert(Order("u1", "o1"));
  snap->orders.insert(Order("o'brien", "o2"));
  snap->trades.insert(Trade("u1", "t1", Offset::OPEN));
  snap->trades.insert(Trade("o'brien", "t2", Offset::CLOSE));
  snap->exec_orders.insert(ExecOrder("u1", "e1", hwlib::future::ExecOrderResultType::NO_EXEC));
  snap->exec_orders.insert(ExecOrder("u1", "e2", hwlib::future::ExecOrderResultType::CANCELED));
  snap->transfers.insert(Transfer(11, 100.5));
  snap->deliveries.insert(Delivery("o'brien"));
  snap->closes.insert(Close("o'brien"));
  return snap;
}

// An opening row that an earlier version wrote with the day before's exercise money (already in
// its pre_balance) opens the day without it; the settled rows keep theirs.
TEST_P(FrontStoreTest, AnOpeningRowOpensWithoutTheDayBeforesExerciseMoney) {
  auto day = std::make_shared<FrontCoreSnap>();
  auto account = Account("u1", 99950);
  account->option_exec_commission = 50;
  account->option_exec_profit = 30;
  day->accounts.insert(account);
  std::string err;
  // Both saves take the same snapshot, exercise money included, so any difference between the two
  // loads comes from how the store treats an opening row and a settled one.
  ASSERT_TRUE(service().SaveInitSnap(kDay, day, &err)) << err;
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, day, &err)) << err;
  auto init = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadInitSnap(kDay, init, &err)) << err;
  ASSERT_EQ(init->accounts.size(), 1u);
  EXPECT_EQ((*init->accounts.begin())->option_exec_commission, 0);
  EXPECT_EQ((*init->accounts.begin())->option_exec_profit, 0);
  // Still 99950 - 10.25 = 99939.75: clearing the exercise money must not take it out of
  // pre_balance a second time.
  EXPECT_EQ((*init->accounts.begin())->pre_balance, account->pre_balance);
  auto settled = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnap(kDay, settled, &err)) << err;
  ASSERT_EQ(settled->accounts.size(), 1u);
  EXPECT_EQ((*settled->accounts.begin())->option_exec_commission, 50);
  EXPECT_EQ((*settled->accounts.begin())->option_exec_profit, 30);
}

// Saves one day as opening, as settlement and once more for a single trader, then reads it back
// through each of the loads. The order matters: the monitor's save comes last, so the counts
// further down also prove that it replaced o'brien's rows and did not add to them.
TEST_P(FrontStoreTest, AWholeTradingDayComesBackFieldByField) {
  auto day = WholeDay();
  std::string err;
  ASSERT_TRUE(service().SaveInitSnap(kDay, day, &err)) << err;
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, day, &err)) << err;
  auto obrien = NewTrader(11, "o'brien");
  // The monitor's save writes the listed trader's records only, whatever else the snapshot holds.
  ASSERT_TRUE(service().SaveSettlementSnapByMonitor(kDay, day, obrien, &err)) << err;

  auto init = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadInitSnap(kDay, init, &err)) << err;
  EXPECT_EQ(Forms(init->accounts), Forms(day->accounts));
  EXPECT_EQ(Forms(init->positions), Forms(day->positions));
  // The opening save was handed orders as well, but an opening snapshot loads without them.
  EXPECT_TRUE(init->orders.empty());

  auto settled = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnap(kDay, settled, &err)) << err;
  EXPECT_EQ(Forms(settled->accounts), Forms(day->accounts));
  EXPECT_EQ(Forms(settled->positions), Forms(day->positions));
  // u1 holds rb2501 on SHFE and on INE, and o'brien holds it on SHFE. Grouping by instrument id
  // alone would merge u1's two into one and give 2 here.
  ASSERT_EQ(settled->positions.size(), 3u) << "positions group by user key and full symbol";
  EXPECT_EQ(Forms(settled->orders), Forms(day->orders));
  EXPECT_EQ(Forms(settled->trades), Forms(day->trades));
  // Two snapshot types * 3 positions * 4 rows = 24. Had the monitor's save appended its rows,
  // there would be 28.
  EXPECT_EQ(Count("PositionSnap"), 2 * 3 * 4u) << "four rows per position, INIT and SETTLE";
  EXPECT_EQ(Count("OrderLog"), 2u) << "the settlement logs every order once";

  auto monitor = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnapForMonitor(kDay, monitor, {obrien}, &err)) << err;
  ASSERT_EQ(monitor->accounts.size(), 1u);
  EXPECT_EQ(std::string((*monitor->accounts.begin())->user_key), "o'brien");
  EXPECT_EQ(monitor->positions.size(), 1u);
  // Comparing with the whole day's transfers and deliveries works because all of them belong to
  // o'brien.
  EXPECT_EQ(Forms(monitor->transfers), Forms(day->transfers));
  EXPECT_EQ(Forms(monitor->deliveries), Forms(day->deliveries));
  // The closes are checked in their table, against the record they were saved from.
  auto closes = All<DbCloseLog>();
  ASSERT_EQ(closes.size(), 1u);
  const auto& c = **day->closes.begin();
  EXPECT_EQ(closes[0].user_key, "o'brien");
  EXPECT_EQ(closes[0].weight, 20);
  EXPECT_EQ(closes[0].open_trading_day, c.open_trading_day);
  EXPECT_EQ(closes[0].close_timestamp, c.close_timestamp);
  EXPECT_EQ(closes[0].close_profit, 2000);

  std::vector<DbExecOrder> exec;
  // u1 has two exercise orders on this day, e1 as NO_EXEC and e2 as CANCELED, so a missing filter
  // on the result would return both.
  ASSERT_TRUE(service().GetExecOrders(kDay, {NewTrader(1, "u1")}, &exec, &err)) << err;
  ASSERT_EQ(exec.size(), 1u) << "only NO_EXEC rows";
  EXPECT_EQ(exec[0].exec_order_id, "e1");
  EXPECT_EQ(exec[0].exchange_exec_order_sysid, "sys-e1");
  EXPECT_EQ(exec[0].insert_date_time, 1735776000 * kSecond);

  // Per-trader loads see only the listed users; an empty list loads nothing and is true.
  auto one = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnapForTraders(kDay, one, {obrien}, &err)) << err;
  EXPECT_EQ(one->orders.size(), 1u);
  EXPECT_EQ(one->trades.size(), 1u);
  auto none = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnapForTraders(kDay, none, {}, &err));
  // The day holds two accounts, so an empty list taken as "no filter" would show up here.
  EXPECT_TRUE(none->accounts.empty());
}

// The steps build on each other: the order is logged first because the trade log looks up its
// tags, and the close log then uses the same trade. Saving the trade before the order would leave
// it without tags.
TEST_P(FrontStoreTest, LogRowsCarryTheirWorkedNumbers) {
  std::string err;
  const auto order = Order("u1", "o1");
  ASSERT_TRUE(service().SaveOrderLog(kDay, order, &err)) << err;
  auto odd = Order("u1", "o2");
  odd->volume_left = 12;  // more left than ordered: stored as it is, negative traded figures
  ASSERT_TRUE(service().SaveOrderLog(kDay, odd, &err)) << err;
  std::vector<DbOrderLog> logs;
  ASSERT_TRUE(service().LoadOrderLog(kDay, "u1", &logs, &err)) << err;
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].order_id, "o1") << "write order";
  // 10 ordered - 4 left = 6 traded; times the multiplier 5 this gives weights of 50, 20 and 30.
  EXPECT_EQ((std::vector<long>{logs[0].volume_trade, logs[0].weight_origin, logs[0].weight_left,
                               logs[0].weight_trade}),
            (std::vector<long>{6, 50, 20, 30}));
  // 10 - 12 = -2, and -2 * 5 = -10: the figures are not clamped at zero.
  EXPECT_EQ(logs[1].volume_trade, -2);
  EXPECT_EQ(logs[1].weight_trade, -10);

  // The trade log takes its order's logged tags, not the trade's own.
  auto trade = Trade("u1", "t1", Offset::CLOSE);
  trade->tags = {"own"};
  ASSERT_TRUE(service().SaveTradeLog(kDay, trade, &err)) << err;
  auto orphan = Trade("u1", "t2", Offset::OPEN);
  // Without an exchange order id the trade links to no order. It must be logged all the same, with
  // empty tags, even though the same user has logged orders.
  orphan->exchange_order_id.clear();
  ASSERT_TRUE(service().SaveTradeLog(kDay, orphan, &err)) << err;
  std::vector<DbTradeLog> trades;
  ASSERT_TRUE(service().LoadTradeLog(kDay, "u1", &trades, &err)) << err;
  ASSERT_EQ(trades.size(), 2u);
  // The weight is volume 3 * multiplier 10. The trade has no close logs attached yet, and its
  // profit is stored as 0.
  EXPECT_EQ(trades[0].weight, 30);
  EXPECT_EQ(trades[0].close_profit, 0);
  EXPECT_EQ(trades[0].tags, order->tags);
  EXPECT_TRUE(trades[1].tags.empty());

  // A BUY closing two lots: two SELL rows with the trade's price and one close timestamp.
  for (const auto& [lot, volume] : std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}) {
    auto entry = std::make_shared<hwlib::future::CloseLog>();
    entry->open_exchange_trade_id = lot;
    entry->volume = volume;
    entry->open_trading_day = 20241231;
    entry->hedge_flag = PositionHedgeType::SPECULATION;
    // The profit grows with the volume, 10.5 for lot a and 21 for lot b, so the stored rows can be
    // told apart. The volumes 1 + 2 add up to the trade's 3.
    entry->close_profit = 10.5 * volume;
    trade->close_logs.push_back(entry);
  }
  ASSERT_TRUE(service().SaveCloseLog(kDay, trade, &err)) << err;
  auto closes = All<DbCloseLog>();
  ASSERT_EQ(closes.size(), 2u);
  // The lots carry no close price, close day or tags of their own: price and day must come from
  // the trade and the save, the tags from the logged order. Weights are 10 * 1 and 10 * 2.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(closes[i].direction, Direction::SELL);
    EXPECT_EQ(closes[i].close_price, 3500.25);
    EXPECT_EQ(closes[i].close_timestamp, closes[0].close_timestamp);
    EXPECT_EQ(closes[i].close_trading_day, kDay);
    EXPECT_EQ(closes[i].weight, 10L * closes[i].volume);
    EXPECT_EQ(closes[i].tags, order->tags);
  }
  EXPECT_EQ(closes[1].open_exchange_trade_id, "b");
  EXPECT_EQ(closes[1].close_profit, 21);

  // An offset that cannot close anything, with the exact message the caller gets for it.
  struct Refused {
    Offset offset;
    const char* message;
  };
  for (const auto& c : {Refused{Offset(0), "开平标志无效"}, Refused{Offset::OPEN, "开仓没有平仓记录"}}) {
    auto bad = Trade("u1", "t3", c.offset);
    // The refused trades do carry lots, so the refusal comes from the offset and not from an empty
    // list.
    bad->close_logs = trade->close_logs;
    std::string why;
    EXPECT_FALSE(service().SaveCloseLog(kDay, bad, &why));
    EXPECT_EQ(why, c.message);
    // A caller may pass no error string; the failing path must cope with null.
    EXPECT_FALSE(service().SaveCloseLog(kDay, bad, nullptr));
  }
  // A closing trade without lots is a success that writes nothing. The count of 2 also shows that
  // the refused trades left no rows behind.
  auto no_lots = Trade("u1", "t4", Offset::CLOSE_TODAY);
  EXPECT_TRUE(service().SaveCloseLog(kDay, no_lots, &err));
  EXPECT_EQ(Count("CloseLog"), 2u);
}

// The day's highest numbers of every user, one grouped read per table: each user's as its own
// read gives it; users with no row of the day are absent, another day's rows count for nothing,
// and a table that cannot be read fails the read with nothing handed out.
TEST_P(FrontStoreTest, TheDaysHighestNumbersOfEveryUserComeInOneRead) {
  // One log row to write: trade chooses the table, and index becomes order_int or trade_int. The
  // cases are a user with both kinds and a higher number on the next day (u1), one with orders
  // alone (u2), one with trades alone (u3) and one with no row of the day (u4).
  struct Logged {
    const char* user;
    int day;
    bool trade;
    int index;
  } logged[] = {{"u1", kDay, false, 2}, {"u1", kDay, false, 5}, {"u1", kDay, true, 7}, {"u1", kDay + 1, true, 9},
                {"u2", kDay, false, 3}, {"u3", kDay, true, 4},  {"u4", kDay + 1, false, 1}};
  std::string err;
  for (const Logged& l : logged) {
    if (l.trade) {
      auto trade = Trade(l.user, std::to_string(l.index), Offset::OPEN);
      trade->trade_int = l.index;
      ASSERT_TRUE(service().SaveTradeLog(l.day, trade, &err)) << err;
    } else {
      auto order = Order(l.user, std::to_string(l.index));
      order->order_int = l.index;
      ASSERT_TRUE(service().SaveOrderLog(l.day, order, &err)) << err;
    }
  }
  std::map<std::string, DBFrontCore::MaxIndex> read;
  ASSERT_TRUE(service().LoadMaxIndexes(kDay, &read, &err)) << err;
  std::map<std::string, std::pair<int, int>> got;
  for (const auto& [user, max] : read) got[user] = {max.order, max.trade};
  // -1 stands for "no row of this kind today". u1's trade number is 7 and not 9, because the 9
  // belongs to the next day.
  EXPECT_EQ(got, (std::map<std::string, std::pair<int, int>>{{"u1", {5, 7}}, {"u2", {3, -1}}, {"u3", {-1, 4}}}));
  for (const char* user : {"u1", "u2", "u3", "u4"}) {
    // Starting at 0 and not at -1 means the single-user read has to set the -1 itself for u2's
    // trades and u3's orders.
    int order = 0;
    int trade = 0;
    ASSERT_TRUE(service().LoadMaxIndex(kDay, user, &order, &trade, &err)) << err;
    const DBFrontCore::MaxIndex none;
    // The count comes first because read[user] would insert an entry for u4, and the size check at
    // the end expects three users.
    const auto& max = read.count(user) ? read[user] : none;
    EXPECT_EQ(std::make_pair(max.order, max.trade), std::make_pair(order, trade)) << user;
  }
  EXPECT_EQ(read["u1"].Max(), 7);

  // The order log stays readable, so one of the two grouped reads can still succeed; the call must
  // fail as a whole. PostgreSQL takes the mixed-case name in double quotes, SQLite in brackets.
  ASSERT_TRUE(t_->Exec(pg() ? "DROP TABLE \"TradeLog\"" : "DROP TABLE [TradeLog]", nullptr, &err)) << err;
  err.clear();
  EXPECT_FALSE(service().LoadMaxIndexes(kDay, &read, &err));
  EXPECT_FALSE(err.empty());
  // The map still holds the three users of the earlier read: a failed read neither clears nor
  // half-fills it.
  EXPECT_EQ(read.size(), 3u) << "unchanged";
}

TEST_P(FrontStoreTest, AFailureInsideADaySnapshotKeepsThePreviousRows) {
  auto day = WholeDay();
  std::string err;
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, day, &err)) << err;
  // Taken before the failing save, so the checks below compare with what the first save really
  // stored.
  const size_t orders = Count("Order"), accounts = Count("AccountSnap"), positions = Count("PositionSnap");

  // The position insert comes after the order, trade and account replacements.
  RefuseInserts("PositionSnap");
  // The second snapshot has no orders or trades, so saving it deletes the day's orders before it
  // reaches the positions. Only a rollback of the whole save brings them back.
  auto changed = std::make_shared<FrontCoreSnap>();
  changed->accounts.insert(Account("u1", 1));
  changed->accounts.insert(Account("o'brien", 2));
  changed->positions.insert(Position("u1", "SHFE", "rb2501", 9));
  changed->positions.insert(Position("o'brien", "SHFE", "rb2501", 9));
  EXPECT_FALSE(service().SaveSettlementSnap(kDay, changed, &err));
  // The database's own message must reach the caller.
  EXPECT_NE(err.find("refused"), std::string::npos) << err;
  EXPECT_EQ(Count("Order"), orders) << "an empty order set deleted nothing in the end";
  EXPECT_EQ(Count("AccountSnap"), accounts);
  EXPECT_EQ(Count("PositionSnap"), positions);
  // Counts alone would not be enough: the changed snapshot also has two accounts, so a kept
  // replacement shows only in the contents, with balances of 1 and 2.
  auto loaded = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnap(kDay, loaded, &err)) << err;
  EXPECT_EQ(Forms(loaded->accounts), Forms(day->accounts));
  EXPECT_EQ(Forms(loaded->orders), Forms(day->orders));

  // Per-trader and monitor saves are all-or-nothing too.
  EXPECT_FALSE(service().SaveSettlementSnapForTraders(kDay, changed, {NewTrader(1, "u1")}, &err));
  EXPECT_FALSE(service().SaveSettlementSnapByMonitor(kDay, changed, NewTrader(11, "o'brien"), &err));
  EXPECT_EQ(Count("AccountSnap"), accounts);
  EXPECT_EQ(Count("PositionSnap"), positions);
}

// Two kinds of "empty" are kept apart: an empty collection replaces what is stored for its day and
// users, while an empty list of traders touches nothing.
TEST_P(FrontStoreTest, EmptyCollectionsReplaceAndEmptyListsWriteNothing) {
  auto day = WholeDay();
  std::string err;
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, day, &err)) << err;
  ASSERT_TRUE(service().SaveSettlementSnap(kDay + 1, day, &err)) << err;
  // A day without orders or trades is a day: its rows go, the other day's stay.
  auto quiet = std::make_shared<FrontCoreSnap>();
  quiet->accounts = day->accounts;
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, quiet, &err)) << err;
  // Two days with two orders each made four rows; the quiet day's two are gone and the next day's
  // two remain.
  EXPECT_EQ(Count("Order"), 2u);
  EXPECT_EQ(Count("Trade"), 2u);
  // The log is not replaced with the day: 2 + 2 rows from the first two saves, and none from the
  // quiet one.
  EXPECT_EQ(Count("OrderLog"), 4u) << "an empty order set appends no log rows";
  auto loaded = std::make_shared<FrontCoreSnap>();
  ASSERT_TRUE(service().LoadSettlementSnap(kDay, loaded, &err)) << err << " accounts without positions load";
  EXPECT_EQ(loaded->accounts.size(), 2u);
  EXPECT_TRUE(loaded->positions.empty());
  auto nothing = std::make_shared<FrontCoreSnap>();
  EXPECT_TRUE(service().LoadInitSnap(kDay + 5, nothing, &err)) << "an empty day is no failure";
  EXPECT_TRUE(nothing->accounts.empty());

  // Empty trader lists: no statement at all, even with a refusing table.
  RefuseInserts("AccountSnap");
  EXPECT_TRUE(service().SaveInitSnapForTraders(kDay, day, {}, &err));
  EXPECT_TRUE(service().SaveSettlementSnapForTraders(kDay, day, {}, &err));

  // Empty replacements of the monitor logs delete the listed users' rows only.
  std::string e2;
  auto obrien = NewTrader(11, "o'brien");
  ASSERT_TRUE(service().SaveTransferLogsForTraders(day->transfers, kDay, {11}, &e2)) << e2;
  ASSERT_TRUE(service().SaveDeliveryLogsForTraders(day->deliveries, kDay, {"o'brien"}, &e2)) << e2;
  ASSERT_TRUE(service().SaveCloseLogsForTraders(day->closes, kDay, {"o'brien"}, &e2)) << e2;
  // u1 and trader 12 have no rows here, so these calls should change nothing. A delete that forgot
  // its user filter would take o'brien's rows, which the counts below would show.
  ASSERT_TRUE(service().SaveDeliveryLogsForTraders({}, kDay, {"u1"}, &e2)) << e2;
  ASSERT_TRUE(service().SaveCloseLogsForTraders({}, kDay, {"u1"}, &e2)) << e2;
  ASSERT_TRUE(service().SaveTransferLogsForTraders({}, kDay, {12}, &e2)) << e2;
  EXPECT_EQ(Count("DeliveryLog"), 1u);
  EXPECT_EQ(Count("CloseLog"), 1u);
  std::vector<TransferRecord> transfers;
  ASSERT_TRUE(service().LoadTransferLogsForTraders(kDay, {obrien}, &transfers, &e2)) << e2;
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].amount, 100.5);
  // The same empty replacement, now for the user who owns the row, does delete it.
  ASSERT_TRUE(service().SaveDeliveryLogsForTraders({}, kDay, {"o'brien"}, &e2)) << e2;
  EXPECT_EQ(Count("DeliveryLog"), 0u);
}

// In-day saves pile up under one day, so a load has to pick the newest save and ignore the older
// ones, including for tables in which the newest save has nothing.
TEST_P(FrontStoreTest, InDayLoadsTakeOnlyTheLatestSave) {
  std::string err;
  auto first = std::make_shared<FrontCoreSnap>();
  first->accounts.insert(Account("u1", 100));
  first->positions.insert(Position("u1", "SHFE", "rb2501", 4));
  ASSERT_TRUE(service().SaveInDaySnap(kDay, first, &err)) << err;
  auto second = std::make_shared<FrontCoreSnap>();
  second->accounts.insert(Account("u1", 200));  // the position was closed in between
  ASSERT_TRUE(service().SaveInDaySnap(kDay, second, &err)) << err;
  EXPECT_EQ(Count("AccountSnap"), 2u) << "in-day saves append";

  SnapType<LmAccount> accounts;
  ASSERT_TRUE(service().LoadAccountSnap(kDay, SnapClass::INDAY, &accounts, &err)) << err;
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ((*accounts.begin())->balance, 200);
  SnapType<LmPosition> positions;
  // Starts as true so that the call itself must set it to false.
  bool found = true;
  // This filter matches the first save's position as well. Leaving it out is the load's work for
  // INDAY; returning it would bring a closed position back.
  ASSERT_TRUE(service().LoadPositions(Where::Eq("trading_day", kDay) && Where::Eq("snap_type", std::string("INDAY")),
                                      SnapClass::INDAY, &positions, &found, &err))
      << err;
  EXPECT_FALSE(found) << "the latest save holds no position";
}

TEST_P(FrontStoreTest, PerTraderTradesChangeTheCallersRowsOnlyAfterCommit) {
  std::string err;
  auto day = WholeDay();
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, day, &err)) << err;
  auto u1 = NewTrader(1, "u1");
  std::vector<DbTrade> rows;
  ASSERT_TRUE(service().GetTradesForTraders(kDay, {u1}, &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 1u);
  rows[0].close_profit = 42.5;
  // A marker value: the save stamps a fresh time into the caller's rows, and anything above 1
  // proves that it did.
  rows[0].timestamp = 1;
  ASSERT_TRUE(service().SaveTradesForTraders(kDay, {u1}, &rows, &err)) << err;
  EXPECT_GT(rows[0].timestamp, 1);
  std::vector<DbTrade> again;
  ASSERT_TRUE(service().GetTradesForTraders(kDay, {u1}, &again, &err)) << err;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].close_profit, 42.5);
  EXPECT_EQ(Count("Trade"), 2u) << "the other user's trade stays";

  RefuseInserts("Trade");
  // The marker is set again because the successful save above overwrote it. If the rows were
  // stamped before the commit, the failed save would leave a new time here.
  rows[0].timestamp = 1;
  EXPECT_FALSE(service().SaveTradesForTraders(kDay, {u1}, &rows, &err));
  EXPECT_EQ(rows[0].timestamp, 1) << "a rolled-back replacement leaves the caller's rows";
  EXPECT_EQ(Count("Trade"), 2u);
}

TEST_P(FrontStoreTest, InstrumentSnapshotAndPositionArchive) {
  std::string err;
  auto md = std::make_shared<testing::FakeMdService>();
  std::map<std::string, std::shared_ptr<const hwlib::md::Instrument>> instruments;
  // Three instruments but two products, rb and cu, so the snapshot should hold two rows.
  instruments["SHFE.rb2501"] = md->Add("SHFE", "rb2501", hwlib::md::ProductClass::FUTURE, 10);
  instruments["SHFE.rb2505"] = md->Add("SHFE", "rb2505", hwlib::md::ProductClass::FUTURE, 10);
  instruments["SHFE.cu2501"] = md->Add("SHFE", "cu2501", hwlib::md::ProductClass::FUTURE, 5);
  // The save asks this callback for a product's category names. cu has none, which must be stored
  // as an empty list and not treated as an error.
  auto names = [](const std::string& product) {
    return product == "rb" ? std::vector<std::string>{"黑色", "建材"} : std::vector<std::string>{};
  };
  ASSERT_TRUE(service().SaveInstrumentSnap(instruments, names, &err)) << err;
  auto rows = All<DbInstrumentSnap>();
  ASSERT_EQ(rows.size(), 2u) << "one row per product";
  std::map<std::string, std::vector<std::string>> by_product;
  for (const auto& r : rows) by_product[r.product_id] = r.category_chinese;
  EXPECT_EQ(by_product["rb"], (std::vector<std::string>{"黑色", "建材"}));
  EXPECT_TRUE(by_product["cu"].empty());
  RefuseInserts("InstrumentSnap");
  EXPECT_FALSE(service().SaveInstrumentSnap(instruments, names, &err));
  EXPECT_EQ(Count("InstrumentSnap"), 2u) << "a failed save keeps the previous snapshot";

  auto obrien = NewTrader(11, "o'brien");
  EXPECT_TRUE(service().ArchivePositionSnap({obrien}, kDay, &err)) << "nothing to archive is no failure";
  EXPECT_EQ(Count("PositionDeliveryDetail"), 0u);
  auto day = WholeDay();
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, day, &err)) << err;
  ASSERT_TRUE(service().ArchivePositionSnap({obrien}, kDay, &err)) << err;
  // o'brien's one position makes four rows; u1's two positions were not asked for and stay out.
  EXPECT_EQ(Count("PositionDeliveryDetail"), 4u);
  auto archived = All<DbPositionDeliveryDetail>();
  EXPECT_EQ(archived[0].user_key, "o'brien");
  EXPECT_EQ(archived[0].snap_type, SnapClass::SETTLE);
  // Saving the day again replaces the settled rows the archive was copied from. The second archive
  // call must still see the day as archived and succeed without adding rows, or the count would be
  // 8.
  ASSERT_TRUE(service().SaveSettlementSnap(kDay, std::make_shared<FrontCoreSnap>(*day), &err)) << err;
  ASSERT_TRUE(service().ArchivePositionSnap({obrien}, kDay, &err));
  EXPECT_EQ(Count("PositionDeliveryDetail"), 4u) << "an archive is written once";
}

TEST_P(FrontStoreTest, AFailedSelectIsToldApartFromAnEmptyDay) {
  std::string err;
  ASSERT_TRUE(t_->Exec(pg() ? "DROP TABLE \"PositionSnap\"" : "DROP TABLE [PositionSnap]", nullptr, &err)) << err;
  auto day = WholeDay();
  auto snap = std::make_shared<FrontCoreSnap>();
  // The accounts are saved on their own because a whole-day save would need the dropped table.
  ASSERT_TRUE(service().SaveAccountSnap(day->accounts, kDay, 1, SnapClass::INIT, &err)) << err;
  err.clear();
  EXPECT_FALSE(service().LoadInitSnap(kDay, snap, &err));
  EXPECT_FALSE(err.empty());
  // The load fills the caller's snapshot as it goes, so after a false result it may hold part of a
  // day and must not be taken for a whole one.
  EXPECT_EQ(snap->accounts.size(), 2u) << "the accounts read before the failure stay";
  ASSERT_TRUE(t_->Exec(pg() ? "DROP TABLE \"Order\"" : "DROP TABLE [Order]", nullptr, &err)) << err;
  EXPECT_FALSE(LoadDbOrders(t_->db(), Where::Eq("trading_day", kDay), &snap->orders, &err));
}

// A history write and a day end's closing rows whose COMMIT's answer was held while PostgreSQL
// stopped for longer than the bound: each fails with its outcome unknown; asked once PostgreSQL
// is back, each is found stored and not written again (the history rows that came since are).
TEST(FrontStoreOutcome, WritesWhoseOutcomeStayedUnknownAreStoredOnce) {
  // Runs outside the two-back-end suite, because it needs a PostgreSQL server it can stop and
  // start; without one the test is skipped.
  db::testing::PgInfo info;
  if (!db::testing::ReadPgInfo(&info)) GTEST_SKIP() << "no PostgreSQL cluster";
  // A cluster of the test's own (stopped and started), on a short path for its socket's name.
  server_test::PgCluster cluster("/tmp/lm_pgo_" + std::to_string(getpid()));
  ASSERT_NE(cluster.Port(), 0) << cluster.Log();
  ASSERT_EQ(cluster.Value("postgres", "CREATE DATABASE outcomes"), "ok");
  // The store connects through the relay, which can hold back an answer, while the checks ask the
  // cluster directly and so see what was really stored.
  server_test::PgRelay relay(cluster.Port());
  ASSERT_NE(relay.Port(), 0);
  jotlog::Logger logger;
  std::string err;
  auto db = DBAccess::UsePostgres("127.0.0.1", std::to_string(relay.Port()), "postgres", "", "outcomes", logger, &err);
  ASSERT_TRUE(db) << err;
  ASSERT_TRUE(db::InitSchema(*db, &err)) << err;
  // A short bound makes the store give up on the stopped server soon, well within the 120 seconds
  // allowed below.
  db->SetWaitBound(std::chrono::seconds(1));
  DBFrontCore store(db);
  auto logged = [&](const std::string& order_id) {
    return cluster.Value("outcomes", "SELECT count(*) FROM \"OrderLog\" WHERE order_id = '" + order_id + "'");
  };
  // Holds the COMMIT's answer of the write that names marker while PostgreSQL stops for longer
  // than the write asks about its outcome; whether the write succeeded.
  auto held = [&](const std::string& marker, const std::function<bool(std::string*)>& write, std::string* why) {
    // Armed before the write starts, or the COMMIT could pass through unheld. The write runs on
    // its own thread because it blocks while this one stops the server.
    relay.HoldCommitAnswer(marker);
    auto done = std::async(std::launch::async, [&] { return write(why); });
    // Stopping the server before the COMMIT went out would test a plain failure, with nothing
    // stored, and not an unknown outcome.
    EXPECT_TRUE(hwlib::test::WaitUntil([&] { return relay.CommitCut(); })) << "no COMMIT went out";
    EXPECT_TRUE(cluster.Stop());
    EXPECT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // The result is taken before the server starts again, so the write has to give up while nobody
    // can tell it the outcome.
    const bool ok = done.get();
    EXPECT_TRUE(cluster.Start());
    return ok;
  };

  DBFrontCore::HistoryRows rows;
  rows.orders.push_back(DBFrontCore::OrderLogRow(kDay, *Order("u1", "held"), kSecond));
  rows.trades.push_back(DBFrontCore::TradeLogRow(kDay, *Trade("u1", "t-held", Offset::OPEN), {}, kSecond));
  EXPECT_FALSE(held("TradeLog", [&](std::string* why) { return store.SaveHistory(&rows, why); }, &err));
  EXPECT_NE(err.find("unknown"), std::string::npos) << err;
  // The id of the transaction in doubt stays with the rows, so the next SaveHistory on them can
  // ask whether it was committed.
  EXPECT_NE(rows.unknown.xid, 0);
  // A new row joins the batch in doubt. The retry must write this one and skip the two already
  // stored.
  rows.orders.push_back(DBFrontCore::OrderLogRow(kDay, *Order("u1", "later"), kSecond));
  ASSERT_TRUE(store.SaveHistory(&rows, &err)) << err;
  EXPECT_TRUE(rows.empty());
  // "2" would mean the held row was written again, "0" that it was lost.
  EXPECT_EQ(logged("held"), "1");
  EXPECT_EQ(logged("later"), "1");
  EXPECT_EQ(cluster.Value("outcomes", "SELECT count(*) FROM \"TradeLog\""), "1");

  auto snap = std::make_shared<FrontCoreSnap>();
  snap->orders.insert(Order("u2", "closing"));
  // The snapshot holds one order and no trades, so OrderLog is the table whose COMMIT is held.
  EXPECT_FALSE(held("OrderLog", [&](std::string* why) { return store.SaveSettledStatus(kDay, snap, why); }, &err));
  EXPECT_NE(err.find("unknown"), std::string::npos) << err;
  // The caller just repeats the call with the same snapshot; finding the earlier rows is left to
  // the store.
  ASSERT_TRUE(store.SaveSettledStatus(kDay, snap, &err)) << err;
  EXPECT_EQ(logged("closing"), "1");
}

// Runs the whole FrontStoreTest suite on SQLite and on PostgreSQL. The back end's name becomes
// part of the test name, so a failure shows which one it came from.
INSTANTIATE_TEST_SUITE_P(Backends, FrontStoreTest, ::testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         [](const auto& info) { return db::testing::BackendName(info.param); });

}  // namespace
}  // namespace lm
