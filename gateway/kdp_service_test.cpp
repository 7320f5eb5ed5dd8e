// The kdp service without a network: server messages -> records and command results, the
// commands it refuses, the login record across a broken link, and the log replayer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "base/base_test_wait.h"
#include "base/date_time.h"
#include "base/timer.h"
#include "gateway/kdp_log_replayer.h"
#include "gateway/kdp_service_impl.h"
#include "serialize/hostile_json_test_texts.h"

namespace hwlib::future::kdp {

// Reaches the service's login state, which only a live login or the server would set.
class KdpServiceTestPeer {
 public:
  static void LogIn(KdpServiceImpl& s, const std::string& user_id) {
    s.login_command_ = std::make_shared<future::ReqLogin>(s.user_key_);
    s.login_command_->user_id = user_id;
    s.login_command_->kdp_config.user_name = user_id;
    s.live_ = true;
  }
  static void SetOnline(KdpServiceImpl& s, bool online) { s.online_ = online; }
  // A new WebSocket connection (a reconnect): its own session id, up, login not yet answered.
  static void Connect(KdpServiceImpl& s, int session_id) {
    s.session_id_ = session_id;
    s.online_ = true;
  }
  static void SetLinkBroken(KdpServiceImpl& s, bool broken) { s.link_broken_ = broken; }
  // A message the network thread received over the connection session, read at the next turn.
  static void Receive(KdpServiceImpl& s, int session, std::string text) {
    s.received_messages_.emplace_back(session, std::move(text));
  }
  // A WebSocket connection is up and the login went out.
  static bool Online(const KdpServiceImpl& s) { return s.online_; }
  // Commands waiting for the current connection's login answer.
  static size_t Held(const KdpServiceImpl& s) { return s.held_.size(); }
};

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr const char kKey[] = "kdp|acc1";

// A kdp server for one connection on 127.0.0.1 that answers nothing by itself: it keeps every
// text it receives and sends, in order, what the test hands it.
class ScriptedKdpServer {
 public:
  ScriptedKdpServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.async_accept([this](const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      ws_ = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(std::move(socket));
      ws_->async_accept([this](const boost::system::error_code& e) {
        if (e) return;
        ws_->text(true);
        accepted_ = true;
        if (!to_send_.empty()) Write();
        Read();
      });
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedKdpServer() {
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  void Send(std::string text) {
    asio::post(io_, [this, text = std::move(text)]() mutable {
      to_send_.push_back(std::move(text));
      if (accepted_ && to_send_.size() == 1) Write();
    });
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Read() {
    ws_->async_read(buffer_, [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(boost::beast::buffers_to_string(buffer_.data()));
      }
      buffer_.consume(buffer_.size());
      Read();
    });
  }
  void Write() {
    ws_->async_write(asio::buffer(to_send_.front()), [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) return;
      to_send_.pop_front();
      if (!to_send_.empty()) Write();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::unique_ptr<websocket::stream<asio::ip::tcp::socket>> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> to_send_;  // the io thread's
  bool accepted_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

class KdpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_shared<FutureNodeDb>(true, 0);
    service_ = std::make_shared<KdpServiceImpl>(&io_, kKey, FutureServiceOptions(), db_, nullptr, logger_);
  }
  void TearDown() override {
    service_->CleanUp();
    MockDateTime(0);
  }

  void LogIn() {
    KdpServiceTestPeer::LogIn(*service_, "u1");
    Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  }
  void Msg(const std::string& text) {
    service_->ProcessMsg(text);
    db_->CommitTransaction();
  }
  // A service of its own whose connection 1's login the server answered.
  void FreshSession() {
    service_->CleanUp();
    db_ = std::make_shared<FutureNodeDb>(true, 0);
    service_ = std::make_shared<KdpServiceImpl>(&io_, kKey, FutureServiceOptions(), db_, nullptr, logger_);
    KdpServiceTestPeer::LogIn(*service_, "u1");
    KdpServiceTestPeer::Connect(*service_, 1);
    Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  }
  template <typename T>
  std::shared_ptr<const T> Get(const std::string& key) {
    auto node = db_->GetReader(0)->GetNode<T>(key);
    return node ? node->content : nullptr;
  }
  // The gateway's record of the order (exercise order) id reads as the server's taking it.
  void ExpectTaken(bool exercise, const std::string& id) {
    if (exercise) {
      auto e = Get<ExecOrder>(std::string(kKey) + "|" + id);
      ASSERT_TRUE(e) << id;
      EXPECT_EQ(e->exchange_exec_order_sysid, "S" + id);
    } else {
      auto o = Get<Order>(std::string(kKey) + "|" + id);
      ASSERT_TRUE(o) << id;
      EXPECT_EQ(o->status, OrderStatus::ALIVE);
    }
  }
  template <typename C>
  std::shared_ptr<C> Pending(const std::string& id) {
    auto c = std::make_shared<C>(kKey);
    service_->command_manager().Store(c);
    SetCommandStarted(c);
    service_->command_manager().SetCommandId(c, id);
    return c;
  }
  size_t RecordCount() {
    auto r = db_->GetReader(0);
    return r->GetNodeMap<Order>().size() + r->GetNodeMap<Trade>().size() + r->GetNodeMap<Account>().size() +
           r->GetNodeMap<Position>().size() + r->GetNodeMap<Notice>().size() + r->GetNodeMap<LoginContent>().size() +
           r->GetNodeMap<Bank>().size() + r->GetNodeMap<TransferLog>().size() + r->GetNodeMap<ExecOrder>().size();
  }

  boost::asio::io_context io_;
  jotlog::Logger logger_;
  std::shared_ptr<FutureNodeDb> db_;
  std::shared_ptr<KdpServiceImpl> service_;
};

// An insert the service can put into words.
std::shared_ptr<InsertOrder> Insert(const std::string& id) {
  auto c = std::make_shared<InsertOrder>(kKey);
  c->order_id = id;
  c->exchange_id = "SHFE";
  c->instrument_id = "rb2605";
  c->volume = 1;
  c->limit_price = 3500;
  c->direction = Direction::BUY;
  c->offset = Offset::OPEN;
  c->price_type = PriceType::LIMIT;
  c->hedge_flag = OrderHedgeFlag::SPECULATION;
  c->time_condition = OrderTimeCondition::GFD;
  c->volume_condition = OrderVolumeCondition::ANY;
  return c;
}

// An exercise insert the service can put into words.
std::shared_ptr<InsertExecOrder> ExerciseInsert(const std::string& id) {
  auto exec = std::make_shared<InsertExecOrder>(kKey);
  exec->exec_order_id = id;
  exec->exchange_id = "SHFE";
  exec->instrument_id = "cu2605C60000";
  exec->volume = 1;
  exec->direction = PosiDirection::LONG;
  exec->offset = Offset::CLOSE;
  exec->hedge_flag = OrderHedgeFlag::SPECULATION;
  exec->exec_action_type = ExecActionType::EXEC;
  exec->close_flag = ExecOrderCloseFlag::AUTO_CLOSE;
  return exec;
}

// Sends an insert (an exercise insert) of the id over the service.
std::shared_ptr<UserCommand> SendInsert(KdpServiceImpl& service, bool exercise, const std::string& id) {
  std::shared_ptr<UserCommand> command;
  if (exercise) {
    command = ExerciseInsert(id);
  } else {
    command = Insert(id);
  }
  service.ExecuteCommand(command);
  return command;
}

// The command's time-out, as the driver's turn counts it.
void TimeOut(KdpServiceImpl& service, const UserCommand& command) {
  auto& adjust = hwlib::Timer::GetMockAdjustMilliseconds();
  adjust += command.time_out_interval + 1000;
  service.ResponseCommand();
  adjust -= command.time_out_interval + 1000;
}

std::string UserData(const std::string& body) {
  return R"({"aid":"rtn_data","data":[{"trade":{"u1":)" + body + "}}]}";
}

// The server's message with its record of the order (exercise order) id: taken (numbered, or
// with no result yet), or refused with reason.
std::string RecordOf(bool exercise, const std::string& id, bool refused, const std::string& reason = "") {
  if (exercise) {
    return UserData(R"({"exec_orders":{")" + id +
                    R"(":{"exchange_id":"SHFE","instrument_id":"cu2605C60000","volume":1,"exchange_exec_order_sysid":")" +
                    (refused ? id : "S" + id) + R"(","exec_result":")" + (refused ? "UNKNOWN" : "NOEXEC") +
                    R"(","status_msg":")" + reason + R"("}}})");
  }
  return UserData(R"({"orders":{")" + id + R"(":{"order_id":")" + id +
                  R"(","exchange_id":"SHFE","instrument_id":"rb2605","volume_orign":1,"volume_left":1,"status":")" +
                  (refused ? "FINISHED" : "ALIVE") + R"(","exchange_order_id":")" + (refused ? "" : "E" + id) +
                  R"(","last_msg":")" + reason + R"("}}})");
}

TEST_F(KdpServiceTest, LoginAnswerMakesTheLoginRecordAndFinishesTheLogin) {
  auto login = Pending<future::ReqLogin>("ReqLogin");
  LogIn();
  auto r = Get<LoginContent>(kKey);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session_status, SessionStatus::LOGINED);
  EXPECT_EQ(r->trading_day, "20261216");
  EXPECT_EQ(r->backend, BackEnd::KDP);
  EXPECT_EQ(std::string(r->investor_id), "u1");
  EXPECT_EQ(login->status, UserCommand::FINISHED);
  EXPECT_EQ(login->result_code, 0);
}

