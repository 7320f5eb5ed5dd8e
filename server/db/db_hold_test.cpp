// The hold a server keeps on its database: one holder at a time whatever name the database goes
// by, the holder named to the refused for what it is, the holder's own connections unhindered,
// nothing left behind by a killed holder, and a hold whose connection was dropped neither run
// beside nor written beside; the holder's record, and a take that waits only for a last holder
// that may still trade.
#include "db/db_hold.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base_test_child.h"
#include "db/db_access.h"
#include "db/db_test_util.h"
#include "pg_relay.h"

namespace lm {

namespace dbtest {
namespace {

namespace fs = std::filesystem;

class DbHoldTest : public DbFixture {
 protected:
  std::unique_ptr<DatabaseHold> Hold(std::string* err) {
    if (!pg()) return DatabaseHold::OnSqlite((dir / "lm.db").string(), err);
    auto p = PgParams();
    return DatabaseHold::OnPostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), Pair::TABLENAME, logger,
                                    err);
  }
  // What a refusal names: the database and the holder's process.
  std::string HeldBy(pid_t pid) {
    const std::string what = pg() ? "the database " + PgTestDatabase() + " (schema public)"
                                  : "the database " + fs::canonical(dir / "lm.db").string();
    return what + " is held by another process (pid " + std::to_string(pid);
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, DbHoldTest, testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

TEST_P(DbHoldTest, OneHolderAtATimeWhoseConnectionsWorkOn) {
  std::string err;
  auto first = Hold(&err);
  ASSERT_TRUE(first) << err;
  auto second = Hold(&err);
  EXPECT_FALSE(second);
  EXPECT_EQ(err.rfind(HeldBy(getpid()), 0), 0u) << err;

  // The holder's own connections, two of them, read and write beside the hold.
  auto other = Open(&err);
  ASSERT_TRUE(other) << err;
  Recreate<Pair>();
  Pair a{-1, 1, "a"};
  Pair b{-1, 2, "b"};
  EXPECT_TRUE(db->Insert(a, &err)) << err;
  EXPECT_TRUE(other->Insert(b, &err)) << err;
  EXPECT_EQ(other->Select<Pair>(Where(), &err).size(), 2u) << err;

  first.reset();
  EXPECT_TRUE(Hold(&err)) << err;
}

TEST_P(DbHoldTest, AKilledHolderLeavesNothingThatBlocks) {
  hwlib::test::HoldingChild child;
  ASSERT_TRUE(child.Start([this] {
    static std::unique_ptr<DatabaseHold> held;
    std::string err;
    held = Hold(&err);
    return held != nullptr;
  }));
  std::string err;
  EXPECT_FALSE(Hold(&err));
  EXPECT_EQ(err.rfind(HeldBy(child.Pid()), 0), 0u) << err;
  // PostgreSQL ends the killed holder's session once it reads the closed connection: the
  // next hold waits for that instead of refusing.
  child.Kill();
  EXPECT_TRUE(Hold(&err)) << err;
}

TEST_P(DbHoldTest, ADatabaseThatCannotBeReachedIsNotHeld) {
  std::string err;
  if (pg()) {
    auto p = PgParams();
    auto hold = DatabaseHold::OnPostgres(p["host"], p["port"], p["user"], "secret-pw", "no_such_db", Pair::TABLENAME,
                                         logger, &err);
    EXPECT_FALSE(hold);
    EXPECT_EQ(err.find("secret-pw"), std::string::npos) << err;
    EXPECT_NE(err.find("the database no_such_db cannot be held: "), std::string::npos) << err;
    return;
  }
  // What SQLite cannot open holds nothing (no lock file anywhere): its open says why.
  for (const fs::path& name : {dir / "absent" / "lm.db", dir}) {
    SCOPED_TRACE(name);
    auto hold = DatabaseHold::OnSqlite(name.string(), &err);
    EXPECT_TRUE(hold) << err;
    EXPECT_FALSE(DBAccess::UseSqlite(name.string(), logger, &err));
    EXPECT_EQ(err, "unable to open database file");
  }
  EXPECT_FALSE(fs::exists(dir / "absent"));
  EXPECT_FALSE(fs::exists(dir.string() + ".lock"));
}

// A folder of its own under the temporary directory, removed at the end.
struct Scratch {
  Scratch() {
    dir = fs::temp_directory_path() / ("lm_db_hold_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
};

// Every name SQLite opens one file by meets the same hold, and each of them can be held.
TEST(SqliteHold, EveryNameOfOneFileMeetsOneHold) {
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "other");
  const fs::path file = dir / "real" / "lm.db";
  jotlog::Logger logger;
  std::string err;
  ASSERT_TRUE(DBAccess::UseSqlite(file.string(), logger, &err)) << err;
  fs::create_symlink(file, dir / "other" / "link.db");
  fs::create_directory_symlink(dir / "real", dir / "linked_folder");
  const std::string relative = fs::relative(file, fs::current_path()).string();
  struct Case {
    const char* what;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"a symlink to the file", (dir / "other" / "link.db").string()},
      {"a path through a symlinked folder", (dir / "linked_folder" / "lm.db").string()},
      {"a relative path", relative},
      {"a relative file: URI", "file:" + relative},
      {"an absolute file: URI", "file:" + file.string()},
      {"a file: URI with an authority and a query", "file://localhost" + file.string() + "?mode=rwc"},
  };
  const std::string refusal =
      "the database " + fs::canonical(file).string() + " is held by another process (pid " + std::to_string(getpid()) + ")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto first = DatabaseHold::OnSqlite(file.string(), &err);
      ASSERT_TRUE(first) << err;
      EXPECT_FALSE(DatabaseHold::OnSqlite(c.name, &err));
      EXPECT_EQ(err, refusal);
    }
    auto named = DatabaseHold::OnSqlite(c.name, &err);
    EXPECT_TRUE(named) << err;
    EXPECT_FALSE(DatabaseHold::OnSqlite(file.string(), &err));
    EXPECT_EQ(err, refusal);
  }
  // Nothing of the database's holds beside any name but its file.
  EXPECT_FALSE(fs::exists(dir / "other" / "link.db.lock"));
  EXPECT_FALSE(fs::exists(dir / "linked_folder.lock"));
  EXPECT_TRUE(fs::exists(dir / "real" / "lm.db.lock"));

