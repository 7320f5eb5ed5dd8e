// The history writer (the data server): the front core's second consumer, on an IO thread.
//
// What it writes, on a database connection of its own:
// - history rows: every committed change of front orders, trades and exercise orders that
//   reader 1 of the front core's node database reports is appended as a row of "OrderLog",
//   "TradeLog" (with "CloseLog" the first time a closing trade carries close logs) and
//   "ExecOrderLog". Rows are appended, never changed. Orders and trades are logged only while
//   the front core is TRADING and only above the highest "index" the day's tables already hold
//   for the user (one sequence per user), so a restart logs nothing twice; a trade that a broker
//   reports again after a restart, under a new number, gets no second row either. Exercise
//   orders are logged on every change. The day and status a row goes by are those committed
//   with the version it logs (the front core's LmCoreDay as reader 1 held it when the version
//   was written), never the core's own, which a state load changes before its commit.
// - in-day snapshots: every snap_refresh_interval seconds, when the front core reported a change
//   of an account or a position (or reader 1 took one in), all accounts and positions are stored
//   as INDAY snapshot rows.
// Once after the start, when reader 1 has caught up, whatever the tables (and the rows pending
// here) lack of the restored day is backfilled: each order's and exercise order's final state
// and each trade.
//
// The start is from the day reader 1 holds: the state the run restored, published once its
// journal unit was on file. A data server created while the front core still held commits back
// from its other readers (the journal failed before the run became ready) waits for them: its
// ticks keep reader 1 caught up and write nothing until Published tells it they are out, and it
// starts (indexes, backfill) from what reader 1 then holds, as it would have at once.
//
// Recovery never relies on these rows: the front core's journal is written (and flushed) before
// anything is told to a client; the rows are history for queries and settlement. Reader 1 takes
// in what the front core's database published: in the server a commit is published once its
// journal unit is on file, so no row or snapshot holds a record that a restart would not restore.
//
// Writing: the rows a tick takes in are written in one batch. A tick that fails (a throw, a
// refused write) keeps its rows pending, is logged ("data_server tick failed") and retried
// after a growing delay (50 ms doubled per failure, at most 5 s); the first failure of a run
// alerts the administrators. A clean stop writes every pending row first.
//
// Threads: Create runs on the main thread during the boot; everything else runs on the one
// thread of the io_context given to it (its strand), where a follower of reader 1 (the live data
// views) runs too. CleanUp is called from the main thread and hands its work to that thread.
// Alerts are handed to the main thread (main_io).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db_tables/db_open.h"
#include "front_core/front_core_db.h"
#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

class FrontCore;
class UserGroupRole;

struct DataServerOptions {
  // The data server's own connection, to the database the server's own connections reach and
  // reached as they are (through the socket directory when one is configured).
  db::DbSettings db;
  // Seconds between in-day snapshots; 0 or less: a snapshot may be stored every tick.
  int32_t snap_refresh_interval = 60;
  // Gets the text of every error of the PostgreSQL connection and of the first failed tick of a
  // run; runs on the main thread. Absent: nobody is told (and no error listener is registered).
  std::function<void(const std::string& text)> alert;
  // Runs on the data server's thread before each history write (tests make it throw).
  std::function<void()> before_write;
  // How long Flush and CleanUp wait for the rows to be written.
  std::chrono::milliseconds drain_wait{10000};
};

// Something else that reads reader 1 on the data server's thread, told of what happens to it.
// Every call runs on the data server's thread.
class ReaderFollower {
 public:
  virtual ~ReaderFollower() = default;
  // After each tick's catch-up and history write; a tick whose write failed skips it.
  virtual void OnCatchUp() = 0;
  // At a trading-day switch, after the last catch-up of the old day.
  virtual void OnTradingDay() = 0;
  // At the stop, after the last history rows were written.
  virtual void OnStop() = 0;
};

class DataServer : public std::enable_shared_from_this<DataServer> {
 public:
  using Reader = FrontCoreDb::Reader;

  // Opens the connection, takes reader 1 of the front core's node database, loads the day's
  // highest logged indexes of every user (one grouped read per table; unless it waits for the
  // core's held commits, see above: then the first tick that may start reads them, and the ticks
  // fail, writing nothing, until it could) and starts the 50 ms tick on io. Null, with the reason
  // in err, when the connection did not open ("数据服务连接数据库失败: ..."; the run would write
  // no history) or the indexes could not be read (it would write again what is logged). Main
  // thread.
  static std::shared_ptr<DataServer> Create(boost::asio::io_context* io, boost::asio::io_context* main_io,
                                            std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger,
                                            std::shared_ptr<UserGroupRole> users, DataServerOptions options,
                                            std::string* err = nullptr);
  virtual ~DataServer() = default;

  // The front core has published what it committed (its journal unit is on file): a data server
  // waiting for the day starts from it. Main thread, after each publication; cheap otherwise.
  virtual void Published() = 0;
  // Queues fn on the data server's thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Sets the follower of reader 1, held weakly; from any thread (it takes effect on the data
  // server's thread).
  virtual void Follow(std::weak_ptr<ReaderFollower> follower) = 0;
  // Switches to a new trading day: pending commits are logged under the old indexes, the
  // follower is told, then every user's index is reset so that everything of the new day is
  // logged. Data server's thread.
  virtual void InitTradingday() = 0;
  // Takes in what the front core published and writes every pending history row now, waiting
  // for that up to drain_wait (10 s); from the main thread, which commits nothing meanwhile, so that rows
  // the caller stores next come after them (the server publishes its commits, their journal
  // unit written, first). False with the reason in err when the rows were
  // not written; true when there is nothing to write (no connection, stopped).
  virtual bool Flush(std::string* err) = 0;
  // Stops the tick after writing every pending history row (waiting for that up to drain_wait,
  // after which the drain goes on alone); safe to call more than once, from the main thread.
  virtual void CleanUp() = 0;
  // True when the connection opened.
  virtual bool Active() const = 0;
  // Reader 1, which the data server keeps caught up; null when the connection did not open.
  // Data server's thread.
  virtual std::shared_ptr<Reader> GetReader() const = 0;
};

}  // namespace lm
