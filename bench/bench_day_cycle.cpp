// The day end of 10,000 accounts holding 50,000 positions on a SQLite file: settle, save the
// SETTLE snapshot, build the next INIT snapshot and save it. Baseline of the same run: one
// prepared statement per table inserting the same number of account and position rows (with
// the tables' own column counts) in one transaction.
// And the position balance of a backend account over 100,000 positions of the front core
// (1,000 front accounts of its group, 100 instruments each), beside plain hash-map sums over
// the same positions: as compact rows, and as the front core's own records already collected.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "foundation/config.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "settlement/settlement_manager.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

#include "bench_server_parts.h"

namespace lm {
namespace {

// Times the day end and the position match of the real classes against simpler loops over like
// data, all of it generated in memory. BM_DayEnd takes DaySnap through settlement and two saves,
// while BM_DayEndRawInsert writes as many rows with InsertRows. Balance sets up users, trade mode
// and positions for the match, and its Rows also feed BM_HashMapSum, so both see the same
// holdings. Database files carry the process id in their names and are removed after an inner
// block has destroyed whatever was using them.
constexpr int kAccounts = 10000;
constexpr int kPositionsPerAccount = 5;
constexpr int kInstruments = 50;
constexpr int kDay = 20261217;
constexpr int kNextDay = 20261218;

// The index wraps at kInstruments, so names run from rb2610 to rb2659: 57 becomes 7 and gives
// rb2617. Md therefore registers every name that DaySnap can ask for.
std::string Instrument(int i) { return "rb26" + std::to_string(10 + i % kInstruments); }

std::shared_ptr<testing::FakeMdService> Md() {
  auto md = std::make_shared<testing::FakeMdService>();
  for (int i = 0; i < kInstruments; ++i) {
    auto ins = md->Add("SHFE", Instrument(i), hwlib::md::ProductClass::FUTURE, 10);
    ins->settlement = 3500 + i;
    ins->close = 3500 + i;
    ins->pre_settlement = 3490 + i;
  }
  return md;
}

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".db")).string();
}

std::shared_ptr<FrontCoreSnap> DaySnap() {
  auto snap = std::make_shared<FrontCoreSnap>();
  for (int a = 0; a < kAccounts; ++a) {
    const std::string user = "u" + std::to_string(a);
    auto account = std::make_shared<LmAccount>();
    account->user_key = user;
    account->investor_id = user;
    account->currency = "CNY";
    account->pre_balance = 1000000;
    account->balance = 1000000;
    account->lm_account_id = a + 1;
    snap->accounts.insert(account);
    for (int p = 0; p < kPositionsPerAccount; ++p) {
      auto position = std::make_shared<LmPosition>();
      position->user_key = user;
      position->investor_id = user;
      position->exchange_id = "SHFE";
      // Steps of 7 stay distinct modulo 50 for five positions, so an account has no instrument
      // twice. Account 49 gets indexes 49, 6, 13, 20 and 27.
      position->instrument_id = Instrument(a + p * 7);
      position->lm_account_id = a + 1;
      position->volume_multiple = 10;
      // The long side fills volume_his and the short side volume_today, so every position brings
      // both sides into the settlement.
      position->subpos_long_spec.volume_his = 2;
      position->subpos_long_spec.open_price = 3400;
      position->subpos_long_spec.position_price = 3400;
      position->subpos_short_spec.volume_today = 1;
      position->subpos_short_spec.open_price = 3600;
      position->subpos_short_spec.position_price = 3600;
      snap->positions.insert(position);
    }
  }
  return snap;
}

