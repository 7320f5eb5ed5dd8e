// Restart time: the start-up's recovery of a trading day from the journal files on disk.
//
// A day is prepared as the server leaves it: K runs, each a process log with its journal, the
// first opening the day, every later one restored from the journal of the one before (as a
// restart does, journaling its opening state and the replayed records again) and then taking
// its share of N orders over M accounts, each order entered, filled and finished, in turns of
// 100 orders with one commit per turn and the server's checkpoint trigger after each commit.
// Then a restart is timed: the journal found among the day's files and replayed into a new core
// with the real views, re-journaled into a new journal as the server does. The raw baseline of
// the same run reads the same journal bytes and parses each line into a JSON document.
//
// Also reported, the pause meter: every turn of the trading thread (its orders, commit and the
// checkpoint work it does) and, of each checkpoint, its cost on the trading thread (taking the
// record versions, and in the journal form the append and commit of its lines) and off it
// (building the lines, writing the file), and its bytes.
//
// Each case runs in three forms: "none" (no checkpoints: the raw baseline of the turns and the
// restart), "journal" (the former form: lines built off the trading thread, appended to the
// journal and committed on it in a turn of their own) and "file" (the server's: the lines built
// and written to a file of their own off the trading thread), checkpoints every
// --checkpoint_bytes=N (default 33554432). BENCH_RESTART_CASES="orders:runs,..." picks the cases,
// BENCH_RESTART_FORMS="none,file" the forms (all three by default; one alone for a profile).
//
// Also reported: the heap per order the last run's live core and the restored core hold.
//
// A server day ("orders:runs:traders" in BENCH_RESTART_CASES; 150000:1:1000 and 150000:1:1 by
// default): the real lm_server on a day of that many traders of a SIM group, as a stop leaves it:
// the journal of the day's run (checkpoints as the server takes them) and the day's rows in the
// database as the history writer stored them (each order's alive and final state, each trade, a
// closing trade's close rows), the opening snapshot and the status row. Timed: the start until the
// server is ready ("init success, running"), and a stop right after until the process ended (the
// history writer's catch-up of the restored day included: the stop waits for it). The raw
// baseline of the same run: the journal bytes the start reads, each line parsed, and the day's
// "OrderLog" and "TradeLog" rows stepped through once by plain SQLite statements.
//
// BENCH_RESTART_DIR=path keeps the prepared day there and, when it is there already, times the
// restart of it again without preparing (one case and form only; the pause columns are then
// empty): before and after figures on the same bytes. BENCH_RESTART_REPEAT=n times it n times.
// BENCH_RESTART_COMPRESSED=1 writes the timed restart's log compressed. logged_s is the restart
// until its log is written out too (the log writer's queue drained and, compressed, the xz
// stream finished): the restore itself waits for the log only once that queue is full.
#include <malloc.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "front_views/front_views.h"
#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
#include "journal/journal_checkpoint.h"
#include "journal/journal_format.h"
#include "journal/journal_reader.h"
#include "journal/journal_writer.h"
#include "runtime/day_journal.h"
#include "runtime/process_log.h"
#include "server_process.h"
#include "sim_server.h"

