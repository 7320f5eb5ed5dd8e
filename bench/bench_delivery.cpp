// Ratio division of 1,000 deliveries, each over the same 1,000 holders (a million shares per
// run), beside a raw loop of the same arithmetic on plain arrays: truncated ratio, the lost
// lots filled up in holder order, money to cents with the last holder taking the rest.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation/delivery_ratio.h"

namespace lm {
namespace {

// Both timed functions read one shared Input, built by fixed arithmetic, so every run divides the
// same figures. Each delivery's volume lies between 1 and the total held. The raw loop depends on
// this: it divides by the volume, and the holders must have room for every lot. Both count one
// item per holder and delivery, so their rates compare directly.
constexpr int kDeliveries = 1000;
constexpr int kHolders = 1000;

struct Input {
  std::vector<DeliveryFigures> deliveries;
  std::vector<int64_t> held;
  Input() {
    int64_t total = 0;
    for (int i = 0; i < kHolders; ++i) {
      // Holdings cycle through 1 to 13 lots: 1, 3, 5 for the first three holders. No holder has
      // zero, and the total comes to 6995.
      held.push_back(1 + (i * 7919) % 13);
      total += held.back();
    }
    for (int i = 0; i < kDeliveries; ++i) {
      DeliveryFigures d;
      d.volume = 1 + (static_cast<int64_t>(i) * 104729) % total;
      d.amount = 35000.0 * static_cast<double>(d.volume) + 0.37;
      d.commission = 1.51 * static_cast<double>(d.volume);
      d.margin = 0;
      d.profit = 3.33;
      deliveries.push_back(d);
    }
  }
};

const Input& TheInput() {
  // Built on the first call, which both benchmarks make before their timed loop.
  static const Input input;
  return input;
}

void BM_DivideDeliveryByRatio(benchmark::State& state) {
  const Input& in = TheInput();
  std::vector<DeliveryFigures> shares;
  std::string err;
  for (auto _ : state) {
    for (const auto& d : in.deliveries) {
      if (!DivideDeliveryByRatio(d, in.held, &shares, &err)) state.SkipWithError(err.c_str());
      benchmark::DoNotOptimize(shares.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kDeliveries * kHolders);
}
BENCHMARK(BM_DivideDeliveryByRatio)->Unit(benchmark::kMillisecond);

inline double Cents(double x) { return std::round(x * 100) / 100; }

// Baseline: the same steps written straight on arrays, without checks or the shared helper.
void BM_RawLoop(benchmark::State& state) {
  const Input& in = TheInput();
  const size_t n = in.held.size();
  std::vector<int64_t> volume(n);
  std::vector<double> amount(n), commission(n), margin(n), profit(n);
  int64_t total = 0;
  for (int64_t v : in.held) total += v;
  for (auto _ : state) {
    for (const auto& d : in.deliveries) {
      int64_t rest = d.volume;
      for (size_t i = 0; i < n; ++i) {
        // The cast drops the fraction: for 6800 of 6995 lots, a holder of 3 gets 2.91, so 2.
        volume[i] = static_cast<int64_t>(static_cast<double>(d.volume) *
                                         (static_cast<double>(in.held[i]) / static_cast<double>(total)));
        rest -= volume[i];
      }
      // Delivery 0 has volume 1, so every share truncates to 0 and the first holder takes the one
      // lot, which ends the loop.
      for (size_t i = 0; i < n && rest > 0; ++i) {
        const int64_t room = in.held[i] - volume[i];
        const int64_t take = room < rest ? room : rest;
        if (take > 0) {
          volume[i] += take;
          rest -= take;
        }
      }
      double sa = 0, sc = 0, sm = 0, sp = 0;
      const double v = static_cast<double>(d.volume);
      for (size_t i = 0; i + 1 < n; ++i) {
        const double lots = static_cast<double>(volume[i]);
        // The sum adds the rounded value just stored, not the exact one, so the last holder's
        // remainder makes up for the rounding.
        sa += amount[i] = Cents(lots * d.amount / v);
        sc += commission[i] = Cents(lots * d.commission / v);
        sm += margin[i] = Cents(lots * d.margin / v);
        sp += profit[i] = Cents(lots * d.profit / v);
      }
      // Rounded once more because subtracting doubles can leave a tiny binary residue.
      amount[n - 1] = Cents(d.amount - sa);
      commission[n - 1] = Cents(d.commission - sc);
      margin[n - 1] = Cents(d.margin - sm);
      profit[n - 1] = Cents(d.profit - sp);
      benchmark::DoNotOptimize(volume.data());
      benchmark::DoNotOptimize(amount.data());
      benchmark::DoNotOptimize(commission.data());
      benchmark::DoNotOptimize(margin.data());
      benchmark::DoNotOptimize(profit.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kDeliveries * kHolders);
}
BENCHMARK(BM_RawLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
