/*
 * Checks the arithmetic of margin, commission, profit, premium and close logs against figures
 * worked out by hand. The fixture loads futures, a call and a put, a combination and a first pair
 * of rates; the tests then change rates or quotes and call calc again, which picks up the change.
 * Two kinds of missing result are kept apart: 0 where there is no rate, NaN where there is a rate
 * but no price. Asserts counts the soft assertions raised so far, so its expectations depend on
 * the order of the calls.
 */
#include <cmath>

#include "front_core/lm_records.h"
#include "front_views/views_test_fixture.h"

namespace lm::testing {
namespace {

class CalculatorTest : public ViewsFixture {
 protected:
  // A future takes its multiplier and pre-settlement price; an option adds underlying, strike and
  // whether it is a call. The rate setters take the share of the amount, then the amount per lot:
  // one m2405 lot costs 0.1 x 4000 x 10 = 4000 margin and 0.0001 x 4000 x 10 + 1.5 = 5.5
  // commission.
  CalculatorTest() {
    md->AddFuture("DCE.m2405", 10, 4000);
    md->AddFuture("SHFE.cu2405", 5, 70000);
    md->AddOption("DCE.m2405-C-4000", 10, 50, "DCE.m2405", 4000, true);
    md->AddOption("DCE.m2405-P-4000", 10, 50, "DCE.m2405", 4000, false);
    md->AddFuture("DCE.m2409", 10, 3900);
    md->AddCombine("DCE.SP m2405&m2409", "DCE.m2405", "DCE.m2409");
    rates->SetMargin("DCE.m2405", 0.1, 0);
    rates->SetCommission("DCE.m2405", 0.0001, 1.5);
  }
};

// Margin is share x price x multiplier x volume: 0.1 x 4100 x 10 x 1 = 4100, and a NaN price is
// replaced by 4000. A negative volume is not clamped, so -4 lots give -16000.
TEST_F(CalculatorTest, MarginIsLinearInVolumeAndFallsBackToPreSettlement) {
  struct Case {
    double price;
    int volume;
    double expected;
  } cases[] = {
      {4000, 10, 40000}, {kNaN, 10, 40000}, {4100, 1, 4100}, {4000, 0, 0}, {4000, -4, -16000},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(calc->CalcMargin("u", "DCE.m2405", Direction::BUY, PositionHedgeType::SPECULATION, c.price,
                                      c.volume),
                     c.expected)
        << c.price << " x " << c.volume;
  }
  EXPECT_EQ(Asserts(), 0);  // a NaN margin price with a pre-settlement price is no fault
  EXPECT_DOUBLE_EQ(calc->CalcMargin("u", "DCE.m2405", Direction::BUY, OrderHedgeFlag::SPECULATION, kNaN, 2), 8000);
}

TEST_F(CalculatorTest, MissingRateOrPriceOrInstrument) {
  // no_rates names a user for whom no rate is found; both amounts are then a plain 0.
  // FrontCoreChecker refuses such a user with a message of its own instead of relying on the
  // amount.
  rates->no_rates = "norate";
  EXPECT_EQ(calc->CalcMargin("norate", "DCE.m2405", Direction::BUY, PositionHedgeType::SPECULATION, 4000, 3), 0);
  EXPECT_EQ(calc->CalcCommission("norate", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 3), 0);
  // A rate without any price: NaN after the soft assertion, for the callers to refuse.
  md->Change("DCE.m2405", [](hwlib::md::Instrument& i) { i.pre_settlement = kNaN; });
  EXPECT_TRUE(std::isnan(calc->CalcMargin("u", "DCE.m2405", Direction::BUY, PositionHedgeType::SPECULATION, kNaN, 1)));
  EXPECT_EQ(Asserts(), 1);
  // An unknown instrument with a rate cannot be priced either.
  rates->SetMargin("DCE.gone", 0.1, 0);
  EXPECT_TRUE(std::isnan(calc->CalcMargin("u", "DCE.gone", Direction::BUY, PositionHedgeType::SPECULATION, 1, 1)));
}

// Commission tries the given price, then the pre-settlement price 4000. NaN raises the soft
// assertion on the way, while a price as near zero as 0.000001 takes the same fallback silently,
// so the count stays at 1.
TEST_F(CalculatorTest, CommissionPriceFallbacks) {
  // 0.0001 x price x 10 + 1.5 per contract
  EXPECT_DOUBLE_EQ(calc->CalcCommission("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 4100, 2), (4.1 + 1.5) * 2);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_DOUBLE_EQ(calc->CalcCommission("u", "DCE.m2405", Direction::BUY, Offset::OPEN, kNaN, 2), (4.0 + 1.5) * 2);
  EXPECT_EQ(Asserts(), 1);  // raised although the pre-settlement price is there
  EXPECT_DOUBLE_EQ(calc->CalcCommission("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 0.000001, 2),
                   (4.0 + 1.5) * 2);
  EXPECT_EQ(Asserts(), 1);
}

// A NaN part drops out and the other still counts: 100 per lot x 3 = 300, and 0.0001 x 4000 x 10 =
// 4. Added as it is, the NaN would make the whole sum NaN.
TEST_F(CalculatorTest, NaNRatePartsCountAsZero) {
  rates->SetMargin("DCE.m2405", kNaN, 100);
  EXPECT_DOUBLE_EQ(calc->CalcMargin("u", "DCE.m2405", Direction::SELL, PositionHedgeType::HEDGE, 4000, 3), 300);
  rates->SetCommission("DCE.m2405", 0.0001, kNaN);
  EXPECT_DOUBLE_EQ(calc->CalcCommission("u", "DCE.m2405", Direction::SELL, Offset::CLOSE, 4000, 1), 4);
}

// An exercised call becomes a long future and a put a short one, so the two directions get
// different rates to tell them apart: 0.1 x 4000 x 10 x 2 = 8000 and 0.2 x 4000 x 10 x 2 = 16000.
// The rates are those of the underlying, not of the option.
TEST_F(CalculatorTest, ExerciseMarginIsTheFuturesPositionAtTheStrike) {
  rates->SetMargin("DCE.m2405", 0.1, 0, Direction::BUY);
  rates->SetMargin("DCE.m2405", 0.2, 0, Direction::SELL);
  EXPECT_DOUBLE_EQ(calc->CalcOptionExerciseMargin("u", "DCE.m2405-C-4000", OrderHedgeFlag::SPECULATION, 2), 8000);
  EXPECT_DOUBLE_EQ(calc->CalcOptionExerciseMargin("u", "DCE.m2405-P-4000", OrderHedgeFlag::SPECULATION, 2), 16000);
  EXPECT_EQ(calc->CalcExerciseCommission(), 0);
}

TEST_F(CalculatorTest, SubPositionMargin) {
  rates->SetMargin("DCE.m2405-C-4000", 0.2, 0);
  hwlib::future::SubPosition sp(Direction::BUY, PositionHedgeType::SPECULATION);
  sp.volume_today = 3;
  sp.volume_his = 2;
  auto opt = md->GetInstrument("DCE.m2405-C-4000", false);
  EXPECT_EQ(calc->CalcSubPositionMargin("u", opt, sp), 0);  // bought option
  sp.direction = Direction::SELL;
  // A sold option is charged on its own pre-settlement price 50, over today's and history volume
  // together: 3 + 2 lots give 500.
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionMargin("u", opt, sp), 0.2 * 50 * 10 * 5);
  // A future leaves out what combinations hold.
  sp.volume_comb = 2;
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionMargin("u", md->GetInstrument("DCE.m2405", false), sp), 0.1 * 4000 * 10 * 3);
  // Combination of 3: legs 1200 and 1500 -> 1500.
  rates->SetMargin("DCE.m2405", 0, 400);
  rates->SetMargin("DCE.m2409", 0, 500);
  hwlib::future::SubPosition comb(Direction::BUY, PositionHedgeType::SPECULATION);
  comb.volume_today = 3;
  // The larger leg alone is charged, not the sum of 2700. The rates above are now amounts per lot,
  // 400 x 3 and 500 x 3.
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionMargin("u", md->GetInstrument("DCE.SP m2405&m2409", false), comb), 1500);
  // Without both legs: no margin, after the soft assertion.
  md->AddCombine("DCE.SP broken", "DCE.m2405", "");
  EXPECT_EQ(calc->CalcSubPositionMargin("u", md->GetInstrument("DCE.SP broken", false), comb), 0);
  EXPECT_EQ(Asserts(), 1);
}

TEST_F(CalculatorTest, ProfitsAndMarketValue) {
  md->SetLast("DCE.m2405-C-4000", 40);
  auto opt = md->GetInstrument("DCE.m2405-C-4000", false);
  hwlib::future::SubPosition sold(Direction::SELL, PositionHedgeType::SPECULATION);
  sold.volume_his = 2;
  sold.open_price = 55;
  sold.position_price = 50;
  // Float profit runs from open_price, and a sold lot gains when the price falls: 15 x 2 x 10 =
  // 300. Position profit is 0 for an option even though position_price 50 differs from the last
  // price 40, and a sold option has a negative market value, -800.
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionFloatProfit(opt, sold), (55 - 40) * 2 * 10);
  EXPECT_EQ(calc->CalcSubPositionPositionProfit(opt, sold), 0);
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionMarketValue(opt, sold), -40 * 10 * 2);

