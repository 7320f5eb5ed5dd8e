// The hold a server keeps on its database for as long as it runs, taken before it reads or
// writes any of it: a second process on the same data is refused instead of trading beside
// the first. The hold ends with its process however that ends (a kill -9 too).
#pragma once

#include <memory>
#include <string>

#include "base/file_hold.h"
#include "db/db_handles.h"
#include "jotlog/jotlog.h"

namespace lm {

class DatabaseHold {
 public:
  ~DatabaseHold();  // ends the hold
  DatabaseHold(const DatabaseHold&) = delete;
  DatabaseHold& operator=(const DatabaseHold&) = delete;

  // A SQLite file: an exclusive lock on path + ".lock" beside it (SQLite's own exclusive mode
  // would shut out the server's other connections). A database in memory needs no hold.
  static std::unique_ptr<DatabaseHold> OnSqlite(const std::string& path, std::string* err);
  // PostgreSQL: a session advisory lock on a key of the database and schema, on a connection
  // of its own that does nothing else (a connection that statements reconnect would lose it),
  // named after this process so that a refused one can name the holder. A holder that has ended
  // on this machine is waited for while its session goes.
  static std::unique_ptr<DatabaseHold> OnPostgres(const std::string& host, const std::string& port,
                                                  const std::string& user, const std::string& password,
                                                  const std::string& dbname, jotlog::Logger& logger, std::string* err);
  // Null for both: err is "the database <name> is held by another process (pid N ...)" when
  // another holds it, else why it could not be held.

 private:
  DatabaseHold() = default;
  hwlib::FileHold file_;
  PGconn* conn_ = nullptr;
  jotlog::Logger notices_;
};

}  // namespace lm
