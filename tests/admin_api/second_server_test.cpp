// A second lm_server (or --init) started on the data of a running one, on SQLite and on
// PostgreSQL: it is refused at once, naming what is held and by whom, whatever name it gives the
// database (a hard link too), whatever it shares (the log folder, the database, the data folder)
// and whatever was done to the first one's lock files, and changes nothing of the first one's
// files or database; the first server trades on, and after its
// kill -9 a restart (two started together: one runs) brings back everything its client was
// told. The database's notices stay off the operator's console. On PostgreSQL, a second server
// whose search path differs over the same tables is refused too; a first server whose hold's
// session was ended still keeps a second one out, one whose hold's connection a relay ended on
// the server's side only takes its hold again and trades on, and one whose database another
// server took while all its sessions were gone stops, saying why (while it stops, too). A second
// server in another pid namespace than the first's (either way round) is refused naming the
// first and ends none of its sessions.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "admin_client.h"
#include "admin_server.h"
#include "pg_relay.h"
#include "second_server.h"
#include "server_process.h"
#include "told_tree.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

TEST_P(SecondServer, IsRefusedAndChangesNothingAndTheFirstTradesOnThroughARestart) {
  WsClient client;
  std::string told;
  StartTrading(client, &told);
  if (HasFatalFailure()) return;

  // Stopped, the first server writes nothing: what the others do shows byte for byte.
  const std::string first = std::to_string(server_->Pid());
  server_->Signal(SIGSTOP);
  ASSERT_TRUE(WaitStopped(server_->Pid()));
  struct Case {
    const char* name;
    fs::path config;
    std::string held;
  };
  std::vector<Case> cases = {
      {"the same configuration", config_, "the log folder " + (dir_.Path() / "logs").string()},
      {"a log folder of its own on the same database", OwnLogFolderConfig(), HeldDatabase()},
      {"a database of its own in the same data folder",
       OwnLogFolderConfig("own_db", {{"db_driver", Quoted("SQLite")},
                                     {"db_name", Quoted((dir_.Path() / "own_db" / "lm.db").string())},
                                     {"app_data_path", Quoted((dir_.Path() / "data").string())}}),
       "the data folder " + (dir_.Path() / "data").string()},
      {"a data folder that is the first one's log folder",
       OwnLogFolderConfig("data_in_logs", {{"app_data_path", Quoted((dir_.Path() / "logs").string())}}),
       "the data folder " + (dir_.Path() / "logs").string()},
  };
  if (pg_db_.empty()) {
    // Every name of the first one's file, through its own log folder.
    fs::create_directories(dir_.Path() / "linked");
    fs::create_symlink(dir_.Path() / "lm.db", dir_.Path() / "linked" / "link.db");
    fs::create_hard_link(dir_.Path() / "lm.db", dir_.Path() / "linked" / "hard.db");
    const std::vector<std::pair<const char*, std::string>> names = {
        {"a symlink to the database file", (dir_.Path() / "linked" / "link.db").string()},
        {"a relative file: URI", "file:lm.db"},
        {"an absolute file: URI", "file:" + (dir_.Path() / "lm.db").string()},
    };
    for (size_t i = 0; i < names.size(); ++i) {
      cases.push_back({names[i].first,
                       OwnLogFolderConfig("name" + std::to_string(i), {{"db_name", Quoted(names[i].second)}}),
                       HeldDatabase()});
    }
    // A hard link is a name of its own, with a lock file of its own beside it.
    cases.push_back({"a hard link to the database file",
                     OwnLogFolderConfig("hard", {{"db_name", Quoted((dir_.Path() / "linked" / "hard.db").string())}}),
                     "the database " + (dir_.Path() / "linked" / "hard.db").string()});
  }
  // Whatever an operator does to the first one's lock files meanwhile ("stale" ones removed,
  // others put in their place), no second one gets in, and the refusal names the first.
  std::vector<fs::path> lock_files = {dir_.Path() / "logs" / "lm_server.lock",
                                      dir_.Path() / "data" / "lm_server.data.lock"};
  if (pg_db_.empty()) lock_files.push_back(dir_.Path() / "lm.db.lock");
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> done_to_lock_files = {
      {"the lock files as they are", [](const fs::path&) {}},
      {"the lock files removed", [](const fs::path& file) { fs::remove(file); }},
      {"the lock files replaced by ones naming another process", [](const fs::path& file) {
         fs::remove(file);
         std::ofstream(file) << "1\n";
       }},
  };
  for (const auto& [done, to] : done_to_lock_files) {
    SCOPED_TRACE(done);
    for (const fs::path& file : lock_files) to(file);
    const auto before = Kept();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string refusal = c.held + " is held by another process (pid " + first;
      for (const bool init : {false, true}) {
        std::vector<std::string> args = {"--config", c.config.string()};
        if (init) {
          args.insert(args.end(),
                      {"--init", "-y", "--adminid", "admin", "--adminpwd=" + std::string(kAdminPassword)});
        }
        RunningServer second(args, dir_.Path());
        EXPECT_EQ(second.Wait(), 1) << (init ? "init: " : "server: ") << second.Output();
        EXPECT_NE(second.Output().find(refusal), std::string::npos) << second.Output();
        EXPECT_EQ(second.Output().find(init ? kInitSucceeded : kRunning), std::string::npos) << second.Output();
      }
    }
    const auto after = Kept();
    for (const auto& [what, bytes] : after) {
      EXPECT_TRUE(before.count(what)) << what << " was written by another process";
      if (before.count(what)) {
        EXPECT_TRUE(before.at(what) == bytes) << what << " was changed by another process";
      }
    }
    EXPECT_EQ(after.size(), before.size());
  }
  server_->Signal(SIGCONT);

  // The first server goes on, and tells its client.
  DepositAndFill(client, &told, "500000", 1500000, "o2");
  if (HasFatalFailure()) return;
  const Seen before_kill = SeenOf(told, "u1");
  ASSERT_EQ(before_kill.trades.size(), 2u) << told;

  // kill -9, then two started together: one runs, the other is refused.
  server_->Signal(SIGKILL);
  server_->Wait();
  const std::string first_output = server_->Output();
  server_.reset();
  auto one = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
  auto other = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
  if (!one->WaitFor(kRunning)) std::swap(one, other);
  ASSERT_TRUE(one->WaitFor(kRunning)) << one->Output() << "\n----\n" << other->Output();
  EXPECT_EQ(other->Wait(), 1) << other->Output();
  EXPECT_NE(other->Output().find("the log folder " + (dir_.Path() / "logs").string() + " is held by another process"),
            std::string::npos)
      << other->Output();
  EXPECT_EQ(other->Output().find(kRunning), std::string::npos) << other->Output();

  // Everything told before the kill is there.
  WsClient again;
  std::string told_again;
  ASSERT_TRUE(again.Open(trade_socket_));
  ASSERT_TRUE(again.LogIn("模拟组", "u1", "Front123", &told_again)) << told_again;
  ASSERT_TRUE(PeekUntilSeen(again, &told_again, [&](const Seen& s) { return s.trades.size() >= 2; })) << told_again;
  const Seen restarted = SeenOf(told_again, "u1");
  EXPECT_EQ(restarted.deposit, before_kill.deposit);
  EXPECT_EQ(restarted.trades, before_kill.trades);
  EXPECT_EQ(restarted.orders, before_kill.orders);

  // Once the server is gone (killed, too), --init works.
  one->Signal(SIGKILL);
  one->Wait();
  const std::string restart_output = one->Output();
  const RunResult init = RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"}, dir_.Path(),
                                   {{"LM_ADMIN_PASSWORD", kAdminPassword}});
  EXPECT_EQ(init.exit_code, 0) << init.out;
  EXPECT_NE(init.out.find(kInitSucceeded), std::string::npos) << init.out;
  // A data folder that is the process's own log folder is held once, by that folder's hold.
  const fs::path one_folder = dir_.Path() / "one_folder" / "logs";
  const RunResult one_folder_init =
      RunServer({"--config", OwnLogFolderConfig("one_folder", {{"app_data_path", Quoted(one_folder.string())}}).string(),
                 "--init", "-y", "--adminid", "admin"},
                dir_.Path(), {{"LM_ADMIN_PASSWORD", kAdminPassword}});
  EXPECT_EQ(one_folder_init.exit_code, 0) << one_folder_init.out;
  EXPECT_NE(one_folder_init.out.find(kInitSucceeded), std::string::npos) << one_folder_init.out;

  // The database's notices (tables and columns an IF [NOT] EXISTS passes over) are in the log,
  // not on the console.
  for (const std::string& out : {init_.out, first_output, restart_output, init.out}) {
    EXPECT_EQ(out.find("NOTICE"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(OnSqliteAndPostgres, SecondServer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Postgres" : "Sqlite");
                         });

}  // namespace
}  // namespace lm::server_test

