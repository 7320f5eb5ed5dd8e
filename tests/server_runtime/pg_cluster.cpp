/*
 * Runs a private PostgreSQL cluster through shell commands and queries it through libpq. The
 * constructor has scripts/pg create it and learns the port from the conninfo file; restarts then
 * go straight to pg_ctl on the same data directory, and the destructor hands the stop back to the
 * script. Each query opens its own connection, so none is carried across a restart.
 */
#include "pg_cluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lm::server_test {

namespace {

constexpr char kPgClusterBin[] = "/usr/lib/postgresql/15/bin";

// initdb and pg_ctl refuse root: as root the cluster is the postgres user's (as scripts/pg makes it).
std::string PgClusterAsOwner(const std::string& command) {
  return geteuid() == 0 ? "runuser -u postgres -- " + command : command;
}

}  // namespace

PgCluster::PgCluster(std::string dir) : dir_(std::move(dir)) {
  // The log sits beside dir, not in it, so the destructor removes it separately.
  const std::string start = std::string(LM_SOURCE_DIR) + "/scripts/pg start " + dir_ + " >" + dir_ + ".log 2>&1";
  if (std::system(start.c_str()) != 0) return;
  std::ifstream in(dir_ + "/conninfo");
  std::string word;
  while (in >> word) {
    // For "port=5433", the prefix matches at 0 and the 5 characters skipped leave 5433.
    if (word.rfind("port=", 0) == 0) port_ = std::atoi(word.c_str() + 5);
  }
}

PgCluster::~PgCluster() {
  const std::string stop = std::string(LM_SOURCE_DIR) + "/scripts/pg stop " + dir_ + " >/dev/null 2>&1";
  [[maybe_unused]] const int rc = std::system(stop.c_str());
  std::remove((dir_ + ".log").c_str());
}

std::string PgCluster::Log() const {
  std::ifstream in(dir_ + ".log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PgCluster::PgCtl(const std::string& args) const {
  const std::string command =
      PgClusterAsOwner(std::string(kPgClusterBin) + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log " + args) +
      " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool PgCluster::Stop() { return PgCtl("-m fast -w -t 60 stop"); }

// restart takes the options of the run before (postmaster.opts), whether or not it still runs.
bool PgCluster::Start() { return PgCtl("-w -t 60 restart"); }

bool PgCluster::ListenAlsoOn(const std::string& address, const std::string& clients) {
  // The temporary stream closes at the end of this statement, so the new rule is on disk before
  // the restart reads it.
  std::ofstream(dir_ + "/data/pg_hba.conf", std::ios::app) << "host all all " << clients << " trust\n";
  // The options scripts/pg starts it with, and the address.
  return PgCtl("-w -t 60 -o \"-c listen_addresses=127.0.0.1," + address + " -c port=" + std::to_string(port_) +
               " -c unix_socket_directories=" + dir_ +
               "/sock -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200\" restart");
}

std::string PgCluster::Value(const std::string& dbname, const std::string& sql) const {
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + dbname + " connect_timeout=10";
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string value;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    if ((PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) || PQresultStatus(r) == PGRES_COMMAND_OK) {
      // The text is copied into value before PQclear frees the result it points into. A SQL NULL
      // gives "", as does a query without rows.
      value = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "ok";
    }
    PQclear(r);
  }
  // libpq requires PQfinish even after a failed connection.
  PQfinish(c);
  return value;
}

}  // namespace lm::server_test
