// The client protocol end to end over a real socket: a Beast WebSocket client talks to the
// client listener, with the real trade core in simulated mode, the real front core and views,
// users and market data behind it. The client runs on a thread of its own; the server's
// io_context and its 10 ms tick run on the test thread, which owns the front core.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config.h"
#include "foundation/foundation_test_dirs.h"
#include "front/front_server.h"
#include "front_core/db_front_core.h"
#include "front/front_server_test_client.h"
#include "market/backend_test_accounts.h"
#include "trade_core/trade_core_facade_test_fixture.h"
#include "trade_core/trade_paths.h"
#include "trade_core/trade_paths_util.h"

namespace lm {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Client = front_test::WsClient<asio::ip::tcp>;

// Requests send this symbol split into exchange_id and instrument_id; the fill notices print it
// joined, as in "成交,SHFE.rb2605,3400,2手,买".
const std::string kRb = "SHFE.rb2605";

// One entry of a "notify" object, without its key. Both numbers matter to the tests: a successful
// login, for one, is error_code 1010 with code 324.
struct Notice {
  int error_code = 0;
  int code = 0;
  std::string content;
};

// The notify entries of the messages.
std::vector<Notice> Notices(const std::vector<std::string>& messages) {
  std::vector<Notice> out;
  for (const auto& text : messages) {
    rapidjson::Document d;
    // NaN and Inf are not standard JSON. Without the flag one such number would fail the parse,
    // and the message would be skipped below as if it held no notice.
    d.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
    if (!d.IsObject() || !d.HasMember("data") || !d["data"].IsArray()) continue;
    for (auto& part : d["data"].GetArray()) {
      if (!part.IsObject() || !part.HasMember("notify")) continue;
      for (auto& entry : part["notify"].GetObject()) {
        // All three fields must be there with these types: rapidjson asserts on a missing member
        // or a wrong type rather than giving a default.
        out.push_back({entry.value["error_code"].GetInt(), entry.value["code"].GetInt(),
                       entry.value["content"].GetString()});
      }
    }
  }
  return out;
}

// The content must match in full, not in part. An expected "" therefore matches only a notice
// whose text is empty, which some rows of the refusal tables rely on.
bool HasNotice(const std::vector<std::string>& messages, int error_code, const std::string& content) {
  for (const auto& n : Notices(messages)) {
    if (n.error_code == error_code && n.content == content) return true;
  }
  return false;
}

// Calls fn with every data tree of user that the messages carry, in order.
void ForEachTree(const std::vector<std::string>& messages, const std::string& user,
                 const std::function<void(const rapidjson::Value&)>& fn) {
  for (const auto& text : messages) {
    // The document lives for one pass of the loop, so the tree handed to fn is valid only during
    // that call; callers copy out what they keep.
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
    if (!d.IsObject() || !d.HasMember("data")) continue;
    for (auto& part : d["data"].GetArray()) {
      if (part.HasMember("trade") && part["trade"].HasMember(user.c_str())) fn(part["trade"][user.c_str()]);
    }
  }
}

// The last status of order_id in the trees ("" when none carries it).
std::string TreeOrderStatus(const std::vector<std::string>& messages, const std::string& user,
                            const std::string& order_id) {
  // Each later tree that carries the order overwrites the status. An order seen ALIVE and then
  // FINISHED in the same messages reads as FINISHED.
  std::string status;
  ForEachTree(messages, user, [&](const rapidjson::Value& tree) {
    if (tree.HasMember("orders") && tree["orders"].HasMember(order_id.c_str())) {
      status = tree["orders"][order_id.c_str()]["status"].GetString();
    }
  });
  return status;
}

// Trades sit in the tree under keys of their own, so the order is found by scanning their
// order_id. One matching trade is enough; neither its volume nor its price is looked at.
bool TreeHasTradeOf(const std::vector<std::string>& messages, const std::string& user, const std::string& order_id) {
  bool found = false;
  ForEachTree(messages, user, [&](const rapidjson::Value& tree) {
    if (!tree.HasMember("trades")) return;
    for (auto& t : tree["trades"].GetObject()) {
      if (t.value.IsObject() && std::string(t.value["order_id"].GetString()) == order_id) found = true;
    }
  });
  return found;
}

// The contents of the order, trade and order-refusal notices of the messages, in order.
std::vector<std::string> OrderNotices(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const auto& n : Notices(messages)) {
    // 3010 carries both "下单成功" and "撤单成功", 3020 the fills and 2001 the refused entries. The
    // refused "marker" cancel that ends each row of the last test must stay outside these codes,
    // or it would show up in every list compared there.
    if (n.error_code == 3010 || n.error_code == 3020 || n.error_code == 2001) out.push_back(n.content);
  }
  return out;
}

