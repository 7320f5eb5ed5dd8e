// The write of one division against 100,000 pending broker trades on a SQLite file. Narrow:
// the divided record's row deleted by unit_id and its rest inserted, in one transaction (what
// the divider does). Full: every pending row deleted and all inserted again. Baseline: the
// bare library on the same file, one prepared delete of a row and one prepared insert in one
// transaction. Each form leaves the table as it found it, 100,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/schema.h"
#include "db_tables/service_tables.h"
#include "db_tables/table_access.h"
#include "jotlog/jotlog.h"

namespace lm {
namespace {

constexpr int kRows = 100000;

AbnormalTradeLog Row(long unit_id, int volume) {
  AbnormalTradeLog r;
  r.trading_day = 20261217;
  r.timestamp = 1765935000000000000L + unit_id;
  r.user_key = "8001";
  r.investor_id = "8001";
  r.user_id = "8001";
  r.exchange_trade_id = "T" + std::to_string(unit_id);
  r.exchange_order_id = "O" + std::to_string(unit_id);
  r.exchange_id = "SHFE";
  r.instrument_id = "rb2301";
  r.order_id = "o" + std::to_string(unit_id);
  r.volume = volume;
  r.price = 3500;
  r.trade_date_time = r.timestamp;
  r.commission = 1.5 * volume;
  r.direction = unit_id % 2 ? hwlib::future::Direction::BUY : hwlib::future::Direction::SELL;
  r.offset = hwlib::future::Offset::OPEN;
  r.product_id = "rb";
  r.volume_multiple = 10;
  r.unit_id = unit_id;
  return r;
}

void Abort(const std::string& what) {
  std::fprintf(stderr, "bench_abnormal: %s\n", what.c_str());
  std::abort();
}

// The SQLite file with the schema and kRows pending rows, made once per run.
struct Store {
  std::filesystem::path dir;
  jotlog::Logger logger;
  std::shared_ptr<DBAccess> db;
  std::vector<AbnormalTradeLog> rows;

  Store() {
    dir = std::filesystem::temp_directory_path() / ("bench_abnormal_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string err;
    db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
    if (!db || !db::InitSchema(*db, &err)) Abort(err);
    rows.reserve(kRows);
    for (long i = 1; i <= kRows; ++i) rows.push_back(Row(i, 3));
    if (!db->BeginTransaction(&err)) Abort(err);
    const bool ok = db->BatchInsert(rows, &err);
    if (!db::EndTransaction(*db, ok, &err)) Abort(err);
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

// A division of 1 lot of a 3-lot record: the record's row goes, its 2-lot rest comes back.
void BM_NarrowWrite(benchmark::State& state) {
  Store& s = TheStore();
  long unit = 0;
  std::string err;
  for (auto _ : state) {
    unit = unit % kRows + 1;
    std::vector<AbnormalTradeLog> rest{s.rows[unit - 1]};
    rest.front().volume = 2;
    if (!s.db->BeginTransaction(&err)) Abort(err);
    bool ok = s.db->Delete<AbnormalTradeLog>(Where::In("unit_id", std::vector<long>{unit}), &err);
    ok = ok && s.db->BatchInsert(rest, &err);
    if (!db::EndTransaction(*s.db, ok, &err)) Abort(err);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NarrowWrite)->Unit(benchmark::kMicrosecond);

// The same division stored by deleting every pending row and inserting all of them again.
void BM_FullRewrite(benchmark::State& state) {
  Store& s = TheStore();
  long unit = 0;
  std::string err;
  for (auto _ : state) {
    unit = unit % kRows + 1;
    s.rows[unit - 1].volume = 2;
    if (!s.db->BeginTransaction(&err)) Abort(err);
    bool ok = s.db->Delete<AbnormalTradeLog>(Where::Gt("unit_id", 0L), &err);
    ok = ok && s.db->BatchInsert(s.rows, &err);
    if (!db::EndTransaction(*s.db, ok, &err)) Abort(err);
    s.rows[unit - 1].volume = 3;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullRewrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// The bare library on its own connection to the same file: a prepared delete by unit_id and a
// prepared insert of the row's values (read back once), bound and stepped in one transaction.
void BM_RawBaseline(benchmark::State& state) {
  Store& s = TheStore();
  sqlite3* raw = nullptr;
  if (sqlite3_open((s.dir / "lm.db").string().c_str(), &raw) != SQLITE_OK) Abort("open");
  auto check = [&](int rc, int want) {
    if (rc != want) Abort(sqlite3_errmsg(raw));
  };
  std::vector<std::string> columns;
  {
    sqlite3_stmt* info = nullptr;
    check(sqlite3_prepare_v2(raw, "PRAGMA table_info(\"AbnormalTradeLog\")", -1, &info, nullptr), SQLITE_OK);
    while (sqlite3_step(info) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
      if (name != "id") columns.push_back(name);
    }
    sqlite3_finalize(info);
  }
  std::string list, marks;
  int unit_column = -1, volume_column = -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    list += (i ? ",\"" : "\"") + columns[i] + "\"";
    marks += i ? ",?" : "?";
    if (columns[i] == "unit_id") unit_column = static_cast<int>(i);
    if (columns[i] == "volume") volume_column = static_cast<int>(i);
  }
  if (unit_column < 0 || volume_column < 0) Abort("columns");
  // One row's stored values, bound again for every insert.
  std::vector<sqlite3_value*> values;
  {
    sqlite3_stmt* read = nullptr;
    check(sqlite3_prepare_v2(raw, ("SELECT " + list + " FROM \"AbnormalTradeLog\" WHERE unit_id=1").c_str(), -1,
                             &read, nullptr),
          SQLITE_OK);
    check(sqlite3_step(read), SQLITE_ROW);
    for (size_t i = 0; i < columns.size(); ++i) values.push_back(sqlite3_value_dup(sqlite3_column_value(read, static_cast<int>(i))));
    sqlite3_finalize(read);
  }
  sqlite3_stmt* del = nullptr;
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(raw, "DELETE FROM \"AbnormalTradeLog\" WHERE unit_id=?", -1, &del, nullptr), SQLITE_OK);
  check(sqlite3_prepare_v2(raw, ("INSERT INTO \"AbnormalTradeLog\" (" + list + ") VALUES (" + marks + ")").c_str(), -1,
                           &ins, nullptr),
        SQLITE_OK);
  long unit = 0;
  for (auto _ : state) {
    unit = unit % kRows + 1;
    check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_bind_int64(del, 1, unit);
    check(sqlite3_step(del), SQLITE_DONE);
    sqlite3_reset(del);
    for (size_t i = 0; i < values.size(); ++i) sqlite3_bind_value(ins, static_cast<int>(i + 1), values[i]);
    sqlite3_bind_int64(ins, unit_column + 1, unit);
    sqlite3_bind_int(ins, volume_column + 1, 2);
    check(sqlite3_step(ins), SQLITE_DONE);
    sqlite3_reset(ins);
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_finalize(del);
  sqlite3_finalize(ins);
  for (auto* v : values) sqlite3_value_free(v);
  sqlite3_close(raw);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lm