void BM_DayEnd(benchmark::State& state) {
  const std::string path = BenchPath("bench_day_cycle_");
  {
    std::filesystem::remove(path);
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UseSqlite(path, logger, &err);
    db::InitSchema(*db, &err);
    DBFrontCore store(db);
    auto md = Md();
    const auto snap = DaySnap();
    for (auto _ : state) {
      auto settled = FrontCore::Settlement(snap, md, SettlePriceType::SETTLE, &err);
      // A null result from Settlement is caught before the save. SkipWithError only marks the run
      // as failed, so the break has to leave the loop.
      if (!settled || !store.SaveSettlementSnap(kDay, settled, &err)) {
        state.SkipWithError(err.c_str());
        break;
      }
      auto next = FrontCore::NextInitSnap(settled, md);
      if (!store.SaveInitSnap(kNextDay, next, &err)) {
        state.SkipWithError(err.c_str());
        break;
      }
    }
    // Two snapshots, each counted as one row per account and four per position: 20,000 + 400,000 =
    // 420,000 rows per iteration, the number BM_DayEndRawInsert writes.
    state.counters["rows"] = kAccounts * 2 + kAccounts * kPositionsPerAccount * 4 * 2;
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_DayEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

// One prepared insert of rows rows into table, every column bound by its declared type.
void InsertRows(sqlite3* db, const std::string& table, int rows) {
  std::vector<std::string> types;
  std::string columns, marks;
  sqlite3_stmt* info = nullptr;
  sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &info, nullptr);
  // table_info gives the column name in field 1 and the declared type in field 2. Both are copied
  // into strings at once, because SQLite's pointers last only until the next step.
  while (sqlite3_step(info) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    // id gets no mark and no value; skipping it before the three appends keeps types, columns and
    // marks in step, so parameter k + 1 belongs to types[k].
    if (name == "id") continue;
    types.push_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)));
    columns += (columns.empty() ? "" : ",") + ("\"" + name + "\"");
    marks += marks.empty() ? "?" : ",?";
  }
  sqlite3_finalize(info);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, ("INSERT INTO \"" + table + "\" (" + columns + ") VALUES (" + marks + ")").c_str(), -1,
                     &stmt, nullptr);
  // Bound with SQLITE_STATIC, which makes SQLite keep the pointer instead of a copy, so this
  // string has to outlive the statement.
  const std::string text = "u1234|SHFE.rb2610";
  for (int r = 0; r < rows; ++r) {
    for (size_t k = 0; k < types.size(); ++k) {
      const int at = static_cast<int>(k) + 1;
      // The declared type must match exactly; anything else, such as a type with a length, is
      // bound as text. Row 3 puts 3 into integer columns and 1.5 into real ones.
      if (types[k] == "INTEGER" || types[k] == "BIGINT") {
        sqlite3_bind_int64(stmt, at, r);
      } else if (types[k] == "REAL" || types[k] == "DOUBLE") {
        sqlite3_bind_double(stmt, at, r * 0.5);
      } else {
        sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
    }
    sqlite3_step(stmt);
    // Without the reset the next row's binds would be refused, since a stepped statement takes no
    // new values.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// Baseline: the same account and position rows of both snapshots through raw prepared inserts.
void BM_DayEndRawInsert(benchmark::State& state) {
  const std::string path = BenchPath("bench_day_cycle_raw_");
  {
    std::filesystem::remove(path);
    jotlog::Logger logger;
    std::string err;
    {
      auto db = DBAccess::UseSqlite(path, logger, &err);
      db::InitSchema(*db, &err);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    for (auto _ : state) {
      // Emptying the tables first gives every iteration the same starting state, and the deletes
      // count in the measured time. IMMEDIATE takes the write lock at once instead of at the first
      // write.
      sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM \"AccountSnap\"; DELETE FROM \"PositionSnap\"", nullptr, nullptr,
                   nullptr);
      for (int pass = 0; pass < 2; ++pass) {  // SETTLE, then INIT
        InsertRows(db, "AccountSnap", kAccounts);
        InsertRows(db, "PositionSnap", kAccounts * kPositionsPerAccount * 4);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_DayEndRawInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kFronts = 1000;
constexpr int kSymbols = 100;
constexpr int kMatchPositions = kFronts * kSymbols + kSymbols;

// One backend account and 1,000 fronts in its group, with positions that cancel out per symbol.
// The base is constructed first, so front, users and modes are ready in the constructor body;
// manager is a member and is released before the base.
struct Balance : bench::ServerParts {
  std::shared_ptr<SettlementManager> manager;
  long backend_id = -1;

  explicit Balance(const std::string& path) : ServerParts(path, Md()) {
    std::string err;
    front->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
    Group group;
    group.group_name = "proxy";
    group.parent_group_id = 1;
    // The group comes first because its new id goes into both kinds of trader below. The backend
    // trader in turn has to exist before its id can be looked up and given to SetTradeMode.
    auto added = users->AddGroup(group, &err);
    Trader trader;
    trader.trader_name = "8001";
    trader.password = "pw-8001-Aa1";
    trader.trader_type = TraderType::BACKEND;
    trader.group_id = added->id;
    trader.server_id = 7;
    users->AddTrader(trader, &err);
    backend_id = users->GetBackendAccountId("8001");
    modes->SetTradeMode(added, static_cast<int>(TradeMode::PROXY), backend_id, -1, &err);
    for (int f = 0; f < kFronts; ++f) {
      Trader t;
      t.trader_name = "f" + std::to_string(f);
      t.password = "pw-front-Aa1";
      t.trader_type = TraderType::FRONT;
      t.group_id = added->id;
      users->AddTrader(t, &err);
    }
    manager = SettlementManager::Create(nullptr, db, md, front, users, modes, backend, logger);
    // Each front account holds one lot in each of 100 instruments; the backend their sums.
    for (const auto& [user, symbol, lots] : Rows()) {
      // No pair of user and symbol occurs twice in Rows, so no row overwrites the position of
      // another.
      front->InputPosition(hwlib::future::PositionBase::MakeKey(user, 0, "SHFE." + symbol),
                           [&](std::shared_ptr<LmPosition> p) {
                             p->user_key = user;
                             p->exchange_id = "SHFE";
                             p->instrument_id = symbol;
                             p->subpos_long_spec.volume_today = lots;
                           },
                           true);
    }
  }

  struct Row {
    std::string user, symbol;
    int lots;
  };
  static std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int k = 0; k < kSymbols; ++k) {
      // For each symbol 1,000 fronts hold 1 lot and account 8001 holds kFronts lots, so backend
      // minus fronts is 1000 - 1000 = 0. Changing one amount without the other breaks the balance.
      for (int f = 0; f < kFronts; ++f) rows.push_back({"f" + std::to_string(f), "s" + std::to_string(k), 1});
      rows.push_back({"8001", "s" + std::to_string(k), kFronts});
    }
    return rows;
  }
};

void BM_IsPositionMatched(benchmark::State& state) {
  const std::string path = BenchPath("bench_day_cycle_match_");
  {
    Balance b(path);
    for (auto _ : state) benchmark::DoNotOptimize(b.manager->IsPositionMatched(b.backend_id));
    state.counters["positions"] = kMatchPositions;
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_IsPositionMatched)->Unit(benchmark::kMillisecond);

// Baseline: the same positions as (user, symbol, long, short) summed per symbol in a hash map.
void BM_HashMapSum(benchmark::State& state) {
  const auto rows = Balance::Rows();
  for (auto _ : state) {
    // The map is new in every iteration, so its allocations and the building of the keys count in
    // the time.
    std::unordered_map<std::string, std::pair<long, long>> sums;
    for (const auto& r : rows) {
      // Backend lots add and front lots subtract; second stays 0 here because a Row has long lots
      // only.
      const int sign = r.user == "8001" ? 1 : -1;
      auto& s = sums["SHFE." + r.symbol];
      s.first += sign * r.lots;
    }
    bool matched = true;
    for (const auto& [symbol, s] : sums) matched = matched && s.first == 0 && s.second == 0;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_HashMapSum)->Unit(benchmark::kMillisecond);

// Baseline: the front core's own position records, already collected, summed per symbol in a
// hash map (what the walk costs without the node map and the group lookup).
void BM_HashMapSumOfRecords(benchmark::State& state) {
  const std::string path = BenchPath("bench_day_cycle_records_");
  {
    Balance b(path);
    std::vector<std::shared_ptr<const LmPosition>> records;
    // The node map is walked once, before the timing. Entries without a node or content are passed
    // over, and the shared pointers keep the records alive for the loop.
    for (const auto& [key, node] : b.front->GetDb()->GetReader(0)->GetNodeMap<LmPosition>()) {
      if (node && node->content) records.push_back(node->content);
    }
    for (auto _ : state) {
      std::unordered_map<std::string, std::pair<long, long>> sums;
      for (const auto& p : records) {
        const int sign = std::string_view(p->user_key) == "8001" ? 1 : -1;
        auto& s = sums[p->Symbol()];
        s.first += sign * p->VolumeLong();
        s.second += sign * p->VolumeShort();
      }
      bool matched = true;
      for (const auto& [symbol, s] : sums) matched = matched && s.first == 0 && s.second == 0;
      benchmark::DoNotOptimize(matched);
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_HashMapSumOfRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
