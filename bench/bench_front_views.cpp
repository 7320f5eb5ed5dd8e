// The pre-trade check of a limit order, one order with its fill through every view of a
// front core, and a fill and a quote against positions of many lots among many accounts (fake
// market data and rates; the core's journal records are dropped).
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "front_views/views_test_fakes.h"
#include "front_views/front_views.h"
#include "front_views/view_util.h"
#include "jotlog/jotlog.h"

namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;

struct Bed {
  Bed() : md(std::make_shared<lm::testing::ViewsMdService>()), rates(std::make_shared<lm::testing::ViewsRateService>()) {
    jotlog::SetOutput(nullptr);
    auto m = md->AddFuture("DCE.m2405", 10, 4000);
    m->upper_limit = 4400;
    m->lower_limit = 3600;
    rates->SetMargin("DCE.m2405", 0.1, 0);
    rates->SetCommission("DCE.m2405", 0.0001, 1.5);
    core = lm::CreateFrontCoreWithViews(nullptr, nullptr, md, rates, nullptr, logger);
    core->SetStatus(20240105, lm::CoreStatus::TRADING, nullptr);
    hwlib::future::TransferMoney t("u");
    t.amount = 1e12;
    t.is_deposit = true;
    core->InputTransfer(t, 1);
  }

  // The end of a loop turn: the quotes taken in it are priced.
  void EndTurn() { core->FlushQuotes(); }

  void Deposit(const std::string& user) {
    hwlib::future::TransferMoney t(user);
    t.amount = 1e12;
    t.is_deposit = true;
    core->InputTransfer(t, 1);
  }

  // A long speculation position of `lots` one-contract lots opened today at 4000.
  void Hold(const std::string& user, const std::string& symbol, int lots) {
    core->InputPosition(lm::front_views_detail::PositionKey(user, symbol),
                        [&](std::shared_ptr<lm::LmPosition> p) {
                          const auto dot = symbol.find('.');
                          p->user_key = user;
                          p->investor_id = user;
                          p->exchange_id = symbol.substr(0, dot);
                          p->instrument_id = symbol.substr(dot + 1);
                          auto& s = p->subpos_long_spec;
                          s.volume_today = lots;
                          s.open_price = 4000;
                          s.position_price = 4000;
                          for (int i = 0; i < lots; ++i) {
                            auto lot = std::make_shared<hwlib::future::PositionDetail>();
                            lot->open_trading_day = 20240105;
                            lot->open_price = 4000;
                            lot->open_exchange_order_id = "h" + std::to_string(i);
                            lot->open_exchange_trade_id = "ht" + std::to_string(i);
                            lot->volume = 1;
                            s.today_position_details.push_back(std::move(lot));
                          }
                          p->comb_long_spec.count = lots;
                        },
                        false);
  }

  void Order(const std::string& id, Direction d, Offset o, OrderStatus status, int left) {
    core->InputOrder(hwlib::future::OrderBase::MakeKey("u", id),
                     [&](std::shared_ptr<lm::LmOrder>& order) {
                       order->user_key = "u";
                       order->user_id = "u";
                       order->investor_id = "u";
                       order->order_id = id;
                       order->exchange_order_id = "x" + id;
                       order->exchange_id = "DCE";
                       order->instrument_id = "m2405";
                       order->direction = d;
                       order->offset = o;
                       order->hedge_flag = OrderHedgeFlag::SPECULATION;
                       order->price_type = hwlib::future::PriceType::LIMIT;
                       order->limit_price = 4000;
                       order->volume_orign = 1;
                       order->volume_left = left;
                       order->status = status;
                     },
                     false);
  }

  void Trade(const std::string& id, Direction d, Offset o) {
    core->InputTrade(hwlib::future::TradeBase::MakeKey("u", "t" + id, "x" + id),
                     [&](std::shared_ptr<lm::LmTrade>& t) {
                       t->user_key = "u";
                       t->investor_id = "u";
                       t->order_id = id;
                       t->exchange_order_id = "x" + id;
                       t->exchange_trade_id = "t" + id;
                       t->exchange_id = "DCE";
                       t->instrument_id = "m2405";
                       t->direction = d;
                       t->offset = o;
                       t->hedge_flag = OrderHedgeFlag::SPECULATION;
                       t->volume = 1;
                       t->price = 4000;
                     },
                     false);
  }

  jotlog::Logger logger;
  std::shared_ptr<lm::testing::ViewsMdService> md;
  std::shared_ptr<lm::testing::ViewsRateService> rates;
  std::shared_ptr<lm::FrontCore> core;
};

