#pragma once
// Opening the server's database connection from its settings.

#include <chrono>
#include <memory>
#include <string>

#include "db/db_access.h"
#include "db/db_hold.h"
#include "jotlog/jotlog.h"

namespace lm {

namespace db {

// The configuration keys that choose and reach the database.
struct DbSettings {
  std::string db_driver;  // "PostgreSQL" or "SQLite", case-sensitive
  std::string db_server;
  std::string db_port;
  std::string db_uid;
  std::string db_password;
  std::string db_name;  // for SQLite, the database file
  std::string db_unix_socket_directories;
  // PostgreSQL: what each session of a connection opened from these settings passes first (the
  // process's database hold, DatabaseHold::SessionGuard); not a configuration key.
  PgSessionGuard session_guard;
  // PostgreSQL: the bound of every wait of the connection (DBAccess::SetWaitBound); zero: none.
  // Not a configuration key.
  std::chrono::milliseconds wait_bound{0};
};

// Opens a connection by "db_driver". PostgreSQL goes through the socket
// directory when use_socket is set and a directory is configured, else through
// host and port. Returns null with the reason in err on failure.
std::shared_ptr<DBAccess> OpenDatabase(const DbSettings& settings, jotlog::Logger& logger, bool use_socket,
                                       std::string* err);

// Takes the process's hold on the database the settings name, reached as OpenDatabase reaches
// it (see DatabaseHold), into *hold. True with no hold for a driver OpenDatabase refuses (it
// reports that); false with err when another process holds the database or it cannot be held.
bool HoldDatabase(const DbSettings& settings, jotlog::Logger& logger, bool use_socket,
                  std::unique_ptr<DatabaseHold>* hold, std::string* err);

}  // namespace db

}  // namespace lm
