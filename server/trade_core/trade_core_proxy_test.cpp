// The PROXY path end to end inside the server: two sub-accounts trading through one backend
// account against a scripted broker, abnormal orders, restart in the middle of the day.

#include "trade_core/trade_core_proxy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "base/base_test_wait.h"
#include "db_tables/table_access.h"
#include "trade_core/trade_core.h"
#include "trade_core/trade_paths_test_fixture.h"
#include "foundation/config.h"

namespace lm::paths_test {
namespace {

struct ProxyFixture : PathsFixture {
  ProxyFixture() {
    desk = AddGroup("desk", kProxy);
    bk = AddBackendTrader("bk1", desk);
    alice = AddTrader("alice", desk, TraderType::FRONT);
    bob = AddTrader("bob", desk, TraderType::FRONT);
    StartServer({{"alice", 100000}, {"bob", 100000}});
    sessions["alice"] = std::make_shared<RecordingSession>();
    sessions["bob"] = std::make_shared<RecordingSession>();
    Login(bk->id, "20261217", true);
  }

  // A new run's front core and the options of its trade core, the paths built as the runtime
  // builds them.
  TradeCoreOptions NewRun() {
    StopServer();
    StartFront({{"alice", 100000}, {"bob", 100000}});
    TradeCoreOptions options;
    options.system_mode = SystemMode::LM;
    options.make_proxy = MakeTradeCoreProxyFactory(front, md, backend, users, modes, db, path_options, logger);
    options.make_real = MakeTradeCoreRealFactory(front, md, backend, users, modes, db, path_options, logger);
    return options;
  }

  // Sends the order as the facade does; returns the broker command and records done.
  std::shared_ptr<future::InsertOrder> Send(const future::InsertOrder& order, int64_t account_id) {
    const size_t before = broker->Sent<future::InsertOrder>().size();
    proxy->ReqInsertOrder(order, bk->id, [this, key = order.user_key + "|" + order.order_id](bool ok) {
      done.push_back(key + (ok ? " ok" : " refused"));
    });
    EnterFrontOrder(order, account_id);
    Pump();
    auto sent = broker->Sent<future::InsertOrder>();
    EXPECT_EQ(sent.size(), before + 1);
    return sent.empty() ? nullptr : sent.back();
  }

  std::shared_ptr<BackendAccount> bk;
  std::shared_ptr<Group> desk;
  std::shared_ptr<Trader> alice;
  std::shared_ptr<Trader> bob;
  std::vector<std::string> done;
};

TEST_F(ProxyFixture, TwoSubAccountsWithTheSameOrderIdThroughOneBackendAccount) {
  auto to_alice = Send(Order("alice", "o1", 3), alice->id);
  auto to_bob = Send(Order("bob", "o1", 2), bob->id);
  ASSERT_TRUE(to_alice && to_bob);
  // Both leave under the backend account, each with its own broker id.
  EXPECT_EQ(to_alice->user_key, std::to_string(bk->id));
  EXPECT_EQ(to_bob->user_key, std::to_string(bk->id));
  EXPECT_NE(to_alice->order_id, to_bob->order_id);
  EXPECT_EQ(to_alice->volume, 3);
  EXPECT_EQ(to_alice->limit_price, 4000);

  const std::string alice_key = Accept(to_alice, "E100");
  const std::string bob_key = Accept(to_bob, "E200");
  EXPECT_EQ(done, (std::vector<std::string>{"alice|o1 ok", "bob|o1 ok"}));
  auto a = FrontOrder("alice", "o1");
  auto b = FrontOrder("bob", "o1");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->exchange_order_id, "E100");
  EXPECT_EQ(a->backend_order_id, to_alice->order_id);
  EXPECT_EQ(a->backend_investor_id, "bk1");
  EXPECT_EQ(a->lm_account_id, alice->id);
  EXPECT_EQ(a->local_order_seq, "1");
  EXPECT_EQ(b->exchange_order_id, "E200");
  EXPECT_EQ(b->local_order_seq, "2");
  EXPECT_EQ(b->user_id, "bob");