namespace {

using namespace lm;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDay = 20261217;
constexpr int kAccounts = 100;
constexpr long kBurst = 100;

using lm::testing::FixedRates;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Heap bytes in use (every arena, mapped chunks included).
int64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

std::shared_ptr<FrontCore> NewCore(jotlog::Logger& logger) {
  auto md = std::make_shared<lm::testing::FakeMdService>();
  auto rb = md->Add("SHFE", "rb2301", hwlib::md::ProductClass::FUTURE, 10);
  rb->pre_settlement = 3500;
  rb->last_price = 3500;
  return CreateFrontCoreWithViews(nullptr, nullptr, md, std::make_shared<FixedRates>(), nullptr, logger);
}

// The name of account u: the name of the server's trader u (TraderName).
std::string AccountName(long u) { return "t" + std::to_string(u); }

// Order i of a day of `accounts` accounts: entered alive, filled, finished, each state and the
// trade numbered from the user's counter in *next as the trade cores number them. An account's
// orders open and close in turn, so that its position and lot list stay small.
void OrderAndFill(FrontCore& core, long i, int accounts, std::map<std::string, int32_t>* next) {
  const std::string user = AccountName(i % accounts);
  const std::string id = std::to_string(i);
  const bool open = (i / accounts) % 2 == 0;
  const Direction direction = open ? Direction::BUY : Direction::SELL;
  const Offset offset = open ? Offset::OPEN : Offset::CLOSE;
  int32_t& number = (*next)[user];
  auto order = [&](OrderStatus status, int left) {
    core.InputOrder(hwlib::future::OrderBase::MakeKey(user, id), [&](std::shared_ptr<LmOrder>& o) {
      o->user_key = user;
      o->order_id = id;
      o->exchange_id = "SHFE";
      o->instrument_id = "rb2301";
      o->direction = direction;
      o->offset = offset;
      o->hedge_flag = OrderHedgeFlag::SPECULATION;
      o->status = status;
      o->volume_orign = 1;
      o->volume_left = left;
      o->trade_volume = 1 - left;
      o->limit_price = 3500;
      o->order_int = number++;
    }, false);
  };
  order(OrderStatus::ALIVE, 1);
  core.InputTrade(hwlib::future::TradeBase::MakeKey(user, "t" + id, "x" + id), [&](std::shared_ptr<LmTrade>& t) {
    t->user_key = user;
    t->order_id = id;
    t->exchange_trade_id = "t" + id;
    t->exchange_order_id = "x" + id;
    t->exchange_id = "SHFE";
    t->instrument_id = "rb2301";
    t->direction = direction;
    t->offset = offset;
    t->hedge_flag = OrderHedgeFlag::SPECULATION;
    t->volume = 1;
    t->price = 3500;
    t->trade_int = number++;
  }, false);
  order(OrderStatus::DEAD, 0);
}

// Where a restart of run starts reading its journal: its checkpoint's moment when it has one.
uint64_t ReadFrom(const JournalRun& run) {
  const bool checkpoint = !run.checkpoint_file.empty() || run.checkpoint_end > run.offset;
  return checkpoint ? run.resume : run.offset;
}

// The bytes a restart of run reads: the checkpoint file and the journal from ReadFrom on.
uint64_t RunBytes(const JournalRun& run) {
  std::error_code ec;
  return run.end - ReadFrom(run) + (run.checkpoint_file.empty() ? 0 : fs::file_size(run.checkpoint_file, ec));
}

// Raw: the bytes a restart of run reads, line by line, each parsed; the seconds it took, the
// lines that parsed as objects in *lines.
double ParseRun(const JournalRun& run, size_t* lines) {
  const auto begin = Clock::now();
  rapidjson::Document doc;
  auto parse = [&](const fs::path& path, uint64_t from, uint64_t to) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string line;
    uint64_t at = from;
    while (at < to && std::getline(in, line)) {
      at += line.size() + 1;
      doc.Parse(line.data(), line.size());
      if (!doc.HasParseError() && doc.IsObject()) ++*lines;
    }
  };
  if (!run.checkpoint_file.empty()) parse(run.checkpoint_file, 0, UINT64_MAX);
  parse(run.file, ReadFrom(run), run.end);
  return Seconds(Clock::now() - begin);
}

// How checkpoints are taken.
enum class Form { kNone, kJournal, kFile };

struct Prepared {
  std::vector<double> turn_ms;      // trading thread: every turn, its checkpoint work included
  std::vector<double> take_ms;      // trading thread: the record versions taken
  std::vector<double> pause_ms;     // trading thread: all it did for each checkpoint
  std::vector<double> build_ms;     // another thread: the lines built (and the file written)
  std::vector<uint64_t> dump_bytes; // bytes of each checkpoint
  double seconds = 0;
  int64_t last_run_heap = 0;  // heap the last run's live core holds at its end (its journal's buffers included)
};