  md->SetLast("DCE.m2405", 4050);
  auto fut = md->GetInstrument("DCE.m2405", false);
  hwlib::future::SubPosition lng(Direction::BUY, PositionHedgeType::SPECULATION);
  lng.volume_today = 3;
  lng.open_price = 4010;
  lng.position_price = 4000;
  // Position profit starts at position_price, 4050 - 4000 = 50, and float profit at open_price,
  // 4050 - 4010 = 40.
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionPositionProfit(fut, lng), 50 * 3 * 10);
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionFloatProfit(fut, lng), 40 * 3 * 10);
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionMarketValue(fut, lng), 4050 * 10 * 3);
  lng.direction = Direction::SELL;
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionPositionProfit(fut, lng), -50 * 3 * 10);
  EXPECT_DOUBLE_EQ(calc->CalcSubPositionMarketValue(fut, lng), 4050 * 10 * 3);  // positive on both sides
  // No last price: all zero.
  auto quiet = md->GetInstrument("DCE.m2409", false);
  EXPECT_EQ(calc->CalcSubPositionPositionProfit(quiet, lng), 0);
  EXPECT_EQ(calc->CalcSubPositionFloatProfit(quiet, lng), 0);
  EXPECT_EQ(calc->CalcSubPositionMarketValue(quiet, lng), 0);
}