  // Partial fill, then fill, of alice's order; one lot of bob's, then his cancel.
  Fill(alice_key, "T1", 1, 4000);
  EXPECT_EQ(FrontOrder("alice", "o1")->volume_left, 2);
  EXPECT_EQ(FrontOrder("alice", "o1")->status, future::OrderStatus::ALIVE);
  Fill(alice_key, "T2", 2, 4010);
  Fill(bob_key, "T3", 1, 4000);
  EXPECT_EQ(FrontOrder("alice", "o1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("alice", "o1")->volume_left, 0);

  future::CancelOrder cancel("bob");
  cancel.order_id = "o1";
  bool cancelled = false;
  proxy->ReqCancelOrder(cancel, sessions["bob"].get(), [&](bool ok) { cancelled = ok; });
  Pump();
  auto cancel_sent = broker->Last<future::CancelOrder>();
  ASSERT_TRUE(cancel_sent);
  EXPECT_EQ(cancel_sent->user_key, std::to_string(bk->id));
  EXPECT_EQ(cancel_sent->order_id, to_bob->order_id);
  CancelAtBroker(bob_key);
  hwlib::SetCommandFinished(cancel_sent, 0, "");
  Pump();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(FrontOrder("bob", "o1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("bob", "o1")->volume_left, 1);

  // Trades, positions and funds land with their owners only.
  auto alice_trades = FrontTrades("alice");
  ASSERT_EQ(alice_trades.size(), 2u);
  for (auto& t : alice_trades) {
    EXPECT_EQ(t->order_id, "o1");
    EXPECT_EQ(t->backend_order_id, to_alice->order_id);
    EXPECT_EQ(t->backend_investor_id, "bk1");
  }
  ASSERT_EQ(FrontTrades("bob").size(), 1u);
  EXPECT_EQ(FrontTrades("bob")[0]->exchange_trade_id, "T3");
  ASSERT_TRUE(FrontPosition("alice", "SHFE.rb2701"));
  EXPECT_EQ(FrontPosition("alice", "SHFE.rb2701")->VolumeLong(), 3);
  ASSERT_TRUE(FrontPosition("bob", "SHFE.rb2701"));
  EXPECT_EQ(FrontPosition("bob", "SHFE.rb2701")->VolumeLong(), 1);
  EXPECT_DOUBLE_EQ(FrontAccount("alice")->commission, 6);
  EXPECT_DOUBLE_EQ(FrontAccount("bob")->commission, 2);
  EXPECT_LT(FrontAccount("alice")->available, FrontAccount("bob")->available);
  EXPECT_TRUE(proxy->ListAbnormalOrder().empty());
  // The backend account's own view of the same broker orders, mirrored for its trader.
  auto mirrored = FrontOrder("bk1", to_alice->order_id);
  ASSERT_TRUE(mirrored);
  EXPECT_TRUE(mirrored->is_real_account);
  EXPECT_EQ(mirrored->volume_left, 0);
  EXPECT_TRUE(mirrored->IsTradeReady()) << "its final state is whole, for the history rows";
}

TEST_F(ProxyFixture, ThroughTheTradeCoreWithThePathsTheRuntimeBuilds) {
  const TradeCoreOptions options = NewRun();
  std::string created;
  auto core = TradeCore::Create(&io, db, modes, md, front, users, backend, options, logger, &created);
  ASSERT_TRUE(core) << created;
  Login(bk->id, "20261217", true);
  std::vector<bool> results;
  core->ReqInsertOrder(Order("alice", "t1", 2), nullptr, true, [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(FrontOrder("alice", "t1"));
  EXPECT_EQ(FrontOrder("alice", "t1")->status, future::OrderStatus::ALIVE);
  Pump();
  auto sent = broker->Last<future::InsertOrder>();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->user_key, std::to_string(bk->id));
  const std::string key = Accept(sent, "E9");
  Fill(key, "TT", 2, 4000);
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(FrontOrder("alice", "t1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontTrades("alice").size(), 1u);

  Foreign(bk->id, "Q1", 1);
  auto list = core->ListAbnormalOrder();
  ASSERT_EQ(list.size(), 1u);
  std::string err;
  EXPECT_FALSE(core->ResolveAbnormalOrderToProxy(list.begin()->second, "nobody", &err));
  EXPECT_FALSE(err.empty());  // the path's reason reaches the caller
  EXPECT_EQ(core->ListAbnormalOrder().size(), 1u);
  EXPECT_TRUE(core->ResolveAbnormalOrderToProxy(list.begin()->second, "bob", &err)) << err;
  EXPECT_TRUE(core->ListAbnormalOrder().empty());
  int bob_orders = 0;
  for (auto& [k, node] : front->GetDb()->GetReader(0)->GetNodeMap<LmOrder>()) {
    if (node->content && node->content->UserKey() == "bob") {
      ++bob_orders;
      EXPECT_EQ(node->content->backend_order_id, "Q1");
      EXPECT_EQ(node->content->order_id.rfind("abnormal|", 0), 0u);
    }
  }
  EXPECT_EQ(bob_orders, 1);
}

// A start-up read of the trade core that the database refuses (the table set aside) leaves no
// trade core, with the reason: the day's highest numbers (given to clients, they must not be
// given again) and each key relation table (the broker paths would not know which broker order
// answers which front order). The direct path's logged mirrors and the local order numbers
// likewise fail their start. With the table back the same start works. A relation only in the
// write-ahead file stays there while its table cannot be read.
TEST_F(ProxyFixture, AStartUpReadTheDatabaseRefusesLeavesNoTradeCore) {
  const TradeCoreOptions options = NewRun();
  auto set_aside = [&](const std::string& table, bool aside) {
    const std::string from = aside ? table : table + "Aside";
    const std::string to = aside ? table + "Aside" : table;
    std::string err;
    EXPECT_TRUE(db->sqlite->ExecuteSql("ALTER TABLE [" + from + "] RENAME TO [" + to + "]", &err)) << err;
  };
  const std::string wal = RelationLogPath(path_options.app_data_path, ProxyOrderKeyRelation::TABLENAME);
  {
    RelationLog log(wal);
    std::string err;
    ASSERT_TRUE(log.Append({std::to_string(kDay), "alice", "w1", std::to_string(bk->id), "B1"}, &err)) << err;
  }
  struct Case {
    const char* table;
    std::string reason;
  };
  const Case cases[] = {
      {DbOrderLog::TABLENAME, "委托成交序号读取失败: "},
      {DbTradeLog::TABLENAME, "委托成交序号读取失败: "},
      {ProxyOrderKeyRelation::TABLENAME, "委托关联读取失败 (ProxyOrderKeyRelation): "},
      {ProxyExecOrderKeyRelation::TABLENAME, "委托关联读取失败 (ProxyExecOrderKeyRelation): "},
      {RealOrderKeyRelation::TABLENAME, "委托关联读取失败 (RealOrderKeyRelation): "},
      {RealExecOrderKeyRelation::TABLENAME, "委托关联读取失败 (RealExecOrderKeyRelation): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    set_aside(c.table, true);
    std::string err;
    EXPECT_FALSE(TradeCore::Create(&io, db, modes, md, front, users, backend, options, logger, &err));
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    if (c.table == std::string(ProxyOrderKeyRelation::TABLENAME)) {
      EXPECT_EQ(RelationLog(wal).ReadAll().size(), 1u) << "the write-ahead file waits for its table";
    }
    set_aside(c.table, false);
  }

  std::string err;
  auto indexes = OrderIndexTable::Create(*front, db, &err);
  ASSERT_TRUE(indexes) << err;
  const PathNumbers numbers{std::make_shared<LocalOrderSeqManager>(front, db, logger), indexes};
  set_aside(DbTradeLog::TABLENAME, true);
  auto direct = TradeCoreReal::Create(front, md, backend, users, modes, db, numbers, path_options, logger);
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->Loaded(&err));
  EXPECT_EQ(err.rfind("直通账户的委托成交记录读取失败: ", 0), 0u) << err;
  direct.reset();
  set_aside(DbTradeLog::TABLENAME, false);
  set_aside(DbOrderLog::TABLENAME, true);
  EXPECT_FALSE(LocalOrderSeqManager(front, db, logger).Loaded(&err));
  EXPECT_EQ(err.rfind("本地委托编号读取失败: ", 0), 0u) << err;
  set_aside(DbOrderLog::TABLENAME, false);

  auto core = TradeCore::Create(&io, db, modes, md, front, users, backend, options, logger, &err);
  EXPECT_TRUE(core) << err;
  EXPECT_EQ(db->Select<ProxyOrderKeyRelation>(Where::Eq("back_order_id", std::string("B1")), &err).size(), 1u);
  EXPECT_TRUE(RelationLog(wal).ReadAll().empty()) << "stored once its table read";
}

TEST_F(ProxyFixture, ConditionOrdersHandTheCommandBack) {
  std::vector<std::shared_ptr<hwlib::UserCommand>> commands;
  auto order = Order("alice", "c1", 1);
  proxy->ReqInsertConditionOrder(order, bk->id, [&](std::shared_ptr<hwlib::UserCommand> c) { commands.push_back(c); });
  EnterFrontOrder(order, alice->id);
  Pump();
  hwlib::SetCommandFinished(broker->Last<future::InsertOrder>(), 12, "价格超出涨跌停");
  Pump();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->result_code, 12);
  EXPECT_EQ(FrontOrder("alice", "c1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("alice", "c1")->status_msg, "价格超出涨跌停");

  // Unknown: a refusal at once (nothing was sent); known: every completion of the cancel.
  proxy->CancelConditionOrder("alice", "unknown", [&](std::shared_ptr<hwlib::UserCommand> c) { commands.push_back(c); });
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1]->result_code, -1);
  EXPECT_EQ(commands[1]->status, hwlib::UserCommand::FINISHED);
  EXPECT_EQ(commands[1]->time_out_interval, 10000);
  proxy->CancelConditionOrder("alice", "c1", [&](std::shared_ptr<hwlib::UserCommand> c) { commands.push_back(c); });
  Pump();
  auto cancel = broker->Last<future::CancelOrder>();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->order_id, broker->Last<future::InsertOrder>()->order_id);
  hwlib::SetCommandFinished(cancel, 0, "");
  Pump();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[2], cancel);
}

TEST_F(ProxyFixture, BrokerRefusalAndUnknownCancels) {
  auto to_alice = Send(Order("alice", "o2", 1), alice->id);
  hwlib::SetCommandFinished(to_alice, 31, "资金不足");
  Pump();
  EXPECT_EQ(done, std::vector<std::string>{"alice|o2 refused"});
  auto a = FrontOrder("alice", "o2");
  EXPECT_EQ(a->status, future::OrderStatus::DEAD);
  EXPECT_EQ(a->status_msg, "资金不足");
  EXPECT_EQ(a->backend_investor_id, "bk1");
  EXPECT_GT(a->dead_date_time, 0);

  // Unknown orders: notices, nothing sent.
  const size_t sent = broker->sent.size();
  future::CancelOrder cancel("alice");
  cancel.order_id = "nope";
  bool called = false;
  proxy->ReqCancelOrder(cancel, sessions["alice"].get(), [&](bool) { called = true; });
  future::CancelExecOrder cancel_exec("alice");
  cancel_exec.exec_order_id = "nope";
  bool exec_result = true;
  proxy->ReqCancelExecOrder(cancel_exec, sessions["alice"].get(), [&](bool ok) { exec_result = ok; });
  Pump();
  EXPECT_FALSE(called);
  EXPECT_FALSE(exec_result);
  EXPECT_EQ(broker->sent.size(), sent);
  EXPECT_EQ(sessions["alice"]->notices,
            (std::vector<std::string>{"2011 撤单失败, 原因:找不到单号", "2031 撤单失败, 原因:找不到单号"}));
}

// A cancel the broker's side refuses leaves the order's record as it was: the client that asked
// for it hears the refusal; one whose answer is open hears nothing (the cancel may have been
// carried out, and the broker's record will tell), nor does a cancel nobody's session asked for.
TEST_F(ProxyFixture, ACancelTheBrokerRefusesIsToldToTheClientThatAskedForIt) {
  const CancelCase cases[] = {
      {"x1", true, -1, "hwlib: 委托单不存在, 撤单失败", {"2011 撤单失败, 原因:hwlib: 委托单不存在, 撤单失败"}},
      {"x2", true, -9999, "hwlib: 指令执行超时", {}},
      {"x3", true, -2, hwlib::kGatewayExitedMsg, {}},
      {"x4", false, -1, "hwlib: 委托单不存在, 撤单失败", {}},
      {"x5", true, 0, "", {}},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.id);
    auto sent = Send(Order("alice", c.id, 1), alice->id);
    ASSERT_TRUE(sent);
    Accept(sent, std::string("E-") + c.id);
    sessions["alice"]->notices.clear();
    future::CancelOrder cancel("alice");
    cancel.order_id = c.id;
    std::vector<bool> cancelled;
    proxy->ReqCancelOrder(cancel, c.client ? sessions["alice"].get() : nullptr,
                          [&](bool ok) { cancelled.push_back(ok); });
    Pump();
    auto cancel_sent = broker->Last<future::CancelOrder>();
    ASSERT_TRUE(cancel_sent);
    hwlib::SetCommandFinished(cancel_sent, c.code, c.msg);
    Pump();
    EXPECT_EQ(cancelled, std::vector<bool>{c.code == 0});
    EXPECT_EQ(sessions["alice"]->notices, c.notices);
    EXPECT_EQ(FrontOrder("alice", c.id)->status, future::OrderStatus::ALIVE);
  }
}

TEST_F(ProxyFixture, RelationThatCannotBeStoredKeepsTheOrderFromLeaving) {
  // The write-ahead file cannot be written: the relation would not survive a crash.
  fs::create_directories(RelationLogPath(path_options.app_data_path, ProxyOrderKeyRelation::TABLENAME));
  proxy->ReqInsertOrder(Order("alice", "o3", 1), bk->id, [&](bool ok) { done.push_back(ok ? "ok" : "refused"); });
  EnterFrontOrder(Order("alice", "o3", 1), alice->id);
  Pump();
  EXPECT_TRUE(broker->Sent<future::InsertOrder>().empty());
  EXPECT_EQ(done, std::vector<std::string>{"refused"});
  EXPECT_EQ(FrontOrder("alice", "o3")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("alice", "o3")->status_msg, "委托关系保存失败, 委托未发送");
}

// The data server's snapshot transaction holds SQLite's one write lock as long as it runs:
// orders through the PROXY path must not wait for it. Their relations are durable in the
// write-ahead file at once, serve the cancel, and reach the table once the lock is gone.
TEST_F(ProxyFixture, ALongSnapshotTransactionHoldsNoOrderBack) {
  sqlite3* snapshot = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "db.sqlite").string().c_str(), &snapshot), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(snapshot, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::shared_ptr<future::InsertOrder>> sent;
  for (const char* id : {"w0", "w1", "w2"}) sent.push_back(Send(Order("alice", id, 1), alice->id));
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_TRUE(sent[1]);
  future::CancelOrder cancel("alice");
  cancel.order_id = "w1";
  proxy->ReqCancelOrder(cancel, nullptr, nullptr);
  Pump();
  ASSERT_TRUE(broker->Last<future::CancelOrder>());
  EXPECT_EQ(broker->Last<future::CancelOrder>()->order_id, sent[1]->order_id);
  EXPECT_EQ(sqlite3_exec(snapshot, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(snapshot);

  auto stored = [&] {
    std::string err;
    return db->Select<ProxyOrderKeyRelation>(Where::Eq("front_user_key", std::string("alice")), &err).size();
  };
  hwlib::test::WaitUntil([&] { return stored() >= 3; });
  EXPECT_EQ(stored(), 3u);
}

// A run killed before its writer stored a row leaves the relation in the write-ahead file
// only: the next start knows it and stores the row.
TEST_F(ProxyFixture, ARelationOnlyInTheWriteAheadFileIsRestoredAtStart) {
  StopServer();
  {
    RelationLog log(RelationLogPath(path_options.app_data_path, ProxyOrderKeyRelation::TABLENAME));
    std::string err;
    ASSERT_TRUE(log.Append({std::to_string(kDay), "alice", "k\t1", std::to_string(bk->id), "B77"}, &err)) << err;
  }
  StartServer({{"alice", 100000}, {"bob", 100000}});
  auto impl = std::dynamic_pointer_cast<TradeCoreProxyImpl>(proxy);
  ASSERT_TRUE(impl);
  std::string back_user;
  std::string back_id;
  ASSERT_TRUE(impl->FrontKeyToBackKey("alice", "k\t1", &back_user, &back_id));
  EXPECT_EQ(back_id, "B77");
  std::string err;
  auto rows = db->Select<ProxyOrderKeyRelation>(Where::Eq("back_order_id", std::string("B77")), &err);
  ASSERT_EQ(rows.size(), 1u) << err;
  EXPECT_EQ(rows[0].front_order_id, "k\t1");
  const std::string wal = RelationLogPath(path_options.app_data_path, ProxyOrderKeyRelation::TABLENAME);
  EXPECT_TRUE(RelationLog(wal).ReadAll().empty());
}

TEST_F(ProxyFixture, UnknownBrokerOrderBecomesAbnormalOnceAndIsAssigned) {
  std::vector<int64_t> announced;
  proxy->SubscribeAbnormalOrder([&](std::shared_ptr<AbnormalOrder> o) { announced.push_back(o->id); });
  const std::string key = Foreign(bk->id, "X1", 3);
  Fill(key, "TX1", 1, 4000);
  Fill(key, "TX2", 2, 4005);  // fills it: the order is DEAD now
  ASSERT_EQ(announced.size(), 1u);  // announced once, not on every update
  auto list = proxy->ListAbnormalOrder();
  ASSERT_EQ(list.size(), 1u);
  auto abnormal = list.begin()->second;
  // The alert reaches the sub-accounts' sessions, not the unrelated ones.
  EXPECT_EQ(sessions["alice"]->notices.size(), 1u);
  EXPECT_EQ(sessions["alice"]->notices[0].substr(0, 5), "3000 ");
  EXPECT_TRUE(FrontTrades("alice").empty());

  // Only a front account that trades through this backend account can take it.
  auto other_desk = AddGroup("other", kProxy);
  AddBackendTrader("bk2", other_desk);
  AddTrader("carol", other_desk, TraderType::FRONT);
  std::string error;
  EXPECT_FALSE(proxy->ResolveAbnormalOrder(abnormal, "carol", &error));
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(proxy->ResolveAbnormalOrder(abnormal, "alice", &error)) << error;
  EXPECT_TRUE(proxy->ListAbnormalOrder().empty());
  auto trades = FrontTrades("alice");
  ASSERT_EQ(trades.size(), 2u);
  const std::string front_id = trades[0]->order_id;
  EXPECT_EQ(front_id.rfind("abnormal|", 0), 0u);
  auto order = FrontOrder("alice", front_id);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->status, future::OrderStatus::DEAD);
  EXPECT_EQ(order->volume_left, 0);
  EXPECT_EQ(order->backend_order_id, "X1");
  // Numbered like any other state of alice's: the final state above the trades it took in.
  for (const auto& trade : trades) EXPECT_LT(trade->trade_int, order->order_int);
  EXPECT_EQ(FrontPosition("alice", "SHFE.rb2701")->VolumeLong(), 3);

  // A second resolve would book it twice: refused, nothing added.
  EXPECT_FALSE(proxy->ResolveAbnormalOrder(abnormal, "alice", &error));
  EXPECT_EQ(FrontTrades("alice").size(), 2u);
  EXPECT_EQ(FrontPosition("alice", "SHFE.rb2701")->VolumeLong(), 3);

  // Later updates follow the relation.
  api->GetNodeDb()->ReplaceRecord<future::Order>(key, [](std::shared_ptr<future::Order> o) { o->status_msg = "全部成交"; });
  Commit();
  EXPECT_EQ(FrontOrder("alice", front_id)->status_msg, "全部成交");
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(ProxyFixture, DirectConnectionOrdersAreAdoptedOnlyThroughTheirOwnBackendAccount) {
  Foreign(bk->id, "D1", 1, "alice", "lm_client");
  auto adopted = FrontOrder("alice", "D1");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->backend_order_id, "D1");
  // Same marks through another backend account, or for no trader: abnormal.
  auto other_desk = AddGroup("other", kProxy);
  auto other_bk = AddBackendTrader("bk2", other_desk);
  Login(other_bk->id, "20261217", true);
  Foreign(other_bk->id, "D2", 1, "alice", "lm_client");
  Foreign(bk->id, "D3", 1, "nobody", "lm_client");
  EXPECT_FALSE(FrontOrder("alice", "D2"));
  EXPECT_EQ(proxy->ListAbnormalOrder().size(), 2u);
}

TEST_F(ProxyFixture, OrdersHeldUntilTheLoginIsReadyThenOrdersBeforeTrades) {
  auto desk3 = AddGroup("desk3", kProxy);
  auto late = AddBackendTrader("bk3", desk3);
  AddTrader("dan", desk3, TraderType::FRONT);
  Login(late->id, "20261217", false);
  const std::string key = Foreign(late->id, "H1", 2, "dan", "lm_client");
  Fill(key, "TH1", 1, 4000);
  EXPECT_FALSE(FrontOrder("dan", "H1"));
  Login(late->id, "20261217", true);
  auto order = FrontOrder("dan", "H1");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->volume_left, 1);
  EXPECT_EQ(FrontTrades("dan").size(), 1u);
}

TEST_F(ProxyFixture, RestartInTheMiddleOfTheDayKeepsRelationsAndListsUnownedOrdersAgain) {
  auto to_alice = Send(Order("alice", "r1", 2), alice->id);
  const std::string alice_key = Accept(to_alice, "E300");
  Fill(alice_key, "R1", 1, 4000);
  const std::string foreign_key = Foreign(bk->id, "X9", 1);
  ASSERT_EQ(proxy->ListAbnormalOrder().size(), 1u);

  StopServer();
  StartServer({{"alice", 100000}, {"bob", 100000}});
  Login(bk->id, "20261217", true);  // the gateway reports its login to the new run
  // The restarted front core starts from the day's opening; the broker keeps going.
  std::vector<int64_t> announced;
  proxy->SubscribeAbnormalOrder([&](std::shared_ptr<AbnormalOrder> o) { announced.push_back(o->id); });
  Fill(alice_key, "R2", 1, 4000);
  auto order = FrontOrder("alice", "r1");
  ASSERT_TRUE(order);
  // First seen already traded: as the broker has it at once, and the next update keeps it so.
  EXPECT_EQ(order->status, future::OrderStatus::DEAD);
  EXPECT_EQ(order->volume_left, 0);
  api->GetNodeDb()->ReplaceRecord<future::Order>(alice_key, [](std::shared_ptr<future::Order> o) { o->status_msg = "全部成交"; });
  Commit();
  order = FrontOrder("alice", "r1");
  EXPECT_EQ(order->status, future::OrderStatus::DEAD);
  EXPECT_EQ(order->volume_left, 0);
  EXPECT_EQ(FrontTrades("alice").size(), 1u);
  EXPECT_EQ(order->backend_order_id, to_alice->order_id);
  EXPECT_EQ(order->local_order_seq, "1");

  future::CancelOrder cancel("alice");
  cancel.order_id = "r1";
  proxy->ReqCancelOrder(cancel, nullptr, nullptr);
  Pump();
  ASSERT_TRUE(broker->Last<future::CancelOrder>());
  EXPECT_EQ(broker->Last<future::CancelOrder>()->order_id, to_alice->order_id);

  api->GetNodeDb()->ReplaceRecord<future::Order>(foreign_key, [](std::shared_ptr<future::Order> o) { o->status_msg = "x"; });
  Commit();
  EXPECT_EQ(proxy->ListAbnormalOrder().size(), 1u);
  EXPECT_EQ(announced.size(), 1u);
}

// A restarted run with no record of an order its relation names first sees it in the broker's
// records, traded, with no later report of it to come: the sub-account's order ends as the broker
// has it (status, lots left, its trade booked once, the money of the traded and the cancelled lots
// released once, what is left alive frozen), whichever of the order and its trade comes first;
// the order reported again unchanged changes nothing.
TEST_F(ProxyFixture, AnOrderARestartedRunFirstSeesTradedEndsAsTheBrokerHasIt) {
  std::map<std::string, std::shared_ptr<future::InsertOrder>> sent;
  for (const auto& c : kFirstSightCases) {
    sent[c.id] = Send(Order("alice", c.id, kFirstSightLots), alice->id);
    ASSERT_TRUE(sent[c.id]);
  }
  StopServer();
  StartServer({{"alice", 100000}, {"bob", 100000}});
  Login(bk->id, "20261217", true);
  for (const auto& c : kFirstSightCases) ReportFirstSight(sent[c.id], c);
  constexpr double kLotMargin = 4000;  // 10% of 4000 * 10
  auto expect_as_the_broker_has_them = [&] {
    double frozen = 0;
    int traded = 0;
    ExpectFirstSightsAsTheBrokerHasThem("alice", [&](const FirstSightCase& c, const LmOrder& order) {
      const double left_frozen = c.status == future::OrderStatus::ALIVE ? order.volume_left * kLotMargin : 0;
      EXPECT_DOUBLE_EQ(order.frozen_margin, left_frozen);
      frozen += left_frozen;
      traded += c.traded;
    });
    EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);
    ASSERT_TRUE(FrontPosition("alice", "SHFE.rb2701"));
    EXPECT_EQ(FrontPosition("alice", "SHFE.rb2701")->VolumeLong(), traded);
  };
  expect_as_the_broker_has_them();
  ReportAgainUnchanged(sent);
  expect_as_the_broker_has_them();
}

TEST_F(ProxyFixture, PreInsertFiguresFromTheBrokerRateAndClearAnswersWhenThereAreNone) {
  struct Case {
    future::Direction direction;
    future::Offset offset;
    double by_amount;
    double by_volume;
    double available;
    double pre_margin;
    int max_volume;
    bool notice;
  };
  const Case cases[] = {
      {future::Direction::BUY, future::Offset::OPEN, 0.1, 0, 100000, 12000, 25, false},
      {future::Direction::SELL, future::Offset::OPEN, 0.05, 10, 100000, 6030, 49, false},
      {future::Direction::BUY, future::Offset::CLOSE, 0.1, 0, 100000, 0, 7, false},
      {future::Direction::BUY, future::Offset::OPEN, 0, 0, 100000, 0, 0, true},
  };
  for (const Case& c : cases) {
    sessions["alice"]->notices.clear();
    future::kdp::PreInsertOrder pre;
    pre.user_id = "alice";
    pre.order_id = "p";
    pre.exchange_id = "SHFE";
    pre.instrument_id = "rb2701";
    pre.direction = c.direction;
    pre.offset = c.offset;
    pre.volume = 3;
    pre.max_order_volume = 7;
    std::vector<future::kdp::PreInsertOrder> answers;
    proxy->ReqPreInsertOrder(pre, md->GetInstrument("SHFE.rb2701", true), bk->id,
                             [&](const future::kdp::PreInsertOrder& a) { answers.push_back(a); });
    Pump();
    auto query = broker->Last<future::QueryMarginRate>();
    ASSERT_TRUE(query);
    api->GetNodeDb()->ReplaceRecord<future::Rate>(future::RateBase::MakeKey(query->user_key, "rb2701"),
                                                  [&](std::shared_ptr<future::Rate> r) {
                                                    r->user_key = query->user_key;
                                                    r->instrument_id = "rb2701";
                                                    r->margin_a = {c.by_amount, c.by_volume};
                                                    r->margin_b = {c.by_amount, c.by_volume};
                                                  });
    hwlib::SetCommandFinished(query, 0, "");
    Commit();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_DOUBLE_EQ(answers[0].pre_margin, c.pre_margin);
    EXPECT_EQ(answers[0].max_order_volume, c.max_volume);
    EXPECT_EQ(sessions["alice"]->notices.size(), c.notice ? 1u : 0u);
  }
  // A seat that cannot answer: no figures, a notice instead of silence.
  sessions["alice"]->notices.clear();
  future::kdp::PreInsertOrder pre;
  pre.user_id = "alice";
  pre.instrument_id = "rb2701";
  bool answered = false;
  proxy->ReqPreInsertOrder(pre, md->GetInstrument("SHFE.rb2701", true), bk->id,
                           [&](const future::kdp::PreInsertOrder&) { answered = true; });
  Pump();
  hwlib::SetCommandFinished(broker->Last<future::QueryMarginRate>(), -1, "不支持的查询");
  Pump();
  EXPECT_FALSE(answered);
  ASSERT_EQ(sessions["alice"]->notices.size(), 1u);
  EXPECT_EQ(sessions["alice"]->notices[0], "4041 预下单查询失败, 原因:不支持的查询");
}

TEST_F(ProxyFixture, ExerciseOrdersThroughTheBackendAccountAndTheirResults) {
  struct Case {
    const char* id;
    future::ExecOrderResultType broker;
    future::ExecOrderResultType front;
    bool sysid_is_front_id;
  };
  for (const Case& c : {Case{"x1", future::ExecOrderResultType::CANCELED, future::ExecOrderResultType::CANCELED, false},
                        Case{"x2", future::ExecOrderResultType::SUCCESS, future::ExecOrderResultType::UNKNOWN, true},
                        Case{"x3", future::ExecOrderResultType::NO_EXEC, future::ExecOrderResultType::NO_EXEC, false}}) {
    bool accepted = false;
    proxy->ReqInsertExecOrder(Exercise("alice", c.id), bk->id, [&](bool ok) { accepted = ok; });
    Pump();
    auto sent = broker->Last<future::InsertExecOrder>();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->user_key, std::to_string(bk->id));
    EXPECT_NE(sent->exec_order_id, c.id);
    BrokerExercise(*sent, c.broker, "S9");
    hwlib::SetCommandFinished(sent, 0, "");
    Commit();
    EXPECT_TRUE(accepted);
    auto node = front->GetDb()->GetReader(0)->GetNode<LmExecOrder>(future::ExecOrder::MakeKey("alice", c.id));
    ASSERT_TRUE(node && node->content) << c.id;
    EXPECT_EQ(node->content->exec_result, c.front) << c.id;
    EXPECT_EQ(node->content->backend_exec_order_id, sent->exec_order_id);
    EXPECT_EQ(node->content->exchange_exec_order_sysid, c.sysid_is_front_id ? c.id : "S9") << c.id;
  }
  // Cancel through the relation.
  future::CancelExecOrder cancel("alice");
  cancel.exec_order_id = "x2";
  proxy->ReqCancelExecOrder(cancel, nullptr, nullptr);
  Pump();
  ASSERT_TRUE(broker->Last<future::CancelExecOrder>());
  EXPECT_EQ(broker->Last<future::CancelExecOrder>()->exec_order_id,
            broker->Sent<future::InsertExecOrder>()[1]->exec_order_id);
}

// A run of the next trading day, which the broker still tells of the settled day's records
// (its own day not switched yet): the day's order, its trades and the late result of its
// exercise order stay out of the new day, whose funds would otherwise hold a freeze that
// nothing releases, and whose history would take the old day's rows.
TEST_F(ProxyFixture, ABrokersLateReportsOfASettledDayStayOutOfTheNext) {
  const std::string order_key = Accept(Send(Order("alice", "d1", 2), alice->id), "E700");
  proxy->ReqInsertExecOrder(Exercise("alice", "x7"), bk->id, nullptr);
  Pump();
  auto sent = broker->Last<future::InsertExecOrder>();
  ASSERT_TRUE(sent);

  StopServer();
  StartServer({{"alice", 100000}, {"bob", 100000}}, kDay + 1);
  Login(bk->id, "20261217", true);
  const double frozen = FrontAccount("alice")->frozen_margin;
  Fill(order_key, "L1", 1, 4000);
  BrokerExercise(*sent, future::ExecOrderResultType::NO_EXEC, "");
  Commit();
  EXPECT_FALSE(FrontOrder("alice", "d1"));
  EXPECT_TRUE(FrontTrades("alice").empty());
  EXPECT_FALSE(front->GetDb()->GetReader(0)->GetNode<LmExecOrder>(future::ExecOrder::MakeKey("alice", "x7")));
  EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);
  EXPECT_FALSE(FrontPosition("alice", "SHFE.rb2701"));

