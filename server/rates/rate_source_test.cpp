// The market rate source and the option margin of sold options.

#include "rates/rate_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;
using hwlib::md::Instrument;
using hwlib::md::ProductClass;

// In the case table this fills prices a row must not depend on, and it is also an expected result:
// NaN spreads through arithmetic, so a stray use of such a price would show in the margin.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relies on a new Instrument already having its base and product, which are written through at
// once. The id is what follows the first dot, so "DCE.m2701" gives "m2701"; without a dot, npos +
// 1 wraps to 0 and the whole symbol is kept.
std::shared_ptr<Instrument> MakeIns(const std::string& symbol, const std::string& exchange, ProductClass product_class,
                                    double multiple) {
  auto ins = std::make_shared<Instrument>();
  ins->symbol = symbol;
  ins->instrument_id = symbol.substr(symbol.find('.') + 1);
  ins->base->product->exchange_id = exchange;
  ins->base->product->product_class = product_class;
  ins->base->product->volume_multiple = multiple;
  return ins;
}

std::shared_ptr<Rate> R(double by_volume, double by_amount) {
  auto rate = std::make_shared<Rate>();
  rate->rate_by_volume = by_volume;
  rate->rate_by_amount = by_amount;
  return rate;
}

// Index rows follow premium + max(main, minimum). With f 0.10, strike 4000 and pre-close 3800, the
// premium is 50*100 = 5000, main is 3800*100*0.10 = 38000 less 200*100 = 20000 out of the money,
// so 18000, and the minimum is 0.5*38000 = 19000. The call gives 5000 + 19000 = 24000. The put is
// in the money, nothing is deducted, and it gives 5000 + 38000 = 43000.
TEST(OptionMargin, WorkedExamplesOfIndexAndCommodityOptions) {
  struct Case {
    const char* label;
    const char* exchange;     // of the option
    const char* underlying;   // symbol
    int option_class;         // 1 call, 2 put
    double strike;
    double option_pre_settlement;
    double multiple;          // index: the option's; commodity: the underlying's
    double underlying_price;  // index: pre-close; commodity: pre-settlement
    double underlying_last;
    std::shared_ptr<Rate> underlying_rate;
    // Expected rate_by_volume; NaN here switches the check to isnan.
    double margin;
  };
  // Commodity rows take the larger of premium + M - O/2 and premium + M/2, where M is the
  // underlying's margin and O the out-of-the-money amount. For strike 3000, the premium is 40*10 =
  // 400, M 2900 and O 100*10 = 1000: 2800 against 1850. For strike 3600, O is 7000, so the first
  // term drops to -200 and 1850 wins. By amount, M is 2950*10*0.1 = 2950, giving 2850.
  const Case cases[] = {
      {"index call, f 0.10: minimum term wins", "CFFEX", "SSE.000300", 1, 4000, 50, 100, 3800, kNaN, nullptr, 24000},
      {"index put, f 0.10: main term wins", "CFFEX", "SSE.000300", 2, 4000, 50, 100, 3800, kNaN, nullptr, 43000},
      // f 0.12: main 3800*100*0.12-20000 = 25600, minimum 0.5*100*0.12*3800 = 22800.
      {"index call on SSE.000016", "CFFEX", "SSE.000016", 1, 4000, 50, 100, 3800, kNaN, nullptr, 30600},
      // f 0.15: main 57000-20000 = 37000, minimum 28500.
      {"index call on SSE.000852", "CFFEX", "SSE.000852", 1, 4000, 50, 100, 3800, kNaN, nullptr, 42000},
      {"index: the underlying rate plays no part", "CFFEX", "SSE.000300", 1, 4000, 50, 100, 3800, kNaN, R(1e6, 1),
       24000},
      {"commodity call, first term", "DCE", "DCE.m2701", 1, 3000, 40, 10, 2900, kNaN, R(2900, 0), 2800},
      {"commodity call far out of the money, second term", "DCE", "DCE.m2701", 1, 3600, 40, 10, 2900, kNaN,
       R(2900, 0), 1850},
      {"commodity call, margin by amount on the last price", "DCE", "DCE.m2701", 1, 3000, 40, 10, 2900, 2950,
       R(0, 0.1), 2850},
      {"commodity call, negative by-amount falls back to by volume", "DCE", "DCE.m2701", 1, 3000, 40, 10, 2900, 2950,
       R(2900, -0.1), 2800},
      // M 0: first 400 - 500 = -100, second 400.
      {"commodity call, null underlying rate counts as zero", "DCE", "DCE.m2701", 1, 3000, 40, 10, 2900, kNaN,
       nullptr, 400},
      // Put in the money: O 0, first 400 + 2900 = 3300.
      {"commodity put", "DCE", "DCE.m2701", 2, 3000, 40, 10, 2900, kNaN, R(2900, 0), 3300},
      {"commodity, NaN underlying rate takes the first term", "DCE", "DCE.m2701", 1, 3000, 40, 10, 2900, kNaN,
       R(kNaN, 0), kNaN},
  };
  RateOptionsCalc calc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool index = std::string(c.exchange) == "CFFEX";
    // The side whose multiple must not count gets 1: the underlying for index options, the option
    // for commodity ones. Reading the multiple from the wrong instrument would change the expected
    // margins.
    auto underlying = MakeIns(c.underlying, index ? "SSE" : c.exchange,
                              index ? ProductClass::INDEX : ProductClass::FUTURE, index ? 1 : c.multiple);
    (index ? underlying->pre_close : underlying->pre_settlement) = c.underlying_price;
    underlying->last_price = c.underlying_last;
    auto option = MakeIns(std::string(c.exchange) + ".opt", c.exchange, ProductClass::OPTION, index ? c.multiple : 1);
    option->option_class = static_cast<int8_t>(c.option_class);
    option->strike_price = c.strike;
    option->pre_settlement = c.option_pre_settlement;
    auto margin = calc.GetOptionMargin(option, underlying, c.underlying_rate);
    // A null result ends the whole test here, before the dereferences below; the remaining rows
    // are not run.
    ASSERT_TRUE(margin);
    // NaN compares unequal even to itself, so EXPECT_DOUBLE_EQ could not confirm it.
    if (std::isnan(c.margin)) {
      EXPECT_TRUE(std::isnan(margin->rate_by_volume)) << margin->rate_by_volume;
    } else {
      EXPECT_DOUBLE_EQ(margin->rate_by_volume, c.margin);
    }
    EXPECT_EQ(margin->rate_by_amount, 0);
  }
  EXPECT_DOUBLE_EQ(GetCFFEXMarginAdjustRate("SSE.000016"), 0.12);
  EXPECT_DOUBLE_EQ(GetCFFEXMarginAdjustRate("SSE.000852"), 0.15);
  EXPECT_DOUBLE_EQ(GetCFFEXMarginAdjustRate("SSE.000300"), 0.10);
}

