// The trading client with real hwlib_kdp children: the test is their parent's parent and
// serves a small kdp WebSocket peer on loopback that the children log into.

#include "trading_client/gateway_processes.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/base_test_wait.h"
#include "base/date_time.h"
#include "jotlog/jotlog.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "model/model_md_command.h"
#include "process/md_service_shm_helper.h"
#include "process/process_data_serialize.h"
#include "process/process_message_queue.h"
#include "process/process_record_layouts.h"
#include "trading_client/trading_node_db.h"

namespace hwlib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

const std::string kPid = std::to_string(getpid());

// A kdp trade server for any number of connections: logs "u1" in (password "bad" is
// refused with notice code 3), fills every insert at its limit price except those for
// instruments starting with "hang", which it never answers.
class KdpPeer {
 public:
  KdpPeer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept_thread_ = std::thread([this] { Accept(); });
  }
  ~KdpPeer() {
    // Closing alone does not wake a blocked accept; shutting the socket down does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    for (auto& t : threads_) t.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int logins() const { return logins_.load(); }

 private:
  void Accept() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fds_.push_back(socket->native_handle());
      threads_.emplace_back([this, socket] { Serve(std::move(*socket)); });
    }
  }

  void Serve(tcp::socket socket) {
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      ws.text(true);
      int seq = 0;
      while (true) {
        beast::flat_buffer message;
        ws.read(message);
        const std::string text = beast::buffers_to_string(message.data());
        rapidjson::Document d;
        d.Parse(text.c_str());
        if (!d.IsObject() || !d.HasMember("aid") || !d["aid"].IsString()) continue;
        const std::string aid = d["aid"].GetString();
        if (aid == "req_login") {
          if (std::string(d["password"].GetString()) == "bad") {
            Write(ws, R"({"aid":"rtn_data","data":[{"notify":{"1":{"level":"ERROR","code":3,"content":"密码错误"}}}]})");
            continue;
          }
          ++logins_;
          Write(ws, R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}},)"
                    R"({"trade":{"u1":{"accounts":{"CNY":{"currency":"CNY","balance":100000,"available":100000}},)"
                    R"("trade_more_data":false}}}]})");
        } else if (aid == "insert_order") {
          const std::string id = d["order_id"].GetString();
          const std::string ins = d["instrument_id"].GetString();
          if (ins.rfind("hang", 0) == 0) continue;
          const std::string price = std::to_string(d["limit_price"].GetDouble());
          ++seq;
          const std::string trade_id = "T" + std::to_string(seq) + id;
          // The trade first, then its order: the parent links them either way.
          Write(ws, R"({"aid":"rtn_data","data":[{"trade":{"u1":{"trades":{")" + trade_id + R"(":{"seqno":)" +
                        std::to_string(seq) + R"(,"order_id":")" + id + R"(","exchange_trade_id":")" + trade_id +
                        R"(","exchange_id":"SHFE","instrument_id":")" + ins +
                        R"(","direction":"BUY","offset":"OPEN","volume":1,"price":)" + price +
                        R"(,"trade_date_time":1765857600000000000}}}}},)"
                        R"({"trade":{"u1":{"orders":{")" + id + R"(":{"seqno":)" + std::to_string(seq) +
                        R"(,"order_id":")" + id + R"(","exchange_id":"SHFE","instrument_id":")" + ins +
                        R"(","direction":"BUY","offset":"OPEN","volume_orign":1,"price_type":"LIMIT","limit_price":)" +
                        price + R"(,"volume_left":0,"status":"FINISHED","exchange_order_id":"EX)" + id + R"("}}}}}]})");
        }
      }
    } catch (const std::exception&) {
      // The gateway went away.
    }
  }

  static void Write(websocket::stream<tcp::socket>& ws, const std::string& text) { ws.write(asio::buffer(text)); }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::atomic<int> logins_{0};
};

std::string BinaryDirectory() { return std::filesystem::path(HWLIB_KDP_BINARY).parent_path().string(); }

// Entries of /dev/shm that belong to this process.
std::vector<std::string> OwnShmEntries() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPid + "_", 0) == 0) found.push_back(name);
  }
  return found;
}

class GatewayProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_dir_ = ::testing::TempDir() + "gateway_processes_" + kPid;
    std::filesystem::remove_all(log_dir_);
    std::filesystem::create_directories(log_dir_);
  }
  void TearDown() override { std::filesystem::remove_all(log_dir_); }

  JrApiOptions Options(bool with_run_directory) {
    JrApiOptions options;
    if (with_run_directory) options.run_directory = BinaryDirectory();
    options.log_directory = log_dir_;
    options.log_compression = false;
    options.access_token = "tok-1";
    options.clock = [this] { return NowAsEpochNano() + offset_ns_.load(); };
    return options;
  }

  // A link of the test's own on a client without a run directory, so that the test sees
  // the children's process ids.
  std::shared_ptr<GatewayProcesses> InstallLink(const std::shared_ptr<JrApi>& api) {
    GatewayProcessOptions options;
    options.service = Options(false);
    options.program = HWLIB_KDP_BINARY;
    options.clock = [this] { return NowAsEpochNano() + offset_ns_.load(); };
    auto link = GatewayProcesses::Create(options, api->GetNodeDb(), logger_);
    api->SetGatewayLink(link);
    return link;
  }

  // Drives the client until done() holds or a loaded machine's patience has passed.
  static bool RunUntil(const std::shared_ptr<JrApi>& api, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + hwlib::test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      api->RunOnce(10);
      if (done()) return true;
    }
    return false;
  }

  std::shared_ptr<future::ReqLogin> Login(const std::string& key, const std::string& password = "pw") {
    auto login = std::make_shared<future::ReqLogin>(key);
    login->backend = future::BackEnd::KDP;
    login->user_id = "u1";
    login->password = password;
    login->kdp_config.front_url = peer_.url();
    login->kdp_config.bid = "Torvane模拟";
    return login;
  }

  static std::shared_ptr<future::InsertOrder> Insert(const std::string& key, const std::string& order_id,
                                                     const std::string& instrument) {
    auto order = std::make_shared<future::InsertOrder>(key);
    order->order_id = order_id;
    order->exchange_id = "SHFE";
    order->instrument_id = instrument;
    order->direction = future::Direction::BUY;
    order->offset = future::Offset::OPEN;
    order->volume = 1;
    order->price_type = future::PriceType::LIMIT;
    order->limit_price = 3500;
    order->volume_condition = future::OrderVolumeCondition::ANY;
    order->time_condition = future::OrderTimeCondition::GFD;
    order->hedge_flag = future::OrderHedgeFlag::SPECULATION;
    return order;
  }

  // Writes an exit request into the in-queue of the child serving key, as a clean-up elsewhere would.
  void AskToExit(const std::string& key) {
    asio::io_context io;
    auto in = ProcessMessageQueue::Open(&io, kPid + "_" + key + "_msg_in", logger_);
    ASSERT_TRUE(in);
    Chunks exit_request(1);
    exit_request[0].fill(0);
    exit_request[0][0] = 1;
    exit_request[0][8] = future::EXIT_TYPE_ID;
    in->SendBuffer(exit_request);
    io.poll();
  }

  static std::shared_ptr<const future::LoginContent> LoginRecord(const std::shared_ptr<JrApi>& api,
                                                                 const std::string& key) {
    auto node = api->GetNodeDb()->GetReader(0)->GetNode<future::LoginContent>(key);
    return node ? node->content : nullptr;
  }

  jotlog::Logger logger_;
  KdpPeer peer_;
  std::string log_dir_;
  std::atomic<int64_t> offset_ns_{0};
};