// Test bodies have two phases: Drive runs a client script that only collects messages, then the
// test thread checks them once Drive has returned. The front core, the users and the server are
// touched on the test thread alone; a script that needs them goes through OnServer.
class FrontProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log goes to a member of the fixture, so TearDown has to detach it before log_ is
    // destroyed.
    jotlog::SetOutput(&log_);
    env_ = std::make_unique<facade_test::SimEnvironment>(std::vector<std::string>{"u1", "u2"});
    ASSERT_TRUE(env_->ok) << env_->error;
    // Ask 3400, bid 3390. The orders of the tests are priced around this: a buy at 3500 crosses
    // and fills at 3400, a buy at 3300 rests.
    ASSERT_TRUE(env_->Quote(kRb, 3400, 3390));
    FrontServerOptions options;
    options.ip = "127.0.0.1";
    // The options name no port, so clients ask LocalPort() for the one in use. The server works on
    // the front core, trade core and users of env_, which must therefore outlive it.
    server_ = std::make_unique<FrontServer>(&io_, env_->front, env_->core, env_->users, nullptr, nullptr, options,
                                            env_->logger);
    ASSERT_TRUE(server_->IsListening());
  }
  void TearDown() override {
    // The server goes first because it uses what env_ holds, and the log output is detached last
    // so that whatever the two write while closing still has a live stream.
    server_.reset();
    env_.reset();
    jotlog::SetOutput(nullptr);
  }

  // Runs the client script on its own thread while this thread serves.
  void Drive(std::function<void(Client&)> script) {
    // Set by the client thread as its very last step, after Close(), so the loop below keeps
    // serving while the connection shuts down. It is also set when Open fails; the script is then
    // skipped and its result vectors stay empty.
    std::atomic<bool> done{false};
    const uint16_t port = server_->LocalPort();
    std::thread t([&] {
      Client client;
      if (client.Open({asio::ip::make_address("127.0.0.1"), port})) script(client);
      client.Close();
      done = true;
    });
    // The deadline ends the serving, not the script: join() below still waits for the script to
    // return.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work or was stopped returns from run_for at once until it is
      // restarted, so every pass restarts it.
      io_.restart();
      io_.run_for(10ms);
      // The tick runs on the same thread as the socket handlers and the work posted by OnServer,
      // so none of them overlaps another. ReleaseOutput comes after both RunOnce calls, at the end
      // of the pass.
      env_->api->RunOnce(0);
      server_->RunOnce();
      server_->ReleaseOutput();
    }
    // The join also makes everything the script wrote into captured variables visible to this
    // thread, which is why the tests can read them without a lock after Drive.
    t.join();
  }

  // Runs fn on the serving thread, which owns the front core, and waits until it ran.
  void OnServer(const std::function<void()>& fn) {
    // Call this only from a client script while Drive is looping. On the serving thread it would
    // wait for a handler that only that same thread can run. The wait is also what lets the
    // handler capture fn and ran by reference.
    std::promise<void> ran;
    asio::post(io_, [&] {
      fn();
      ran.set_value();
    });
    ran.get_future().wait();
  }

  std::ostringstream log_;
  std::unique_ptr<facade_test::SimEnvironment> env_;
  // Declared before server_, which is given its address, so that it is destroyed after it.
  asio::io_context io_;
  std::unique_ptr<FrontServer> server_;
};

// A data tree, as against a notice (whose "data" holds "notify").
const std::string kTree = R"([{"trade":{"u1":)";