  // The new day's own orders go on as ever.
  const std::string today_key = Accept(Send(Order("alice", "n1", 1), alice->id), "E701");
  Fill(today_key, "L2", 1, 4000);
  ASSERT_TRUE(FrontOrder("alice", "n1"));
  EXPECT_EQ(FrontOrder("alice", "n1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontTrades("alice").size(), 1u);
}

TEST_F(ProxyFixture, NoticesBanksAndTheAbnormalOrderReminder) {
  EXPECT_EQ(dispatch->GetTradeMode(std::to_string(bk->id)), kProxy);
  EXPECT_EQ(dispatch->GetTradeMode("999"), -1);
  EXPECT_EQ(dispatch->GetTradeMode("abc"), -1);
  auto node_db = api->GetNodeDb();
  node_db->ReplaceRecord<future::Notice>(future::Notice::MakeKey(std::to_string(bk->id), "n1"),
                                         [&](std::shared_ptr<future::Notice> n) {
                                           n->user_key = std::to_string(bk->id);
                                           n->notice_id = "n1";
                                           n->content = "结算单已生成";
                                         });
  node_db->ReplaceRecord<future::Bank>(future::Bank::MakeKey(std::to_string(bk->id), "6222"),
                                       [&](std::shared_ptr<future::Bank> b) {
                                         b->user_key = std::to_string(bk->id);
                                         b->id = "B1";
                                         b->account = "6222";
                                       });
  Commit();
  auto reader = front->GetDb()->GetReader(0);
  for (const char* user : {"alice", "bob"}) {
    auto notice = reader->GetNode<LmNotice>(future::Notice::MakeKey(user, "n1"));
    ASSERT_TRUE(notice && notice->content) << user;
    EXPECT_EQ(notice->content->content, "结算单已生成");
  }
  EXPECT_FALSE(reader->GetNode<LmNotice>(future::Notice::MakeKey("bk1", "n1")));
  auto bank = reader->GetNode<LmBank>(future::Bank::MakeKey("bk1", "6222"));
  ASSERT_TRUE(bank && bank->content);
  EXPECT_EQ(bank->content->id, "B1");

  // The reminder runs while abnormal orders exist: one alert per session per round.
  EXPECT_FALSE(dispatch->CheckAbnormalOrders());
  Foreign(bk->id, "Y1", 1);
  Foreign(bk->id, "Y2", 1);
  sessions["alice"]->notices.clear();
  sessions["bob"].reset();  // a closed session gets nothing
  EXPECT_TRUE(dispatch->CheckAbnormalOrders());
  EXPECT_EQ(sessions["alice"]->notices.size(), 1u);
}

TEST_F(ProxyFixture, LocalOrderNumbersPerDayRebuiltFromTheOrderLog) {
  LocalOrderSeqManager fresh(front, db, logger);
  EXPECT_EQ(fresh.GetLocalOrderSeq("A"), "1");
  EXPECT_EQ(fresh.GetLocalOrderSeq("B"), "2");
  EXPECT_EQ(fresh.GetLocalOrderSeq("A"), "1");
  fresh.Reset();
  EXPECT_EQ(fresh.GetLocalOrderSeq("B"), "1");
  struct Row {
    int day;
    const char* exchange_order_id;
    const char* seq;
  };
  for (const Row& r : {Row{kDay, "E1", "1"}, Row{kDay, "E7", "7"}, Row{kDay, "", "9"}, Row{kDay, "E8", ""},
                       Row{kDay, "E9", "x"}, Row{kDay - 1, "E20", "20"}}) {
    DbOrderLog row;
    row.trading_day = r.day;
    row.user_key = "alice";
    row.order_id = std::string("o") + r.exchange_order_id + r.seq;
    row.exchange_order_id = r.exchange_order_id;
    row.local_order_seq = r.seq;
    std::string err;
    ASSERT_TRUE(db->Insert(row, &err)) << err;
  }
  LocalOrderSeqManager rebuilt(front, db, logger);
  EXPECT_EQ(rebuilt.GetLocalOrderSeq("E7"), "7");
  EXPECT_EQ(rebuilt.GetLocalOrderSeq("E1"), "1");
  EXPECT_EQ(rebuilt.GetLocalOrderSeq("NEW"), "8");
  EXPECT_EQ(rebuilt.GetLocalOrderSeq("E8"), "9");

  // An order the core restored from its journal whose rows the killed run never wrote: its
  // number is taken, never handed out again.
  front->InputOrder(future::OrderBase::MakeKey("alice", "o12"), [](std::shared_ptr<LmOrder>& o) {
    o->user_key = o->investor_id = o->user_id = "alice";
    o->exchange_id = "SHFE";
    o->instrument_id = "rb2701";
    o->order_id = "o12";
    o->exchange_order_id = "E12";
    o->local_order_seq = "12";
  }, true);
  LocalOrderSeqManager after_crash(front, db, logger);
  EXPECT_EQ(after_crash.GetLocalOrderSeq("E12"), "12");
  EXPECT_EQ(after_crash.GetLocalOrderSeq("NEXT"), "13");
}

// Every state of a sub-account's order and every trade of it take the sub-account's next
// number; after a restart the numbers go on above those of the day's logs, so that the data
// server, which writes history rows only for numbers above the logged ones, misses no change.
// A state the broker reports again unchanged keeps its number.
TEST_F(ProxyFixture, OrderStatesAndTradesNumberedPerSubAccountAcrossARestart) {
  const std::string alice_key = Accept(Send(Order("alice", "n1", 2), alice->id), "E500");
  ExpectFillNumbered("alice", "n1", alice_key, "N1");

  LogIndex("alice", 40);
  StopServer();
  StartServer({{"alice", 100000}, {"bob", 100000}});
  Login(bk->id, "20261217", true);
  Fill(alice_key, "N2", 1, 4000);
  ASSERT_TRUE(FrontOrder("alice", "n1"));
  EXPECT_GT(FrontOrder("alice", "n1")->order_int, 40);
  ASSERT_EQ(FrontTrades("alice").size(), 1u);
  EXPECT_GT(FrontTrades("alice")[0]->trade_int, 40);
}

// A result that leaves the broker's answer open (the gateway ended after taking the insert, or
// the insert timed out) is no refusal: the order stays alive with its margin frozen until the
// broker's records tell. They show it taken; they show it refused; or the broker's whole day
// (a new session's snapshot) lacks it, and it ends then, until a record of it proves that wrong.
TEST_F(ProxyFixture, AnInsertWhoseOutcomeIsUnknownWaitsForTheBrokersRecords) {
  for (const auto& c : kOpenInserts) {
    SCOPED_TRACE(c.id);
    done.clear();
    sessions["alice"]->notices.clear();
    sessions["alice"]->named.clear();
    auto sent = Send(Order("alice", c.id, 1), alice->id);
    ASSERT_TRUE(sent);
    const double frozen = FrontAccount("alice")->frozen_margin;
    EXPECT_GT(frozen, 0);
    hwlib::SetCommandFinished(sent, c.code, c.msg);
    Pump();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(FrontOrder("alice", c.id)->status, future::OrderStatus::ALIVE);
    EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);

    NewSessionAfter(bk->id, sent, c.broker);
    const std::string key = future::OrderBase::MakeKey(sent->user_key, sent->order_id);
    auto order = FrontOrder("alice", c.id);
    const std::string user_key = std::string("alice|") + c.id;
    switch (c.broker) {
      case Broker::kTookIt:
        EXPECT_EQ(order->status, future::OrderStatus::ALIVE);
        EXPECT_EQ(order->exchange_order_id, "E-" + sent->order_id);
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);
        EXPECT_EQ(done, std::vector<std::string>{user_key + " ok"});
        CancelAtBroker(key);  // out of the way of the next case's figures
        break;
      case Broker::kRefusedIt:
        EXPECT_EQ(order->status, future::OrderStatus::DEAD);
        EXPECT_EQ(order->status_msg, kBrokerRefusalMsg);
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, 0);
        EXPECT_EQ(done, std::vector<std::string>{user_key + " refused"});
        break;
      case Broker::kNeverGotIt:
        EXPECT_EQ(order->status, future::OrderStatus::DEAD);
        EXPECT_EQ(order->status_msg, "委托未送达柜台, 已失效");
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, 0);
        EXPECT_EQ(done, std::vector<std::string>{user_key + " refused"});
        EXPECT_EQ(sessions["alice"]->notices,
                  std::vector<std::string>{std::string("2001 下单失败, 原因:委托未送达柜台, 已失效 (") + c.id + ")"});
        EXPECT_EQ(sessions["alice"]->named,
                  std::vector<std::string>{std::string(c.id) + " " + future::OrderBase::MakeKey("alice", c.id)})
            << "names the order";
        // Should the broker tell of it after all, its record takes the verdict back (see
        // unconfirmed_orders_test.cpp); the broker then cancels it.
        Accept(sent, "E-late");
        EXPECT_EQ(FrontOrder("alice", c.id)->status, future::OrderStatus::ALIVE);
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);
        CancelAtBroker(key);
        break;
    }
    EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, 0);
  }
}

