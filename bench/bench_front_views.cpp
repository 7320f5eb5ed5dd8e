// The pre-trade check of a limit order, and one order with its fill through every view of a
// front core (fake market data and rates; the core's journal records are dropped).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "front_views/fake_services_test.h"
#include "front_views/front_views.h"
#include "jotlog/jotlog.h"

namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;

struct Bed {
  Bed() : md(std::make_shared<lm::testing::FakeMdService>()), rates(std::make_shared<lm::testing::FakeRateService>()) {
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
  std::shared_ptr<lm::testing::FakeMdService> md;
  std::shared_ptr<lm::testing::FakeRateService> rates;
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

}  // namespace