TEST_F(KdpServiceTest, ServerRecordsBecomeGatewayRecords) {
  LogIn();
  Msg(UserData(R"({"accounts":{"CNY":{"user_id":"x","currency":"CNY","balance":1000,"market_value":200,"margin":300}},
     "orders":{"b":{"seqno":2,"order_id":"A.r.5","exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY",
                    "offset":"OPEN","volume_orign":2,"volume_left":1,"status":"ALIVE","hedge_flag":"INVALID"},
               "a":{"seqno":1,"order_id":"plain","exchange_id":"SHFE","instrument_id":"rb2605","direction":"SELL",
                    "offset":"CLOSE","volume_orign":1,"volume_left":1,"status":"ALIVE"}},
     "trades":{"t1":{"seqno":1,"order_id":"A.r.5","exchange_trade_id":"T1","exchange_id":"SHFE","instrument_id":"rb2605",
                     "direction":"BUY","offset":"OPEN","volume":1,"price":3500}},
     "positions":{"SHFE.rb2605":{"exchange_id":"SHFE","instrument_id":"rb2605","pos_long_today":1,"margin_long":"x"}},
     "banks":{"B1":{"id":"b","name":"Bank"}},
     "transfers":{"7":{"amount":-50,"currency":"CNY"},"x":{"amount":20}},
     "exec_orders":{"E1":{"exec_order_id":"ignored","exchange_exec_order_sysid":"E1","exec_result":"UNKNOWN","status_msg":"wait"}}})"));

  auto account = Get<Account>(std::string(kKey) + "|0|CNY");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->balance, 1200);
  EXPECT_DOUBLE_EQ(account->ref_risk_ratio, 0.25);
  EXPECT_EQ(std::string(account->investor_id), "u1");  // the login's name, not the message's

  auto a = Get<Order>(std::string(kKey) + "|A.r.5");
  auto plain = Get<Order>(std::string(kKey) + "|plain");
  ASSERT_TRUE(a && plain);
  EXPECT_EQ(plain->seq_no, 1);  // seqno 1 is written first
  EXPECT_EQ(a->seq_no, 2);
  EXPECT_EQ(a->request_id, "A");
  EXPECT_EQ(a->unit_id, 5);
  EXPECT_EQ(plain->unit_id, -1);
  EXPECT_EQ(a->hedge_flag, OrderHedgeFlag::SPECULATION);
  EXPECT_EQ(a->exchange_order_id, "A.r.5");  // alive: the order id stands for the exchange's

  auto trade = Get<Trade>(std::string(kKey) + "|T1|A.r.5");
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->unit_id, 5);
  EXPECT_TRUE(trade->order_pointer.node);

  auto position = Get<Position>(std::string(kKey) + "|0|SHFE.rb2605");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->subpos_long_spec.volume_today, 1);
  EXPECT_EQ(position->subpos_long_spec.margin, 0);  // a string margin reads as NaN, kept as 0

  auto bank = Get<Bank>(std::string(kKey) + "|B1");
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->name, "Bank");

  auto withdrawal = Get<TransferLog>(TransferLog::MakeKey(kKey, 7, ""));
  ASSERT_TRUE(withdrawal);
  EXPECT_EQ(withdrawal->trade_type, "出金");
  EXPECT_EQ(withdrawal->amount, 50);
  auto deposit = Get<TransferLog>(TransferLog::MakeKey(kKey, 0, ""));
  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposit->trade_type, "入金");
  EXPECT_EQ(deposit->bank_account, "SIM");

  auto exec = Get<ExecOrder>(std::string(kKey) + "|E1");
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->exec_order_id, "E1");
}

TEST_F(KdpServiceTest, NoticesFinishTheCommandsTheyAnswer) {
  struct Case {
    int code;
    const char* id;
    int expected;
  };
  const Case cases[] = {
      {3, "ReqLogin", 3},         {326, "ReqChangePassword", 0}, {14, "ReqChangePassword", 14},
      {421, "ReqTransferMoney", 0}, {422, "ReqTransferMoney", 1},
      // This server's login refusal, e.g. a relay server's of an account it does not simulate.
      {1011, "ReqLogin", 1011},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto command = Pending<ChangePassword>(c.id);
    Msg(R"({"data":[{"notify":{"n)" + std::to_string(++n) + R"(":{"level":"ERROR","code":)" + std::to_string(c.code) +
        R"(,"content":"text"}}}]})");
    EXPECT_EQ(command->status, UserCommand::FINISHED) << c.code;
    EXPECT_EQ(command->result_code, c.expected) << c.code;
    EXPECT_EQ(command->result_msg, "text") << c.code;
  }
  auto notice = Get<Notice>(std::string(kKey) + "|n1");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->source_type, SourceType::KDP);
  EXPECT_EQ(notice->content_type, NoticeType::TEXT);
  auto other = Pending<ChangePassword>("ReqLogin");
  Msg(R"({"data":[{"notify":{"z":{"code":323,"content":"info"}}}]})");
  EXPECT_EQ(other->status, UserCommand::STARTED);
}

TEST_F(KdpServiceTest, InsertAndCancelResultsFromOrderStates) {
  LogIn();
  auto refused = Pending<InsertOrder>("ReqInsertOrdero1");
  auto accepted = Pending<InsertOrder>("ReqInsertOrdero2");
  auto cancel = Pending<CancelOrder>("ReqCancelOrdero2");
  Msg(UserData(R"({"orders":{
      "o1":{"order_id":"o1","status":"FINISHED","volume_orign":1,"volume_left":1,"last_msg":"资金不足"},
      "o2":{"order_id":"o2","status":"ALIVE","volume_orign":1,"volume_left":1}}})"));
  EXPECT_EQ(refused->result_code, 1);
  EXPECT_EQ(refused->result_msg, "资金不足");
  EXPECT_TRUE(refused->order_pointer.node);
  EXPECT_EQ(accepted->status, UserCommand::FINISHED);
  EXPECT_EQ(accepted->result_code, 0);
  EXPECT_EQ(cancel->status, UserCommand::STARTED);
  Msg(UserData(R"({"orders":{"o2":{"order_id":"o2","status":"FINISHED","volume_orign":1,"volume_left":1,"exchange_order_id":"x"}}})"));
  EXPECT_EQ(cancel->status, UserCommand::FINISHED);
  EXPECT_EQ(cancel->result_code, 0);
}

// A cancel refusal (2011 for orders, 2031 for exercise orders) naming its order by its own member
// ends that order's cancel refused with the reason, which a later report of the order the same
// turn keeps; one naming none, or another order, ends no cancel (it ends by its time-out, as with
// a server that names none).
TEST_F(KdpServiceTest, ACancelRefusalNamingItsOrderEndsThatCancel) {
  LogIn();
  struct Case {
    int code;
    const char* command_id;
    std::string named;  // the notice's own member naming the order, empty: none
    const char* content;
    bool ends;
    const char* reason;
  };
  const Case cases[] = {
      {2011, "ReqCancelOrdero1", R"("order_id":"o1",)", "撤单失败", true, "hwlib: 交易服务器拒绝了撤单, 未说明原因"},
      {2011, "ReqCancelOrdero2", R"("order_id":"o2",)", "撤单失败, 原因:数据库连接未确认, 暂停交易", true,
       "数据库连接未确认, 暂停交易"},
      {2031, "ReqCancelExecOrdere1", R"("exec_order_id":"e1",)", "组不允许撤单", true, "组不允许撤单"},
      {2011, "ReqCancelOrdero3", "", "撤单失败", false, ""},
      {2011, "ReqCancelOrdero4", R"("order_id":"other",)", "撤单失败", false, ""},
      // An exercise cancel's refusal names it by "exec_order_id", not "order_id".
      {2031, "ReqCancelExecOrdere2", R"("order_id":"e2",)", "组不允许撤单", false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_id);
    auto command = Pending<CancelOrder>(c.command_id);
    Msg(R"({"aid":"rtn_data","data":[{"notify":{"N)" + std::to_string(++n) +
        R"(":{"type":"MESSAGE","level":"WARNING",)" + c.named + R"("error_code":)" + std::to_string(c.code) +
        R"(,"code":)" + std::to_string(c.code) + R"(,"content":")" + c.content + R"("}}}]})");
    if (c.ends) {
      EXPECT_EQ(command->status, UserCommand::FINISHED);
      EXPECT_EQ(command->result_code, 1);
      EXPECT_EQ(command->result_msg, c.reason);
      // The report of the fill that made the server refuse, in the same turn, keeps the refusal.
      if (c.code == 2011) {
        const std::string id = std::string(c.command_id).substr(std::string("ReqCancelOrder").size());
        Msg(UserData(R"({"orders":{")" + id + R"(":{"order_id":")" + id +
                     R"(","status":"FINISHED","volume_orign":1,"volume_left":0,"exchange_order_id":"x"}}})"));
        EXPECT_EQ(command->result_code, 1);
        EXPECT_EQ(command->result_msg, c.reason);
      }
    } else {
      EXPECT_EQ(command->status, UserCommand::STARTED);
    }
  }
}