struct Restart {
  double seconds = 0;      // find + replay + the first checkpoint take + the new run's commit
  double logged_seconds = 0;  // and the new run's log written out (its queue drained, xz finished)
  double raw_seconds = 0;  // the same bytes read and parsed
  size_t records = 0;
  uint64_t bytes = 0;
  int64_t heap = 0;  // heap the restored core holds
};

class Day {
 public:
  // In dir when given (the caller's: neither kept nor removed here), else in a folder of its own.
  Day(long orders, int runs, Form form, uint64_t every, int accounts = kAccounts, const fs::path& dir = {})
      : orders_(orders), runs_(runs), accounts_(accounts), form_(form), every_(form == Form::kNone ? 0 : every) {
    if (!dir.empty()) {
      dir_ = dir;
      keep_ = true;
      prepared_ = fs::exists(dir_ / "prepared");
      return;
    }
    if (const char* kept = std::getenv("BENCH_RESTART_DIR")) {
      dir_ = kept;
      keep_ = true;
      if (fs::exists(dir_ / "prepared")) {
        prepared_ = true;
        return;
      }
    } else {
      dir_ = fs::temp_directory_path() / ("bench_restart_" + std::to_string(getpid()));
      keep_ = std::getenv("BENCH_RESTART_KEEP") != nullptr;
    }
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Day() {
    if (!keep_) fs::remove_all(dir_);
  }

  // at_end (may be empty) sees the last run's core as the day ends.
  bool Prepare(Prepared* out, const std::function<bool(FrontCore&)>& at_end = {}) {
    if (prepared_) return true;
    const auto begin = Clock::now();
    long next = 0;
    std::map<std::string, int32_t> numbers;  // each user's next number, over the runs
    for (int r = 0; r < runs_; ++r) {
      std::shared_ptr<FrontCore> core;
      const int64_t heap_before = HeapInUse();
      if (!OpenRun(r, &core)) return false;
      JournalCheckpoints checkpoints(form_ == Form::kFile ? every_ : 0);
      checkpoints.StateOnFile(log_.Journal()->CommittedBytes());
      const auto take = [&core](uint64_t from) { return core->TakeCheckpoint(from); };
      // The former trigger of the journal form: as the file form's, the unit's bytes counted out.
      uint64_t last = log_.Journal()->CommittedBytes();
      uint64_t last_size = 0;
      if (r == 0) {
        core->SetStatus(kDay, CoreStatus::TRADING, nullptr);
        for (int u = 0; u < accounts_; ++u) {
          const std::string user = AccountName(u);
          core->InputAccount(user + "|0|CNY", [&](std::shared_ptr<LmAccount> a) {
            InitAccount(user, user, u + 1, a);
            a->pre_balance = 1e12;
          }, false);
        }
      } else if (!Recover(core, nullptr)) {
        return false;
      }
      TakeFirstCheckpoint(*core);
      WriteDayReady(markers_, kDay, static_cast<int>(CoreStatus::TRADING));
      if (!Commit()) return false;
      const long until = orders_ * (r + 1) / runs_;
      auto finished = [&] {
        if (auto done = checkpoints.Finished()) {
          out->take_ms.push_back(static_cast<double>(done->take_ns) / 1e6);
          out->build_ms.push_back(static_cast<double>(done->build_ns + done->write_ns) / 1e6);
          out->dump_bytes.push_back(done->bytes);
        }
      };
      while (next < until) {
        const auto turn = Clock::now();
        Clock::duration off_thread{};
        for (long k = 0; k < kBurst && next < until; ++k) OrderAndFill(*core, next++, accounts_, &numbers);
        if (!Commit()) return false;
        const uint64_t committed = log_.Journal()->CommittedBytes();
        const auto work = Clock::now();
        if (form_ == Form::kFile) {
          if (checkpoints.AfterCommit(take, log_.JournalPath(), committed)) {
            out->pause_ms.push_back(Seconds(Clock::now() - work) * 1e3);
          }
          finished();
        } else if (form_ == Form::kJournal && committed - last - std::min(committed - last, last_size) >=
                                                  std::max(every_, last_size)) {
          auto build = take(committed);
          const double take_ms = Seconds(Clock::now() - work) * 1e3;
          // Built on another thread in the server: not the trading thread's time.
          const auto built = Clock::now();
          std::string text = build();
          off_thread = Clock::now() - built;
          out->build_ms.push_back(Seconds(off_thread) * 1e3);
          const auto append = Clock::now();
          const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
          log_.Journal()->AppendLines(std::move(text), records);
          if (!Commit()) return false;
          const double append_ms = Seconds(Clock::now() - append) * 1e3;
          out->take_ms.push_back(take_ms);
          out->pause_ms.push_back(take_ms + append_ms);
          last_size = log_.Journal()->CommittedBytes() - committed;
          out->dump_bytes.push_back(last_size);
          last = committed;
        }
        out->turn_ms.push_back(Seconds(Clock::now() - turn - off_thread) * 1e3);
      }
      checkpoints.Wait();
      finished();
      out->last_run_heap = HeapInUse() - heap_before;
      if (r == runs_ - 1 && at_end && !at_end(*core)) return false;
      log_.Abandon();  // as kill -9 leaves it
    }
    out->seconds = Seconds(Clock::now() - begin);
    if (keep_) std::ofstream(dir_ / "prepared") << orders_ << "\n";
    return true;
  }

  bool TimeRestart(Restart* out) {
    // The restart's own files are removed after it: a kept day is restarted from the same bytes.
    std::vector<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "logs")) before.push_back(entry.path());
    const bool timed = TimeRestartOnce(out);
    std::vector<fs::path> made;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "logs")) {
      if (std::find(before.begin(), before.end(), entry.path()) == before.end()) made.push_back(entry.path());
    }
    std::error_code ec;
    for (const auto& path : made) fs::remove_all(path, ec);
    return timed;
  }

 private:
  bool TimeRestartOnce(Restart* out) {
    std::shared_ptr<FrontCore> core;
    const int64_t heap_before = HeapInUse();
    if (!OpenRun(runs_, &core)) return false;
    const auto begin = Clock::now();
    std::optional<JournalRun> run;
    if (!Recover(core, &run)) return false;
    TakeFirstCheckpoint(*core);
    if (!Commit()) return false;
    out->seconds = Seconds(Clock::now() - begin);
    out->heap = HeapInUse() - heap_before;
    log_.Abandon();
    out->logged_seconds = Seconds(Clock::now() - begin);
    out->bytes = RunBytes(*run);
    size_t lines = 0;
    out->raw_seconds = ParseRun(*run, &lines);
    if (lines == 0) return false;
    out->records = records_;
    return true;
  }

  // As the server: with checkpoints, the first take (which reads every record) once the day is
  // loaded, before it trades.
  void TakeFirstCheckpoint(FrontCore& core) {
    if (every_ > 0) core.TakeCheckpoint(log_.Journal()->CommittedBytes());
  }

  bool OpenRun(int r, std::shared_ptr<FrontCore>* core) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20261217%06d", r);
    std::string err;
    // The restart's own log compressed as a server's may be (BENCH_RESTART_COMPRESSED=1): every
    // journal line goes to the log too.
    const bool compress = r == runs_ && std::getenv("BENCH_RESTART_COMPRESSED") != nullptr;
    if (log_.Open(dir_ / "logs", kDay, stamp, compress, false, &err).empty()) {
      std::fprintf(stderr, "open: %s\n", err.c_str());
      return false;
    }
    jotlog::Logger root;
    markers_ = root.With("c1", "lm").With(kWriterMember, kRunMarkerTag).Clone();
    // Numbered as the server numbers its runs: the restart finds the newest by it.
    WriteRunStart(markers_, NextRunSequence(DayJournalFiles(dir_ / "logs", 0)), WallClockNs(), "lm");
    *core = NewCore(logger_);
    return Commit();
  }

  bool Recover(const std::shared_ptr<FrontCore>& core, std::optional<JournalRun>* found) {
    std::optional<JournalRun> run;
    std::string err;
    if (!FindDayJournal(DayJournalFiles(dir_ / "logs", 0), kDay, &run, &err) || !run ||
        !ReplayDayJournal(core, *run, &records_, &err)) {
      std::fprintf(stderr, "recover: %s\n", err.empty() ? "no run" : err.c_str());
      return false;
    }
    if (found) *found = run;
    return true;
  }

  bool Commit() {
    std::string err;
    if (log_.Journal()->Commit(&err)) return true;
    std::fprintf(stderr, "commit: %s\n", err.c_str());
    return false;
  }

  long orders_;
  int runs_;
  int accounts_;
  Form form_;
  uint64_t every_;
  fs::path dir_;
  ProcessLog log_;
  jotlog::Logger logger_;
  jotlog::Logger markers_;
  size_t records_ = 0;
  bool keep_ = false;
  bool prepared_ = false;  // a kept day found prepared
};

