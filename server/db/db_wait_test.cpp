// Every wait of a PostgreSQL session ends within its bound: a mute link, another session's lock,
// a COMMIT whose answer is lost while PostgreSQL restarts; and every session asks for keepalive.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db/db_test_util.h"
#include "db/pg_keepalive.h"
#include "db/pg_wait.h"
#include "pg_cluster.h"
#include "pg_relay.h"

namespace lm {

namespace dbtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using WaitTestClock = std::chrono::steady_clock;

// One value that conn's session reads ("" when the statement fails).
std::string SessionValue(DBAccess& db, const std::string& sql) {
  PGresult* res = nullptr;
  std::string err;
  std::string value;
  if (db.pg->ExecuteSql(sql, &res, &err) && PQntuples(res) == 1) value = PQgetvalue(res, 0, 0);
  PQclear(res);
  return value;
}

// The port db's connection leaves from, as PostgreSQL sees it (the relay's side of it).
int ClientPort(DBAccess& db) {
  return std::atoi(SessionValue(db, "SELECT client_port FROM pg_stat_activity WHERE pid = pg_backend_pid()").c_str());
}

// Runs op on a thread of its own and waits for it at most patience: whether it ended.
bool EndsWithin(seconds patience, const std::function<void()>& op) {
  auto done = std::async(std::launch::async, op);
  return done.wait_for(patience) == std::future_status::ready;
}

class PgWaitTest : public DbFixture {
 protected:
  // A handle on the test database through relay, its waits bounded by bound.
  std::shared_ptr<DBAccess> Through(const server_test::PgRelay& relay, milliseconds bound, std::string* err) {
    auto p = PgParams();
    auto handle = DBAccess::UsePostgres("127.0.0.1", std::to_string(relay.Port()), p["user"], "", PgTestDatabase(),
                                        logger, err);
    if (handle) handle->SetWaitBound(bound);
    return handle;
  }
  size_t Rows(const std::string& b) {
    std::string err;
    return db->Select<Pair>(Where::Eq("b", b), &err).size();
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, PgWaitTest, testing::Values(Backend::kPostgres), BackendName);

// A statement on a link gone mute (both sides open, nothing passes) fails once its bound has
// passed, naming it, whatever the statement; the transaction it was in is lost; the next
// statement makes a new connection and works.
TEST_P(PgWaitTest, AStatementOnAMuteLinkFailsWithinItsBoundAndTheNextOneWorks) {
  Recreate<Pair>();
  auto p = PgParams();
  server_test::PgRelay relay(std::stoi(p["port"]));
  ASSERT_NE(relay.Port(), 0);
  std::string err;
  const milliseconds bound{1500};
  auto through = Through(relay, bound, &err);
  ASSERT_TRUE(through) << err;
  struct Case {
    const char* what;
    // Runs the muted step, and anything before it on the working link; whether the step failed.
    std::function<bool(DBAccess&, const std::function<void()>& mute, std::string*)> run;
  };
  const std::vector<Case> cases = {
      {"a select",
       [](DBAccess& d, const std::function<void()>& mute, std::string* e) {
         mute();
         bool ok = true;
         d.Select<Pair>(Where(), e, &ok);
         return !ok;
       }},
      {"an insert on its own",
       [](DBAccess& d, const std::function<void()>& mute, std::string* e) {
         mute();
         Pair row{-1, 1, "mute insert"};
         return !d.Insert(row, e);
       }},
      {"a batch on its own",
       [](DBAccess& d, const std::function<void()>& mute, std::string* e) {
         mute();
         return !d.BatchInsert(std::vector<Pair>{Pair{-1, 2, "mute batch"}}, e);
       }},
      {"an insert in a transaction",
       [](DBAccess& d, const std::function<void()>& mute, std::string* e) {
         Pair first{-1, 3, "mute transaction"};
         if (!d.BeginTransaction(e) || !d.Insert(first, e)) return false;
         mute();
         Pair second{-1, 4, "mute transaction"};
         const bool failed = !d.Insert(second, e);
         std::string commit_err;
         // The transaction is gone with the link: nothing of it is committed.
         return failed && !d.CommitTransaction(&commit_err);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int port = ClientPort(*through);
    ASSERT_NE(port, 0);
    bool failed = false;
    err.clear();
    const auto start = WaitTestClock::now();
    ASSERT_TRUE(EndsWithin(seconds(60), [&] {
      failed = c.run(*through, [&] { ASSERT_TRUE(relay.Mute(port)); }, &err);
    })) << "still waiting on the mute link";
    const auto took = WaitTestClock::now() - start;
    EXPECT_TRUE(failed);
    EXPECT_NE(err.find(db_detail::kPgNoAnswer), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(bound.count()) + " ms"), std::string::npos) << err;
    // Not TCP's own minutes: a few times the bound at most.
    EXPECT_LT(took, seconds(30));
    // The next statement works on a new link.
    Pair next{-1, 9, std::string("after ") + c.what};
    EXPECT_TRUE(through->Insert(next, &err)) << err;
    EXPECT_EQ(Rows(next.b), 1u);
    EXPECT_NE(ClientPort(*through), port);
  }
  EXPECT_EQ(Rows("mute transaction"), 0u);
}

// A COMMIT that never reached PostgreSQL, its session left open with the transaction in it: the
// outcome is asked on a new connection, the old session (this handle's own) is ended so that the
// answer is final, and the write is sent again only because PostgreSQL says it did not commit: a
// write on its own is stored once; a caller's transaction fails, nothing of it stored. Neither
// waits for PostgreSQL's keepalive, which a mute link in front of it would never trip.
TEST_P(PgWaitTest, ACommitThatNeverArrivedIsFoundNotCommittedAndItsSessionEnded) {
  Recreate<Pair>();
  auto p = PgParams();
  server_test::PgRelay relay(std::stoi(p["port"]));
  ASSERT_NE(relay.Port(), 0);
  std::string err;
  // A client that ends its side leaves PostgreSQL's open, as a link gone mute would.
  relay.KeepDatabaseSides();
  auto through = Through(relay, milliseconds(1500), &err);
  ASSERT_TRUE(through) << err;
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "a caller's transaction" : "a write on its own");
    const std::string marker = in_transaction ? "dropped in a transaction" : "dropped on its own";
    const std::string backend = SessionValue(*through, "SELECT pg_backend_pid()");
    relay.DropCommit(marker);
    bool ok = false;
    ASSERT_TRUE(EndsWithin(seconds(60), [&] {
      Pair row{-1, 1, marker};
      ok = in_transaction ? through->BeginTransaction(&err) && through->Insert(row, &err) &&
                                through->CommitTransaction(&err)
                          : through->Insert(row, &err);
    }));
    EXPECT_TRUE(relay.CommitCut());
    EXPECT_EQ(ok, !in_transaction) << err;
    EXPECT_EQ(Rows(marker), in_transaction ? 0u : 1u);
    EXPECT_EQ(SessionValue(*db, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend), "0");
  }
}

// A lock another session holds ends a bounded statement with PostgreSQL's clear error, before
// the bound cuts the link: the session lives on and works once the lock is gone.
TEST_P(PgWaitTest, ALockHeldByAnotherSessionEndsABoundedStatementWithAClearError) {
  Recreate<Pair>();
  std::string err;
  auto bounded = Open(&err);
  ASSERT_TRUE(bounded) << err;
  bounded->SetWaitBound(seconds(3));
  const std::string backend = SessionValue(*bounded, "SELECT pg_backend_pid()");
  auto locker = Open(&err);
  ASSERT_TRUE(locker) << err;
  ASSERT_TRUE(locker->BeginTransaction(&err)) << err;
  ASSERT_TRUE(locker->pg->ExecuteSql("LOCK TABLE \"T\" IN ACCESS EXCLUSIVE MODE", &err)) << err;
  struct Case {
    const char* what;
    std::function<bool(DBAccess&, std::string*)> run;
  };
  const std::vector<Case> cases = {
      {"a select",
       [](DBAccess& d, std::string* e) {
         bool ok = true;
         d.Select<Pair>(Where(), e, &ok);
         return ok;
       }},
      {"an insert",
       [](DBAccess& d, std::string* e) {
         Pair row{-1, 1, "locked"};
         return d.Insert(row, e);
       }},
      {"a transaction's update",
       [](DBAccess& d, std::string* e) {
         Pair row{1, 1, "locked"};
         const bool begun = d.BeginTransaction(e);
         const bool ok = begun && d.Update(row, e);
         std::string commit_err;
         if (begun) d.CommitTransaction(&commit_err);
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    err.clear();
    ASSERT_TRUE(EndsWithin(seconds(60), [&] { ok = c.run(*bounded, &err); })) << "still waiting for the lock";
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("lock timeout"), std::string::npos) << err;
    EXPECT_EQ(err.find(db_detail::kPgNoAnswer), std::string::npos) << err;
  }
  ASSERT_TRUE(locker->CommitTransaction(&err)) << err;
  Pair row{-1, 2, "after the lock"};
  EXPECT_TRUE(bounded->Insert(row, &err)) << err;
  EXPECT_EQ(SessionValue(*bounded, "SELECT pg_backend_pid()"), backend);
}

// Every session asks for keepalive on both sides of its connection, the one the hold's has, and a
// bounded session has PostgreSQL's time-outs; a session made again has them too.
TEST_P(PgWaitTest, EverySessionHasTheKeepaliveOfTheHoldOnBothSides) {
  std::string err;
  db->SetWaitBound(seconds(4));
  auto p = PgParams();
  PGconn* admin = PQconnectdb(("host=" + p["host"] + " port=" + p["port"] + " user=" + p["user"] + " dbname=postgres").c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first session" : "session made again");
    EXPECT_EQ(SessionValue(*db, "SHOW tcp_keepalives_idle"), std::to_string(db_detail::kKeepaliveIdle));
    EXPECT_EQ(SessionValue(*db, "SHOW tcp_keepalives_interval"), std::to_string(db_detail::kKeepaliveInterval));
    EXPECT_EQ(SessionValue(*db, "SHOW tcp_keepalives_count"), std::to_string(db_detail::kKeepaliveCount));
    EXPECT_EQ(SessionValue(*db, "SELECT setting FROM pg_settings WHERE name = 'tcp_user_timeout'"),
              std::to_string(db_detail::kUserTimeout.count()));
    EXPECT_EQ(SessionValue(*db, "SELECT setting FROM pg_settings WHERE name = 'lock_timeout'"),
              std::to_string(PostgresAdaptor::LockTimeout(seconds(4)).count()));
    EXPECT_EQ(SessionValue(*db, "SELECT setting FROM pg_settings WHERE name = 'statement_timeout'"),
              std::to_string(PostgresAdaptor::StatementTimeout(seconds(4)).count()));
    // This side's: the socket's own options.
    const int fd = PQsocket(db->pg->conn);
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &size), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &size), 0);
    EXPECT_EQ(value, db_detail::kKeepaliveIdle);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &value, &size), 0);
    EXPECT_EQ(value, db_detail::kKeepaliveCount);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, &size), 0);
    EXPECT_EQ(value, db_detail::kUserTimeout.count());
    // The session ended by PostgreSQL: the next statement makes it again.
    const std::string pid = SessionValue(*db, "SELECT pg_backend_pid()");
    PQclear(PQexec(admin, ("SELECT pg_terminate_backend(" + pid + ")").c_str()));
    ASSERT_TRUE(hwlib::test::WaitUntil([&] {
      PGresult* r = PQexec(admin, ("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).c_str());
      const bool gone = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "0";
      PQclear(r);
      return gone;
    }));
  }
  PQfinish(admin);
}

