// lm_server started for real: its command line, its database initialisation on SQLite and
// PostgreSQL, a run stopped by a signal (a start waiting for a table's lock too), and what it
// leaves on disk.
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "db_tables/db_test_database.h"
#include "server_process.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

// One distinctive value for all tests, so that output, logs and database can be searched for a
// leak of it.
constexpr char kPassword[] = "Adm1n-secret-pw";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The permission bits alone, without file type or set-id bits. A missing file gives -1, which
// equals no expected mode.
int Mode(const fs::path& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Runs each command line in the same empty scratch directory and compares the exit status and
// parts of the output.
TEST(ServerCommandLine, VersionHelpAndMissingConfiguration) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;
  };
  // out holds texts that must each appear somewhere in the output. The help case names the options
  // one by one, so that losing one from the help text fails the test.
  const std::vector<Case> cases = {
      {{"-v"}, 0, {"08ff71a\n"}},
      {{"--version"}, 0, {"08ff71a\n"}},
      {{"-h", "-v"}, 0, {"Allowed options", "--help", "--version", "--yes", "--init", "--log_replay", "--config",
                         "--adminid", "--adminpwd"}},
      {{}, 1, {"load config file fail\n"}},
      {{"--config", (dir.Path() / "absent.json").string()}, 1, {"load config file fail\n"}},
      {{"--no_such_option"}, 1, {"Allowed options"}},
  };
  for (const auto& c : cases) {
    const RunResult r = RunServer(c.args, dir.Path());
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << joined << r.out;
    for (const auto& text : c.out) EXPECT_TRUE(Contains(r.out, text)) << joined << ": " << r.out;
    // The search above would also accept extra output; for a plain -v the version line must be all
    // there is.
    if (c.args == std::vector<std::string>{"-v"}) {
      EXPECT_EQ(r.out, "08ff71a\n");
    }
    if (Contains(joined, "-h")) {
      EXPECT_FALSE(Contains(r.out, "08ff71a")) << "help wins over version";
    }
  }
  // The cases share one directory, so this one check after the loop covers them all.
  EXPECT_FALSE(fs::exists(dir.Path() / "logs")) << "no log folder before a configuration is read";
}

// A database that is not opened is a start that failed: status 1, as for every other cause.
TEST(ServerCommandLine, UnknownDatabaseDriverStopsCleanly) {
  // Two names that differ from the accepted ones only in case, and one that is not supported at
  // all. Each gets its own directory, so the cleanup record found below comes from its own run.
  for (const std::string driver : {"sqlite", "postgresql", "MySQL"}) {
    ScratchDir dir;
    const fs::path config = WriteConfig(dir.Path(), {{"db_driver", Quoted(driver)}});
    const RunResult r = RunServer({"--config", config.string()}, dir.Path());
    EXPECT_EQ(r.exit_code, 1) << driver << r.out;
    EXPECT_TRUE(Contains(r.out, "连接数据库失败, 原因:配置文件中 db_driver 必须是 SQLite 或 PostgreSQL (大小写敏感)"))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "init success")) << r.out;
    // The log is already open when the driver is refused, so the run must still pass through its
    // cleanup and leave that record.
    bool cleaned = false;
    for (const auto& line : LogLines(dir.Path())) cleaned |= Contains(line, "cleanup finished");
    EXPECT_TRUE(cleaned) << driver;
  }
}