// The day's rows of table read once by a plain statement, every column of every row stepped
// through as text; the rows read, or -1 when the statement fails.
long StepRows(sqlite3* db, const char* table, size_t* bytes) {
  const std::string sql = std::string("SELECT * FROM [") + table + "] WHERE trading_day = " + std::to_string(kDay);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
  long rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      sqlite3_column_text(stmt, c);
      *bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
    }
    ++rows;
  }
  sqlite3_finalize(stmt);
  return rows;
}

struct ServerStart {
  double ready_seconds = 0;    // the process started until "init success, running"
  double stopped_seconds = 0;  // SIGTERM right after until the process ended
  double journal_raw_seconds = 0;
  double rows_raw_seconds = 0;
  long order_rows = 0;
  long trade_rows = 0;
  size_t row_bytes = 0;
  uint64_t journal_bytes = 0;
  uint64_t db_bytes = 0;
};

// The real server's folder (its configuration and database, the traders of a SIM group) with a
// day of `orders` orders over `traders` of them prepared in it.
class ServerDay {
 public:
  ServerDay(long orders, int traders, uint64_t every) : orders_(orders), traders_(traders), every_(every) {
    if (const char* kept = std::getenv("BENCH_RESTART_DIR")) {
      dir_ = kept;
      keep_ = true;
    } else {
      dir_ = fs::temp_directory_path() / ("bench_restart_server_" + std::to_string(getpid()));
      keep_ = std::getenv("BENCH_RESTART_KEEP") != nullptr;
    }
    values_ = {{"journal_checkpoint_bytes", std::to_string(every)}, {"snap_refresh_interval", "60"}};
  }
  ~ServerDay() {
    if (!keep_) fs::remove_all(dir_);
  }

