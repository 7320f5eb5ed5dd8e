// Batch insert of 10,000 order-log-sized rows and the select of them back, on a SQLite
// file and on PostgreSQL over loopback (conninfo file named by LM_PG_CONNINFO_FILE,
// else /tmp/benchpg/conninfo from `scripts/pg start /tmp/benchpg`).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "jotlog/jotlog.h"

namespace {

enum class BenchDirection : char { kBuy = '0', kSell = '1' };

}  // namespace

template <>
const std::map<BenchDirection, const char*>& GetEnumStringMap<BenchDirection>() {
  static const std::map<BenchDirection, const char*> names{{BenchDirection::kBuy, "BUY"},
                                                           {BenchDirection::kSell, "SELL"}};
  return names;
}

namespace lm {
namespace {

constexpr int kRows = 10000;

// About the width of an order log row: keys, instrument, prices, volumes, states, times.
struct BenchOrderLog {
  static const char* TABLENAME;
  long id = -1;
  std::string user_key, order_id, exchange_id, instrument_id, exchange_order_id, broker_order_id, status_msg,
      front_id, session_id, client_ip;
  BenchDirection direction = BenchDirection::kBuy;
  int trading_day = 0, volume_orign = 0, volume_left = 0, volume_traded = 0, seqno = 0;
  long insert_date_time = 0, update_date_time = 0;
  double limit_price = 0, frozen_margin = 0, frozen_commission = 0, trade_price = 0;
  bool is_closed = false, is_force_close = false;

  template <class V>
  void serialize(V& v) {
    v & DbField<std::string, Text>("user_key", &user_key) & DbField<std::string, Text>("order_id", &order_id) &
        DbField<std::string, Text>("exchange_id", &exchange_id) &
        DbField<std::string, Text>("instrument_id", &instrument_id) &
        DbField<std::string, Text>("exchange_order_id", &exchange_order_id) &
        DbField<std::string, Text>("broker_order_id", &broker_order_id) &
        DbField<std::string, Text>("status_msg", &status_msg) & DbField<std::string, Text>("front_id", &front_id) &
        DbField<std::string, Text>("session_id", &session_id) & DbField<std::string, Text>("client_ip", &client_ip) &
        DbField<BenchDirection, Enum>("direction", &direction) & DbField<int, Date>("trading_day", &trading_day) &
        DbField<int, Integer>("volume_orign", &volume_orign) & DbField<int, Integer>("volume_left", &volume_left) &
        DbField<int, Integer>("volume_traded", &volume_traded) & DbField<int, Integer>("seqno", &seqno) &
        DbField<long, TimeStamp>("insert_date_time", &insert_date_time) &
        DbField<long, TimeStamp>("update_date_time", &update_date_time) &
        DbField<double, Numeric<0, 0>>("limit_price", &limit_price) &
        DbField<double, Numeric<20, 2>>("frozen_margin", &frozen_margin) &
        DbField<double, Numeric<20, 2>>("frozen_commission", &frozen_commission) &
        DbField<double, Numeric<0, 0>>("trade_price", &trade_price) & DbField<bool, Boolean>("is_closed", &is_closed) &
        DbField<bool, Boolean>("is_force_close", &is_force_close);
  }
};
const char* BenchOrderLog::TABLENAME = "OrderLog";

std::vector<BenchOrderLog> Rows() {
  std::vector<BenchOrderLog> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    BenchOrderLog& r = rows[i];
    r.user_key = "front_" + std::to_string(i % 300);
    r.order_id = "ord_" + std::to_string(i);
    r.exchange_id = "SHFE";
    r.instrument_id = "rb2405";
    r.exchange_order_id = std::to_string(100000 + i);
    r.broker_order_id = "b" + std::to_string(i);
    r.status_msg = "全部成交";
    r.front_id = "1";
    r.session_id = "123456";
    r.client_ip = "10.0.0.1";
    r.direction = i % 2 ? BenchDirection::kSell : BenchDirection::kBuy;
    r.trading_day = 20240105;
    r.volume_orign = 5;
    r.volume_left = i % 5;
    r.volume_traded = 5 - i % 5;
    r.seqno = i;
    r.insert_date_time = 1704159000000000000L + i * 1000000L;
    r.update_date_time = r.insert_date_time + 500000L;
    r.limit_price = 3800 + (i % 50);
    r.frozen_margin = 1234.5;
    r.frozen_commission = 3.2;
    r.trade_price = r.limit_price;
    r.is_closed = i % 3 == 0;
  }
  return rows;
}

std::string PgConninfoFile() {
  const char* file = std::getenv("LM_PG_CONNINFO_FILE");
  return file ? file : "/tmp/benchpg/conninfo";
}

std::shared_ptr<DBAccess> Open(bool pg, std::string* why) {
  static jotlog::Logger logger;
  jotlog::SetOutput(nullptr);  // records are still formed, as in the server
  if (!pg) {
    static std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("bench_db_" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(file);
    return DBAccess::UseSqlite(file.string(), logger, why);
  }
  std::ifstream in(PgConninfoFile());
  std::string conninfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    *why = "no PostgreSQL conninfo at " + PgConninfoFile();
    return nullptr;
  }
  std::map<std::string, std::string> p;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val) p[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return DBAccess::UsePostgres(p["host"], p["port"], p["user"], p["password"], p["dbname"], logger, why);
}

void BM_BatchInsert(benchmark::State& state) {
  std::string why;
  auto db = Open(state.range(0) == 1, &why);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<BenchOrderLog> rows = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    db->DropTable<BenchOrderLog>(nullptr);
    db->CreateTable<BenchOrderLog>(nullptr);
    state.ResumeTiming();
    std::string err;
    bool ok = db->BeginTransaction(&err) && db->BatchInsert(rows, &err);
    ok = db->CommitTransaction(&err) && ok;
    if (!ok) {
      state.SkipWithError(err.c_str());
      return;
    }
  }
  state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SelectAll(benchmark::State& state) {
  std::string why;
  auto db = Open(state.range(0) == 1, &why);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::string err;
  db->DropTable<BenchOrderLog>(nullptr);
  db->CreateTable<BenchOrderLog>(nullptr);
  if (!db->BatchInsert(Rows(), &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = false;
    auto rows = db->Select<BenchOrderLog>(Where(), &err, &ok);
    if (!ok || rows.size() != kRows) {
      state.SkipWithError("select failed");
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: 0 SQLite file, 1 PostgreSQL.
BENCHMARK(BM_BatchInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SelectAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lm
