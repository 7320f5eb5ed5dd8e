// The data server on a real IO thread and a real SQLite file: history rows only while trading
// and only above what a previous run of the day already logged (plus what that run left
// unwritten), in-day snapshots only after a change, a tick that survives a failed write, and
// a clean stop that writes the backlog.
#include "history/data_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "front_core/db_front_core.h"
#include "base/base_test_wait.h"
#include "history/data_server_test_fixture.h"

// Heap in use, from the sanitizer's allocator when the build has one (0 otherwise).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
static size_t HeapBytes() {
  return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
}

namespace lm {
namespace {

using hwlib::future::OrderStatus;
using testing::DataServerTest;
using testing::kDay;
using namespace std::chrono_literals;

TEST_F(DataServerTest, LogsOnlyAboveTheIndexesAnEarlierRunLogged) {
  // An earlier run of the day logged u1's orders up to index 5 (and a trade with index 7).
  DBFrontCore store(test_db_->handle());
  auto earlier = std::make_shared<LmOrder>();
  earlier->user_key = "u1";
  earlier->order_id = "earlier";
  earlier->order_int = 5;
  ASSERT_TRUE(store.SaveOrderLog(kDay, earlier, nullptr));
  auto replayed = std::make_shared<LmOrder>(*earlier);
  replayed->order_id = "replayed";
  replayed->order_int = 6;
  replayed->status = OrderStatus::ALIVE;
  replayed->volume_orign = 1;
  replayed->volume_left = 1;
  ASSERT_TRUE(store.SaveOrderLog(kDay, replayed, nullptr));
  auto trade = std::make_shared<LmTrade>();
  trade->user_key = "u1";
  trade->exchange_trade_id = "t";
  trade->trade_int = 7;
  ASSERT_TRUE(store.SaveTradeLog(kDay, trade, nullptr));

  StartServer();
  Order("replayed", 6);    // at or below 7: logged before
  Order("new", 8);         // above: logged
  Order("unfilled", 9, 0); // its trades have not caught up: not yet
  EXPECT_EQ(LoggedOrders(), (std::vector<std::string>{"earlier", "replayed", "new"}));
}

// A backend account's own records belong to no trader. After a restart the broker reports the
// day's trades again at the gateway's login, each keeping its number: whether an earlier run
// logged it or this one backfilled it, the trade has one row; so has one the restored core
// lacked, which the report brings under a new number.
TEST_F(DataServerTest, ABackendAccountsTradesReportedAgainAfterARestartAreLoggedOnce) {
  LogTrade("t0", "o0", 1, "acct");  // logged before, not restored
  LogTrade("t1", "o1", 3, "acct");
  Trade("t1", "o1", 3, "acct");  // restored, logged before
  Trade("t2", "o2", 4, "acct");  // restored, left unwritten
  StartServer();
  // The first tick has taken the restored core in (and backfilled what it lacks).
  ASSERT_TRUE(hwlib::test::WaitUntil([&] { return Count("SELECT COUNT(*) FROM [TradeLog]") >= 3; }));
  Trade("t0", "o0", 6, "acct");
  Trade("t1", "o1", 3, "acct");
  Trade("t2", "o2", 4, "acct");
  Trade("t3", "o2", 7, "acct");  // a new trade is logged
  EXPECT_EQ(Rows("SELECT exchange_trade_id FROM [TradeLog] ORDER BY id"),
            (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
}

TEST_F(DataServerTest, NothingIsLoggedOutsideTrading) {
  StartServer();
  core_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  Order("late", 1);
  EXPECT_TRUE(LoggedOrders().empty());
}

// With the core's publication held (as the server holds it until the journal has the commits),
// the data server takes nothing of a commit in before it is published, however often it
// catches up meanwhile (its ticks and a flush), and all of it once published.
TEST_F(DataServerTest, HeldCommitsAreLoggedOnlyOncePublished) {
  core_->GetDb()->HoldPublication();
  StartServer();
  Order("held", 1);
  Trade("t1", "held", 2);
  std::string err;
  ASSERT_TRUE(server_->Flush(&err)) << err;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM [OrderLog]"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM [TradeLog]"), 0);
  core_->GetDb()->PublishCommits();
  Order("unpublished", 3);
  ASSERT_TRUE(server_->Flush(&err)) << err;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM [TradeLog]"), 1);
  EXPECT_EQ(LoggedOrders(), std::vector<std::string>{"held"});
}

// A state load stores the core's new day before the load is committed: a tick in between (one
// forced from inside the load here) logs what it takes in under the day it was committed in,
// and the new day's records go under the new day.
TEST_F(DataServerTest, ATickBetweenAStateLoadAndItsCommitLogsTheDayItRead) {
  // A core whose state loads call in_load before they commit.
  std::function<void()> in_load;
  const FrontCoreViewsBuilder views = testing::TestBuilder(std::make_shared<testing::Trace>());
  core_ = FrontCore::Create(
      nullptr, test_db_->handle(), md_, std::make_shared<testing::FakeRateService>(), users_, logger_,
      [&in_load, views](std::shared_ptr<FrontCoreInterface> self, std::shared_ptr<MdService> md,
                        std::shared_ptr<RateService> rates, std::shared_ptr<UserGroupRole> users,
                        std::shared_ptr<FrontCoreDb> db, std::atomic<bool>* snap_changed, jotlog::Logger& logger) {
        self->RegisterSetStatus([&in_load](int, const CoreStatus&) {
          if (in_load) std::exchange(in_load, nullptr)();
        });
        return views(self, md, rates, users, db, snap_changed, logger);
      });
  core_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  StartServer();
  pool_.Stop();  // the day's last records wait for the load
  Order("wed", 1);
  Trade("w1", "wed", 2);
  bool flushed = false;
  std::string err;
  in_load = [&] {
    EXPECT_EQ(core_->GetTradingDay(), kDay + 1) << "the core's own day is ahead of the commit";
    pool_.Start();
    flushed = server_->Flush(&err);
  };
  core_->SetStatus(kDay + 1, CoreStatus::TRADING, nullptr);
  EXPECT_TRUE(flushed) << err;
  Order("thu", 3);
  EXPECT_EQ(Rows("SELECT order_id, trading_day FROM [OrderLog] ORDER BY id"),
            (std::vector<std::string>{"wed:20261217", "thu:20261218"}));
  EXPECT_EQ(Rows("SELECT exchange_trade_id, trading_day FROM [TradeLog]"), (std::vector<std::string>{"w1:20261217"}));
}

// One catch-up that takes in the day's last versions and the next day's load together (the data
// server's thread was held up): each version goes by the state it was written in; a backend
// account's order, which the load keeps, too.
TEST_F(DataServerTest, ACatchUpOverAStateLoadLogsEachVersionUnderItsOwnDay) {
  StartServer();
  pool_.Stop();
  core_->InputOrder(hwlib::future::OrderBase::MakeKey("u1", "real"), [](std::shared_ptr<LmOrder>& o) {
    o->user_key = "u1";
    o->order_id = "real";
    o->exchange_id = "SHFE";
    o->instrument_id = "rb2501";
    o->status = hwlib::future::OrderStatus::ALIVE;
    o->volume_orign = 1;
    o->volume_left = 1;
    o->order_int = 1;
    o->is_real_account = true;
  }, false);
  core_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  core_->SetStatus(kDay + 1, CoreStatus::TRADING, nullptr);
  Order("thu", 2);
  pool_.Start();
  // One catch-up's rows come in no order of their own.
  EXPECT_EQ(Rows("SELECT order_id, trading_day FROM [OrderLog] ORDER BY order_id"),
            (std::vector<std::string>{"real:20261217", "thu:20261218"}));
}

// A stop whose drain outlasts its wait returns and leaves the drain running on the data
// server's thread: the two threads never share a logger (ThreadSanitizer watches this one;
// the drain is let go through a relaxed flag, which orders nothing between them).
TEST_F(DataServerTest, AStopThatStopsWaitingLeavesTheDrainItsLogger) {
  std::atomic<bool> hold{false};
  std::atomic<bool> go{false};
  options_.before_write = [&hold, &go] {
    if (!hold.load(std::memory_order_relaxed)) return;
    while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
  };
  options_.drain_wait = 50ms;
  StartServer();
  hold.store(true, std::memory_order_relaxed);
  Order("held", 1);
  server_->CleanUp();  // gives up waiting: the write is held
  go.store(true, std::memory_order_relaxed);
  hwlib::test::WaitUntil([&] { return Count("SELECT count(*) FROM [OrderLog]") >= 1; });
  EXPECT_EQ(LoggedOrders(), (std::vector<std::string>{"held"})) << "the drain wrote the row after all";
}

TEST_F(DataServerTest, InDaySnapshotsFollowChangesAndStopIsClean) {
  StartServer();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), 0) << "no change, no snapshot";
  core_->InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->user_key = "u1";
    a->investor_id = "u1";
    a->currency = "CNY";
  }, false);
  EXPECT_TRUE(hwlib::test::WaitUntil([&] { return Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'") >= 1; }));
  const long after_change = Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), after_change);

  server_->CleanUp();
  server_->CleanUp();
  pool_.Stop();
  Order("after stop", 1);
  pool_.Start();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Count("SELECT count(*) FROM [OrderLog]"), 0) << "a stopped data server logs nothing";
}

