// Batch insert of 10,000 order-log-sized rows and the select of them back, on a SQLite
// file and on PostgreSQL over loopback (conninfo file named by LM_PG_CONNINFO_FILE,
// else /tmp/benchpg/conninfo from `scripts/pg start /tmp/benchpg`). The batch insert
// interleaves the bare library doing the same work on the same connection (SQLite: a
// prepared statement bound and stepped per row in one transaction; PostgreSQL: COPY
// in one transaction) and reports the ratio.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "db/db_access.h"
#include "jotlog/jotlog.h"

namespace {

// Times a batch insert and a full select of generated order rows through DBAccess, and the same
// batch through bare SQLite or libpq calls. Open gives the handle for the store chosen by the
// benchmark argument, and Rows makes the same data on every call. BenchOrderLog::serialize passes
// its fields one by one to a visitor through operator&; the Raw structs are such visitors, for
// column names, SQLite binds and COPY text. The bare functions work on the connection inside the
// handle, so it has to be outside a transaction when they start.
enum class BenchDirection : char { kBuy = '0', kSell = '1' };

}  // namespace

// Both raw writers look names up here with at(), which throws for a value without an entry, so a
// new BenchDirection needs a line here. The specialization has to stand before the first use of
// the map for this enum.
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

  // A visitor meets the 24 fields in the order of this chain. RawPgCopy takes both its column list
  // and its values from it, so the two agree without a second list. The tag tells a visitor what
  // the C++ type can't, such as that an int is a date.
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

// Everything derives from the index, so two calls give equal rows. Row 7 is a sell for front_7
// with volume_left 7 % 5 = 2, volume_traded 3 and limit_price 3807; left and traded add up to
// volume_orign in each row.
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
    // The L matters: 9,999 x 1,000,000 does not fit in a 32-bit int. Rows are one millisecond
    // apart, and the update follows its insert by half of one.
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

// Returns null with the reason in why when the conninfo can't be parsed; the callers then skip the
// benchmark. logger and file are static, so they outlive each handle, and the path stays the same
// for the process.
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
  // The values are copied because PQconninfoFree releases them. The array ends at a null keyword.
  // An option absent from the text has a null val and is left out, and operator[] below then
  // yields an empty string for it.
  std::map<std::string, std::string> p;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val) p[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return DBAccess::UsePostgres(p["host"], p["port"], p["user"], p["password"], p["dbname"], logger, why);
}

// ---- the bare libraries --------------------------------------------------

struct RawColumnNames {
  std::string* out;
  template <class C, class Tag>
  RawColumnNames& operator&(DbField<C, Tag> f) {
    if (!out->empty()) *out += ", ";
    *out += std::string("\"") + f.name + "\"";
    return *this;
  }
};

// Binds a record's columns by C++ type, parameter 2 on (the id is NULL).
struct RawSqliteBinder {
  sqlite3_stmt* stmt;
  int index = 2;
  template <class C, class Tag>
  RawSqliteBinder& operator&(DbField<C, Tag> f) {
    const C& v = *f.value;
    if constexpr (std::is_same_v<C, std::string>) {
      // SQLITE_STATIC saves a copy: the text belongs to the row in the caller's vector, which
      // stays unchanged until after the step.
      sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    } else if constexpr (std::is_enum_v<C>) {
      const char* name = GetEnumStringMap<C>().at(v);
      sqlite3_bind_text(stmt, index, name, -1, SQLITE_STATIC);
    } else if constexpr (std::is_floating_point_v<C>) {
      sqlite3_bind_double(stmt, index, v);
    } else {
      sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v));
    }
    ++index;
    return *this;
  }
};

