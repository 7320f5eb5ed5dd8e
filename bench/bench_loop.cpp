// The loop's speed over loopback: a sub-account order on server A goes through A's gateway
// process to server B, fills there, and comes back to A's client as a trade. Opens buy at B's
// ask and closes sell at B's bid, so the position stays small; B's account loses the spread
// on each pair, which bounds the number of orders a run can send.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "loop_servers.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

struct Loop {
  LoopServers servers;
  WsClient client{std::chrono::seconds(10)};
  std::string told;
  int next = 0;
  bool ok = false;
};

Loop* Shared() {
  static std::unique_ptr<Loop> loop = [] {
    auto l = std::make_unique<Loop>();
    std::string err;
    l->ok = l->servers.Prepare(&err) && l->servers.Start(&err) && l->client.Open(l->servers.ClientSocket()) &&
            l->client.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &l->told);
    if (!l->ok) fprintf(stderr, "loop not started: %s\n", err.c_str());
    return l;
  }();
  return loop.get();
}

// Sends order number n: even ones open long at the ask, odd ones close it at the bid.
std::string Send(Loop& loop, int n) {
  const std::string id = "b" + std::to_string(n);
  const bool open = n % 2 == 0;
  loop.client.Send(R"({"aid":"insert_order","user_id":"sub1","order_id":")" + id +
                   R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":")" + (open ? "BUY" : "SELL") +
                   R"(","offset":")" + (open ? "OPEN" : "CLOSETODAY") + R"(","volume":1,"price_type":"LIMIT",)" +
                   R"("limit_price":)" + (open ? "4000" : "3000") + R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  return "\"order_id\":\"" + id + "\",\"exchange_trade_id\"";
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// One order at a time: A's insert to A's trade.
void BM_LoopRoundTrip(benchmark::State& state) {
  Loop* loop = Shared();
  if (!loop->ok) {
    state.SkipWithError("loop not started");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string trade = Send(*loop, loop->next++);
    if (!loop->client.PeekUntil({trade}, &loop->told, 200)) {
      state.SkipWithError("no trade");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
}
BENCHMARK(BM_LoopRoundTrip)->Iterations(40)->UseRealTime();

// A burst of orders through the one gateway, all sent before the first trade is awaited.
void BM_LoopBurst(benchmark::State& state) {
  Loop* loop = Shared();
  if (!loop->ok) {
    state.SkipWithError("loop not started");
    return;
  }
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      std::vector<std::string> trades;
      // All opens first, then all closes.
      const int base = loop->next + (loop->next % 2);
      for (int i = 0; i < burst; ++i) trades.push_back(Send(*loop, base + 2 * i + side));
      if (!loop->client.PeekUntil(trades, &loop->told, 1000)) {
        state.SkipWithError("trades missing");
        return;
      }
    }
    loop->next += 2 * burst + 2;
  }
  state.SetItemsProcessed(state.iterations() * 2 * burst);
}
BENCHMARK(BM_LoopBurst)->Arg(10)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace lm::server_test
