/*
 * Checks which orders and exercise requests the checker lets through, and the exact message of
 * each refusal. The fixture supplies instruments, rates and an account; SetAvailable and
 * SetPosition put the funds and holdings of a case in place, and Check turns the verdict into one
 * string, empty for a pass. Funds and volumes are often set to exactly what is needed and then
 * moved by one, so that equality is shown to pass and the next step to fail.
 */
#include <functional>
#include <string>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_views/front_core_checker.h"
#include "front_views/view_util.h"
#include "front_views/views_test_fixture.h"
#include "front_views/views_test_orders.h"

namespace lm::testing {
namespace {

using front_views_detail::AccountKey;
using front_views_detail::PositionKey;

using hwlib::future::ExecActionType;
using hwlib::future::ExecOrderCloseFlag;
using hwlib::future::InsertExecOrder;
using hwlib::future::InsertOrder;
using hwlib::future::OrderTimeCondition;
using hwlib::future::OrderVolumeCondition;
using hwlib::future::PosiDirection;

class CheckerTest : public ViewsFixture {
 protected:
  // One lot of m2405 needs 0.1 x 4000 x 10 = 4000 margin and 2 commission, the 4002 that the funds
  // figures below are built from. m2405 gets both price limits for the price cases, the option an
  // upper limit for pricing market buys.
  CheckerTest() {
    auto m = md->AddFuture("DCE.m2405", 10, 4000);
    m->upper_limit = 4200;
    m->lower_limit = 3800;
    md->AddFuture("DCE.m2409", 10, 3900);
    md->AddCombine("DCE.SP m2405&m2409", "DCE.m2405", "DCE.m2409");
    // SHFE.cu2409 is not added: a combination on this exchange is refused for the exchange,
    // whatever its legs are.
    md->AddCombine("SHFE.SP cu", "SHFE.cu2405", "SHFE.cu2409");
    md->AddFuture("SHFE.cu2405", 5, 70000);
    md->AddFuture("CZCE.SR405", 10, 6000);
    md->AddFuture("CFFEX.IF2405", 300, 3500);
    auto opt = md->AddOption("DCE.m2405-C-4000", 10, 50, "DCE.m2405", 4000, true);
    opt->upper_limit = 300;
    for (const char* s : {"DCE.m2405", "DCE.m2409", "SHFE.cu2405", "CZCE.SR405", "CFFEX.IF2405", "DCE.m2405-C-4000"}) {
      rates->SetMargin(s, 0.1, 0);
      rates->SetCommission(s, 0, 2);
    }
    checker = std::make_shared<FrontCoreChecker>(core, calc, md, rates, core->db, logger);
    SetAvailable("u", 100000);
  }

  void SetAvailable(const std::string& user, double available) {
    // available is written after InitAccount and without RegulateAccount, so it is exactly the
    // given figure and need not agree with the balance.
    core->db->ReplaceRecord<LmAccount>(AccountKey(user), [&](std::shared_ptr<LmAccount> a) {
      InitAccount(user, user, 1, a);
      a->available = available;
    });
    core->db->CommitTransaction();
  }

  static InsertOrder Limit(const std::string& symbol, Direction d, Offset o, double price, int volume) {
    return LimitOrder("u", symbol, d, o, price, volume);
  }

  // The symbol must contain a dot. The first one splits it, so DCE.m2405-C-4000 becomes exchange
  // DCE and instrument m2405-C-4000. The other fields form a request that passes the field checks.
  static InsertExecOrder Exec(const std::string& symbol, int volume) {
    InsertExecOrder e("u");
    const auto dot = symbol.find('.');
    e.exchange_id = symbol.substr(0, dot);
    e.instrument_id = symbol.substr(dot + 1);
    e.volume = volume;
    e.direction = PosiDirection::LONG;
    e.offset = Offset::CLOSE;
    e.hedge_flag = OrderHedgeFlag::SPECULATION;
    e.close_flag = ExecOrderCloseFlag::NOT_TO_CLOSE;
    e.exec_action_type = ExecActionType::EXEC;
    return e;
  }