// A new gateway's records may reach the server in one commit, its not-whole login state and its
// whole one together: the whole day of a new session is heard all the same, and an order whose
// answer is open and that the new snapshot lacks ends then, its margin released, instead of
// staying alive for the rest of the day.
TEST_F(ProxyFixture, AnOpenOrderEndsWithANewSessionsWholeDaySeenOnlyWhole) {
  Login(bk->id, "20261217", true, true, 1);
  auto sent = Send(Order("alice", "w1", 1), alice->id);
  ASSERT_TRUE(sent);
  hwlib::SetCommandFinished(sent, -9999, kTimedOutMsg);
  Pump();
  EXPECT_EQ(FrontOrder("alice", "w1")->status, future::OrderStatus::ALIVE);
  EXPECT_GT(FrontAccount("alice")->frozen_margin, 0);
  // The same session's record again says nothing new.
  Login(bk->id, "20261217", true, true, 1);
  EXPECT_EQ(FrontOrder("alice", "w1")->status, future::OrderStatus::ALIVE);
  Login(bk->id, "20261217", true, true, 2);
  EXPECT_EQ(FrontOrder("alice", "w1")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("alice", "w1")->status_msg, "委托未送达柜台, 已失效");
  EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, 0);
  EXPECT_EQ(done, std::vector<std::string>{"alice|w1 refused"});
}

