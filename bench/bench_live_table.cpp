// Live table throughput: rows per second into a table with a grouped and sorted view attached
// (1,000-row batches), and the time to render a 10,000-row view as JSON text. Computed
// columns: the per-row cost of an expression column beside a hand-written column computing
// the same value, and in-place updates of a 1 M-row view with and without one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "live_table/computed_column.h"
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

constexpr int64_t kEvalRows = 100'000;

// The columns of kEvalRows rows: volume (int64), price (float64), and the output column.
std::vector<live_table::Column> EvalColumns() {
  std::vector<live_table::Column> columns = {live_table::Column(Type::kInt64), live_table::Column(Type::kFloat64),
                                             live_table::Column(Type::kFloat64)};
  for (auto& c : columns) c.Resize(kEvalRows);
  for (int64_t i = 0; i < kEvalRows; ++i) {
    columns[0].SetInt(static_cast<size_t>(i), i % 100);
    columns[1].SetDouble(static_cast<size_t>(i), static_cast<double>(i % 10000) / 2.0);
  }
  return columns;
}

// Raw baseline: notional = volume * price written by hand for every row.
void BM_HandWrittenColumn(benchmark::State& state) {
  std::vector<live_table::Column> columns = EvalColumns();
  for (auto _ : state) {
    for (uint32_t slot = 0; slot < kEvalRows; ++slot) {
      columns[2].SetDouble(slot, static_cast<double>(columns[0].Int(slot)) * columns[1].Double(slot));
    }
    benchmark::DoNotOptimize(columns[2].Double(kEvalRows - 1));
  }
  state.SetItemsProcessed(state.iterations() * kEvalRows);
}
BENCHMARK(BM_HandWrittenColumn)->Unit(benchmark::kMicrosecond);

// The same value from the compiled expression "volume" * "price", row by row.
void BM_ExpressionColumn(benchmark::State& state) {
  auto table = live_table::Table::Create({{"volume", Type::kInt64}, {"price", Type::kFloat64}}, "");
  live_table::ExpressionCheck check;
  auto computed = live_table::ComputedColumn::Compile(*table, "\"volume\" * \"price\"", {}, &check);
  if (!computed) {
    state.SkipWithError(check.error.c_str());
    return;
  }
  std::vector<live_table::Column> columns = EvalColumns();
  std::vector<uint32_t> slots(kEvalRows);
  for (uint32_t slot = 0; slot < kEvalRows; ++slot) slots[slot] = slot;
  for (auto _ : state) {
    computed->Evaluate(columns, slots.data(), slots.size(), &columns[2]);
    benchmark::DoNotOptimize(columns[2].Double(kEvalRows - 1));
  }
  state.SetItemsProcessed(state.iterations() * kEvalRows);
}
BENCHMARK(BM_ExpressionColumn)->Unit(benchmark::kMicrosecond);

// A view of 1 M rows (key, volume, price) that follows its table: each iteration updates
// the price of 1,000 rows in place and reads the view. With state.range(0) the view also
// shows notional = "volume" * "price" as a computed column.
void BM_UpdateInPlace1M(benchmark::State& state) {
  constexpr int64_t kRows = 1'000'000;
  constexpr int64_t kBatch = 1000;
  std::mt19937_64 rng(7);
  auto table = MakeOrders();
  for (int64_t first = 0; first < kRows; first += 100'000) table->Update(Batch(first, 100'000, &rng));
  table->Process();
  live_table::ViewConfig config;
  config.columns = {"key", "volume", "price"};
  if (state.range(0) != 0) {
    config.columns.push_back("notional");
    config.expressions.push_back({"notional", "\"volume\" * \"price\"", "", {}});
  }
  auto view = live_table::View::Create(table, config, "bench");
  std::vector<live_table::ColumnBatch> batches;
  for (int64_t b = 0; b < 50; ++b) {
    std::vector<std::string> keys;
    std::vector<double> prices;
    for (int64_t i = 0; i < kBatch; ++i) {
      keys.push_back("order" + std::to_string(static_cast<int64_t>(rng() % kRows)));
      prices.push_back(static_cast<double>(rng() % 10000) / 2.0);
    }
    batches.push_back({{"key", keys}, {"price", prices}});
  }
  size_t next = 0;
  for (auto _ : state) {
    table->Update(batches[next]);
    table->Process();
    benchmark::DoNotOptimize(view->NumRows());
    next = (next + 1) % batches.size();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_UpdateInPlace1M)->ArgName("expression")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