bool RawSqliteInsert(sqlite3* db, const std::vector<BenchOrderLog>& rows) {
  std::string names;
  RawColumnNames walk{&names};
  BenchOrderLog probe;
  probe.serialize(walk);
  std::string sql = "INSERT INTO [OrderLog] VALUES (NULL";
  for (char c : names) {
    if (c == ',') sql += ",?";
  }
  sql += ",?";
  sql += ")";
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  // A failed prepare leaves stmt null: the loop stops at once, finalize does nothing on null, and
  // the transaction is rolled back.
  bool ok = stmt != nullptr;
  for (const BenchOrderLog& row : rows) {
    if (!ok) break;
    RawSqliteBinder binder{stmt};
    const_cast<BenchOrderLog&>(row).serialize(binder);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  // The exec stands before the last test of ok so that a rollback runs too; a successful rollback
  // still returns false.
  return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

// Writes a record's columns as one COPY text line by C++ type and tag.
struct RawCopyWriter {
  std::string* line;
  bool first = true;
  template <class C, class Tag>
  RawCopyWriter& operator&(DbField<C, Tag> f) {
    const C& v = *f.value;
    if (!first) *line += '\t';
    first = false;
    // The tags Date and TimeStamp are tested before the final else because their values are an int
    // and a long, which would otherwise go out as bare numbers.
    if constexpr (std::is_same_v<C, std::string>) {
      *line += v;  // the bench's texts hold no tab, newline or backslash
    } else if constexpr (std::is_enum_v<C>) {
      *line += GetEnumStringMap<C>().at(v);
    } else if constexpr (std::is_same_v<Tag, Date>) {
      char text[16];
      // 20240105 splits into 2024, 1 and 5 and is written as 2024-01-05.
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", v / 10000, v / 100 % 100, v % 100);
      *line += text;
    } else if constexpr (std::is_same_v<Tag, TimeStamp>) {
      // Nanoseconds are cut to seconds and moved 8 hours ahead, so gmtime_r gives UTC+8 wall time
      // whatever the machine's zone. The update time of row 0, 1704159000000500000, is 01:30 UTC
      // and becomes 2024-01-02 09:30:00.000500.
      std::time_t seconds = static_cast<std::time_t>(v / 1000000000) + 8 * 3600;
      std::tm tm{};
      gmtime_r(&seconds, &tm);
      char text[48];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, v % 1000000000 / 1000);
      *line += text;
    } else if constexpr (std::is_same_v<C, bool>) {
      *line += v ? 't' : 'f';
    } else {
      *line += std::to_string(v);
    }
    return *this;
  }
};


bool RawPgExec(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok;
}

bool RawPgCopy(PGconn* conn, const std::vector<BenchOrderLog>& rows) {
  if (!RawPgExec(conn, "BEGIN")) return false;
  std::string names;
  RawColumnNames walk{&names};
  BenchOrderLog probe;
  probe.serialize(walk);
  PGresult* r = PQexec(conn, ("COPY \"OrderLog\" (" + names + ") FROM STDIN").c_str());
  bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  std::string data;
  for (const BenchOrderLog& row : rows) {
    if (!ok) break;
    RawCopyWriter writer{&data};
    const_cast<BenchOrderLog&>(row).serialize(writer);
    data += '\n';
    // Whole rows gather up to about 64 KiB (1 << 16 = 65,536 bytes) before a send, which saves a
    // library call per row; the remainder goes out after the loop.
    if (data.size() >= (1 << 16)) {
      ok = PQputCopyData(conn, data.data(), static_cast<int>(data.size())) == 1;
      data.clear();
    }
  }
  if (ok && !data.empty()) ok = PQputCopyData(conn, data.data(), static_cast<int>(data.size())) == 1;
  // A non-null message makes the server fail the COPY, so no partial data is kept. The test of ok
  // comes last so that the end is attempted in either case.
  ok = PQputCopyEnd(conn, ok ? nullptr : "failed") == 1 && ok;
  // Results have to be read until null before the connection takes the next command, and whether
  // the COPY itself succeeded shows only here.
  while (PGresult* end = PQgetResult(conn)) {
    ok = ok && PQresultStatus(end) == PGRES_COMMAND_OK;
    PQclear(end);
  }
  return RawPgExec(conn, ok ? "COMMIT" : "ROLLBACK") && ok;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration stores the rows through the handle, then through the bare library,
// each into a fresh table.
void BM_BatchInsert(benchmark::State& state) {
  std::string why;
  const bool pg = state.range(0) == 1;
  auto db = Open(pg, &why);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<BenchOrderLog> rows = Rows();
  // Separate sums split the two inserts, since the benchmark's own time also covers dropping and
  // creating the tables.
  double project_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    db->DropTable<BenchOrderLog>(nullptr);
    db->CreateTable<BenchOrderLog>(nullptr);
    std::string err;
    auto start = std::chrono::steady_clock::now();
    bool ok = db->BeginTransaction(&err) && db->BatchInsert(rows, &err);
    // The commit is timed on this side because the bare functions commit within their own time
    // too.
    ok = db->CommitTransaction(&err) && ok;
    project_seconds += Seconds(start);
    db->DropTable<BenchOrderLog>(nullptr);
    db->CreateTable<BenchOrderLog>(nullptr);
    start = std::chrono::steady_clock::now();
    const bool raw_ok = pg ? RawPgCopy(db->pg->conn, rows) : RawSqliteInsert(db->sqlite->db, rows);
    raw_seconds += Seconds(start);
    if (!ok || !raw_ok) {
      state.SkipWithError(ok ? "raw insert failed" : err.c_str());
      return;
    }
  }
  const double done = static_cast<double>(state.iterations()) * kRows;
  state.counters["rows_per_s"] = done / project_seconds;
  state.counters["raw_rows_per_s"] = done / raw_seconds;
  // 0.3 s through the handle against 0.2 s bare gives 1.5; above 1 the handle is the slower one.
  state.counters["raw_ratio"] = project_seconds / raw_seconds;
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
    // The row count is checked as well, so a select that comes back short isn't timed as a
    // success.
    if (!ok || rows.size() != kRows) {
      state.SkipWithError("select failed");
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
  // The count is multiplied by the iterations and divided by the time: 20 iterations in 0.5 s give
  // 400,000 rows per second.
  state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: 0 SQLite file, 1 PostgreSQL.
BENCHMARK(BM_BatchInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SelectAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lm