TEST_F(FrontProtocolTest, TraderLogsInTradesCancelsTransfersAndChangesPassword) {
  // Each vector holds everything read during one step, up to and including the message that
  // matched, so a notice checked in it must arrive no later than that message.
  std::vector<std::string> brokers, login, fill, rest, cancel, transfer, password;
  Drive([&](Client& c) {
    brokers = c.ReadUntil("rtn_brokers");
    c.Send(R"({"aid":"req_login","bid":"sim","user_name":"u1","password":"Secret123"})");
    login = c.ReadUntil("trade_more_data");
    // The login tree comes unasked, but each later tree is waited for after one peek_message. It
    // is sent before the request, so that the change the request causes is what answers it.
    c.Send(R"({"aid":"peek_message"})");
    c.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"b1","exchange_id":"SHFE","instrument_id":"rb2605",)"
           R"("direction":"BUY","offset":"OPEN","volume":2,"price_type":"LIMIT","limit_price":3500,)"
           R"("volume_condition":"ANY","time_condition":"GFD"})");
    fill = c.ReadUntil(kTree);
    c.Send(R"({"aid":"peek_message"})");
    c.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"r1","exchange_id":"SHFE","instrument_id":"rb2605",)"
           R"("direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":3300,)"
           R"("volume_condition":"ANY","time_condition":"GFD"})");
    rest = c.ReadUntil(kTree);
    c.Send(R"({"aid":"peek_message"})");
    c.Send(R"({"aid":"cancel_order","user_id":"u1","order_id":"r1"})");
    cancel = c.ReadUntil(kTree);
    // No peek_message from here on: the last two steps wait for the text of a notice, not for a
    // tree.
    c.Send(R"({"aid":"req_transfer","future_account":"u1","bank_id":"SIM","currency":"CNY","amount":1000})");
    transfer = c.ReadUntil("银期转账成功");
    c.Send(R"({"aid":"change_password","old_password":"Secret123","new_password":"Secret456"})");
    password = c.ReadUntil("修改密码成功");
  });

  // The broker list is the very first message of a connection, before the client has sent
  // anything.
  ASSERT_EQ(brokers.size(), 1u);
  EXPECT_NE(brokers[0].find("\"sim\""), std::string::npos);

  // 1010 (client code 324), the session pack, then the whole tree at once.
  ASSERT_GE(login.size(), 3u);
  auto n = Notices({login[0]});
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].error_code, 1010);
  EXPECT_EQ(n[0].code, 324);
  EXPECT_EQ(n[0].content, "登录成功");
  EXPECT_NE(login[1].find("\"session\""), std::string::npos);
  EXPECT_NE(login[2].find("\"accounts\":{\"CNY\":"), std::string::npos);

  // The crossing order fills at the ask: its trade notice, and order and trade in the tree.
  bool traded = false;
  // The flag is needed because the loop by itself would pass when no trade notice came. The price
  // expected is the ask of 3400, not the order's limit of 3500.
  for (const auto& k : Notices(fill)) {
    if (k.error_code == 3020) {
      traded = true;
      EXPECT_EQ(k.code, 331);
      EXPECT_EQ(k.content, "成交,SHFE.rb2605,3400,2手,买");
    }
  }
  EXPECT_TRUE(traded);
  EXPECT_EQ(TreeOrderStatus(fill, "u1", "b1"), "FINISHED");
  EXPECT_TRUE(TreeHasTradeOf(fill, "u1", "b1"));

  EXPECT_TRUE(HasNotice(rest, 3010, "下单成功"));
  EXPECT_EQ(TreeOrderStatus(rest, "u1", "r1"), "ALIVE");
  EXPECT_TRUE(HasNotice(cancel, 3010, "撤单成功"));
  // FINISHED stands for a cancelled order as well as for a filled one, so the status alone does
  // not tell them apart; the "撤单成功" notice does.
  EXPECT_EQ(TreeOrderStatus(cancel, "u1", "r1"), "FINISHED");

  EXPECT_TRUE(HasNotice(transfer, 1041, "银期转账成功"));
  EXPECT_TRUE(HasNotice(password, 1020, "修改密码成功"));
  // Looks the user up with the new password, so the change must have reached the user store and
  // not just been reported to the client.
  EXPECT_TRUE(env_->users->GetTrader("u1", "Secret456"));
}