void BM_CheckLimitOrder(benchmark::State& state) {
  Bed bed;
  hwlib::future::InsertOrder order("u");
  order.exchange_id = "DCE";
  order.instrument_id = "m2405";
  order.direction = Direction::BUY;
  order.offset = Offset::OPEN;
  order.hedge_flag = OrderHedgeFlag::SPECULATION;
  order.price_type = hwlib::future::PriceType::LIMIT;
  order.volume_condition = hwlib::future::OrderVolumeCondition::ANY;
  order.time_condition = hwlib::future::OrderTimeCondition::GFD;
  order.limit_price = 4010;
  order.volume = 3;
  std::string msg;
  for (auto _ : state) {
    bool ok = bed.core->CheckInsertOrderValidity(order, &msg);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_CheckLimitOrder)->Repetitions(5)->ReportAggregatesOnly(true);

// One open order filled and closed again by a second order: two orders, two trades, four
// order inputs. Records accumulate, so the run is bounded.
void BM_OrderPlusFill(benchmark::State& state) {
  Bed bed;
  long n = 0;
  for (auto _ : state) {
    const bool open = (n & 1) == 0;
    const std::string id = std::to_string(++n);
    const Direction d = open ? Direction::BUY : Direction::SELL;
    const Offset o = open ? Offset::OPEN : Offset::CLOSE;
    bed.Order(id, d, o, OrderStatus::ALIVE, 1);
    bed.Trade(id, d, o);
    bed.Order(id, d, o, OrderStatus::DEAD, 0);
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_OrderPlusFill)->Iterations(20000)->Repetitions(3)->ReportAggregatesOnly(true);

// Against a position of range(0) lots: an open fill (a lot appended) and a close fill (the
// oldest lot taken), each with its order's two inputs; the lot count stays. Per fill.
void BM_FillAgainstLots(benchmark::State& state) {
  Bed bed;
  bed.Hold("u", "DCE.m2405", static_cast<int>(state.range(0)));
  long n = 0;
  for (auto _ : state) {
    for (const bool open : {true, false}) {
      const std::string id = std::to_string(++n);
      const Direction d = open ? Direction::BUY : Direction::SELL;
      const Offset o = open ? Offset::OPEN : Offset::CLOSE;
      bed.Order(id, d, o, OrderStatus::ALIVE, 1);
      bed.Trade(id, d, o);
      bed.Order(id, d, o, OrderStatus::DEAD, 0);
    }
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_FillAgainstLots)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(2000)->Repetitions(3)->ReportAggregatesOnly(true);

// One quote of the held symbol (the price moves each time) with range(1) accounts, each
// holding one lot of another symbol, beside the one position of range(0) lots. Per quote.
void BM_QuoteAgainstLots(benchmark::State& state) {
  Bed bed;
  bed.md->AddFuture("DCE.m2409", 10, 3900);
  bed.rates->SetMargin("DCE.m2409", 0.1, 0);
  bed.Hold("u", "DCE.m2405", static_cast<int>(state.range(0)));
  for (int i = 0; i < state.range(1); ++i) {
    const std::string user = "a" + std::to_string(i);
    bed.Deposit(user);
    bed.Hold(user, "DCE.m2409", 1);
  }
  long n = 0;
  for (auto _ : state) {
    bed.md->SetLast("DCE.m2405", 4000 + static_cast<double>(++n % 7));
    bed.EndTurn();
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_QuoteAgainstLots)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10, 1000})
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Ten quotes of one symbol in one turn of the loop. Per turn.
void BM_QuoteBurstPerTurn(benchmark::State& state) {
  Bed bed;
  bed.Hold("u", "DCE.m2405", static_cast<int>(state.range(0)));
  long n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) bed.md->SetLast("DCE.m2405", 4000 + static_cast<double>(++n % 7));
    bed.EndTurn();
  }
  state.SetItemsProcessed(n / 10);
}
BENCHMARK(BM_QuoteBurstPerTurn)->Arg(10)->Arg(10000)->Repetitions(3)->ReportAggregatesOnly(true);

// Raw baseline: the same fill and quote as hash-map updates of plain positions holding their
// lots in a deque (append at the back, take from the front), no records, no versions.
struct RawLot {
  int32_t trading_day = 0;
  double price = 0;
  int32_t volume = 0;
};
struct RawPosition {
  int32_t volume = 0;
  double amount = 0;
  double last = 0;
  double profit = 0;
  std::deque<RawLot> lots;
};

void BM_RawFillAgainstLots(benchmark::State& state) {
  std::unordered_map<std::string, RawPosition> positions;
  auto& held = positions["u|0|DCE.m2405"];
  for (int i = 0; i < state.range(0); ++i) held.lots.push_back({20240105, 4000, 1});
  held.volume = static_cast<int32_t>(state.range(0));
  held.amount = 4000.0 * held.volume;
  for (auto _ : state) {
    auto& p = positions.find("u|0|DCE.m2405")->second;
    p.lots.push_back({20240105, 4000, 1});
    p.amount += 4000;
    ++p.volume;
    auto& q = positions.find("u|0|DCE.m2405")->second;
    q.amount -= q.lots.front().price;
    q.lots.pop_front();
    --q.volume;
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_RawFillAgainstLots)->Arg(10)->Arg(10000)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_RawQuote(benchmark::State& state) {
  std::unordered_map<std::string, RawPosition> positions;
  std::unordered_map<std::string, std::vector<RawPosition*>> holders;
  holders["DCE.m2405"].push_back(&positions["u|0|DCE.m2405"]);
  for (int i = 0; i < state.range(0); ++i) {
    holders["DCE.m2409"].push_back(&positions["a" + std::to_string(i) + "|0|DCE.m2409"]);
  }
  long n = 0;
  for (auto _ : state) {
    const double last = 4000 + static_cast<double>(++n % 7);
    for (RawPosition* p : holders.find("DCE.m2405")->second) {
      p->last = last;
      p->profit = last * p->volume - p->amount;
    }
    benchmark::DoNotOptimize(positions);
  }
}
BENCHMARK(BM_RawQuote)->Arg(0)->Arg(1000)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