// A restart knows nothing of what the broker did with the day's alive orders until the broker's
// whole day arrives: those it shows go on, those it lacks (accepted here, never sent) end.
TEST_F(ProxyFixture, AliveOrdersOfAnEarlierRunEndWhenTheBrokersDayLacksThem) {
  auto taken = Send(Order("alice", "k1", 1), alice->id);
  Accept(taken, "E-k1");
  Send(Order("alice", "k2", 1), alice->id);  // the run ends before it leaves
  // The next run over the restored front core, with a trading client that knows nothing yet.
  dispatch.reset();
  proxy.reset();
  real.reset();
  proxy =
      MakeTradeCoreProxyFactory(front, md, backend, users, modes, db, path_options, logger)(PathNumbers{seq, indexes});
  real =
      MakeTradeCoreRealFactory(front, md, backend, users, modes, db, path_options, logger)(PathNumbers{seq, indexes});
  dispatch = BackendDispatch::Create(&io, backend, md, front, users, modes, proxy, real, nullptr, logger);
  EXPECT_EQ(FrontOrder("alice", "k2")->status, future::OrderStatus::ALIVE);
  // A broker already on the next day says nothing of this day's orders.
  Login(bk->id, "20261218", true);
  EXPECT_EQ(FrontOrder("alice", "k2")->status, future::OrderStatus::ALIVE);
  Login(bk->id, "20261217", false);
  Login(bk->id, "20261217", true);
  EXPECT_EQ(FrontOrder("alice", "k1")->status, future::OrderStatus::ALIVE);
  EXPECT_EQ(FrontOrder("alice", "k2")->status, future::OrderStatus::DEAD);
  EXPECT_EQ(FrontOrder("alice", "k2")->status_msg, "委托未送达柜台, 已失效");
  EXPECT_GT(FrontAccount("alice")->frozen_margin, 0) << "k1 is still alive";
}

