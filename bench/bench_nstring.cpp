// Interning cost (new and existing texts) and NString equality against
// std::string equality.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/nstring.h"

namespace {

// Texts never interned before in this process: a fresh prefix per batch.
std::vector<std::string> NewTexts(size_t count) {
  static int batch = 0;
  ++batch;
  std::vector<std::string> texts;
  texts.reserve(count);
  char buffer[64];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "new_%d_SHFE.rb%zu", batch, i);
    texts.emplace_back(buffer);
  }
  return texts;
}

void BM_InternNew(benchmark::State& state) {
  constexpr size_t kBatch = 1 << 18;
  std::vector<std::string> texts = NewTexts(kBatch);
  size_t next = 0;
  for (auto _ : state) {
    if (next == texts.size()) {
      state.PauseTiming();
      texts = NewTexts(kBatch);
      next = 0;
      state.ResumeTiming();
    }
    hwlib::NString s(texts[next++]);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
// A fixed count, since the cost grows with the size of the table.
BENCHMARK(BM_InternNew)->Iterations(1 << 20);

void BM_InternExisting(benchmark::State& state) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 4096; ++i) t.push_back("user_key_" + std::to_string(i));
    for (const auto& s : t) hwlib::NString interned(s);
    return t;
  }();
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    hwlib::NString s(texts[i++ & 4095]);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternExisting)->Threads(1)->Threads(4);

// Pairs of 26-byte instrument-like texts that share a long prefix, so a
// character comparison has to read most of them; about 1 in 8 pairs is equal.
struct Pairs {
  std::vector<std::string> left, right;
  std::vector<hwlib::NString> nleft, nright;
  Pairs() {
    std::mt19937 rng(42);
    for (int i = 0; i < 1024; ++i) {
      int a = static_cast<int>(rng() % 128), b = static_cast<int>(rng() % 8 == 0 ? a : rng() % 128);
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "CFFEX.instrument_id_%06d", a);
      left.emplace_back(buffer);
      std::snprintf(buffer, sizeof buffer, "CFFEX.instrument_id_%06d", b);
      right.emplace_back(buffer);
      nleft.emplace_back(left.back());
      nright.emplace_back(right.back());
    }
  }
};
const Pairs& GetPairs() {
  static const Pairs pairs;
  return pairs;
}

void BM_NStringEqual(benchmark::State& state) {
  const Pairs& p = GetPairs();
  size_t i = 0, equal = 0;
  for (auto _ : state) {
    equal += p.nleft[i & 1023] == p.nright[i & 1023];
    ++i;
  }
  benchmark::DoNotOptimize(equal);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NStringEqual);

void BM_StdStringEqual(benchmark::State& state) {
  const Pairs& p = GetPairs();
  size_t i = 0, equal = 0;
  for (auto _ : state) {
    equal += p.left[i & 1023] == p.right[i & 1023];
    ++i;
  }
  benchmark::DoNotOptimize(equal);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdStringEqual);

}  // namespace
