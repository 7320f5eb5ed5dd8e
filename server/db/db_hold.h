// The hold a server keeps on its database for as long as it runs, taken before it reads or
// writes any of it: a second process on the same data is refused instead of trading beside
// the first. The hold ends with its process however that ends (a kill -9 too).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/file_hold.h"
#include "db/db_handles.h"
#include "db/postgres_adaptor.h"
#include "jotlog/jotlog.h"

namespace lm {

namespace db_detail {
struct PgHold;
}  // namespace db_detail

class DatabaseHold {
 public:
  ~DatabaseHold();  // ends the hold
  DatabaseHold(const DatabaseHold&) = delete;
  DatabaseHold& operator=(const DatabaseHold&) = delete;

  // SQLite: an exclusive flock on the file that SQLite opens for name (for a "file:" URI the
  // file it names), so that every name of one file, hard links included, meets one hold
  // (SQLite's own exclusive mode would shut out the server's other connections; its fcntl locks
  // do not meet a flock), and on <file>.lock beside its full path (symlinks resolved), which
  // names the holder. The hold keeps the file open, so it must outlive the process's SQLite
  // connections on it (a closed descriptor ends their locks). A database in memory or a
  // temporary one needs no hold, nor one that SQLite cannot open (its open reports why): the
  // result then holds nothing.
  static std::unique_ptr<DatabaseHold> OnSqlite(const std::string& name, std::string* err);
  // PostgreSQL: a session advisory lock on a key of the database and of the schema where its tables
  // are (where table resolves along the search path; where it would be made when none there has
  // it), on a connection of its own that does nothing else, named after this process (its id, a
  // mark of its pid namespace and boot, and its machine) so that a refused one can name the holder;
  // and a shared lock on a second key that every session of the holder takes (SessionGuard), which
  // also makes the session resolve its names in that schema alone. A start that finds the first key
  // free still finds another process's live sessions by the second, so a holder whose own
  // connection was dropped (a PostgreSQL restart, an idle timeout, a killed session, a relay that
  // ended the server's side) is not run beside: the holder takes the key again as soon as it sees
  // its connection go, and before any session of its own runs a statement. A session under this
  // process's name that holds a key is its own (an earlier connection whose other side lives on)
  // and is ended; so are those of a holder that has ended where its process can be seen (of this
  // pid namespace and boot: an earlier process of this id too), instead of being waited for until
  // TCP keepalive ends them. A holder of another pid namespace or machine, or of an earlier version
  // (no mark), is another process whatever its id: never ended.
  //
  // The holder's confirmations (taking the hold, and its connection's answer that it holds it)
  // stamp a record of the hold's key in the table "HoldRecord" of that schema (made when missing)
  // in PostgreSQL's time: the holder's name, when it last confirmed, and whether it stopped
  // cleanly (the hold's end marks it). A confirmation whose stamp is not written is none. A start
  // that takes the database from a holder whose end it could not see (not marked stopped, and
  // not a process of this pid namespace, boot and machine that is gone) waits, logging why,
  // until PostgreSQL's clock says that holder's last confirmation is FencedFor() old, when the
  // holder refuses orders (Unconfirmed) with a margin; stop_requested ends that wait (the hold
  // is then refused). A first start, a holder of an earlier version (no record), a clean stop
  // and a kill -9 on this machine cost no wait. A hold taken again that finds another holder
  // recorded is lost: another process held the database meanwhile.
  static std::unique_ptr<DatabaseHold> OnPostgres(const std::string& host, const std::string& port,
                                                  const std::string& user, const std::string& password,
                                                  const std::string& dbname, const std::string& table,
                                                  jotlog::Logger& logger, std::string* err,
                                                  std::function<bool()> stop_requested = {});
  // Null for both: err is "the database <name> is held by another process (pid N ...)" when
  // another holds it, else why it cannot be held.
  // How old, by PostgreSQL's clock, the last confirmation of a holder that may still trade must
  // be before another process serves on its database.
  static std::chrono::milliseconds FencedFor();

  // What every PostgreSQL session of this process passes before its first statement (each
  // connection's settings carry it): it shares the hold, and finds the holder's key held by a
  // session of this process; while the hold is being taken again it waits for that a few seconds
  // at most (the watch's thread alone talks to the hold's connection and waits for PostgreSQL).
  // Empty on SQLite.
  PgSessionGuard SessionGuard() const;
  // True once the hold is lost for good (another process holds the database now, or took it
  // while it was away): this process must write no more; *why says what holds it.
  bool Lost(std::string* why) const;
  // True while the hold has not been confirmed (taken, or found held by its connection's answer,
  // its record stamped) for longer than a bound, counted from when the confirming statement was
  // sent, that is half the silence after which PostgreSQL can end the hold's session (its TCP
  // keepalive, which this process sets): the process must take no orders,
  // since another could take the database soon; *why says so. Cheap, from any thread. False
  // on SQLite.
  bool Unconfirmed(std::string* why) const;
  // Lost, once a take of the hold again that is under way has ended (it is waited for a few
  // seconds at most): what a process that is ending says of its hold.
  bool LostOnceSettled(std::string* why) const;

 private:
  DatabaseHold() = default;
  hwlib::FileHold file_;
  std::shared_ptr<db_detail::PgHold> pg_;
};

}  // namespace lm
