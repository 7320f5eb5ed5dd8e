#include "db/db_handles.h"

#include <libpq-fe.h>
#include <sqlite3.h>

namespace lm {

namespace db_detail {

int PgRowCount(const PGresult* res) { return PQntuples(res); }
int PgFieldCount(const PGresult* res) { return PQnfields(res); }
const char* PgValue(const PGresult* res, int row, int column) { return PQgetvalue(res, row, column); }
void PgClear(PGresult* res) { PQclear(res); }
long SqliteLastInsertId(sqlite3* db) { return static_cast<long>(sqlite3_last_insert_rowid(db)); }

}  // namespace db_detail

}  // namespace lm