// Initialises a new SQLite file, then checks the seeded rows, the file modes and that neither
// password reaches the log. A second init on the same file must replace the first administrator.
TEST(ServerInit, SqliteSchemaSeedAndMaskedSecrets) {
  ScratchDir dir;
  // SQLite needs no password; this one is set only so that the log can be searched for it.
  const fs::path config = WriteConfig(dir.Path(), {{"db_password", Quoted("db-secret-pw")}});
  const RunResult r = RunServer({"--config", config.string(), "--init", "--yes", "--adminid", "admin",
                                 "--adminpwd=" + std::string(kPassword)},
                                dir.Path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "初始化数据库成功完成")) << r.out;
  EXPECT_FALSE(Contains(r.out, kPassword));
  const fs::path db = dir.Path() / "lm.db";
  // Tables named sqlite_ belong to SQLite itself and are not part of the schema.
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), 40);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [Role]"), 7);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [Group] WHERE group_name='ROOT'"), 1);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [User] WHERE user_name='admin'"), 1);
  // A query that fails gives -1, not 0, so a missing table or column cannot pass as "password not
  // found".
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [User] WHERE password LIKE '%" + std::string(kPassword) + "%'"), 0);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [User] u JOIN [Role] r ON u.role_id = r.id "
                            "WHERE r.role_name='系统管理员'"),
            1);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [TradeModeConfig] WHERE group_id=1 AND mode=1"), 1);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [Channel] WHERE title='系统管理'"), 1);

  // Owner-only files and folders; no secret in the log.
  EXPECT_EQ(Mode(db), 0600);
  EXPECT_EQ(Mode(dir.Path() / "logs"), 0700);
  bool start_record = false;
  // Covers every entry, journals included. Folders need the execute bit to be entered, hence 0700
  // beside 0600.
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path() / "logs")) {
    EXPECT_EQ(Mode(entry.path()), entry.is_directory() ? 0700 : 0600) << entry.path();
  }
  for (const auto& line : LogLines(dir.Path())) {
    EXPECT_FALSE(Contains(line, kPassword)) << line;
    EXPECT_FALSE(Contains(line, "db-secret-pw")) << line;
    // The start record carries the command line and the configuration, the places where a secret
    // would show up. The mask must stand in it, which proves that the argument was logged and
    // hidden, not just left out.
    if (Contains(line, "\"msg\":\"process start\"")) {
      start_record = true;
      EXPECT_TRUE(Contains(line, "\"product\":\"lm_server\"")) << line;
      EXPECT_TRUE(Contains(line, "--adminpwd=******")) << line;
      EXPECT_TRUE(Contains(line, "\"config\":{")) << line;
    }
  }
  // Without this the checks inside the loop would pass unnoticed if no start record existed.
  EXPECT_TRUE(start_record);

  // Again on a database that holds data: only the seed is left.
  const RunResult again = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "root2"}, dir.Path(),
                                    {{"LM_ADMIN_PASSWORD", kPassword}});
  ASSERT_EQ(again.exit_code, 0) << again.out;
  // One user in all, and it is root2: the admin of the first init is gone.
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [User]"), 1);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [User] WHERE user_name='root2'"), 1);
}

// Walks through the ways to give the administrator's password, and the refusals, in one directory.
// The database file must stay absent until the last run, the only one that is confirmed.
TEST(ServerInit, AdministratorPasswordSourcesAndRefusals) {
  ScratchDir dir;
  const fs::path config = WriteConfig(dir.Path());
  const fs::path db = dir.Path() / "lm.db";
  // Has no -y, so runs built from it reach the confirmation prompt.
  const std::vector<std::string> base = {"--config", config.string(), "--init", "--adminid", "admin"};

  // No password anywhere: refused with status 1, nothing created.
  RunResult r = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "系统初始化时需要提供管理员ID和密码")) << r.out;
  // No file at all shows that the refusal comes before the database is opened for writing.
  EXPECT_FALSE(fs::exists(db));
  // The reverse case: a password but no administrator id.
  r = RunServer({"--config", config.string(), "--init", "-y", "--adminpwd", kPassword}, dir.Path());
  EXPECT_EQ(r.exit_code, 1) << r.out;

  // Declined at the prompt (an answer "n", an empty line): status 0, no change; the prompt
  // shows masks in place of both passwords. (End of input is no answer: ServerExit.)
  for (const std::string answer : {"n\n", "\n"}) {
    // The password comes from the environment here, so the standard input holds nothing but the
    // answer.
    r = RunServer(base, dir.Path(), {{"LM_ADMIN_PASSWORD", kPassword}}, answer);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "是否确认?[Y/N]:")) << r.out;
    EXPECT_TRUE(Contains(r.out, "系统管理员密码:******")) << r.out;
    EXPECT_FALSE(Contains(r.out, kPassword)) << r.out;
    EXPECT_FALSE(fs::exists(db));
  }

  // The password from standard input ("-"), then the confirmation.
  std::vector<std::string> args = base;
  args.push_back("--adminpwd");
  args.push_back("-");
  // The first line is the password and the rest, "y" without a newline, is the confirmation: the
  // end of input completes that answer.
  r = RunServer(args, dir.Path(), {}, std::string(kPassword) + "\ny");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "初始化数据库成功完成")) << r.out;
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [User] WHERE user_name='admin'"), 1);
  // The log folder is shared by all runs above, so this covers the refused and declined ones as
  // well.
  for (const auto& line : LogLines(dir.Path())) EXPECT_FALSE(Contains(line, kPassword)) << line;
}

