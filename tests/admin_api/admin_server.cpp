/*
 * Runs a real server process for a test and gives the test its own way into the same database.
 * Init writes the configuration and performs the --init run, Ready lets the test add its rows and
 * then starts the server, and Stop ends it so that Start can bring it up again on the same data.
 * The name in pg_db_ decides throughout between SQLite in the scratch directory and a private
 * PostgreSQL database.
 */
#include "admin_server.h"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "admin_client.h"

namespace lm::server_test {

// The socket paths are built from dir_, which must therefore stay declared before them in the
// class.
ServerUnderTest::ServerUnderTest()
    : admin_socket_((dir_.Path() / "admin.sock").string()), trade_socket_((dir_.Path() / "trade.sock").string()) {}

// The server and the test's own connection are let go before the database is dropped; FORCE ends
// sessions that are still open. With SQLite pg_db_ is empty and nothing is dropped.
ServerUnderTest::~ServerUnderTest() {
  Stop();
  db_.reset();
  if (!pg_db_.empty()) PgExec("DROP DATABASE IF EXISTS " + pg_db_ + " WITH (FORCE)");
}

std::string ServerUnderTest::WriteQuotes(const std::string& json) const {
  const std::filesystem::path quotes = dir_.Path() / "quotes.json";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(quotes) << json;
  return quotes.string();
}

void ServerUnderTest::Init(ConfigValues values, bool postgres, const std::string& pg_prefix) {
  values.emplace("admin_unix_socket_path", Quoted(admin_socket_));
  values.emplace("trade_unix_socket_path", Quoted(trade_socket_));
  if (postgres) {
    if (!db::testing::ReadPgInfo(&pg_)) {
      // No configuration is written and no init runs in this case, so a test has to look at
      // skipped_ before calling Ready.
      skipped_ = true;
      return;
    }
    // The process id keeps test programs running side by side apart; the drop clears a database
    // left under a reused id.
    pg_db_ = pg_prefix + std::to_string(getpid());
    PgExec("DROP DATABASE IF EXISTS " + pg_db_);
    PgExec("CREATE DATABASE " + pg_db_);
    // Plain assignment replaces database settings passed by the caller, unlike emplace above,
    // which keeps the caller's socket paths.
    values["db_driver"] = Quoted("PostgreSQL");
    values["db_server"] = Quoted(pg_.host);
    values["db_port"] = Quoted(pg_.port);
    values["db_uid"] = Quoted(pg_.user);
    values["db_name"] = Quoted(pg_db_);
  }
  config_ = WriteConfig(dir_.Path(), values);
  init_ = RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"}, dir_.Path(),
                    {{"LM_ADMIN_PASSWORD", kAdminPassword}});
}

bool ServerUnderTest::Start(const std::vector<std::string>& options) {
  if (init_.exit_code != 0) return false;
  // This releases the fixture's reference only; a test still holding the pointer from Db() keeps
  // the connection open.
  db_.reset();
  std::vector<std::string> args = {"--config", config_.string()};
  args.insert(args.end(), options.begin(), options.end());
  server_ = std::make_unique<RunningServer>(args, dir_.Path());
  return server_->WaitFor("init success, running\n");
}

::testing::AssertionResult ServerUnderTest::Ready() {
  if (init_.exit_code != 0) return ::testing::AssertionFailure() << "init: " << init_.out;
  std::string err;
  if (!Prepare(&err)) return ::testing::AssertionFailure() << "prepare: " << err;
  if (!Start()) return ::testing::AssertionFailure() << "start: " << (server_ ? server_->Output() : std::string());
  return ::testing::AssertionSuccess();
}

int ServerUnderTest::Stop(std::string* output) {
  if (!server_) return 0;
  server_->Signal(SIGTERM);
  const int status = server_->Wait();
  // The output has to be copied before reset destroys the process object that holds it.
  if (output) *output = server_->Output();
  server_.reset();
  return status;
}

std::shared_ptr<DBAccess> ServerUnderTest::Db(std::string* err) {
  if (db_) return db_;
  jotlog::Logger logger;
  db_ = pg_db_.empty() ? DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, err)
                       : DBAccess::UsePostgres(pg_.host, pg_.port, pg_.user, "", pg_db_, logger, err);
  return db_;
}

std::string ServerUnderTest::AdminToken() const { return AdminClient(admin_socket_).Login("admin", kAdminPassword); }

// Connects to the cluster's database pg_.dbname, not to pg_db_, because PostgreSQL cannot drop the
// database a session is connected to.
void ServerUnderTest::PgExec(const std::string& sql) const {
  const std::string conn = "host=" + pg_.host + " port=" + pg_.port + " user=" + pg_.user + " dbname=" + pg_.dbname;
  PGconn* c = PQconnectdb(conn.c_str());
  PQclear(PQexec(c, sql.c_str()));
  PQfinish(c);
}

bool AddGroup(DBAccess& db, const std::string& name, int mode, long backend_id, Group* group, std::string* err) {
  group->group_name = name;
  group->parent_group_id = 1;
  // The insert supplies group->id, which the trade mode row needs.
  if (!db.Insert(*group, err)) return false;
  TradeModeConfig config;
  config.group_id = group->id;
  config.mode = mode;
  config.backend_id = backend_id;
  config.server_id = -1;
  return db.Insert(config, err);
}

bool AddProxyGroup(DBAccess& db, Group* group, BackendAccount* account, std::string* err) {
  account->user_name = "8001";
  account->server_id = 1;
  account->server_name = "nowhere";
  return db.Insert(*account, err) && AddGroup(db, "proxy", 3 /* PROXY */, account->id, group, err);
}

// Writes the trader row alone; a login needs a User row as well.
bool AddTrader(DBAccess& db, const std::string& name, TraderType type, long group_id, Trader* trader,
               std::string* err) {
  trader->trader_name = name;
  trader->password = "x";
  trader->trader_type = type;
  trader->group_id = group_id;
  return db.Insert(*trader, err);
}

}  // namespace lm::server_test