TEST_F(GatewayProcessesTest, LoginOrderAndTradeThroughTheChildThenCleanUp) {
  auto api = JrApi::Create(Options(true), logger_);
  auto generate = std::make_shared<md::GenerateInsTable>();
  generate->start_year = 2026;
  ASSERT_EQ(SyncRequest(api, generate), 0);
  auto quote = std::make_shared<md::MockQuote>();
  quote->symbol = "SHFE.rb2605";
  quote->last_price = 3600;
  ASSERT_EQ(SyncRequest(api, quote), 0) << quote->result_msg;

  const std::string key = "7";
  auto login = Login(key);
  int login_completions = 0;
  api->Request(login, [&](std::shared_ptr<UserCommand>) { ++login_completions; });
  ASSERT_TRUE(RunUntil(api, [&] { return login_completions > 0; }));
  EXPECT_EQ(login->result_code, 0) << login->result_msg;
  auto record = LoginRecord(api, key);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->session_status, future::SessionStatus::LOGINED);
  EXPECT_EQ(record->trading_day, "20261216");

  // Queues and market data exist under this process id; the children read the client's
  // instruments there, and a quote change reaches them.
  auto shm = OwnShmEntries();
  EXPECT_NE(std::find(shm.begin(), shm.end(), kPid + "_7_msg_in"), shm.end());
  EXPECT_NE(std::find(shm.begin(), shm.end(), kPid + "_7_msg_out"), shm.end());
  {
    md::MdServiceShmHelper reader(kPid, logger_);
    ASSERT_TRUE(reader.Init());
    auto rb = reader.GetShmInstrument("SHFE.rb2605", false);
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->last_price, 3600);
    EXPECT_EQ(rb->product_class, static_cast<uint8_t>(md::ProductClass::FUTURE));
    EXPECT_GT(rb->volume_multiple, 0);
    quote->last_price = 3700;
    ASSERT_EQ(SyncRequest(api, quote), 0);
    EXPECT_EQ(reader.GetShmInstrument("SHFE.rb2605", false)->last_price, 3700);
  }

  // An order: its completion comes once, after the order and its trade are stored, and the
  // trade points to the order although it arrived first.
  auto order = Insert(key, "o1", "rb2605");
  int order_completions = 0;
  bool records_first = false;
  auto db = api->GetNodeDb();
  api->Request(order, [&](std::shared_ptr<UserCommand>) {
    ++order_completions;
    auto reader = db->GetReader(0);
    records_first = reader->GetNode<future::Order>(future::OrderBase::MakeKey(key, order->order_id)) != nullptr;
  });
  ASSERT_TRUE(RunUntil(api, [&] { return order_completions > 0; }));
  for (int i = 0; i < 20; ++i) api->RunOnce(5);
  EXPECT_EQ(order_completions, 1);
  EXPECT_EQ(order->result_code, 0) << order->result_msg;
  EXPECT_TRUE(records_first);
  auto reader = db->GetReader(0);
  auto order_node = reader->GetNode<future::Order>(future::OrderBase::MakeKey(key, order->order_id));
  ASSERT_TRUE(order_node && order_node->content);
  EXPECT_EQ(order_node->content->status, future::OrderStatus::DEAD);
  EXPECT_EQ(order_node->content->volume_left, 0);
  ASSERT_TRUE(order_node->content->ins_pointer.node);
  EXPECT_EQ(order_node->content->ins_pointer.node->key, "SHFE.rb2605");
  const auto& trades = reader->GetNodeMap<future::Trade>();
  ASSERT_EQ(trades.size(), 1u);
  const auto& trade = trades.begin()->second->content;
  EXPECT_EQ(trade->volume, 1);
  EXPECT_EQ(trade->price, 3500);
  EXPECT_EQ(trade->order_pointer.node, order_node);

  // A record under another account's key, written into the out-queue as a rogue child
  // would, is dropped; one under the child's own key is taken.
  {
    asio::io_context io;
    auto out = ProcessMessageQueue::Open(&io, kPid + "_7_msg_out", logger_);
    ASSERT_TRUE(out);
    for (const std::string owner : {"8", "7"}) {
      future::LoginContent rogue;
      rogue.user_key = owner;
      rogue.trading_day = "19990101";
      rogue.status_msg = "from the queue";
      ProcessBinarySerializer s;
      out->SendBuffer(s.Serialize(future::LOGIN_TYPE_ID, rogue));
    }
    io.poll();
    ASSERT_TRUE(RunUntil(api, [&] { return LoginRecord(api, key)->status_msg == "from the queue"; }));
    EXPECT_FALSE(LoginRecord(api, "8"));
  }

  // CleanUp: no child, no queue or segment of this process is left.
  api->CleanUp();
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child of this process at all
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(OwnShmEntries().empty()) << OwnShmEntries().front();

  // A new client in the same process starts cleanly and logs in again.
  auto again = JrApi::Create(Options(true), logger_);
  auto login2 = Login(key);
  bool done = false;
  again->Request(login2, [&](std::shared_ptr<UserCommand>) { done = true; });
  ASSERT_TRUE(RunUntil(again, [&] { return done; }));
  EXPECT_EQ(login2->result_code, 0) << login2->result_msg;
  again->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
  EXPECT_EQ(peer_.logins(), 2);
}

