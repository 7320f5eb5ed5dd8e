// The simulated path from the request to the trade in the front core: one BUY limit order
// that crosses the quote, entered, matched whole and filled (order, fill and trade inputs with
// the real views). Reported per request: median and p99 in ns; orders per second on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "front_core/account_helpers.h"
#include "front_views/front_views.h"
#include "jotlog/jotlog.h"
#include "trade_core/trade_core_sim.h"
#include "trade_core/trade_core_sim_test_fixture.h"

namespace {

using namespace lm;

constexpr int kUsers = 100;

// "u<n>", appended rather than concatenated (GCC 12 warns falsely on "u" + std::string).
std::string UserName(long n) {
  std::string name = "u";
  name += std::to_string(n);
  return name;
}

struct SimBench {
  SimBench() {
    path = (std::filesystem::temp_directory_path() / ("bench_trade_sim." + std::to_string(::getpid()))).string();
    std::string err;
    db = DBAccess::UseSqlite(path, logger, &err);
    env = std::make_unique<sim_testing::SimEnv>(db, logger);
    md = env->md;
    front = CreateFrontCoreWithViews(nullptr, db, md, env->rates, env->users, logger);
    auto snap = std::make_shared<FrontCoreSnap>();
    for (int u = 0; u < kUsers; ++u) {
      auto account = std::make_shared<LmAccount>();
      InitAccount(UserName(u), UserName(u), u + 1, account);
      account->pre_balance = 1e12;
      RegulateAccount(account);
      snap->accounts.insert(account);
    }
    front->SetStatus(20210104, CoreStatus::TRADING, snap);
    sim = std::make_unique<TradeCoreSim>(md, front, env->users, db, env->modes, logger, SystemMode::LM);
    env->Quote("SHFE.rb2101", 3500, 3499);
  }
  ~SimBench() {
    sim.reset();
    std::filesystem::remove(path);
  }

  jotlog::Logger logger;
  std::string path;
  std::shared_ptr<DBAccess> db;
  std::unique_ptr<sim_testing::SimEnv> env;
  std::shared_ptr<MdService> md;
  std::shared_ptr<FrontCore> front;
  std::unique_ptr<TradeCoreSim> sim;
};

void BM_SimLimitOrderFills(benchmark::State& state) {
  SimBench bench;
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  long n = 0;
  for (auto _ : state) {
    const std::string user = UserName(n % kUsers);
    // Alternate buying and selling so that positions stay small.
    const bool buy = (n / kUsers) % 2 == 0;
    hwlib::future::InsertOrder order(user);
    order.exchange_id = "SHFE";
    order.instrument_id = "rb2101";
    order.order_id = std::to_string(n++);
    order.direction = buy ? hwlib::future::Direction::BUY : hwlib::future::Direction::SELL;
    order.offset = buy ? hwlib::future::Offset::OPEN : hwlib::future::Offset::CLOSE;
    order.price_type = hwlib::future::PriceType::LIMIT;
    order.limit_price = buy ? 3600 : 3400;
    order.volume = 1;
    order.time_condition = hwlib::future::OrderTimeCondition::GFD;
    order.volume_condition = hwlib::future::OrderVolumeCondition::ANY;
    order.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
    const auto start = std::chrono::steady_clock::now();
    bench.sim->ReqInsertOrder(order, nullptr);
    samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                          .count());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ns"] = static_cast<double>(samples[samples.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimLimitOrderFills)->Unit(benchmark::kMicrosecond);

}  // namespace
