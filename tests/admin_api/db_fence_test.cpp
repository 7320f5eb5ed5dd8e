// On PostgreSQL, what the database itself does to a server: it ends a cut-off server's sessions
// at once (a restart, a failover, pg_terminate_backend), yet a second server serves only after
// the first refuses orders, so that at no moment do both fill one (and a stop ends the second's
// wait for that); and it holds a lock on a table
// the server writes while the server is asked to stop, yet the stop ends within its bound and a
// restart writes every trade the client was told, once.
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pg_relay.h"
#include "second_server.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

using Clock = std::chrono::steady_clock;

class DatabaseFence : public LostHold {};

// The first server reaches PostgreSQL through a relay that goes silent (nothing passes, no side
// closes), and PostgreSQL ends every session of it 2 s later, as a restart, a failover or an
// operator would. A second server on its own folders, reaching PostgreSQL directly, is started
// every 2 s while orders go to both: every fill of the second comes after the first's last fill,
// and the first refuses orders, saying why, before the second serves.
TEST_P(DatabaseFence, ASecondServerServesOnlyOnceTheFirstWhoseSessionsWereEndedRefusesOrders) {
  PgRelay relay(std::atoi(pg_.port.c_str()));
  WsClient client;
  std::string told;
  StartFundedThrough(relay, client, &told);
  if (HasFatalFailure()) return;
  const pid_t first = server_->Pid();
  int order = 0;

  relay.Partition();
  const auto partitioned = Clock::now();
  bool ended = false;
  std::optional<Clock::time_point> last_fill;      // the first's
  std::optional<Clock::time_point> first_refusal;  // the first's
  std::optional<Clock::time_point> second_ready;
  std::optional<Clock::time_point> second_fill;  // the second's first
  std::unique_ptr<RunningServer> second;
  WsClient second_client;
  std::string second_told;
  int second_fills = 0;
  auto tried = Clock::now() - std::chrono::seconds(2);
  // Until the second has filled a few orders while the first is still asked.
  while (second_fills < 3 && Clock::now() < partitioned + std::chrono::seconds(150)) {
    const Answer answer = Order(client, &told, "p" + std::to_string(++order));
    ASSERT_NE(answer, Answer::kNone) << told;
    if (answer == Answer::kFilled) last_fill = Clock::now();
    if (answer == Answer::kRefused && !first_refusal) first_refusal = Clock::now();
    if (!ended && Clock::now() >= partitioned + std::chrono::seconds(2)) {
      ASSERT_GT(EndSessions(first, false), 0);
      ended = true;
    }
    if (!ended) continue;
    if (!second_ready) {
      if (second && second->Wait(std::chrono::milliseconds(1)) != -2) second.reset();
      if (!second && Clock::now() >= tried + std::chrono::seconds(2)) {
        tried = Clock::now();
        second = std::make_unique<RunningServer>(std::vector<std::string>{"--config", OwnLogFolderConfig().string()},
                                                 dir_.Path());
      }
      if (!second || !second->WaitFor(kRunning, std::chrono::milliseconds(200))) continue;
      second_ready = Clock::now();
      ASSERT_TRUE(second_client.Open((dir_.Path() / "other" / "trade.sock").string()));
      ASSERT_TRUE(second_client.LogIn("模拟组", "u1", "Front123", &second_told)) << second_told;
    }
    const Answer at_second = Order(second_client, &second_told, "s" + std::to_string(++order));
    ASSERT_NE(at_second, Answer::kNone) << second_told;
    if (at_second == Answer::kFilled) {
      ++second_fills;
      if (!second_fill) second_fill = Clock::now();
    }
  }
  ASSERT_TRUE(second_fill.has_value()) << (second ? second->Output() : "");
  ASSERT_TRUE(last_fill.has_value()) << told;
  EXPECT_LT(*last_fill, *second_fill) << told;
  ASSERT_TRUE(first_refusal.has_value()) << told;
  EXPECT_LT(*first_refusal, *second_ready) << told;
  EXPECT_EQ(Order(client, &told, "p" + std::to_string(++order)), Answer::kRefused) << told;
  // Why the second waited is in its log.
  EXPECT_GT(CountLogs(dir_.Path() / "other",
                      "database taken from a holder that did not stop cleanly and whose process still runs: waiting "
                      "until it refuses orders before serving"),
            0u);
  server_->Signal(SIGKILL);
  server_->Wait();
  server_.reset();
}

