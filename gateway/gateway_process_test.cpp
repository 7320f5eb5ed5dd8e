// The real hwlib_kdp program, with this test as its parent: the exit statuses of a bad
// start, and a login and an order through a small kdp server on loopback.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/base64.h"
#include "base/base_test_wait.h"
#include "model/model_future_command.h"
#include "process/md_shm_writer.h"
#include "process/process_data_serialize.h"
#include "process/process_message_queue.h"
#include "process/process_record_layouts.h"
#include "process/start_options.h"

extern char** environ;

namespace hwlib::future {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct RunResult {
  int status = -1;
  std::string err;
};

// Starts the gateway with the arguments (and the access token in its environment); the
// standard error goes to a file so that it can be compared.
pid_t Spawn(const std::vector<std::string>& args, const std::string& err_file) {
  std::vector<char*> argv;
  std::string program = HWLIB_KDP_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = {std::string(kAccessTokenEnv) + "=token-123"};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult RunGateway(const std::vector<std::string>& args) {
  // Per process: two runs of this test at once must not read each other's output.
  const std::string err = ::testing::TempDir() + "hwlib_kdp_stderr_" + std::to_string(getpid()) + ".txt";
  RunResult r;
  r.status = Wait(Spawn(args, err));
  r.err = ReadFile(err);
  return r;
}

// The text of the .xz log in `dir` as far as it decodes; *status is xz's exit status (-1 when
// there is no such file).
std::string DecodedLog(const std::string& dir, int* status = nullptr) {
  if (status) *status = -1;
  std::string log_path;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".xz") log_path = entry.path();
  }
  if (log_path.empty()) return "";
  std::string text;
  FILE* pipe = popen(("xz -dc '" + log_path + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return "";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int closed = pclose(pipe);
  if (status) *status = closed;
  return text;
}

std::string Options(const std::string& json) { return base64url_encode(json.data(), json.size()); }

const std::string kPid = std::to_string(getpid());

TEST(GatewayProcess, ExitStatusesOfABadStart) {
  std::string error;
  auto md = md::MdShmWriter::Create(kPid, 1 << 20, &error);
  ASSERT_TRUE(md) << error;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"k", kPid}, 255, ""},
      {{"k", kPid, Options("{}"), "extra"}, 255, ""},
      {{"k", kPid, "!!not base64url!!"}, 254, "trade_kdp:k exception:start options are not base64url\n"},
      // No queues: the parent did not create them.
      {{"k|1", kPid, Options("{}")}, 253, "trade_kdp:k|1 error:初始化失败\n"},
      {{"k|1", "notapid", Options("{}")}, 252, "main:k|1 exception:stoi\n"},
      // No market-data segment of that parent.
      {{"k", "999999999", Options("{}")}, 253, "trade_kdp:k error:初始化失败\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunGateway(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// A kdp server for one connection: answers req_login with a session and an account, and an
// insert_order with the filled order and its trade. With rest_orders an insert_order is answered
// with its order resting (alive) and a cancel_order is refused with 2011 "撤单失败", the notice
// naming the order (by its "order_id" member, as this system's server does) when the order's id
// begins with "named", else naming none (as an earlier server).
class FakeKdpServer {
 public:
  explicit FakeKdpServer(bool refuse_login = false, bool rest_orders = false)
      : refuse_login_(refuse_login),
        rest_orders_(rest_orders),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeKdpServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  std::string authorization() {
    std::lock_guard<std::mutex> lock(mutex_);
    return authorization_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    try {
      tcp::socket socket(io_);
      acceptor_.accept(socket);
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        authorization_ = std::string(request[http::field::authorization]);
      }
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(request);
      ws.text(true);
      int seqno = 0;
      int notices = 0;
      while (true) {
        beast::flat_buffer message;
        ws.read(message);
        std::string text = beast::buffers_to_string(message.data());
        rapidjson::Document d;
        d.Parse(text.c_str());
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(text);
        }
        if (!d.IsObject() || !d.HasMember("aid")) continue;
        std::string aid = d["aid"].GetString();
        if (aid == "req_login" && refuse_login_) {
          ws.write(asio::buffer(std::string(
              R"({"aid":"rtn_data","data":[{"notify":{"1":{"level":"ERROR","code":3,"content":"密码错误"}}}]})")));
        } else if (aid == "req_login") {
          ws.write(asio::buffer(std::string(
              R"({"aid":"rtn_data","data":[{"trade":{"u1":{"session":{"user_id":"u1","trading_day":"20261216"}}}},)"
              R"({"trade":{"u1":{"accounts":{"CNY":{"currency":"CNY","balance":100000,"available":100000}},"trade_more_data":false}}}]})")));
        } else if (aid == "insert_order" && rest_orders_) {
          std::string id = d["order_id"].GetString();
          ws.write(asio::buffer(
              R"({"aid":"rtn_data","data":[{"trade":{"u1":{"orders":{")" + id + R"(":{"seqno":)" +
              std::to_string(++seqno) + R"(,"order_id":")" + id +
              R"(","exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY","offset":"OPEN","volume_orign":1,)"
              R"("price_type":"LIMIT","limit_price":3300,"volume_left":1,"status":"ALIVE","exchange_order_id":"EX)" +
              id + R"("}}}}}]})"));
        } else if (aid == "cancel_order" && rest_orders_) {
          std::string id = d["order_id"].GetString();
          const std::string named = id.rfind("named", 0) == 0 ? R"("order_id":")" + id + R"(",)" : "";
          ws.write(asio::buffer(R"({"aid":"rtn_data","data":[{"notify":{"N)" + std::to_string(notices++) +
                                R"(":{"type":"MESSAGE","level":"WARNING",)" + named +
                                R"("error_code":2011,"code":2011,"content":"撤单失败"}}}]})"));
        } else if (aid == "insert_order") {
          std::string id = d["order_id"].GetString();
          ws.write(asio::buffer(
              R"({"aid":"rtn_data","data":[{"trade":{"u1":{"orders":{")" + id + R"(":{"seqno":1,"order_id":")" + id +
              R"(","exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY","offset":"OPEN","volume_orign":1,)"
              R"("price_type":"LIMIT","limit_price":3500,"volume_left":0,"status":"FINISHED","exchange_order_id":"EX1"}},)"
              R"("trades":{"T1":{"seqno":1,"order_id":")" + id +
              R"(","exchange_trade_id":"T1","exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY","offset":"OPEN",)"
              R"("volume":1,"price":3500,"trade_date_time":1765857600000000000}},)"
              R"("positions":{"SHFE.rb2605":{"exchange_id":"SHFE","instrument_id":"rb2605","pos_long_today":1}}}}}]})"));
        }
      }
    } catch (const std::exception&) {
      // The gateway went away.
    }
  }

  bool refuse_login_;
  bool rest_orders_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::string authorization_;
  std::vector<std::string> received_;
};