// A COMMIT that reached PostgreSQL, its answer held by the link while PostgreSQL stops and starts
// again: the outcome is asked once PostgreSQL is back, found committed, and the rows are stored
// once (a write on its own is not sent again). Past the bound, the outcome stays unknown and the
// transaction's id is kept; asked later, PostgreSQL tells.
TEST_P(PgWaitTest, ACommitWhoseAnswerIsHeldWhilePostgresRestartsIsFoundCommitted) {
  // A short path: the cluster's socket's name must fit in 107 bytes.
  server_test::PgCluster cluster((std::filesystem::temp_directory_path() / ("lm_pgr_" + std::to_string(getpid()))).string());
  ASSERT_NE(cluster.Port(), 0) << "no cluster of the test's own: " << cluster.Log();
  ASSERT_EQ(cluster.Value("postgres", "CREATE DATABASE restarts"), "ok");
  server_test::PgRelay relay(cluster.Port());
  ASSERT_NE(relay.Port(), 0);
  std::string err;
  auto through = DBAccess::UsePostgres("127.0.0.1", std::to_string(relay.Port()), "postgres", "", "restarts", logger,
                                       &err);
  ASSERT_TRUE(through) << err;
  ASSERT_TRUE(through->CreateTable<Pair>(&err)) << err;
  auto stored = [&](const std::string& b) {
    return cluster.Value("restarts", "SELECT count(*) FROM \"T\" WHERE b = '" + b + "'");
  };
  struct Case {
    const char* marker;
    bool in_transaction;
    seconds bound;
    seconds down;  // how long PostgreSQL stays stopped
    bool known;    // the outcome is found before the commit returns
  };
  for (const Case& c : {Case{"held in a transaction", true, seconds(15), seconds(1), true},
                        Case{"held on its own", false, seconds(15), seconds(1), true},
                        Case{"held past the bound", true, seconds(1), seconds(14), false}}) {
    SCOPED_TRACE(c.marker);
    through->SetWaitBound(c.bound);
    relay.HoldCommitAnswer(c.marker);
    bool ok = false;
    std::string commit_err;
    auto write = std::async(std::launch::async, [&] {
      Pair row{-1, 1, c.marker};
      if (!c.in_transaction) {
        ok = through->Insert(row, &commit_err);
        return;
      }
      ok = through->BeginTransaction(&commit_err) && through->Insert(row, &commit_err) &&
           through->CommitTransaction(&commit_err);
    });
    ASSERT_TRUE(hwlib::test::WaitUntil([&] { return relay.CommitCut(); })) << "no COMMIT went out";
    ASSERT_TRUE(cluster.Stop());
    std::this_thread::sleep_for(c.down);
    ASSERT_TRUE(cluster.Start());
    ASSERT_EQ(write.wait_for(seconds(120)), std::future_status::ready);
    write.get();
    EXPECT_EQ(stored(c.marker), "1");
    if (c.known) {
      EXPECT_TRUE(ok) << commit_err;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(commit_err.find("whether the write was stored is unknown"), std::string::npos) << commit_err;
    const long long xid = through->UnknownCommit();
    ASSERT_NE(xid, 0);
    EXPECT_EQ(through->CommitStateOf(xid, &err), CommitState::kCommitted) << err;
  }
  // The handle goes on working.
  Pair next{-1, 2, "next"};
  EXPECT_TRUE(through->Insert(next, &err)) << err;
  EXPECT_EQ(stored("next"), "1");
}

}  // namespace
}  // namespace dbtest
}  // namespace lm