  // A hard link is a name of its own, with a lock file of its own beside it, and meets the hold
  // all the same; nor does a lock file removed under the holder let a second one in.
  fs::create_hard_link(file, dir / "other" / "hard.db");
  const fs::path hard = fs::canonical(dir / "other" / "hard.db");
  auto first = DatabaseHold::OnSqlite(file.string(), &err);
  ASSERT_TRUE(first) << err;
  EXPECT_FALSE(DatabaseHold::OnSqlite(hard.string(), &err));
  EXPECT_EQ(err, "the database " + hard.string() + " is held by another process (pid " + std::to_string(getpid()) + ")");
  EXPECT_FALSE(fs::exists(hard.string() + ".lock"));
  fs::remove(dir / "real" / "lm.db.lock");
  EXPECT_FALSE(DatabaseHold::OnSqlite(file.string(), &err));
  EXPECT_EQ(err, refusal);
}

// ---- PostgreSQL: the holder as the refused sees it, and a hold whose connection went ----

class PgHoldTest : public DbHoldTest {
 protected:
  void SetUp() override {
    DbHoldTest::SetUp();
    if (IsSkipped()) return;
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    host_ = name;
  }

  // A session of its own on the test database, under application name.
  PGconn* Session(const std::string& application) {
    auto p = PgParams();
    const char* keys[] = {"host", "port", "user", "dbname", "application_name", nullptr};
    const std::string database = PgTestDatabase();
    const char* values[] = {p["host"].c_str(), p["port"].c_str(), p["user"].c_str(), database.c_str(),
                            application.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    return c;
  }
  static std::string Value(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return value;
  }
  // The sessions on the test database of the process pid (their application name), each ended
  // and waited for; lock_mode: only those holding an advisory lock of that mode.
  void EndSessionsOf(pid_t pid, const std::string& lock_mode = "") {
    PGconn* c = Session("test");
    const std::string sql =
        "SELECT count(pg_terminate_backend(a.pid, 10000)) FROM pg_stat_activity a WHERE a.datname = current_database() "
        "AND a.application_name LIKE 'lm_server " + std::to_string(pid) + " %'" +
        (lock_mode.empty() ? ""
                           : " AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid AND l.locktype = 'advisory' "
                             "AND l.granted AND l.mode = '" + lock_mode + "')");
    EXPECT_NE(Value(c, sql), "0") << "no session of " << pid << " ended";
    PQfinish(c);
  }
  // The hold's two keys, as a hold of this process and a session of it show them: the holder's
  // (mode "ExclusiveLock") or its sessions' ("ShareLock").
  int64_t Key(const std::string& mode = "ExclusiveLock") {
    std::string err;
    auto hold = Hold(&err);
    EXPECT_TRUE(hold) << err;
    if (!hold) return 0;
    auto p = PgParams();
    auto session = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, &err,
                                         hold->SessionGuard());
    EXPECT_TRUE(session) << err;
    PGconn* c = Session("test");
    const std::string value = Value(
        c,
        "SELECT (l.classid::bigint << 32) | l.objid::bigint FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.mode = '" +
            mode +
            "' "
            "AND a.application_name LIKE 'lm_server " +
            std::to_string(getpid()) + " %'");
    PQfinish(c);
    EXPECT_FALSE(value.empty());
    return static_cast<int64_t>(std::strtoull(value.c_str(), nullptr, 10));
  }
  int64_t HolderKey() { return Key(); }
  // The name a holder of this process's pid namespace and boot with process id pid on machine
  // host goes by: this process's hold's own name with its id and machine changed.
  std::string NameOf(pid_t pid, const std::string& host) {
    std::string err;
    auto hold = Hold(&err);
    EXPECT_TRUE(hold) << err;
    PGconn* c = Session("test");
    std::istringstream words(Value(c, "SELECT application_name FROM pg_stat_activity WHERE application_name LIKE "
                                      "'lm_server " + std::to_string(getpid()) + " %'"));
    PQfinish(c);
    // "lm_server <pid> <mark> <host>"; an earlier version's names have no mark.
    std::string program, id, mark;
    words >> program >> id >> mark;
    if (mark.rfind("ns:", 0) != 0) mark.clear();
    return "lm_server " + std::to_string(pid) + " " + (mark.empty() ? "" : mark + " ") + host;
  }
  // The session of this process that holds the holder's key: "<server process> <client port>".
  std::string HoldingSession(PGconn* c) {
    return Value(c,
                 "SELECT a.pid || ' ' || coalesce(a.client_port, 0) FROM pg_locks l JOIN pg_stat_activity a "
                 "ON a.pid = l.pid WHERE l.locktype = 'advisory' AND l.granted AND l.mode = 'ExclusiveLock' "
                 "AND a.application_name LIKE 'lm_server " +
                     std::to_string(getpid()) + " %'");
  }
  // A hold of this process taken through relay; *session and *port: the server process and the
  // client port of its connection (0 when none holds it).
  std::unique_ptr<DatabaseHold> HoldThrough(const server_test::PgRelay& relay, int* session, int* port,
                                            std::string* err) {
    auto p = PgParams();
    auto hold = DatabaseHold::OnPostgres("127.0.0.1", std::to_string(relay.Port()), p["user"], "", PgTestDatabase(),
                                         Pair::TABLENAME, logger, err);
    PGconn* c = Session("test");
    const std::string holding = HoldingSession(c);
    PQfinish(c);
    *session = std::atoi(holding.c_str());
    *port = holding.empty() ? 0 : std::atoi(holding.c_str() + holding.find(' '));
    return hold;
  }
  static bool SessionLives(PGconn* c, int session) {
    return Value(c, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(session)) != "0";
  }
  // What a hold taken in a child process that runs as another user (nobody) is told.
  std::string RefusalOfAnotherUser() {
    auto p = PgParams();
    const std::string database = PgTestDatabase();
    return hwlib::test::RunAsNobody([&] {
      std::string err;
      auto hold = DatabaseHold::OnPostgres(p["host"], p["port"], p["user"], "", database, Pair::TABLENAME, logger, &err);
      return hold ? std::string("held") : err;
    });
  }