TEST_F(FrontProtocolTest, EveryRefusalOfTheRequestHandlers) {
  struct Case {
    const char* request;
    int error_code;
    const char* content;
  };
  // Sent on a connection that has not logged in. A row with "" expects a notice with that code and
  // an empty text, not the absence of a notice.
  const std::vector<Case> before_login = {
      {R"({"aid":"insert_order","user_id":"u1"})", 2001, "账户未登录"},
      {R"({"aid":"cancel_order","user_id":"u1","order_id":"x"})", 2011, "账户未登录"},
      {R"({"aid":"insert_exec_order","user_id":"u1"})", 2021, "账户未登录"},
      {R"({"aid":"cancel_exec_order","user_id":"u1"})", 2031, "账户未登录"},
      {R"({"aid":"pre_insert_order","user_id":"u1","order_id":"p"})", 4041, "账户未登录"},
      {R"({"aid":"qry_account_info"})", 4001, "账户未登录"},
      {R"({"aid":"qry_account_register"})", 4021, ""},
      {R"({"aid":"req_transfer","amount":100})", 5041, "账户未登录"},
      {R"({"aid":"qry_transfer_serial"})", 4031, "账户未登录"},
      {R"({"aid":"confirm_settlement"})", 1040, "账户未登录"},
      {R"({"aid":"qry_settlement_info","trading_day":20261217})", 4011, "账户未登录"},
      {R"({"aid":"change_trading_account_password"})", 1031, "账户未登录"},
      {R"({"aid":"change_password","old_password":"Secret123","new_password":"x"})", 1021, "账户未登录"},
  };
  // Sent after u1 logged in. u2 is a user of the environment too, so those rows are refused
  // because the id is not the session's own. NaN and -Infinity must get through the server's JSON
  // parsing to be refused as amounts.
  const std::vector<Case> after_login = {
      {R"({"aid":"insert_order","user_id":"u2","order_id":"o"})", 2001, "报单 user_id 错误，不能下单"},
      {R"({"aid":"cancel_order","user_id":"u2","order_id":"o"})", 2011, "撤单 user_id 错误，不能撤单"},
      {R"({"aid":"insert_exec_order","user_id":"u2"})", 2021, "报单 user_id 错误，不能下单"},
      {R"({"aid":"cancel_exec_order","user_id":"u2"})", 2031, "撤单 user_id 错误，不能撤单"},
      {R"({"aid":"pre_insert_order","user_id":"u1"})", 4041, "预下单, 已被服务器拒绝,原因:预下单指令中的单号为空"},
      {R"({"aid":"pre_insert_order","user_id":"u2","order_id":"p"})", 4041,
       "预下单, 已被服务器拒绝, 原因: 预下单指令中的用户名错误"},
      {R"({"aid":"req_transfer","amount":0})", 1042, "金额不能为0"},
      {R"({"aid":"req_transfer","amount":NaN})", 1042, "金额无效"},
      {R"({"aid":"req_transfer","amount":-Infinity})", 1042, "金额无效"},
      {R"({"aid":"confirm_settlement"})", 1040, ""},
      {R"({"aid":"qry_settlement_info","trading_day":20261217})", 4011, "前端账户暂不支持查询结算单"},
      {R"({"aid":"change_trading_account_password","old_password":"a","new_password":"b"})", 1031, ""},
      {R"({"aid":"req_setmemo","user_id":"u2","order_id":"o","user_memo":"m"})", 2041,
       "设置备注 user_id 错误，不能设置备注"},
      {R"({"aid":"insert_condition_order"})", 5001, "系统未开启条件单, 不支持条件单操作"},
  };
  // Sized before the client thread starts, so the script only fills slots that exist and a failed
  // row can be told by its index.
  std::vector<std::vector<std::string>> before(before_login.size()), after(after_login.size());
  Drive([&](Client& c) {
    c.ReadUntil("rtn_brokers");
    for (size_t i = 0; i < before_login.size(); ++i) {
      c.Send(before_login[i].request);
      before[i] = c.ReadUntil(R"("error_code":)" + std::to_string(before_login[i].error_code));
    }
    c.Send(R"({"aid":"req_login","bid":"sim","user_name":"u1","password":"Secret123"})");
    c.ReadUntil("trade_more_data");
    for (size_t i = 0; i < after_login.size(); ++i) {
      c.Send(after_login[i].request);
      // Several rows share a code, such as the three with 1042. They stay apart because each
      // request is sent only after the previous answer was read.
      after[i] = c.ReadUntil(R"("error_code":)" + std::to_string(after_login[i].error_code));
    }
  });
  for (size_t i = 0; i < before_login.size(); ++i) {
    EXPECT_TRUE(HasNotice(before[i], before_login[i].error_code, before_login[i].content)) << before_login[i].request;
  }
  for (size_t i = 0; i < after_login.size(); ++i) {
    EXPECT_TRUE(HasNotice(after[i], after_login[i].error_code, after_login[i].content)) << after_login[i].request;
  }
}