namespace lm::server_test {
namespace {

// On PostgreSQL, a second server whose search path differs from the first's over the same tables
// (an empty schema named like the user, which the default search path puts first): its hold is
// the first's, keyed on the schema where the tables are. It is refused, and so is --init, which
// would drop the first's tables and make new ones in that schema.
class SearchPath : public SecondServer {};

TEST_P(SearchPath, ASecondSearchPathOverTheSameTablesIsRefused) {
  ASSERT_TRUE(Start()) << server_->Output();
  const std::string first = std::to_string(server_->Pid());
  const std::string conninfo = "host=" + pg_.host + " port=" + pg_.port + " user=" + pg_.user + " dbname=" + pg_db_;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  auto value = [conn](const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
  };
  const std::string tables = "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'";
  const std::string public_tables = value(tables);
  PQclear(PQexec(conn, ("CREATE SCHEMA " + pg_.user).c_str()));
  EXPECT_EQ(value("SELECT current_schema()"), pg_.user);
  const fs::path other = OwnLogFolderConfig();
  for (const bool init : {false, true}) {
    std::vector<std::string> args = {"--config", other.string()};
    if (init)
      args.insert(args.end(), {"--init", "-y", "--adminid", "admin", "--adminpwd=" + std::string(kAdminPassword)});
    RunningServer second(args, dir_.Path());
    EXPECT_EQ(second.Wait(), 1) << (init ? "init: " : "server: ") << second.Output();
    EXPECT_NE(second.Output().find(HeldDatabase() + " is held by another process (pid " + first), std::string::npos)
        << second.Output();
  }
  EXPECT_EQ(value("SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()"), "0");
  PQclear(PQexec(conn, ("DROP SCHEMA " + pg_.user + " CASCADE").c_str()));
  EXPECT_EQ(value(tables), public_tables);
  PQfinish(conn);
  AdminClient admin(admin_socket_);
  EXPECT_FALSE(admin.Login("admin", kAdminPassword).empty());
}

INSTANTIATE_TEST_SUITE_P(OnPostgres, SearchPath, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("Postgres"); });

// The hold's connection ends on the server's side only, through a relay (what a NAT, a load
// balancer's idle reset or a partition does): its database session lives on, holding the hold
// under the server's own name. The server takes the hold again, that session ended, and trades
// on. Killed while every database session it had lives on behind the relay, it is started again
// at once: the sessions of an ended server of this host are ended, not waited for.
TEST_P(LostHold, AHoldCutOnTheServersSideOnlyIsTakenAgainAndARestartServes) {
  PgRelay relay(std::atoi(pg_.port.c_str()));
  WsClient client;
  std::string told;
  StartTradingThrough(relay, client, &told);
  if (HasFatalFailure()) return;
  const pid_t first = server_->Pid();
  const auto [cut, port] = HoldSession(first);
  ASSERT_GT(cut, 0);
  ASSERT_TRUE(relay.CutClientSide(port));
  bool taken_again = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!taken_again && std::chrono::steady_clock::now() < deadline &&
         server_->Wait(std::chrono::milliseconds(50)) == -2) {
    const int now = HoldSession(first).first;
    taken_again = now > 0 && now != cut &&
                  Value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(cut)) == "0";
  }
  ASSERT_TRUE(taken_again) << server_->Output();
  DepositAndFill(client, &told, "500000", 1500000, "o2");
  if (HasFatalFailure()) return;
  EXPECT_EQ(server_->Output().find("hold lost"), std::string::npos) << server_->Output();
  const Seen before_kill = SeenOf(told, "u1");

  relay.KeepDatabaseSides();
  server_->Signal(SIGKILL);
  server_->Wait();
  server_.reset();
  ASSERT_GT(HoldingSessionsOf(first), 1) << "the killed server's sessions live on behind the relay";
  ASSERT_TRUE(Start()) << server_->Output();
  EXPECT_EQ(HoldingSessionsOf(first), 0);
  WsClient again;
  std::string told_again;
  ASSERT_TRUE(again.Open(trade_socket_));
  ASSERT_TRUE(again.LogIn("模拟组", "u1", "Front123", &told_again)) << told_again;
  ASSERT_TRUE(PeekUntilSeen(again, &told_again, [&](const Seen& s) { return s.trades.size() >= 2; })) << told_again;
  EXPECT_EQ(SeenOf(told_again, "u1").trades, before_kill.trades);
}