// An init that fails says so in its exit status too (scripts and operators read both).
TEST(ServerInit, AFailedInitExitsNonZero) {
  ScratchDir dir;
  // SQLite cannot open a folder as a database file, so the run gets past its arguments and the
  // password and fails at the connection.
  fs::create_directories(dir.Path() / "a_folder");
  const fs::path config = WriteConfig(dir.Path(), {{"db_name", Quoted((dir.Path() / "a_folder").string())}});
  const RunResult r = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                                {{"LM_ADMIN_PASSWORD", kPassword}});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "连接数据库失败")) << r.out;
  EXPECT_FALSE(Contains(r.out, "初始化数据库成功完成")) << r.out;
}

// Every start or init that does not do its job exits non-zero with its reason on the console,
// so that a supervisor restarts it and a script that runs it knows.
TEST(ServerExit, EveryStartOrInitThatDoesNotDoItsJobExitsNonZero) {
  // One failing start: the configuration values it changes, how it is run and the reason the
  // console must show.
  struct Case {
    const char* what;
    ConfigValues values;
    bool init;           // --init without --yes
    std::string answer;  // the confirmation's input
    uint64_t file_size_limit;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a db_name that cannot be opened (a folder)", {{"db_name", "FOLDER"}}, false, "", 0,
       "连接数据库失败, 原因:unable to open database file"},
      {"--init whose confirmation meets the end of input", {}, true, "", 0, "没有得到确认 (输入已结束)"},
      // The lock files' process ids fit; the run's first journal unit does not.
      {"a journal that cannot be written at the run's start", {}, false, "", 16, "日志写入失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The path of the scratch directory is known only here, so the table's "FOLDER" is a marker
    // that is replaced by a real folder's path.
    ConfigValues values = c.values;
    if (values.count("db_name")) {
      fs::create_directories(dir.Path() / "a_folder");
      values["db_name"] = Quoted((dir.Path() / "a_folder").string());
    }
    const fs::path config = WriteConfig(dir.Path(), values);
    std::vector<std::string> args = {"--config", config.string()};
    if (c.init) args.insert(args.end(), {"--init", "--adminid", "admin"});
    int exit_code = -1;
    std::string out;
    // The limited run needs a database that is already set up, so an init without a limit goes
    // first; what then fails is the journal. Only RunningServer can pass a file size limit to the
    // child.
    if (c.file_size_limit > 0) {
      ASSERT_EQ(RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                          {{"LM_ADMIN_PASSWORD", kPassword}})
                    .exit_code,
                0);
      RunningServer server(args, dir.Path(), c.file_size_limit);
      exit_code = server.Wait();
      out = server.Output();
    } else {
      const RunResult r = RunServer(args, dir.Path(), {{"LM_ADMIN_PASSWORD", kPassword}}, c.answer);
      exit_code = r.exit_code;
      out = r.out;
    }
    // Exactly 1 also rules out a hang (-2) and a death by signal (-1), which Wait would report for
    // the limited run.
    EXPECT_EQ(exit_code, 1) << out;
    EXPECT_TRUE(Contains(out, c.reason)) << out;
    EXPECT_FALSE(Contains(out, "init success")) << out;
    EXPECT_FALSE(Contains(out, "初始化数据库成功完成")) << out;
    // Without a confirmation the init must not have created the database.
    if (c.init) {
      EXPECT_FALSE(fs::exists(dir.Path() / "lm.db"));
    }
  }
}

// Starts the server three times on one database, each time ending it with a different signal, and
// then reads the records that all runs left in the shared log folder.
TEST(ServerRun, StartsAndStopsOnSignals) {
  ScratchDir dir;
  const fs::path config = WriteConfig(dir.Path());
  ASSERT_EQ(RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                      {{"LM_ADMIN_PASSWORD", kPassword}})
                .exit_code,
            0);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    RunningServer server({"--config", config.string()}, dir.Path());
    // The signal is sent only after the server has announced itself, so this tests the stop of a
    // running server and not of one still starting.
    ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
    server.Signal(sig);
    // Zero means the signal was handled and the program ended by itself; a death by the signal
    // would give -1.
    EXPECT_EQ(server.Wait(), 0) << sig << server.Output();
  }
  int catches = 0;
  int cleanups = 0;
  for (const auto& line : LogLines(dir.Path())) {
    catches += Contains(line, "\"msg\":\"main_server catch\"");
    cleanups += Contains(line, "\"msg\":\"cleanup finished\"");
  }
  // One catch for each signal sent. Cleanups are only bounded from below, because the init run may
  // write one too.
  EXPECT_EQ(catches, 3);
  EXPECT_GE(cleanups, 3);
  // The first run opened today trading and stored it.
  EXPECT_EQ(SqliteCount(dir.Path() / "lm.db", "SELECT count(*) FROM [FrontCoreStatus] WHERE status='TRADING'"), 1);
}

