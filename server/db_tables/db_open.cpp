#include "db_tables/db_open.h"

#include <utility>

#include "db_tables/settlement_tables.h"

namespace lm {

namespace db {

namespace {

// Where PostgreSQL is reached: through the socket directory when use_socket is set and one is
// configured (libpq's default port), else through host and port.
std::pair<std::string, std::string> PostgresAddress(const DbSettings& s, bool use_socket) {
  if (use_socket && !s.db_unix_socket_directories.empty()) return {s.db_unix_socket_directories, ""};
  return {s.db_server, s.db_port};
}

}  // namespace

std::shared_ptr<DBAccess> OpenDatabase(const DbSettings& s, jotlog::Logger& logger, bool use_socket,
                                       std::string* err) {
  if (s.db_driver == "SQLite") return DBAccess::UseSqlite(s.db_name, logger, err);
  if (s.db_driver == "PostgreSQL") {
    const auto [host, port] = PostgresAddress(s, use_socket);
    auto db = DBAccess::UsePostgres(host, port, s.db_uid, s.db_password, s.db_name, logger, err, s.session_guard);
    if (db) db->SetWaitBound(s.wait_bound);
    return db;
  }
  if (err) *err = "配置文件中 db_driver 必须是 SQLite 或 PostgreSQL (大小写敏感)";
  return nullptr;
}

bool HoldDatabase(const DbSettings& s, jotlog::Logger& logger, bool use_socket, std::unique_ptr<DatabaseHold>* hold,
                  std::string* err) {
  if (s.db_driver == "SQLite") {
    *hold = DatabaseHold::OnSqlite(s.db_name, err);
  } else if (s.db_driver == "PostgreSQL") {
    const auto [host, port] = PostgresAddress(s, use_socket);
    // Keyed on the schema where the server's tables are (the first of them stands for all).
    *hold = DatabaseHold::OnPostgres(host, port, s.db_uid, s.db_password, s.db_name, SysConfig::TABLENAME, logger, err);
  } else {
    return true;
  }
  return *hold != nullptr;
}

}  // namespace db

}  // namespace lm
