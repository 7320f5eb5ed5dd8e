/*
 * Gives tests an open database on either back end, together with a second, raw connection that
 * reads the catalogue without going through DBAccess. Each SQLite test database is a new temporary
 * file, removed with its TestDb. PostgreSQL ones share a single database, created on first use and
 * dropped at process exit, so tables left by one test are still there for the next. The cluster is
 * found through an environment variable; without it, opening the PostgreSQL back end returns null.
 */
#include "db_tables/db_test_database.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lm {

namespace db::testing {
namespace {

std::atomic<int> g_counter{0};

// Process 4242 gets lm_dbt_4242_0, then lm_dbt_4242_1: the process id separates test processes
// running at once, the counter the names within one. Lower-case letters, digits and underscores
// let the name stand unquoted in SQL.
std::string UniqueName() {
  return "lm_dbt_" + std::to_string(::getpid()) + "_" + std::to_string(g_counter++);
}

PGconn* ConnectRaw(const PgInfo& info, const std::string& dbname) {
  std::string conninfo = "host=" + info.host + " port=" + info.port + " user=" + info.user + " dbname=" + dbname;
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // libpq hands back a connection object even when connecting failed, and it must still be
    // freed.
    PQfinish(c);
    return nullptr;
  }
  return c;
}

bool PgExec(PGconn* c, const std::string& sql, std::vector<std::vector<std::string>>* rows, std::string* err) {
  PGresult* r = PQexec(c, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  // The message belongs to the result, so it is copied before PQclear frees it.
  if (!ok && err) *err = PQresultErrorMessage(r);
  if (ok && rows) {
    rows->clear();
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j) {
        row.emplace_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
      }
      rows->push_back(std::move(row));
    }
  }
  PQclear(r);
  return ok;
}

// One database on the cluster for the whole test process, dropped at exit;
// each test brings it to a fresh schema itself.
class SharedPgDatabase {
 public:
  static const std::string& Name() {
    // Built on the first call, so a run that uses only SQLite never contacts the cluster.
    static SharedPgDatabase db;
    return db.name_;
  }

 private:
  SharedPgDatabase() {
    if (!ReadPgInfo(&base_)) return;
    PGconn* admin = ConnectRaw(base_, base_.dbname);
    if (!admin) return;
    std::string name = UniqueName();
    // The name is kept only once the database exists; an empty one tells Open to give up and the
    // destructor that there is nothing to drop.
    if (PgExec(admin, "CREATE DATABASE " + name, nullptr, nullptr)) name_ = name;
    PQfinish(admin);
  }
  ~SharedPgDatabase() {
    if (name_.empty()) return;
    if (PGconn* admin = ConnectRaw(base_, base_.dbname)) {
      // Sent from the base database, since PostgreSQL refuses to drop the one a session is
      // connected to. FORCE ends sessions still open on it.
      PgExec(admin, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", nullptr, nullptr);
      PQfinish(admin);
    }
  }
  PgInfo base_;
  std::string name_;
};

}  // namespace

bool ReadPgInfo(PgInfo* info) {
  const char* file = std::getenv("LM_PG_CONNINFO_FILE");
  if (!file) return false;
  std::ifstream in(file);
  std::string word;
  while (in >> word) {
    auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string k = word.substr(0, eq), v = word.substr(eq + 1);
    if (k == "host") info->host = v;
    if (k == "port") info->port = v;
    if (k == "user") info->user = v;
    if (k == "dbname") info->dbname = v;
  }
  // The socket directory is taken to be "sock" beside the file: /tmp/pg/conninfo gives
  // /tmp/pg/sock.
  info->socket_dir = (std::filesystem::path(file).parent_path() / "sock").string();
  return !info->host.empty() && !info->port.empty();
}