// The session of the first server's hold is ended (a killed session, an idle timeout): a second
// server on the same database is still refused, naming the first, and the first trades on.
TEST_P(LostHold, AnEndedHoldSessionKeepsASecondServerOut) {
  WsClient client;
  std::string told;
  StartTrading(client, &told);
  if (HasFatalFailure()) return;
  const std::string first = std::to_string(server_->Pid());
  ASSERT_EQ(EndSessions(server_->Pid(), true), 1);
  RunningServer second({"--config", OwnLogFolderConfig().string()}, dir_.Path());
  EXPECT_EQ(second.Wait(), 1) << second.Output();
  EXPECT_NE(second.Output().find(HeldDatabase() + " is held by another process (pid " + first), std::string::npos)
      << second.Output();
  EXPECT_EQ(second.Output().find(kRunning), std::string::npos) << second.Output();
  DepositAndFill(client, &told, "500000", 1500000, "o2");
}

// Every session of the first server is ended while it is stopped, and a second server takes the
// database meanwhile: the first, let go on, stops with status 1, saying who holds its database
// now; the second serves on.
TEST_P(LostHold, AServerWhoseDatabaseWasTakenWhileItWasAwayStops) {
  WsClient client;
  std::string told;
  StartTrading(client, &told);
  if (HasFatalFailure()) return;
  server_->Signal(SIGSTOP);
  EXPECT_GT(EndSessions(server_->Pid(), false), 1);
  const fs::path other = OwnLogFolderConfig();
  RunningServer second({"--config", other.string()}, dir_.Path());
  ASSERT_TRUE(second.WaitFor(kRunning)) << second.Output();
  server_->Signal(SIGCONT);
  EXPECT_EQ(server_->Wait(), 1) << server_->Output();
  EXPECT_NE(server_->Output().find("hold lost: " + HeldDatabase() + " is held by another process (pid " +
                                   std::to_string(second.Pid())),
            std::string::npos)
      << server_->Output();
  server_.reset();

  AdminClient admin((dir_.Path() / "other" / "admin.sock").string());
  EXPECT_FALSE(admin.Login("admin", kAdminPassword).empty());
  WsClient again;
  std::string told_again;
  ASSERT_TRUE(again.Open((dir_.Path() / "other" / "trade.sock").string()));
  ASSERT_TRUE(again.LogIn("模拟组", "u1", "Front123", &told_again)) << told_again;
  again.Send(FillingBuy("o2"));
  EXPECT_TRUE(PeekUntilSeen(again, &told_again, [](const Seen& s) {
    return s.orders.count("o2") && s.orders.at("o2") == "FINISHED";
  })) << told_again;
}