// The front core raises its flag when an input starts, before the commit: a tick can take
// the flag while the data server's reader still lacks the write. The write must still be
// saved once it arrives.
TEST_F(DataServerTest, AWriteCommittedAfterTheFlagWasTakenIsStillSaved) {
  StartServer();
  std::atomic<bool>* flag = core_->GetSnapChanged();
  flag->store(true);  // an input has started
  ASSERT_TRUE(hwlib::test::WaitUntil([&] { return !flag->load(); })) << "a tick takes the flag";
  auto account = std::make_shared<LmAccount>();  // the input's write, committed only now
  account->user_key = "u1";
  account->investor_id = "u1";
  account->currency = "CNY";
  core_->GetDb()->ReplaceRecord(std::shared_ptr<const LmAccount>(account));
  core_->GetDb()->CommitTransaction();
  hwlib::test::WaitUntil([&] { return Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'") >= 1; });
  EXPECT_EQ(Count("SELECT count(*) FROM [AccountSnap] WHERE snap_type='INDAY'"), 1);
}

// One failed write (bad_alloc, a database error) must not end the tick: the rows stay pending,
// the next tick stores them, and later rows follow.
TEST_F(DataServerTest, ATickThatThrowsIsRetriedAndTheTickGoesOn) {
  std::atomic<int> writes{0};
  options_.before_write = [&writes] {
    if (writes++ == 0) throw std::bad_alloc();
  };
  std::vector<std::string> alerts;  // main thread only
  options_.alert = [&alerts](const std::string& text) { alerts.push_back(text); };
  server_ = DataServer::Create(&pool_.GetIOContext(), &main_io_, core_, logger_, users_, options_);
  ASSERT_TRUE(server_->Active());
  Order("first", 1);
  ASSERT_TRUE(hwlib::test::WaitUntil([&] { return writes.load() >= 2; })) << "the tick after the failure writes again";
  main_io_.poll();
  ASSERT_EQ(alerts.size(), 1u) << "the administrators hear of the failure once, on the main thread";
  EXPECT_EQ(alerts[0].rfind("数据服务写入失败, 将重试: ", 0), 0u) << alerts[0];
  Order("second", 2);
  const int before = writes.load();
  hwlib::test::WaitUntil([&] { return writes.load() != before; });
  EXPECT_EQ(LoggedOrders(), (std::vector<std::string>{"first", "second"}));
}

// The day's logged numbers that cannot be read fail the start, with the reason: a writer that
// started without them would log again every state an earlier run of the day logged.
TEST_F(DataServerTest, UnreadLoggedNumbersFailTheStart) {
  LogTrade("t1", "o1", 4);
  std::string err;
  ASSERT_TRUE(test_db_->Exec("ALTER TABLE [TradeLog] RENAME TO [TradeLogAside]", nullptr, &err)) << err;
  EXPECT_EQ(DataServer::Create(&pool_.GetIOContext(), &main_io_, core_, logger_, users_, options_, &err), nullptr);
  EXPECT_EQ(err.rfind("历史记录序号读取失败: ", 0), 0u) << err;
}

// A writer that cannot reach its database fails the start with the reason, instead of a run that
// writes no history row and tells nobody.
TEST_F(DataServerTest, AWriterThatCannotConnectFailsTheStart) {
  options_.db.db_name = (std::filesystem::temp_directory_path() / "lm_no_such_dir" / "lm.db").string();
  std::string err;
  EXPECT_EQ(DataServer::Create(&pool_.GetIOContext(), &main_io_, core_, logger_, users_, options_, &err), nullptr);
  EXPECT_EQ(err.rfind("数据服务连接数据库失败: ", 0), 0u) << err;
}

// A writer that waits for the state on file (the core's commits held at its start) reads the
// numbers when it may start: while they cannot be read it writes nothing (its ticks fail), and
// once they can it starts above them, so that a state an earlier run logged, reported again
// under its number (the restored core lacked it), gets no second row.
TEST_F(DataServerTest, AWaitingStartReadsTheLoggedNumbersWhenItMayStart) {
  DBFrontCore store(test_db_->handle());
  for (const auto& [id, index] : std::vector<std::pair<std::string, int>>{{"o0", 3}, {"o1", 4}}) {
    auto logged = std::make_shared<LmOrder>();
    logged->user_key = "u1";
    logged->order_id = id;
    logged->status = OrderStatus::ALIVE;
    logged->volume_orign = 1;
    logged->volume_left = 1;
    logged->order_int = index;
    ASSERT_TRUE(store.SaveOrderLog(kDay, logged, nullptr));
  }
  std::string err;
  ASSERT_TRUE(test_db_->Exec("ALTER TABLE [OrderLog] RENAME TO [OrderLogAside]", nullptr, &err)) << err;
  core_->GetDb()->HoldPublication();
  Order("o1", 4);  // the restored state
  StartServer();
  core_->GetDb()->PublishCommits();
  server_->Published();
  EXPECT_FALSE(server_->Flush(&err));
  EXPECT_NE(err.find("历史记录序号读取失败: "), std::string::npos) << err;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM [OrderLogAside]"), 2);
  ASSERT_TRUE(test_db_->Exec("ALTER TABLE [OrderLogAside] RENAME TO [OrderLog]", nullptr, &err)) << err;
  ASSERT_TRUE(server_->Flush(&err)) << err;
  Order("o0", 3);  // reported again under its number
  Order("o2", 5);
  core_->GetDb()->PublishCommits();
  EXPECT_EQ(LoggedOrders(), (std::vector<std::string>{"o0", "o1", "o2"}));
}

// A server killed with a backlog left rows unwritten at or below the indexes its table shows;
// the restarted server writes what is missing once its reader has caught up with the restored
// core: every order's and exercise order's final state and every trade, no duplicate of what is
// there. Parameter: when the restored core reached the data server's reader.
enum class Published {
  kBeforeTheStart,
  // The journal failed at the ready commit and takes writes again after the data server started:
  // all of the core, or all but its first piece (the day's state, which went on file).
  kAfterTheStart,
  kPartlyAfterTheStart,
};

class RestoredCore : public DataServerTest, public ::testing::WithParamInterface<Published> {};

TEST_P(RestoredCore, RowsAnEarlierRunLeftUnwrittenAreBackfilled) {
  const bool published_later = GetParam() != Published::kBeforeTheStart;
  if (published_later) {
    core_ = FrontCore::Create(nullptr, test_db_->handle(), md_, std::make_shared<testing::FakeRateService>(), users_,
                              logger_, testing::TestBuilder(std::make_shared<testing::Trace>()));
    core_->GetDb()->HoldPublication();
    core_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
    if (GetParam() == Published::kPartlyAfterTheStart) core_->GetDb()->PublishCommits();
  }
  DBFrontCore store(test_db_->handle());
  auto logged = [&](const std::string& id, int index, OrderStatus status, int left) {
    auto order = std::make_shared<LmOrder>();
    order->user_key = "u1";
    order->order_id = id;
    order->order_int = index;
    order->status = status;
    order->volume_orign = 1;
    order->volume_left = left;
    order->trade_volume = 1 - left;
    ASSERT_TRUE(store.SaveOrderLog(kDay, order, nullptr));
  };
  logged("done", 1, OrderStatus::ALIVE, 1);
  logged("done", 1, OrderStatus::DEAD, 0);  // its final state is there
  logged("cut", 2, OrderStatus::ALIVE, 1);      // its fill was still pending
  LogTrade("t-done", "done", 3);

  // The restored core: both orders filled, both trades known.
  auto restored = [&](const std::string& id, int index) {
    core_->InputOrder(hwlib::future::OrderBase::MakeKey("u1", id), [=](std::shared_ptr<LmOrder>& o) {
      o->user_key = "u1";
      o->order_id = id;
      o->exchange_order_id = "x" + id;
      o->exchange_id = "SHFE";
      o->instrument_id = "rb2501";
      o->status = OrderStatus::DEAD;
      o->volume_orign = 1;
      o->volume_left = 0;
      o->trade_volume = 1;
      o->order_int = index;
    }, true);
  };
  restored("done", 1);
  restored("cut", 2);
  Trade("t-done", "done", 3);
  Trade("t-cut", "cut", 4);
  auto exec = [&](const std::string& id, const std::string& sysid) {
    auto e = std::make_shared<LmExecOrder>();
    e->user_key = "u1";
    e->exec_order_id = id;
    e->exchange_id = "SHFE";
    e->instrument_id = "rb2501";
    e->exchange_exec_order_sysid = sysid;
    return e;
  };
  ASSERT_TRUE(store.SaveExecOrderLog(kDay, exec("e-done", "S1"), nullptr));
  ASSERT_TRUE(store.SaveExecOrderLog(kDay, exec("e-cut", ""), nullptr));  // its answer was pending
  for (const auto& [id, sysid] : {std::pair{"e-done", "S1"}, std::pair{"e-cut", "S2"}}) {
    auto restored_exec = exec(id, sysid);
    core_->InputExecOrder(restored_exec->GetKey(), [=](std::shared_ptr<LmExecOrder> e) { *e = *restored_exec; }, true);
  }
  StartServer();
  // As the server does once a journal unit is on file.
  auto publish = [&] {
    core_->GetDb()->PublishCommits();
    server_->Published();
  };
  if (published_later) {
    std::string err;
    ASSERT_TRUE(server_->Flush(&err)) << err;  // the ticks while the journal fails
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [OrderLog]"), 3);
    publish();
  }
  Order("after", 5);  // the restarted run goes on above the indexes
  if (published_later) publish();
  EXPECT_EQ(Rows("SELECT order_id, status FROM [OrderLog] ORDER BY order_id, id"),
            (std::vector<std::string>{"after:ALIVE", "cut:ALIVE", "cut:DEAD", "done:ALIVE", "done:DEAD"}));
  EXPECT_EQ(Rows("SELECT exchange_trade_id FROM [TradeLog] ORDER BY id"),
            (std::vector<std::string>{"t-done", "t-cut"}));
  EXPECT_EQ(Rows("SELECT exec_order_id, exchange_exec_order_sysid FROM [ExecOrderLog] ORDER BY id"),
            (std::vector<std::string>{"e-done:S1", "e-cut:", "e-cut:S2"}));
}

INSTANTIATE_TEST_SUITE_P(Publication, RestoredCore,
                         ::testing::Values(Published::kBeforeTheStart, Published::kAfterTheStart,
                                           Published::kPartlyAfterTheStart),
                         [](const ::testing::TestParamInfo<Published>& info) {
                           switch (info.param) {
                             case Published::kBeforeTheStart:
                               return std::string("BeforeTheStart");
                             case Published::kAfterTheStart:
                               return std::string("AfterTheStart");
                             case Published::kPartlyAfterTheStart:
                               break;
                           }
                           return std::string("PartlyAfterTheStart");
                         });


// Once the data server has logged the orders, the node database frees the versions the day
// went through (reader 1 passed them): what stays per order is its current records. The heap
// per order is printed (in checked builds) for the record.
TEST_F(DataServerTest, LoggedOrdersLeaveNoVersionsBehind) {
  constexpr int kOrders = 2000;
  StartServer();
  const size_t before = HeapBytes();
  for (int i = 1; i <= kOrders; ++i) {
    const std::string id = "m" + std::to_string(i);
    Order(id, i);
    core_->InputOrder(hwlib::future::OrderBase::MakeKey("u1", id), [](std::shared_ptr<LmOrder>& o) {
      o->status = OrderStatus::DEAD;
    }, false);
  }
  // A tick logs each order's state as of its commit point: at least the final one.
  const std::string dead = "SELECT count(*) FROM [OrderLog] WHERE status='DEAD'";
  hwlib::test::WaitUntil([&] { return Count(dead) >= kOrders; });
  ASSERT_EQ(Count(dead), kOrders);
  // The next commit frees what every reader has passed.
  core_->InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->user_key = "u1";
    a->investor_id = "u1";
    a->currency = "CNY";
  }, false);
  EXPECT_LT(core_->GetDb()->HeldActionCount(), 64u);
  const size_t after = HeapBytes();
  if (before > 0) {
    std::cout << "heap per order (logged, two versions each): "
              << (static_cast<double>(after) - static_cast<double>(before)) / kOrders << " bytes\n";
  }
}

}  // namespace
}  // namespace lm
