#include "db/db_hold.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process_info.h"
#include "db/db_statement.h"

namespace lm {
namespace {

constexpr char kApplication[] = "lm_server";
// How long a start waits for the session of a holder that has ended on this machine: its
// server process ends the session once it reads the closed connection, which a loaded machine
// may take a moment to do.
constexpr std::chrono::seconds kEndedHolderPatience{30};
constexpr std::chrono::milliseconds kEndedHolderPoll{50};

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The advisory lock's key: the same for every process on this database and schema.
int64_t KeyOf(const std::string& database, const std::string& schema) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : std::string(kApplication) + " " + database + "." + schema) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return static_cast<int64_t>(hash);
}

// The first row of a query, its values as texts; false (with the server's message) on failure
// or no row.
bool FirstRow(PGconn* conn, const std::string& sql, std::vector<std::string>* row, std::string* err) {
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
  if (ok) {
    row->clear();
    for (int i = 0; i < PQnfields(r); ++i) row->emplace_back(PQgetvalue(r, 0, i));
  } else {
    *err = PQresultStatus(r) == PGRES_TUPLES_OK ? "no row" : PQresultErrorMessage(r);
    while (!err->empty() && err->back() == '\n') err->pop_back();
  }
  PQclear(r);
  return ok;
}

// Who holds the key: the session's server process and, when it is one of ours (its
// application name "lm_server <pid> <host>"), the holder's process id and machine.
struct Holder {
  int session = 0;
  int pid = 0;
  std::string host;
};

Holder HolderOf(PGconn* conn, int64_t key) {
  const uint64_t bits = static_cast<uint64_t>(key);
  // A bigint key shows as its high half in classid and its low half in objid.
  const std::string sql =
      "SELECT l.pid, coalesce(a.application_name, '') FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
      "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
      "AND l.classid = '" + std::to_string(bits >> 32) + "'::oid AND l.objid = '" +
      std::to_string(bits & 0xffffffffu) + "'::oid";
  Holder holder;
  std::vector<std::string> row;
  std::string ignored;
  if (!FirstRow(conn, sql, &row, &ignored) || row.size() != 2) return holder;
  holder.session = std::atoi(row[0].c_str());
  const std::string& name = row[1];
  const std::string prefix = std::string(kApplication) + " ";
  if (name.rfind(prefix, 0) != 0) return holder;
  const size_t blank = name.find(' ', prefix.size());
  holder.pid = std::atoi(name.substr(prefix.size(), blank - prefix.size()).c_str());
  if (blank != std::string::npos) holder.host = name.substr(blank + 1);
  return holder;
}

// A holder that was a process of this machine and has ended (its session has not yet).
bool EndedHere(const Holder& holder, const std::string& host) {
  // The server keeps 63 bytes of an application name: a long host name comes back cut.
  return holder.pid > 0 && !holder.host.empty() && host.rfind(holder.host, 0) == 0 &&
         !hwlib::IsProcessRunning(holder.pid);
}

std::string Describe(const Holder& holder, bool ended) {
  if (holder.pid > 0) {
    return " (pid " + std::to_string(holder.pid) + (holder.host.empty() ? "" : " on " + holder.host) +
           (ended ? ", which has ended; its database session has not" : "") + ")";
  }
  if (holder.session > 0) return " (database session pid " + std::to_string(holder.session) + ")";
  return "";
}

}  // namespace

DatabaseHold::~DatabaseHold() {
  if (conn_) PQfinish(conn_);
}

std::unique_ptr<DatabaseHold> DatabaseHold::OnSqlite(const std::string& path, std::string* err) {
  std::unique_ptr<DatabaseHold> hold(new DatabaseHold());
  if (path.empty() || path == ":memory:") return hold;
  if (!hold->file_.Take(path + ".lock", "the database " + path, err)) return nullptr;
  return hold;
}

std::unique_ptr<DatabaseHold> DatabaseHold::OnPostgres(const std::string& host, const std::string& port,
                                                       const std::string& user, const std::string& password,
                                                       const std::string& dbname, jotlog::Logger& logger,
                                                       std::string* err) {
  std::unique_ptr<DatabaseHold> hold(new DatabaseHold());
  hold->notices_ = logger.With("c2", "db_hold").Clone();
  const std::string here = HostName();
  const std::string application = std::string(kApplication) + " " + std::to_string(hwlib::GetCurrentPID()) + " " + here;
  // dbname first and expanded as the main connection's is, the other settings over it.
  const char* keys[] = {"dbname", "host", "port", "user", "password", "application_name", "client_encoding", nullptr};
  const char* values[] = {dbname.c_str(), host.c_str(), port.c_str(), user.c_str(), password.c_str(),
                          application.c_str(), "UTF8", nullptr};
  hold->conn_ = PQconnectdbParams(keys, values, 1);
  const std::string cannot = "the database " + dbname + " cannot be held: ";
  if (hold->conn_ == nullptr || PQstatus(hold->conn_) != CONNECTION_OK) {
    std::string message = hold->conn_ ? PQerrorMessage(hold->conn_) : "out of memory";
    MaskSecrets({password}, &message);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    *err = cannot + message;
    return nullptr;
  }
  db_detail::PgNoticesToLog(hold->conn_, &hold->notices_);
  std::vector<std::string> row;
  std::string why;
  if (!FirstRow(hold->conn_, "SELECT current_database(), coalesce(current_schema(), '')", &row, &why)) {
    *err = cannot + why;
    return nullptr;
  }
  const std::string database = row[0];
  const std::string schema = row[1];
  const int64_t key = KeyOf(database, schema);
  const auto deadline = std::chrono::steady_clock::now() + kEndedHolderPatience;
  for (;;) {
    if (!FirstRow(hold->conn_, "SELECT pg_try_advisory_lock(" + std::to_string(key) + ")", &row, &why)) {
      *err = cannot + why;
      return nullptr;
    }
    if (row[0] == "t") return hold;
    const Holder holder = HolderOf(hold->conn_, key);
    const bool ended = EndedHere(holder, here);
    if (ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kEndedHolderPoll);
      continue;
    }
    *err = "the database " + database + " (schema " + schema + ") is held by another process" +
           Describe(holder, ended);
    return nullptr;
  }
}

}  // namespace lm
