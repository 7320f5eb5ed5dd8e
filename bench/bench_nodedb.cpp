// Node database: replace-and-commit throughput by number of views and batch size,
// catch-up of a second reader, and memory per stored record. The runs with random
// key order interleave the same work on a bare hash map with a change vector, so
// every run reports the ratio to it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// The raw baseline: one replica as a hash map from key to record, with the keys
// changed since the last commit in a vector and a flag per entry, and a subscriber
// called once per changed key at the commit.
struct RawEntry {
  std::shared_ptr<const Record> content;
  std::shared_ptr<const Record> commit_content;
  bool changed = false;
};
struct RawReplica {
  std::unordered_map<std::string, RawEntry> map;
  std::vector<RawEntry*> changed;
  int64_t delivered = 0;

  void Apply(std::string key, std::shared_ptr<const Record> record) {
    RawEntry& entry = map[std::move(key)];
    entry.content = std::move(record);
    if (!entry.changed) {
      entry.changed = true;
      changed.push_back(&entry);
    }
  }
  void Commit() {
    for (RawEntry* entry : changed) {
      entry->changed = false;
      entry->commit_content = entry->content;
      if (entry->content->status > 0) ++delivered;
    }
    changed.clear();
  }
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<int> ShuffledOrder(int count) {
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

void ReportRatio(benchmark::State& state, double items, double project_seconds, double raw_seconds) {
  state.counters["per_s"] = items / project_seconds;
  state.counters["raw_per_s"] = items / raw_seconds;
  state.counters["raw_ratio"] = project_seconds / raw_seconds;
}

// Replaces of existing keys in random order, a commit every 1000, with one kept
// view and one callback; each iteration runs a batch on the database, then the
// same batch on the raw replica.
void BM_RandomReplaceVsRaw(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  constexpr int kBatch = 1000;
  const auto records = MakeRecords(count, 0);
  std::vector<std::string> keys;
  for (const auto& record : records) keys.push_back(record->GetKey());
  BenchDb db(false, 0);
  RawReplica raw;
  for (int i = 0; i < count; ++i) {
    db.ReplaceRecord(records[i]);
    raw.Apply(keys[i], records[i]);
  }
  db.CommitTransaction();
  raw.Commit();
  int64_t delivered = 0;
  auto views = AddViews(db, 1, &delivered);
  const auto order = ShuffledOrder(count);
  std::size_t next = 0;
  int64_t volume = 0;
  double project_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    const std::size_t first = next;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto record = std::make_shared<Record>(*records[order[next]]);
      record->volume = ++volume;
      db.ReplaceRecord(std::shared_ptr<const Record>(std::move(record)));
      next = next + 1 == order.size() ? 0 : next + 1;
    }
    db.CommitTransaction();
    project_seconds += Seconds(start);
    next = first;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto record = std::make_shared<Record>(*records[order[next]]);
      record->volume = ++volume;
      std::string key = record->GetKey();
      raw.Apply(std::move(key), std::shared_ptr<const Record>(std::move(record)));
      next = next + 1 == order.size() ? 0 : next + 1;
    }
    raw.Commit();
    raw_seconds += Seconds(start);
  }
  benchmark::DoNotOptimize(delivered);
  benchmark::DoNotOptimize(raw.delivered);
  ReportRatio(state, static_cast<double>(state.iterations()) * kBatch, project_seconds, raw_seconds);
}
BENCHMARK(BM_RandomReplaceVsRaw)->ArgName("records")->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// A second reader with one view catches up with 1000 committed replaces in random
// order; the raw replica applies the same actions. Only the catch-up is timed.
void BM_RandomCatchUpVsRaw(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  constexpr int kBatch = 1000;
  const auto records = MakeRecords(count, 0);
  BenchDb db(false, 1);
  auto reader = db.GetReader(1);
  RawReplica raw;
  for (const auto& record : records) {
    db.ReplaceRecord(record);
    raw.Apply(record->GetKey(), record);
  }
  db.CommitTransaction();
  raw.Commit();
  reader->UpdateData();
  int64_t delivered = 0;
  auto view = reader->CreateView<Record>(nullptr, nullptr);
  view->AfterCommit("count", [&delivered](const auto&, bool) { ++delivered; });
  const auto order = ShuffledOrder(count);
  std::size_t next = 0;
  std::vector<std::pair<std::string, std::shared_ptr<const Record>>> log;
  double project_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    log.clear();
    for (int i = 0; i < kBatch; ++i) {
      const auto& record = records[order[next]];
      db.ReplaceRecord(record);
      log.emplace_back(record->GetKey(), record);
      next = next + 1 == order.size() ? 0 : next + 1;
    }
    db.CommitTransaction();
    auto start = std::chrono::steady_clock::now();
    reader->UpdateData();
    project_seconds += Seconds(start);
    start = std::chrono::steady_clock::now();
    for (auto& [key, record] : log) raw.Apply(std::move(key), record);
    raw.Commit();
    raw_seconds += Seconds(start);
  }
  benchmark::DoNotOptimize(delivered);
  ReportRatio(state, static_cast<double>(state.iterations()) * kBatch, project_seconds, raw_seconds);
}
BENCHMARK(BM_RandomCatchUpVsRaw)->ArgName("records")->Arg(10000)->Arg(1000000)->Iterations(200);

// Heap bytes in use per stored record, measured by the allocator: in total (the
// record with its strings, its key, node and map entries) and without the record
// itself; with no view and with one view over all records.
void BM_MemoryPerRecord(benchmark::State& state) {
  const int views_count = static_cast<int>(state.range(0));
  constexpr int kCount = 100000;
  double total = 0;
  double record_only = 0;
  double raw_total = 0;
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
  {
    const auto base = mallinfo2().uordblks;
    RawReplica raw;
    for (const auto& record : MakeRecords(kCount, 0)) raw.Apply(record->GetKey(), record);
    raw.Commit();
    raw_total = static_cast<double>(mallinfo2().uordblks - base) / kCount;
  }
  // The least the reader's layout costs without the record: a node with its five
  // generations and its key, in the reader's key-ordered node map and, with a view,
  // in the view's key-ordered member map. Everything above it is bookkeeping of ours.
  double layout_floor = 0;
  {
    using Node = hwlib::ContentNode<Record>;
    using Map = std::map<std::string_view, std::shared_ptr<Node>>;
    const auto keys = MakeRecords(kCount, 0);
    std::vector<std::string> key_texts;
    key_texts.reserve(kCount);
    for (const auto& record : keys) key_texts.push_back(record->GetKey());
    const auto base = mallinfo2().uordblks;
    Map node_map;
    Map view_map;
    for (const auto& key : key_texts) {
      auto node = std::make_shared<Node>(key);
      if (views_count > 0) view_map.emplace(node->key, node);
      node_map.emplace(node->key, std::move(node));
    }
    layout_floor = static_cast<double>(mallinfo2().uordblks - base) / kCount;
  }
  state.counters["bytes_per_record"] = total;
  state.counters["bytes_without_record"] = total - record_only;
  state.counters["layout_floor_without_record"] = layout_floor;
  state.counters["raw_bytes_per_record"] = raw_total;
}
BENCHMARK(BM_MemoryPerRecord)->ArgName("views")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