// What the gateway sent back: records by type byte, and finished commands.
struct OutQueueReader {
  std::multimap<uint8_t, Chunks> records;
  std::vector<std::shared_ptr<UserCommand>> replies;

  // Reads until a reply with aid arrives or the time runs out.
  std::shared_ptr<UserCommand> WaitReply(ProcessMessageQueue& queue, const std::string& key, int aid,
                                         jotlog::Logger& logger) {
    auto deadline = std::chrono::steady_clock::now() + hwlib::test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      Chunks chunks;
      std::string error;
      if (!queue.TimedReceive(100, &chunks, &error)) continue;
      uint8_t type = chunks[0][8];
      if (ProcessDataSerialize::IsDataBuffer(type)) {
        records.emplace(type, chunks);
        continue;
      }
      auto command = ProcessDataSerialize::BufferToCommand(key, chunks, logger);
      if (!command) continue;
      replies.push_back(command);
      if (command->aid == aid) return command;
    }
    return nullptr;
  }
};

// A one-lot limit order opening a long rb2605 position at price.
std::shared_ptr<InsertOrder> BuyOpen(const std::string& key, const std::string& id, double price) {
  auto order = std::make_shared<InsertOrder>(key);
  order->order_id = id;
  order->exchange_id = "SHFE";
  order->instrument_id = "rb2605";
  order->direction = Direction::BUY;
  order->offset = Offset::OPEN;
  order->volume = 1;
  order->price_type = PriceType::LIMIT;
  order->limit_price = price;
  order->volume_condition = OrderVolumeCondition::ANY;
  order->time_condition = OrderTimeCondition::GFD;
  order->hedge_flag = OrderHedgeFlag::SPECULATION;
  return order;
}

