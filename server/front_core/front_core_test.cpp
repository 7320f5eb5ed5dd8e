/*
 * Exercises the front core with fake market data and rate services and checks stored records,
 * journal text and the events its views receive. Plain tests cover record helpers and JSON forms;
 * the others get a new core from a shared fixture, whose small input helpers build orders, trades
 * and accounts. Each input travels from a modifier through the core into the node database, and
 * the tests read it back through reader 0, a view or a listener. The journal goes to one
 * process-wide output, so a capture holds just what is written while it is the latest one alive.
 * Database writes that bypass the core's inputs are followed by an explicit commit.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/server_modes.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core_impl.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_test_fakes.h"
#include "jotlog/journal_file.h"
#include "journal/journal_format.h"
#include "journal/journal_writer.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::future::PositionHedgeType;
using hwlib::md::ProductClass;

// Journal lines written while it lives, parsed.
class Journal {
 public:
  // The output is shared by the whole process, so the newest capture takes it over from an older
  // one. The destructor sets it to null and does not give it back: once an inner capture ends, the
  // outer one receives nothing more.
  Journal() { jotlog::SetOutput(&out_); }
  ~Journal() { jotlog::SetOutput(nullptr); }
  // Splits a copy of the text collected so far, so it can be called again as more is written.
  // Nothing written gives an empty list.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The "msg" of every record, in order.
  std::vector<std::string> Msgs() const {
    // Lines that are not a JSON object, or have no "msg", are skipped, so the result can be
    // shorter than Lines(). A "msg" has to be a string, because GetString asserts on other types.
    std::vector<std::string> msgs;
    for (const auto& line : Lines()) {
      rapidjson::Document d;
      // Records may hold a bare NaN, such as "trade_price":NaN for an order without trades. Strict
      // JSON has no such number, and without this flag the whole line would fail to parse and drop
      // out of the result.
      d.Parse<rapidjson::kParseNanAndInfFlag>(line.c_str());
      if (d.IsObject() && d.HasMember("msg")) msgs.emplace_back(d["msg"].GetString());
    }
    return msgs;
  }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Gives each test a core of its own over fakes, along with the handles to drive it: md publishes
// quotes, rates holds the core's listeners, and trace collects the callbacks as text in call
// order. googletest builds a new fixture object per test, so no record, status or event is carried
// between tests.
class CoreTest : public ::testing::Test {
 protected:
  // The two instruments differ in class on purpose: rb2501 is a future with multiplier 10, which
  // the derived-field checks expect, and idx is an index, whose quotes must not reach the views.
  void SetUp() override {
    md = std::make_shared<testing::FakeMdService>();
    rates = std::make_shared<testing::FakeRateService>();
    md->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    md->Add("SSE", "idx", ProductClass::INDEX, 1);
    trace = std::make_shared<testing::Trace>();
    // Create hands back the general interface. The cast reaches the implementation, whose
    // database, cached trade count and batch calls the tests need.
    core = std::dynamic_pointer_cast<FrontCoreImpl>(
        FrontCore::Create(nullptr, nullptr, md, rates, nullptr, logger, testing::TestBuilder(trace)));
  }

  // The traded volume follows from the two counts: orign 3 with left 1 means 2 lots traded, and
  // equal counts mean none. With skip true the record is stored without the order callbacks.
  void Order(const std::string& user, const std::string& id, OrderStatus status, int orign, int left,
             bool skip = false) {
    testing::InputTestOrder(*core, user, id, status, orign, left, skip);
  }
  // A trade whose order is not there yet is held back in the core, not stored. A stored trade's
  // key joins user, trade id and an "x" before the order id, as in "u1|t3|xo1".
  void Trade(const std::string& user, const std::string& order_id, const std::string& trade_id, int volume,
             bool skip = false) {
    testing::InputTestTrade(*core, user, order_id, trade_id, volume, skip);
  }
  // Goes in with skip false, so the core works the balance out from pre_balance: 100 with no other
  // amounts gives a balance of 100. The modifier fills the whole identity, since a record left
  // without a user key may be refused.
  void Account(const std::string& user, double pre_balance) {
    core->InputAccount(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"),
                       [=](std::shared_ptr<LmAccount> a) {
                         InitAccount(user, "inv-" + user, 7, a);
                         a->pre_balance = pre_balance;
                       },
                       false);
  }
  // Returns null when the order is not stored. Otherwise it is the database's own object and not a
  // copy, which lets tests compare pointers to prove that two readers share one version.
  std::shared_ptr<const LmOrder> StoredOrder(const std::string& user, const std::string& id) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user, id));
    return node ? node->content : nullptr;
  }
  // Counts stored trades. Those still waiting for their order are not among them; CachedTradeCount
  // tells of these.
  size_t TradeCount() { return core->GetDb()->GetReader(0)->GetNodeMap<LmTrade>().size(); }
  // A snapshot of user u2: an account (tagged, with a commission adjustment), an order, a position.
  static std::shared_ptr<FrontCoreSnap> U2Snap() {
    // Builds new records on every call, so a test may add to the snapshot or hand it to a core
    // without touching another test's data. The account's tags and commission adjustment are there
    // because the JSON form does not carry them, while a load from memory must.
    auto snap = std::make_shared<FrontCoreSnap>();
    auto acc = std::make_shared<LmAccount>();
    InitAccount("u2", "i2", 3, acc);
    acc->adjust_commission = 4;
    acc->tags = {"vip"};
    snap->accounts.insert(acc);
    auto order = std::make_shared<LmOrder>();
    order->user_key = "u2";
    order->order_id = "o9";
    order->exchange_id = "SHFE";
    order->instrument_id = "rb2501";
    order->status = OrderStatus::ALIVE;
    snap->orders.insert(order);
    auto pos = std::make_shared<LmPosition>();
    pos->user_key = "u2";
    pos->exchange_id = "SHFE";
    pos->instrument_id = "rb2501";
    snap->positions.insert(pos);
    return snap;
  }

  jotlog::Logger logger;
  std::shared_ptr<testing::FakeMdService> md;
  std::shared_ptr<testing::FakeRateService> rates;
  std::shared_ptr<testing::Trace> trace;
  std::shared_ptr<FrontCoreImpl> core;
};

// ---- Records and helpers ------------------------------------------------------------------

TEST(Records, KeysAndNewRecordDefaults) {
  // Account and position keys have three parts, user, a number that is 0 here, and then the
  // currency or "exchange.instrument". The literal strings matter, as other tests look records up
  // by them.
  auto account_ptr = std::make_shared<LmAccount>();
  InitAccount("u1", "i1", 5, account_ptr);
  const LmAccount& account = *account_ptr;
  EXPECT_EQ(account.GetKey(), "u1|0|CNY");
  EXPECT_EQ(account.lm_account_id, 5);
  EXPECT_EQ(LmAccount().lm_account_id, -1);
  EXPECT_EQ(account.delivery_settle_trading_day, 19700101);
  LmPosition position;
  position.user_key = "u1";
  position.exchange_id = "SHFE";
  position.instrument_id = "rb2501";
  EXPECT_EQ(position.GetKey(), "u1|0|SHFE.rb2501");
  LmOrder order;
  EXPECT_EQ(order.lm_account_id, -1);
  EXPECT_EQ(order.seq_no, -1);
  // NaN marks a price or commission that is not known yet, which 0 could not do. It compares
  // unequal even to itself, hence isnan in place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(order.trade_price));
  LmTrade trade;
  EXPECT_EQ(trade.lm_account_id, -1);
  EXPECT_EQ(trade.seq_no, -1);
  EXPECT_TRUE(std::isnan(trade.commission));
  EXPECT_EQ(LmNotice().content_type, hwlib::future::NoticeType::TEXT);
}

TEST(Records, CopiedPositionOwnsItsLotLists) {
  // The copy's lists are changed in both ways, one cleared and one added to. If copy and source
  // shared a list, the source would lose its lot or gain one, and a stored version would change
  // under its readers.
  LmPosition source;
  source.subpos_long_spec.today_position_details.push_back(std::make_shared<hwlib::future::PositionDetail>());
  source.comb_short_other.count = 3;
  LmPosition copy = source;
  copy.subpos_long_spec.today_position_details.clear();
  copy.subpos_long_spec.his_position_details.push_back(std::make_shared<hwlib::future::PositionDetail>());
  EXPECT_EQ(source.subpos_long_spec.today_position_details.size(), 1u);
  EXPECT_TRUE(source.subpos_long_spec.his_position_details.empty());
  EXPECT_EQ(copy.comb_short_other.count, 3);
}

// Every input has a different size, so an amount left out or taken with the wrong sign shifts the
// totals. The later blocks check the two ratios where their divisor is zero or close to it.
TEST(Helpers, RegulateAccountEquationAndRiskThreshold) {
  auto a = std::make_shared<LmAccount>();
  a->pre_balance = 1000;
  a->deposit = 200;
  a->withdraw = 50;
  a->close_profit = 30;
  a->position_profit = -10;
  a->commission = 5;
  a->option_exec_commission = 1;
  a->adjust_commission = 2;
  a->premium = 4;
  a->option_market_value = 100;
  a->option_exec_profit = 3;
  a->margin = 300;
  a->frozen_margin = 10;
  a->frozen_commission = 1;
  a->frozen_premium = 2;
  RegulateAccount(a);
  // 1000 + 200 - 50 + 30 - 10 - 5 - 1 - 2 + 4 + 100 + 3 = 1269. Equity leaves out the option
  // market value of 100, giving 1169. Available then takes off margin and the frozen amounts: 1169
  // - 300 - 10 - 1 - 2 = 856.
  EXPECT_DOUBLE_EQ(a->balance, 1269);
  EXPECT_DOUBLE_EQ(a->client_equity, 1169);
  EXPECT_DOUBLE_EQ(a->available, 856);
  EXPECT_DOUBLE_EQ(a->risk_ratio, 300.0 / 1169);
  EXPECT_DOUBLE_EQ(a->ref_risk_ratio, 300.0 / 1269);

  auto zero_balance = std::make_shared<LmAccount>();
  // -50 + 50 makes the balance exactly 0 while equity stays at -50. The first ratio still divides,
  // 10 / -50 = -0.2, so a negative equity is not treated like a missing one; the second has a zero
  // divisor and becomes 0.
  zero_balance->pre_balance = -50;
  zero_balance->option_market_value = 50;
  zero_balance->margin = 10;
  RegulateAccount(zero_balance);
  EXPECT_EQ(zero_balance->balance, 0);
  EXPECT_DOUBLE_EQ(zero_balance->risk_ratio, 10.0 / -50);
  EXPECT_EQ(zero_balance->ref_risk_ratio, 0);  // not Inf

  // The two values lie on either side of the smallest divisor accepted: 0.000001 gives ratios of
  // 0, while 0.00002 is divided as it is and gives 50000. Balance and equity are equal here, but
  // only the equity ratio is checked above the limit.
  for (double equity : {0.000001, 0.00002}) {
    auto b = std::make_shared<LmAccount>();
    b->pre_balance = equity;
    b->margin = 1;
    RegulateAccount(b);
    if (equity < 1e-5) {
      EXPECT_EQ(b->risk_ratio, 0);
      EXPECT_EQ(b->ref_risk_ratio, 0);
    } else {
      EXPECT_DOUBLE_EQ(b->risk_ratio, 1 / equity);
    }
  }
}

// The day before's exercise money taken out of a trading day's account record of an earlier
// version: an opening record keeps its balance (the money is in it once, through pre_balance);
// a record recomputed with the money is recomputed without it; a record without any is left.
TEST(Helpers, DropCarriedExerciseMoney) {
  // The return value tells whether the record held such money, not whether the balance moved:
  // "money that nets out" returns true with an unchanged balance.
  struct Case {
    const char* name;
    double commission, profit, balance;
    bool held;
    double balance_after;
  };
  // The recomputed case: 994950 - 1.5 - 50 - 5000 = 989898.5, and without the exercise money
  // 994950 - 1.5 = 994948.5. The opening case still equals pre_balance, so even the 1.5 is not
  // taken off it. In the third case -50 + 50 cancel out, so the balance is already right.
  for (const Case& c : {Case{"opening", 50, -5000, 994950, true, 994950},
                        Case{"recomputed", 50, -5000, 989898.5, true, 994948.5},
                        Case{"money that nets out", 50, 50, 994948.5, true, 994948.5},
                        Case{"none", 0, 0, 994948.5, false, 994948.5}}) {
    LmAccount a;
    a.pre_balance = 994950;
    a.adjust_commission = 1.5;
    a.option_exec_commission = c.commission;
    a.option_exec_profit = c.profit;
    a.balance = a.client_equity = a.available = c.balance;
    // An arbitrary mark that the other amounts do not explain: it survives only if the ratio is
    // not worked out again, which is expected wherever the balance stays the same.
    a.risk_ratio = 0.25;
    EXPECT_EQ(DropCarriedExerciseMoney(&a), c.held) << c.name;
    EXPECT_EQ(a.option_exec_commission, 0) << c.name;
    EXPECT_EQ(a.option_exec_profit, 0) << c.name;
    EXPECT_DOUBLE_EQ(a.balance, c.balance_after) << c.name;
    EXPECT_DOUBLE_EQ(a.available, c.balance_after) << c.name;
    if (c.balance == c.balance_after) {
      EXPECT_EQ(a.risk_ratio, 0.25) << c.name << ": the record's own figures";
    }
  }
}

// The side comes from direction and offset together: buying to open and selling to close both act
// on the long side, and the other rows on the short side. Speculation has its own sub-position,
// while hedge, arbitrage and covered share the "other" one. An INVALID direction ends up on the
// short side.
TEST(Helpers, GetSubPosTable) {
  auto p = std::make_shared<LmPosition>();
  struct Case {
    Direction d;
    Offset o;
    OrderHedgeFlag h;
    hwlib::future::SubPosition* want;
  } cases[] = {
      {Direction::BUY, Offset::OPEN, OrderHedgeFlag::SPECULATION, &p->subpos_long_spec},
      {Direction::BUY, Offset::OPEN, OrderHedgeFlag::HEDGE, &p->subpos_long_other},
      {Direction::SELL, Offset::CLOSE, OrderHedgeFlag::SPECULATION, &p->subpos_long_spec},
      {Direction::SELL, Offset::CLOSE_TODAY, OrderHedgeFlag::ARBITRAGE, &p->subpos_long_other},
      {Direction::BUY, Offset::CLOSE, OrderHedgeFlag::SPECULATION, &p->subpos_short_spec},
      {Direction::BUY, Offset::CLOSE_TODAY, OrderHedgeFlag::HEDGE, &p->subpos_short_other},
      {Direction::SELL, Offset::OPEN, OrderHedgeFlag::SPECULATION, &p->subpos_short_spec},
      {Direction::INVALID, Offset::OPEN, OrderHedgeFlag::COVERED, &p->subpos_short_other},
  };
  // Compares addresses, not contents: callers change the sub-position through the returned
  // pointer, so it must lie inside p. The four are equal when new, and comparing values would
  // prove nothing.
  for (const auto& c : cases) EXPECT_EQ(GetSubPos(c.d, c.o, c.h, p), c.want);
  std::shared_ptr<const LmPosition> cp = p;
  EXPECT_EQ(GetSubPos(Direction::BUY, Offset::OPEN, OrderHedgeFlag::SPECULATION, cp), &p->subpos_long_spec);
  EXPECT_EQ(ConvertHedgeTypeFromPosFlag(PositionHedgeType::ARBITRAGE), OrderHedgeFlag::ARBITRAGE);
  EXPECT_EQ(ConvertHedgeTypeFromPosFlag(PositionHedgeType::SPECULATION), OrderHedgeFlag::SPECULATION);
  // 4 is the covered position type. It has no counterpart in this conversion and gives INVALID,
  // the same as the unset value 0, so a caller cannot tell the two apart.
  EXPECT_EQ(ConvertHedgeTypeFromPosFlag(PositionHedgeType(4)), OrderHedgeFlag::INVALID);
  EXPECT_EQ(ConvertHedgeTypeFromPosFlag(PositionHedgeType(0)), OrderHedgeFlag::INVALID);
}

TEST(Snapshots, IdentityMembershipAndGrouping) {
  // Membership goes by pointer and not by key or content: a second insert of the same object
  // changes nothing, while a copy with the same user counts as another member. Hence 2 after three
  // inserts.
  SnapType<LmAccount> set;
  auto a = std::make_shared<LmAccount>();
  a->user_key = "u1";
  set.insert(a);
  set.insert(a);
  set.insert(std::make_shared<LmAccount>(*a));
  EXPECT_EQ(set.size(), 2u);
  auto groups = set.Group<std::string>([](const std::shared_ptr<LmAccount>& x) { return std::string(x->user_key); });
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups["u1"].size(), 2u);
  // A null key function gives no groups, even though the set has members; it is not called and
  // does not throw.
  EXPECT_TRUE(set.Group<std::string>(nullptr).empty());
  EXPECT_TRUE(SnapType<LmAccount>().Group<std::string>([](const auto&) { return std::string("k"); }).empty());
}

// ---- JSON forms ---------------------------------------------------------------------------

std::vector<std::string> KeysOf(const std::string& json) {
  // Member names come out in the order of the text, and a name written twice would appear twice,
  // so both show up in the counts. The text must be a JSON object, since rapidjson asserts when
  // members of another type are walked.
  rapidjson::Document d;
  d.Parse<rapidjson::kParseNanAndInfFlag>(json.c_str());
  std::vector<std::string> keys;
  for (auto m = d.MemberBegin(); m != d.MemberEnd(); ++m) keys.emplace_back(m->name.GetString());
  return keys;
}

// The commas let a single search prove that several names stand directly next to each other and in
// order.
std::string Joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

// Count plus first and last name catch a member added, lost or moved to an end. A swap in the
// middle goes unnoticed, apart from the account members checked below. A new member in a record
// therefore needs its count raised here.
TEST(JsonForms, KeyOrderOfEveryRecord) {
  struct Case {
    std::string name;
    std::string json;
    size_t count;
    std::string first_and_last;
  } cases[] = {
      {"account", ToFrontCoreJson(LmAccount()), 45, "user_key..delivery_payment"},
      {"position", ToFrontCoreJson(LmPosition()), 13, "user_key..doing_delivery"},
      {"sub-position", ToFrontCoreJson(hwlib::future::SubPosition()), 26, "direction..today_position_details"},
      {"detail", ToFrontCoreJson(hwlib::future::PositionDetail()), 6, "open_trading_day..volume"},
      {"order", ToFrontCoreJson(LmOrder()), 39, "user_key..trade_key_set"},
      {"framework order", ToFrontCoreJson(hwlib::future::Order()), 33, "user_key..is_swap_order"},
      {"trade", ToFrontCoreJson(LmTrade()), 26, "user_key..price_decs"},
      {"close log", ToFrontCoreJson(hwlib::future::CloseLog()), 9, "open_trading_day..close_profit"},
      {"exec order", ToFrontCoreJson(LmExecOrder()), 16, "user_key..status_msg"},
      {"notice", ToFrontCoreJson(LmNotice()), 8, "source_type..notice_id"},
      {"close", ToFrontCoreJson(LmClose()), 27, "user_key..is_real_account"},
      {"delivery", ToFrontCoreJson(LmDelivery()), 14, "user_key..group_id"},
      {"transfer", ToFrontCoreJson(LmTransfer()), 8, "id..description"},
      {"memo", ToFrontCoreJson(hwlib::future::MemoBase()), 1, "user_info..user_info"},
  };
  for (const auto& c : cases) {
    auto keys = KeysOf(c.json);
    // ASSERT stops the test before front() and back() are called on a list that may be empty.
    ASSERT_EQ(keys.size(), c.count) << c.name << ": " << c.json;
    EXPECT_EQ(keys.front() + ".." + keys.back(), c.first_and_last) << c.name;
  }
  EXPECT_EQ(Joined(KeysOf(ToFrontCoreJson(LmAccount()))).find("credit,delivery_margin,mortgage") != std::string::npos,
            true);
  // These spellings are part of the written form. A reader looks members up by name, so correcting
  // one would leave that member unread in data written before.
  EXPECT_NE(ToFrontCoreJson(LmOrder()).find("\"volume_orign\""), std::string::npos);
  EXPECT_NE(ToFrontCoreJson(LmExecOrder()).find("\"offsetflag\""), std::string::npos);
}

// Words are matched exactly and by case, "Buy" is refused, and an unset direction or offset is
// written as "ANY". The set comes out sorted, as std::set keeps it, whatever the order of
// insertion.
TEST(JsonForms, EnumWordsAndSpecialValues) {
  LmOrder order;
  order.direction = Direction::INVALID;
  order.price_type = hwlib::future::PriceType::ANY;
  order.status = OrderStatus::ALIVE;
  order.trade_key_set = {"b", "a"};
  const std::string text = ToFrontCoreJson(order);
  EXPECT_NE(text.find("\"direction\":\"ANY\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"price_type\":\"ANY\""), std::string::npos);
  EXPECT_NE(text.find("\"offset\":\"ANY\""), std::string::npos);
  EXPECT_NE(text.find("\"trade_key_set\":[\"a\",\"b\"]"), std::string::npos);
  EXPECT_NE(text.find("\"trade_price\":NaN"), std::string::npos);
  // The form is written without padding. The check works because no text field of this order holds
  // a space.
  EXPECT_EQ(text.find(' '), std::string::npos);

  LmNotice notice;
  notice.level = hwlib::future::NoticeLevel::WARNING;
  EXPECT_NE(ToFrontCoreJson(notice).find("\"content_type\":\"TEXT\",\"level\":\"WARNING\""), std::string::npos);

  LmExecOrder exec;
  std::string err;
  // The accepted word is "UN_KNOWN", with the underscore; the usual spelling fails. The error
  // pointer may be left out, as the next call does.
  EXPECT_FALSE(FromFrontCoreJson("{\"exec_result\":\"UNKNOWN\"}", &exec, &err));
  EXPECT_EQ(err, "enum match failed");
  EXPECT_TRUE(FromFrontCoreJson("{\"exec_result\":\"UN_KNOWN\"}", &exec));
  EXPECT_EQ(exec.exec_result, hwlib::future::ExecOrderResultType(1));
  LmTrade trade;
  EXPECT_FALSE(FromFrontCoreJson("{\"direction\":\"Buy\"}", &trade, &err));
  EXPECT_EQ(err, "enum match failed");
}

// The journal and snapshots write a value the name table lacks (an order not yet given a
// status, an exercise without a result, a covered position) as its code; those read back.
// A code the data model does not define is refused like any unknown name.
TEST(JsonForms, CodesOfDefinedValuesReadBackOthersAreRefused) {
  // Each target starts with a different value than the one written, here ALIVE against INVALID.
  // Otherwise a reader that skipped the member would pass as well.
  LmOrder order;
  order.status = OrderStatus::INVALID;
  LmOrder order_back;
  order_back.status = OrderStatus::ALIVE;
  ASSERT_TRUE(FromFrontCoreJson(ToFrontCoreJson(order), &order_back));
  EXPECT_EQ(order_back.status, OrderStatus::INVALID);
  LmExecOrder exec;
  exec.exec_result = hwlib::future::ExecOrderResultType::INVALID;
  LmExecOrder exec_back;
  exec_back.exec_result = hwlib::future::ExecOrderResultType::SUCCESS;
  ASSERT_TRUE(FromFrontCoreJson(ToFrontCoreJson(exec), &exec_back));
  EXPECT_EQ(exec_back.exec_result, hwlib::future::ExecOrderResultType::INVALID);
  LmClose close;
  close.hedge_type = PositionHedgeType::COVERED;
  const std::string covered = ToFrontCoreJson(close);
  // The code is written as quoted text, so the member stays a string whether it holds a word or a
  // number.
  ASSERT_NE(covered.find("\"hedge_type\":\"4\""), std::string::npos) << covered;
  LmClose close_back;
  ASSERT_TRUE(FromFrontCoreJson(covered, &close_back));
  EXPECT_EQ(close_back.hedge_type, PositionHedgeType::COVERED);

  std::string err;
  for (const char* text : {"{\"status\":\"7\"}", "{\"direction\":\"3\"}", "{\"direction\":\"-1\"}"}) {
    SCOPED_TRACE(text);
    LmOrder read;
    EXPECT_FALSE(FromFrontCoreJson(text, &read, &err));
    EXPECT_EQ(err, "enum match failed");
  }
}

// Covers what a read leaves alone. A leading byte order mark is skipped, and members missing from
// the text keep the target's value, which makes reading into a filled record a merge and not a
// reset.
TEST(JsonForms, ReadingRules) {
  LmOrder order;
  order.trade_key_set = {"keep"};
  ASSERT_TRUE(FromFrontCoreJson("\xEF\xBB\xBF{\"order_id\":\"o1\"}", &order));
  EXPECT_EQ(order.order_id, "o1");
  EXPECT_EQ(order.trade_key_set, std::set<std::string>{"keep"});

  LmTrade trade;
  // Text in place of a number is treated differently by member: volume keeps its 5 and the read
  // succeeds, while lm_account_id makes the whole read fail with an error.
  trade.volume = 5;
  ASSERT_TRUE(FromFrontCoreJson("{\"volume\":\"x\",\"price\":\"y\"}", &trade));
  EXPECT_EQ(trade.volume, 5);
  EXPECT_TRUE(std::isnan(trade.price));
  std::string err;
  EXPECT_FALSE(FromFrontCoreJson("{\"lm_account_id\":\"1\"}", &trade, &err));
  EXPECT_EQ(err, "type dismatch, expected: number");

  LmTrade with_logs;
  with_logs.close_logs.push_back(std::make_shared<hwlib::future::CloseLog>());
  with_logs.close_logs.back()->volume = 2;
  with_logs.close_logs.push_back(std::make_shared<hwlib::future::CloseLog>());
  with_logs.close_logs.back()->volume = 3;
  LmTrade read;
  // The target already holds one close log. Two afterwards, not three, shows that a list in the
  // text replaces the old one, in contrast to members that are missing.
  read.close_logs.push_back(std::make_shared<hwlib::future::CloseLog>());
  ASSERT_TRUE(FromFrontCoreJson(ToFrontCoreJson(with_logs), &read));
  ASSERT_EQ(read.close_logs.size(), 2u);
  EXPECT_EQ(read.close_logs.front()->volume, 2);
  EXPECT_EQ(read.close_logs.back()->volume, 3);

  // The commission adjustment and the tags do not pass through the JSON form: the 9 is gone after
  // the round trip and the target keeps its own tag. Whoever rebuilds an account from text has to
  // supply both another way.
  LmAccount account;
  account.balance = 12.5;
  account.adjust_commission = 9;
  account.tags = {"t"};
  LmAccount back;
  back.tags = {"mine"};
  ASSERT_TRUE(FromFrontCoreJson(ToFrontCoreJson(account), &back));
  EXPECT_EQ(back.balance, 12.5);
  EXPECT_EQ(back.adjust_commission, 0);
  EXPECT_EQ(back.tags, std::set<std::string>{"mine"});
}

// The journal has its own vocabulary, apart from the JSON forms: an unset direction is "kInvalid"
// here and "ANY" there. Each word includes its quotes. A value without a word gives a pair of
// quotes with nothing between, which the parser then refuses.
TEST(JsonForms, JournalWords) {
  EXPECT_EQ(JournalWord(Direction::INVALID), "\"kInvalid\"");
  EXPECT_EQ(JournalWord(Offset::CLOSE_YESTERDAY), "\"kCloseYesterday\"");
  EXPECT_EQ(JournalWord(PositionHedgeType(4)), "\"\"");
  EXPECT_EQ(JournalWord(CoreStatus::SETTLED), "\"kSettled\"");
  // The journal's reader finds the trading day's state loads by this word.
  EXPECT_EQ(JournalWord(CoreStatus::TRADING), kTradingStatusWord);
  CoreStatus status = CoreStatus::NOT_INITED;
  EXPECT_TRUE(ParseJournalWord("\"kSettled\"", &status));
  EXPECT_EQ(status, CoreStatus::SETTLED);
  EXPECT_FALSE(ParseJournalWord("\"SETTLED\"", &status));
  EXPECT_FALSE(ParseJournalWord("\"\"", &status));
}

// ---- Construction, status, checks ---------------------------------------------------------

TEST_F(CoreTest, NewCoreRefusesChecksUntilTrading) {
  // The status is checked before the registered checkers: outside trading the core's own message
  // comes back, and once trading the fake checker's "checker says no" does. SETTLED refuses just
  // like a core that has never had a status.
  EXPECT_EQ(core->GetStatus(), CoreStatus::NOT_INITED);
  EXPECT_EQ(core->GetTradingDay(), 0);
  EXPECT_FALSE(core->GetSnapChanged()->load());
  EXPECT_EQ(core->GetDb(), core->GetDb());
  EXPECT_EQ(core->GetViewManager(), core->GetViewManager());
  hwlib::future::InsertOrder order("u1");
  hwlib::future::InsertExecOrder exec("u1");
  std::string msg;
  EXPECT_FALSE(core->CheckInsertOrderValidity(order, &msg));
  EXPECT_EQ(msg, "非交易状态, 无法下单");
  core->SetStatus(20250102, CoreStatus::SETTLED, nullptr);
  msg.clear();
  EXPECT_FALSE(core->CheckInsertExecOrderValidity(exec, &msg));
  EXPECT_EQ(msg, "非交易状态, 无法下单");
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  msg.clear();
  EXPECT_FALSE(core->CheckInsertOrderValidity(order, &msg));
  EXPECT_EQ(msg, "checker says no");
  EXPECT_TRUE(core->CheckInsertExecOrderValidity(exec, &msg));
}

// A null snapshot still writes the start and end lines of a load, with no record lines between
// them, and the views still get their status event.
TEST_F(CoreTest, EmptySnapshotOpensTheDayLikeAnyOther) {
  Journal journal;
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  EXPECT_EQ(trace->events, std::vector<std::string>{"status:20250102"});
  EXPECT_EQ(journal.Msgs(), (std::vector<std::string>{"start_set_status_log_replay", "end_set_status_log_replay"}));
  // The status word carries its own quotes and is then written as a JSON string, so the quotes
  // appear escaped inside the value.
  EXPECT_NE(journal.Text().find("\"status\":\"\\\"kTrading\\\"\""), std::string::npos) << journal.Text();
}

// Three accounts meet the load. The real one keeps the core's 5 against the snapshot's 999, u1 is
// not in the snapshot and disappears, and u2 comes in. That leaves the two accounts counted at the
// end.
TEST_F(CoreTest, SnapshotLoadKeepsRealAccountRecordsAndJournalsInOrder) {
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  // Entered with skip true, so the balance of 5 stays as given. A recompute from its empty amounts
  // would overwrite it.
  core->InputAccount("real|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->user_key = "real";
    a->currency = "CNY";
    a->is_real_account = true;
    a->balance = 5;
  }, true);
  Account("u1", 100);
  auto snap = U2Snap();
  auto real = std::make_shared<LmAccount>();
  real->user_key = "real";
  real->currency = "CNY";
  real->is_real_account = true;
  real->balance = 999;
  snap->accounts.insert(real);
  // Kept to compare pointers after the load: the database takes over the snapshot's own order
  // object. A snapshot's records must therefore not be changed once it has been handed to
  // SetStatus.
  const auto order = *snap->orders.begin();
  Journal journal;
  core->SetStatus(20250103, CoreStatus::TRADING, snap);
  auto reader = core->GetDb()->GetReader(0);
  EXPECT_EQ(reader->GetNode<LmAccount>("real|0|CNY")->content->balance, 5);
  EXPECT_EQ(reader->GetNode<LmAccount>("u1|0|CNY"), nullptr);
  auto loaded = reader->GetNode<LmAccount>("u2|0|CNY")->content;
  EXPECT_EQ(loaded->adjust_commission, 4);
  EXPECT_EQ(loaded->tags, std::set<std::string>{"vip"});
  EXPECT_EQ(reader->GetNode<LmOrder>("u2|o9")->content, order);
  EXPECT_EQ(journal.Msgs(), (std::vector<std::string>{"start_set_status_log_replay", "order_snap", "account_snap",
                                                       "replay_account", "position_snap",
                                                       "end_set_status_log_replay"}));
  auto current = core->GetCurrentSnap();
  EXPECT_EQ(current->accounts.size(), 2u);
  EXPECT_EQ(current->orders.size(), 1u);
  EXPECT_EQ(current->positions.size(), 1u);
  EXPECT_TRUE(current->transfers.empty());
}

// Exercise orders are replaced by the status load's like the other records, and a new trading
// day drops the notices, bank records and transfer logs of the one before: nothing of an
// earlier day reaches the next (its snapshot, its queries), while settling keeps the day's own.
TEST_F(CoreTest, RecordsOfAnEarlierDayNeverReachTheNext) {
  // One record of each kind goes in on the first day. Settling with the core's own snapshot on the
  // same day must keep all four, and the next day's empty snapshot must leave none.
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  core->InputExecOrder("u1|e1", [](std::shared_ptr<LmExecOrder> e) {
    e->user_key = "u1";
    e->exec_order_id = "e1";
    e->exchange_id = "SHFE";
    e->instrument_id = "rb2501";
  }, true);
  core->InputNotice("u1|n1", [](std::shared_ptr<LmNotice> n) {
    n->user_key = "u1";
    n->notice_id = "n1";
  });
  core->InputBank("u1|acct", [](std::shared_ptr<LmBank>& b) { b->user_key = "u1"; b->account = "acct"; });
  core->InputTransfer(hwlib::future::TransferLog::MakeKey("u1", 1, "b"),
                      [](std::shared_ptr<hwlib::future::TransferLog>& t) { t->user_key = "u1"; t->serial = 1; t->bank_id = "b"; });
  // The argument serves only to choose the record type, as a lambda of this kind cannot be given a
  // template argument in a plain call. Its contents are not looked at.
  auto count = [this](auto tag) {
    using T = decltype(tag);
    return core->GetDb()->GetReader(0)->GetNodeMap<T>().size();
  };
  core->SetStatus(20250102, CoreStatus::SETTLED, core->GetCurrentSnap());
  EXPECT_EQ(count(LmExecOrder{}), 1u);
  EXPECT_EQ(count(LmNotice{}), 1u);
  EXPECT_EQ(count(LmBank{}), 1u);
  EXPECT_EQ(count(hwlib::future::TransferLog{}), 1u);
  EXPECT_EQ(core->GetCurrentSnap()->exec_orders.size(), 1u);

  // The snapshot is empty but not null, so the load has nothing to bring in. What is still found
  // afterwards would have to come from the day before.
  core->SetStatus(20250103, CoreStatus::TRADING, std::make_shared<FrontCoreSnap>());
  EXPECT_EQ(count(LmExecOrder{}), 0u);
  EXPECT_EQ(count(LmNotice{}), 0u);
  EXPECT_EQ(count(LmBank{}), 0u);
  EXPECT_EQ(count(hwlib::future::TransferLog{}), 0u);
  EXPECT_TRUE(core->GetCurrentSnap()->exec_orders.empty());
}

// An exercise's commission and profit of a day are in the balance the next day opens with: the
// day switch (settle, then the next day's opening snapshot) starts them at zero, so that the
// recomputes of the next days do not take them again.
TEST_F(CoreTest, ExerciseMoneyOfADayCountsOnlyOnThatDay) {
  // Commission alone, profit alone and both together, from 100000: 99950, 100030 and 99980. If the
  // switch cleared one amount and not the other, at least one user would show it.
  struct Case {
    const char* user;
    double commission;
    double profit;
    double balance;
  } cases[] = {{"u1", 50, 0, 99950}, {"u2", 0, 30, 100030}, {"u3", 50, 30, 99980}};
  auto balance = [&](const char* user) {
    return core->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"))
        ->content->balance;
  };
  int day = 20250102;
  core->SetStatus(day, CoreStatus::TRADING, nullptr);
  for (const auto& c : cases) {
    core->InputAccount(hwlib::future::AccountBase::MakeKey(c.user, 0, "CNY"), [&](std::shared_ptr<LmAccount> a) {
      InitAccount(c.user, c.user, 1, a);
      a->pre_balance = 100000;
      a->option_exec_commission = c.commission;
      a->option_exec_profit = c.profit;
    }, false);
    EXPECT_DOUBLE_EQ(balance(c.user), c.balance) << c.user;
  }
  // Two switches in a row, each starting from what the previous one left, so that money surviving
  // the first cannot go unseen. The order is fixed: settle a snapshot, load it as SETTLED for the
  // same day, then build the next opening from what the core now holds.
  for (int next : {20250103, 20250106}) {
    std::string err;
    auto settled = FrontCore::Settlement(core->GetCurrentSnap(), md, SettlePriceType::SETTLE, &err);
    ASSERT_TRUE(settled) << err;
    core->SetStatus(day, CoreStatus::SETTLED, settled);
    core->SetStatus(next, CoreStatus::TRADING, FrontCore::NextInitSnap(core->GetCurrentSnap(), md));
    for (const auto& c : cases) {
      // Any booking recomputes the account.
      core->InputAccount(hwlib::future::AccountBase::MakeKey(c.user, 0, "CNY"), [](std::shared_ptr<LmAccount>) {},
                         false);
      EXPECT_DOUBLE_EQ(balance(c.user), c.balance) << c.user << " on " << next;
    }
    day = next;
  }
}

TEST_F(CoreTest, RateEventsOfAnotherDayAreIgnored) {
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  // The status change has left its own event in the trace; clearing it makes the empty check below
  // speak of the rate event alone.
  trace->events.clear();
  Journal journal;
  // The fake keeps the listeners the core registered, and the test calls them directly as the rate
  // service would. The day in the event is compared with the core's trading day: 20250103 leaves
  // neither an event nor a journal line, 20250102 leaves both.
  auto& margin = rates->margin_listeners.begin()->second;
  margin(7, 20250103, "SHFE.rb", Direction::BUY, PositionHedgeType::SPECULATION);
  EXPECT_TRUE(trace->events.empty());
  EXPECT_TRUE(journal.Lines().empty());
  margin(7, 20250102, "SHFE.rb", Direction::BUY, PositionHedgeType::SPECULATION);
  rates->commission_listeners.begin()->second(8, 20250102, "SHFE.rb2501", Direction::SELL, Offset::CLOSE);
  EXPECT_EQ(trace->events, (std::vector<std::string>{"margin:7:SHFE.rb", "commission:8:SHFE.rb2501"}));
  EXPECT_NE(journal.Text().find("\"direction\":\"\\\"kBuy\\\"\",\"hedge\":\"\\\"kSpeculation\\\"\""),
            std::string::npos)
      << journal.Text();
}

// Both instruments are published the same way, but only the future comes through. A null quote is
// logged as "assert log" and dropped, and the flush after it works as usual.
TEST_F(CoreTest, QuotesReachViewsOnlyForFuturesAndOptions) {
  Journal journal;
  md->Publish(md->instruments["SSE.idx"]);
  md->Publish(md->instruments["SHFE.rb2501"]);
  core->InputQuote(nullptr);
  core->FlushQuotes();
  EXPECT_EQ(trace->events, std::vector<std::string>{"quote:SHFE.rb2501"});
  EXPECT_EQ(journal.Msgs(), std::vector<std::string>{"assert log"});
}

// Quotes wait for the end of the loop's turn, each symbol once whatever the count; a status
// change prices the waiting ones first.
TEST_F(CoreTest, QuotesCoalescePerSymbolUntilTheTurnEnds) {
  for (int i = 0; i < 3; ++i) md->Publish(md->instruments["SHFE.rb2501"]);
  EXPECT_TRUE(trace->events.empty());
  core->FlushQuotes();
  EXPECT_EQ(trace->events, std::vector<std::string>{"quote:SHFE.rb2501"});
  // The first flush empties the waiting set, so a second one without new quotes does nothing.
  core->FlushQuotes();
  EXPECT_EQ(trace->events.size(), 1u);
  md->Publish(md->instruments["SHFE.rb2501"]);
  trace->events.clear();
  // No flush is called here. The quote stands first in the trace because SetStatus delivers
  // waiting quotes before the status event, so they are priced in the state they arrived in.
  core->SetStatus(20250103, CoreStatus::TRADING, nullptr);
  ASSERT_FALSE(trace->events.empty());
  EXPECT_EQ(trace->events.front(), "quote:SHFE.rb2501");
}

// ---- Record inputs and the trade cache ----------------------------------------------------

// A dead order entered alive again (a broker path taking back its verdict) fires too: its views
// freeze again what its end released.
TEST_F(CoreTest, OrderCallbacksFireOnNewAliveOnTurningDeadAndOnAliveAgain) {
  // Callbacks follow changes of state, not inputs. Five inputs give two events: o1 new and alive,
  // then o1 dead. Repeats are silent, and so is o2, which is dead at its first input and never
  // froze anything.
  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  Order("u1", "o1", OrderStatus::DEAD, 2, 2);
  Order("u1", "o1", OrderStatus::DEAD, 2, 2);
  Order("u1", "o2", OrderStatus::DEAD, 1, 1);
  EXPECT_EQ(trace->events, (std::vector<std::string>{"order:u1|o1", "order:u1|o1"}));
  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  EXPECT_EQ(trace->events, (std::vector<std::string>{"order:u1|o1", "order:u1|o1", "order:u1|o1"}));
  // The helper's order does not depend on these being entered: multiplier 10 and product "rb"
  // agree with the instrument added in SetUp.
  EXPECT_EQ(StoredOrder("u1", "o1")->volume_multiple, 10);
  EXPECT_EQ(StoredOrder("u1", "o1")->product_id, "rb");
}

TEST_F(CoreTest, KeptFrozenAmountsSurviveANonSkipInput) {
  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  // Writes past InputOrder, straight into the database, the way a view stores its freeze. That
  // path does not commit on its own, hence the call after it.
  core->GetDb()->ReplaceRecord<LmOrder>("u1|o1", [](std::shared_ptr<LmOrder> o) {
    o->frozen_margin = 11;
    o->frozen_commission = 2;
  });
  core->GetDb()->CommitTransaction();
  // The modifier sets both amounts to 0, yet 11 and 2 remain: with skip false the frozen amounts
  // belong to the views and an input cannot reset them. With skip true the record is taken as
  // given, and the 0 is stored.
  core->InputOrder("u1|o1", [](std::shared_ptr<LmOrder>& o) { o->frozen_margin = 0; o->frozen_commission = 0; }, false);
  EXPECT_EQ(StoredOrder("u1", "o1")->frozen_margin, 11);
  EXPECT_EQ(StoredOrder("u1", "o1")->frozen_commission, 2);
  core->InputOrder("u1|o1", [](std::shared_ptr<LmOrder>& o) { o->frozen_margin = 0; }, true);
  EXPECT_EQ(StoredOrder("u1", "o1")->frozen_margin, 0);
}

// The order callbacks get the order before it is stored: one that stores its own version (as
// the order view does with its freeze) makes it the only write of the input; otherwise the
// core stores the order as it came, once.
TEST_F(CoreTest, AnOrderInputWritesTheOrderOnce) {
  bool store_own = false;
  // Runs inside the input, before the core has stored the order. It works on a copy because the
  // order it is given is const, and the flag lets one registration serve both kinds of case.
  core->RegisterInputOrder([&](const std::shared_ptr<const LmOrder>& order) {
    if (!store_own) return;
    auto own = std::make_shared<LmOrder>(*order);
    own->frozen_margin = 5;
    core->GetDb()->ReplaceRecord(std::shared_ptr<const LmOrder>(own));
  });
  struct Case {
    bool store_own;
    OrderStatus status;
    double margin;  // stored afterwards
  };
  // A new order ALIVE, then the same turning DEAD (the callbacks fire on both).
  for (const Case& c : {Case{false, OrderStatus::ALIVE, 0}, Case{false, OrderStatus::DEAD, 0},
                        Case{true, OrderStatus::ALIVE, 5}, Case{true, OrderStatus::DEAD, 5}}) {
    SCOPED_TRACE(std::string(c.store_own ? "own" : "plain") + (c.status == OrderStatus::DEAD ? " dead" : " alive"));
    store_own = c.store_own;
    const std::string id = c.store_own ? "o2" : "o1";
    const size_t events = trace->events.size();
    // The open batch holds back the commit, so the written actions stay in the log and can be
    // counted. The difference of 1 proves a single write: a plain store by the core on top of the
    // callback's own would give 2.
    core->BeginInputs();
    const size_t held = core->GetDb()->HeldActionCount();
    Order("u1", id, c.status, 2, 2);
    EXPECT_EQ(core->GetDb()->HeldActionCount() - held, 1u);
    core->EndInputs();
    EXPECT_EQ(trace->events.size(), events + 1);
    ASSERT_TRUE(StoredOrder("u1", id));
    EXPECT_EQ(StoredOrder("u1", id)->status, c.status);
    EXPECT_EQ(StoredOrder("u1", id)->frozen_margin, c.margin);
  }
}

// Records an earlier run told, entered again, reach the views in one commit of their own that is
// delivered as a status load's (no news); what came before and after goes out as ever. Inside a
// batch the inputs stay the batch's, news like the rest. A commit delivers its records in node
// address order, which the allocator decides: each commit is compared as a set.
TEST_F(CoreTest, RestoredInputsArriveInACommitOfTheirOwnAsNoNews) {
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  using Commits = std::vector<std::set<std::string>>;
  Commits delivered;  // per commit: "<order id> news" or "<order id> restored"
  std::set<std::string> commit;
  auto view = core->GetDb()->GetReader(0)->CreateView<LmOrder>(nullptr, nullptr);
  // The callback runs once per changed record, and last marks the end of a commit. A deleted
  // record has no content and adds no entry, but it may still be the last one, so that check must
  // not depend on the content.
  view->AfterCommit("test", [&](const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node, bool last) {
    if (node->content) commit.insert(node->content->order_id + (core->DeliveringStatusLoad() ? " restored" : " news"));
    if (!last) return;
    delivered.push_back(std::move(commit));
    // A moved-from set is valid but its contents are unspecified; clearing it makes sure the next
    // commit starts empty.
    commit.clear();
  });
  core->BeginInputs();
  Order("u1", "before", OrderStatus::ALIVE, 1, 1, true);
  core->EndInputs();
  core->InputRestored([&] {
    Order("u1", "r1", OrderStatus::ALIVE, 1, 1, true);
    Order("u1", "r2", OrderStatus::DEAD, 1, 0, true);
    // The view watches orders, so this trade does not appear in the delivered sets. The trade
    // count further down shows that it was stored with the rest.
    Trade("u1", "r2", "t2", 1, true);
    EXPECT_TRUE(delivered.size() == 1) << "held until the inputs are done";
  });
  Order("u1", "after", OrderStatus::ALIVE, 1, 1, true);
  EXPECT_EQ(delivered, (Commits{{"before news"}, {"r1 restored", "r2 restored"}, {"after news"}}));
  EXPECT_FALSE(core->DeliveringStatusLoad());
  EXPECT_EQ(TradeCount(), 1u);

  delivered.clear();
  core->BeginInputs();
  Order("u1", "held", OrderStatus::ALIVE, 1, 1, true);
  // The batch is already open, so the end of InputRestored commits nothing. Both orders go out
  // together at EndInputs, and "inside" is delivered as news.
  core->InputRestored([&] { Order("u1", "inside", OrderStatus::ALIVE, 1, 1, true); });
  EXPECT_TRUE(delivered.empty());
  core->EndInputs();
  EXPECT_EQ(delivered, (Commits{{"held news", "inside news"}}));
  EXPECT_TRUE(commit.empty()) << "every commit ends with its last record";
}

// Two things must come together before a waiting trade is released into the store: the order
// callbacks fire, and the order shows traded volume. The first order input has the callbacks but
// no volume, the second has 2 traded but no change of state, and the third, dead with 2 traded,
// has both.
TEST_F(CoreTest, EarlyTradesWaitForTheirOrderAndArriveInOrder) {
  Journal journal;
  Trade("u1", "o1", "t2", 1);
  Trade("u1", "o1", "t1", 1);
  EXPECT_EQ(TradeCount(), 0u);
  EXPECT_EQ(core->CachedTradeCount(), 2u);
  // A trade is journaled when it comes in, not when it is released, so the journal already has
  // both while the store has none.
  EXPECT_EQ(journal.Msgs(), (std::vector<std::string>{"replay_trade", "replay_trade"}));
  Order("u1", "o1", OrderStatus::ALIVE, 3, 3);  // nothing traded yet: the trades keep waiting
  EXPECT_EQ(core->CachedTradeCount(), 2u);
  Order("u1", "o1", OrderStatus::ALIVE, 3, 1);
  EXPECT_EQ(core->CachedTradeCount(), 2u);  // an order that stays alive fires nothing
  Order("u1", "o1", OrderStatus::DEAD, 3, 1);
  EXPECT_EQ(core->CachedTradeCount(), 0u);
  EXPECT_EQ(TradeCount(), 2u);
  // Released in arrival order, after the order callbacks.
  EXPECT_EQ(trace->events, (std::vector<std::string>{"order:u1|o1", "order:u1|o1", "trade:u1|t2|xo1", "trade:u1|t1|xo1"}));
}

// Reader 1 waits for the data server; until that takes it over, the core's commits keep
// it caught up, so the node database's log (which holds every version of every record a
// reader has not passed) stays short however many orders go through.
TEST_F(CoreTest, NodeDatabaseLogStaysShortUntilReaderOneIsTakenOver) {
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  Account("u1", 1e9);
  auto db = core->GetDb();
  size_t most_held = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string id = "o" + std::to_string(i);
    Order("u1", id, OrderStatus::ALIVE, 1, 1);
    Trade("u1", id, "t" + id, 1);
    Order("u1", id, OrderStatus::DEAD, 1, 0);
    // Sampled after each round of alive, trade and dead. If reader 1 held the log back, the count
    // would grow with every one of the 300 rounds instead of staying at 2 or less.
    most_held = std::max(most_held, db->HeldActionCount());
  }
  EXPECT_LE(most_held, 2u);
  // The data server's thread takes reader 1 over as it stands: every order is there.
  auto reader1 = db->GetReader(1);
  EXPECT_EQ(reader1->GetNodeMap<LmOrder>().size(), 300u);
  EXPECT_EQ(reader1->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey("u1", "o299"))->content, StoredOrder("u1", "o299"));
  Order("u1", "late", OrderStatus::ALIVE, 1, 1);
  EXPECT_FALSE(reader1->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey("u1", "late")));  // its own thread catches up now
  reader1->UpdateData();
  EXPECT_EQ(reader1->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey("u1", "late"))->content, StoredOrder("u1", "late"));
}

// The same key is met in three places: while waiting, when already stored, and when a skip copy
// was stored while another waited. The position's volume is the measure, since a trade applied
// twice would raise it once more.
TEST_F(CoreTest, TradeKeysAreNeverAppliedTwice) {
  Trade("u1", "o1", "t1", 1);
  Trade("u1", "o1", "t1", 1);  // the same key while it waits
  EXPECT_EQ(core->CachedTradeCount(), 1u);
  // A new order with 1 of 2 traded fires its callbacks and releases t1. The later t2 finds the
  // order there and is applied at once, so the long side stands at 2 lots.
  Order("u1", "o1", OrderStatus::ALIVE, 2, 1);
  Journal journal;
  Trade("u1", "o1", "t1", 1);  // already stored
  EXPECT_TRUE(journal.Lines().empty());
  Trade("u1", "o1", "t2", 1);
  auto p = core->GetDb()->GetReader(0)->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content;
  EXPECT_EQ(p->subpos_long_spec.volume_today, 2);
  // A skip trade stored while another copy waits is not applied again on release.
  Trade("u1", "o3", "t9", 1);
  // Stored at once, although its order is not there, and without touching the position. When the
  // order then arrives, the waiting copy finds its key taken and the volume stays at 2 instead of
  // 3.
  Trade("u1", "o3", "t9", 1, true);
  Order("u1", "o3", OrderStatus::ALIVE, 1, 0);
  EXPECT_EQ(core->GetDb()->GetReader(0)->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content->subpos_long_spec.volume_today, 2);
}

TEST_F(CoreTest, WaitingTradesOfADeadOrderOrAnEndedDayAreReleasedWithAWarning) {
  Trade("u1", "o1", "t1", 1);
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  {
    Journal journal;
    // Left equals orign, so the order ended without trading and the waiting trade can belong to
    // nothing that was filled. It leaves the cache with a warning and is not stored: both counts
    // are 0 afterwards.
    Order("u1", "o1", OrderStatus::DEAD, 1, 1);  // cancelled with nothing traded
    EXPECT_NE(journal.Text().find("cached trade released"), std::string::npos);
  }
  EXPECT_EQ(core->CachedTradeCount(), 0u);
  EXPECT_EQ(TradeCount(), 0u);
  Trade("u1", "o7", "t7", 1);  // its order never comes
  // Ending the day empties the cache too, even with no order to release for; otherwise t7 would
  // wait on into later days.
  core->SetStatus(20250103, CoreStatus::SETTLED, nullptr);
  EXPECT_EQ(core->CachedTradeCount(), 0u);
}

TEST_F(CoreTest, EmptyKeysAndKeylessRecordsAreRefused) {
  Journal journal;
  // The modifier does set a user key here, and the input is refused all the same: the empty record
  // key is enough. The last input shows the opposite case, a good key with a modifier that leaves
  // the record without a user.
  core->InputOrder("", [](std::shared_ptr<LmOrder>& o) { o->user_key = "u1"; }, false);
  core->InputTrade("", [](std::shared_ptr<LmTrade>&) {}, false);
  core->InputPosition("", [](std::shared_ptr<LmPosition>) {}, false);
  core->InputAccount("", [](std::shared_ptr<LmAccount>) {}, false);
  core->InputExecOrder("", [](std::shared_ptr<LmExecOrder>) {}, false);
  core->InputOrder("u1|o1", [](std::shared_ptr<LmOrder>&) {}, false);  // modifier leaves no user key
  auto reader = core->GetDb()->GetReader(0);
  EXPECT_TRUE(reader->GetNodeMap<LmOrder>().empty());
  EXPECT_TRUE(reader->GetNodeMap<LmAccount>().empty());
  EXPECT_TRUE(reader->GetNodeMap<LmExecOrder>().empty());
  EXPECT_NE(journal.Text().find("input refused"), std::string::npos);
}

// Covers what an input adds to a record or leaves alone: fields taken from the instrument, members
// at their default left out of the journal, NaN prices cleaned, and balances recomputed when skip
// is false.
TEST_F(CoreTest, InputJournalAndDerivedFields) {
  Journal journal;
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1, true);
  // One line per input, its record in the stored form (the instrument's fields filled in) less
  // the members at their default: the journal and the log share it.
  auto lines = journal.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"c2\":\"front_core\",\"input_content\":"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"is_skip\":true"), std::string::npos);
  EXPECT_NE(lines[0].find("\"msg\":\"replay_order\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"price_decs\":2}"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("\"status_msg\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("frontcore msg"), std::string::npos);
  EXPECT_TRUE(trace->events.empty());  // skip: no callbacks

  core->InputPosition("u1|0|SHFE.rb2501", [](std::shared_ptr<LmPosition> p) {
    p->user_key = "u1";
    p->exchange_id = "SHFE";
    p->instrument_id = "rb2501";
    // A NaN open price would spread through every sum made with it, so the stored position holds 0
    // in its place.
    p->subpos_short_spec.open_price = std::nan("");
  }, false);
  auto p = core->GetDb()->GetReader(0)->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content;
  EXPECT_EQ(p->subpos_short_spec.open_price, 0);
  EXPECT_TRUE(core->GetSnapChanged()->load());

  core->InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
    InitAccount("u1", "i", 1, a);
    a->pre_balance = 10;
  }, true);
  // pre_balance is 10 but skip is true, so nothing is worked out and the balance stays at its
  // default of 0. With skip false it would be 10.
  EXPECT_EQ(core->GetDb()->GetReader(0)->GetNode<LmAccount>("u1|0|CNY")->content->balance, 0);
  // Takes the output over from the first capture, so it starts empty and sees just the two inputs
  // below. Bank records and transfer logs write no journal line.
  Journal bank_journal;
  core->InputBank("u1|acct", [](std::shared_ptr<LmBank>& b) { b->user_key = "u1"; b->account = "acct"; });
  core->InputTransfer(hwlib::future::TransferLog::MakeKey("u1", 1, "b"),
                      [](std::shared_ptr<hwlib::future::TransferLog>& t) { t->user_key = "u1"; t->serial = 1; t->bank_id = "b"; });
  EXPECT_TRUE(bank_journal.Lines().empty());
}

TEST_F(CoreTest, TransferJournalCarriesOnlyFourFields) {
  Account("u1", 0);
  Journal journal;
  // The request is given passwords and a card number on purpose. The journal lists the members it
  // writes, so a new member of the request stays out of it until it is added there.
  hwlib::future::TransferMoney t("u1");
  t.amount = 100;
  t.bank_password = "secret-bank";
  t.future_password = "secret-future";
  // Letters, so that no number of the record (a time, an id) can hold it by chance.
  t.account_id = "bank-card-6222";
  core->InputTransfer(t, 7);
  const std::string text = journal.Text();
  // The transfer's form is the member's value itself, not a string holding it.
  EXPECT_NE(text.find(R"("input_content":{"user_key":"u1","amount":100.0,"currency":"CNY","is_deposit":true})"),
            std::string::npos)
      << text;
  // Both passwords share the word "secret", so one search covers the two.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("bank-card"), std::string::npos);
}

TEST_F(CoreTest, TagsAreCopiedIntoRecords) {
  // SetTags adds to what the user already has: {"a"}, then an empty set, then {"b"} leaves both.
  // Passing an empty set does not clear the tags.
  core->SetTags("u1", {"a"});
  core->SetTags("u1", {});
  core->SetTags("u1", {"b"});
  EXPECT_EQ(core->GetTags("u1"), (std::set<std::string>{"a", "b"}));
  // The tags are put into the order when it is input, and go by user: u2 has none, although its
  // order id is the same.
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_EQ(StoredOrder("u1", "o1")->tags, (std::set<std::string>{"a", "b"}));
  Order("u2", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_TRUE(StoredOrder("u2", "o1")->tags.empty());
}

TEST_F(CoreTest, MemosReachOrdersAndTradesOnlyWhenTheyChange) {
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  Order("u1", "o1", OrderStatus::ALIVE, 2, 0);
  Trade("u1", "o1", "t1", 1);
  Trade("u1", "o1", "t2", 1);
  std::vector<std::string> changed;
  // Registered after the trades are in, so the list holds the changes made by the memo alone. One
  // memo on the order rewrites both of its trades, hence 2.
  core->GetViewManager()->SetViewChangeListener<LmTrade>(
      "u1", 1, [&](std::shared_ptr<hwlib::ContentNode<LmTrade>> node, bool) { changed.push_back(node->key); });
  core->SetOrderMemo("u1", "o1", hwlib::future::MemoBase{"hello", 0});
  EXPECT_EQ(StoredOrder("u1", "o1")->memo.user_info, "hello");
  EXPECT_EQ(changed.size(), 2u);
  changed.clear();
  // The same memo again writes nothing, which spares every listener a round of unchanged trades.
  core->SetOrderMemo("u1", "o1", hwlib::future::MemoBase{"hello", 0});
  EXPECT_TRUE(changed.empty());
  // A trade that comes in after the memo takes it over from its order, so the time of arrival
  // makes no difference to what a trade shows.
  Trade("u1", "o1", "t3", 1);
  auto t3 = core->GetDb()->GetReader(0)->GetNode<LmTrade>("u1|t3|xo1")->content;
  EXPECT_EQ(t3->memo.user_info, "hello");
}

// ---- View manager -------------------------------------------------------------------------

TEST_F(CoreTest, ViewManagerFeedsEachUserOnlyItsOwnRecords) {
  auto vm = core->GetViewManager();
  std::vector<std::string> seen;
  auto listen = [&](const std::string& user, int64_t id) {
    vm->SetViewChangeListener<LmOrder>(user, id, [&seen, user, id](std::shared_ptr<hwlib::ContentNode<LmOrder>> n, bool last) {
      seen.push_back(user + "#" + std::to_string(id) + ":" + n->key + (last ? "!" : ""));
    });
  };
  // Registered as 2 before 1 to show that listeners are called in the order of their ids, not of
  // registration. The "!" marks the last record of a commit, and each listener of the user gets
  // it.
  listen("u1", 2);
  listen("u1", 1);
  listen("u2", 1);
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"u1#1:u1|o1!", "u1#2:u1|o1!"}));
  seen.clear();
  vm->DeleteViewChangeListener<LmOrder>("u1", 1);
  // Removing a listener for a user that has none does nothing.
  vm->DeleteViewChangeListener<LmOrder>("nobody", 1);
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  Order("u3", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"u1#2:u1|o1!"}));
  seen.clear();
  // Replacing a listener under the same (key, id); deletions are not reported.
  vm->SetViewChangeListener<LmOrder>("u1", 2, [&](std::shared_ptr<hwlib::ContentNode<LmOrder>>, bool) { seen.push_back("new"); });
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_EQ(seen, std::vector<std::string>{"new"});
  seen.clear();
  core->GetDb()->DeleteRecord<LmOrder>("u1|o1");
  core->GetDb()->CommitTransaction();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(vm->GetOrderView(), core->GetOrderView());
  // The order view covers all users: u1|o1 has just been deleted, and u3|o1 remains although
  // nobody listened to u3.
  EXPECT_EQ(vm->GetOrderView()->NodeMap().size(), 1u);
}

// A listener that removes itself and replaces the next one while the walk runs: the walk
// calls the listeners as they stood when it began, none freed under it (the address
// sanitizer checks), and the next commit reaches only the new ones.
TEST_F(CoreTest, ListenersChangedDuringTheWalkTakeEffectAtTheNextCommit) {
  auto vm = core->GetViewManager();
  std::vector<std::string> seen;
  const std::string big(200, 'x');  // a capture too large for the function's own storage
  vm->SetViewChangeListener<LmOrder>("u1", 2, [&seen, big](std::shared_ptr<hwlib::ContentNode<LmOrder>>, bool) {
    // Reads the large capture while adding nothing to the text. If the function had been freed
    // during the walk, this would touch freed memory and the sanitizer would report it.
    seen.push_back("second" + big.substr(0, 0));
  });
  vm->SetViewChangeListener<LmOrder>("u1", 1, [&, big](std::shared_ptr<hwlib::ContentNode<LmOrder>>, bool) {
    seen.push_back("first" + big.substr(0, 0));
    // The listener removes itself while it is still running, and goes on using its captures in the
    // lines below. The walk therefore has to keep its own hold on the functions it calls.
    vm->DeleteViewChangeListener<LmOrder>("u1", 1);
    vm->SetViewChangeListener<LmOrder>("u1", 2, [&](std::shared_ptr<hwlib::ContentNode<LmOrder>>, bool) {
      seen.push_back("replacement");
    });
    vm->SetViewChangeListener<LmOrder>("u1", 3, [&](std::shared_ptr<hwlib::ContentNode<LmOrder>>, bool) {
      seen.push_back("added");
    });
  });
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  seen.clear();
  // An unchanged order is still stored and committed, so it reaches the listeners even though no
  // order callback fires. By now 1 is gone, 2 is replaced and 3 is new.
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"replacement", "added"}));
}

// The journal's bytes as files of today hold them, pinned: the status load with a snapshot of
// every record kind, each kind of input, a checkpoint and a unit's end line. A change of the
// writer that changes one byte of a file fails here (the clock's values aside).
TEST_F(CoreTest, JournalBytesStayAsOnFile) {
  // The captured text is compared as a whole, so the order of the inputs below is part of the
  // pinned data. Moving or adding one means the pinned file has to change with it.
  Journal journal;
  auto snap = U2Snap();
  auto trade = std::make_shared<LmTrade>();
  trade->user_key = "u2";
  trade->order_id = "o9";
  trade->exchange_trade_id = "t9";
  trade->exchange_order_id = "x9";
  trade->exchange_id = "SHFE";
  trade->instrument_id = "rb2501";
  snap->trades.insert(trade);
  auto exec = std::make_shared<LmExecOrder>();
  exec->user_key = "u2";
  exec->exec_order_id = "e9";
  snap->exec_orders.insert(exec);
  auto notice = std::make_shared<LmNotice>();
  notice->user_key = "u2";
  snap->notices.insert(notice);
  snap->transfers_held.ids = {3, 5};
  core->SetStatus(20250102, CoreStatus::TRADING, snap);
  Account("u1", 100);
  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  Trade("u1", "o1", "t1", 1);
  Trade("u1", "o7", "t7", 1);  // waits for its order: the checkpoint carries it as an input
  core->InputExecOrder("u1|e1", [](std::shared_ptr<LmExecOrder> e) {
    e->user_key = "u1";
    e->exec_order_id = "e1";
  }, false);
  core->InputNotice("u1|n1", [](std::shared_ptr<LmNotice> n) { n->user_key = "u1"; });
  core->InputMargin(7, "rb2501", Direction::BUY, PositionHedgeType::SPECULATION);
  core->InputCommission(7, "rb2501", Direction::SELL, Offset::CLOSE);
  core->InputAdjustCommission("u1|0|CNY", 1.5);
  hwlib::future::TransferMoney transfer("u1");
  transfer.amount = 100;
  core->InputTransfer(transfer, 7, 9);
  // Cuts the clock's value out of each journal line, comma included, as it differs on every run.
  std::string text = std::regex_replace(journal.Text(), std::regex(R"(,"time":"[^"]*")"), "");
  // TakeCheckpoint gives back a function, and the text is produced when that is called. It is
  // appended after the first replacement and before the next, so the entry times are levelled in
  // both parts.
  text += core->TakeCheckpoint(4096)();
  // A trade's entry time is the clock's.
  text = std::regex_replace(text, std::regex(R"("input_datetime":[0-9]+)"), R"("input_datetime":1)");

  // The process id in the name keeps test runs going on at the same time apart, and the removal
  // clears what an earlier run with the same id may have left.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("journal_bytes_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // The inner block ends the file's life before it is read back. UnitEndLine is handed in as the
    // function that supplies the end line, so the pinned bytes cover that line as well as the
    // three records.
    jotlog::JournalFile file(UnitEndLine);
    std::string error;
    ASSERT_TRUE(file.Open((dir / "a.journal").string(), false, &error)) << error;
    file.Append(R"({"i":1})");
    file.AppendLines("{\"i\":2}\n{\"i\":3}\n", 2);
    ASSERT_TRUE(file.Commit(&error)) << error;
  }
  // Opened in binary, like the pinned file below, so that no platform translates line ends and the
  // comparison is byte for byte.
  std::ifstream unit(dir / "a.journal", std::ios::binary);
  text += std::string(std::istreambuf_iterator<char>(unit), {});
  std::filesystem::remove_all(dir);

  const std::string pinned = std::string(LM_SOURCE_DIR) + "/server/front_core/testdata/journal_bytes.journal";
  std::ifstream in(pinned, std::ios::binary);
  const std::string expected(std::istreambuf_iterator<char>(in), {});
  // The actual text is written out when the two differ, so it can be compared with a tool. A
  // pinned file that cannot be opened reads as empty, which also ends here and fails the test.
  if (text != expected) std::ofstream(::testing::TempDir() + "journal_bytes.actual", std::ios::binary) << text;
  EXPECT_EQ(text, expected) << "written to " << ::testing::TempDir() << "journal_bytes.actual";
}

}  // namespace
}  // namespace lm
