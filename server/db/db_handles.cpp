/*
 * Forwards result reading and row ids to libpq and SQLite, and routes a connection's server
 * notices through a callback into the logger given for it.
 */
#include "db/db_handles.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "jotlog/jotlog.h"

namespace lm {

namespace db_detail {

int PgRowCount(const PGresult* res) { return PQntuples(res); }
int PgFieldCount(const PGresult* res) { return PQnfields(res); }
// The pointer belongs to res and dies with PgClear; an SQL null reads as "" here, so only PgIsNull
// tells them apart.
const char* PgValue(const PGresult* res, int row, int column) { return PQgetvalue(res, row, column); }
bool PgIsNull(const PGresult* res, int row, int column) { return PQgetisnull(res, row, column) != 0; }
void PgClear(PGresult* res) { PQclear(res); }
long SqliteLastInsertId(sqlite3* db) { return static_cast<long>(sqlite3_last_insert_rowid(db)); }

namespace {

void NoticeToLog(void* arg, const PGresult* res) {
  auto* logger = static_cast<jotlog::Logger*>(arg);
  // The nonlocalized severity stays "WARNING" whatever the server's message language; it is null
  // when the server sends none, hence the checks below.
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  std::string text = PQresultErrorMessage(res);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  logger->With("severity", std::string(severity ? severity : "")).With("notice", text);
  if (severity && std::strcmp(severity, "WARNING") == 0) {
    logger->Warning("postgresql notice");
  } else {
    logger->Info("postgresql notice");
  }
}

}  // namespace

void PgNoticesToLog(PGconn* conn, jotlog::Logger* logger) { PQsetNoticeReceiver(conn, &NoticeToLog, logger); }

}  // namespace db_detail

}  // namespace lm