TEST_F(KdpServiceTest, MalformedMessagesChangeNothingAndFinishNothing) {
  LogIn();
  const size_t before = RecordCount();
  auto insert = Pending<InsertOrder>("ReqInsertOrdero1");
  auto query = Pending<QuerySettlementInfo>("ReqQuerySettlementInfo20261216");
  const char* messages[] = {
      "",
      "not json",
      R"({"data":[{"trade":{"u1":{"orders":{"o1":{"order_id":"o1","status":"ALIVE")",  // cut off
      "[1,2,3]",
      "\"text\"",
      R"({"data":5})",
      R"({"data":[1,"x",null,[]]})",
      R"({"data":[{"trade":[],"notify":"x"}]})",
      R"({"data":[{"trade":{"u1":[]}}]})",
      R"({"data":[{"trade":{"u1":{"orders":[],"trades":5,"accounts":"x","positions":null}}}]})",
      R"({"data":[{"trade":{"u1":{"orders":{"o9":{"status":"ALIVE"}}}}}]})",  // no order id
      R"({"data":[{"trade":{"u1":{"trades":{"t":{"exchange_trade_id":"T"}}}}}]})",  // no order id
      R"({"data":[{"trade":{"u1":{"transfers":{"99999999999999999999":{"amount":1}}}}}]})",
      R"({"aid":"x","trading_day":99999999999999,"settlement_info":"s"})",
      R"({"aid":"x","trading_day":20261216,"settlement_info":7})",
      R"({"data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":20261216}}}}]})",
  };
  for (const char* m : messages) Msg(m);
  EXPECT_EQ(RecordCount(), before);
  EXPECT_EQ(insert->status, UserCommand::STARTED);
  EXPECT_EQ(query->status, UserCommand::STARTED);
  EXPECT_FALSE(service_->trading_day_changed());

  // Huge numbers and unknown members inside a record: the record is kept, the numbers that
  // do not fit are left, and the insert finishes from what the record says.
  Msg(UserData(R"({"orders":{"o1":{"order_id":"o1","seqno":1e300,"volume_orign":99999999999,"status":"ALIVE",
      "unknown":{"deep":[1]}}}})"));
  auto order = Get<Order>(std::string(kKey) + "|o1");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->status, OrderStatus::ALIVE);
  EXPECT_EQ(order->volume_orign, 0);
  EXPECT_EQ(insert->result_code, 0);

  // A wrong type stops the record's reading: it is stored as far as it was read, but its
  // pending insert is not finished from it.
  auto second = Pending<InsertOrder>("ReqInsertOrdero3");
  Msg(UserData(R"({"orders":{"o3":{"order_id":"o3","is_swap_order":1,"status":"FINISHED"}}})"));
  ASSERT_TRUE(Get<Order>(std::string(kKey) + "|o3"));
  EXPECT_EQ(second->status, UserCommand::STARTED);
}

// The shared table of hostile values from the remote trade server, as an order id: deep
// nesting once overflowed the stack here, and a lone surrogate escape became a record key that
// is not UTF-8. Refused messages change nothing; good text keeps its bytes.
TEST_F(KdpServiceTest, HostileValuesAreRefusedAndGoodTextKeptExactly) {
  LogIn();
  for (const auto& v : brisk_serialize::testing::HostileValues()) {
    SCOPED_TRACE(v.name);
    const size_t before = RecordCount();
    Msg(UserData(R"({"orders":{"o":{"order_id":)" + v.json + R"(,"status":"ALIVE"}}})"));
    Msg(R"({"aid":"rtn_data","deep":)" + v.json + "}");
    if (v.refused) {
      EXPECT_EQ(RecordCount(), before);
      continue;
    }
    auto order = Get<Order>(std::string(kKey) + "|" + v.bytes);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->order_id, v.bytes);
  }
}

TEST_F(KdpServiceTest, SettlementInformationAnswersItsQuery) {
  auto query = Pending<QuerySettlementInfo>("ReqQuerySettlementInfo20261216");
  Msg(R"({"aid":"rtn_settlement","trading_day":20261216,"settlement_info":"statement"})");
  EXPECT_EQ(query->result_code, 0);
  EXPECT_EQ(query->result_msg, "statement");
}

TEST_F(KdpServiceTest, TradingDayChangeStopsEverything) {
  LogIn();
  auto r = Get<LoginContent>(kKey);
  Msg(R"({"data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261217"}}}}]})");
  EXPECT_TRUE(service_->trading_day_changed());
  EXPECT_EQ(Get<LoginContent>(kKey)->session_status, SessionStatus::DISCONNECTED);
  Msg(UserData(R"({"orders":{"o1":{"order_id":"o1","status":"ALIVE"}}})"));
  EXPECT_FALSE(Get<Order>(std::string(kKey) + "|o1"));
  auto c = std::make_shared<InsertOrder>(kKey);
  service_->ExecuteCommand(c);
  EXPECT_EQ(c->result_code, -1);
  EXPECT_EQ(c->result_msg, "hwlib: 交易日切换请重启");
}

TEST_F(KdpServiceTest, LoginRecordTurnsLoginedOnlyOnALoginAnswer) {
  LogIn();
  service_->RunOnce();
  db_->CommitTransaction();
  ASSERT_EQ(Get<LoginContent>(kKey)->session_status, SessionStatus::LOGINED);

  KdpServiceTestPeer::SetLinkBroken(*service_, true);
  service_->RunOnce();
  db_->CommitTransaction();
  EXPECT_EQ(Get<LoginContent>(kKey)->session_status, SessionStatus::DISCONNECTED);

  // A new TCP connection is not a login.
  KdpServiceTestPeer::SetLinkBroken(*service_, false);
  service_->RunOnce();
  db_->CommitTransaction();
  EXPECT_EQ(Get<LoginContent>(kKey)->session_status, SessionStatus::DISCONNECTED);

  Msg(R"({"data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  EXPECT_EQ(Get<LoginContent>(kKey)->session_status, SessionStatus::LOGINED);
  EXPECT_FALSE(service_->trading_day_changed());
}

TEST_F(KdpServiceTest, CommandsAreRefusedWithoutAConnection) {
  KdpServiceTestPeer::LogIn(*service_, "u1");
  std::vector<std::shared_ptr<UserCommand>> commands = {
      std::make_shared<ConfirmSettlementInfo>(kKey), std::make_shared<InsertOrder>(kKey),
      std::make_shared<ChangePassword>(kKey),        std::make_shared<TransferMoney>(kKey),
      std::make_shared<ResetSimUser>(kKey),          std::make_shared<future::ReqSetMemo>(kKey),
  };
  for (const auto& c : commands) {
    service_->ExecuteCommand(c);
    EXPECT_EQ(c->status, UserCommand::FINISHED) << c->aid;
    EXPECT_EQ(c->result_code, -1) << c->aid;
    EXPECT_EQ(c->result_msg, "hwlib: 未连接交易服务器") << c->aid;
  }
  struct Refusal {
    std::shared_ptr<UserCommand> command;
    const char* msg;
  };
  auto cancel = std::make_shared<CancelOrder>(kKey);
  cancel->order_id = "none";
  auto cancel_exec = std::make_shared<CancelExecOrder>(kKey);
  auto query = std::make_shared<QuerySettlementInfo>(kKey);
  auto unsupported = std::make_shared<QueryTradingAccount>(kKey);
  const Refusal refusals[] = {
      {cancel, "hwlib: 委托单不存在, 撤单失败"},
      {cancel_exec, "行权单不存在, 撤单失败"},
      {query, "查询结算单失败, 交易日为空"},
      {unsupported, "hwlib: KDP暂不支持该接口"},
  };
  for (const auto& r : refusals) {
    service_->ExecuteCommand(r.command);
    EXPECT_EQ(r.command->result_code, -1) << r.msg;
    EXPECT_EQ(r.command->result_msg, r.msg);
  }
  // Connected, but before the server answered the login nothing goes out (the server closes a
  // connection that sends much before its login is done): commands wait for the answer...
  KdpServiceTestPeer::Connect(*service_, 7);
  auto early = Insert("e1");
  service_->ExecuteCommand(early);
  EXPECT_EQ(early->status, UserCommand::STARTED);
  EXPECT_EQ(KdpServiceTestPeer::Held(*service_), 1u);
  Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  EXPECT_EQ(KdpServiceTestPeer::Held(*service_), 0u) << "sent with the answer";
  EXPECT_EQ(early->status, UserCommand::STARTED);
  // ... and are refused, never having left, when their connection goes first.
  KdpServiceTestPeer::Connect(*service_, 8);
  auto late = Insert("e2");
  service_->ExecuteCommand(late);
  EXPECT_EQ(late->status, UserCommand::STARTED);
  KdpServiceTestPeer::SetOnline(*service_, false);
  service_->RunOnce();
  EXPECT_EQ(late->result_code, -1);
  EXPECT_EQ(late->result_msg, "hwlib: 未连接交易服务器");
  // Answered, the confirmation goes out and counts as done; one held for the answer counts as
  // done only once it leaves with it (done at once, it would never leave: a finished command
  // stays behind).
  KdpServiceTestPeer::Connect(*service_, 9);
  auto held_confirm = std::make_shared<ConfirmSettlementInfo>(kKey);
  service_->ExecuteCommand(held_confirm);
  EXPECT_EQ(held_confirm->status, UserCommand::STARTED);
  EXPECT_EQ(KdpServiceTestPeer::Held(*service_), 1u);
  Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  EXPECT_EQ(KdpServiceTestPeer::Held(*service_), 0u);
  EXPECT_EQ(held_confirm->status, UserCommand::FINISHED);
  EXPECT_EQ(held_confirm->result_code, 0);
  auto confirm = std::make_shared<ConfirmSettlementInfo>(kKey);
  service_->ExecuteCommand(confirm);
  EXPECT_EQ(confirm->result_code, 0);
}

// The login says the account's records are whole only a turn after the snapshot completed (so
// that the snapshot's records reach the parent first), and again only after the snapshot of
// each new session. An insert sent over a connection that goes before its answer finishes with
// its outcome open (the server may have it): never refused as unsent; a new snapshot that shows
// it answers it all the same.
TEST_F(KdpServiceTest, EachSessionsSnapshotMakesTheRecordsWholeAndSettlesLostInserts) {
  KdpServiceTestPeer::LogIn(*service_, "u1");
  KdpServiceTestPeer::Connect(*service_, 1);
  Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  auto whole = [&] {
    auto r = Get<LoginContent>(kKey);
    return r && r->login_flag_a == 1 && r->login_flag_b == 1;
  };
  auto turn = [&] {
    service_->RunOnce();
    db_->CommitTransaction();
  };
  auto insert = [&](const std::string& id) {
    auto c = Insert(id);
    service_->ExecuteCommand(c);
    EXPECT_EQ(c->status, UserCommand::STARTED) << id;
    return c;
  };
  service_->ExecuteCommand(std::make_shared<ConfirmSettlementInfo>(kKey));
  Msg(UserData(R"({"trade_more_data":false})"));
  EXPECT_FALSE(whole());
  turn();
  EXPECT_TRUE(whole());

  auto reported = insert("o1");
  auto lost = insert("o2");
  KdpServiceTestPeer::SetLinkBroken(*service_, true);
  turn();
  for (const auto& c : {reported, lost}) {
    EXPECT_EQ(c->status, UserCommand::FINISHED) << c->order_id;
    EXPECT_EQ(c->result_code, -9999) << c->order_id;
    EXPECT_EQ(c->result_msg, "hwlib: 连接中断, 委托结果未知") << c->order_id;
  }
  KdpServiceTestPeer::SetLinkBroken(*service_, false);
  KdpServiceTestPeer::Connect(*service_, 2);
  Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  EXPECT_EQ(Get<LoginContent>(kKey)->session_status, SessionStatus::LOGINED);
  EXPECT_FALSE(whole()) << "the old session's records are not the new one's";
  Msg(UserData(R"({"orders":{"o1":{"order_id":"o1","exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY",)"
               R"("offset":"OPEN","volume_orign":1,"volume_left":1,"status":"ALIVE"}},"trade_more_data":false})"));
  EXPECT_EQ(reported->result_code, 0);
  turn();
  EXPECT_TRUE(whole());
  EXPECT_EQ(lost->result_code, -9999) << "only the parent's keeper, with the broker's whole day, may end it";
}

// Inserts and exercise inserts sent over a session are answered after the session's snapshot,
// which the server made at the login: the records count as whole (login_flag_b) only once each
// has been reported (a report read only in part counts), so that a whole day lacks none the
// gateway sent before it; that the snapshot is in (login_flag_a) waits for nothing. One sent over
// an earlier session holds nothing back.
TEST_F(KdpServiceTest, TheRecordsAreWholeOnlyOnceEveryInsertSentOverTheSessionIsAnswered) {
  KdpServiceTestPeer::LogIn(*service_, "u1");
  KdpServiceTestPeer::Connect(*service_, 1);
  const std::string login_answer =
      R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})";
  Msg(login_answer);
  auto whole = [&] {
    auto r = Get<LoginContent>(kKey);
    return r && r->login_flag_a == 1 && r->login_flag_b == 1;
  };
  auto turns = [&] {
    for (int i = 0; i < 3; ++i) {
      service_->RunOnce();
      db_->CommitTransaction();
    }
  };
  auto order = Insert("o1");
  service_->ExecuteCommand(order);
  auto exec = ExerciseInsert("x1");
  service_->ExecuteCommand(exec);
  ASSERT_EQ(order->status, UserCommand::STARTED);
  ASSERT_EQ(exec->status, UserCommand::STARTED);
  // The snapshot ends before the answers; the insert even times out meanwhile.
  Msg(UserData(R"({"trade_more_data":false})"));
  hwlib::SetCommandFinished(order, -9999, "hwlib: 指令执行超时");
  turns();
  EXPECT_FALSE(whole()) << "two inserts of the session unanswered";
  EXPECT_EQ(Get<LoginContent>(kKey)->login_flag_a, 1) << "the snapshot is in all the same";
  Msg(UserData(R"({"orders":{"o1":{"order_id":"o1","exchange_id":"SHFE","instrument_id":"rb2605",)"
               R"("volume_orign":"one","status":"ALIVE"}}})"));
  turns();
  EXPECT_FALSE(whole()) << "the exercise insert unanswered";
  Msg(UserData(R"({"exec_orders":{"x1":{"exchange_id":"SHFE","instrument_id":"cu2605C60000","volume":1}}})"));
  turns();
  EXPECT_TRUE(whole());

  // A new session: an insert of the old one that was never answered holds nothing back.
  auto old = Insert("o2");
  service_->ExecuteCommand(old);
  KdpServiceTestPeer::Connect(*service_, 2);
  Msg(login_answer);
  Msg(UserData(R"({"trade_more_data":false})"));
  turns();
  EXPECT_TRUE(whole());
  EXPECT_EQ(old->result_code, -9999);
}

