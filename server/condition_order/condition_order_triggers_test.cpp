// Triggers with a mocked clock and set quotes, and the touched-order processor.
#include <gtest/gtest.h>

#include <algorithm>

#include "condition_order/condition_order_test_fixture.h"
#include "condition_order/touched_processor.h"
#include "front_core/lm_records.h"
#include "trade_core/order_index_table.h"
#include "trade_core/trade_paths_util.h"

namespace lm {
namespace {

using co_testing::BookFixture;
using co_testing::LocalSeconds;
using co_testing::RecordingTradeCore;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderTimeCondition;

// The number a goes into the price, the left end of the range and the break-even price at once, so
// one helper serves price, price_range and break_even conditions; b matters only as the right end
// of a range. The id MA405 is placed on CZCE and any other id on SHFE, so the symbols come out as
// CZCE.MA405 and SHFE.rb2405.
ContingentCondition PriceCondition(EContingentType type, double a, double b = 0,
                                   EPriceRelationType rel = EPriceRelationType::G,
                                   EOrderDirection dir = EOrderDirection::BUY, const std::string& id = "rb2405") {
  ContingentCondition c;
  c.contingent_type = type;
  c.exchange_id = id == "MA405" ? "CZCE" : "SHFE";
  c.instrument_id = id;
  c.contingent_price = a;
  c.price_relation = rel;
  c.contingent_price_range_left = a;
  c.contingent_price_range_right = b;
  c.break_even_price = a;
  c.break_even_direction = dir;
  return c;
}

// The limit price is 3600 whatever the price type, so a test that expects another price, such as
// 3200 for a MARKET sell, shows that the type and not this field decided it. The offset is left at
// its default, which OpeningPrices expects to come out as OPEN.
ContingentOrder Place(EPriceType price_type = EPriceType::LIMIT, EOrderDirection dir = EOrderDirection::BUY) {
  ContingentOrder o;
  o.exchange_id = "SHFE";
  o.instrument_id = "rb2405";
  o.direction = dir;
  o.volume = 1;
  o.price_type = price_type;
  o.limit_price = 3600;
  return o;
}

// Tests of the book's triggers. Each puts orders into a freshly loaded book, moves the clock or
// the rb_ and ma_ quotes, and then either calls one check directly or goes through RunOnce. The
// outcome is read from the order's status, and for placed orders also from what trade_ and
// session_ recorded.
class Triggers : public BookFixture {
 protected:
  void SetUp() override {
    BookFixture::SetUp();
    book = LoadBook();
  }
  // Puts a live order straight into the book (bypassing the insert check).
  void Put(const std::string& id, std::vector<ContingentCondition> conditions,
           ELogicOperator logic = ELogicOperator::AND, std::vector<ContingentOrder> orders = {Place()}) {
    // A fresh order replaces one already stored under the same id, with its status and touched
    // marks back at their defaults. The loops below rely on this when they reuse one id for case
    // after case. The status is not set, so the default has to be live, or the index would pass
    // the order over.
    ConditionOrder o;
    o.order_id = id;
    o.trading_day = 20240401;
    o.condition_list = std::move(conditions);
    o.conditions_logic_oper = logic;
    o.order_list = std::move(orders);
    book->MutableCurrent().condition_orders[id] = o;
    // The map was changed directly, so the index has to be rebuilt by hand; without it the checks
    // would not find the order. The rebuild also sets judge_all_, which makes the next RunOnce
    // judge the whole book even though no quote was announced.
    book->BuildConditionOrderIndex();
  }
  EConditionOrderStatus Status(const std::string& id) { return book->Current().condition_orders.at(id).status; }
  std::unique_ptr<ConditionOrderUserTask> book;
};

TEST_F(Triggers, TimeWindowIsTheHundredSecondsFromItsTime) {
  const int64_t t = LocalSeconds(2024, 4, 1, 10, 30);
  struct Case {
    int64_t now;
    bool touched;
  };
  // Both edges are probed. The order is touched at t and still at t + 99, but not at t - 1 or t +
  // 100, so the window includes its start and excludes its end. An order first checked 100 seconds
  // late is left alone rather than fired late.
  for (const Case& c : {Case{t - 1, false}, Case{t, true}, Case{t + 50, true}, Case{t + 99, true},
                        Case{t + 100, false}}) {
    SCOPED_TRACE(c.now - t);
    ContingentCondition cond;
    cond.contingent_type = EContingentType::time;
    cond.exchange_id = "SHFE";
    cond.instrument_id = "rb2405";
    cond.contingent_time = static_cast<int32_t>(t);
    // Putting "t" again gives a live order for this case, so a touch from the case before cannot
    // pass for one here.
    Put("t", {cond});
    SetNow(c.now);
    book->OnCheckTime();
    EXPECT_EQ(Status("t") == EConditionOrderStatus::touched, c.touched);
  }
}

TEST_F(Triggers, PriceRangeAndBreakEvenTables) {
  using T = EContingentType;
  using R = EPriceRelationType;
  struct Case {
    const char* name;
    ContingentCondition cond;
    // The quotes are fed one after another with a price check after each, and the status is
    // compared only after the last. Break-even conditions need such a sequence, because one quote
    // arms them and a later one touches them.
    std::vector<double> prices;
    bool touched;
  };
  // G and L are strict while GE and LE include the price itself, and a range includes both ends. A
  // break-even buy at 100 is armed by 101 and touched when the price is back at 100. With 99 then
  // 100 it was never armed, and with 101 then 102 it is armed but has not come back. The sell rows
  // mirror this. A NaN quote must touch nothing, even under LE.
  const std::vector<Case> cases = {
      {"G at 100.5", PriceCondition(T::price, 100, 0, R::G), {100.5}, true},
      {"G at 100", PriceCondition(T::price, 100, 0, R::G), {100}, false},
      {"GE at 100", PriceCondition(T::price, 100, 0, R::GE), {100}, true},
      {"L at 99.5", PriceCondition(T::price, 100, 0, R::L), {99.5}, true},
      {"LE at 100", PriceCondition(T::price, 100, 0, R::LE), {100}, true},
      {"NaN", PriceCondition(T::price, 100, 0, R::LE), {std::nan("")}, false},
      {"range 95", PriceCondition(T::price_range, 95, 105), {95}, true},
      {"range 105", PriceCondition(T::price_range, 95, 105), {105}, true},
      {"range 94.99", PriceCondition(T::price_range, 95, 105), {94.99}, false},
      {"range 105.01", PriceCondition(T::price_range, 95, 105), {105.01}, false},
      {"BE buy 101,100", PriceCondition(T::break_even, 100), {101, 100}, true},
      {"BE buy 99,100", PriceCondition(T::break_even, 100), {99, 100}, false},
      {"BE buy 101,102", PriceCondition(T::break_even, 100), {101, 102}, false},
      {"BE buy armed and touched in one pass never", PriceCondition(T::break_even, 100), {101}, false},
      {"BE sell 99,100", PriceCondition(T::break_even, 100, 0, R::G, EOrderDirection::SELL), {99, 100}, true},
      {"BE sell 101,100", PriceCondition(T::break_even, 100, 0, R::G, EOrderDirection::SELL), {101, 100}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("p", {c.cond});
    for (double p : c.prices) {
      // Setting the quote and calling OnCheckPrice directly needs no OnQuoteChanged. The quote
      // outlives the case, but the next one sets its own price before its first check.
      rb_->last_price = p;
      book->OnCheckPrice();
    }
    EXPECT_EQ(Status("p") == EConditionOrderStatus::touched, c.touched);
  }
}

TEST_F(Triggers, RunOnceJudgesNewQuotesAndEverythingAfterAChange) {
  Put("p", {PriceCondition(EContingentType::price, 3600, 0, EPriceRelationType::GE)});
  Put("m", {PriceCondition(EContingentType::price, 2600, 0, EPriceRelationType::GE, EOrderDirection::BUY, "MA405")});
  book->RunOnce();  // the whole book once after it changed; nothing met
  rb_->last_price = 3600;
  // This price meets the condition of "m" as well, but it is never announced. "m" can therefore be
  // touched only by a run that judges the whole book, which is what the end of the test looks for.
  ma_->last_price = 2600;
  book->RunOnce();
  EXPECT_EQ(Status("p"), EConditionOrderStatus::live) << "no quote was announced";
  // Only the rb quote is announced for judging. The second symbol belongs to no order in the book,
  // and announcing it must do no harm.
  book->OnQuoteChanged("SHFE.rb2405");
  book->OnQuoteChanged("DCE.unwatched");
  book->RunOnce();
  EXPECT_EQ(Status("p"), EConditionOrderStatus::touched);
  // The touch changed the book: the next run judges every symbol again.
  book->RunOnce();
  EXPECT_EQ(Status("m"), EConditionOrderStatus::touched);
}

TEST_F(Triggers, AndOrAndSymbolsJudgedApart) {
  ContingentCondition a = PriceCondition(EContingentType::price, 3600, 0, EPriceRelationType::GE);
  ContingentCondition b = PriceCondition(EContingentType::price, 2600, 0, EPriceRelationType::GE, EOrderDirection::BUY, "MA405");
  // Both orders carry the same two conditions on two different symbols, so the logic operator is
  // the only thing that can make their outcomes differ.
  Put("and", {a, b}, ELogicOperator::AND);
  Put("or", {a, b}, ELogicOperator::OR);
  rb_->last_price = 3600;  // meets a only; MA stays at 2500
  book->OnCheckPrice();
  EXPECT_EQ(Status("or"), EConditionOrderStatus::touched);
  EXPECT_EQ(Status("and"), EConditionOrderStatus::live);
  // Progress is kept per condition: the rb half is marked as met while the order as a whole stays
  // live. BuildConditionOrderIndex leaves marked conditions out, so after a rebuild such an order
  // waits only for its MA half.
  EXPECT_TRUE(book->Current().condition_orders.at("and").condition_list[0].is_touched);
  EXPECT_FALSE(book->Current().condition_orders.at("and").condition_list[1].is_touched);
  ma_->last_price = 2600;
  book->OnCheckPrice();
  EXPECT_EQ(Status("and"), EConditionOrderStatus::touched);
  // AND of nothing never touches.
  Put("empty", {}, ELogicOperator::AND);
  book->OnCheckPrice();
  book->OnCheckTime();
  EXPECT_EQ(Status("empty"), EConditionOrderStatus::live);
}

TEST_F(Triggers, MarketOpenAuctionRulesAndStatusTable) {
  ContingentCondition open;
  open.contingent_type = EContingentType::market_open;
  open.exchange_id = "SHFE";
  open.instrument_id = "rb2410";  // same product as rb2405
  // The two orders differ only in price type. Market-open conditions are indexed by product, so
  // the status of rb2405 reaches both although their condition names rb2410.
  Put("limit", {open});
  Put("market", {open}, ELogicOperator::AND, {Place(EPriceType::MARKET)});
  ContingentCondition czce = open;
  czce.exchange_id = "CZCE";
  czce.instrument_id = "MA405";
  Put("czce", {czce});
  // In the ordering phase of the auction the limit order is touched and the market order has to
  // wait; it follows once the status is CONTINUOUS.
  book->OnMarketOpen("SHFE.rb2405", hwlib::md::TradeStatus::AUCTION_ORDERING);
  EXPECT_EQ(Status("limit"), EConditionOrderStatus::touched);
  EXPECT_EQ(Status("market"), EConditionOrderStatus::live);
  book->OnMarketOpen("SHFE.rb2405", hwlib::md::TradeStatus::CONTINUOUS);
  EXPECT_EQ(Status("market"), EConditionOrderStatus::touched);
  // On this CZCE instrument the auction status touches the order only while the quote's volume is
  // 0. With a volume of 5 the same call leaves it live, and after the volume is set back to 0 it
  // is touched.
  ma_->volume = 5;
  book->OnMarketOpen("CZCE.MA405", hwlib::md::TradeStatus::AUCTION_ORDERING);
  EXPECT_EQ(Status("czce"), EConditionOrderStatus::live);
  ma_->volume = 0;
  book->OnMarketOpen("CZCE.MA405", hwlib::md::TradeStatus::AUCTION_ORDERING);
  EXPECT_EQ(Status("czce"), EConditionOrderStatus::touched);
  // The product's last status holds price conditions back until trading is continuous.
  EXPECT_FALSE(book->InstrumentLastTradeStatusIsContinousTrading("MA509"));
  // Statuses are kept per product. rb2501 answers with the CONTINUOUS given for rb2405 above, just
  // as MA509 answers with the auction status of MA405. No status was ever given for ag, and a
  // product missing from the table counts as continuous, so its price conditions are not held
  // back.
  EXPECT_TRUE(book->InstrumentLastTradeStatusIsContinousTrading("rb2501"));
  EXPECT_TRUE(book->InstrumentLastTradeStatusIsContinousTrading("ag2406"));
  // The MA quote of 2500 already exceeds 2000, so the price condition itself holds from the start.
  // Only the product's auction status keeps the order live, and the next check after CONTINUOUS
  // touches it.
  Put("ma_price", {PriceCondition(EContingentType::price, 2000, 0, EPriceRelationType::G, EOrderDirection::BUY, "MA405")});
  book->OnCheckPrice();
  EXPECT_EQ(Status("ma_price"), EConditionOrderStatus::live);
  book->OnMarketOpen("CZCE.MA405", hwlib::md::TradeStatus::CONTINUOUS);
  book->OnCheckPrice();
  EXPECT_EQ(Status("ma_price"), EConditionOrderStatus::touched);
}

TEST_F(Triggers, TouchPlacesTheOrdersAndReportsTheOutcome) {
  Put("p", {PriceCondition(EContingentType::price, 3400, 0, EPriceRelationType::G)},
      ELogicOperator::AND, {Place(), Place(EPriceType::MARKET, EOrderDirection::SELL)});
  // The quote already exceeds 3400, so this run touches the order and creates its processors, one
  // for each of the two orders in its list. Placing them is left to the next run.
  book->RunOnce();
  EXPECT_EQ(Status("p"), EConditionOrderStatus::touched);
  ASSERT_EQ(session_->device.size(), 1u);
  EXPECT_EQ(session_->device[0], "CONDITION:您有rb2405的价格条件单触发，点击查看 >>");
  ASSERT_EQ(book->Processors().size(), 2u);
  book->RunOnce();  // both placed
  ASSERT_EQ(trade_->inserts.size(), 2u);
  EXPECT_EQ(trade_->inserts[0].limit_price, 3600);
  EXPECT_EQ(trade_->inserts[0].time_condition, OrderTimeCondition::GFD);
  EXPECT_EQ(trade_->inserts[1].limit_price, 3200);  // MARKET SELL: the lower limit
  EXPECT_EQ(trade_->inserts[1].time_condition, OrderTimeCondition::IOC);
  // The answers are matched to the inserts by position: the first order is accepted, and the
  // second is refused with a code and a text. A processor leaves the book only in a run after its
  // answer has come.
  RecordingTradeCore::Finish(trade_->insert_done[0], 0);
  RecordingTradeCore::Finish(trade_->insert_done[1], 12, "价格超出涨跌停");
  book->RunOnce();
  EXPECT_TRUE(book->Processors().empty());
  ASSERT_GE(session_->notices.size(), 2u);
  const auto& n = session_->notices;
  // The last two notices follow the order of the list: 5060 for the order that was placed, then
  // 5061 for the refused one, which carries the refusal text unchanged.
  EXPECT_EQ(n[n.size() - 2].code, 5060);
  EXPECT_EQ(n[n.size() - 2].content, "条件单触发成功");
  EXPECT_EQ(n.back().code, 5061);
  EXPECT_EQ(n.back().content, "价格超出涨跌停");
  // With the switch off nothing is touched.
  book->ChangeCOSStatus("{}", session_);
  Put("q", {PriceCondition(EContingentType::price, 3400, 0, EPriceRelationType::G)});
  book->RunOnce();
  EXPECT_EQ(Status("q"), EConditionOrderStatus::live);
}

// A condition order coming due while the pause of an unconfirmed database hold refuses orders
// stays armed, its user told of the delay once; once trading resumes its conditions are judged
// again against the quotes of then, and it is placed when they still hold.
TEST_F(Triggers, AConditionOrderComingDueInThePauseStaysArmedAndIsJudgedAgainAfterIt) {
  const std::string delayed =
      std::string("条件单暂缓触发, 原因:") + kHoldUnconfirmedReason + ", 交易恢复后重新判断条件";
  // Both the code and the exact text have to match, so that other notices sent in the meantime do
  // not disturb the count.
  auto delay_notices = [&] {
    return std::count_if(session_->notices.begin(), session_->notices.end(),
                         [&](const auto& n) { return n.code == 5061 && n.content == delayed; });
  };
  Put("high", {PriceCondition(EContingentType::price, 3600, 0, EPriceRelationType::GE)});
  Put("low", {PriceCondition(EContingentType::price, 3550, 0, EPriceRelationType::GE)});
  // At the starting quote neither 3550 nor 3600 is reached. This run uses up the whole-book
  // judgement that Put asked for, so what follows comes from the announced quotes.
  book->RunOnce();
  trade_->hold_pauses = true;
  trade_->refuse_insert = kHoldUnconfirmedReason;
  rb_->last_price = 3600;
  // The same quote is announced three times and both conditions hold each time. Two notices in
  // total, and not six, show that an order remembers having told its user of the delay.
  for (int i = 0; i < 3; ++i) {
    book->OnQuoteChanged("SHFE.rb2405");
    book->RunOnce();
  }
  EXPECT_EQ(Status("high"), EConditionOrderStatus::live);
  EXPECT_EQ(Status("low"), EConditionOrderStatus::live);
  EXPECT_TRUE(book->Processors().empty());
  EXPECT_TRUE(trade_->inserts.empty());
  EXPECT_EQ(delay_notices(), 2) << "once per order";
  // The file kept is the armed book: a restart in the pause loses nothing.
  auto reloaded = LoadBook();
  EXPECT_EQ(reloaded->Current().condition_orders.at("high").status, EConditionOrderStatus::live);

  // The price falls back before trading resumes: only "low" still holds.
  rb_->last_price = 3560;
  trade_->hold_pauses = false;
  trade_->refuse_insert.clear();
  // No quote is announced after the pause, so the runs have to judge the conditions again without
  // one. Two are needed because an order is touched in one run and placed in the next.
  book->RunOnce();
  book->RunOnce();
  EXPECT_EQ(Status("high"), EConditionOrderStatus::live);
  EXPECT_EQ(Status("low"), EConditionOrderStatus::touched);
  ASSERT_EQ(trade_->inserts.size(), 1u);
  RecordingTradeCore::Finish(trade_->insert_done[0], 0);
  book->RunOnce();
  EXPECT_EQ(session_->notices.back().code, 5060);
}

// A broker path ends an order whose insert's answer is open as never having reached the broker,
// and the touch is told failed. Should the broker's records show the order after all (alive, or
// already finished there), the touch is told placed, once; a broker's refusal keeps it failed.
TEST_F(Triggers, ATouchToldFailedByTheVerdictIsToldPlacedWhenTheBrokerHasTheOrder) {
  const std::string not_at_broker = "委托未送达柜台, 已失效";
  enum class Broker { kHasItAlive, kHadItCancelled, kRefusedIt, kSilent };
  struct Case {
    const char* id;
    Broker broker;
    bool told_placed;
  };
  // What separates the rows is whether the broker turns out to have had the order. For "alive" the
  // order is only reopened. For "cancelled" it is reopened and then ended with an exchange order
  // id. "refused" ends without such an id and without reopening, and "silent" changes nothing.
  const Case cases[] = {
      {"alive", Broker::kHasItAlive, true},
      {"cancelled", Broker::kHadItCancelled, true},
      {"refused", Broker::kRefusedIt, false},
      {"silent", Broker::kSilent, false},
  };
  auto indexes = OrderIndexTable::Create(*front_, nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Emptying the records makes index 0 below belong to this case's own insert.
    trade_->inserts.clear();
    trade_->insert_done.clear();
    Put(c.id, {PriceCondition(EContingentType::price, 3400, 0, EPriceRelationType::G)});
    book->RunOnce();  // touched
    book->RunOnce();  // placed
    ASSERT_EQ(trade_->insert_done.size(), 1u);
    const hwlib::future::InsertOrder sent = trade_->inserts[0];
    const std::string key = hwlib::future::OrderBase::MakeKey("u1", sent.order_id);
    // The front order is put in by hand under the key of the sent insert and filled from that
    // insert. The verdict, the reopening and the broker's later state all act on this one record,
    // so its key has to be built from the order id that was actually sent.
    front_->InputOrder(key, [&](std::shared_ptr<LmOrder>& o) { paths::FillNewOrder(sent, *o); }, true);
    // The verdict as the keeper gives it: the front order ended first, then the insert answered.
    paths::FinishRefusedOrder(*front_, *indexes, key, not_at_broker, "", true);
    RecordingTradeCore::Finish(trade_->insert_done[0], -1, not_at_broker);
    book->RunOnce();
    ASSERT_FALSE(session_->notices.empty());
    EXPECT_EQ(session_->notices.back().code, 5061);
    EXPECT_EQ(session_->notices.back().content, not_at_broker);
    // The count is taken after the failure was told. Notices beyond it can only come from what the
    // broker's records show afterwards.
    const size_t told = session_->notices.size();
    // The order is ended as DEAD in both uses. The exchange order id is what tells them apart:
    // "E1" belongs to an order that reached the broker and was cancelled there, while an empty one
    // goes with a refusal.
    auto broker_state = [&](const std::string& exchange_order_id, const std::string& msg) {
      front_->InputOrder(key, [&](std::shared_ptr<LmOrder>& o) {
        o->status = hwlib::future::OrderStatus::DEAD;
        o->exchange_order_id = exchange_order_id;
        o->status_msg = msg;
      }, true);
    };
    switch (c.broker) {
      case Broker::kHasItAlive:
        paths::ReopenOrder(*front_, *indexes, key, true);
        break;
      case Broker::kHadItCancelled:  // taken back and finished as the broker has it, in one pass
        paths::ReopenOrder(*front_, *indexes, key, true);
        broker_state("E1", "已撤单");
        break;
      case Broker::kRefusedIt:
        broker_state("", "资金不足");
        break;
      case Broker::kSilent:
        break;
    }
    // Two runs are made although one could be enough to tell the placing. The second shows that
    // the correction is not told again while the front order stays as it is.
    book->RunOnce();
    book->RunOnce();
    if (!c.told_placed) {
      EXPECT_EQ(session_->notices.size(), told);
      continue;
    }
    ASSERT_EQ(session_->notices.size(), told + 1) << "told once";
    EXPECT_EQ(session_->notices.back().code, 5060);
    // The text names the opening of 1 lot, which comes from the default offset and volume of
    // Place, and ends with the order id that was sent.
    EXPECT_EQ(session_->notices.back().content, "条件单触发成功, 开仓1手委托已送达柜台 (" + sent.order_id + ")");
  }
}

// ---- processor ---------------------------------------------------------------------------

class Processor : public BookFixture {
 protected:
  std::shared_ptr<ConditionOrderTouchedProcessor> Make(const ContingentOrder& o) {
    return ConditionOrderTouchedProcessor::Create("u1", trade_, md_, front_, o, logger_);
  }
  // Only the long side is filled, so the matching close is a SELL. Yesterday's lots go into both
  // volume_yesterday and volume_his, while the frozen lots are set apart for today and for
  // history.
  void SetPosition(int32_t today, int32_t today_frozen, int32_t yesterday, int32_t his_frozen,
                   const std::string& symbol = "SHFE.rb2405") {
    const auto dot = symbol.find('.');
    front_->InputPosition(hwlib::future::PositionBase::MakeKey("u1", 0, symbol),
                          [&](std::shared_ptr<LmPosition> p) {
                            p->user_key = "u1";
                            p->exchange_id = symbol.substr(0, dot);
                            p->instrument_id = symbol.substr(dot + 1);
                            p->subpos_long_spec.volume_today = today;
                            p->subpos_long_spec.volume_today_frozen = today_frozen;
                            p->subpos_long_spec.volume_yesterday = yesterday;
                            p->subpos_long_spec.volume_his = yesterday;
                            p->subpos_long_spec.volume_his_frozen = his_frozen;
                          },
                          true);
  }
  // Puts a live order of the same user straight into the front records. Such an order is what a
  // close finds when it looks for orders holding back its volume. Nothing is sent to trade_, so
  // the recorded inserts and cancels stay those of the processor.
  void AliveOrder(const std::string& id, Direction d, Offset offset, const std::string& instrument = "rb2405") {
    front_->InputOrder(hwlib::future::OrderBase::MakeKey("u1", id),
                       [&](std::shared_ptr<LmOrder>& o) {
                         o->user_key = "u1";
                         o->order_id = id;
                         o->exchange_id = "SHFE";
                         o->instrument_id = instrument;
                         o->direction = d;
                         o->offset = offset;
                         o->status = hwlib::future::OrderStatus::ALIVE;
                       },
                       true);
  }
  // The close is a MARKET sell, matching the long position of SetPosition. today_prior chooses
  // which lots a NUM close takes: today's when true, yesterday's when false.
  static ContingentOrder Close(int32_t volume, bool today_prior = true, EVolumeType vt = EVolumeType::NUM,
                               const std::string& exchange = "SHFE") {
    ContingentOrder o = Place(EPriceType::MARKET, EOrderDirection::SELL);
    o.exchange_id = exchange;
    o.offset = EOrderOffset::CLOSE;
    o.volume = volume;
    o.close_today_prior = today_prior;
    o.volume_type = vt;
    return o;
  }
};

TEST_F(Processor, OpeningPrices) {
  struct Case {
    EPriceType type;
    EOrderDirection dir;
    double price;
    OrderTimeCondition tc;
  };
  // The rows cover different price types and what each does with the quote. None but the first
  // expects 3600, the limit given by Place. Only the MARKET opening is IOC; the others wait as
  // GFD.
  for (const Case& c : {Case{EPriceType::LIMIT, EOrderDirection::BUY, 3600, OrderTimeCondition::GFD},
                        Case{EPriceType::CONTINGENT, EOrderDirection::SELL, 3500, OrderTimeCondition::GFD},
                        Case{EPriceType::CONSIDERATION, EOrderDirection::BUY, 3501, OrderTimeCondition::GFD},
                        Case{EPriceType::MARKET, EOrderDirection::BUY, 3800, OrderTimeCondition::IOC},
                        Case{EPriceType::OVER, EOrderDirection::SELL, 3498, OrderTimeCondition::GFD}}) {
    auto p = Make(Place(c.type, c.dir));
    ASSERT_EQ(p->GetStatus(), ConditionOrderTouchedProcessor::kReady);
    EXPECT_EQ(p->Orders().at(0)->limit_price, c.price);
    EXPECT_EQ(p->Orders().at(0)->time_condition, c.tc);
    EXPECT_EQ(p->Orders().at(0)->offset, Offset::OPEN);
  }
  // The best bid is half a point above the lower limit of 3200. The OVER sell comes out at exactly
  // 3200 and does not go below the limit.
  rb_->bid_price = {3200.5};
  EXPECT_EQ(Make(Place(EPriceType::OVER, EOrderDirection::SELL))->Orders().at(0)->limit_price, 3200);
  ContingentOrder all = Place();
  // An opening has no position to close all of, so CLOSE_ALL gives it no usable volume. The
  // failure is already settled when RunOnce is first called: it returns true at once and nothing
  // is inserted.
  all.volume_type = EVolumeType::CLOSE_ALL;
  auto bad = Make(all);
  std::string message;
  EXPECT_TRUE(bad->RunOnce());
  EXPECT_FALSE(bad->IsProcessSuccess(message));
  EXPECT_EQ(message, "开仓时必须指定具体手数");
  EXPECT_TRUE(trade_->inserts.empty());
}

TEST_F(Processor, CloseRoutesVolumesAndOffsets) {
  struct Case {
    const char* name;
    ContingentOrder order;
    int32_t today, today_frozen, yesterday, his_frozen;
    int32_t status;
    std::string message;
    std::vector<std::pair<Offset, int32_t>> placed;
  };
  // A NUM close takes only the side it prefers: 3 lots fail against 2 of today although 5 of
  // yesterday are free. CLOSE_ALL uses both, so 4 lots against 1 and 5 become 1 of today and 3 of
  // yesterday, while 7 exceed the 6 held. A today of -1 means that no position is set, which is
  // why that row uses an exchange without one.
  const std::vector<Case> cases = {
      {"no position", Close(1, true, EVolumeType::NUM, "DCE"), -1, 0, 0, 0, 6, "目标仓位不存在", {}},
      {"today short", Close(3), 2, 0, 5, 0, 3, "今仓可平手数不足", {}},
      {"yesterday short", Close(3, false), 5, 0, 2, 0, 3, "昨仓可平手数不足", {}},
      {"today", Close(3), 5, 0, 0, 0, 2, "", {{Offset::CLOSE_TODAY, 3}}},
      {"yesterday", Close(2, false), 0, 0, 4, 0, 2, "", {{Offset::CLOSE_YESTERDAY, 2}}},
      {"all split", Close(4, true, EVolumeType::CLOSE_ALL), 1, 0, 5, 0, 2, "",
       {{Offset::CLOSE_TODAY, 1}, {Offset::CLOSE_YESTERDAY, 3}}},
      {"all short", Close(7, true, EVolumeType::CLOSE_ALL), 1, 0, 5, 0, 3, "可平手数不足", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.today >= 0) SetPosition(c.today, c.today_frozen, c.yesterday, c.his_frozen);
    auto p = Make(c.order);
    EXPECT_EQ(p->GetStatus(), c.status);
    std::string message;
    // The return value is ignored because only the message is wanted: the reason for a close that
    // cannot go on, and an empty text for one that is ready.
    p->IsProcessSuccess(message);
    EXPECT_EQ(message, c.message);
    if (c.status != 2) continue;
    ASSERT_EQ(p->Orders().size(), c.placed.size());
    for (size_t i = 0; i < c.placed.size(); ++i) {
      EXPECT_EQ(p->Orders()[i]->offset, c.placed[i].first);
      EXPECT_EQ(p->Orders()[i]->volume, c.placed[i].second);
      EXPECT_EQ(p->Orders()[i]->direction, Direction::SELL);
      EXPECT_EQ(p->Orders()[i]->time_condition, OrderTimeCondition::GFD);  // MARKET close waits
    }
    trade_->inserts.clear();
    trade_->insert_done.clear();
    // The run that sends the inserts returns false because their answers are still open. Only
    // after every part has been answered does the next run return true.
    EXPECT_FALSE(p->RunOnce());
    ASSERT_EQ(trade_->inserts.size(), c.placed.size());
    for (auto& done : trade_->insert_done) RecordingTradeCore::Finish(done, 0);
    EXPECT_TRUE(p->RunOnce());
    EXPECT_TRUE(p->IsProcessSuccess(message));
  }
}

// A close of all lots split into today's and yesterday's: with one part refused and the other
// placed an order is live, so the touch counts as placed and says what was placed and why the
// rest was not; with both refused it fails with the first reason.
TEST_F(Processor, ASplitCloseReportsWhatWasPlaced) {
  struct Case {
    const char* name;
    int32_t today_code;
    int32_t yesterday_code;
    bool success;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"both placed", 0, 0, true, ""},
      {"yesterday refused", 0, 12, true, "已下单平今1手; 平昨3手未下单, 原因:资金不足"},
      {"today refused", 12, 0, true, "已下单平昨3手; 平今1手未下单, 原因:资金不足"},
      {"both refused", 12, 12, false, "资金不足"},
  };
  auto finish = [](const TradeCore::CommandDone& done, int32_t code) {
    RecordingTradeCore::Finish(done, code, code == 0 ? "" : "资金不足");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 1 lot of today and 5 of yesterday, a close of 4 splits into 1 and 3. The first recorded
    // insert is therefore today's part and the second yesterday's, which the indexes below depend
    // on.
    SetPosition(1, 0, 5, 0);
    trade_->inserts.clear();
    trade_->insert_done.clear();
    auto p = Make(Close(4, true, EVolumeType::CLOSE_ALL));
    EXPECT_FALSE(p->RunOnce());
    ASSERT_EQ(trade_->insert_done.size(), 2u);
    finish(trade_->insert_done[0], c.today_code);
    finish(trade_->insert_done[1], c.yesterday_code);
    EXPECT_TRUE(p->RunOnce());
    std::string message;
    EXPECT_EQ(p->IsProcessSuccess(message), c.success);
    EXPECT_EQ(message, c.message);
  }

  // Through the book: the touch's notice is the success, with what was not placed.
  auto book = LoadBook();
  ConditionOrder order;
  order.order_id = "s";
  order.trading_day = 20240401;
  order.condition_list = {PriceCondition(EContingentType::price, 3400, 0, EPriceRelationType::G)};
  order.order_list = {Close(4, true, EVolumeType::CLOSE_ALL)};
  book->MutableCurrent().condition_orders["s"] = order;
  book->BuildConditionOrderIndex();
  // The callbacks of the last case are still in the list. Without this, the two answers below
  // would go to a processor that is already finished.
  trade_->insert_done.clear();
  book->RunOnce();  // touched
  book->RunOnce();  // placed
  ASSERT_EQ(trade_->insert_done.size(), 2u);
  finish(trade_->insert_done[0], 0);
  finish(trade_->insert_done[1], 12);
  book->RunOnce();
  ASSERT_FALSE(session_->notices.empty());
  // A partly placed close is reported under the success code, with the processor's message added
  // after the usual text, so the user learns that 1 lot was placed and 3 were not.
  EXPECT_EQ(session_->notices.back().code, 5060);
  EXPECT_EQ(session_->notices.back().content, "条件单触发成功, 已下单平今1手; 平昨3手未下单, 原因:资金不足");
}

TEST_F(Processor, ConflictingOrdersAreCancelledFirst) {
  // Of today's 5 lots 4 are frozen, so only 1 is free while the close wants 3. That shortage is
  // what makes the processor cancel other orders first.
  SetPosition(5, 4, 0, 0);
  AliveOrder("o1", Direction::SELL, Offset::CLOSE_TODAY);
  AliveOrder("o2", Direction::SELL, Offset::CLOSE_TODAY);
  AliveOrder("o3", Direction::SELL, Offset::CLOSE);          // another offset: kept
  AliveOrder("o4", Direction::BUY, Offset::CLOSE_TODAY);     // another direction: kept
  AliveOrder("o5", Direction::SELL, Offset::CLOSE_TODAY, "rb2410");  // another instrument
  auto p = Make(Close(3));
  EXPECT_EQ(p->GetStatus(), ConditionOrderTouchedProcessor::kCancelling);
  EXPECT_EQ(trade_->cancels, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_FALSE(p->RunOnce());
  EXPECT_TRUE(trade_->inserts.empty());
  RecordingTradeCore::Finish(trade_->cancel_done[0], 0);
  // One answer is not enough. The processor stays in kCancelling until both cancels are confirmed,
  // and places its order only after that.
  EXPECT_EQ(p->GetStatus(), ConditionOrderTouchedProcessor::kCancelling);
  RecordingTradeCore::Finish(trade_->cancel_done[1], 0);
  EXPECT_EQ(p->GetStatus(), ConditionOrderTouchedProcessor::kReady);
  p->RunOnce();
  EXPECT_EQ(trade_->inserts.size(), 1u);

  // A refused cancel ends it without an order; a late answer after the processor is gone
  // finds nothing.
  trade_->cancels.clear();
  trade_->cancel_done.clear();
  trade_->inserts.clear();
  // The front records still show "o1" and "o2" as alive, because the recorded cancels do not
  // change them. A second processor therefore asks for the same two cancels again.
  auto q = Make(Close(3));
  ASSERT_EQ(trade_->cancel_done.size(), 2u);
  // The first refusal decides the outcome at once, although the second cancel is still unanswered.
  RecordingTradeCore::Finish(trade_->cancel_done[0], -1);
  EXPECT_EQ(q->GetStatus(), ConditionOrderTouchedProcessor::kNotPlaced);
  EXPECT_TRUE(q->RunOnce());
  // The processor is destroyed while its second cancel is open. The callback kept by trade_
  // outlives it, so it must not touch the processor when it is finally called.
  q.reset();
  RecordingTradeCore::Finish(trade_->cancel_done[1], 0);
  EXPECT_TRUE(trade_->inserts.empty());
}

// A close touched before the pause began, whose cancels of the orders holding back its volume
// end in the pause: its processor places nothing, and the condition order is armed again, its user
// told of the delay; it is touched again once trading resumes.
TEST_F(Processor, AClosePlacedInThePauseIsArmedAgainUnplaced) {
  SetPosition(5, 4, 0, 0);
  AliveOrder("o1", Direction::SELL, Offset::CLOSE_TODAY);
  auto book = LoadBook();
  ConditionOrder order;
  order.order_id = "stop";
  order.trading_day = 20240401;
  // The quote is already at or below 3600, so the condition holds throughout the test. What
  // changes between the runs is only the pause.
  order.condition_list = {PriceCondition(EContingentType::price, 3600, 0, EPriceRelationType::LE)};
  order.order_list = {Close(3)};
  book->MutableCurrent().condition_orders["stop"] = order;
  book->BuildConditionOrderIndex();
  // One run both touches the order and asks for the cancel, because the processor does so when it
  // is created. 1 free lot out of 5 is too few for the close of 3.
  book->RunOnce();
  ASSERT_EQ(book->Current().condition_orders.at("stop").status, EConditionOrderStatus::touched);
  ASSERT_EQ(trade_->cancels, std::vector<std::string>{"o1"});

  trade_->hold_pauses = true;
  // The confirmed cancel makes the processor ready, so the next run would place the order if the
  // pause had not begun. It gives the processor up instead and sets the condition order back to
  // live.
  RecordingTradeCore::Finish(trade_->cancel_done[0], 0);
  book->RunOnce();
  EXPECT_TRUE(trade_->inserts.empty());
  EXPECT_TRUE(book->Processors().empty());
  EXPECT_EQ(book->Current().condition_orders.at("stop").status, EConditionOrderStatus::live);
  ASSERT_FALSE(session_->notices.empty());
  EXPECT_EQ(session_->notices.back().code, 5061);
  EXPECT_EQ(session_->notices.back().content,
            std::string("条件单暂缓触发, 原因:") + kHoldUnconfirmedReason + ", 交易恢复后重新判断条件");

  trade_->hold_pauses = false;
  // After the pause the order is touched afresh and gets a new processor. "o1" is still alive in
  // the front records, so that processor asks for its own cancel, the second in a list that was
  // not cleared.
  book->RunOnce();
  book->RunOnce();
  EXPECT_EQ(book->Current().condition_orders.at("stop").status, EConditionOrderStatus::touched);
  ASSERT_EQ(trade_->cancel_done.size(), 2u);
  RecordingTradeCore::Finish(trade_->cancel_done[1], 0);
  book->RunOnce();
  ASSERT_EQ(trade_->inserts.size(), 1u);
  EXPECT_EQ(trade_->inserts[0].volume, 3);
}

TEST_F(Processor, RefusalAtOnceAndAnswerWithinTheCall) {
  // The refusal is known within the call that places the order. The first RunOnce still returns
  // false, and the next one reports the failure with the refusal text.
  trade_->refuse_insert = "组已指定交易模式为不能交易";
  auto p = Make(Place());
  EXPECT_FALSE(p->RunOnce());
  std::string message;
  EXPECT_TRUE(p->RunOnce());
  EXPECT_FALSE(p->IsProcessSuccess(message));
  EXPECT_EQ(message, "组已指定交易模式为不能交易");
}

}  // namespace
}  // namespace lm