// The broker's order record carries no traded volume: a filled sub-account order counts the
// front trades applied to it, so that its final state is complete ("trade ready") and, newly
// numbered, reaches the history rows.
TEST_F(ProxyFixture, AFilledOrderCountsItsOwnTrades) {
  const std::string key = Accept(Send(Order("alice", "f1", 3), alice->id), "E-f1");
  Fill(key, "F1", 1, 4000);
  Fill(key, "F2", 2, 4010);
  auto order = FrontOrder("alice", "f1");
  EXPECT_EQ(order->status, future::OrderStatus::DEAD);
  EXPECT_EQ(order->trade_volume, 3);
  EXPECT_NEAR(order->trade_price, (4000 + 2 * 4010) / 3.0, 1e-9);
  EXPECT_TRUE(order->IsTradeReady());
  for (const auto& trade : FrontTrades("alice")) EXPECT_GT(order->order_int, trade->trade_int);
  // Reported again unchanged, it keeps its figures and its number.
  const int32_t number = order->order_int;
  api->GetNodeDb()->ReplaceRecord<future::Order>(key, [](std::shared_ptr<future::Order>) {});
  Commit();
  EXPECT_EQ(FrontOrder("alice", "f1")->trade_volume, 3);
  EXPECT_EQ(FrontOrder("alice", "f1")->order_int, number);
}