// How the server answers an insert: a notice alone before the insert's time-out (a busy
// server's refusal, naming the order by its "order_id"), the same notice only after the
// time-out, or its record only after the time-out.
enum class ServerAnswer { kNoticeAlone, kNoticeAfterTimeOut, kLateRecord };
struct RefusalCase {
  const char* id;
  bool whole_before;    // the session's records were whole before the insert went out
  ServerAnswer answer;
  bool later_answered;  // an insert sent after it over the session is reported
};
constexpr RefusalCase kRefusalCases[] = {
    {"n1", true, ServerAnswer::kNoticeAlone, true},         {"n2", true, ServerAnswer::kNoticeAlone, false},
    {"n3", false, ServerAnswer::kNoticeAlone, true},        {"n4", false, ServerAnswer::kNoticeAlone, false},
    {"t1", true, ServerAnswer::kNoticeAfterTimeOut, true},  {"t2", true, ServerAnswer::kNoticeAfterTimeOut, false},
    {"t3", false, ServerAnswer::kNoticeAfterTimeOut, true}, {"t4", false, ServerAnswer::kNoticeAfterTimeOut, false},
    {"r1", true, ServerAnswer::kLateRecord, true},          {"r2", true, ServerAnswer::kLateRecord, false},
    {"r3", false, ServerAnswer::kLateRecord, true},         {"r4", false, ServerAnswer::kLateRecord, false},
};
constexpr char kBusyNotice[] = "下单失败, 原因:服务器繁忙, 请稍后再试";
constexpr char kBusy[] = "服务器繁忙, 请稍后再试";

// The server answers a session's inserts in order, each with its record or a refusal notice
// (a refused record comes with one too). An insert it refused with a notice alone that names it
// ends refused with the notice's reason, whether the session's records were whole before it went
// out or not, before its time-out or past it. Its record then reads as the server's
// refusal would, so that the parent ends the order also after it heard the time-out. One the
// server reports late takes its record. The records are whole once every insert is answered;
// after an insert that had timed out, marked whole again (login_long), for the parent's keeper.
TEST_F(KdpServiceTest, AnInsertTheServerRefusedWithANoticeAloneEndsRefusedWithItsReason) {
  for (const auto& c : kRefusalCases) {
    SCOPED_TRACE(c.id);
    FreshSession();
    auto login = [&] { return Get<LoginContent>(kKey); };
    auto turns = [&] {
      for (int i = 0; i < 3; ++i) {
        service_->RunOnce();
        db_->CommitTransaction();
        service_->ResponseCommand();
      }
    };
    auto snapshot = [&] { Msg(UserData(R"({"trade_more_data":false})")); };
    auto record = [&](const std::string& id) {
      Msg(UserData(R"({"orders":{")" + id + R"(":{"order_id":")" + id +
                   R"(","exchange_id":"SHFE","instrument_id":"rb2605","volume_orign":1,"volume_left":1,)"
                   R"("status":"ALIVE","exchange_order_id":"E)" + id + R"("}}})"));
    };
    auto notice = [&](const std::string& id) {
      Msg(R"({"aid":"rtn_data","data":[{"notify":{")" + id +
          R"(":{"type":"MESSAGE","level":"INFO","code":2001,"content":")" + kBusyNotice + R"(","order_id":")" +
          c.id + R"("}}}]})");
    };
    // What the parent hears: the command's result when it first finished.
    std::optional<std::pair<int, std::string>> heard;
    std::shared_ptr<InsertOrder> insert;
    auto listen = [&] {
      if (!heard && insert->IsFinished()) heard.emplace(insert->result_code, insert->result_msg);
    };
    auto time_out = [&] {
      auto& adjust = hwlib::Timer::GetMockAdjustMilliseconds();
      adjust += insert->time_out_interval + 1000;
      service_->ResponseCommand();
      adjust -= insert->time_out_interval + 1000;
      listen();
    };

    if (c.whole_before) {
      snapshot();
      turns();
      ASSERT_EQ(login()->login_flag_b, 1);
    }
    insert = Insert(c.id);
    service_->ExecuteCommand(insert);
    std::shared_ptr<InsertOrder> later;
    if (c.later_answered) {
      later = Insert(std::string(c.id) + "_later");
      service_->ExecuteCommand(later);
    }
    turns();
    if (!c.whole_before) snapshot();  // made at the login: it lacks both
    turns();
    EXPECT_EQ(login()->login_flag_b, c.whole_before ? 1 : 0) << "inserts unanswered";
    switch (c.answer) {
      case ServerAnswer::kNoticeAlone:
        notice(std::string("m") + c.id);
        turns();
        listen();
        EXPECT_TRUE(heard) << "the notice names it";
        if (c.later_answered) record(later->order_id);
        turns();
        listen();
        if (!c.later_answered) time_out();
        break;
      case ServerAnswer::kNoticeAfterTimeOut:
        time_out();
        notice(std::string("m") + c.id);
        if (c.later_answered) record(later->order_id);
        turns();
        break;
      case ServerAnswer::kLateRecord:
        time_out();
        record(c.id);
        if (c.later_answered) record(later->order_id);
        turns();
        break;
    }
    turns();
    listen();
    ASSERT_TRUE(heard);
    auto gateway_record = Get<Order>(std::string(kKey) + "|" + c.id);
    ASSERT_TRUE(gateway_record);
    if (c.answer == ServerAnswer::kLateRecord) {
      EXPECT_EQ(*heard, std::make_pair(-9999, std::string("hwlib: 指令执行超时")));
      EXPECT_EQ(gateway_record->status, OrderStatus::ALIVE);
    } else {
      if (c.answer == ServerAnswer::kNoticeAlone) {
        EXPECT_EQ(*heard, std::make_pair(1, std::string(kBusy)));
        EXPECT_TRUE(insert->order_pointer.node);
      } else {
        EXPECT_EQ(*heard, std::make_pair(-9999, std::string("hwlib: 指令执行超时")));
      }
      EXPECT_EQ(gateway_record->status, OrderStatus::DEAD);
      EXPECT_EQ(gateway_record->status_msg, kBusy);
      EXPECT_EQ(gateway_record->volume_left, gateway_record->volume_orign);
      EXPECT_EQ(gateway_record->volume_orign, 1);
      EXPECT_EQ(gateway_record->exchange_order_id, "");
      EXPECT_EQ(gateway_record->InstrumentID(), "rb2605");
      EXPECT_EQ(gateway_record->direction, Direction::BUY);
      EXPECT_EQ(gateway_record->limit_price, 3500);
    }
    if (later) {
      EXPECT_EQ(later->status, UserCommand::FINISHED);
      EXPECT_EQ(Get<Order>(std::string(kKey) + "|" + later->order_id)->status, OrderStatus::ALIVE);
    }
    EXPECT_EQ(login()->login_flag_a, 1);
    EXPECT_EQ(login()->login_flag_b, 1) << "every insert of the session answered";
    const bool timed_out = c.answer != ServerAnswer::kNoticeAlone;
    EXPECT_EQ(login()->login_long, c.whole_before && timed_out ? 1 : 0)
        << "whole again once an insert that had timed out is answered";
  }
}