TEST_F(GatewayProcessesTest, ACrashedChildIsMarkedDisconnectedAndRestartedAFewTimesAnHour) {
  auto api = JrApi::Create(Options(false), logger_);
  auto link = InstallLink(api);
  const std::string key = "kdp|u1";
  // A descriptor this process leaves open across exec must not reach the child.
  const std::string marker = log_dir_ + "/inherited_marker";
  const int inherited = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 3);
  ASSERT_EQ(SyncRequest(api, Login(key)), 0);
  {
    const pid_t child = link->ChildPid(key);
    ASSERT_GT(child, 0);
    const std::string proc = "/proc/" + std::to_string(child);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
      std::error_code ec;
      EXPECT_NE(std::filesystem::read_symlink(entry.path(), ec).string(), marker) << entry.path();
    }
    // The command line: program, key, our pid, the options; the access token is not on it.
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(cmdline.find(std::string("\0kdp|u1\0", 8) + kPid + std::string("\0", 1)), std::string::npos);
    EXPECT_EQ(cmdline.find("tok-1"), std::string::npos);
  }
  ::close(inherited);

  // A command the peer never answers is pending when the child dies: it completes with -2.
  auto hanging = Insert(key, "h1", "hang1");
  bool hanging_done = false;
  api->Request(hanging, [&](std::shared_ptr<UserCommand>) { hanging_done = true; });
  for (int i = 0; i < 30; ++i) api->RunOnce(10);
  EXPECT_FALSE(hanging_done);

  for (int restart = 1; restart <= 4; ++restart) {
    const pid_t child = link->ChildPid(key);
    ASSERT_GT(child, 0) << restart;
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_TRUE(RunUntil(api, [&] {
      auto r = LoginRecord(api, key);
      return link->ChildPid(key) == -1 && r && r->session_status == future::SessionStatus::DISCONNECTED;
    })) << restart;
    EXPECT_EQ(LoginRecord(api, key)->trading_day, "20261216");
    if (restart == 1) {
      EXPECT_TRUE(hanging_done);
      EXPECT_EQ(hanging->result_code, -2);
      EXPECT_TRUE(OutcomeUnknown(*hanging)) << "the child may have sent it before it died";
      // While it waits to restart, commands are refused as retryable: they never left.
      auto waiting = Insert(key, "w1", "rb2605");
      EXPECT_EQ(SyncRequest(api, waiting), -2);
      EXPECT_FALSE(OutcomeUnknown(*waiting));
    }
    // Not before the pause is over.
    offset_ns_ += 9'000'000'000;
    for (int i = 0; i < 10; ++i) api->RunOnce(5);
    EXPECT_EQ(link->ChildPid(key), -1);
    offset_ns_ += 1'000'000'000;
    if (restart == 4) {
      // The fourth crash within the hour: given up, the account counts as not logged in.
      for (int i = 0; i < 10; ++i) api->RunOnce(5);
      EXPECT_EQ(link->ChildPid(key), -1);
      EXPECT_EQ(SyncRequest(api, Insert(key, "x1", "rb2605")), -1);
      break;
    }
    ASSERT_TRUE(RunUntil(api, [&] {
      auto r = LoginRecord(api, key);
      return link->ChildPid(key) > 0 && r && r->session_status == future::SessionStatus::LOGINED;
    })) << restart;
    EXPECT_NE(link->ChildPid(key), child);
    EXPECT_EQ(peer_.logins(), 1 + restart);
  }
  // The caller's own login starts it again.
  ASSERT_EQ(SyncRequest(api, Login(key)), 0);
  EXPECT_GT(link->ChildPid(key), 0);
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

