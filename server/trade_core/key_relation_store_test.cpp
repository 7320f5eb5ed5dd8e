#include "trade_core/key_relation_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "db/postgres_adaptor.h"
#include "db_tables/db_test_database.h"

namespace lm {
namespace {

// The relation writer's connection reaches the database the server's own connections reach, the
// same way: through the socket directory when one is configured, whatever the TCP port says (a
// writer that went by host and port would leave every row in its write-ahead file).
TEST(RelationWriterConnection, ReachesPostgresThroughTheSocketDirectoryWithTcpClosed) {
  db::testing::PgInfo info;
  ASSERT_TRUE(db::testing::ReadPgInfo(&info));
  // The socket form passes no port; libpq takes the cluster's (its socket file's name) from PGPORT.
  setenv("PGPORT", info.port.c_str(), 1);
  db::DbSettings settings;
  settings.db_driver = "PostgreSQL";
  settings.db_server = info.host;
  settings.db_port = "1";
  settings.db_uid = info.user;
  settings.db_name = info.dbname;
  settings.db_unix_socket_directories = info.socket_dir;
  jotlog::Logger logger;
  auto db = RelationWriter::Opening(settings, logger)();
  ASSERT_NE(db, nullptr);
  ASSERT_NE(db->pg, nullptr);
  EXPECT_EQ(std::string(PQhost(db->pg->conn)), info.socket_dir);
}

}  // namespace
}  // namespace lm