TEST_F(CalculatorTest, PremiumHedgeTypesAndLeg2Offsets) {
  EXPECT_DOUBLE_EQ(calc->CalcPremium(2, 35.5, md->GetInstrument("DCE.m2405-C-4000", false)), 710);
  EXPECT_EQ(calc->CalcPremium(2, 35.5, md->GetInstrument("DCE.m2405", false)), 0);

  // Three flags have a position type of the same name; the others, mixed flags included, map to
  // INVALID and not to a default.
  struct {
    OrderHedgeFlag flag;
    PositionHedgeType expected;
  } hedges[] = {{OrderHedgeFlag::SPECULATION, PositionHedgeType::SPECULATION},
                {OrderHedgeFlag::ARBITRAGE, PositionHedgeType::ARBITRAGE},
                {OrderHedgeFlag::HEDGE, PositionHedgeType::HEDGE},
                {OrderHedgeFlag::MARKET_MAKER, PositionHedgeType::INVALID},
                {OrderHedgeFlag::SPEC_AND_HEDGE, PositionHedgeType::INVALID},
                {OrderHedgeFlag::HEDGE_AND_SPEC, PositionHedgeType::INVALID},
                {OrderHedgeFlag::INVALID, PositionHedgeType::INVALID}};
  for (const auto& h : hedges) EXPECT_EQ(FrontCoreCalculator::ConvertHedgeType(h.flag), h.expected);

  // Without a swap leg 2 keeps the offset of leg 1. A swap opens one leg while closing the other,
  // so OPEN becomes plain CLOSE, and CLOSE and CLOSE_TODAY both become OPEN.
  struct {
    bool swap;
    Offset offset;
    Offset expected;
  } legs[] = {{false, Offset::OPEN, Offset::OPEN},          {false, Offset::CLOSE_TODAY, Offset::CLOSE_TODAY},
              {true, Offset::OPEN, Offset::CLOSE},          {true, Offset::CLOSE, Offset::OPEN},
              {true, Offset::CLOSE_TODAY, Offset::OPEN}};
  for (const auto& l : legs) {
    LmOrder o;
    o.is_swap_order = l.swap;
    o.offset = l.offset;
    EXPECT_EQ(FrontCoreCalculator::CalcLeg2Offset(o), l.expected);
  }
}

