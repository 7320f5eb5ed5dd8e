// The C handles of the two database libraries, declared without their headers: the
// statement builders and the adaptors' interfaces only pass them along. Only files that
// call the libraries include <libpq-fe.h> or <sqlite3.h>.
#pragma once

extern "C" {
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef struct sqlite3 sqlite3;
}

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

namespace db_detail {

// libpq's and SQLite's accessors that the adaptor templates need, out of line so that
// the library headers stay in the .cpp files.
int PgRowCount(const PGresult* res);
int PgFieldCount(const PGresult* res);
const char* PgValue(const PGresult* res, int row, int column);
bool PgIsNull(const PGresult* res, int row, int column);
void PgClear(PGresult* res);
long SqliteLastInsertId(sqlite3* db);

// The notices and warnings the server sends on conn (a column that already exists, a table
// that does not) go to logger, which must outlive conn, instead of libpq's standard error.
void PgNoticesToLog(PGconn* conn, jotlog::Logger* logger);

// The options every PostgreSQL connection of the process starts with: dates read as YYYY-MM-DD
// and texts as UTF-8 whatever the server's defaults are (and PGOPTIONS passed over, so that every
// connection resolves names alike).
inline constexpr char kPgSessionOptions[] = "-c DateStyle=ISO,YMD -c client_encoding=UTF8";

}  // namespace db_detail

}  // namespace lm
