// Node database: replace-and-commit throughput by number of views and batch size,
// catch-up of a second reader, and memory per stored record.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nodedb/node_db.h"

namespace {

// Shaped like a small trading record: a key of two text fields and a few numbers.
struct Record {
  std::string user_key;
  std::string order_id;
  int64_t volume = 0;
  double price = 0;
  int status = 0;
  std::string GetKey() const { return user_key + "|" + order_id; }
};
struct Other {
  std::string id;
  std::string GetKey() const { return id; }
};
using BenchDb = hwlib::NodeDb<Other, Record>;

constexpr int kKeys = 10000;

std::vector<std::shared_ptr<const Record>> MakeRecords(int count, int64_t volume) {
  std::vector<std::shared_ptr<const Record>> records;
  records.reserve(count);
  for (int i = 0; i < count; ++i) {
    char order_id[16];
    std::snprintf(order_id, sizeof order_id, "%08d", i);
    records.push_back(std::make_shared<const Record>(Record{"user0001", order_id, volume, 1.5, 1}));
  }
  return records;
}

// Kept named views with a filter and one after-commit callback each, as the
// server's components create them.
std::vector<std::shared_ptr<hwlib::NodeDbView<Record>>> AddViews(BenchDb& db, int count, int64_t* delivered) {
  std::vector<std::shared_ptr<hwlib::NodeDbView<Record>>> views;
  for (int v = 0; v < count; ++v) {
    auto view = db.GetReader(0)->CreateView<Record>(
        "view" + std::to_string(v), true, [](const std::shared_ptr<const Record>& r) { return r->status > 0; });
    view->AfterCommit("count", [delivered](const auto&, bool) { ++*delivered; });
    views.push_back(std::move(view));
  }
  return views;
}

// Each replace stores a new record (made here, as a writer would) under one of
// kKeys existing keys; a commit follows every `batch` replaces.
void BM_ReplaceAndCommit(benchmark::State& state) {
  const int views_count = static_cast<int>(state.range(0));
  const int batch = static_cast<int>(state.range(1));
  BenchDb db(false, 0);
  for (const auto& record : MakeRecords(kKeys, 0)) db.ReplaceRecord(record);
  db.CommitTransaction();
  int64_t delivered = 0;
  auto views = AddViews(db, views_count, &delivered);
  const auto templates = MakeRecords(kKeys, 0);
  int next = 0;
  int64_t volume = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      auto record = std::make_shared<Record>(*templates[next]);
      record->volume = ++volume;
      db.ReplaceRecord(std::shared_ptr<const Record>(std::move(record)));
      next = next + 1 == kKeys ? 0 : next + 1;
    }
    db.CommitTransaction();
  }
  benchmark::DoNotOptimize(delivered);
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["replaces/s"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplaceAndCommit)
    ->ArgNames({"views", "batch"})
    ->ArgsProduct({{0, 1, 8}, {1, 1000}});

// The function form: copy the stored record, change it, store the copy.
void BM_ModifyAndCommit(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  BenchDb db(false, 0);
  for (const auto& record : MakeRecords(kKeys, 0)) db.ReplaceRecord(record);
  db.CommitTransaction();
  int64_t delivered = 0;
  auto views = AddViews(db, 1, &delivered);
  std::vector<std::string> keys;
  for (const auto& record : MakeRecords(kKeys, 0)) keys.push_back(record->GetKey());
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      db.ReplaceRecord<Record>(keys[next], [](std::shared_ptr<Record> r) { ++r->volume; });
      next = next + 1 == kKeys ? 0 : next + 1;
    }
    db.CommitTransaction();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ModifyAndCommit)->ArgName("batch")->Arg(1)->Arg(1000);

// A second reader with one view catches up with `batch` committed replaces; only
// the catch-up is timed.
void BM_SecondReaderCatchUp(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  BenchDb db(false, 1);
  auto reader = db.GetReader(1);
  for (const auto& record : MakeRecords(kKeys, 0)) db.ReplaceRecord(record);
  db.CommitTransaction();
  reader->UpdateData();
  int64_t delivered = 0;
  auto view = reader->CreateView<Record>(nullptr, nullptr);
  view->AfterCommit("count", [&delivered](const auto&, bool) { ++delivered; });
  const auto templates = MakeRecords(kKeys, 0);
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < batch; ++i) {
      db.ReplaceRecord(templates[next]);
      next = next + 1 == kKeys ? 0 : next + 1;
    }
    db.CommitTransaction();
    state.ResumeTiming();
    reader->UpdateData();
  }
  benchmark::DoNotOptimize(delivered);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SecondReaderCatchUp)->ArgName("batch")->Arg(1000);

// Heap bytes in use per stored record, measured by the allocator: in total (the
// record with its strings, its key, node and map entries) and without the record
// itself; with no view and with one view over all records.
void BM_MemoryPerRecord(benchmark::State& state) {
  const int views_count = static_cast<int>(state.range(0));
  constexpr int kCount = 100000;
  double total = 0;
  double record_only = 0;
  for (auto _ : state) {
    const auto base = mallinfo2().uordblks;
    auto records = MakeRecords(kCount, 0);
    const auto vector_bytes = records.capacity() * sizeof(records[0]);
    record_only = static_cast<double>(mallinfo2().uordblks - base - vector_bytes) / kCount;
    BenchDb db(false, 0);
    int64_t delivered = 0;
    auto views = AddViews(db, views_count, &delivered);
    for (const auto& record : records) db.ReplaceRecord(record);
    db.CommitTransaction();
    records = {};  // the database now holds the only references
    total = static_cast<double>(mallinfo2().uordblks - base) / kCount;
  }
  state.counters["bytes_per_record"] = total;
  state.counters["bytes_without_record"] = total - record_only;
}
BENCHMARK(BM_MemoryPerRecord)->ArgName("views")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