  bool Prepare(Prepared* out) {
    if (fs::exists(dir_ / "server_prepared")) return true;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const auto begin = Clock::now();
    std::vector<std::string> names;
    for (int u = 0; u < traders_; ++u) names.push_back(AccountName(u));
    fs::path config;
    std::string err;
    SetClock();
    if (!server_test::PrepareSimServer(dir_, names, values_, &config, &err)) {
      std::fprintf(stderr, "prepare: %s\n", err.c_str());
      return false;
    }
    // The server's own copy of the values it was prepared with: a later start writes them again.
    values_["md_always_open"] = "true";
    values_["md_quote_file"] = server_test::Quoted((dir_ / "quotes.json").string());
    DBFrontCore::HistoryRows rows;
    auto opening = std::make_shared<FrontCoreSnap>();
    Day day(orders_, 1, Form::kFile, every_, traders_, dir_);
    const bool prepared = day.Prepare(out, [&](FrontCore& core) {
      RowsOf(core, &rows, opening);
      return true;
    });
    if (!prepared || !StoreDay(&rows, opening)) return false;
    std::ofstream(dir_ / "server_prepared") << orders_ << " " << traders_ << "\n";
    out->seconds = Seconds(Clock::now() - begin);
    return true;
  }

  bool TimeStart(ServerStart* out) {
    std::optional<JournalRun> run;
    std::string err;
    if (!FindDayJournal(DayJournalFiles(dir_ / "logs", 0), kDay, &run, &err) || !run) {
      std::fprintf(stderr, "no run to restart: %s\n", err.c_str());
      return false;
    }
    SetClock();
    server_test::WriteConfig(dir_, values_);
    {
      const auto begin = Clock::now();
      server_test::RunningServer server({"--config", (dir_ / "config.json").string()}, dir_);
      if (!server.WaitFor("init success, running\n", std::chrono::hours(1))) {
        std::fprintf(stderr, "not ready:\n%s\n", server.Output().c_str());
        return false;
      }
      out->ready_seconds = Seconds(Clock::now() - begin);
      const auto stop = Clock::now();
      server.Signal(SIGTERM);
      const int status = server.Wait(std::chrono::hours(1));
      out->stopped_seconds = Seconds(Clock::now() - stop);
      if (status != 0) {
        std::fprintf(stderr, "stop ended with %d:\n%s\n", status, server.Output().c_str());
        return false;
      }
    }
    size_t lines = 0;
    out->journal_raw_seconds = ParseRun(*run, &lines);
    out->journal_bytes = RunBytes(*run);
    sqlite3* db = nullptr;
    const fs::path file = dir_ / "lm.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    const auto rows_begin = Clock::now();
    out->order_rows = StepRows(db, DbOrderLog::TABLENAME, &out->row_bytes);
    out->trade_rows = StepRows(db, DbTradeLog::TABLENAME, &out->row_bytes);
    out->rows_raw_seconds = Seconds(Clock::now() - rows_begin);
    sqlite3_close(db);
    std::error_code ec;
    out->db_bytes = fs::file_size(file, ec);
    return lines > 0 && out->order_rows > 0 && out->trade_rows > 0;
  }