// The list a lot is put in decides whether it counts as history or as today's, not
// open_trading_day: the test below puts lots of this same day into both.
std::shared_ptr<hwlib::future::PositionDetail> Detail(int volume, double open_price, const std::string& id) {
  auto d = std::make_shared<hwlib::future::PositionDetail>();
  d->volume = volume;
  d->open_price = open_price;
  d->open_exchange_trade_id = id;
  d->open_trading_day = 20240104;
  return d;
}

// Lots are consumed from the front of a list, one log for each lot touched. On SHFE the offset
// picks the list; on DCE a CLOSE runs through history first and then today's. History lots earn
// close_profit from the pre-settlement price, today's from their open price, while
// close_profit_by_open starts at the open price.
TEST_F(CalculatorTest, CloseLogsFollowTheExchangeRules) {
  hwlib::future::SubPosition sp(Direction::BUY, PositionHedgeType::SPECULATION);
  LmTrade trade;
  trade.direction = Direction::SELL;
  trade.price = 70100;
  trade.offset = Offset::CLOSE;
  // SHFE CLOSE of 5 against history lots of 2 and 4: 2 + 3, profit from the pre-settlement price.
  trade.exchange_id = "SHFE";
  sp.his_position_details = {Detail(2, 69000, "h1"), Detail(4, 69500, "h2")};
  sp.today_position_details = {Detail(4, 70050, "t1")};
  auto logs = calc->CalcCloseLogs(sp, 5, trade, md->GetInstrument("SHFE.cu2405", false));
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs.front()->volume, 2);
  EXPECT_EQ(logs.front()->open_exchange_trade_id, "h1");
  EXPECT_DOUBLE_EQ(logs.front()->close_profit, 100 * 5 * 2);
  // 70100 - 69000 = 1100 from the open price, against 70100 - 70000 = 100 from the pre-settlement
  // price in close_profit.
  EXPECT_DOUBLE_EQ(logs.front()->close_profit_by_open, 1100 * 5 * 2);
  EXPECT_EQ(logs.back()->volume, 3);
  EXPECT_DOUBLE_EQ(logs.back()->close_profit, 100 * 5 * 3);
  EXPECT_EQ(logs.back()->hedge_flag, PositionHedgeType::SPECULATION);
  // CLOSE_TODAY on SHFE takes today's lots at their open price.
  trade.offset = Offset::CLOSE_TODAY;
  logs = calc->CalcCloseLogs(sp, 3, trade, md->GetInstrument("SHFE.cu2405", false));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_DOUBLE_EQ(logs.front()->close_profit, 50 * 5 * 3);

  // DCE: 2 history lots at the pre-settlement price, then 3 of today's at their open price.
  trade.exchange_id = "DCE";
  trade.offset = Offset::CLOSE;
  trade.price = 4010;
  sp.his_position_details = {Detail(2, 3950, "h1")};
  sp.today_position_details = {Detail(4, 3990, "t1")};
  logs = calc->CalcCloseLogs(sp, 5, trade, md->GetInstrument("DCE.m2405", false));
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs.front()->volume, 2);
  EXPECT_DOUBLE_EQ(logs.front()->close_profit, 10 * 10 * 2);
  EXPECT_DOUBLE_EQ(logs.front()->close_profit_by_open, 60 * 10 * 2);
  EXPECT_EQ(logs.back()->volume, 3);
  EXPECT_DOUBLE_EQ(logs.back()->close_profit, 20 * 10 * 3);
  // A buy closes a short position: the sign turns.
  trade.direction = Direction::BUY;
  logs = calc->CalcCloseLogs(sp, 1, trade, md->GetInstrument("DCE.m2405", false));
  // sp is still a BUY sub-position here, so the sign follows trade.direction: 1 lot at 4010
  // against 4000 gives -100.
  EXPECT_DOUBLE_EQ(logs.front()->close_profit, -10 * 10);
  // Volume the lots cannot cover yields no log; a missing instrument or no volume none at all.
  EXPECT_EQ(calc->CalcCloseLogs(sp, 9, trade, md->GetInstrument("DCE.m2405", false)).size(), 2u);
  EXPECT_TRUE(calc->CalcCloseLogs(sp, 0, trade, md->GetInstrument("DCE.m2405", false)).empty());
  EXPECT_TRUE(calc->CalcCloseLogs(sp, 3, trade, nullptr).empty());
  // The details themselves stay as they were.
  EXPECT_EQ(sp.his_position_details.front()->volume, 2);
}

}  // namespace
}  // namespace lm::testing
