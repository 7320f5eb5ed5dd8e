#pragma once
// Test back ends: a fresh SQLite file, or a private database on the test
// PostgreSQL cluster, with a raw side channel for catalogue checks.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "jotlog/jotlog.h"

namespace lm {

namespace db::testing {

enum class Backend { kSqlite, kPostgres };

inline std::string BackendName(Backend b) { return b == Backend::kSqlite ? "SQLite" : "PostgreSQL"; }

// Key/value of the cluster's connection string (host, port, user, dbname).
struct PgInfo {
  std::string host, port, user, dbname, socket_dir;
};
bool ReadPgInfo(PgInfo* info);

// One open test database. Rows come back as texts (NULL as "<null>").
class TestDb {
 public:
  static std::unique_ptr<TestDb> Open(Backend backend);
  ~TestDb();

  Backend backend() const { return backend_; }
  DBAccess& db() { return *db_; }
  std::shared_ptr<DBAccess> handle() { return db_; }
  const PgInfo& pg_info() const { return pg_; }

  // Runs SQL on a side connection; false with the text in err on failure.
  bool Exec(const std::string& sql, std::vector<std::vector<std::string>>* rows = nullptr,
            std::string* err = nullptr);

  // (table, column count) of every table, sorted by table name.
  std::vector<std::pair<std::string, int>> ColumnCounts();
  // Table, column, position and type of every column: a schema fingerprint.
  std::vector<std::string> SchemaFingerprint();

  jotlog::Logger logger;

 private:
  Backend backend_ = Backend::kSqlite;
  std::shared_ptr<DBAccess> db_;
  std::string path_;
  PgInfo pg_;
  sqlite3* raw_sqlite_ = nullptr;
  PGconn* raw_pg_ = nullptr;
};

}  // namespace db::testing

}  // namespace lm
