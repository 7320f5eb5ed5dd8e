// A broker statement of 10,000 trades and 2,000 position rows: parsed, and reconciled
// against 10,000 stored Trade rows of the backend account on a SQLite file. Baselines of
// the same run: the text split into lines and "|" cells with string_view alone, and one
// prepared statement inserting the same 10,000 trade rows in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "extension/statement_splitter.h"
#include "foundation/config.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "settlement/settlement_adjust.h"
#include "settlement/settlement_parser.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

#include "bench_server_parts.h"

namespace lm {
namespace {

// Generates one statement and a set of stored trades that agree with it on trade id, instrument,
// direction, price and volume, then times the work done on them. The statement text is built once
// per process and shared by the split, parse and reconcile benchmarks, while the fake quote
// service knows the same instrument names. The stored form of a trade comes from one function,
// which fills the server's database and also feeds the raw SQLite insert, so both handle the same
// rows. Each database benchmark works on its own temporary file and removes it at the end.
constexpr int kTrades = 10000;
constexpr int kPositions = 2000;
constexpr int kInstruments = 50;
constexpr int kDay = 20261217;

// Wraps after kInstruments names: 0 gives rb2610, 49 gives rb2659 and 50 gives rb2610 again. The
// statement, the quotes and the stored rows all take their names from here, which keeps them in
// step.
std::string Instrument(int i) { return "rb26" + std::to_string(10 + i % kInstruments); }

// Fills four sections and leaves the text layout to SettlementParser::Write. A row's cells carry
// no names, so they must stand in the order of the section's titles and match them in number.
std::string StatementText() {
  using hwlib::extension::StatementSection;
  std::vector<StatementSection> s(4);
  s[0].title = "交易结算单";
  s[0].as_pairs = true;
  s[0].content.titles = {"客户号", "日期"};
  s[0].content.rows = {{"8001", std::to_string(kDay)}};
  s[1].title = "资金状况";
  s[1].as_pairs = true;
  s[1].content.titles = {"期初结存", "手续费", "保证金", "平仓盈亏", "持仓盯市盈亏", "客户权益", "期末结存",
                         "可用资金", "风险度", "权利金收入", "权利金支出", "多头期权市值", "空头期权市值"};
  // The figures fit together within this row: equity 1000000 less margin 200000 leaves 800000
  // available, and the margin is 20 percent of the equity.
  s[1].content.rows = {{"1000000", "12345.6", "200000", "0", "0", "1000000", "1000000", "800000", "20", "0", "0",
                        "0", "0"}};
  s[2].title = "成交记录";
  s[2].content.titles = {"成交日期", "交易所", "合约", "买/卖", "投/保", "成交价", "手数", "开平", "手续费",
                         "平仓盈亏", "成交序号"};
  for (int i = 0; i < kTrades; ++i) {
    // Trade 0 buys rb2610 to open under id 100000 and trade 1 sells rb2611 to close under id
    // 100001; every third trade opens. Server::Row derives id, instrument and direction from i in
    // the same way, so a change here needs the same change there.
    s[2].content.rows.push_back({std::to_string(kDay), "上期所", Instrument(i), i % 2 ? "卖" : "买", "投机", "3500",
                                 "1", i % 3 ? "平仓" : "开仓", "1.23", "0", std::to_string(100000 + i)});
  }
  s[3].title = "持仓明细";
  s[3].content.titles = {"交易所", "合约", "结算价", "投/保", "买/卖", "开仓价", "浮动盈亏", "盯市盈亏", "保证金",
                         "持仓量"};
  for (int i = 0; i < kPositions; ++i) {
    // Because kInstruments is even, an instrument keeps one side throughout: rb2610 is always
    // bought and rb2611 always sold. Each gets 2000 / 50 = 40 rows of 2 lots.
    s[3].content.rows.push_back({"上期所", Instrument(i), "3500", "投机", i % 2 ? "卖" : "买", "3400", "100", "100",
                                 "7000", "2"});
  }
  return hwlib::extension::SettlementParser::Write(s);
}

const std::string& Text() {
  // Built on the first call and kept until the process ends, so references and string_views into
  // it stay valid.
  static const std::string text = StatementText();
  return text;
}

std::shared_ptr<testing::FakeMdService> Md() {
  auto md = std::make_shared<testing::FakeMdService>();
  for (int i = 0; i < kInstruments; ++i) md->Add("SHFE", Instrument(i), hwlib::md::ProductClass::FUTURE, 10);
  return md;
}

// Baseline: lines and cells as string_views, nothing converted.
void BM_SplitBaseline(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    size_t cells = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The last line may lack a newline. find then returns npos, substr has taken all that was
      // left, and adding 1 to npos would wrap to 0 and never shorten rest, hence the separate
      // case.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      for (size_t bar = line.find('|'); bar != std::string_view::npos; bar = line.find('|', bar + 1)) ++cells;
    }
    benchmark::DoNotOptimize(cells);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitBaseline)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  auto md = Md();
  jotlog::Logger logger;
  for (auto _ : state) {
    // A new parser for each iteration, so no parse starts with the results of the one before; only
    // the quotes and the logger are shared.
    SettlementParser parser(md, logger);
    std::string err;
    if (!parser.InputSettlement(Text(), &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(parser.GetTradingDay());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The server side of the reconciliation. The base constructor has already created the schema and
// the default users when this body adds trader 8001, the customer number in the statement, and
// stores its trades.
struct Server : bench::ServerParts {
  explicit Server(const std::string& path) : ServerParts(path, Md()) {
    std::string err;
    Trader trader;
    trader.trader_name = "8001";
    trader.password = "pw";
    trader.trader_type = TraderType::BACKEND;
    trader.server_id = 7;
    users->AddTrader(trader, &err);
    std::vector<DbTrade> rows;
    for (int i = 0; i < kTrades; ++i) rows.push_back(Row(i));
    db->BatchInsert(rows, &err);
  }
  // The stored counterpart of statement trade i. It is static so that the raw insert baseline can
  // make the same rows without a server. Fields not set here keep the defaults of DbTrade.
  static DbTrade Row(int i) {
    DbTrade t;
    t.trading_day = kDay;
    t.user_key = "8001";
    t.exchange_trade_id = std::to_string(100000 + i);
    t.exchange_id = "SHFE";
    t.instrument_id = Instrument(i);
    t.direction = i % 2 ? hwlib::future::Direction::SELL : hwlib::future::Direction::BUY;
    t.volume = 1;
    t.price = 3500;
    // The statement carries 1.23 for the same trade, so the two sides differ in commission.
    t.commission = 1;
    t.volume_multiple = 10;
    return t;
  }
};

// The process id keeps concurrent runs apart and the name keeps the two benchmarks of one run
// apart.
std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".db")).string();
}

void BM_Reconcile(benchmark::State& state) {
  const std::string path = BenchPath("bench_settlement_");
  {
    // The inner scope ends the server's life before the file is removed below.
    Server server(path);
    for (auto _ : state) {
      // The adjuster is new in each iteration but the database is not: whatever one iteration
      // stores, the next one finds.
      SettlementAdjust adjust(server.db, server.md, server.front, server.users, server.modes, server.logger, false);
      std::string err;
      if (!adjust.InputSettlement(Text(), "8001", &err)) state.SkipWithError(err.c_str());
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Reconcile)->Unit(benchmark::kMillisecond);

// Baseline: the same 10,000 trade rows through one prepared insert in one transaction.
void BM_InsertBaseline(benchmark::State& state) {
  const std::string path = BenchPath("bench_settlement_raw_");
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, trading_day INTEGER, timestamp INTEGER, "
               "user_key TEXT, investor_id TEXT, user_id TEXT, exchange_trade_id TEXT, exchange_order_id TEXT, "
               "exchange_id TEXT, instrument_id TEXT, order_id TEXT, volume INTEGER, price REAL, trade_date_time "
               "INTEGER, commission REAL, close_profit REAL, hedge_flag TEXT, direction TEXT, offset TEXT, "
               "lm_account_id INTEGER, price_decs INTEGER, product_id TEXT, idx INTEGER, ins_class TEXT, "
               "volume_multiple INTEGER, is_real_account INTEGER, weight INTEGER, tags TEXT)",
               nullptr, nullptr, nullptr);
  std::vector<DbTrade> rows;
  // Made before the timed loop, so the baseline measures binding and inserting, not building the
  // rows.
  for (int i = 0; i < kTrades; ++i) rows.push_back(Server::Row(i));
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO t (trading_day, timestamp, user_key, investor_id, user_id, exchange_trade_id, "
                     "exchange_order_id, exchange_id, instrument_id, order_id, volume, price, trade_date_time, "
                     "commission, close_profit, hedge_flag, direction, offset, lm_account_id, price_decs, product_id, "
                     "idx, ins_class, volume_multiple, is_real_account, weight, tags) VALUES "
                     "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    // Emptying the table inside the same transaction keeps it at 10,000 rows however many
    // iterations run. The delete is therefore part of the measured time.
    sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM t", nullptr, nullptr, nullptr);
    for (const auto& r : rows) {
      // Copied into std::string so that the loop below can reach all eight text columns through
      // one pointer type.
      const std::string user(r.user_key), exchange(r.exchange_id), instrument(r.instrument_id);
      // SQLite numbers parameters from 1. The binds below must follow the column list of the
      // INSERT exactly, since k only counts up: 2 integers, 8 texts, 5 numbers, 3 texts and 9 more
      // values make 27.
      int k = 1;
      sqlite3_bind_int64(stmt, k++, r.trading_day);
      sqlite3_bind_int64(stmt, k++, r.timestamp);
      // The user fills three columns in a row: user_key, investor_id and user_id.
      for (const std::string* s : {&user, &user, &user, &r.exchange_trade_id, &r.exchange_order_id, &exchange,
                                   &instrument, &r.order_id}) {
        sqlite3_bind_text(stmt, k++, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      }
      sqlite3_bind_int64(stmt, k++, r.volume);
      sqlite3_bind_double(stmt, k++, r.price);
      sqlite3_bind_int64(stmt, k++, r.trade_date_time);
      sqlite3_bind_double(stmt, k++, r.commission);
      sqlite3_bind_double(stmt, k++, r.close_profit);
      for (const char* s : {"SPECULATION", r.direction == hwlib::future::Direction::BUY ? "BUY" : "SELL", "OPEN"}) {
        // String literals outlive the statement, so SQLite may keep the pointer; the texts bound
        // as SQLITE_TRANSIENT are copied instead.
        sqlite3_bind_text(stmt, k++, s, -1, SQLITE_STATIC);
      }
      sqlite3_bind_int64(stmt, k++, r.lm_account_id);
      sqlite3_bind_int64(stmt, k++, r.price_decs);
      sqlite3_bind_text(stmt, k++, r.product_id.data(), static_cast<int>(r.product_id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, k++, r.index);
      sqlite3_bind_text(stmt, k++, "FUTURE", -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, k++, r.volume_multiple);
      sqlite3_bind_int64(stmt, k++, r.is_real_account);
      sqlite3_bind_int64(stmt, k++, r.weight);
      sqlite3_bind_text(stmt, k++, "[]", -1, SQLITE_STATIC);
      sqlite3_step(stmt);
      // A stepped statement must be reset before it can be bound again. Old bindings survive the
      // reset, but each pass overwrites all 27.
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::filesystem::remove(path);
}
BENCHMARK(BM_InsertBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