  std::string host_;
};
INSTANTIATE_TEST_SUITE_P(Backends, PgHoldTest, testing::Values(Backend::kPostgres), BackendName);

// A process id that runs no more.
pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A holder is waited for only when it is a process of this machine that has ended: not when
// its machine's name merely begins like this one's, nor when it belongs to another user.
TEST_P(PgHoldTest, TheHolderIsNamedForWhatItIs) {
  const int64_t key = HolderKey();
  ASSERT_GT(host_.size(), 1u);
  const pid_t ended = EndedPid();
  const std::string prefix_host = host_.substr(0, host_.size() - 1);
  const bool root = getuid() == 0;
  struct Case {
    const char* what;
    int holder_pid;
    std::string holder_host;
    bool taken_as_another_user;
  };
  std::vector<Case> cases = {{"a machine whose name begins like this one's", ended, prefix_host, false}};
  if (root) {
    cases.push_back({"a process of another user", getpid(), host_, true});
  } else if (kill(1, 0) != 0 && errno == EPERM) {
    cases.push_back({"a process of another user", 1, host_, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PGconn* holder = Session(NameOf(c.holder_pid, c.holder_host));
    ASSERT_EQ(Value(holder, "SELECT pg_try_advisory_lock(" + std::to_string(key) + ")"), "t");
    std::string err;
    if (c.taken_as_another_user) {
      err = RefusalOfAnotherUser();
    } else {
      EXPECT_FALSE(Hold(&err));
    }
    EXPECT_EQ(err, "the database " + PgTestDatabase() + " (schema public) is held by another process (pid " +
                       std::to_string(c.holder_pid) + " on " + c.holder_host + ")");
    PQfinish(holder);
  }
  if (cases.size() == 1) GTEST_SKIP() << "no process of another user to name";
}

// A holder that lets go between the refused try and the look-up of who holds it is no reason
// to refuse: the hold is tried again, so every refusal names its holder.
TEST_P(PgHoldTest, AHolderThatLetsGoIsTriedAgain) {
  const int64_t key = HolderKey();
  std::atomic<bool> done{false};
  PGconn* toggler = Session("toggler");
  std::thread toggle([&] {
    const std::string lock = "SELECT pg_advisory_lock(" + std::to_string(key) + ")";
    const std::string unlock = "SELECT pg_advisory_unlock(" + std::to_string(key) + ")";
    while (!done) {
      PQclear(PQexec(toggler, lock.c_str()));
      PQclear(PQexec(toggler, unlock.c_str()));
    }
  });
  const std::string named = " is held by another process (database session pid ";
  for (int i = 0; i < 100; ++i) {
    std::string err;
    auto hold = Hold(&err);
    if (hold) continue;
    EXPECT_NE(err.find(named), std::string::npos) << err;
  }
  done = true;
  toggle.join();
  PQfinish(toggler);
}

// A hold whose own connection is ended while the process's sessions live on still keeps every
// other process out, is taken again, and its sessions, ended too, run on once they pass it.
TEST_P(PgHoldTest, AHoldWhoseConnectionWasEndedKeepsOthersOutAndIsTakenAgain) {
  std::string err;
  auto hold = Hold(&err);
  ASSERT_TRUE(hold) << err;
  auto p = PgParams();
  auto guarded = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, &err,
                                       hold->SessionGuard());
  ASSERT_TRUE(guarded) << err;
  Recreate<Pair>();
  auto refused_elsewhere = [this] {
    hwlib::test::HoldingChild child;
    return !child.Start([this] {
      static std::unique_ptr<DatabaseHold> held;
      std::string err;
      held = Hold(&err);
      return held != nullptr;
    });
  };

  EndSessionsOf(getpid(), "ExclusiveLock");
  EXPECT_TRUE(refused_elsewhere());
  Pair a{-1, 1, "a"};
  EXPECT_TRUE(guarded->Insert(a, &err)) << err;

  // Every session of the process ended: the next statement's new session takes the hold again
  // (unless the hold's watch has already) before it runs.
  EndSessionsOf(getpid());
  Pair b{-1, 2, "b"};
  EXPECT_TRUE(guarded->Insert(b, &err)) << err;
  EXPECT_EQ(guarded->Select<Pair>(Where(), &err).size(), 2u) << err;
  EXPECT_TRUE(refused_elsewhere());
  EXPECT_FALSE(hold->Lost(&err)) << err;
}

// Sessions of the holder that start while its hold is being taken again (its connection was
// ended) are its own: a take that meets their share of the hold before they are known as the
// holder's must not count them as another process's and give the hold up for lost.
TEST_P(PgHoldTest, SessionsThatStartWhileTheHoldIsTakenAgainAreTheHolders) {
  std::string err;
  auto hold = Hold(&err);
  ASSERT_TRUE(hold) << err;
  auto p = PgParams();
  const std::string database = PgTestDatabase();
  auto held_again = [&] {
    PGconn* c = Session("test");
    const std::string sql =
        "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'advisory' "
        "AND l.granted AND l.mode = 'ExclusiveLock' AND a.application_name LIKE 'lm_server " +
        std::to_string(getpid()) + " %'";
    const bool held = Value(c, sql) == "1";
    PQfinish(c);
    return held;
  };
  for (int round = 0; round < 5 && !hold->Lost(&err); ++round) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> openers;
    // A logger is one thread's: each opener writes through a copy of its own.
    std::vector<jotlog::Logger> loggers;
    for (int t = 0; t < 6; ++t) loggers.push_back(logger.Clone());
    for (int t = 0; t < 6; ++t) {
      openers.emplace_back([&, own = &loggers[t]] {
        while (!stop) {
          std::string why;
          auto db = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", database, *own, &why,
                                          hold->SessionGuard());
        }
      });
    }
    EndSessionsOf(getpid(), "ExclusiveLock");
    for (int i = 0; i < 200 && !held_again() && !hold->Lost(&err); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& t : openers) t.join();
    EXPECT_TRUE(held_again()) << "round " << round;
  }
  EXPECT_FALSE(hold->Lost(&err)) << err;
}