 private:
  // The server's clock at 10:00 of the day (UTC+8), as of now.
  void SetClock() { values_["test_clock_offset_seconds"] = std::to_string(server_test::ClockOffsetTo(kDay, 10, 0)); }

  // The rows the history writer stored for the day the core holds: each order's alive state (its
  // number two before its final one) and its final state, each trade with its order's tags, a
  // closing trade's close rows; the opening snapshot holds the accounts.
  static void RowsOf(FrontCore& core, DBFrontCore::HistoryRows* rows, const std::shared_ptr<FrontCoreSnap>& opening) {
    auto reader = core.GetDb()->GetReader(0);
    const int64_t now = hwlib::NowAsEpochNano();
    for (const auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
      if (!node || !node->content) continue;
      LmOrder alive = *node->content;
      alive.status = OrderStatus::ALIVE;
      alive.volume_left = alive.volume_orign;
      alive.trade_volume = 0;
      alive.order_int -= 2;
      rows->orders.push_back(DBFrontCore::OrderLogRow(kDay, alive, now));
      rows->orders.push_back(DBFrontCore::OrderLogRow(kDay, *node->content, now));
    }
    for (const auto& [key, node] : reader->GetNodeMap<LmTrade>()) {
      if (!node || !node->content) continue;
      rows->trades.push_back(DBFrontCore::TradeLogRow(kDay, *node->content, {}, now));
      if (node->content->offset == Offset::CLOSE) {
        DBFrontCore::CloseLogRows(kDay, *node->content, {}, now, &rows->closes, nullptr);
      }
    }
    for (const auto& [key, node] : reader->GetNodeMap<LmAccount>()) {
      if (node && node->content) opening->accounts.insert(std::make_shared<LmAccount>(*node->content));
    }
  }

