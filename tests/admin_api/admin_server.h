// One lm_server under test for the admin end-to-end tests: a scratch directory with its
// configuration (admin and trade sockets inside it), the --init run, the running server, and
// its database on SQLite or on a private database of the CTest PostgreSQL cluster.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/service_tables.h"
#include "db_tables/db_test_database.h"
#include "db_tables/user_tables.h"
#include "server_process.h"

namespace lm::server_test {

inline constexpr char kAdminPassword[] = "Adm1n-secret-pw";

// Mock quotes of SHFE.rb2301 with a spread and limits, for SIM fills.
inline constexpr char kRb2301Quotes[] =
    R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
    R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";

class ServerUnderTest {
 public:
  ServerUnderTest();
  virtual ~ServerUnderTest();  // stops the server, drops the PostgreSQL database
  ServerUnderTest(const ServerUnderTest&) = delete;
  ServerUnderTest& operator=(const ServerUnderTest&) = delete;

  // Writes dir/quotes.json; its path.
  std::string WriteQuotes(const std::string& json) const;

  // Writes the configuration (values, and the two sockets unless values name them) and runs
  // --init with the admin "admin" and kAdminPassword. With postgres the data lives in a fresh
  // database named pg_prefix + pid, or skipped_ is set when the test has no cluster.
  void Init(ConfigValues values, bool postgres = false, const std::string& pg_prefix = "lm_admin_test_");

  // Starts the server on the stored configuration (closing the test's own connection first);
  // false when the init failed or the server did not come up.
  bool Start(const std::vector<std::string>& options = {});
  // The test's rows, written between the init and the start.
  virtual bool Prepare(std::string* /*err*/) { return true; }
  // The init succeeded, Prepare wrote its rows and the server came up.
  ::testing::AssertionResult Ready();
  // SIGTERM and wait; the exit status (0 when nothing runs), the output in *output.
  int Stop(std::string* output = nullptr);

  // The test's own connection to the server's database, opened on first use.
  std::shared_ptr<DBAccess> Db(std::string* err);
  void CloseDb() { db_.reset(); }

  // A token of the admin, "" when refused.
  std::string AdminToken() const;

  const std::string& socket() const { return admin_socket_; }

  bool skipped_ = false;
  ScratchDir dir_;
  std::string admin_socket_;
  std::string trade_socket_;
  std::filesystem::path config_;
  RunResult init_;
  std::unique_ptr<RunningServer> server_;
  std::string pg_db_;
  db::testing::PgInfo pg_;
  std::shared_ptr<DBAccess> db_;

 private:
  void PgExec(const std::string& sql) const;
};

// Rows written before the server starts. A group under the root with its trade mode (0 INHERIT
// .. 4 REAL; backend_id for PROXY).
bool AddGroup(DBAccess& db, const std::string& name, int mode, long backend_id, Group* group, std::string* err);
// The group "proxy" trading through the backend account "8001".
bool AddProxyGroup(DBAccess& db, Group* group, BackendAccount* account, std::string* err);
// A trader of the group with password "x".
bool AddTrader(DBAccess& db, const std::string& name, TraderType type, long group_id, Trader* trader, std::string* err);

}  // namespace lm::server_test
