// The position divider on a front core of 100,000 positions (10,000 front accounts of one PROXY
// group, 10 instruments each, one lot each) over a SQLite file.
// List: the lots of one account (GetPositionDetail), found in the core's ordered key range of
// the account. Baseline: the same lots gathered from a hash map of the records by user key.
// Move: one lot from one front account to another and back, each move checked against the
// core and stored as the two accounts' rewritten opening rows (each account's position and
// account rows in one transaction, after reading them for the undo). Baseline: the bare
// library writing the same rows (per account: a prepared delete of its position and of its
// account rows and four plus one prepared inserts, one transaction), twice per move.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "allocation/position_divider.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

// BENCH_ACCOUNTS overrides the number of front accounts (for a quick run under a checker).
const int kAccounts = std::getenv("BENCH_ACCOUNTS") ? std::atoi(std::getenv("BENCH_ACCOUNTS")) : 10000;
// Both listing benchmarks check that they get exactly this many lots, since each account holds one
// lot per instrument.
constexpr int kInstruments = 10;
constexpr int kDay = 20261217;

// A failed step ends the whole run, so no benchmark goes on to time an error path. It is called
// from the set-up as well as from inside the timed loops.
void Abort(const std::string& what) {
  std::fprintf(stderr, "bench_position_divider: %s\n", what.c_str());
  std::abort();
}

// The back end of one backend account, without broker logins.
class OneAccountBackend : public Backend {
 public:
  std::shared_ptr<BackendServer> GetBackendServer(long) override { return nullptr; }
  // The one shared account is handed out for its own id or name and null for anything else. World
  // sets both fields before the backend goes to UserGroupRole and PositionDivider.
  std::shared_ptr<BackendAccount> GetBackendAccount(long id) override { return id == account->id ? account : nullptr; }
  std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& name) override {
    return name == account->user_name ? account : nullptr;
  }
  std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount&, std::string*) override { return nullptr; }
  bool UpdateBackendAccount(std::shared_ptr<BackendAccount>, const BackendAccount&, std::string*, bool) override {
    return false;
  }
  bool DeleteBackendAccount(std::shared_ptr<BackendAccount>, std::string*) override { return false; }
  void SetBackendAccountListener(const std::string&, AccountListener) override {}
  void DeleteBackendAccountListener(const std::string&) override {}
  std::shared_ptr<BackendAccount> account = std::make_shared<BackendAccount>();
};

// Front accounts count from 1, so the first is "f1"; index 0 is taken by the backend trader "8001"
// in World.
std::string Front(int i) { return "f" + std::to_string(i); }
// Gives "rb2610" for 0 up to "rb2619" for 9.
std::string Instrument(int j) { return "rb26" + std::to_string(10 + j); }

// Everything the benchmarks share, built in dependency order: the database rows, the users and
// modes made from them, the front core with its accounts and positions, the stored opening
// snapshot, and last the divider, which takes all of these.
struct World {
  std::filesystem::path dir;
  jotlog::Logger logger;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<OneAccountBackend> backend = std::make_shared<OneAccountBackend>();
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<testing::FakeMdService> md = std::make_shared<testing::FakeMdService>();
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<PositionDivider> divider;
  // The baseline's index of the same records by user key.
  std::unordered_map<std::string, std::vector<std::shared_ptr<const LmPosition>>> by_user;