  // The status row, the opening snapshot and the history rows, in transactions of some
  // thousand rows as the history writer's ticks store them.
  bool StoreDay(DBFrontCore::HistoryRows* rows, const std::shared_ptr<FrontCoreSnap>& opening) {
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UseSqlite((dir_ / "lm.db").string(), logger, &err);
    if (!db) {
      std::fprintf(stderr, "database: %s\n", err.c_str());
      return false;
    }
    DBFrontCore store(db);
    if (!store.SaveFrontCoreStatus(kDay, CoreStatus::TRADING, &err) || !store.SaveInitSnap(kDay, opening, &err)) {
      std::fprintf(stderr, "status or snapshot: %s\n", err.c_str());
      return false;
    }
    constexpr size_t kBatch = 5000;
    for (size_t o = 0, t = 0, c = 0; o < rows->orders.size() || t < rows->trades.size() || c < rows->closes.size();) {
      DBFrontCore::HistoryRows batch;
      auto take = [](auto& from, auto& to, size_t* at) {
        const size_t end = std::min(from.size(), *at + kBatch);
        to.assign(std::make_move_iterator(from.begin() + static_cast<long>(*at)),
                  std::make_move_iterator(from.begin() + static_cast<long>(end)));
        *at = end;
      };
      take(rows->orders, batch.orders, &o);
      take(rows->trades, batch.trades, &t);
      take(rows->closes, batch.closes, &c);
      if (!store.SaveHistory(&batch, &err)) {
        std::fprintf(stderr, "history rows: %s\n", err.c_str());
        return false;
      }
    }
    return true;
  }