// A database the version before the query indexes made (its own statements, kept in testdata),
// holding rows of an earlier day: a start builds the indexes over them, keeps the rows and
// serves.
TEST(ServerRun, AStartBuildsTheQueryIndexesOnAnEarlierVersionsDatabase) {
  ScratchDir dir;
  const fs::path config = WriteConfig(dir.Path());
  const fs::path db = dir.Path() / "lm.db";
  {
    std::ifstream in(std::string(LM_SOURCE_DIR) + "/server/db_tables/testdata/schema_before_query_indexes.sqlite.sql");
    ASSERT_TRUE(in);
    const std::string ddl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sqlite3* conn = nullptr;
    // sqlite3_open creates the file. The tables come from the stored statements and not from
    // --init, which would make the current schema.
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    // The script and the rows go to sqlite3_exec as one text, which runs the statements in turn
    // and stops at the first error. index is an SQL keyword, hence the brackets.
    const std::string rows = ddl +
                             "INSERT INTO [OrderLog] (trading_day, user_key, order_id, [index]) VALUES "
                             "(20240102, 'u1', 'o1', 1), (20240102, 'u2', 'o2', 1);"
                             "INSERT INTO [TradeLog] (trading_day, user_key, exchange_trade_id, [index]) VALUES "
                             "(20240102, 'u1', 't1', 2);";
    char* message = nullptr;
    // message stays null on success, and a null char pointer must not be streamed.
    EXPECT_EQ(sqlite3_exec(conn, rows.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(conn);
  }
  auto indexes = [&] {
    return SqliteCount(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                           "('OrderLog_day_user_index', 'TradeLog_day_user_index', 'AccountSnap_day_type_user', "
                           "'PositionSnap_day_type_user')");
  };
  // None of the four may exist beforehand; otherwise the count of 4 after the run would not show
  // that the start built them.
  ASSERT_EQ(indexes(), 0);
  RunningServer server({"--config", config.string()}, dir.Path());
  ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
  server.Signal(SIGTERM);
  // The rows and indexes are counted after the server has ended, when its work on the file is
  // complete.
  EXPECT_EQ(server.Wait(), 0) << server.Output();
  EXPECT_EQ(indexes(), 4);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [OrderLog] WHERE trading_day = 20240102"), 2);
  // Looks at a stored value too, not only at the number of rows.
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM [TradeLog] WHERE trading_day = 20240102 AND [index] = 2"), 1);
}

// Without a journal the server could not bring back what it tells clients: it does not start.
TEST(ServerRun, NoJournalNoStart) {
  ScratchDir dir;
  // A plain file in the place of a parent folder: nothing can be created below it, even by root,
  // whom file permissions would not stop.
  std::ofstream(dir.Path() / "not_a_folder") << "x";
  const fs::path config = WriteConfig(dir.Path(), {{"log_file_path", Quoted((dir.Path() / "not_a_folder" / "logs").string())}});
  const RunResult run = RunServer({"--config", config.string()}, dir.Path());
  EXPECT_NE(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out.find("init success"), std::string::npos) << run.out;
  // Writes the same config.json again without the log path from above, so the journal_sync value
  // is the only thing changed from the defaults.
  const fs::path bad_sync = WriteConfig(dir.Path(), {{"journal_sync", Quoted("sometimes")}});
  EXPECT_NE(RunServer({"--config", bad_sync.string()}, dir.Path()).exit_code, 0);
}

// Two runs, an init and a server, write into one log folder with compression on. After the stop
// each must have left a whole archive and a journal.
TEST(ServerRun, CompressedLogIsCompleteAfterStop) {
  ScratchDir dir;
  const fs::path config = WriteConfig(dir.Path(), {{"log_compressed", "true"}});
  ASSERT_EQ(RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                      {{"LM_ADMIN_PASSWORD", kPassword}})
                .exit_code,
            0);
  RunningServer server({"--config", config.string()}, dir.Path());
  ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Output();
  int xz = 0;
  int journals = 0;
  int server_journals = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "logs")) {
    const std::string name = e.path().filename().string();
    // The suffix has 7 characters, so a longer name has something in front of it.
    if (name.size() > 7 && name.ends_with(".log.xz")) {
      ++xz;
      // xz -t decodes the archive without writing it and fails on one that was cut short, as it
      // would be if the process ended before finishing the stream.
      const std::string cmd = "xz -t '" + e.path().string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    }
    if (name.ends_with(".journal")) {
      ++journals;
      std::ifstream in(e.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The server's run journals its day; the init process has no front core.
      if (Contains(text, "trading day ready")) {
        ++server_journals;
        EXPECT_TRUE(Contains(text, "start_set_status_log_replay")) << name;
        // The start record is an ordinary log record and must not get into the journal.
        EXPECT_FALSE(Contains(text, "process start")) << "only journal records in " << name;
      }
      EXPECT_EQ(Mode(e.path()), 0600);
    }
  }
  // One archive and one journal each for the init and the server. The last count also proves that
  // the checks on the journal's content ran.
  EXPECT_EQ(xz, 2);
  EXPECT_EQ(journals, 2);
  EXPECT_EQ(server_journals, 1);
}