std::unique_ptr<TestDb> TestDb::Open(Backend backend) {
  auto t = std::unique_ptr<TestDb>(new TestDb());
  t->backend_ = backend;
  std::string err;
  if (backend == Backend::kSqlite) {
    t->path_ = (std::filesystem::temp_directory_path() / (UniqueName() + ".sqlite")).string();
    t->db_ = DBAccess::UseSqlite(t->path_, t->logger, &err);
    // On failure the destructor of t closes whatever was opened and removes the file.
    if (!t->db_ || sqlite3_open(t->path_.c_str(), &t->raw_sqlite_) != SQLITE_OK) return nullptr;
    return t;
  }
  if (!ReadPgInfo(&t->pg_)) return nullptr;
  const std::string& name = SharedPgDatabase::Name();
  if (name.empty()) return nullptr;
  t->pg_.dbname = name;
  t->db_ = DBAccess::UsePostgres(t->pg_.host, t->pg_.port, t->pg_.user, "", name, t->logger, &err);
  t->raw_pg_ = ConnectRaw(t->pg_, name);
  if (!t->db_ || !t->raw_pg_) return nullptr;
  return t;
}

TestDb::~TestDb() {
  // The connections are let go before the file is removed. A copy from handle() that outlives this
  // object keeps its connection open.
  db_.reset();
  if (raw_sqlite_) sqlite3_close(raw_sqlite_);
  if (!path_.empty()) std::filesystem::remove(path_);
  if (raw_pg_) PQfinish(raw_pg_);
}

// Pass one statement per call: the SQLite branch compiles only the first in the text.
bool TestDb::Exec(const std::string& sql, std::vector<std::vector<std::string>>* rows, std::string* err) {
  if (raw_pg_) return PgExec(raw_pg_, sql, rows, err);
  if (rows) rows->clear();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(raw_sqlite_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    if (err) *err = sqlite3_errmsg(raw_sqlite_);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (!rows) continue;
    std::vector<std::string> row;
    for (int j = 0; j < sqlite3_column_count(st); ++j) {
      const unsigned char* v = sqlite3_column_text(st, j);
      row.emplace_back(v ? reinterpret_cast<const char*>(v) : "<null>");
    }
    rows->push_back(std::move(row));
  }
  bool ok = rc == SQLITE_DONE;
  if (!ok && err) *err = sqlite3_errmsg(raw_sqlite_);
  sqlite3_finalize(st);
  return ok;
}

std::vector<std::pair<std::string, int>> TestDb::ColumnCounts() {
  std::vector<std::vector<std::string>> rows;
  if (raw_pg_) {
    Exec("SELECT table_name, count(*) FROM information_schema.columns WHERE table_schema='public' "
         "GROUP BY table_name ORDER BY table_name",
         &rows);
  } else {
    Exec("SELECT m.name, count(*) FROM sqlite_master m JOIN pragma_table_info(m.name) "
         "WHERE m.type='table' AND m.name <> 'sqlite_sequence' GROUP BY m.name ORDER BY m.name",
         &rows);
  }
  std::vector<std::pair<std::string, int>> out;
  for (auto& r : rows) out.emplace_back(r[0], std::stoi(r[1]));
  // Sorted again here because the server's ordering follows its collation; this gives the same
  // byte order on both back ends.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TestDb::SchemaFingerprint() {
  std::vector<std::vector<std::string>> rows;
  if (raw_pg_) {
    Exec("SELECT table_name, ordinal_position, column_name, data_type, coalesce(numeric_precision::text,''), "
         "coalesce(numeric_scale::text,''), is_identity FROM information_schema.columns "
         "WHERE table_schema='public' ORDER BY table_name, ordinal_position",
         &rows);
  } else {
    Exec("SELECT m.name, p.cid, p.name, p.type, p.pk FROM sqlite_master m JOIN pragma_table_info(m.name) p "
         "WHERE m.type='table' AND m.name <> 'sqlite_sequence' ORDER BY m.name, p.cid",
         &rows);
  }
  std::vector<std::string> out;
  for (auto& r : rows) {
    std::ostringstream s;
    // Each cell ends in a bar, as in "t|0|id|INTEGER|1|" on SQLite. The two back ends select
    // different columns, so compare fingerprints only within one.
    for (auto& c : r) s << c << '|';
    out.push_back(s.str());
  }
  return out;
}

}  // namespace db::testing

}  // namespace lm