// Whatever one commit holds, a client hears of an order what it heard when the entry, the fills
// and the cancel came in commits of their own: "下单成功" once for an order accepted here, ahead
// of its fills; "撤单成功" for one that ended with nothing traded; neither for a refusal. Records
// the direct path mirrors from the broker are told as they stand, and the records a status load
// enters again (a restart's checkpoint, a settlement) were told when they happened.
TEST_F(FrontProtocolTest, EveryOrderIsToldOnceWhateverItsCommitHolds) {
  using hwlib::future::Direction;
  using hwlib::future::OrderStatus;
  // The direct path, mirroring the broker's records of backend account 42: u1's broker login.
  const auto scratch = testing::FreshTestDir("lm_front_protocol_notices");
  auto backend = std::make_shared<lm::testing::ListedAccountsBackend>(42);
  BackendAccount login;
  login.user_name = "u1";
  // Ties the login u1 to account 42, so that records mirrored under user_key "42" reach u1's
  // session.
  backend->AddBackendAccount(login, nullptr);
  BrokerPathOptions path_options;
  path_options.app_data_path = scratch.string();
  // This path shares the front core of env_, so its records go out through the same server and
  // session as the simulated orders.
  auto real = TradeCoreReal::Create(env_->front, env_->md, backend, env_->users, env_->modes, env_->db, PathNumbers{},
                                    path_options, env_->logger);
  // Status and left pick the case, with an original volume of 1: ALIVE with 1 left is resting,
  // DEAD with 0 left is filled, DEAD with 1 left is cancelled.
  auto mirror = [&](const std::string& id, OrderStatus status, int left) {
    auto order = std::make_shared<hwlib::future::Order>();
    order->user_key = "42";
    order->order_id = id;
    order->exchange_id = "SHFE";
    order->instrument_id = "rb2605";
    order->direction = Direction::BUY;
    order->offset = hwlib::future::Offset::OPEN;
    order->price_type = hwlib::future::PriceType::LIMIT;
    order->limit_price = 3300;
    order->volume_orign = 1;
    order->volume_left = left;
    order->status = status;
    order->exchange_order_id = "X" + id;
    auto node = std::make_shared<hwlib::ContentNode<hwlib::future::Order>>("42|" + id);
    node->content = node->commit_content = order;
    real->OnBackendOrder(node);
  };
  auto mirror_trade = [&](const std::string& trade_id, const std::string& order_id) {
    auto trade = std::make_shared<hwlib::future::Trade>();
    trade->user_key = "42";
    trade->order_id = order_id;
    // The same "X" prefix as in mirror, so trade T-B2 of order B2 names XB2, the exchange id that
    // order was mirrored with.
    trade->exchange_order_id = "X" + order_id;
    trade->exchange_trade_id = trade_id;
    trade->exchange_id = "SHFE";
    trade->instrument_id = "rb2605";
    trade->direction = Direction::BUY;
    trade->offset = hwlib::future::Offset::OPEN;
    trade->volume = 1;
    trade->price = 3300;
    auto node = std::make_shared<hwlib::ContentNode<hwlib::future::Trade>>("42|" + trade_id + "|X" + order_id);
    node->content = node->commit_content = trade;
    real->OnBackendTrade(node);
  };
  // A restart of the server under a session that stays (its client logged in before the broker's
  // snapshot came): the day's logs hold the mirrored records as the data server wrote them, the
  // front core holds none of them (a restart restores none), and the path runs anew.
  auto restart_real = [&] {
    DBFrontCore store(env_->db);
    const int day = env_->front->GetTradingDay();
    auto db = env_->front->GetDb();
    // Keys are copied out first and the records deleted afterwards, since deleting while walking
    // the node maps would pull entries from under the loops.
    std::vector<std::string> orders, trades;
    std::string err;
    for (auto& [key, node] : db->GetReader(0)->GetNodeMap<LmOrder>()) {
      // Only records of the real account are logged and removed. The simulated orders stay, among
      // them r1, which the last row needs.
      if (!node->content || !node->content->is_real_account) continue;
      EXPECT_TRUE(store.SaveOrderLog(day, node->content, &err)) << err;
      orders.emplace_back(key);
    }
    for (auto& [key, node] : db->GetReader(0)->GetNodeMap<LmTrade>()) {
      if (!node->content || !node->content->is_real_account) continue;
      EXPECT_TRUE(store.SaveTradeLog(day, node->content, &err)) << err;
      trades.emplace_back(key);
    }
    for (const auto& key : orders) db->DeleteRecord<LmOrder>(key);
    for (const auto& key : trades) db->DeleteRecord<LmTrade>(key);
    db->CommitTransaction();
    // Comes after the logs are saved and the deletion is committed, so the new path starts from
    // the logs and an emptied front core. mirror and mirror_trade capture real by reference and
    // use the new path from then on.
    real = TradeCoreReal::Create(env_->front, env_->md, backend, env_->users, env_->modes, env_->db, PathNumbers{},
                                 path_options, env_->logger);
  };
  // What a path that fills part of an order at its entry writes: entry, trade, fill, one commit.
  auto enter_partly_filled = [&] {
    const auto& front = env_->front;
    // Lives until the lambda returns and holds the three inputs below together as one commit,
    // which is the case this row is about.
    FrontCoreInputBatch batch(*front);
    const std::string key = hwlib::future::OrderBase::MakeKey("u1", "p1");
    front->InputOrder(key, [](std::shared_ptr<LmOrder>& o) {
      paths::FillNewOrder(facade_test::SimEnvironment::Order("u1", "p1", kRb, Direction::BUY, 3400, 2), *o);
      o->exchange_order_id = "E-p1";
    }, false);
    front->InputTrade(hwlib::future::TradeBase::MakeKey("u1", "T-p1", "E-p1"), [](std::shared_ptr<LmTrade>& t) {
      t->user_key = t->investor_id = t->user_id = "u1";
      t->order_id = "p1";
      t->exchange_order_id = "E-p1";
      t->exchange_trade_id = "T-p1";
      t->exchange_id = "SHFE";
      t->instrument_id = "rb2605";
      t->direction = Direction::BUY;
      t->offset = hwlib::future::Offset::OPEN;
      t->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
      t->price = 3400;
      t->volume = 1;
    }, false);
    // Of the 2 lots entered 1 is traded, so 1 is left and the order goes on resting: entry and
    // fill are told, no cancel.
    front->InputOrder(key, [](std::shared_ptr<LmOrder>& o) {
      o->volume_left = 1;
      o->trade_volume = 1;
    }, false);
  };
  // std::to_string writes the price as 3300.000000, which is still a valid JSON number.
  auto insert = [](const std::string& id, int volume, double price, const char* time_condition) {
    return R"({"aid":"insert_order","user_id":"u1","order_id":")" + id +
           R"(","exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY","offset":"OPEN","volume":)" +
           std::to_string(volume) + R"(,"price_type":"LIMIT","limit_price":)" + std::to_string(price) +
           R"(,"volume_condition":"ANY","time_condition":")" + time_condition + R"("})";
  };

  // act runs on the client thread. told is compared as a whole, so the order and the number of
  // notices count, and {} means that nothing may be heard.
  struct Row {
    const char* name;
    std::function<void(Client&)> act;
    std::vector<std::string> told;
  };
  const uint16_t port = server_->LocalPort();
  std::vector<std::string> restart_login, restart_told;
  // The rows run in this order on one session and build on each other: the restart rows report B1,
  // B2 and B3 again, and the last row cancels the r1 that the first one left resting.
  const std::vector<Row> rows = {
      {"accepted and resting", [&](Client& c) { c.Send(insert("r1", 1, 3300, "GFD")); }, {"下单成功"}},
      {"partly filled at entry", [&](Client&) { OnServer(enter_partly_filled); },
       {"下单成功", "成交,SHFE.rb2605,3400,1手,买"}},
      {"fully filled at entry", [&](Client& c) { c.Send(insert("f1", 2, 3500, "GFD")); },
       {"下单成功", "成交,SHFE.rb2605,3400,2手,买"}},
      {"IOC with nothing filled", [&](Client& c) { c.Send(insert("i1", 1, 3300, "IOC")); }, {"下单成功", "撤单成功"}},
      {"refused by the checks", [&](Client& c) { c.Send(insert("x1", 100000, 3500, "GFD")); },
       {"下单失败, 原因:账户可用余额不足, 无法开仓"}},
      {"mirrored resting", [&](Client&) { OnServer([&] { mirror("B1", OrderStatus::ALIVE, 1); }); }, {"下单成功"}},
      {"mirrored filled", [&](Client&) { OnServer([&] { mirror("B2", OrderStatus::DEAD, 0); }); }, {}},
      {"mirrored cancelled", [&](Client&) { OnServer([&] { mirror("B3", OrderStatus::DEAD, 1); }); }, {"撤单成功"}},
      {"a mirrored trade", [&](Client&) { OnServer([&] { mirror_trade("T-B2", "B2"); }); },
       {"成交,SHFE.rb2605,3300,1手,买"}},
      // The broker's snapshot after a restart reports the day again.
      {"mirrored again after a restart as logged",
       [&](Client&) {
         OnServer([&] {
           restart_real();
           mirror("B1", OrderStatus::ALIVE, 1);
           mirror("B2", OrderStatus::DEAD, 0);
           mirror_trade("T-B2", "B2");
           mirror("B3", OrderStatus::DEAD, 1);
         });
       },
       {}},
      {"cancelled while the server was down",
       [&](Client&) {
         OnServer([&] {
           // B1 was logged as ALIVE and now comes back DEAD with 1 left, so the cancel is news
           // while the entry is not told a second time.
           restart_real();
           mirror("B1", OrderStatus::DEAD, 1);
         });
       },
       {"撤单成功"}},
      {"entered again by a status load",
       [&](Client&) {
         OnServer([&] { env_->front->SetStatus(facade_test::kSimDay, CoreStatus::TRADING, env_->front->GetCurrentSnap()); });
       },
       {}},
      // A session of the restarted server: the restored resting order is in its first tree.
      {"restored at a restart",
       [&](Client&) {
         Client again;
         ASSERT_TRUE(again.Open({asio::ip::make_address("127.0.0.1"), port}));
         again.ReadUntil("rtn_brokers");
         again.Send(R"({"aid":"req_login","bid":"sim","user_name":"u1","password":"Secret123"})");
         restart_login = again.ReadUntil("trade_more_data");
         again.Send(R"({"aid":"cancel_order","user_id":"u1","order_id":"r1"})");
         // An order id that was never entered. Its refusal closes the reading, after whatever the
         // cancel of r1 caused.
         again.Send(R"({"aid":"cancel_order","user_id":"u1","order_id":"marker"})");
         restart_told = again.ReadUntil("撤单失败");
         // The login messages go in front so that the comparison covers them too: a "下单成功" for r1
         // at login would fail the row.
         restart_told.insert(restart_told.begin(), restart_login.begin(), restart_login.end());
         again.Close();
       },
       {"撤单成功"}},
  };
  std::vector<std::vector<std::string>> seen(rows.size());
  Drive([&](Client& c) {
    c.ReadUntil("rtn_brokers");
    c.Send(R"({"aid":"req_login","bid":"sim","user_name":"u1","password":"Secret123"})");
    c.ReadUntil("trade_more_data");
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].act(c);
      // The refusal of an unknown order's cancel comes after whatever the row caused.
      c.Send(R"({"aid":"cancel_order","user_id":"u1","order_id":"marker"})");
      // Reading up to the refusal makes silence testable: a row that expects {} has an end to wait
      // for, and no late notice slips into the next row.
      seen[i] = c.ReadUntil("撤单失败");
    }
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // The last row is judged by what its second client heard, not by the first session. The choice
    // goes by the row's name, so a rename has to be made in both places.
    const auto& messages = std::string(row.name) == "restored at a restart" ? restart_told : seen[i];
    EXPECT_EQ(OrderNotices(messages), row.told) << row.name;
  }
  // The new session learns of r1 from its login tree, still ALIVE, since its cancel was sent only
  // after that tree was read.
  EXPECT_EQ(TreeOrderStatus(restart_login, "u1", "r1"), "ALIVE");
  // With an error_code remove_all does not throw, so a scratch directory that cannot be removed
  // does not fail the test.
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace
}  // namespace lm