// ---- PostgreSQL (the CTest cluster fixture) ----

std::string PgConn(const db::testing::PgInfo& p, const std::string& db) {
  // The values are not quoted, so none of them may hold a blank.
  return "host=" + p.host + " port=" + p.port + " user=" + p.user + " dbname=" + db;
}

// Opens a connection for each call, so it sees only what other sessions have committed. It also
// runs commands such as CREATE DATABASE: these return no row and so give -1, which their callers
// ignore.
long PgCount(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  long value = -1;
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) value = std::atol(PQgetvalue(r, 0, 0));
  PQclear(r);
  PQfinish(conn);
  return value;
}

// The configuration in dir of a server on db, a database of the test cluster made afresh.
fs::path PgServerConfig(const db::testing::PgInfo& p, const std::string& db, const fs::path& dir) {
  // Both commands run from the cluster's own database, since a session cannot drop the one it is
  // connected to. The name is not quoted and is folded to lower case, while dbname in a connection
  // is not, so db must be in lower case.
  PgCount(PgConn(p, p.dbname), "DROP DATABASE IF EXISTS " + db);
  PgCount(PgConn(p, p.dbname), "CREATE DATABASE " + db);
  return WriteConfig(dir, {{"db_driver", Quoted("PostgreSQL")},
                           {"db_server", Quoted(p.host)},
                           {"db_port", Quoted(p.port)},
                           {"db_uid", Quoted(p.user)},
                           {"db_name", Quoted(db)}});
}