  // msg starts with a marker to show both halves of the contract: a pass must leave the text
  // alone, a refusal must replace it. The empty return for a pass lets the tables hold verdict and
  // message in one column.
  std::string Check(const InsertOrder& order) {
    std::string msg = "previous";
    const bool ok = checker->CheckInsertOrder(order, &msg);
    EXPECT_EQ(ok, msg == "previous") << msg;
    return ok ? "" : msg;
  }
  std::string Check(const InsertExecOrder& order) {
    std::string msg = "previous";
    const bool ok = checker->CheckInsertExecOrder(order, &msg);
    EXPECT_EQ(ok, msg == "previous") << msg;
    return ok ? "" : msg;
  }

  std::shared_ptr<FrontCoreChecker> checker;
};

// The price limits carry a small tolerance: 4200.00001 passes and 4200.0001 does not, so a
// rounding error in a price sent at the limit is no reason to refuse it.
TEST_F(CheckerTest, OrderRefusals) {
  // Open 2 m2405: margin 0.1 x 4000 x 10 x 2 = 8000, commission 2 x 2 = 4.
  struct Case {
    const char* what;
    std::function<void(InsertOrder&)> change;
    const char* expected;  // "" passes
  } cases[] = {
      {"valid", [](InsertOrder&) {}, ""},
      {"user", [](InsertOrder& o) { o.user_key.clear(); }, "未指定下单账户, 无法下单"},
      {"exchange", [](InsertOrder& o) { o.exchange_id.clear(); }, "未指定交易所信息, 无法下单"},
      {"instrument", [](InsertOrder& o) { o.instrument_id.clear(); }, "未指定合约代码, 无法下单"},
      {"direction", [](InsertOrder& o) { o.direction = Direction::INVALID; }, "未指定买卖方向, 无法下单"},
      {"offset", [](InsertOrder& o) { o.offset = Offset::INVALID; }, "未指定开平方向, 无法下单"},
      {"hedge", [](InsertOrder& o) { o.hedge_flag = OrderHedgeFlag::INVALID; }, "未指定投保标志, 无法下单"},
      {"price type", [](InsertOrder& o) { o.price_type = PriceType::INVALID; }, "未指定价格类型, 无法下单"},
      {"volume condition", [](InsertOrder& o) { o.volume_condition = OrderVolumeCondition::INVALID; },
       "未指定成交量类型, 无法下单"},
      {"time condition", [](InsertOrder& o) { o.time_condition = OrderTimeCondition::INVALID; },
       "未指定有效期类型, 无法下单"},
      {"volume 0", [](InsertOrder& o) { o.volume = 0; }, "未指定下单手数, 无法下单"},
      {"volume -1", [](InsertOrder& o) { o.volume = -1; }, "未指定下单手数, 无法下单"},
      {"first failing field wins", [](InsertOrder& o) { o.exchange_id.clear(), o.volume = 0; },
       "未指定交易所信息, 无法下单"},
      {"no account", [](InsertOrder& o) { o.user_key = "nobody"; }, "没有对应的账户信息, 无法下单"},
      {"unknown instrument", [](InsertOrder& o) { o.instrument_id = "zz999"; }, "找不到合约信息, 无法下单"},
      {"SHFE combination", [](InsertOrder& o) { o.exchange_id = "SHFE", o.instrument_id = "SP cu"; },
       "只有大商所和郑商所支持官方组合, 无法下单"},
      {"NaN price", [](InsertOrder& o) { o.limit_price = kNaN; }, "下单价格无效, 无法下单"},
      {"upper limit + tolerance", [](InsertOrder& o) { o.limit_price = 4200.00001; }, ""},
      {"above upper limit", [](InsertOrder& o) { o.limit_price = 4200.0001; }, "下单价格超出当日涨跌停范围, 无法下单"},
      {"lower limit - tolerance", [](InsertOrder& o) { o.limit_price = 3799.99999; }, ""},
      {"below lower limit", [](InsertOrder& o) { o.limit_price = 3799.9999; }, "下单价格超出当日涨跌停范围, 无法下单"},
      {"market order skips the price test",
       [](InsertOrder& o) {
         // ANY with IOC is a market order on DCE, so the NaN limit price is not looked at, and the
         // margin is still found from the pre-settlement price.
         o.limit_price = kNaN, o.price_type = PriceType::ANY, o.time_condition = OrderTimeCondition::IOC;
       },
       ""},
      {"IOC at another price type is priced",
       [](InsertOrder& o) {
         // IOC by itself does not make a market order: with FIVE_LEVEL on DCE the limit price is
         // needed again.
         o.limit_price = kNaN, o.price_type = PriceType::FIVE_LEVEL, o.time_condition = OrderTimeCondition::IOC;
       },
       "下单价格无效, 无法下单"},
      {"CFFEX market order is FIVE_LEVEL",
       [](InsertOrder& o) {
         // One lot needs 0.1 x 3500 x 300 = 105000, more than the 48024 available. Getting as far
         // as the funds message proves that the NaN price was skipped.
         o.exchange_id = "CFFEX", o.instrument_id = "IF2405", o.limit_price = kNaN, o.volume = 1;
         o.price_type = PriceType::FIVE_LEVEL, o.time_condition = OrderTimeCondition::IOC;
       },
       "账户可用余额不足, 无法开仓"},
      {"CFFEX ANY is priced",
       [](InsertOrder& o) {
         // On CFFEX ANY is not the market price type, so the same NaN price is refused.
         o.exchange_id = "CFFEX", o.instrument_id = "IF2405", o.limit_price = kNaN;
         o.price_type = PriceType::ANY, o.time_condition = OrderTimeCondition::IOC;
       },
       "下单价格无效, 无法下单"},
      {"no margin rate", [](InsertOrder& o) { o.user_key = "norate"; }, "缺少保证金信息, 无法下单"},
      {"funds: needed equals available passes", [](InsertOrder& o) { o.volume = 12; }, ""},
      {"funds short", [](InsertOrder& o) { o.volume = 13; }, "账户可用余额不足, 无法开仓"},
      {"open-and-close has no rule", [](InsertOrder& o) { o.offset = Offset::OPEN_AND_CLOSE; },
       "不支持的开平方向, 无法下单"},
      {"close-and-open has no rule", [](InsertOrder& o) { o.offset = Offset::CLOSE_AND_OPEN; },
       "不支持的开平方向, 无法下单"},
      {"close without position", [](InsertOrder& o) { o.offset = Offset::CLOSE; }, "账户没有当前合约的持仓, 无法平仓"},
  };
  // 8004 is the need of 2 lots, so 48024 covers 12 lots exactly, and 13 lots, 52026, fall short.
  // norate gets ample funds, so that the missing rate is what refuses it.
  SetAvailable("u", 8004 * 6);
  SetAvailable("norate", 1e9);
  rates->no_rates = "norate";
  for (const auto& c : cases) {
    // Each case changes a fresh valid order, so no case affects the next and a refusal comes from
    // its own change.
    InsertOrder order = Limit("DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 2);
    c.change(order);
    EXPECT_EQ(Check(order), c.expected) << c.what;
  }
}

TEST_F(CheckerTest, MissingCommissionRateAndUnpricedAmounts) {
  // Clears the commission rates of every instrument; the two this test goes on to use are put back
  // below.
  rates->commission.clear();
  EXPECT_EQ(Check(Limit("DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 1)), "缺少手续费信息, 无法下单");
  rates->SetCommission("DCE.m2405", 0, 2);
  rates->SetCommission("DCE.m2405-C-4000", 0, 2);
  // No pre-settlement price: the margin is NaN, which must not pass the funds test.
  md->Change("DCE.m2405", [](hwlib::md::Instrument& i) { i.pre_settlement = kNaN; });
  // A comparison with NaN is false, so a bare needed > available would let this order through; an
  // amount that cannot be computed has a refusal of its own.
  EXPECT_EQ(Check(Limit("DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 1)), "无法计算所需资金, 无法开仓");
  // An option bought at market with no upper limit: the premium cannot be priced.
  auto order = Limit("DCE.m2405-C-4000", Direction::BUY, Offset::OPEN, kNaN, 1);
  // ANY together with IOC makes this a market buy, whose premium is taken at the upper limit
  // because the order has no price of its own.
  order.price_type = PriceType::ANY;
  order.time_condition = OrderTimeCondition::IOC;
  md->Change("DCE.m2405-C-4000", [](hwlib::md::Instrument& i) { i.upper_limit = kNaN; });
  EXPECT_EQ(Check(order), "无法计算所需资金, 无法开仓");
}

TEST_F(CheckerTest, OptionPremiumAtUpperLimitForMarketBuys) {
  // Premium 300 x 10 x 1 = 3000 at the upper limit; margin of an option buy 0.1 x 50 x 10 = 50; commission 2.
  SetAvailable("u", 3052);
  auto order = Limit("DCE.m2405-C-4000", Direction::BUY, Offset::OPEN, kNaN, 1);
  order.price_type = PriceType::ANY;
  order.time_condition = OrderTimeCondition::IOC;
  // Equality passes: 3000 + 50 + 2 = 3052. One less is refused below.
  EXPECT_EQ(Check(order), "");
  SetAvailable("u", 3051);
  EXPECT_EQ(Check(order), "账户可用余额不足, 无法开仓");
  // A limit buy prices the premium at its own price: 100 x 10 = 1000 (+ 52).
  EXPECT_EQ(Check(Limit("DCE.m2405-C-4000", Direction::BUY, Offset::OPEN, 100, 1)), "");
}

// Free volume depends on the exchange. SHFE keeps history and today apart, and CLOSE there means
// history: 3 - 1 = 2. DCE pools both and takes off strike-frozen lots as well: 3 + 4 - 1 - 1 - 1 =
// 4, for CLOSE and CLOSE_TODAY alike.
TEST_F(CheckerTest, ClosableVolumeByExchange) {
  auto fill = [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 3;
    p.subpos_long_spec.volume_his_frozen = 1;
    p.subpos_long_spec.volume_today = 4;
    p.subpos_long_spec.volume_today_frozen = 1;
    p.subpos_long_spec.volume_strike_frozen_his = 1;
  };
  // Both symbols get the same position, so differences in the table come from the exchange rule.
  SetPosition("u", "SHFE.cu2405", fill);
  SetPosition("u", "DCE.m2405", fill);
  struct Case {
    const char* symbol;
    Offset offset;
    int volume;
    bool passes;
  } cases[] = {
      {"SHFE.cu2405", Offset::CLOSE, 2, true},          // history 3 - 1 close-frozen (strike-frozen not counted)
      {"SHFE.cu2405", Offset::CLOSE, 3, false},
      {"SHFE.cu2405", Offset::CLOSE_YESTERDAY, 2, true},
      {"SHFE.cu2405", Offset::CLOSE_TODAY, 3, true},    // today 4 - 1
      {"SHFE.cu2405", Offset::CLOSE_TODAY, 4, false},
      {"DCE.m2405", Offset::CLOSE, 4, true},            // 7 - 3 frozen
      {"DCE.m2405", Offset::CLOSE, 5, false},
      {"DCE.m2405", Offset::CLOSE_TODAY, 4, true},
  };
  for (const auto& c : cases) {
    // 4000 lies within the limits of m2405, and cu2405 was given none, so the price test does not
    // interfere.
    const std::string msg = Check(Limit(c.symbol, Direction::SELL, c.offset, 4000, c.volume));
    EXPECT_EQ(msg, c.passes ? "" : "账户持仓量不足, 无法平仓") << c.symbol << " " << int(c.offset) << " " << c.volume;
  }
  // A buy-close reads the short side, which is empty.
  EXPECT_EQ(Check(Limit("DCE.m2405", Direction::BUY, Offset::CLOSE, 4000, 1)), "账户持仓量不足, 无法平仓");
}

// 2 + 3 - 1 = 4 lots are closable, the spec and the other slot together, and a SPECULATION and a
// HEDGE order both reach all 4.
TEST_F(CheckerTest, CzceCountsBothHedgeSlotsOfTheSide) {
  SetPosition("u", "CZCE.SR405", [](LmPosition& p) {
    p.subpos_short_spec.volume_his = 2;
    p.subpos_short_other.volume_today = 3;
    p.subpos_short_other.volume_today_frozen = 1;
  });
  EXPECT_EQ(Check(Limit("CZCE.SR405", Direction::BUY, Offset::CLOSE, 6000, 4)), "");
  EXPECT_EQ(Check(Limit("CZCE.SR405", Direction::BUY, Offset::CLOSE, 6000, 5)), "账户持仓量不足, 无法平仓");
  auto hedge = Limit("CZCE.SR405", Direction::BUY, Offset::CLOSE, 6000, 4);
  hedge.hedge_flag = OrderHedgeFlag::HEDGE;
  EXPECT_EQ(Check(hedge), "");
}

// Both legs draw on one sum: the 4002 of leg 1 is taken off before leg 2 asks for its 3902.
// Testing each leg against the full amount would let 7903 through.
TEST_F(CheckerTest, CombinationLegs) {
  // Each leg opening 1: margin 4000 (leg 1) or 3900 (leg 2), commission 2.
  SetAvailable("u", 4002 + 3902);
  EXPECT_EQ(Check(Limit("DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 1)), "");
  // Leg 2 competes for what leg 1 left.
  SetAvailable("u", 4002 + 3901);
  EXPECT_EQ(Check(Limit("DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 1)), "账户可用余额不足, 无法开仓");
  // Leg 1 failing skips leg 2.
  SetAvailable("u", 4001);
  EXPECT_EQ(Check(Limit("DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 1)), "账户可用余额不足, 无法开仓");
  // A swap opening leg 1 closes leg 2 (a SELL leg closes the long side of m2409).
  SetAvailable("u", 4002);
  auto swap = Limit("DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 1);
  // Leg 1 uses up the whole 4002, so the pass further down also shows that the closing leg asks
  // for no funds.
  swap.is_swap_order = true;
  EXPECT_EQ(Check(swap), "账户没有当前合约的持仓, 无法平仓");
  SetPosition("u", "DCE.m2409", [](LmPosition& p) { p.subpos_long_spec.volume_his = 1; });
  EXPECT_EQ(Check(swap), "");
  // Closing both legs: leg 1 (BUY close) reads m2405's short side, leg 2 (SELL close) m2409's long side.
  SetPosition("u", "DCE.m2405", [](LmPosition& p) { p.subpos_short_spec.volume_his = 1; });
  EXPECT_EQ(Check(Limit("DCE.SP m2405&m2409", Direction::BUY, Offset::CLOSE, 100, 1)), "");
  // The combination's volume applies to each leg in full, and each side holds 1 lot, so 2 is too
  // many.
  EXPECT_EQ(Check(Limit("DCE.SP m2405&m2409", Direction::BUY, Offset::CLOSE, 100, 2)), "账户持仓量不足, 无法平仓");
  // A combination without its second leg is refused after the soft assertion.
  md->AddCombine("DCE.SP half", "DCE.m2405", "");
  EXPECT_EQ(Check(Limit("DCE.SP half", Direction::BUY, Offset::OPEN, 100, 1)), "组合合约缺少单腿合约信息, 无法下单");
  EXPECT_EQ(Asserts(), 1);
}

// 3 lots held less 1 already strike-frozen leave 2 to exercise. Volume 2 therefore meets both
// limits at once, the position and the funds of 2 x 4000 = 8000. No commission is added to the
// need, otherwise 8000 would not be enough.
TEST_F(CheckerTest, ExerciseRefusals) {
  SetPosition("u", "DCE.m2405-C-4000", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 3;
    p.subpos_long_spec.volume_strike_frozen_his = 1;
  });
  // Exercise margin of 1: 0.1 x 4000 x 10 = 4000 on the underlying, at the strike.
  SetAvailable("u", 8000);
  struct Case {
    const char* what;
    std::function<void(InsertExecOrder&)> change;
    const char* expected;
  } cases[] = {
      {"valid", [](InsertExecOrder&) {}, ""},
      {"user", [](InsertExecOrder& e) { e.user_key.clear(); }, "未指定行权账户, 无法行权"},
      {"exchange", [](InsertExecOrder& e) { e.exchange_id.clear(); }, "未指定交易所信息, 无法行权"},
      {"instrument", [](InsertExecOrder& e) { e.instrument_id.clear(); }, "未指定合约代码, 无法行权"},
      {"direction", [](InsertExecOrder& e) { e.direction = PosiDirection::INVALID; }, "未指定方向, 无法行权"},
      {"offset open", [](InsertExecOrder& e) { e.offset = Offset::OPEN; }, "行权开平方向只能为平仓方向, 无法行权"},
      {"hedge", [](InsertExecOrder& e) { e.hedge_flag = OrderHedgeFlag::INVALID; }, "未指定投保标志, 无法行权"},
      {"volume", [](InsertExecOrder& e) { e.volume = 0; }, "未指定行权手数, 无法行权"},
      {"auto close", [](InsertExecOrder& e) { e.close_flag = ExecOrderCloseFlag::AUTO_CLOSE; },
       "自动平仓标志不为免于自动平仓，无法行权"},
      {"action close", [](InsertExecOrder& e) { e.exec_action_type = ExecActionType::CLOSE; },
       "行权类型只能为执行和放弃, 无法行权"},
      {"action invalid", [](InsertExecOrder& e) { e.exec_action_type = ExecActionType::INVALID; },
       "行权类型只能为执行和放弃, 无法行权"},
      {"no account", [](InsertExecOrder& e) { e.user_key = "nobody"; }, "没有对应的账户信息, 无法下单"},
      {"unknown instrument", [](InsertExecOrder& e) { e.instrument_id = "zz"; }, "找不到合约信息, 无法行权"},
      {"no position", [](InsertExecOrder& e) { e.instrument_id = "m2405"; }, "账户没有当前合约的持仓, 无法行权"},
      {"volume short", [](InsertExecOrder& e) { e.volume = 3; }, "账户持仓量不足, 无法行权"},
      {"funds: equal passes", [](InsertExecOrder& e) { e.volume = 2; }, ""},
  };
  for (const auto& c : cases) {
    InsertExecOrder e = Exec("DCE.m2405-C-4000", 1);
    c.change(e);
    EXPECT_EQ(Check(e), c.expected) << c.what;
  }
  // One below the 8000 that 2 lots need, while the position still suffices, so the funds are what
  // refuses.
  SetAvailable("u", 7999);
  EXPECT_EQ(Check(Exec("DCE.m2405-C-4000", 2)), "账户可用余额不足, 无法行权");
  // Both prices have to go: without a strike the margin falls back to the pre-settlement price of
  // the underlying and could still be computed.
  md->Change("DCE.m2405-C-4000", [](hwlib::md::Instrument& i) { i.strike_price = kNaN; });
  md->Change("DCE.m2405", [](hwlib::md::Instrument& i) { i.pre_settlement = kNaN; });
  EXPECT_EQ(Check(Exec("DCE.m2405-C-4000", 1)), "无法计算所需资金, 无法行权");
}

}  // namespace
}  // namespace lm::testing
