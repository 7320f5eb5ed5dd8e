// Live table throughput: rows per second into a table with a grouped and sorted view attached
// (1,000-row batches), and the time to render a 10,000-row view as JSON text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "live_table/live_table.h"
#include "live_table/live_view.h"
#include "live_table/live_view_json.h"

namespace {

using live_table::Type;

std::shared_ptr<live_table::Table> MakeOrders() {
  return live_table::Table::Create({{"key", Type::kString},
                                    {"user_key", Type::kString},
                                    {"symbol", Type::kString},
                                    {"volume", Type::kInt64},
                                    {"price", Type::kFloat64},
                                    {"insert_time", Type::kTime}},
                                   "key");
}

// count rows with keys first..first+count-1 spread over 50 users and 200 symbols.
live_table::ColumnBatch Batch(int64_t first, int64_t count, std::mt19937_64* rng) {
  std::vector<std::string> keys, users, symbols;
  std::vector<int64_t> volumes, times;
  std::vector<double> prices;
  for (int64_t i = first; i < first + count; ++i) {
    keys.push_back("order" + std::to_string(i));
    users.push_back("user" + std::to_string((*rng)() % 50));
    symbols.push_back("SHFE.rb" + std::to_string((*rng)() % 200));
    volumes.push_back(static_cast<int64_t>((*rng)() % 100));
    prices.push_back(static_cast<double>((*rng)() % 10000) / 2.0);
    times.push_back(1'700'000'000'000'000'000 + i);
  }
  return {{"key", keys}, {"user_key", users}, {"symbol", symbols},
          {"volume", volumes}, {"price", prices}, {"insert_time", times}};
}

// Batches of 1,000 updates to a table of state.range(0) rows, with a view grouped by user and
// symbol and sorted by volume attached. With read_view the view is read after every batch, as a
// viewer that follows the table does (views recompute on their first read after a change).
void UpdateWithGroupedSortedView(benchmark::State& state, bool read_view) {
  const int64_t rows = state.range(0);
  constexpr int64_t kBatch = 1000;
  std::mt19937_64 rng(7);
  auto table = MakeOrders();
  table->Update(Batch(0, rows, &rng));
  table->Process();
  live_table::ViewConfig config;
  config.row_pivots = {"user_key", "symbol"};
  config.columns = {"volume", "price"};
  config.sorts = {{"volume", "desc"}};
  auto view = live_table::View::Create(table, config, "bench");
  std::vector<live_table::ColumnBatch> batches;
  for (int64_t first = 0; first < rows; first += kBatch) batches.push_back(Batch(first, kBatch, &rng));
  size_t next = 0;
  for (auto _ : state) {
    table->Update(batches[next]);
    table->Process();
    if (read_view) benchmark::DoNotOptimize(view->NumRows());
    next = (next + 1) % batches.size();
  }
  benchmark::DoNotOptimize(view->NumRows());
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_UpdateWithGroupedSortedView(benchmark::State& state) { UpdateWithGroupedSortedView(state, true); }
BENCHMARK(BM_UpdateWithGroupedSortedView)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_UpdateWithUnreadView(benchmark::State& state) { UpdateWithGroupedSortedView(state, false); }
BENCHMARK(BM_UpdateWithUnreadView)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A 10,000-row view of six columns rendered row-wise to JSON text.
void BM_RenderJson10k(benchmark::State& state) {
  constexpr int64_t kRows = 10'000;
  std::mt19937_64 rng(7);
  auto table = MakeOrders();
  table->Update(Batch(0, kRows, &rng));
  table->Process();
  live_table::ViewConfig config;
  config.columns = {"key", "user_key", "symbol", "volume", "price", "insert_time"};
  auto view = live_table::View::Create(table, config, "bench");
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::Document doc;
    rapidjson::Value rows(rapidjson::kArrayType);
    live_table::ToJson(*view, &doc, &rows, 0, view->NumRows(), 0, view->NumColumns(), true, true);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    rows.Accept(writer);
    bytes = buffer.GetSize();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderJson10k)->Unit(benchmark::kMillisecond);

}  // namespace
