// The test PostgreSQL cluster as the CTest fixture hands it over (LM_PG_CONNINFO_FILE), and a
// private database on it for one test process.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace lm::dbtest {

// libpq keywords of the test cluster's connection string; empty when no cluster is named.
inline std::map<std::string, std::string> PgParams() {
  std::map<std::string, std::string> params;
  const char* file = std::getenv("LM_PG_CONNINFO_FILE");
  if (file == nullptr) return params;
  std::ifstream in(file);
  std::string conninfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    return params;
  }
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val) params[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return params;
}

// Drops and creates "<prefix>_<pid>" on the test cluster; returns its name, or "" when that
// failed. Callers create it once per process and let each test recreate its tables.
inline std::string CreatePgTestDatabase(const std::string& prefix) {
  auto p = PgParams();
  std::string db = prefix + "_" + std::to_string(getpid());
  std::string conninfo = "host=" + p["host"] + " port=" + p["port"] + " user=" + p["user"] + " dbname=" + p["dbname"];
  PGconn* admin = PQconnectdb(conninfo.c_str());
  PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + db).c_str()));
  PGresult* r = PQexec(admin, ("CREATE DATABASE " + db).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(admin);
  return ok ? db : std::string();
}

}  // namespace lm::dbtest