// A forked child that holds the database (hold: true once it does), is told to go on, and then
// reports in a text what it finds (report): what the parent did meanwhile (a stop, its sessions
// ended, another holder) shows there.
class ReportingHolder {
 public:
  // Forks the child; true once it says it holds.
  bool Start(const std::function<bool()>& hold, const std::function<std::string()>& report) {
    if (pipe(go_) != 0 || pipe(told_) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(go_[1]);
      close(told_[0]);
      char byte = hold() ? 'y' : 'n';
      [[maybe_unused]] ssize_t n = write(told_[1], &byte, 1);
      n = read(go_[0], &byte, 1);
      const std::string text = report();
      n = write(told_[1], text.data(), text.size());
      _exit(0);
    }
    close(go_[0]);
    close(told_[1]);
    char ready = 0;
    return read(told_[0], &ready, 1) == 1 && ready == 'y';
  }
  // Lets the child go on; what it reports once it ends.
  std::string Report() {
    const char byte = 'g';
    std::string report;
    if (write(go_[1], &byte, 1) == 1) {
      char buffer[1024];
      for (ssize_t n; (n = read(told_[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    }
    close(told_[0]);
    close(go_[1]);
    waitpid(pid_, nullptr, 0);
    return report;
  }
  pid_t Pid() const { return pid_; }

 private:
  int go_[2] = {-1, -1};
  int told_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A process whose sessions were all ended while it could not take its hold again (stopped),
// and whose database another process has held since, writes no more: its sessions refuse every
// statement, and the hold says it is lost to whom.
TEST_P(PgHoldTest, AProcessWhoseHoldWasTakenMeanwhileWritesNoMore) {
  Recreate<Pair>();
  std::unique_ptr<DatabaseHold> hold;
  std::shared_ptr<DBAccess> guarded;
  ReportingHolder child;
  ASSERT_TRUE(child.Start(
      [&] {
        std::string err;
        hold = Hold(&err);
        auto p = PgParams();
        guarded = hold ? DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, &err,
                                               hold->SessionGuard())
                       : nullptr;
        return guarded != nullptr;
      },
      [&] {
        // Two writes: the first meets the ended session, the second the refusing one.
        std::string report;
        std::string err;
        for (const char* name : {"first", "second"}) {
          Pair row{-1, 9, name};
          report += guarded->Insert(row, &err) ? "written\n" : "refused: " + err + "\n";
        }
        std::string why;
        return report + (hold->Lost(&why) ? "lost: " + why : "not lost");
      }));

  kill(child.Pid(), SIGSTOP);
  EndSessionsOf(child.Pid());
  std::string err;
  auto mine = Hold(&err);
  EXPECT_TRUE(mine) << err;
  kill(child.Pid(), SIGCONT);
  const std::string report = child.Report();

  const std::string lost = "hold lost: the database " + PgTestDatabase() +
                           " (schema public) is held by another process (pid " + std::to_string(getpid()) + " on " +
                           host_ + ")";
  EXPECT_EQ(report.find("written"), std::string::npos) << report;
  EXPECT_NE(report.find("refused: " + lost + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("lost: " + lost), std::string::npos) << report;
  EXPECT_TRUE(db->Select<Pair>(Where(), &err).empty()) << err;
}

// The hold's connection ends on this process's side only (a relay between it and PostgreSQL
// keeps PostgreSQL's side open, as a NAT, a load balancer's idle reset or a partition does): the
// session that still holds the key under this process's name is its own. New sessions pass
// meanwhile, the hold is taken again on a connection of its own and that session ended, and no
// other process gets in.
TEST_P(PgHoldTest, AHoldWhoseConnectionIsCutOnItsOwnSideIsTakenAgain) {
  auto p = PgParams();
  server_test::PgRelay relay(std::atoi(p["port"].c_str()));
  ASSERT_GT(relay.Port(), 0);
  std::string err;
  int cut_session = 0;
  int port = 0;
  auto hold = HoldThrough(relay, &cut_session, &port, &err);
  ASSERT_TRUE(hold) << err;
  Recreate<Pair>();
  ASSERT_TRUE(relay.CutClientSide(port));
  PGconn* c = Session("test");

  auto guarded =
      DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, &err, hold->SessionGuard());
  ASSERT_TRUE(guarded) << err;
  bool taken_again = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!taken_again && !hold->Lost(&err) && std::chrono::steady_clock::now() < deadline) {
    const std::string now = HoldingSession(c);
    taken_again = !now.empty() && std::atoi(now.c_str()) != cut_session && !SessionLives(c, cut_session);
    if (!taken_again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(taken_again);
  EXPECT_FALSE(hold->Lost(&err)) << err;
  EXPECT_FALSE(Hold(&err));
  EXPECT_EQ(err.rfind(HeldBy(getpid()), 0), 0u) << err;
  Pair a{-1, 1, "a"};
  EXPECT_TRUE(guarded->Insert(a, &err)) << err;
  PQfinish(c);
}

// The hold's connection goes mute (a middlebox that stops passing its bytes, a peer that froze):
// a new session of the process is guarded all the same by what its own connection shows (the
// hold's session still holds the key), without waiting on the hold's connection.
TEST_P(PgHoldTest, ANewSessionDoesNotWaitOnAMuteHoldConnection) {
  auto p = PgParams();
  server_test::PgRelay relay(std::atoi(p["port"].c_str()));
  ASSERT_GT(relay.Port(), 0);
  std::string err;
  int session = 0;
  int port = 0;
  auto hold = HoldThrough(relay, &session, &port, &err);
  ASSERT_TRUE(hold) << err;
  ASSERT_TRUE(relay.Mute(port));
  std::atomic<bool> done{false};
  std::string why;
  bool guarded = false;
  std::thread opener([&] {
    guarded = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, &why,
                                    hold->SessionGuard()) != nullptr;
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool while_mute = done;
  // Ends what waits on the mute connection.
  relay.CutClientSide(port);
  opener.join();
  EXPECT_TRUE(while_mute);
  EXPECT_TRUE(guarded) << why;
}

// A partition between the hold and PostgreSQL (nothing passes either way, no socket closes): the
// hold goes unconfirmed, saying so, well before PostgreSQL could end its session, and is
// confirmed again once the partition heals. Ended during a partition, it ends at once, whatever
// its watch was waiting on.
TEST_P(PgHoldTest, AHoldThroughAPartitionGoesUnconfirmedAndIsConfirmedAgainWhenItHeals) {
  auto p = PgParams();
  server_test::PgRelay relay(std::atoi(p["port"].c_str()));
  ASSERT_GT(relay.Port(), 0);
  std::string err;
  int session = 0;
  int port = 0;
  auto hold = HoldThrough(relay, &session, &port, &err);
  ASSERT_TRUE(hold) << err;
  std::string why;
  EXPECT_FALSE(hold->Unconfirmed(&why)) << why;
  auto within = [](std::chrono::seconds bound, const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  };
  relay.Partition();
  ASSERT_TRUE(within(std::chrono::seconds(90), [&] { return hold->Unconfirmed(&why); }));
  EXPECT_NE(why.find("is not held: not confirmed for "), std::string::npos) << why;
  relay.Heal();
  EXPECT_TRUE(within(std::chrono::seconds(90), [&] { return !hold->Unconfirmed(&why); })) << why;
  EXPECT_FALSE(hold->Lost(&why)) << why;

  relay.Partition();
  ASSERT_TRUE(within(std::chrono::seconds(90), [&] { return hold->Unconfirmed(&why); }));
  const auto asked = std::chrono::steady_clock::now();
  hold.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

// A start that finds the hold's keys held only by sessions of a holder of this machine that has
// ended (their name says both) ends them and holds the database, instead of waiting for TCP
// keepalive to end them; beside another process's session it is refused, naming that one.
TEST_P(PgHoldTest, TheSessionsOfAnEndedHolderOfThisMachineAreEndedNotWaitedFor) {
  const int64_t holder_key = Key("ExclusiveLock");
  const int64_t sessions_key = Key("ShareLock");
  const std::string ended = NameOf(EndedPid(), host_);
  struct Case {
    const char* what;
    bool holds_the_hold;
    bool shares_it;
    bool beside_another;  // another process's session shares it too
  };
  const std::vector<Case> cases = {
      {"its hold's session", true, false, false},
      {"its sessions", false, true, false},
      {"its hold's session and its sessions", true, true, false},
      {"its sessions beside another process's", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PGconn*> left;
    if (c.holds_the_hold) {
      left.push_back(Session(ended));
      ASSERT_EQ(Value(left.back(), "SELECT pg_try_advisory_lock(" + std::to_string(holder_key) + ")"), "t");
    }
    for (int i = 0; c.shares_it && i < 2; ++i) {
      left.push_back(Session(ended));
      ASSERT_EQ(Value(left.back(), "SELECT pg_try_advisory_lock_shared(" + std::to_string(sessions_key) + ")"), "t");
    }
    PGconn* other = c.beside_another ? Session("another") : nullptr;
    if (other) {
      ASSERT_EQ(Value(other, "SELECT pg_try_advisory_lock_shared(" + std::to_string(sessions_key) + ")"), "t");
    }
    std::string err;
    auto hold = Hold(&err);
    if (c.beside_another) {
      EXPECT_FALSE(hold);
      EXPECT_EQ(err, "the database " + PgTestDatabase() +
                         " (schema public) is held by another process (database session pid " +
                         std::to_string(PQbackendPID(other)) + ")");
    } else {
      EXPECT_TRUE(hold) << err;
      PGconn* look = Session("test");
      for (PGconn* session : left) EXPECT_FALSE(SessionLives(look, PQbackendPID(session)));
      PQfinish(look);
    }
    hold.reset();
    for (PGconn* session : left) PQfinish(session);
    if (other) PQfinish(other);
  }
}

// A holder's process id is judged only beside the mark of its pid namespace and boot that its
// name carries: a session left by an ended holder under this process's mark (one of this
// process's own id too, an earlier process of this id: a restarted container's server is pid 1
// again) is ended, but one whose process cannot be seen from here (another pid namespace's, or
// an earlier version's, whose name has no mark and which may run in another namespace) is never
// ended, whatever its id: the hold is refused naming it.
TEST_P(PgHoldTest, OnlyASessionWhoseHolderCanBeSeenToHaveEndedIsEnded) {
  const int64_t holder_key = Key("ExclusiveLock");
  const int64_t sessions_key = Key("ShareLock");
  const pid_t ended = EndedPid();
  const std::string ours = NameOf(ended, host_);
  const std::string another = "lm_server " + std::to_string(ended) + " ns:000000000000 " + host_;
  ASSERT_NE(ours, another);
  const std::string unseen = HeldBy(ended) + " on " + host_ + ", of another pid namespace or machine";
  struct Case {
    const char* what;
    std::string name;
    int64_t key;
    std::string refusal;  // how the refusal begins; empty: the session is ended and the hold taken
  };
  const std::vector<Case> cases = {
      {"an ended holder of this pid namespace", ours, holder_key, ""},
      {"an earlier process of this one's id", NameOf(getpid(), host_), holder_key, ""},
      {"an ended holder of another pid namespace", another, holder_key, unseen},
      {"sessions of an ended holder of another pid namespace", another, sessions_key, unseen},
      {"an earlier version's holder of this host", "lm_server " + std::to_string(ended) + " " + host_, holder_key,
       HeldBy(ended) + " on " + host_ + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PGconn* left = Session(c.name);
    const char* take = c.key == holder_key ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared";
    ASSERT_EQ(Value(left, "SELECT " + std::string(take) + "(" + std::to_string(c.key) + ")"), "t");
    std::string err;
    auto hold = Hold(&err);
    PGconn* look = Session("test");
    if (c.refusal.empty()) {
      EXPECT_TRUE(hold) << err;
      EXPECT_FALSE(SessionLives(look, PQbackendPID(left)));
    } else {
      EXPECT_FALSE(hold);
      EXPECT_EQ(err.rfind(c.refusal, 0), 0u) << err;
      EXPECT_TRUE(SessionLives(look, PQbackendPID(left)));
    }
    PQfinish(look);
    hold.reset();
    PQfinish(left);
  }
}

// A session left by an ended holder that the hold's role may not end (a superuser's): the log
// does not say it was ended but why it was not, and the start is refused naming the holder.
TEST_P(PgHoldTest, ASessionThatCannotBeEndedIsNotLoggedAsEnded) {
  const int64_t key = HolderKey();
  const pid_t ended = EndedPid();
  PGconn* admin = Session("test");
  ASSERT_EQ(Value(admin, "SELECT rolsuper FROM pg_roles WHERE rolname = current_user"), "t");
  PQclear(PQexec(admin, "SET client_min_messages = warning"));
  PQclear(PQexec(admin, "DROP ROLE IF EXISTS lm_hold_plain"));
  PGresult* made = PQexec(admin, "CREATE ROLE lm_hold_plain LOGIN");
  ASSERT_EQ(PQresultStatus(made), PGRES_COMMAND_OK) << PQresultErrorMessage(made);
  PQclear(made);
  PGconn* left = Session(NameOf(ended, host_));
  ASSERT_EQ(Value(left, "SELECT pg_try_advisory_lock(" + std::to_string(key) + ")"), "t");
  std::string err;
  std::string log;
  {
    LogCapture capture(jotlog::kWarning);
    auto p = PgParams();
    auto hold = DatabaseHold::OnPostgres(p["host"], p["port"], "lm_hold_plain", "", PgTestDatabase(),
                                         Pair::TABLENAME, logger, &err);
    EXPECT_FALSE(hold);
    log = capture.Text();
  }
  EXPECT_EQ(err, HeldBy(ended) + " on " + host_ + ", which has ended; its database session has not)");
  EXPECT_TRUE(SessionLives(admin, PQbackendPID(left)));
  EXPECT_EQ(log.find("database session left by a holder that is gone ended"), std::string::npos) << log;
  EXPECT_NE(log.find("database session left by a holder that is gone not ended"), std::string::npos) << log;
  PQfinish(left);
  PQclear(PQexec(admin, "DROP ROLE lm_hold_plain"));
  PQfinish(admin);
}

// The hold is keyed on the schema where the tables are, whatever a search path puts first: an
// empty schema named like the user (which the default search path puts before "public") makes
// no second key over the same tables, and the holder's sessions use the tables' schema alone.
TEST_P(PgHoldTest, ASearchPathOfItsOwnOverTheSameTablesMeetsTheSameHold) {
  Recreate<Pair>();
  std::string err;
  auto first = Hold(&err);
  ASSERT_TRUE(first) << err;
  PGconn* c = Session("test");
  const std::string user = Value(c, "SELECT quote_ident(current_user)");
  ASSERT_EQ(Value(c, "SELECT count(*) FROM pg_namespace WHERE nspname = current_user"), "0");
  PQclear(PQexec(c, ("CREATE SCHEMA " + user).c_str()));
  struct DropSchema {
    PGconn* c;
    std::string user;
    ~DropSchema() {
      PQclear(PQexec(c, ("DROP SCHEMA IF EXISTS " + user + " CASCADE").c_str()));
      PQfinish(c);
    }
  } drop{c, user};
  PGconn* look = Session("test");
  ASSERT_EQ(Value(look, "SELECT current_schema() = current_user"), "t");
  PQfinish(look);

  EXPECT_FALSE(Hold(&err));
  EXPECT_EQ(err.rfind(HeldBy(getpid()), 0), 0u) << err;
  auto p = PgParams();
  auto guarded =
      DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, &err, first->SessionGuard());
  ASSERT_TRUE(guarded) << err;
  ASSERT_TRUE(guarded->DropTable<Memo>(&err)) << err;
  ASSERT_TRUE(guarded->CreateTable<Memo>(&err)) << err;
  EXPECT_EQ(Value(c, "SELECT string_agg(table_schema, ',') FROM information_schema.tables WHERE table_name = '" +
                         std::string(Memo::TABLENAME) + "'"),
            "public");
}

// ---- PostgreSQL: the holders' record, and the wait for a holder that may still trade ----

constexpr char kWaitsForLastHolder[] = "waiting until it refuses orders before serving";

class HoldRecordTest : public PgHoldTest {
 protected:
  // The record of the holder's key, made by a hold taken and ended on a database without the
  // record's table (one of an earlier version); the key in *key.
  void MakeRecord(int64_t* key) {
    PGconn* c = Session("test");
    PQclear(PQexec(c, "DROP TABLE IF EXISTS \"HoldRecord\""));
    *key = HolderKey();
    ASSERT_EQ(Value(c, "SELECT count(*) FROM \"HoldRecord\" WHERE hold_key = " + std::to_string(*key)), "1");
    PQfinish(c);
  }
  // The record of key set to holder, stopped or not, confirmed ago_ms before now by PostgreSQL's
  // clock; none with an empty holder. Its confirmation time, as PostgreSQL's text.
  std::string SetRecord(int64_t key, const std::string& holder, bool stopped, long ago_ms) {
    PGconn* c = Session("test");
    const std::string k = std::to_string(key);
    PQclear(PQexec(c, ("DELETE FROM \"HoldRecord\" WHERE hold_key = " + k).c_str()));
    std::string at;
    if (!holder.empty()) {
      const std::string ago = std::to_string(ago_ms);
      const char* values[] = {holder.c_str(), stopped ? "true" : "false", ago.c_str()};
      PGresult* r = PQexecParams(c,
                                 ("INSERT INTO \"HoldRecord\" VALUES (" + k +
                                  ", $1, clock_timestamp() - $3::bigint * interval '1 ms', $2::boolean) "
                                  "RETURNING confirmed_at::text")
                                     .c_str(),
                                 3, nullptr, values, nullptr, nullptr, 0);
      EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
      if (PQresultStatus(r) == PGRES_TUPLES_OK) at = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    return at;
  }
  // The record of key: "<holder> <stopped>".
  std::string RecordOf(int64_t key) {
    PGconn* c = Session("test");
    const std::string row =
        Value(c, "SELECT holder || ' ' || stopped FROM \"HoldRecord\" WHERE hold_key = " + std::to_string(key));
    PQfinish(c);
    return row;
  }
  // Whether PostgreSQL's clock is now past at (its text) by FencedFor.
  bool FencedSince(const std::string& at) {
    PGconn* c = Session("test");
    const std::string past = Value(c, "SELECT clock_timestamp() >= '" + at + "'::timestamptz + " +
                                          std::to_string(DatabaseHold::FencedFor().count()) + " * interval '1 ms'");
    PQfinish(c);
    return past == "t";
  }
  // This process's name as its hold's record holds it.
  std::string OwnName() { return NameOf(getpid(), host_); }
};
INSTANTIATE_TEST_SUITE_P(Backends, HoldRecordTest, testing::Values(Backend::kPostgres), BackendName);

// A hold stamps its record with its name, and marks it stopped when it ends. A take waits only
// for a last holder that may still trade (its sessions are gone, but not it): not one that
// stopped cleanly, nor one of this pid namespace, boot and machine whose process is gone, nor
// one confirmed longer ago than the bound, nor when there is no record (a first start, an
// earlier version's holder). It waits for one of another machine, another pid namespace, an
// earlier version's name or a process that still runs here, until PostgreSQL's clock says the
// holder's last confirmation is FencedFor() old, and says so in its log.
TEST_P(HoldRecordTest, ATakeWaitsOnlyForALastHolderThatMayStillTrade) {
  int64_t key = 0;
  MakeRecord(&key);
  if (HasFatalFailure()) return;
  const std::string own = OwnName();
  EXPECT_EQ(RecordOf(key), own + " true");
  const long fenced = static_cast<long>(DatabaseHold::FencedFor().count());
  // Waited for, a case costs a second or two: its confirmation is nearly that old.
  const long nearly = fenced - 1500;
  const std::string elsewhere = "lm_server 4242 ns:0123456789ab elsewhere.example";
  const std::string other_namespace = "lm_server " + std::to_string(EndedPid()) + " ns:000000000000 " + host_;
  struct Case {
    const char* what;
    std::string holder;  // empty: no record
    bool stopped;
    long ago_ms;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"no record", "", false, 0, false},
      {"a holder that stopped cleanly", elsewhere, true, 0, false},
      {"a gone holder of this machine", NameOf(EndedPid(), host_), false, 0, false},
      {"a holder confirmed longer ago than the bound", elsewhere, false, fenced + 1000, false},
      {"a holder of another machine", elsewhere, false, nearly, true},
      {"a holder of another pid namespace", other_namespace, false, nearly, true},
      {"an earlier version's name", "lm_server " + std::to_string(EndedPid()) + " " + host_, false, nearly, true},
      {"a holder of this machine that still runs", NameOf(getppid(), host_), false, nearly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = SetRecord(key, c.holder, c.stopped, c.ago_ms);
    std::string err;
    std::string log;
    std::unique_ptr<DatabaseHold> hold;
    {
      LogCapture capture(jotlog::kWarning);
      hold = Hold(&err);
      log = capture.Text();
    }
    ASSERT_TRUE(hold) << err;
    EXPECT_EQ(log.find(kWaitsForLastHolder) != std::string::npos, c.waits) << log;
    if (c.waits) {
      EXPECT_NE(log.find(c.holder), std::string::npos) << log;
      EXPECT_TRUE(FencedSince(at)) << at;
    }
    EXPECT_EQ(RecordOf(key), own + " false");
    hold.reset();
    EXPECT_EQ(RecordOf(key), own + " true");
  }
}

// A stop ends a take's wait for a last holder that may still trade: the hold is refused, saying
// so, and the record still names that holder.
TEST_P(HoldRecordTest, AStopEndsTheWaitForALastHolder) {
  int64_t key = 0;
  MakeRecord(&key);
  if (HasFatalFailure()) return;
  const std::string elsewhere = "lm_server 4242 ns:0123456789ab elsewhere.example";
  SetRecord(key, elsewhere, false, 0);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
  });
  auto p = PgParams();
  std::string err;
  auto hold = DatabaseHold::OnPostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), Pair::TABLENAME, logger,
                                       &err, [&] { return stop.load(); });
  stopper.join();
  EXPECT_FALSE(hold);
  EXPECT_NE(err.find("stopped while it waited for its last holder (" + elsewhere + ") to refuse orders"),
            std::string::npos)
      << err;
  EXPECT_EQ(RecordOf(key), elsewhere + " false");
  // What the next hold of this database would wait for.
  SetRecord(key, "", false, 0);
}

// A record that cannot be written (its table locked by another session) is no confirmation:
// the hold goes unconfirmed while it keeps its key, is not lost, and is confirmed again once
// the lock goes.
TEST_P(HoldRecordTest, AConfirmationWhoseRecordIsNotWrittenIsNone) {
  std::string err;
  auto hold = Hold(&err);
  ASSERT_TRUE(hold) << err;
  PGconn* locker = Session("test");
  PQclear(PQexec(locker, "BEGIN"));
  PGresult* locked = PQexec(locker, "LOCK TABLE \"HoldRecord\" IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
  PQclear(locked);
  auto within = [](std::chrono::seconds bound, const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  };
  std::string why;
  EXPECT_TRUE(within(std::chrono::seconds(90), [&] { return hold->Unconfirmed(&why); }));
  PGconn* look = Session("test");
  EXPECT_FALSE(HoldingSession(look).empty());
  PQfinish(look);
  PQclear(PQexec(locker, "COMMIT"));
  EXPECT_TRUE(within(std::chrono::seconds(90), [&] { return !hold->Unconfirmed(&why); })) << why;
  EXPECT_FALSE(hold->Lost(&why)) << why;
  PQfinish(locker);
}

// A process whose hold's connection went (it was stopped meanwhile) and whose record another
// holder stamped since takes its hold again only to find it lost: another process held the
// database while it was away, whoever holds it now.
TEST_P(HoldRecordTest, AHoldTakenAgainThatFindsAnotherHolderRecordedIsLost) {
  int64_t key = 0;
  MakeRecord(&key);
  if (HasFatalFailure()) return;
  std::unique_ptr<DatabaseHold> hold;
  ReportingHolder child;
  ASSERT_TRUE(child.Start(
      [&] {
        std::string err;
        hold = Hold(&err);
        return hold != nullptr;
      },
      [&] {
        std::string why = "not lost";
        for (int i = 0; i < 600 && !hold->Lost(&why); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return why;
      }));
  kill(child.Pid(), SIGSTOP);
  EndSessionsOf(child.Pid());
  const std::string elsewhere = "lm_server 4242 ns:0123456789ab elsewhere.example";
  SetRecord(key, elsewhere, true, 0);
  kill(child.Pid(), SIGCONT);
  const std::string report = child.Report();
  EXPECT_EQ(report, "hold lost: the database " + PgTestDatabase() +
                        " (schema public) was taken by another process while its hold was away (" + elsewhere + ")");
  std::string err;
  EXPECT_TRUE(Hold(&err)) << err;
}

}  // namespace
}  // namespace dbtest

}  // namespace lm