TEST(GatewayProcess, LoginAndAnOrderThroughAKdpServer) {
  const std::string key = "kdp|u1";
  std::string error;
  auto md = md::MdShmWriter::Create(kPid, 1 << 20, &error);
  ASSERT_TRUE(md) << error;
  shm::ShmInstrument rb;
  shm::AssignShmString(&rb.symbol, "SHFE.rb2605");
  shm::AssignShmString(&rb.exchange_id, "SHFE");
  shm::AssignShmString(&rb.instrument_id, "rb2605");
  shm::AssignShmString(&rb.product_id, "rb");
  rb.product_class = static_cast<uint8_t>(md::ProductClass::FUTURE);
  rb.volume_multiple = 10;
  rb.last_price = 3600;
  rb.pre_settlement_price = 3400;
  ASSERT_TRUE(md->PutInstrument(rb));
  asio::io_context io;
  jotlog::Logger logger;
  auto in = ProcessMessageQueue::Create(&io, kPid + "_" + key + "_msg_in", 1024, logger);
  auto out = ProcessMessageQueue::Create(&io, kPid + "_" + key + "_msg_out", 1024, logger);
  ASSERT_TRUE(in && out);
  FakeKdpServer server;

  const std::string log_dir = ::testing::TempDir() + "hwlib_kdp_e2e_" + kPid;
  std::filesystem::remove_all(log_dir);
  std::filesystem::create_directories(log_dir);
  const std::string options = R"({"log_directory":")" + log_dir + R"(","log_compression":false})";
  const std::string err_file = log_dir + "/stderr.txt";
  pid_t child = Spawn({key, kPid, Options(options)}, err_file);
  ASSERT_GT(child, 0);

  auto login = std::make_shared<ReqLogin>(key);
  login->user_id = "u1";
  login->password = "secret-pw";
  login->kdp_config.front_url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/trade";
  login->kdp_config.bid = "Torvane模拟";
  in->SendBuffer(ProcessDataSerialize::CommandToBuffer(login, logger));
  io.poll();
  OutQueueReader reader;
  auto login_reply = reader.WaitReply(*out, key, 1, logger);
  ASSERT_TRUE(login_reply);
  EXPECT_EQ(login_reply->result_code, 0) << login_reply->result_msg;
  EXPECT_EQ(server.authorization(), "Bearer token-123");
  ASSERT_EQ(reader.records.count(LOGIN_TYPE_ID), 1u);  // committed before the reply
  {
    LoginContent record;
    ProcessBinarySerializer s;
    ASSERT_TRUE(s.Deserialize(reader.records.find(LOGIN_TYPE_ID)->second, &record, &error)) << error;
    EXPECT_EQ(record.session_status, SessionStatus::LOGINED);
    EXPECT_EQ(record.trading_day, "20261216");
  }

  auto order = BuyOpen(key, "o1", 3500);
  reader.records.clear();
  in->SendBuffer(ProcessDataSerialize::CommandToBuffer(order, logger));
  io.poll();
  auto order_reply = reader.WaitReply(*out, key, 3, logger);
  ASSERT_TRUE(order_reply);
  EXPECT_EQ(order_reply->result_code, 0) << order_reply->result_msg;
  ASSERT_EQ(reader.records.count(ORDER_TYPE_ID), 1u);
  ASSERT_EQ(reader.records.count(TRADE_TYPE_ID), 1u);
  {
    OrderBase o;
    ProcessBinarySerializer s;
    ASSERT_TRUE(s.Deserialize(reader.records.find(ORDER_TYPE_ID)->second, &o, &error)) << error;
    EXPECT_EQ(o.order_id, "o1");
    EXPECT_EQ(o.status, OrderStatus::DEAD);
    EXPECT_EQ(o.volume_left, 0);
    TradeBase t;
    ASSERT_TRUE(s.Deserialize(reader.records.find(TRADE_TYPE_ID)->second, &t, &error)) << error;
    EXPECT_EQ(t.exchange_trade_id, "T1");
    EXPECT_EQ(t.volume, 1);
    EXPECT_EQ(t.price, 3500);
    // One position record and no detail changes: kdp positions carry no detail lists. Its
    // market value comes from the parent's market data.
    ASSERT_EQ(reader.records.count(POSITION_TYPE_ID), 1u);
    EXPECT_EQ(reader.records.count(POSITION_DETAIL_TYPE_ID), 0u);
    PositionBase p;
    ASSERT_TRUE(s.Deserialize(reader.records.find(POSITION_TYPE_ID)->second, &p, &error)) << error;
    EXPECT_EQ(p.subpos_long_spec.volume_today, 1);
    EXPECT_EQ(p.subpos_long_spec.market_value, 36000);
    // The account's futures market value follows in the same turn.
    ASSERT_GE(reader.records.count(ACCOUNT_TYPE_ID), 1u);
    AccountBase a;
    ASSERT_TRUE(s.Deserialize(std::prev(reader.records.upper_bound(ACCOUNT_TYPE_ID))->second, &a, &error)) << error;
    EXPECT_EQ(a.account_value_c, 36000);
  }

  // The exit request ends the gateway normally.
  Chunks exit_message(1);
  exit_message[0].fill(0);
  exit_message[0][0] = 1;
  exit_message[0][8] = EXIT_TYPE_ID;
  in->SendBuffer(exit_message);
  io.poll();
  EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(ReadFile(err_file), "");

  // The log: owner-only, "|" turned to "_" in its name, no password or token inside.
  std::string log_path;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    if (entry.path().extension() == ".log") log_path = entry.path();
  }
  ASSERT_FALSE(log_path.empty());
  EXPECT_NE(log_path.find("_trade_kdp_kdp_u1_" + kPid + ".log"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(log_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = ReadFile(log_path);
  EXPECT_NE(log.find("received message"), std::string::npos);
  EXPECT_EQ(log.find("secret-pw"), std::string::npos);
  EXPECT_EQ(log.find("token-123"), std::string::npos);
  std::filesystem::remove_all(log_dir);

  // The server got the login first, with the password, then a peek_message.
  auto got = server.received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_NE(got[0].find(R"("password":"secret-pw")"), std::string::npos);
  EXPECT_NE(got[0].find(R"("aid":"req_login")"), std::string::npos);
  EXPECT_EQ(got[1], R"({"aid":"peek_message"})");
}

// The queues and market data a parent with process id pid_text prepares.
struct ParentSide {
  ParentSide(const std::string& pid_text, const std::string& key) {
    std::string error;
    md = md::MdShmWriter::Create(pid_text, 1 << 20, &error);
    in = ProcessMessageQueue::Create(&io, pid_text + "_" + key + "_msg_in", 1024, logger);
    out = ProcessMessageQueue::Create(&io, pid_text + "_" + key + "_msg_out", 1024, logger);
  }
  void Send(const std::shared_ptr<UserCommand>& command) {
    in->SendBuffer(ProcessDataSerialize::CommandToBuffer(command, logger));
    io.poll();
  }
  asio::io_context io;
  jotlog::Logger logger;
  std::unique_ptr<md::MdShmWriter> md;
  std::shared_ptr<ProcessMessageQueue> in;
  std::shared_ptr<ProcessMessageQueue> out;
};

TEST(GatewayProcess, AFailedLoginEndsTheGatewayAfterItsReply) {
  const std::string key = "kdp|refused";
  ParentSide parent(kPid, key);
  ASSERT_TRUE(parent.md && parent.in && parent.out);
  FakeKdpServer server(true);
  pid_t child = Spawn({key, kPid, Options("{}")}, ::testing::TempDir() + "hwlib_kdp_refused_" + kPid + ".txt");
  auto login = std::make_shared<ReqLogin>(key);
  login->user_id = "u1";
  login->kdp_config.front_url = "ws://localhost:" + std::to_string(server.port());
  parent.Send(login);
  OutQueueReader reader;
  auto reply = reader.WaitReply(*parent.out, key, 1, parent.logger);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_code, 3);
  EXPECT_EQ(reply->result_msg, "密码错误");
  EXPECT_EQ(Wait(child), 0);
}

// A cancel the trade server refuses with a notice naming the order ends with the refusal, which
// the parent tells its client; one refused by a notice naming no order (an earlier server's) ends
// by its time-out, its outcome open.
TEST(GatewayProcess, ACancelRefusedByANoticeNamingItsOrderEndsRefused) {
  const std::string key = "kdp|cancels";
  ParentSide parent(kPid, key);
  ASSERT_TRUE(parent.md && parent.in && parent.out);
  FakeKdpServer server(false, true);
  pid_t child = Spawn({key, kPid, Options("{}")}, ::testing::TempDir() + "hwlib_kdp_cancels_" + kPid + ".txt");
  ASSERT_GT(child, 0);
  auto login = std::make_shared<ReqLogin>(key);
  login->user_id = "u1";
  login->kdp_config.front_url = "ws://127.0.0.1:" + std::to_string(server.port());
  parent.Send(login);
  OutQueueReader reader;
  auto login_reply = reader.WaitReply(*parent.out, key, login->aid, parent.logger);
  ASSERT_TRUE(login_reply);
  ASSERT_EQ(login_reply->result_code, 0) << login_reply->result_msg;

  struct Case {
    const char* order_id;
    int code;
    const char* msg;
  };
  const Case cases[] = {
      {"named1", 1, "hwlib: 交易服务器拒绝了撤单, 未说明原因"},
      {"plain1", -9999, "hwlib: 指令执行超时"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_id);
    auto order = BuyOpen(key, c.order_id, 3300);
    parent.Send(order);
    auto order_reply = reader.WaitReply(*parent.out, key, order->aid, parent.logger);
    ASSERT_TRUE(order_reply);
    ASSERT_EQ(order_reply->result_code, 0) << order_reply->result_msg;

    auto cancel = std::make_shared<CancelOrder>(key);
    cancel->order_id = c.order_id;
    cancel->time_out_interval = 2000;  // the unanswered one ends by it
    parent.Send(cancel);
    auto cancel_reply = reader.WaitReply(*parent.out, key, cancel->aid, parent.logger);
    ASSERT_TRUE(cancel_reply);
    EXPECT_EQ(cancel_reply->result_code, c.code);
    EXPECT_EQ(cancel_reply->result_msg, c.msg);
  }

  Chunks exit_message(1);
  exit_message[0].fill(0);
  exit_message[0][0] = 1;
  exit_message[0][8] = EXIT_TYPE_ID;
  parent.in->SendBuffer(exit_message);
  parent.io.poll();
  EXPECT_EQ(Wait(child), 0);
}

TEST(GatewayProcess, EndsWhenItsParentIsGoneWithACompleteCompressedLog) {
  pid_t fake_parent = fork();
  if (fake_parent == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(fake_parent, 0);
  const std::string parent_pid = std::to_string(fake_parent);
  const std::string key = "kdp|orphan";
  ParentSide parent(parent_pid, key);
  ASSERT_TRUE(parent.md && parent.in && parent.out);
  const std::string log_dir = ::testing::TempDir() + "hwlib_kdp_orphan_" + kPid;
  std::filesystem::remove_all(log_dir);
  std::filesystem::create_directories(log_dir);
  pid_t child = Spawn({key, parent_pid, Options(R"({"log_directory":")" + log_dir + R"("})")},
                      log_dir + "/stderr.txt");
  // Two flush requests: each closes the xz stream written so far and starts another. The
  // parent is killed only once the gateway has taken them: a loaded machine may start it late.
  for (int i = 0; i < 2; ++i) parent.Send(std::make_shared<ReqFlushLog>(key));
  hwlib::test::WaitUntil([&] { return DecodedLog(log_dir).find("flush log") != std::string::npos; },
                         hwlib::test::kPatience, std::chrono::milliseconds(50));
  const auto killed_at = std::chrono::steady_clock::now();
  kill(fake_parent, SIGKILL);
  waitpid(fake_parent, nullptr, 0);
  EXPECT_EQ(Wait(child), 0);
  // The parent is checked on every turn of the loop; the bound is slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, std::chrono::seconds(20));

  int status = -1;
  const std::string text = DecodedLog(log_dir, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("flush log"), std::string::npos);
  EXPECT_NE(text.find("parent process exit"), std::string::npos);
  // The driver's clean-up is logged, and the program's last record comes after it.
  const size_t clean_up = text.find("\"msg\":\"clean up\"");
  EXPECT_NE(clean_up, std::string::npos) << text;
  EXPECT_NE(text.find("main exit", clean_up == std::string::npos ? 0 : clean_up), std::string::npos) << text;
  std::filesystem::remove_all(log_dir);
}

// A gateway whose own parent dies by kill -9 ends by itself: the kernel's parent-death signal
// and getppid tell it at once, without waiting for a periodic check.
TEST(GatewayProcess, EndsWhenItsOwnParentIsKilled) {
  // Orphans come back to this test, so it can reap the gateway.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string key = "kdp|own";
  pid_t parent_pid = fork();
  if (parent_pid == 0) {
    close(fds[0]);
    const std::string me = std::to_string(getpid());
    pid_t gateway = Spawn({key, me, Options("{}")}, ::testing::TempDir() + "hwlib_kdp_own_" + me + ".txt");
    if (write(fds[1], &gateway, sizeof gateway) != sizeof gateway) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_GT(parent_pid, 0);
  close(fds[1]);
  ParentSide parent(std::to_string(parent_pid), key);
  ASSERT_TRUE(parent.md && parent.in && parent.out);
  pid_t gateway = -1;
  ASSERT_EQ(read(fds[0], &gateway, sizeof gateway), static_cast<ssize_t>(sizeof gateway));
  close(fds[0]);
  ASSERT_GT(gateway, 0);
  // The gateway is up, watching its parent, once it has read its queue: a flush request is
  // harmless. A loaded machine may start it late.
  parent.Send(std::make_shared<ReqFlushLog>(key));
  EXPECT_TRUE(hwlib::test::WaitUntil([&] { return parent.in->Empty(); })) << "the gateway did not start";
  // The dead parent stays a zombie (not reaped yet), which signal 0 still reaches: only the
  // parent-death signal and getppid tell the gateway.
  kill(parent_pid, SIGKILL);
  // Until the parent has died the gateway is not this process's child and waitpid refuses it:
  // wait for the death without reaping, so the parent stays a zombie.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, parent_pid, &info, WEXITED | WNOWAIT), 0);
  int status = -1;
  pid_t ended = 0;
  hwlib::test::WaitUntil([&] {
    ended = waitpid(gateway, &status, WNOHANG);
    return ended != 0;
  });
  if (ended == 0) {
    kill(gateway, SIGKILL);
    waitpid(gateway, nullptr, 0);
  }
  waitpid(parent_pid, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, gateway) << "the gateway outlived its parent";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace hwlib::future
