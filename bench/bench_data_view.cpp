// Data-view core tick: the cost of feeding the changes of one reader update into the tables,
// with 10,000 orders and 2,500 positions held and 1,000 of each changed (or deleted) per tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "data_view/data_view_core.h"
#include "front_core/front_core_db.h"

namespace lm {
namespace {

// kChanged is below both table sizes, so one tick never writes the same order or position twice.
constexpr int kOrders = 10'000;
constexpr int kPositions = 2'500;
constexpr int kChanged = 1'000;

// Everything except volume_left follows from i, so calling again with the same i addresses the
// same record. Order 123 belongs to user23 and trades rb2503.
std::shared_ptr<const LmOrder> MakeOrder(int i, int volume_left) {
  auto order = std::make_shared<LmOrder>();
  order->user_key = "user" + std::to_string(i % 50);
  order->order_id = "o" + std::to_string(i);
  order->exchange_id = "SHFE";
  order->instrument_id = "rb" + std::to_string(2500 + i % 12);
  order->volume_orign = 10;
  order->volume_left = volume_left;
  return order;
}

// Each i has an instrument of its own, so positions never collide; only the volume differs between
// calls with the same i.
std::shared_ptr<const LmPosition> MakePosition(int i, int volume) {
  auto position = std::make_shared<LmPosition>();
  position->user_key = "user" + std::to_string(i % 50);
  position->exchange_id = "SHFE";
  position->instrument_id = "rb" + std::to_string(i);
  position->subpos_long_spec.volume_today = volume;
  return position;
}

// The records are committed and taken up by the reader before the core is built on it, so filling
// the database is not part of any measured tick.
struct Fixture {
  Fixture() : db(std::make_shared<FrontCoreDb>(false, 1)), reader(db->GetReader(1)) {
    for (int i = 0; i < kOrders; ++i) db->ReplaceRecord(MakeOrder(i, 10));
    for (int i = 0; i < kPositions; ++i) db->ReplaceRecord(MakePosition(i, 1));
    db->CommitTransaction();
    reader->UpdateData();
    core = std::make_shared<DataViewCore>(&io, reader, logger);
  }
  boost::asio::io_context io;
  jotlog::Logger logger;
  std::shared_ptr<FrontCoreDb> db;
  std::shared_ptr<FrontCoreDb::Reader> reader;
  std::shared_ptr<DataViewCore> core;
};

// 1,000 orders and 1,000 positions (4,000 position rows) rewritten per tick.
void BM_TickWithChanges(benchmark::State& state) {
  Fixture f;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < kChanged; ++i) {
      // The window moves on by 1,000 each round and wraps. Round 2 rewrites orders 2000 to 2999,
      // and positions 2000 to 2499 followed by 0 to 499.
      f.db->ReplaceRecord(MakeOrder((round * kChanged + i) % kOrders, round % 10));
      f.db->ReplaceRecord(MakePosition((round * kChanged + i) % kPositions, round));
    }
    f.db->CommitTransaction();
    state.ResumeTiming();
    // Only these two calls are timed, and in this order: the reader must take up the commit before
    // the core can process its changes.
    f.reader->UpdateData();
    f.core->UpdateCommit();
  }
  // Counts records, 2,000 per tick, not the table rows they become.
  state.SetItemsProcessed(state.iterations() * kChanged * 2);
}
BENCHMARK(BM_TickWithChanges)->Unit(benchmark::kMillisecond);

// 1,000 orders deleted and 1,000 new ones written per tick.
void BM_TickWithDeletions(benchmark::State& state) {
  Fixture f;
  int next = kOrders;
  int oldest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kChanged; ++i) {
      // The temporary order serves only to form the key, so its volume of 0 need not match the
      // stored one. The first tick deletes o0 to o999 and adds o10000 to o10999, which keeps the
      // table at 10,000 orders however long the run.
      f.db->DeleteRecord<LmOrder>(MakeOrder(oldest++, 0)->GetKey());
      f.db->ReplaceRecord(MakeOrder(next++, 10));
    }
    f.db->CommitTransaction();
    state.ResumeTiming();
    f.reader->UpdateData();
    f.core->UpdateCommit();
  }
  state.SetItemsProcessed(state.iterations() * kChanged * 2);
}
BENCHMARK(BM_TickWithDeletions)->Unit(benchmark::kMillisecond);

// Nothing changed: the cost every idle 50 ms tick pays.
void BM_IdleTick(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // Nothing is committed inside the loop, so the reader finds no new changes.
    f.reader->UpdateData();
    f.core->UpdateCommit();
  }
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lm