// The hold is lost while the server stops (a stop's last second): it still ends with status 1,
// saying who holds its database now. Asked to stop while it is stopped itself, its hold's
// session ended and the key taken meanwhile by a session that waited for it, the server hears
// of both at once when it goes on.
TEST_P(LostHold, AHoldLostWhileTheServerStopsEndsItWithStatusOne) {
  WsClient client;
  std::string told;
  StartTrading(client, &told);
  if (HasFatalFailure()) return;
  const pid_t pid = server_->Pid();
  const std::string key = Value(
      "SELECT (l.classid::bigint << 32) | l.objid::bigint FROM pg_stat_activity a "
      "JOIN pg_locks l ON l.pid = a.pid WHERE " +
      SessionsOf(pid) + " AND l.locktype = 'advisory' AND l.granted AND l.mode = 'ExclusiveLock'");
  ASSERT_FALSE(key.empty());
  const std::string conninfo = "host=" + pg_.host + " port=" + pg_.port + " user=" + pg_.user + " dbname=" + pg_db_;
  PGconn* other = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQsendQuery(other, ("SELECT pg_advisory_lock(" + key + ")").c_str()), 1) << PQerrorMessage(other);
  server_->Signal(SIGSTOP);
  ASSERT_TRUE(WaitStopped(pid));
  ASSERT_EQ(EndSessions(pid, true), 1);
  for (PGresult* r; (r = PQgetResult(other)) != nullptr;) PQclear(r);
  server_->Signal(SIGTERM);
  server_->Signal(SIGCONT);
  EXPECT_EQ(server_->Wait(), 1) << server_->Output();
  EXPECT_NE(
      server_->Output().find("hold lost: " + HeldDatabase() + " is held by another process (database session pid " +
                             std::to_string(PQbackendPID(other)) + ")"),
      std::string::npos)
      << server_->Output();
  PQfinish(other);
}