// The PostgreSQL counterpart of the SQLite init test, followed by a start and stop on the database
// it made.
TEST(ServerInitPostgres, SchemaSeedAndRun) {
  db::testing::PgInfo p;
  if (!db::testing::ReadPgInfo(&p)) GTEST_SKIP() << "no PostgreSQL cluster";
  // The pid keeps test processes that share the cluster from dropping each other's database.
  const std::string db = "lm_server_test_" + std::to_string(getpid());
  ScratchDir dir;
  const fs::path config = PgServerConfig(p, db, dir.Path());
  const RunResult r = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                                {{"LM_ADMIN_PASSWORD", kPassword}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "初始化数据库成功完成")) << r.out;
  const std::string conn = PgConn(p, db);
  // The 40 tables of the schema, and the hold's record of who holds the database.
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM information_schema.tables WHERE table_schema='public' AND "
                          "table_name <> 'HoldRecord'"),
            40);
  // The init has ended, so its hold must be marked as given up.
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"HoldRecord\" WHERE stopped"), 1);
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"Role\""), 7);
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"Group\" WHERE group_name='ROOT'"), 1);
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"User\" WHERE user_name='admin'"), 1);
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"TradeModeConfig\" WHERE group_id=1 AND mode=1"), 1);
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"Channel\" WHERE title='系统管理'"), 1);

  const RunResult refused =
      RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path());
  // An init without a password is refused here too, and the start that follows shows that the
  // database is still usable.
  EXPECT_EQ(refused.exit_code, 1) << refused.out;

  RunningServer server({"--config", config.string()}, dir.Path());
  ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Output();
  EXPECT_EQ(PgCount(conn, "SELECT count(*) FROM \"FrontCoreStatus\" WHERE status='TRADING'"), 1);
  // FORCE ends sessions that are still connected, which would otherwise make the drop fail.
  PgCount(PgConn(p, p.dbname), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

// A start beside another session that holds ROW EXCLUSIVE on "TradeLog" (a writer in a long
// transaction): with every index there it finds them in the catalog, takes no lock on the table
// and runs; with an index to build it waits for the lock, and a SIGTERM ends it then, while the
// lock is still held; once the lock is gone, the next start builds the index and runs.
TEST(ServerStartPostgres, BesideAHeldTableLockItRunsOrObeysAStop) {
  db::testing::PgInfo p;
  if (!db::testing::ReadPgInfo(&p)) GTEST_SKIP() << "no PostgreSQL cluster";
  const std::string db = "lm_server_lock_test_" + std::to_string(getpid());
  ScratchDir dir;
  const fs::path config = PgServerConfig(p, db, dir.Path());
  const RunResult init = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                                   {{"LM_ADMIN_PASSWORD", kPassword}});
  ASSERT_EQ(init.exit_code, 0) << init.out;
  const std::string conn = PgConn(p, db);
  const std::string index = "SELECT count(*) FROM pg_class WHERE relname = 'TradeLog_day_user_index'";
  // The init must have built the index, or the first start below would have to wait for the lock.
  ASSERT_EQ(PgCount(conn, index), 1);
  // A table lock lasts until its transaction ends, so the writer needs one connection kept open
  // through the test; PgCount closes its own after each call.
  PGconn* writer = PQconnectdb(conn.c_str());
  // True only for a command that returns no rows, such as BEGIN, LOCK or DROP.
  auto run = [writer](const std::string& sql) {
    PGresult* r = PQexec(writer, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
  };
  // The lock that INSERT and UPDATE take. It goes together with other readers and writers, but
  // conflicts with the SHARE lock of a plain CREATE INDEX.
  const std::string lock = R"(LOCK TABLE "TradeLog" IN ROW EXCLUSIVE MODE)";
  ASSERT_TRUE(run("BEGIN") && run(lock)) << PQerrorMessage(writer);
  {
    RunningServer server({"--config", config.string()}, dir.Path());
    EXPECT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
  }

  // The COMMIT frees the table. The DROP INDEX then runs in its own transaction and is committed
  // before the lock is taken again, so the next server finds the index missing.
  ASSERT_TRUE(run("COMMIT") && run(R"(DROP INDEX "TradeLog_day_user_index")")) << PQerrorMessage(writer);
  ASSERT_TRUE(run("BEGIN") && run(lock)) << PQerrorMessage(writer);
  {
    RunningServer server({"--config", config.string()}, dir.Path());
    // Looks for a lock request on the table that is not granted yet, made by this very server: its
    // pid is in the application name, and the blank after it keeps pid 12 from matching 123. The
    // inner quotes preserve the table name's capitals.
    const std::string waiting =
        "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT l.granted "
        "AND l.relation = '\"TradeLog\"'::regclass AND a.application_name LIKE 'lm_server " +
        std::to_string(server.Pid()) + " %'";
    bool waits = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Wait does two jobs here: it spaces the queries by 50 ms while draining the output, and -2
    // tells that the server still runs. If the server ends early the loop stops with waits false,
    // and the assertion shows its output.
    while (!waits && std::chrono::steady_clock::now() < deadline && server.Wait(std::chrono::milliseconds(50)) == -2) {
      waits = PgCount(conn, waiting) > 0;
    }
    ASSERT_TRUE(waits) << server.Output();
    server.Signal(SIGTERM);
    // The writer still holds its lock, so the server can only have ended by giving up its wait.
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    // A stop during the wait is neither a completed start nor a failed upgrade, so neither message
    // may appear.
    EXPECT_FALSE(Contains(server.Output(), "init success, running")) << server.Output();
    EXPECT_FALSE(Contains(server.Output(), "升级数据库表失败")) << server.Output();
  }
  // Still held: the stop did not wait for it.
  EXPECT_EQ(
      PgCount(conn, "SELECT count(*) FROM pg_locks WHERE granted AND relation = '\"TradeLog\"'::regclass AND pid = " +
                        std::to_string(PQbackendPID(writer))),
      1);
  // Releases the lock, so that the last start can build the index.
  ASSERT_TRUE(run("ROLLBACK")) << PQerrorMessage(writer);
  PQfinish(writer);
  {
    RunningServer server({"--config", config.string()}, dir.Path());
    EXPECT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
  }
  // The index was dropped above, so finding it again shows that this last start built it.
  EXPECT_EQ(PgCount(conn, index), 1);
  PgCount(PgConn(p, p.dbname), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

}  // namespace
}  // namespace lm::server_test