// The market data service over a trading client whose records the test writes.
struct MarketFixture : ::testing::Test {
  MarketFixture() {
    md = MdService::Create(logger, api, true);
    // The returned node is kept so that the option below links to the stored record itself.
    auto underlying = Put("DCE.m2701", "m", "DCE", ProductClass::FUTURE, 10, [](Instrument& i) {
      i.pre_settlement = 2900;
      // Serves twice: as the future's own margin and as M when the sold call on it is computed.
      i.base->margin = 2900;
    });
    Put("DCE.m2701-C-3000", "m_o", "DCE", ProductClass::OPTION, 10, [&](Instrument& i) {
      i.base->underlying = underlying;
      i.strike_price = 3000;
      i.pre_settlement = 40;
      // Deliberately far from the computed 2800, so a result shows whether the reference value or
      // the calculation was used.
      i.base->margin = 77;
    });
    Put("DCE.m2701-C-9", "m_o", "DCE", ProductClass::OPTION, 10, [](Instrument&) {});  // no underlying
    auto index = Put("SSE.000300", "000300", "SSE", ProductClass::INDEX, 1, [](Instrument& i) { i.pre_close = 3800; });
    Put("CFFEX.IO2701-C-4000", "IO", "CFFEX", ProductClass::OPTION, 100, [&](Instrument& i) {
      i.base->underlying = index;
      i.strike_price = 4000;
      i.pre_settlement = 50;
    });
    db->CommitTransaction();
  }
  template <class Fill>
  std::shared_ptr<hwlib::ContentNode<Instrument>> Put(const std::string& symbol, const std::string& product,
                                                      const std::string& exchange, ProductClass product_class,
                                                      double multiple, Fill fill) {
    // fill runs before the record is handed to the database and before Put returns, so lambdas may
    // capture the constructor's locals by reference.
    auto ins = MakeIns(symbol, exchange, product_class, multiple);
    ins->base->product->product_id = product;
    fill(*ins);
    return db->ReplaceRecord<Instrument>(std::shared_ptr<const Instrument>(ins));
  }