// The server answers orders and exercise orders apart, each kind in order: an exercise order's
// result that comes after the record of an order sent later does not make the records whole
// before it, nor does a record of one kind refuse an insert of the other; an order reported in
// the same message as an exercise order sent after it is answered, not refused. A refusal notice
// naming an exercise order refuses it past its time-out too; an order's refusal refuses none.
TEST_F(KdpServiceTest, OrdersAndExerciseOrdersAreAnsweredEachInTheirOwnOrder) {
  KdpServiceTestPeer::LogIn(*service_, "u1");
  KdpServiceTestPeer::Connect(*service_, 1);
  Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  auto login = [&] {
    for (int i = 0; i < 3; ++i) {
      service_->RunOnce();
      db_->CommitTransaction();
      service_->ResponseCommand();
    }
    return Get<LoginContent>(kKey);
  };
  auto whole = [&] {
    auto r = login();
    return r && r->login_flag_a == 1 && r->login_flag_b == 1;
  };
  auto exercise = [&](const std::string& id) {
    auto exec = ExerciseInsert(id);
    service_->ExecuteCommand(exec);
    return exec;
  };
  auto order = [](const std::string& id) {
    return R"(")" + id + R"(":{"order_id":")" + id + R"(","exchange_id":"SHFE","instrument_id":"rb2605",)" +
           R"("volume_orign":1,"volume_left":1,"status":"ALIVE","exchange_order_id":"E)" + id + R"("})";
  };
  const std::string taken_exec = R"({"exchange_id":"SHFE","instrument_id":"cu2605C60000","volume":1,)"
                                 R"("exchange_exec_order_sysid":"S1","exec_result":"NO_EXEC"})";
  // Sent before the session's snapshot ended: the records are whole only with both answers.
  auto x1 = exercise("x1");
  auto o1 = Insert("o1");
  service_->ExecuteCommand(o1);
  Msg(UserData(R"({"trade_more_data":false})"));
  Msg(UserData(R"({"orders":{)" + order("o1") + "}}"));
  EXPECT_FALSE(whole()) << "the exercise order's result is still to come";
  EXPECT_EQ(x1->status, UserCommand::STARTED);
  EXPECT_FALSE(Get<ExecOrder>(std::string(kKey) + "|x1")) << "not refused";
  Msg(UserData(R"({"exec_orders":{"x1":)" + taken_exec + "}}"));
  EXPECT_TRUE(whole());
  EXPECT_EQ(x1->result_code, 0);

  auto o2 = Insert("o2");
  service_->ExecuteCommand(o2);
  auto x2 = exercise("x2");
  Msg(UserData(R"({"orders":{)" + order("o2") + R"(},"exec_orders":{"x2":)" + taken_exec + "}}"));
  EXPECT_EQ(o2->result_code, 0);
  EXPECT_EQ(Get<Order>(std::string(kKey) + "|o2")->status, OrderStatus::ALIVE);
  EXPECT_EQ(x2->result_code, 0);

  auto x3 = exercise("x3");
  Msg(R"({"aid":"rtn_data","data":[{"notify":{"k1":{"level":"INFO","code":2001,"content":"下单失败, 原因:x"}}}]})");
  auto& adjust = hwlib::Timer::GetMockAdjustMilliseconds();
  service_->ResponseCommand();
  adjust += x3->time_out_interval + 1000;
  service_->ResponseCommand();
  adjust -= x3->time_out_interval + 1000;
  EXPECT_EQ(x3->result_code, -9999) << "no exercise refusal told";
  EXPECT_EQ(login()->login_long, 0) << "x3 unanswered";
  Msg(R"({"aid":"rtn_data","data":[{"notify":{"k2":{"level":"INFO","code":2021,)"
      R"("content":"行权失败, 原因:服务器繁忙, 请稍后再试","exec_order_id":"x3"}}}]})");
  EXPECT_EQ(login()->login_long, 1) << "whole again";
  auto refused = Get<ExecOrder>(std::string(kKey) + "|x3");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exec_result, ExecOrderResultType::UNKNOWN);
  EXPECT_EQ(refused->exchange_exec_order_sysid, "x3");
  EXPECT_EQ(refused->status_msg, kBusy);
  EXPECT_EQ(refused->InstrumentID(), "cu2605C60000");
}

// ---- a trade server that itself trades through a broker --------------------------------------

// How the trade server refuses an insert: with its refused record alone (this server in "lm"
// mode relays its broker's refusals so), with a notice alone naming the order by its
// "order_id" (a busy server), with both, the notice naming the order by its record, and with
// both, the notice naming none (an earlier version of this server; it comes before the next
// insert goes out).
enum class RefusedBy { kRecordAlone, kNoticeAlone, kBoth, kBothUnnamed };
// Refusal notices that answer no insert of the session reach it meanwhile (such a trade server
// tells its verdicts to every session of the user, naming the order by its id): none, ones
// naming an order of no insert of the gateway's, or ones naming an order of the gateway's that
// the server took earlier.
enum class Foreign { kNone, kNoInsertOfOurs, kAnsweredOrder };
struct ThroughBrokerCase {
  std::string name;
  bool exercise;
  RefusedBy way;
  Foreign foreign;
  bool time_out_first;  // the refused insert times out before its answer comes
};

std::vector<ThroughBrokerCase> ThroughBrokerCases() {
  std::vector<ThroughBrokerCase> cases;
  const char* ways[] = {"record", "notice", "both", "both_unnamed"};
  const char* foreigners[] = {"none", "not_ours", "answered"};
  for (bool exercise : {false, true}) {
    for (int way = 0; way < 4; ++way) {
      for (int foreign = 0; foreign < 3; ++foreign) {
        for (bool first : {false, true}) {
          cases.push_back({std::string(exercise ? "x_" : "o_") + ways[way] + "_" + foreigners[foreign] +
                               (first ? "_timed_out" : "_in_time"),
                           exercise, static_cast<RefusedBy>(way), static_cast<Foreign>(foreign), first});
        }
      }
    }
  }
  return cases;
}

