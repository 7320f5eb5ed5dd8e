// Broker statements for the strict parser (seeds in fuzz/corpus/statement, words in
// fuzz/statement.dict): it answers true, or false with a message, and a statement it takes
// holds only numbers in its funds, transfers, trades, closes, positions and exercises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

#include "front_core/front_core_test_fakes.h"
#include "settlement/settlement_parser.h"

namespace {

// Aborts on the first NaN or infinity, which the fuzzer records as a crash. Unlike assert, abort
// also works in a build with NDEBUG.
void Finite(std::initializer_list<double> figures) {
  for (double v : figures) {
    if (!std::isfinite(v)) std::abort();
  }
}

// The market data handed to each parser: three futures and one option. Only cu2605 is given a
// previous settlement price here; the others keep what the fake sets.
std::shared_ptr<lm::testing::FakeMdService> Market() {
  auto md = std::make_shared<lm::testing::FakeMdService>();
  md->Add("SHFE", "rb2605", hwlib::md::ProductClass::FUTURE, 10);
  md->Add("SHFE", "cu2605", hwlib::md::ProductClass::FUTURE, 5)->pre_settlement = 70000;
  md->Add("DCE", "m2605", hwlib::md::ProductClass::FUTURE, 10);
  md->Add("SHFE", "cu2605C70000", hwlib::md::ProductClass::OPTION, 5);
  return md;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A stream without a buffer drops what is written to it. It is static because SetOutput gets its
  // address, which has to stay valid after this call returns.
  static std::ostream discard(nullptr);
  static const auto md = Market();
  static jotlog::Logger logger;
  jotlog::SetOutput(&discard);
  // The parser is new for each input, so no figure of an earlier statement can be taken for one of
  // this input; the market data and the logger are shared.
  lm::SettlementParser parser(md, logger);
  std::string err;
  // The size is passed along because the input has no terminating zero and may hold zero bytes
  // inside.
  if (!parser.InputSettlement(std::string(reinterpret_cast<const char*>(data), size), &err)) {
    if (err.empty()) std::abort();
    return 0;
  }
  const auto& a = *parser.GetAccount();
  Finite({a.pre_balance, a.deposit, a.withdraw, a.close_profit, a.commission, a.premium, a.position_profit,
          a.float_profit, a.client_equity, a.balance, a.margin, a.available, a.risk_ratio, a.ref_risk_ratio,
          a.option_market_value, a.option_buy_market_value, a.option_sell_market_value});
  for (const auto& t : parser.GetTransferRecoreds()) Finite({t.amount});
  for (const auto& t : parser.GetTradeLogs()) Finite({t.price, t.commission, t.close_profit});
  for (const auto& c : parser.GetCloseLogs()) Finite({c.open_price, c.close_price, c.close_profit, c.close_profit_by_open});
  for (const auto& p : parser.GetPositionLogs()) {
    Finite({p.snap_price, p.open_price, p.float_profit, p.position_profit, p.margin, p.market_value});
  }
  for (const auto& e : parser.GetExerciseStatements()) Finite({e.price, e.amount, e.profit, e.commission});
  return 0;
}