  World() {
    // The process id in the name keeps the files of runs going on at the same time apart.
    dir = std::filesystem::temp_directory_path() / ("bench_position_divider_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string err;
    db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
    if (!db || !db::InitSchema(*db, &err)) Abort(err);
    Group group;
    group.group_name = "proxy";
    // The literal 1 relies on root being the first group stored, which is why the insert below
    // takes root before this group.
    group.parent_group_id = 1;
    Group root;
    root.group_name = "root";
    root.parent_group_id = 0;
    if (!db->Insert(root, &err) || !db->Insert(group, &err)) Abort(err);
    backend->account->id = 1;
    backend->account->user_name = "8001";
    TradeModeConfig mode;
    mode.group_id = group.id;
    mode.mode = static_cast<int>(TradeMode::PROXY);
    mode.backend_id = 1;
    std::vector<Trader> traders;
    // The bound is inclusive: 10000 front accounts make 10001 traders, with number 0 as the
    // backend account and the rest as fronts.
    for (int i = 0; i <= kAccounts; ++i) {
      Trader t;
      t.trader_name = i == 0 ? std::string("8001") : Front(i);
      t.password = "x";
      t.trader_type = i == 0 ? TraderType::BACKEND : TraderType::FRONT;
      t.group_id = group.id;
      traders.push_back(t);
    }
    if (!db->Insert(mode, &err) || !db->BatchInsert(traders, &err)) Abort(err);
    // This has to follow the insert of the traders: the loop below looks each one up by name and
    // dereferences the result without a check.
    users = UserGroupRole::Create(backend, db, logger, nullptr);
    modes = TradeModeConfigManager::Create(db, users);
    for (int j = 0; j < kInstruments; ++j) md->Add("SHFE", Instrument(j), hwlib::md::ProductClass::FUTURE, 10);
    front = FrontCore::Create(nullptr, db, md, std::make_shared<testing::FakeRateService>(), users, logger, {});
    front->SetStatus(kDay, CoreStatus::TRADING, nullptr);
    for (int i = 1; i <= kAccounts; ++i) {
      const std::string user = Front(i);
      const long id = users->GetTrader(user)->id;
      front->InputAccount(
          hwlib::future::AccountBase::MakeKey(user, 0, "CNY"),
          [&](std::shared_ptr<LmAccount> a) {
            InitAccount(user, user, id, a);
            // The balance is set before RegulateAccount, so that call works on the final figure.
            a->pre_balance = 1e6;
            RegulateAccount(a);
          },
          true);
      for (int j = 0; j < kInstruments; ++j) {
        front->InputPosition(
            hwlib::future::PositionBase::MakeKey(user, 0, "SHFE." + Instrument(j)),
            [&](std::shared_ptr<LmPosition> p) {
              p->user_key = p->investor_id = user;
              p->exchange_id = "SHFE";
              p->instrument_id = Instrument(j);
              p->lm_account_id = id;
              // A reference, so that the volumes and the lot land in the position itself and not
              // in a copy.
              auto& sub = p->subpos_long_spec;
              sub.direction = hwlib::future::Direction::BUY;
              sub.hedge_type = hwlib::future::PositionHedgeType::SPECULATION;
              // Both volumes are 1 to agree with the single lot of volume 1 added below.
              sub.volume_his = sub.volume_yesterday = 1;
              auto lot = std::make_shared<hwlib::future::PositionDetail>();
              // 20261216, the day before the trading day, which fits a lot kept among the
              // historical details. Plain subtraction on the date number works only while kDay is
              // not the first of a month.
              lot->open_trading_day = kDay - 1;
              // Unique per account and instrument: account 1 with instrument 0 gives "T1_0", the
              // lot BM_MoveLot asks for by this id.
              lot->open_exchange_trade_id = "T" + std::to_string(i) + "_" + std::to_string(j);
              lot->volume = 1;
              sub.his_position_details.push_back(lot);
            },
            true);
      }
    }
    // Taken once all positions are in. The baseline index shares these snapshot records and is not
    // refreshed afterwards.
    auto snap = front->GetCurrentSnap();
    for (const auto& p : snap->positions) by_user[p->UserKey()].push_back(p);
    DBFrontCore store(db);
    // Besides giving the divider's day its opening rows, this stores the rows from which
    // BM_RawMoveRows copies its values.
    if (!store.SaveInitSnap(kDay, snap, &err)) Abort(err);
    divider = PositionDivider::Create(db, front, users, backend, modes, md, logger, &err);
    if (!divider) Abort(err);
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so the set-up is
// not measured. The object is deliberately not deleted; only its directory is removed at exit.
World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    // The exit handler cannot capture anything, so the path sits in a static. It is constructed
    // before the handler is registered and is therefore destroyed only after the handler has run.
    static const std::filesystem::path dir = w->dir;
    std::atexit([] {
      std::error_code ec;
      // With the error code overload a failed removal is ignored and does not throw out of the
      // exit handler.
      std::filesystem::remove_all(dir, ec);
    });
    return w;
  }();
  return *world;
}

void BM_ListLots(benchmark::State& state) {
  World& w = TheWorld();
  int i = 0;
  for (auto _ : state) {
    // Walks the accounts from 1 to kAccounts and round again: 0 gives 1, 9999 gives 10000, and
    // 10000 gives 1.
    i = i % kAccounts + 1;
    auto lots = w.divider->GetPositionDetail(Front(i), true);
    if (lots.size() != kInstruments) Abort("lots");
    benchmark::DoNotOptimize(lots);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListLots)->Unit(benchmark::kMicrosecond);

void BM_RawListLots(benchmark::State& state) {
  World& w = TheWorld();
  int i = 0;
  for (auto _ : state) {
    i = i % kAccounts + 1;
    const std::string user = Front(i);
    std::vector<std::shared_ptr<PositionDetailParam>> lots;
    for (const auto& p : w.by_user.at(user)) {
      for (const auto& d : p->subpos_long_spec.his_position_details) {
        // One heap object per lot, as the divider returns them, so the comparison is about finding
        // the lots more than about the shape of the result.
        auto param = std::make_shared<PositionDetailParam>();
        param->user_key = user;
        param->symbol = p->Symbol();
        param->open_trading_day = d->open_trading_day;
        param->open_exchange_trade_id = d->open_exchange_trade_id;
        param->volume = d->volume;
        lots.push_back(param);
      }
    }
    if (lots.size() != kInstruments) Abort("raw lots");
    benchmark::DoNotOptimize(lots);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawListLots)->Unit(benchmark::kMicrosecond);

// Each iteration moves the lot from f1 to f2 and back, so every iteration starts from the same
// holdings and the lot count per account is unchanged at the end.
void BM_MoveLot(benchmark::State& state) {
  World& w = TheWorld();
  PositionDetailParam lot;
  lot.user_key = Front(1);
  lot.symbol = "SHFE." + Instrument(0);
  lot.open_trading_day = kDay - 1;
  lot.open_exchange_trade_id = "T1_0";
  lot.volume = 1;
  lot.direction = hwlib::future::Direction::BUY;
  lot.hedge_flag = hwlib::future::PositionHedgeType::SPECULATION;
  std::string err;
  for (auto _ : state) {
    lot.user_key = Front(1);
    if (!w.divider->TransferPosition(lot, Front(2), &err)) Abort(err);
    // The key must name the present holder, which is f2 after the first move; the other fields
    // identify the lot and stay as they are.
    lot.user_key = Front(2);
    if (!w.divider->TransferPosition(lot, Front(1), &err)) Abort(err);
  }
  // Items are single moves, while the time shown per iteration covers two of them.
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_MoveLot)->Unit(benchmark::kMillisecond);

// The bare library on its own connection: the rows of two accounts rewritten per move, as the
// divider stores them (row values read back once and bound again).
void BM_RawMoveRows(benchmark::State& state) {
  World& w = TheWorld();
  sqlite3* raw = nullptr;
  if (sqlite3_open((w.dir / "lm.db").string().c_str(), &raw) != SQLITE_OK) Abort("open");
  // Waits up to five seconds for a lock held by another connection, such as the one World keeps
  // open on this file, before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  auto check = [&](int rc, int want) {
    if (rc != want) Abort(sqlite3_errmsg(raw));
  };
  struct Table {
    std::string name, where;
    int rows;
    // Owned copies of one stored row, in the order of the insert's columns; they are freed at the
    // end of the benchmark.
    std::vector<sqlite3_value*> values;
    int user_column = -1;
    sqlite3_stmt* del = nullptr;
    sqlite3_stmt* ins = nullptr;
  };
  // The account rows have no instrument to match, so "?2=?2" merely keeps a second parameter in
  // the statement, and the same two binds serve both deletes.
  std::vector<Table> tables = {{"PositionSnap", " WHERE user_key=?1 AND instrument_id=?2 AND snap_type='INIT'", 4, {}},
                               {"AccountSnap", " WHERE user_key=?1 AND ?2=?2 AND snap_type='INIT'", 1, {}}};
  const std::string ins1 = Instrument(0);
  for (auto& t : tables) {
    std::vector<std::string> columns;
    sqlite3_stmt* info = nullptr;
    check(sqlite3_prepare_v2(raw, ("PRAGMA table_info(\"" + t.name + "\")").c_str(), -1, &info, nullptr), SQLITE_OK);
    while (sqlite3_step(info) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
      // The id is left out so that each inserted row gets its own; copied from the template, it
      // would be the same in all four position rows.
      if (name != "id") columns.push_back(name);
    }
    sqlite3_finalize(info);
    std::string list, marks;
    for (size_t i = 0; i < columns.size(); ++i) {
      // Names and marks grow together, so column i is always parameter i + 1. Two columns a and b
      // give "a","b" and ?,?.
      list += (i ? ",\"" : "\"") + columns[i] + "\"";
      marks += i ? ",?" : "?";
      if (columns[i] == "user_key") t.user_column = static_cast<int>(i);
    }
    if (t.user_column < 0) Abort("columns");
    sqlite3_stmt* read = nullptr;
    // Account f3 serves as the template because BM_MoveLot does not touch it, so BENCH_ACCOUNTS
    // must be at least 3 here.
    check(sqlite3_prepare_v2(raw, ("SELECT " + list + " FROM \"" + t.name + "\" WHERE user_key='f3' LIMIT 1").c_str(),
                             -1, &read, nullptr),
          SQLITE_OK);
    check(sqlite3_step(read), SQLITE_ROW);
    for (size_t i = 0; i < columns.size(); ++i) {
      // A column value is valid only until its statement steps on or is finalized, so it is
      // duplicated to be bound again later.
      t.values.push_back(sqlite3_value_dup(sqlite3_column_value(read, static_cast<int>(i))));
    }
    sqlite3_finalize(read);
    check(sqlite3_prepare_v2(raw, ("DELETE FROM \"" + t.name + "\"" + t.where).c_str(), -1, &t.del, nullptr),
          SQLITE_OK);
    check(sqlite3_prepare_v2(raw, ("INSERT INTO \"" + t.name + "\" (" + list + ") VALUES (" + marks + ")").c_str(), -1,
                             &t.ins, nullptr),
          SQLITE_OK);
  }
  // Neither name is a front account, so the deletes and inserts here leave the divider's own rows
  // alone.
  const std::string a = "raw_a", b = "raw_b";
  for (auto _ : state) {
    // Two moves, a to b and b to a, each rewriting both accounts: four transactions per iteration.
    for (const std::string* user : {&a, &b, &b, &a}) {
      check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
      for (auto& t : tables) {
        // SQLITE_STATIC makes SQLite use the string without copying it; the names and ins1 outlive
        // the whole loop.
        sqlite3_bind_text(t.del, 1, user->c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(t.del, 2, ins1.c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(t.del), SQLITE_DONE);
        // A statement that has been stepped must be reset before it takes new bindings.
        sqlite3_reset(t.del);
        for (int r = 0; r < t.rows; ++r) {
          for (size_t i = 0; i < t.values.size(); ++i) sqlite3_bind_value(t.ins, static_cast<int>(i + 1), t.values[i]);
          // Has to come after the loop above, which has just bound the template's "f3" to this
          // parameter. Parameters count from 1, hence the + 1.
          sqlite3_bind_text(t.ins, t.user_column + 1, user->c_str(), -1, SQLITE_STATIC);
          check(sqlite3_step(t.ins), SQLITE_DONE);
          sqlite3_reset(t.ins);
        }
      }
      check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
  }
  // Statements go before the connection, because sqlite3_close refuses to close while any of them
  // is still open.
  for (auto& t : tables) {
    sqlite3_finalize(t.del);
    sqlite3_finalize(t.ins);
    for (auto* v : t.values) sqlite3_value_free(v);
  }
  sqlite3_close(raw);
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_RawMoveRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