// A trade server that trades through a broker refuses a session's inserts each way, while
// refusal notices of other orders reach the session. Every insert ends as the server has it: the
// refused one with its reason (the broker's, or the notice's), the one refused after it with a
// notice alone with that notice's reason, and one the server took, reported only after its
// time-out, is never told refused: no notice is taken for an insert it does not belong to, and no
// missing one shifts those after it. After each time-out whose insert is answered, the records
// are whole again.
TEST_F(KdpServiceTest, EveryInsertEndsAsATradeServerThatTradesThroughABrokerHasIt) {
  for (const auto& c : ThroughBrokerCases()) {
    SCOPED_TRACE(c.name);
    FreshSession();
    const std::string prefix = c.exercise ? "行权失败, 原因:" : "下单失败, 原因:";
    const std::string code = c.exercise ? "2021" : "2001";
    const int refused_code = c.exercise ? -1 : 1;
    const std::string broker_reason = "资金不足";
    // What the parent hears of each command: its result when it first finished.
    std::vector<std::pair<std::shared_ptr<UserCommand>, std::optional<std::pair<int, std::string>>>> ears;
    auto listen = [&] {
      for (auto& [command, heard] : ears) {
        if (!heard && command->IsFinished()) heard.emplace(command->result_code, command->result_msg);
      }
    };
    auto heard = [&](const std::shared_ptr<UserCommand>& command) {
      for (auto& [cmd, h] : ears) {
        if (cmd == command) return h;
      }
      return std::optional<std::pair<int, std::string>>();
    };
    auto turns = [&] {
      for (int i = 0; i < 3; ++i) {
        service_->RunOnce();
        db_->CommitTransaction();
        service_->ResponseCommand();
        listen();
      }
    };
    auto login = [&] { return Get<LoginContent>(kKey); };
    auto send = [&](const std::string& id) {
      auto command = SendInsert(*service_, c.exercise, id);
      EXPECT_EQ(command->status, UserCommand::STARTED) << id;
      ears.emplace_back(command, std::nullopt);
      return command;
    };
    auto time_out = [&](const std::shared_ptr<UserCommand>& command) {
      TimeOut(*service_, *command);
      listen();
    };
    auto record = [&](const std::string& id, bool refused, const std::string& reason) {
      Msg(RecordOf(c.exercise, id, refused, reason));
      listen();
    };
    int notices = 0;
    // The notice names the order by its record attached (named), by its id (field), or not.
    auto notice = [&](const std::string& content, const std::string& named, const std::string& field = "") {
      std::string attached;
      if (!field.empty()) attached = std::string(",\"") + (c.exercise ? "exec_order_id" : "order_id") + "\":\"" + field + "\"";
      if (!named.empty()) {
        attached = c.exercise ? R"(,"exec_order":{"exec_order_id":")" + named + R"(","exchange_exec_order_sysid":")" +
                                    named + R"(","exec_result":"UNKNOWN"})"
                              : R"(,"order":{"order_id":")" + named + R"(","status":"FINISHED","volume_orign":1,)" +
                                    R"("volume_left":1})";
      }
      Msg(R"({"aid":"rtn_data","data":[{"notify":{"N)" + std::to_string(notices++) +
          R"(":{"type":"MESSAGE","level":"WARNING","code":)" + code + R"(,"content":")" + content + "\"" + attached +
          "}}}]}");
      listen();
    };
    auto foreign = [&] {
      if (c.foreign == Foreign::kNone) return;
      const std::string order = c.foreign == Foreign::kNoInsertOfOurs ? "zz9" : "t";
      notice(prefix + "委托未送达柜台, 已失效 (" + order + ")", "", order);
    };
    auto expect_refused = [&](const std::string& id, const std::string& reason) {
      if (c.exercise) {
        auto e = Get<ExecOrder>(std::string(kKey) + "|" + id);
        ASSERT_TRUE(e) << id;
        EXPECT_EQ(e->exec_result, ExecOrderResultType::UNKNOWN) << id;
        EXPECT_EQ(e->exchange_exec_order_sysid, id) << id;
        EXPECT_EQ(e->status_msg, reason) << id;
        return;
      }
      auto o = Get<Order>(std::string(kKey) + "|" + id);
      ASSERT_TRUE(o) << id;
      EXPECT_EQ(o->status, OrderStatus::DEAD) << id;
      EXPECT_EQ(o->volume_left, o->volume_orign) << id;
      EXPECT_EQ(o->exchange_order_id, "") << id;
      EXPECT_EQ(o->status_msg, reason) << id;
    };
    const std::pair<int, std::string> timed_out(-9999, "hwlib: 指令执行超时");

    Msg(UserData(R"({"trade_more_data":false})"));
    turns();
    ASSERT_EQ(login()->login_flag_b, 1);
    if (c.foreign == Foreign::kAnsweredOrder) {
      auto t = send("t");
      record("t", false, "");
      turns();
      ASSERT_EQ(heard(t), std::make_optional(std::make_pair(0, std::string())));
    }

    // The refused insert.
    auto a = send("a");
    turns();
    foreign();
    turns();
    if (c.time_out_first) time_out(a);
    const int64_t marks = login()->login_long;
    std::string reason = broker_reason;
    switch (c.way) {
      case RefusedBy::kRecordAlone:
        record("a", true, broker_reason);
        break;
      case RefusedBy::kNoticeAlone:
        reason = kBusy;
        notice(prefix + kBusy, "", "a");
        break;
      case RefusedBy::kBoth:
        notice(prefix + broker_reason, "a");
        record("a", true, broker_reason);
        break;
      case RefusedBy::kBothUnnamed:
        notice(prefix + broker_reason, "");
        record("a", true, broker_reason);
        break;
    }
    turns();
    if (!c.time_out_first) time_out(a);
    turns();
    EXPECT_EQ(heard(a), std::make_optional(c.time_out_first ? timed_out : std::make_pair(refused_code, reason)));
    expect_refused("a", reason);
    if (c.time_out_first) {
      EXPECT_GT(login()->login_long, marks) << "whole again once the timed-out insert is refused";
    }
    EXPECT_EQ(login()->login_flag_b, 1);

    // The next one refused with a notice alone takes its own notice.
    auto b = send("b");
    turns();
    foreign();
    notice(prefix + kBusy, "", "b");
    turns();
    time_out(b);
    turns();
    EXPECT_EQ(heard(b), std::make_optional(std::make_pair(refused_code, std::string(kBusy))));
    expect_refused("b", kBusy);

    // One the server took and reports late is never told refused.
    auto taken = send("c");
    turns();
    foreign();
    turns();
    time_out(taken);
    turns();
    EXPECT_EQ(heard(taken), std::make_optional(timed_out));
    const int64_t before_answer = login()->login_long;
    EXPECT_EQ(login()->login_flag_b, 1);
    record("c", false, "");
    turns();
    ExpectTaken(c.exercise, "c");
    EXPECT_EQ(login()->login_flag_b, 1);
    EXPECT_GT(login()->login_long, before_answer) << "whole again once the timed-out insert is answered";
  }
}

// An insert the trade server drops without a word ends refused once the server reports a later
// one of the kind ("hwlib: 交易服务器拒绝了委托, 未说明原因"), and owes nothing: the next refusal
// with a notice alone naming none takes its own notice once a later insert is reported.
TEST_F(KdpServiceTest, AnInsertDroppedWithoutAWordOwesTheNextRefusalNothing) {
  for (bool exercise : {false, true}) {
    SCOPED_TRACE(exercise ? "exercise orders" : "orders");
    FreshSession();
    auto send = [&](const std::string& id) { return SendInsert(*service_, exercise, id); };
    auto dropped = send("d1");
    auto taken = send("d2");
    Msg(RecordOf(exercise, "d2", false));
    EXPECT_EQ(taken->result_code, 0);
    EXPECT_EQ(dropped->result_code, exercise ? -1 : 1);
    EXPECT_EQ(dropped->result_msg, "hwlib: 交易服务器拒绝了委托, 未说明原因");
    auto busy = send("d3");
    Msg(R"({"aid":"rtn_data","data":[{"notify":{"N1":{"level":"INFO","code":)" +
        std::string(exercise ? "2021" : "2001") + R"(,"content":")" + (exercise ? "行权" : "下单") +
        R"(失败, 原因:服务器繁忙, 请稍后再试"}}}]})");
    service_->ResponseCommand();
    TimeOut(*service_, *busy);
    EXPECT_EQ(busy->result_code, -9999) << "a notice naming none is a reason, not a verdict";
    send("d4");
    Msg(RecordOf(exercise, "d4", false));
    auto record = exercise ? Get<ExecOrder>(std::string(kKey) + "|d3") : nullptr;
    auto order = exercise ? nullptr : Get<Order>(std::string(kKey) + "|d3");
    ASSERT_TRUE(record || order);
    EXPECT_EQ(exercise ? record->status_msg : order->status_msg, kBusy);
  }
}

// Notices of one message are read in the order of their numbers, whatever the order of their
// members: the first refused insert gets the first notice's reason.
TEST_F(KdpServiceTest, NoticesOfOneMessageAreReadInTheOrderOfTheirNumbers) {
  KdpServiceTestPeer::LogIn(*service_, "u1");
  KdpServiceTestPeer::Connect(*service_, 1);
  Msg(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})");
  Msg(UserData(R"({"trade_more_data":false})"));
  auto first = Insert("u1o");
  auto second = Insert("u2o");
  service_->ExecuteCommand(first);
  service_->ExecuteCommand(second);
  Msg(R"({"aid":"rtn_data","data":[{"notify":{)"
      R"("N10":{"level":"INFO","code":2001,"content":"下单失败, 原因:second"},)"
      R"("N9":{"level":"INFO","code":2001,"content":"下单失败, 原因:first"}}}]})");
  SendInsert(*service_, false, "u3o");
  Msg(RecordOf(false, "u3o", false));
  EXPECT_EQ(first->result_msg, "first");
  EXPECT_EQ(second->result_msg, "second");
}

// The refused record of an insert sent over an earlier session, read after the next session's
// login, owes nothing to that session: its refusal with a notice alone takes its notice (once a
// later insert is reported).
TEST_F(KdpServiceTest, ARefusedRecordOfAnEarlierSessionLeavesTheNextSessionsNoticesAlone) {
  KdpServiceTestPeer::LogIn(*service_, "u1");
  const std::string login_answer =
      R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}}]})";
  KdpServiceTestPeer::Connect(*service_, 1);
  Msg(login_answer);
  auto old = Insert("old1");
  service_->ExecuteCommand(old);
  KdpServiceTestPeer::Connect(*service_, 2);
  Msg(login_answer);
  Msg(UserData(R"({"orders":{"old1":{"order_id":"old1","status":"FINISHED","volume_orign":1,"volume_left":1,)"
               R"("last_msg":"资金不足"}}})"));
  auto next = Insert("new1");
  service_->ExecuteCommand(next);
  Msg(R"({"aid":"rtn_data","data":[{"notify":{"N3":{"level":"INFO","code":2001,"content":")" +
      std::string(kBusyNotice) + R"("}}}]})");
  SendInsert(*service_, false, "new1b");
  Msg(RecordOf(false, "new1b", false));
  EXPECT_EQ(next->result_code, 1) << next->result_msg;
  EXPECT_EQ(next->result_msg, kBusy);

  // A notice that came over the earlier session, read after the next one's login, is none of
  // its inserts' refusal.
  auto later = Insert("new2");
  service_->ExecuteCommand(later);
  KdpServiceTestPeer::Receive(*service_, 1,
                              R"({"aid":"rtn_data","data":[{"notify":{"N4":{"level":"INFO","code":2001,"content":")" +
                                  std::string(kBusyNotice) + R"("}}}]})");
  service_->RunOnce();
  db_->CommitTransaction();
  service_->ResponseCommand();
  TimeOut(*service_, *later);
  EXPECT_EQ(later->result_code, -9999) << later->result_msg;
}