// An exercise order whose broker answer is open is not marked refused: it waits, its margin
// frozen, for the broker's exercise record (taken; refused, released then) or ends when the
// broker's whole day lacks it (released, the user told), until a record of it proves that wrong.
TEST_F(ProxyFixture, AnExerciseWhoseOutcomeIsUnknownWaitsForTheBrokersRecords) {
  // A call whose exercise freezes margin on its underlying.
  auto option = md->Add("SHFE", "cu2701C60000", hwlib::md::ProductClass::OPTION, 10);
  option->base->underlying.key = "SHFE.rb2701";
  option->strike_price = 4000;
  option->option_class = 1;
  std::vector<bool> results;
  for (const auto& c : kOpenExercises) {
    SCOPED_TRACE(c.id);
    results.clear();
    sessions["alice"]->notices.clear();
    sessions["alice"]->named.clear();
    const double before = FrontAccount("alice")->frozen_margin;
    const auto exec = Exercise("alice", c.id);
    proxy->ReqInsertExecOrder(exec, bk->id, [&](bool ok) { results.push_back(ok); });
    EnterFrontExecOrder(exec, alice->id, false);
    Pump();
    auto sent = broker->Last<future::InsertExecOrder>();
    ASSERT_TRUE(sent);
    const double frozen = FrontAccount("alice")->frozen_margin;
    EXPECT_GT(frozen, before);
    hwlib::SetCommandFinished(sent, c.code, c.msg);
    Pump();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(FrontExecOrder("alice", c.id)->exchange_exec_order_sysid, "");
    EXPECT_EQ(FrontExecOrder("alice", c.id)->status_msg, "");
    EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);

    NewSessionAfter(bk->id, sent, c.broker);
    auto now = FrontExecOrder("alice", c.id);
    switch (c.broker) {
      case Broker::kTookIt:
        EXPECT_EQ(results, std::vector<bool>{true});
        EXPECT_EQ(now->exec_result, future::ExecOrderResultType::NO_EXEC);
        EXPECT_EQ(now->exchange_exec_order_sysid, "S-" + sent->exec_order_id);
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen) << "frozen as any exercise the broker took";
        break;
      case Broker::kRefusedIt:
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_EQ(now->exchange_exec_order_sysid, c.id);
        EXPECT_EQ(now->status_msg, kBrokerRefusalMsg);
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, before);
        break;
      case Broker::kNeverGotIt:
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_EQ(now->exchange_exec_order_sysid, c.id);
        EXPECT_EQ(now->status_msg, "委托未送达柜台, 已失效");
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, before);
        EXPECT_EQ(sessions["alice"]->notices,
                  std::vector<std::string>{std::string("2021 行权失败, 原因:委托未送达柜台, 已失效 (") + c.id + ")"});
        EXPECT_EQ(sessions["alice"]->named,
                  std::vector<std::string>{std::string(c.id) + " " + future::ExecOrder::MakeKey("alice", c.id)})
            << "names the exercise order";
        // Should the broker tell of it after all, it waits again, frozen again.
        BrokerExercise(*sent, future::ExecOrderResultType::NO_EXEC, "");
        Commit();
        EXPECT_EQ(FrontExecOrder("alice", c.id)->exchange_exec_order_sysid, "");
        EXPECT_DOUBLE_EQ(FrontAccount("alice")->frozen_margin, frozen);
        break;
    }
  }
}

}  // namespace
}  // namespace lm::paths_test
