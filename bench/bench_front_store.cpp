// Saving a settled day of 10,000 orders and 10,000 trades (with the order logs the settlement
// writes) and loading it back, on a SQLite file (WAL) and on PostgreSQL over loopback (conninfo
// file named by LM_PG_CONNINFO_FILE). The raw batch insert of the same rows is the yardstick.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "db_tables/writer_rules.h"
#include "front_core/db_front_core.h"

namespace lm {
namespace {

// Day() makes one order and one trade per row, so the item counts below are multiples of this
// value.
constexpr int kRows = 10000;
constexpr int kDay = 20250102;

// Builds the same snapshot on each call, so the three benchmarks work on equal data. Orders are
// dealt round 300 user keys, and each trade copies its user key, order id and exchange order id
// from its order, so the two always match.
std::shared_ptr<FrontCoreSnap> Day() {
  auto snap = std::make_shared<FrontCoreSnap>();
  for (int i = 0; i < kRows; ++i) {
    auto o = std::make_shared<LmOrder>();
    o->user_key = "front_" + std::to_string(i % 300);
    o->order_id = "ord_" + std::to_string(i);
    o->exchange_id = "SHFE";
    o->instrument_id = "rb2505";
    o->exchange_order_id = std::to_string(100000 + i);
    o->status_msg = "全部成交";
    o->limit_price = 3800 + i % 50;
    o->volume_orign = 5;
    // Runs from 0 to 4, and the trade below takes the rest of the 5 lots, so its volume is never
    // zero: for i = 7 the order keeps 2 and the trade has 3.
    o->volume_left = i % 5;
    o->volume_multiple = 10;
    o->insert_date_time = 1735776000000000000L + i * 1000000L;
    o->tags = {"vip"};
    snap->orders.insert(o);
    auto t = std::make_shared<LmTrade>();
    t->user_key = o->user_key;
    t->exchange_trade_id = "tr_" + std::to_string(i);
    t->exchange_order_id = o->exchange_order_id;
    t->exchange_id = "SHFE";
    t->instrument_id = "rb2505";
    t->order_id = o->order_id;
    t->volume = 5 - i % 5;
    t->price = o->limit_price;
    t->volume_multiple = 10;
    t->trade_date_time = o->insert_date_time + 500000000L;
    snap->trades.insert(t);
  }
  return snap;
}

// Returns null if no database could be opened, so callers must test the result before using it.
// The error is set on state before the timed loop, which then runs no iterations.
std::unique_ptr<db::testing::TestDb> Open(bool pg, benchmark::State& state) {
  jotlog::SetOutput(nullptr);  // records are still formed, as in the server
  auto t = db::testing::TestDb::Open(pg ? db::testing::Backend::kPostgres : db::testing::Backend::kSqlite);
  std::string err;
  if (!t || !db::InitSchema(t->db(), &err)) state.SkipWithError(("cannot open the database: " + err).c_str());
  return t;
}

// The snapshot and the store are made before the loop and are not timed. Each iteration saves the
// same day again, so from the second one on the store meets a day it has already been given.
void BM_SaveSettledDay(benchmark::State& state) {
  auto t = Open(state.range(0) != 0, state);
  if (!t) return;
  auto snap = Day();
  DBFrontCore store(t->handle());
  for (auto _ : state) {
    std::string err;
    if (!store.SaveSettlementSnap(kDay, snap, &err)) state.SkipWithError(err.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows * 3);  // orders, order logs, trades
}

// Rows are converted and filled before the loop, so only the transaction with its deletes and
// inserts is timed.
void BM_RawBatchInsertSameRows(benchmark::State& state) {
  auto t = Open(state.range(0) != 0, state);
  if (!t) return;
  auto snap = Day();
  std::vector<DbOrder> orders;
  std::vector<DbOrderLog> logs;
  std::vector<DbTrade> trades;
  for (const auto& o : snap->orders) {
    orders.push_back(OrderToRow(*o));
    db::FillOrderRow(orders.back(), kDay, 1);
    logs.emplace_back();
    // Copies just the DbOrder part of the log row; the log's own fields keep their defaults. It
    // must follow FillOrderRow, or the log would lack what that fills in.
    static_cast<DbOrder&>(logs.back()) = orders.back();
  }
  for (const auto& tr : snap->trades) {
    trades.push_back(TradeToRow(*tr));
    db::FillTradeRow(trades.back(), kDay, 1);
  }
  for (auto _ : state) {
    std::string err;
    t->db().BeginTransaction(&err);
    // Orders and trades of the previous iteration go in the same transaction that inserts them
    // anew.
    t->db().Delete<DbOrder>(Where::Eq("trading_day", kDay), &err);
    t->db().Delete<DbTrade>(Where::Eq("trading_day", kDay), &err);
    // The first batch that fails stops the later ones, and ok carries the result to
    // EndTransaction.
    const bool ok = t->db().BatchInsert(orders, &err) && t->db().BatchInsert(logs, &err) &&
                    t->db().BatchInsert(trades, &err);
    if (!db::EndTransaction(t->db(), ok, &err)) state.SkipWithError(err.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows * 3);
}

// The day is saved once, untimed, to give the loop something to read.
void BM_LoadSettledDay(benchmark::State& state) {
  auto t = Open(state.range(0) != 0, state);
  if (!t) return;
  DBFrontCore store(t->handle());
  std::string err;
  if (!store.SaveSettlementSnap(kDay, Day(), &err)) state.SkipWithError(err.c_str());
  for (auto _ : state) {
    // A new snapshot each time keeps one load from adding to the last; creating and freeing it is
    // part of the measured time.
    auto loaded = std::make_shared<FrontCoreSnap>();
    if (!store.LoadSettlementSnap(kDay, loaded, &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(loaded);
  }
  // Order logs are not counted here, so an iteration is 20,000 items against 30,000 for a save.
  state.SetItemsProcessed(state.iterations() * kRows * 2);  // orders, trades
}

// Argument 0 runs on SQLite and 1 on PostgreSQL, shown as pg:0 and pg:1 in the benchmark's name.
BENCHMARK(BM_SaveSettledDay)->ArgName("pg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBatchInsertSameRows)->ArgName("pg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSettledDay)->ArgName("pg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