// A second server that waits for the first (stopped, its sessions ended) to refuse orders obeys
// a stop while it waits: it ends before it serves, saying why.
TEST_P(DatabaseFence, AStopEndsASecondServerThatWaitsForTheFirst) {
  WsClient client;
  std::string told;
  StartTrading(client, &told);
  if (HasFatalFailure()) return;
  server_->Signal(SIGSTOP);
  ASSERT_TRUE(WaitStopped(server_->Pid()));
  ASSERT_GT(EndSessions(server_->Pid(), false), 0);
  RunningServer second({"--config", OwnLogFolderConfig().string()}, dir_.Path());
  const std::string waits =
      "database taken from a holder that did not stop cleanly and whose process still runs: waiting until it refuses "
      "orders before serving";
  bool waiting = false;
  for (const auto end = Clock::now() + std::chrono::seconds(60); !waiting && Clock::now() < end;) {
    waiting = CountLogs(dir_.Path() / "other", waits) > 0;
    if (!waiting && second.Wait(std::chrono::milliseconds(100)) != -2) break;
  }
  ASSERT_TRUE(waiting) << second.Output();
  second.Signal(SIGTERM);
  EXPECT_NE(second.Wait(std::chrono::seconds(60)), -2) << second.Output();
  EXPECT_NE(second.Output().find("stopped while it waited for its last holder (lm_server " +
                                 std::to_string(server_->Pid())),
            std::string::npos)
      << second.Output();
  EXPECT_EQ(second.Output().find(kRunning), std::string::npos) << second.Output();
  server_->Signal(SIGCONT);
}

// Another session holds the tables of the history rows locked (what CREATE INDEX, VACUUM FULL,
// ALTER TABLE or a forgotten open transaction do) while the server fills orders and is then asked
// to stop: the stop, which cannot write those rows, ends within its bound with a non-zero status,
// saying why. Once the lock goes, a restart writes every trade the client was told, once.
TEST_P(DatabaseFence, AStopEndsWithinItsBoundWhileATableItWritesIsLocked) {
  WsClient client;
  std::string told;
  StartTrading(client, &told);
  if (HasFatalFailure()) return;
  const std::string conninfo = "host=" + pg_.host + " port=" + pg_.port + " user=" + pg_.user + " dbname=" + pg_db_;
  PGconn* locker = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK) << PQerrorMessage(locker);
  PQclear(PQexec(locker, "BEGIN"));
  PGresult* locked = PQexec(locker, R"(LOCK TABLE "OrderLog", "TradeLog" IN ACCESS EXCLUSIVE MODE)");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
  PQclear(locked);
  for (const char* id : {"o2", "o3", "o4"}) {
    ASSERT_EQ(Order(client, &told, id), Answer::kFilled) << told;
  }
  const Seen before = SeenOf(told, "u1");

  server_->Signal(SIGTERM);
  const int status = server_->Wait(std::chrono::seconds(90));
  EXPECT_NE(status, -2) << "the stop did not end: " << server_->Output();
  EXPECT_NE(status, 0) << server_->Output();
  EXPECT_NE(server_->Output().find("stop not finished within "), std::string::npos) << server_->Output();
  if (status == -2) server_->Signal(SIGKILL);
  server_->Wait();
  server_.reset();
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);

  ASSERT_TRUE(Start()) << server_->Output();
  WsClient again;
  std::string told_again;
  ASSERT_TRUE(again.Open(trade_socket_));
  ASSERT_TRUE(again.LogIn("模拟组", "u1", "Front123", &told_again)) << told_again;
  ASSERT_TRUE(PeekUntilSeen(again, &told_again, [&](const Seen& s) { return s.trades.size() >= before.trades.size(); }))
      << told_again;
  EXPECT_EQ(SeenOf(told_again, "u1").trades, before.trades);
  // The history rows are written by the restart's writer a moment after it serves.
  for (const auto& [trade, of] : before.trades) {
    SCOPED_TRACE(of);
    std::string count;
    for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      count = Value(R"(SELECT count(*) FROM "TradeLog" WHERE user_id = 'u1' AND order_id = ')" + of + "'");
      if (count != "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count, "1");
  }
}

INSTANTIATE_TEST_SUITE_P(OnPostgres, DatabaseFence, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("Postgres"); });

}  // namespace
}  // namespace lm::server_test
