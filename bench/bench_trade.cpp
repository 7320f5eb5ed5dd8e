// The trading path of a simulated account inside the server: admission checks, routing and
// the simulated match of a limit order that fills, up to the trade in the front core.
// Orders alternate between opening and closing one lot, so the account stays the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "trade_core/trade_core_facade_env_test.h"
#include "trade_core/trade_core_impl.h"

namespace {

using lm::facade_test::SimEnvironment;
using hwlib::future::Direction;
using hwlib::future::Offset;

const std::string kRb = "SHFE.rb2605";

void BM_InsertLimitOrderThatFills(benchmark::State& state) {
  SimEnvironment env({"u1"}, "lm", 1e12);
  if (!env.ok || !env.Quote(kRb, 3400, 3390)) {
    state.SkipWithError(("set-up failed: " + env.error).c_str());
    return;
  }
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 20);
  int64_t n = 0;
  bool filled = true;
  for (auto _ : state) {
    const bool buy = (n % 2) == 0;
    std::string id = "o";
    id += std::to_string(++n);
    auto order = SimEnvironment::Order("u1", id, kRb, buy ? Direction::BUY : Direction::SELL,
                                       buy ? 3500 : 3300, 1, buy ? Offset::OPEN : Offset::CLOSE_TODAY);
    const auto start = std::chrono::steady_clock::now();
    env.core->ReqInsertOrder(order, nullptr, false, [&](bool ok) { filled = filled && ok; });
    latencies.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  }
  if (!filled || env.Trades("o1").empty()) state.SkipWithError("an order did not fill");
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_ns"] = static_cast<double>(latencies[latencies.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(latencies[latencies.size() * 99 / 100]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertLimitOrderThatFills)->Unit(benchmark::kMicrosecond);

// The facade's own share: the admission checks (account, group, trade mode, the front core's
// funds and position checks) of the same order, without routing or matching.
void BM_AdmissionChecks(benchmark::State& state) {
  SimEnvironment env({"u1"}, "lm", 1e12);
  if (!env.ok || !env.Quote(kRb, 3400, 3390)) {
    state.SkipWithError(("set-up failed: " + env.error).c_str());
    return;
  }
  auto& facade = static_cast<lm::TradeCoreImpl&>(*env.core);
  const auto order = SimEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3500, 1);
  std::string reason;
  for (auto _ : state) {
    benchmark::DoNotOptimize(facade.CheckInsertOrder(order, &reason));
  }
  if (!reason.empty()) state.SkipWithError(reason.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmissionChecks)->Unit(benchmark::kMicrosecond);

}  // namespace