// The first server reaches PostgreSQL through a relay that goes silent both ways (a partition:
// nothing passes, no socket closes). Through a short one it trades on: every order fills. Through
// a long one it refuses orders once its hold has gone unconfirmed for its bound, before
// PostgreSQL can have ended its sessions (the relay ends PostgreSQL's sides 40 s in, as the
// database's keepalive would): a second server on its own folders, reaching PostgreSQL directly
// and tried every 2 s, is ready only after that, so at no moment do both take orders. A stop
// during the partition is obeyed within a bound, and the second server serves on.
TEST_P(LostHold, APartitionFromTheDatabaseStopsTradingBeforeASecondServerServes) {
  PgRelay relay(std::atoi(pg_.port.c_str()));
  WsClient client;
  std::string told;
  StartFundedThrough(relay, client, &told);
  if (HasFatalFailure()) return;
  using Clock = std::chrono::steady_clock;
  int order = 0;
  auto next = [&order] { return "p" + std::to_string(++order); };

  relay.Partition();
  for (const auto end = Clock::now() + std::chrono::seconds(3); Clock::now() < end;) {
    ASSERT_EQ(Order(client, &told, next()), Answer::kFilled) << told;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  relay.Heal();
  ASSERT_EQ(Order(client, &told, next()), Answer::kFilled) << told;

  relay.Partition();
  const auto partitioned = Clock::now();
  std::optional<Clock::time_point> refused;  // the first server's first refusal
  bool filled_after_refusal = false;
  bool sides_closed = false;
  std::unique_ptr<RunningServer> second;
  auto tried = Clock::now() - std::chrono::seconds(2);
  bool second_ready = false;
  while (!second_ready && Clock::now() < partitioned + std::chrono::seconds(150)) {
    const Answer answer = Order(client, &told, next());
    ASSERT_NE(answer, Answer::kNone) << told;
    if (answer == Answer::kRefused && !refused) refused = Clock::now();
    if (answer == Answer::kFilled && refused) filled_after_refusal = true;
    if (!sides_closed && Clock::now() >= partitioned + std::chrono::seconds(40)) {
      relay.CloseDatabaseSides();
      sides_closed = true;
    }
    if (second && second->Wait(std::chrono::milliseconds(1)) != -2) second.reset();
    if (!second && Clock::now() >= tried + std::chrono::seconds(2)) {
      tried = Clock::now();
      second = std::make_unique<RunningServer>(std::vector<std::string>{"--config", OwnLogFolderConfig().string()},
                                               dir_.Path());
    }
    second_ready = second && second->WaitFor(kRunning, std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(second_ready) << (second ? second->Output() : "");
  // The first server still refuses, and refused before the second was ready.
  EXPECT_EQ(Order(client, &told, next()), Answer::kRefused) << told;
  ASSERT_TRUE(refused.has_value()) << told;
  EXPECT_FALSE(filled_after_refusal) << told;

  const auto asked = Clock::now();
  server_->Signal(SIGTERM);
  EXPECT_NE(server_->Wait(std::chrono::seconds(60)), -2) << server_->Output();
  std::printf("stopped in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
  server_.reset();

  WsClient again;
  std::string told_again;
  ASSERT_TRUE(again.Open((dir_.Path() / "other" / "trade.sock").string()));
  ASSERT_TRUE(again.LogIn("模拟组", "u1", "Front123", &told_again)) << told_again;
  EXPECT_EQ(Order(again, &told_again, "b1"), Answer::kFilled) << told_again;
}

// A client that waits at most a few seconds for each message: what a trader waits for an
// answer before taking the server for frozen.
constexpr std::chrono::seconds kAnswerWait{10};

// The first server's trader u2, added in u1's group.
void AddSecondTrader(const std::string& admin_socket, const std::string& group_id) {
  AdminClient admin(admin_socket);
  const std::string token = admin.Login("admin", kAdminPassword);
  ASSERT_FALSE(token.empty());
  AdminReply account = admin.Call(
      "POST", "/v1/accounts",
      R"({"account_name":"u2","password":"Front123","account_type":"FRONT","group_id":)" + group_id + "}", token);
  ASSERT_EQ(account.status, 201) << account.body;
}

// A second trader logs in just after the link to PostgreSQL goes silent both ways: the login is
// answered, and every order sent after it, one after another through the partition and past the
// hold's bound, gets its answer (a fill, then the pause's refusal) within a few seconds, its
// account read back with it. Once the link is back trading resumes, and the login's record is
// stored, once.
TEST_P(LostHold, ALoginDuringAPartitionLeavesEveryOrderAnsweredAndItsRecordStoredOnce) {
  PgRelay relay(std::atoi(pg_.port.c_str()));
  WsClient client(kAnswerWait);
  std::string told;
  StartFundedThrough(relay, client, &told);
  if (HasFatalFailure()) return;
  const std::string group = Value("SELECT id FROM \"Group\" WHERE group_name = '模拟组'");
  ASSERT_FALSE(group.empty());
  AddSecondTrader(admin_socket_, group);
  if (HasFatalFailure()) return;
  const std::string u2_records = "SELECT count(*) FROM \"TraderLoginRecords\" WHERE user_key = 'u2'";
  ASSERT_EQ(Value(u2_records), "0");
  using Clock = std::chrono::steady_clock;
  int order = 0;
  auto next = [&order] { return "p" + std::to_string(++order); };

  relay.Partition();
  const auto partitioned = Clock::now();
  WsClient second(kAnswerWait);
  std::string told_second;
  ASSERT_TRUE(second.Open(trade_socket_));
  ASSERT_TRUE(second.LogIn("模拟组", "u2", "Front123", &told_second)) << told_second;
  bool refused = false;
  Clock::duration longest{};
  while (Clock::now() < partitioned + std::chrono::seconds(30)) {
    const auto sent = Clock::now();
    const Answer answer = Order(client, &told, next());
    longest = std::max(longest, Clock::now() - sent);
    ASSERT_NE(answer, Answer::kNone) << told;
    refused = refused || answer == Answer::kRefused;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("%d orders through the partition, the slowest answered in %lld ms\n", order,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  EXPECT_TRUE(refused) << "the pause never came: " << told;

  relay.Heal();
  bool filled = false;
  for (const auto end = Clock::now() + std::chrono::seconds(90); !filled && Clock::now() < end;) {
    filled = Order(client, &told, next()) == Answer::kFilled;
  }
  ASSERT_TRUE(filled) << told;
  std::string stored = Value(u2_records);
  for (const auto end = Clock::now() + std::chrono::seconds(60); stored == "0" && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stored = Value(u2_records);
  }
  EXPECT_EQ(stored, "1");
  // A record stored a second time would come with the writer's next try.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(Value(u2_records), "1");
}

// A transfer sent just after the link to PostgreSQL goes silent is refused within a few seconds,
// saying why, and nothing of it is applied or stored: the funds stay, no row of it is written
// once the link is back, and a transfer then goes through.
TEST_P(LostHold, ATransferDuringAPartitionIsRefusedWithItsReasonAndLeavesNothing) {
  PgRelay relay(std::atoi(pg_.port.c_str()));
  WsClient client(kAnswerWait);
  std::string told;
  StartTradingThrough(relay, client, &told);
  if (HasFatalFailure()) return;
  const std::string transfers = "SELECT count(*) FROM \"TransferRecord\"";
  const std::string before = Value(transfers);
  ASSERT_FALSE(before.empty());

  relay.Partition();
  client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":5000})");
  ASSERT_TRUE(client.PeekUntil({"转账失败"}, &told)) << told;
  const bool reason_told = told.find("转账记录未能写入数据库") != std::string::npos ||
                           told.find("数据库连接未确认") != std::string::npos;
  EXPECT_TRUE(reason_told) << told;

  relay.Heal();
  bool filled = false;
  int order = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       !filled && std::chrono::steady_clock::now() < end;) {
    filled = Order(client, &told, "h" + std::to_string(++order)) == Answer::kFilled;
  }
  ASSERT_TRUE(filled) << told;
  EXPECT_EQ(SeenOf(told, "u1").deposit, 1000000) << told;
  EXPECT_EQ(Value(transfers), before);
  DepositAndFill(client, &told, "5000", 1005000, "o3");
}

INSTANTIATE_TEST_SUITE_P(OnPostgres, LostHold, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("Postgres"); });

// On PostgreSQL: two servers of one host in two pid namespaces (a container, a unit with private
// process ids, unshare --pid), neither of which can see the other's processes.
class PidNamespace : public LostHold {
 protected:
  // What runs a server as process pid of a pid namespace of its own (with its own /proc, and a
  // /dev/shm of its own, so that its gateway entries meet no other server's); empty, with why in
  // *why, where that cannot be done here (it needs root and unshare).
  static std::vector<std::string> InPidNamespace(pid_t pid, std::string* why) {
    const std::vector<std::string> under = {
        "unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", "/bin/sh", "-c",
        // The shell is the namespace's process 1; the server is its next process.
        "mount -t tmpfs tmpfs /dev/shm && echo " + std::to_string(pid - 1) +
            " > /proc/sys/kernel/ns_last_pid && \"$@\"; exit $?",
        "sh"};
    std::string probe;
    for (const std::string& word : under) probe += "'" + word + "' ";
    probe += "/bin/true >/dev/null 2>&1";
    if (getuid() != 0 || std::system(probe.c_str()) != 0) {
      *why = "a pid namespace of its own needs root and unshare (util-linux)";
      return {};
    }
    return under;
  }
  // A process id that runs nothing on the host.
  static pid_t EndedPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }
  static std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
  }

  // The first server trading (in a pid namespace of its own when first_under is not empty), a
  // second one on its database started in the other's place: the second is refused naming the
  // first, ends none of its sessions, and the first trades on without a word of its hold.
  void RefusedAcrossNamespaces(const std::vector<std::string>& first_under, pid_t first_pid,
                               const std::vector<std::string>& second_under) {
    WsClient client;
    std::string told;
    StartTrading(client, &told, first_under);
    if (HasFatalFailure()) return;
    const pid_t first = first_under.empty() ? server_->Pid() : first_pid;
    const auto held = HoldSession(first);
    ASSERT_GT(held.first, 0) << "no hold session named for pid " << first;
    const long sessions = HoldingSessionsOf(first);

    const fs::path other = OwnLogFolderConfig();
    RunningServer second({"--config", other.string()}, dir_.Path(), 0, second_under);
    EXPECT_EQ(second.Wait(), 1) << second.Output();
    EXPECT_NE(second.Output().find(HeldDatabase() + " is held by another process (pid " + std::to_string(first) +
                                   " on " + HostName() + ", of another pid namespace or machine"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(second.Output().find(kRunning), std::string::npos) << second.Output();
    EXPECT_EQ(CountLogs(dir_.Path() / "other", "database session left by a holder that is gone ended"), 0u);

    EXPECT_EQ(HoldSession(first), held);
    EXPECT_EQ(HoldingSessionsOf(first), sessions);
    DepositAndFill(client, &told, "500000", 1500000, "o2");
    for (const char* msg : {"database hold connection lost", "database hold taken again", "database hold lost"}) {
      EXPECT_EQ(CountLogs(dir_.Path(), msg), 0u) << msg;
    }
    EXPECT_EQ(server_->Output().find("hold lost"), std::string::npos) << server_->Output();
    // The namespace's process 1 (a shell) passes no stop on: the namespace ends with its kill.
    if (!first_under.empty()) {
      server_->Signal(SIGKILL);
      server_->Wait();
      server_.reset();
    }
  }
};

// The first server in a pid namespace of its own, as a process id that runs nothing on the host;
// the second on the host.
TEST_P(PidNamespace, ASecondServerOnTheHostEndsNothingOfOneInANamespace) {
  std::string why;
  const pid_t first = EndedPid();
  const auto under = InPidNamespace(first, &why);
  if (under.empty()) GTEST_SKIP() << why;
  RefusedAcrossNamespaces(under, first, {});
}

// The first server on the host; the second in a pid namespace of its own, where the first's
// process id runs nothing.
TEST_P(PidNamespace, ASecondServerInANamespaceEndsNothingOfOneOnTheHost) {
  std::string why;
  const auto under = InPidNamespace(2, &why);
  if (under.empty()) GTEST_SKIP() << why;
  RefusedAcrossNamespaces({}, 0, under);
}

INSTANTIATE_TEST_SUITE_P(OnPostgres, PidNamespace, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("Postgres"); });

}  // namespace
}  // namespace lm::server_test