  // Declaration order matters: api is built from logger and db from api. md is assigned in the
  // constructor body, once these exist.
  jotlog::Logger logger;
  std::shared_ptr<hwlib::JrApi> api = hwlib::JrApi::Create({}, logger);
  std::shared_ptr<hwlib::TradingNodeDb> db = api->GetNodeDb();
  std::shared_ptr<MdService> md;
};

TEST_F(MarketFixture, MarketRatesArePerContractAndSoldOptionsAreComputed) {
  RateSourceMarket source(md, logger);
  struct Case {
    const char* symbol;
    Direction direction;
    PositionHedgeType hedge;
    double margin;
  };
  // The future's rows vary direction and hedge, even to INVALID, and expect the same 2900. The
  // sold options repeat the 2800 and 24000 worked out in the calculator's test, now with inputs
  // taken from stored records.
  const Case cases[] = {
      {"DCE.m2701", Direction::BUY, PositionHedgeType::SPECULATION, 2900},
      {"DCE.m2701", Direction::SELL, PositionHedgeType::HEDGE, 2900},
      {"DCE.m2701", Direction::INVALID, PositionHedgeType::INVALID, 2900},
      {"DCE.m2701-C-3000", Direction::BUY, PositionHedgeType::SPECULATION, 77},  // bought: its own reference value
      {"DCE.m2701-C-3000", Direction::SELL, PositionHedgeType::SPECULATION, 2800},
      {"CFFEX.IO2701-C-4000", Direction::SELL, PositionHedgeType::SPECULATION, 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto rate = source.GetMarginRate(c.symbol, c.direction, c.hedge);
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(rate->rate_by_volume, c.margin);
    EXPECT_EQ(rate->rate_by_amount, 0);
  }
  // A sold option whose underlying is unknown has no margin (never taken as zero).
  std::ostringstream out;
  jotlog::SetOutput(&out);
  // EXPECT rather than ASSERT, so that a failure still reaches the reset below; otherwise logging
  // would keep a pointer to the local stream after it is destroyed.
  EXPECT_EQ(source.GetMarginRate("DCE.m2701-C-9", Direction::SELL, PositionHedgeType::SPECULATION), nullptr);
  jotlog::SetOutput(nullptr);
  // The log must name the failed condition, which ties the null to the absent underlying and not
  // to an unknown option symbol.
  EXPECT_NE(out.str().find("underlying != nullptr"), std::string::npos) << out.str();

  // Commission: the reference data has no figure per contract, so there is none (a group's
  // adjustment then adds to a number).
  auto commission = source.GetCommissionRate("DCE.m2701", Direction::BUY, Offset::OPEN);
  ASSERT_TRUE(commission);
  EXPECT_EQ(commission->rate_by_volume, 0);
  EXPECT_EQ(commission->rate_by_amount, 0);
}

}  // namespace
}  // namespace lm