// A refusal read from a notice alone never overwrites the record the trade server gave of the
// order: an insert sent again under the id of an order the server holds and refused as a
// repeat ("报单重复", naming none) ends as the server's record has the order, which stays as it
// was, once a later insert is reported.
TEST_F(KdpServiceTest, ARefusalReadFromANoticeNeverOverwritesTheServersRecord) {
  for (bool exercise : {false, true}) {
    SCOPED_TRACE(exercise ? "exercise order" : "order");
    FreshSession();
    auto send = [&] { return SendInsert(*service_, exercise, "k1"); };
    auto first = send();
    Msg(RecordOf(exercise, "k1", false));
    ASSERT_EQ(first->result_code, 0);
    auto again = send();
    Msg(R"({"aid":"rtn_data","data":[{"notify":{"N1":{"level":"INFO","code":)" +
        std::string(exercise ? "2021" : "2001") + R"(,"content":"报单重复"}}}]})");
    SendInsert(*service_, exercise, "k2");
    Msg(RecordOf(exercise, "k2", false));
    EXPECT_EQ(again->result_code, 0) << "the server holds the order: " << again->result_msg;
    if (exercise) {
      auto e = Get<ExecOrder>(std::string(kKey) + "|k1");
      ASSERT_TRUE(e);
      EXPECT_EQ(e->exchange_exec_order_sysid, "Sk1");
      EXPECT_EQ(e->exec_result, ExecOrderResultType::NO_EXEC);
    } else {
      auto o = Get<Order>(std::string(kKey) + "|k1");
      ASSERT_TRUE(o);
      EXPECT_EQ(o->status, OrderStatus::ALIVE);
      EXPECT_EQ(o->exchange_order_id, "k1");
    }
  }
}

// ---- what names an order: structure, never a reason's words --------------------------------

// The server's refusal notice number n of an order (an exercise order) with content, then extra
// members (its own id member, an attached record).
std::string RefusalNotice(int n, bool exercise, const std::string& content, const std::string& extra = "") {
  return R"({"aid":"rtn_data","data":[{"notify":{"N)" + std::to_string(n) +
         R"(":{"type":"MESSAGE","level":"WARNING","code":)" + (exercise ? "2021" : "2001") + R"(,"content":")" +
         content + "\"" + extra + "}}}]}";
}

// The member by which this server's refusal notice names its order (exercise order).
std::string IdMember(bool exercise, const std::string& id) {
  return std::string(R"(,")") + (exercise ? "exec_order_id" : "order_id") + R"(":")" + id + "\"";
}

// What the parent hears of each command: its result when it first finished.
class Ears {
 public:
  using Heard = std::optional<std::pair<int, std::string>>;
  std::shared_ptr<UserCommand> Add(std::shared_ptr<UserCommand> command) {
    heard_.emplace_back(command, std::nullopt);
    return command;
  }
  void Listen() {
    for (auto& [command, heard] : heard_) {
      if (!heard && command->IsFinished()) heard.emplace(command->result_code, command->result_msg);
    }
  }
  Heard Of(const std::shared_ptr<UserCommand>& command) {
    Listen();
    for (auto& [c, heard] : heard_) {
      if (c == command) return heard;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::shared_ptr<UserCommand>, Heard>> heard_;
};

const std::pair<int, std::string> kTimedOut(-9999, "hwlib: 指令执行超时");

std::pair<int, std::string> Refused(bool exercise, const std::string& reason) {
  return {exercise ? -1 : 1, reason};
}

// A reason is the trade server's free text: one that ends in parentheses names no order and is
// told whole, to the insert whose refusal it is, and the next refusal takes its own reason.
TEST_F(KdpServiceTest, AReasonEndingInParenthesesIsToldWholeAndNamesNoOrder) {
  for (bool exercise : {false, true}) {
    SCOPED_TRACE(exercise ? "exercise orders" : "orders");
    FreshSession();
    const std::string prefix = exercise ? "行权失败, 原因:" : "下单失败, 原因:";
    const std::string money = "可用资金不足 (需 3500.00)";
    auto short_of_money = SendInsert(*service_, exercise, "a");
    Msg(RefusalNotice(1, exercise, prefix + money));
    auto busy = SendInsert(*service_, exercise, "b");
    Msg(RefusalNotice(2, exercise, prefix + kBusy));
    auto taken = SendInsert(*service_, exercise, "c");
    Msg(RecordOf(exercise, "c", false));
    EXPECT_EQ(std::make_pair(short_of_money->result_code, short_of_money->result_msg), Refused(exercise, money));
    EXPECT_EQ(std::make_pair(busy->result_code, busy->result_msg), Refused(exercise, kBusy));
    EXPECT_EQ(taken->result_code, 0);
  }
}

// Order ids are any client's strings: a verdict of this server about another session's order
// names it by its id member, whatever "(", ")" or " (" the id holds, and a verdict of an earlier
// version (no member; the id only in its words) names none. Neither ends a slow insert of the
// gateway's, which the server took; the gateway's own order whose id holds them is refused by the
// notice naming it, with the reason whole.
TEST_F(KdpServiceTest, ANoticeNamesOnlyTheOrderItsOwnMembersName) {
  struct NamingCase {
    const char* other;  // the other session's order id
    bool member;        // the verdict names it by its id member (this version)
  };
  const NamingCase cases[] = {{"T(1)", true}, {"p (c", true}, {"c)", true}, {"c", false}, {"zz(9)", false}};
  for (bool exercise : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(exercise ? "exercise " : "order ") + c.other + (c.member ? " named" : " in words"));
      FreshSession();
      Ears ears;
      const std::string prefix = exercise ? "行权失败, 原因:" : "下单失败, 原因:";
      auto slow = ears.Add(SendInsert(*service_, exercise, "c"));
      Msg(RefusalNotice(1, exercise, prefix + "委托未送达柜台, 已失效 (" + c.other + ")",
                        c.member ? IdMember(exercise, c.other) : ""));
      service_->ResponseCommand();
      EXPECT_FALSE(ears.Of(slow)) << "the verdict is another order's";
      TimeOut(*service_, *slow);
      ears.Listen();
      Msg(RecordOf(exercise, "c", false));
      EXPECT_EQ(ears.Of(slow), kTimedOut);
      ExpectTaken(exercise, "c");

      const std::string own_id = std::string("c (") + c.other + ")";
      auto own = ears.Add(SendInsert(*service_, exercise, own_id));
      Msg(RefusalNotice(2, exercise, prefix + "资金不足 (" + own_id + ")", IdMember(exercise, own_id)));
      EXPECT_EQ(ears.Of(own), Refused(exercise, "资金不足 (" + own_id + ")")) << "refused at once, its reason whole";
    }
  }
}

// A trade server of an earlier version refuses an insert with its refused record and a notice
// naming none, the record first or the notice first, in a burst with inserts it takes. The
// refused ones end with their records' reasons; the one it took and reports after its time-out
// is never told refused (a notice naming none ends no insert); one refused with a notice alone,
// passed over by a later insert's record, takes its own notice, not one a refused record told.
TEST_F(KdpServiceTest, RefusedRecordsWithNoticesNamingNoneTellNoOtherInsertRefused) {
  for (bool exercise : {false, true}) {
    for (bool record_first : {false, true}) {
      SCOPED_TRACE(std::string(exercise ? "exercise orders" : "orders") + (record_first ? ", record first" : ", notice first"));
      FreshSession();
      Ears ears;
      const std::string prefix = exercise ? "行权失败, 原因:" : "下单失败, 原因:";
      int notices = 0;
      auto refuse = [&](const std::string& id, const std::string& reason) {
        if (record_first) Msg(RecordOf(exercise, id, true, reason));
        Msg(RefusalNotice(++notices, exercise, prefix + reason));
        if (!record_first) Msg(RecordOf(exercise, id, true, reason));
        service_->ResponseCommand();
      };
      auto a = ears.Add(SendInsert(*service_, exercise, "a"));
      auto b = ears.Add(SendInsert(*service_, exercise, "b"));
      refuse("a", "资金不足");
      TimeOut(*service_, *b);
      ears.Listen();
      Msg(RecordOf(exercise, "b", false));
      EXPECT_EQ(ears.Of(a), Refused(exercise, "资金不足"));
      EXPECT_EQ(ears.Of(b), kTimedOut) << "taken: never told refused";

      auto c = ears.Add(SendInsert(*service_, exercise, "c"));
      auto d = ears.Add(SendInsert(*service_, exercise, "d"));
      refuse("c", "持仓不足");
      Msg(RefusalNotice(++notices, exercise, prefix + kBusy));
      auto e = ears.Add(SendInsert(*service_, exercise, "e"));
      Msg(RecordOf(exercise, "e", false));
      EXPECT_EQ(ears.Of(c), Refused(exercise, "持仓不足"));
      EXPECT_EQ(ears.Of(d), Refused(exercise, kBusy));
      EXPECT_EQ(ears.Of(e), std::make_optional(std::make_pair(0, std::string())));
      ExpectTaken(exercise, "b");
    }
  }
}

