#include "db_tables/db_open.h"

namespace lm {

namespace db {

std::shared_ptr<DBAccess> OpenDatabase(const DbSettings& s, jotlog::Logger& logger, bool use_socket,
                                       std::string* err) {
  if (s.db_driver == "SQLite") return DBAccess::UseSqlite(s.db_name, logger, err);
  if (s.db_driver == "PostgreSQL") {
    if (use_socket && !s.db_unix_socket_directories.empty()) {
      return DBAccess::UsePostgres(s.db_unix_socket_directories, s.db_uid, s.db_password, s.db_name, logger, err);
    }
    return DBAccess::UsePostgres(s.db_server, s.db_port, s.db_uid, s.db_password, s.db_name, logger, err);
  }
  if (err) *err = "配置文件中 db_driver 必须是 SQLite 或 PostgreSQL (大小写敏感)";
  return nullptr;
}

}  // namespace db

}  // namespace lm