  long orders_;
  int traders_;
  uint64_t every_;
  fs::path dir_;
  bool keep_ = false;
  server_test::ConfigValues values_;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Checkpoint spacing of the "after" rows (the server's default unless --checkpoint_bytes=N);
  // other arguments (the benchmark runner's) are ignored.
  uint64_t every = 32ull << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string key = "--checkpoint_bytes=";
    if (arg.rfind(key, 0) == 0) every = std::strtoull(arg.c_str() + key.size(), nullptr, 10);
  }
  // The diagnostic log is off, as the figures are about the journal; the journal is on.
  jotlog::SetOutput(nullptr);
  struct Case {
    long orders;
    int runs;
    int traders;  // a server day of that many traders; 0: the journal's restart alone
  };
  // Larger days take long to prepare: the live input path slows down as the day grows.
  std::vector<Case> cases = {{10000, 1, 0}, {10000, 100, 0}, {30000, 1, 0}, {150000, 1, 1000}, {150000, 1, 1}};
  if (const char* only = std::getenv("BENCH_RESTART_CASES")) {
    // "orders:runs,orders:runs:traders"
    cases.clear();
    for (std::string rest = only; !rest.empty();) {
      const size_t comma = rest.find(',');
      const std::string item = rest.substr(0, comma);
      const size_t first = item.find(':');
      const size_t second = first == std::string::npos ? std::string::npos : item.find(':', first + 1);
      cases.push_back({std::atol(item.c_str()), std::atoi(item.substr(first + 1).c_str()),
                       second == std::string::npos ? 0 : std::atoi(item.substr(second + 1).c_str())});
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
  }
  const char* repeat = std::getenv("BENCH_RESTART_REPEAT");
  const int repeats = repeat ? std::max(1, std::atoi(repeat)) : 1;
  std::vector<Case> server_cases;
  for (const Case& c : cases) {
    if (c.traders > 0) server_cases.push_back(c);
  }
  std::erase_if(cases, [](const Case& c) { return c.traders > 0; });
  std::printf("none: no checkpoints (the raw baseline); journal: the former form, appended and committed on the "
              "trading thread; file: written off it; checkpoint_bytes=%llu; ms as median/p99/max\n",
              static_cast<unsigned long long>(every));
  std::printf("%7s %8s %5s | %9s %9s %9s %10s %9s | %5s %20s %20s %20s %11s %9s | %9s %9s | %s\n", "", "orders", "runs",
              "restart_s", "logged_s", "raw_s", "records", "MiB_read", "ckpts", "turn_ms", "ckpt_pause_ms", "take_ms",
              "build_ms", "ckpt_MiB", "live_B/o", "rest_B/o", "prepare_s");
  auto spread = [](std::vector<double> v) {
    if (v.empty()) return std::string("-");
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)],
                  v.back());
    return std::string(text);
  };
  for (const Case& c : cases) {
    for (const Form form : {Form::kNone, Form::kJournal, Form::kFile}) {
      const char* name = form == Form::kNone ? "none" : form == Form::kJournal ? "journal" : "file";
      if (const char* forms = std::getenv("BENCH_RESTART_FORMS")) {
        if (("," + std::string(forms) + ",").find("," + std::string(name) + ",") == std::string::npos) continue;
      }
      Day day(c.orders, c.runs, form, every);
      Prepared prepared;
      if (!day.Prepare(&prepared)) return 1;
      for (int k = 0; k < repeats; ++k) {
        Restart restart;
        if (!day.TimeRestart(&restart)) return 1;
        const double last_unit =
            prepared.dump_bytes.empty() ? 0 : static_cast<double>(prepared.dump_bytes.back()) / (1 << 20);
        // Heap per order of the day: the last run's live core (all the day's orders when runs is 1)
        // and the restored core.
        const double live = static_cast<double>(prepared.last_run_heap) / static_cast<double>(c.orders);
        const double restored = static_cast<double>(restart.heap) / static_cast<double>(c.orders);
        std::printf("%7s %8ld %5d | %9.3f %9.3f %9.3f %10zu %9.1f | %5zu %20s %20s %20s %11.1f %9.1f | %9.0f %9.0f | %.1f\n",
                    name, c.orders, c.runs, restart.seconds, restart.logged_seconds, restart.raw_seconds, restart.records,
                    static_cast<double>(restart.bytes) / (1 << 20), prepared.pause_ms.size(),
                    spread(prepared.turn_ms).c_str(), spread(prepared.pause_ms).c_str(), spread(prepared.take_ms).c_str(),
                    Median(prepared.build_ms), last_unit, live, restored, prepared.seconds);
        std::fflush(stdout);
      }
    }
  }
  if (server_cases.empty()) return 0;
  std::printf("\nserver: lm_server (Release) started on a day of its SIM traders: ready_s until \"init success, "
              "running\", stop_s a SIGTERM right after until it ended; raw: the journal bytes it read, parsed, and "
              "the day's OrderLog and TradeLog rows read by plain statements\n");
  std::printf("%8s %8s | %9s %9s | %9s %9s %9s | %9s %9s %9s %9s | %s\n", "orders", "traders", "ready_s", "stop_s",
              "raw_s", "journ_s", "rows_s", "MiB_read", "rows", "rows_MiB", "db_MiB", "prepare_s");
  for (const Case& c : server_cases) {
    ServerDay day(c.orders, c.traders, every);
    Prepared prepared;
    if (!day.Prepare(&prepared)) return 1;
    for (int k = 0; k < repeats; ++k) {
      ServerStart start;
      if (!day.TimeStart(&start)) return 1;
      constexpr double kMiB = 1 << 20;
      std::printf("%8ld %8d | %9.3f %9.3f | %9.3f %9.3f %9.3f | %9.1f %9ld %9.1f %9.1f | %.1f\n", c.orders, c.traders,
                  start.ready_seconds, start.stopped_seconds, start.journal_raw_seconds + start.rows_raw_seconds,
                  start.journal_raw_seconds, start.rows_raw_seconds, static_cast<double>(start.journal_bytes) / kMiB,
                  start.order_rows + start.trade_rows, static_cast<double>(start.row_bytes) / kMiB,
                  static_cast<double>(start.db_bytes) / kMiB, prepared.seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}