// A server that answers the login late, while the connection lives: a command held for the
// answer that times out meanwhile (its caller told) never leaves with the answer, so it cannot
// reach the server after the snapshot the server made at the login; one that came after the
// answer goes out. An insert so held keeps its outcome open (the parent's keeper judges it with
// the session's whole records); any other command, a cancel among them, fails as never sent.
TEST_F(KdpServiceTest, AHeldCommandThatTimedOutNeverLeaves) {
  ScriptedKdpServer server;
  auto login = std::make_shared<future::ReqLogin>(kKey);
  login->user_id = "u1";
  login->kdp_config.front_url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  service_->ExecuteCommand(login);
  auto drive = [&] {
    io_.poll();
    io_.restart();
    service_->RunOnce();
    db_->CommitTransaction();
  };
  ASSERT_TRUE(hwlib::test::WaitUntil([&] {
    drive();
    return KdpServiceTestPeer::Online(*service_) && !server.Received().empty();
  }));
  auto held = Insert("h1");
  service_->ExecuteCommand(held);
  ASSERT_EQ(held->status, UserCommand::STARTED);
  // A cancel of an order the server reported over an earlier session.
  Msg(UserData(R"({"orders":{"c0":{"order_id":"c0","exchange_id":"SHFE","instrument_id":"rb2605",)"
               R"("volume_orign":1,"volume_left":1,"status":"ALIVE","exchange_order_id":"E0"}}})"));
  auto cancel = std::make_shared<CancelOrder>(kKey);
  cancel->order_id = "c0";
  service_->ExecuteCommand(cancel);
  ASSERT_EQ(cancel->status, UserCommand::STARTED);
  ASSERT_EQ(KdpServiceTestPeer::Held(*service_), 2u);
  // Their time-out, as the driver's turn counts it.
  service_->ResponseCommand();
  auto& adjust = hwlib::Timer::GetMockAdjustMilliseconds();
  adjust += held->time_out_interval + 1000;
  service_->ResponseCommand();
  adjust -= held->time_out_interval + 1000;
  ASSERT_EQ(held->result_code, -9999);
  EXPECT_EQ(cancel->status, UserCommand::FINISHED);
  EXPECT_EQ(cancel->result_code, -1) << cancel->result_msg;
  EXPECT_EQ(cancel->result_msg, "hwlib: 交易服务器未应答登录, 指令未发送");

  server.Send(R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}},)"
              R"({"trade":{"u1":{"trade_more_data":false}}}]})");
  ASSERT_TRUE(hwlib::test::WaitUntil([&] {
    drive();
    auto record = Get<LoginContent>(kKey);
    return record && record->session_status == SessionStatus::LOGINED;
  }));
  EXPECT_EQ(KdpServiceTestPeer::Held(*service_), 0u);
  auto after = Insert("h2");
  service_->ExecuteCommand(after);
  auto sent = [&](const std::string& id) {
    for (const auto& text : server.Received()) {
      if (text.find(R"("order_id":")" + id + R"(")") != std::string::npos) return true;
    }
    return false;
  };
  // What the service sends goes out in order: once h2 is in, h1 would be too.
  ASSERT_TRUE(hwlib::test::WaitUntil([&] {
    drive();
    return sent("h2");
  }));
  EXPECT_FALSE(sent("h1"));
  for (const auto& text : server.Received()) EXPECT_EQ(text.find("cancel_order"), std::string::npos) << text;
}

TEST_F(KdpServiceTest, LoginAddressesAndPlainConnections) {
  struct Case {
    const char* url;
    const char* msg;  // null: accepted (a connection attempt starts)
  };
  const Case cases[] = {
      {"", "hwlib: 服务器地址错误"},
      {"http://example.com/", "hwlib: 服务器地址错误"},
      {"WSS://example.com/", "hwlib: 服务器地址错误"},
      {"ws://example.com:80/trade", "hwlib: 明文ws连接仅限本机地址, 请使用wss"},
      {"ws://10.0.0.1/", "hwlib: 明文ws连接仅限本机地址, 请使用wss"},
      {"ws://127.0.0.1:1/", nullptr},
  };
  for (const auto& c : cases) {
    auto login = std::make_shared<future::ReqLogin>(kKey);
    login->kdp_config.front_url = c.url;
    login->user_id = "u1";
    service_->ExecuteCommand(login);
    if (c.msg) {
      EXPECT_EQ(login->result_code, -1) << c.url;
      EXPECT_EQ(login->result_msg, c.msg) << c.url;
    } else {
      EXPECT_EQ(login->status, UserCommand::STARTED) << c.url;
    }
  }
}

TEST(KdpUrl, Parts) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* path;
    bool tls;
  };
  const Case cases[] = {
      {"wss://trade.example.com", "trade.example.com", "443", "", true},
      {"ws://127.0.0.1", "127.0.0.1", "80", "", false},
      {"wss://h:8443/ws?x=1", "h", "8443", "/ws", true},
  };
  for (const auto& c : cases) {
    auto e = ParseKdpUrl(c.url);
    ASSERT_TRUE(e) << c.url;
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
    EXPECT_EQ(e->path, c.path);
    EXPECT_EQ(e->use_tls, c.tls);
  }
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_TRUE(IsLoopbackHost("127.0.0.5"));
  EXPECT_FALSE(IsLoopbackHost("localhost.example.com"));
  EXPECT_FALSE(IsLoopbackHost("192.168.1.1"));
}

TEST(KdpSecrets, SentMessagesAreLoggedMasked) {
  std::string masked = MaskSecrets(
      R"({"aid":"req_transfer","future_password":"f1","bank_password":"b1","amount":1,"password":"p","old_password":"o","new_password":"n"})");
  for (const char* secret : {"\"f1\"", "\"b1\"", "\"p\"", "\"o\"", "\"n\""}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(masked.find(R"("amount":1)"), std::string::npos);
  EXPECT_EQ(MaskSecrets("password=x"), "***");
}

TEST_F(KdpServiceTest, ReplaysARecordedLog) {
  const std::string path = ::testing::TempDir() + "kdp_replay_test_" + std::to_string(getpid()) + ".log.xz";
  {
    boost::iostreams::filtering_ostream out;
    out.push(boost::iostreams::lzma_compressor());
    out.push(boost::iostreams::file_sink(path, std::ios::binary));
    auto line = [&](const char* time, const char* msg, const std::string& content) {
      rapidjson::Document d(rapidjson::kObjectType);
      auto& a = d.GetAllocator();
      d.AddMember("time", rapidjson::Value(time, a), a);
      d.AddMember("content", rapidjson::Value(content.c_str(), a), a);
      d.AddMember("msg", rapidjson::Value(msg, a), a);
      rapidjson::StringBuffer b;
      rapidjson::Writer<rapidjson::StringBuffer> w(b);
      d.Accept(w);
      out << b.GetString() << "\n";
    };
    line("2026-12-16T09:00:00.000000000+08:00", "received message",
         R"({"data":[{"trade":{"r1":{"session":{"user_id":"r1","trading_day":"20261216"}}}}]})");
    line("2026-12-16T09:00:00.000000000+08:00", "send message", R"({"aid":"insert_order"})");
    line("2026-12-16T09:00:00.000000000+08:00", "received message",
         R"({"data":[{"trade":{"r1":{"orders":{"o1":{"order_id":"o1","status":"ALIVE"}}}}}]})");
    line("2026-12-16T09:00:01.000000000+08:00", "received message",
         R"({"data":[{"trade":{"r1":{"orders":{"o2":{"order_id":"o2","status":"ALIVE"}}}}}]})");
    out << "not json\n";
  }
  auto login = std::make_shared<future::ReqLogin>(kKey);
  login->replay_flow_file_name = path;
  service_->ExecuteCommand(login);
  const int64_t nine = DateTimeStringToEpochNano("2026-12-16T09:00:00.000000000+08:00");

  service_->RunOnce();  // the first call replays everything recorded at 09:00:00
  db_->CommitTransaction();
  EXPECT_EQ(NowAsEpochNano(), nine);
  EXPECT_TRUE(Get<LoginContent>(kKey));
  auto o1 = Get<Order>(std::string(kKey) + "|o1");
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->receive_date_time, nine);  // the recorded time, not the real one
  EXPECT_FALSE(Get<Order>(std::string(kKey) + "|o2"));
  for (int i = 0; i < 4; ++i) service_->RunOnce();
  db_->CommitTransaction();
  EXPECT_TRUE(Get<Order>(std::string(kKey) + "|o2"));
  std::remove(path.c_str());
}

TEST(KdpReplayLine, OnlyReceivedMessagesWithAReadableTime) {
  int64_t t = 0;
  EXPECT_EQ(LogReplayer::LogLineToSpiMessage(
                R"({"time":"2026-12-16T09:00:00.5+08:00","msg":"received message","content":"{\"a\": 1}"})", &t),
            R"({"a":1})");
  EXPECT_GT(t, 0);
  EXPECT_EQ(LogReplayer::LogLineToSpiMessage(
                R"({"time":"2026-12-16T09:00:00.5Z","msg":"received message","content":"{}"})", &t),
            "");
  EXPECT_EQ(LogReplayer::LogLineToSpiMessage(R"({"time":"2026-12-16T09:00:00.5+08:00","msg":"send message","content":"{}"})", &t), "");
  EXPECT_EQ(LogReplayer::LogLineToSpiMessage("garbage", &t), "");
}

}  // namespace
}  // namespace hwlib::future::kdp