TEST_F(GatewayProcessesTest, AChildReapedBySomeoneElseCountsAsCrashed) {
  auto api = JrApi::Create(Options(false), logger_);
  auto link = InstallLink(api);
  const std::string key = "12";
  ASSERT_EQ(SyncRequest(api, Login(key)), 0);
  const pid_t child = link->ChildPid(key);
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(RunUntil(api, [&] {
    auto r = LoginRecord(api, key);
    return link->ChildPid(key) == -1 && r && r->session_status == future::SessionStatus::DISCONNECTED;
  }));
  offset_ns_ += 10'000'000'000;
  ASSERT_TRUE(RunUntil(api, [&] {
    auto r = LoginRecord(api, key);
    return link->ChildPid(key) > 0 && r && r->session_status == future::SessionStatus::LOGINED;
  }));
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

TEST_F(GatewayProcessesTest, ARefusedLoginEndsTheChildAndForgetsTheAccount) {
  auto api = JrApi::Create(Options(true), logger_);
  auto login = Login("9", "bad");
  EXPECT_EQ(SyncRequest(api, login), 3);
  EXPECT_EQ(login->result_msg, "密码错误");
  // The child ends by itself after its reply; the account is then unknown again.
  ASSERT_TRUE(RunUntil(api, [&] {
    for (const auto& name : OwnShmEntries()) {
      if (name.find("_msg_") != std::string::npos) return false;
    }
    return true;
  }));
  EXPECT_EQ(SyncRequest(api, Insert("9", "o1", "rb2605")), -1);
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

TEST_F(GatewayProcessesTest, AChildThatEndsWithCommandsPendingCompletesThemRetryable) {
  auto api = JrApi::Create(Options(true), logger_);
  const std::string key = "11";
  ASSERT_EQ(SyncRequest(api, Login(key)), 0);
  auto hanging = Insert(key, "h1", "hang1");
  int completions = 0;
  api->Request(hanging, [&](std::shared_ptr<UserCommand>) { ++completions; });
  for (int i = 0; i < 30; ++i) api->RunOnce(10);
  ASSERT_EQ(completions, 0);
  // The child is asked to end (as at a clean-up elsewhere) and leaves with status 0.
  AskToExit(key);
  ASSERT_TRUE(RunUntil(api, [&] { return completions > 0; }));
  EXPECT_EQ(hanging->result_code, -2);
  EXPECT_EQ(hanging->result_msg, "hwlib: 网关进程已退出");
  for (int i = 0; i < 10; ++i) api->RunOnce(5);
  EXPECT_EQ(completions, 1);
  // A normal end is not restarted: the account is unknown until it logs in again.
  offset_ns_ += 20'000'000'000;
  for (int i = 0; i < 10; ++i) api->RunOnce(5);
  EXPECT_EQ(SyncRequest(api, Insert(key, "o2", "rb2605")), -1);
  EXPECT_EQ(peer_.logins(), 1);
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

// A child that ends by itself, whichever way (asked to, or after a refused login), leaves no
// session behind: its account's login record says disconnected, so that its records count as
// whole only once a next gateway's snapshot says so.
TEST_F(GatewayProcessesTest, AChildThatEndsNormallyLeavesItsAccountDisconnected) {
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<JrApi>&, const std::string&)> end;
  };
  const Case cases[] = {
      {"asked to exit", [&](const std::shared_ptr<JrApi>&, const std::string& key) { AskToExit(key); }},
      {"a refused login",
       [&](const std::shared_ptr<JrApi>& api, const std::string& key) {
         EXPECT_EQ(SyncRequest(api, Login(key, "bad")), 3);
       }},
  };
  auto api = JrApi::Create(Options(false), logger_);
  auto link = InstallLink(api);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "e" + std::to_string(++n);
    ASSERT_EQ(SyncRequest(api, Login(key)), 0);
    ASSERT_TRUE(RunUntil(api, [&] {
      auto r = LoginRecord(api, key);
      return r && r->session_status == future::SessionStatus::LOGINED && r->login_flag_a == 1;
    }));
    c.end(api, key);
    ASSERT_TRUE(RunUntil(api, [&] { return link->ChildPid(key) == -1; }));
    for (int i = 0; i < 10; ++i) api->RunOnce(5);
    auto record = LoginRecord(api, key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->session_status, future::SessionStatus::DISCONNECTED);
    EXPECT_EQ(record->status_msg, "hwlib: 网关进程已退出");
    EXPECT_EQ(record->trading_day, "20261216");
  }
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

// Whatever a child wrote before the client polls, each of its login states reaches a commit of
// the client's own: a new session's record that is not whole yet is seen before its whole one,
// with the records between them.
TEST_F(GatewayProcessesTest, EachLoginStateOfAChildReachesACommitOfItsOwn) {
  auto api = JrApi::Create(Options(true), logger_);
  const std::string key = "13";
  ASSERT_EQ(SyncRequest(api, Login(key)), 0);
  ASSERT_TRUE(RunUntil(api, [&] {
    auto r = LoginRecord(api, key);
    return r && r->login_flag_a == 1;
  }));
  auto db = api->GetNodeDb();
  std::vector<std::string> seen;  // the committed login states, with the accounts committed with them
  auto view = db->GetReader(0)->CreateView<future::LoginContent>(nullptr, nullptr);
  view->AfterCommit("test", [&](const std::shared_ptr<ContentNode<future::LoginContent>>& node, bool) {
    if (!node->content || node->key != key) return;
    auto account = db->GetReader(0)->GetNode<future::Account>(future::AccountBase::MakeKey(key, 0, "CNY"));
    seen.push_back(std::to_string(node->content->session_id) + (node->content->login_flag_a ? " whole" : " not whole") +
                   (account && account->content ? " " + std::to_string(account->content->balance) : ""));
  });
  // A next session's states as the child writes them, all in the queue before the client polls.
  {
    asio::io_context io;
    auto out = ProcessMessageQueue::Open(&io, kPid + "_" + key + "_msg_out", logger_);
    ASSERT_TRUE(out);
    future::LoginContent login = *LoginRecord(api, key);
    future::AccountBase account;
    account.user_key = key;
    account.currency = "CNY";
    account.balance = 7;
    ProcessBinarySerializer s;
    login.session_id = 90;
    login.login_flag_a = login.login_flag_b = 0;
    out->SendBuffer(s.Serialize(future::LOGIN_TYPE_ID, login));
    out->SendBuffer(s.Serialize(future::ACCOUNT_TYPE_ID, account));
    login.login_flag_a = login.login_flag_b = 1;
    out->SendBuffer(s.Serialize(future::LOGIN_TYPE_ID, login));
    io.poll();
  }
  ASSERT_TRUE(RunUntil(api, [&] { return !seen.empty() && seen.back().rfind("90 whole", 0) == 0; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"90 not whole 100000.000000", "90 whole 7.000000"}));
  view.reset();
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

// Whether another open of path could take the lock its owner keeps on it.
bool LockFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// An operator (or an earlier version's sweep) removed the server's entries while its gateway
// ran: when the gateway is restarted, its queues, its market-data segment and the owner lock
// are there again, and it trades.
TEST_F(GatewayProcessesTest, EntriesRemovedByHandAreMadeAgainBeforeTheGatewayRestarts) {
  auto api = JrApi::Create(Options(false), logger_);
  auto generate = std::make_shared<md::GenerateInsTable>();
  generate->start_year = 2026;
  ASSERT_EQ(SyncRequest(api, generate), 0);
  auto link = InstallLink(api);
  const std::string key = "9";
  const std::string lock = "/dev/shm/" + kPid + kGatewayOwnerSuffix;
  ASSERT_EQ(SyncRequest(api, Login(key)), 0);
  EXPECT_FALSE(LockFree(lock)) << "the owner lock is held while the server lives";

  const auto before = OwnShmEntries();
  ASSERT_GE(before.size(), 5u);  // both queues, the segment and its two mutexes
  for (const auto& name : before) std::filesystem::remove("/dev/shm/" + name);
  const pid_t child = link->ChildPid(key);
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_TRUE(RunUntil(api, [&] { return link->ChildPid(key) == -1; }));
  offset_ns_ += 10'000'000'000;
  ASSERT_TRUE(RunUntil(api, [&] {
    auto r = LoginRecord(api, key);
    return link->ChildPid(key) > 0 && r && r->session_status == future::SessionStatus::LOGINED;
  }));
  auto after = OwnShmEntries();
  for (const auto& name : before) {
    EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name << " not made again";
  }
  EXPECT_FALSE(LockFree(lock));
  {
    md::MdServiceShmHelper reader(kPid, logger_);
    ASSERT_TRUE(reader.Init());
    EXPECT_TRUE(reader.GetShmInstrument("SHFE.rb2605", false)) << "the new segment holds the instruments";
  }
  auto order = Insert(key, "o9", "rb2605");
  EXPECT_EQ(SyncRequest(api, order), 0) << order->result_msg;
  api->CleanUp();
  EXPECT_TRUE(OwnShmEntries().empty());
}

TEST_F(GatewayProcessesTest, KeysThatCannotNameFilesStartNothing) {
  auto api = JrApi::Create(Options(true), logger_);
  for (const std::string& key : std::vector<std::string>{"a/b", "../x", "k y", "", std::string(65, 'k')}) {
    auto login = Login(key);
    EXPECT_EQ(SyncRequest(api, login), -1) << key;
    EXPECT_EQ(login->result_msg, "hwlib: 账户键含有非法字符") << key;
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_TRUE(IsSafeGatewayKey("kdp|u1.A-2_b"));
  api->CleanUp();
}


// A process id that names no process now (a child already reaped).
pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// What a server killed with -9 left in /dev/shm goes at the next start, once its lock proves it
// gone; what has no provable owner, or is not of this naming scheme, stays.
TEST(GatewayProcesses, RemovesTheEntriesOfServersWhoseLockIsFreeOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("stale_shm_" + kPid);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto entries_of = [](const std::string& owner) {
    return std::vector<std::string>{owner + "_hwlib_shm",        owner + "_hwlib_instrument_mutex",
                                    owner + "_hwlib_product_mutex", owner + "_kdp_u1_msg_in",
                                    owner + "_kdp_u1_msg_out",      "sem." + owner + "_hwlib_product_mutex"};
  };
  struct Owner {
    std::string what;
    std::string pid;
    bool lock_file;
    bool lock_held;  // by this test, as a live owner holds it
    bool removed;
  };
  const std::vector<Owner> owners = {
      {"ended, its lock free", std::to_string(EndedPid()), true, false, true},
      // As a live server of another pid namespace: its pid names no process here.
      {"no process here, its lock held", std::to_string(EndedPid()), true, true, false},
      {"live, its lock held", std::to_string(getppid()), true, true, false},
      // Entries of an earlier version, which kept no lock: nothing proves their owner gone.
      {"live, no lock file", "1", false, false, false},
      {"ended, no lock file", std::to_string(EndedPid()), false, false, false},
      {"this process", kPid, true, false, false},
  };
  std::vector<int> held;
  for (const auto& owner : owners) {
    for (const auto& name : entries_of(owner.pid)) std::ofstream(dir / name) << "x";
    if (!owner.lock_file) continue;
    const auto lock = dir / (owner.pid + kGatewayOwnerSuffix);
    std::ofstream(lock).flush();
    if (!owner.lock_held) continue;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  const std::vector<std::string> foreign = {owners[0].pid + "_other_segment", "x" + owners[0].pid + "_hwlib_shm",
                                            "_hwlib_shm", "12345678901_hwlib_shm"};
  for (const auto& name : foreign) std::ofstream(dir / name) << "x";

  jotlog::Logger logger;
  RemoveStaleGatewayEntries(dir.string(), logger);
  for (const auto& owner : owners) {
    for (const auto& name : entries_of(owner.pid)) {
      EXPECT_EQ(std::filesystem::exists(dir / name), !owner.removed) << owner.what << ": " << name;
    }
    if (owner.lock_file) {
      EXPECT_EQ(std::filesystem::exists(dir / (owner.pid + kGatewayOwnerSuffix)), !owner.removed) << owner.what;
    }
  }
  for (const auto& name : foreign) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  for (int fd : held) ::close(fd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hwlib
