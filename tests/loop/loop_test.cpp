// The whole trading loop with real processes only: a client trades on server A ("lm" mode)
// in a sub-account of a PROXY group; A's trading client starts the gateway program, which
// logs the group's backend account into server B ("kdp" mode) over WebSocket; the order fills
// on B at B's mock quote and the broker's order and trade come back to the sub-account on A.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/db_access.h"
#include "db_tables/trade_route_tables.h"
#include "foundation/bcrypt.h"
#include "foundation/config.h"
#include "foundation/trading_calendar.h"
#include "front_core/db_front_core.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "market/broker_config.h"
#include "rates/trade_mode.h"
#include "server_process.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using namespace std::chrono_literals;

constexpr char kAdminPassword[] = "Adm1n-secret-pw";
constexpr char kSeat[] = "Torvane模拟";
constexpr char kSecretKey[] = "k7Qp2xLm9Vt4Rz8W";
constexpr char kBackendUser[] = "acct1";
constexpr char kBackendPassword[] = "Back3nd-pw";
constexpr char kIdentityId[] = "7001";
constexpr char kProxyGroup[] = "代理组";

// The sub-account's client on A.
class Client : public WsClient {
 public:
  Client() : WsClient(std::chrono::seconds(10)) {}
  void InsertOrder(const std::string& order_id, const std::string& direction, double price, int volume = 1) {
    Send(R"({"aid":"insert_order","user_id":"sub1","order_id":")" + order_id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":")" + direction +
         R"(","offset":"OPEN","volume":)" + std::to_string(volume) + R"(,"price_type":"LIMIT","limit_price":)" +
         std::to_string(price) + R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
};

// The gateway processes lm_server pid started (children running program hwlib_kdp).
std::vector<pid_t> GatewayChildren(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == "hwlib_kdp" && state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A loopback TCP port nobody listens on right now.
int FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Whether one line of the logs under dir holds every needle.
bool LogHas(const fs::path& dir, const std::vector<std::string>& needles) {
  for (const auto& line : LogLines(dir)) {
    bool all = true;
    for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
    if (all) return true;
  }
  return false;
}

bool WaitForLog(const fs::path& dir, const std::vector<std::string>& needles, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (LogHas(dir, needles)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

std::shared_ptr<DBAccess> OpenDb(const fs::path& dir, jotlog::Logger& logger) {
  std::string err;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
  EXPECT_TRUE(db) << err;
  return db;
}

std::shared_ptr<Group> AddGroup(UserGroupRole& users, TradeModeConfigManager& modes, const std::string& name,
                                TradeMode mode) {
  Group group;
  group.parent_group_id = 1;
  group.group_name = name;
  std::string err;
  auto stored = users.AddGroup(group, &err);
  EXPECT_TRUE(stored) << err;
  if (stored) {
    EXPECT_TRUE(modes.SetTradeMode(stored, static_cast<int>(mode), -1, -1, &err)) << err;
  }
  return stored;
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_config;
    const std::string holidays = std::string("file://") + LM_SOURCE_DIR + "/config/holidays.json";
    std::string err;
    ASSERT_TRUE(TradingCalendar::Instance().Initialize(holidays, &err)) << err;
    day_ = TradingCalendar::Instance().GetTradingDay(20, 30);
    const fs::path quotes = b_.Path() / "quotes.json";
    // The price band of the day; B's mock quote of test mode sets the book (ask 4000, bid 3000).
    std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                          << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
    fs::copy_file(quotes, a_.Path() / "quotes.json");
    port_ = FreePort();
    SetUpB(quotes);
    SetUpA();
  }
  void TearDown() override {
    a_server_.reset();
    b_server_.reset();
    BrokerConfig::Install(nullptr);
    g_config = saved_;
  }

  // B: a kdp-mode server whose SIM group is named like the seat, so that the gateway's login
  // registers its account there; its day opened by hand as an operator would.
  void SetUpB(const fs::path& quotes) {
    b_config_ = WriteConfig(b_.Path(), {{"system_mode", Quoted("kdp")},
                                        {"trade_port", std::to_string(port_)},
                                        {"md_always_open", "true"},
                                        {"md_quote_file", Quoted(quotes.string())}});
    ASSERT_EQ(RunServer({"--config", b_config_.string(), "--init", "-y", "--adminid", "admin"}, b_.Path(),
                        {{"LM_ADMIN_PASSWORD", kAdminPassword}})
                  .exit_code,
              0);
    jotlog::Logger logger;
    auto db = OpenDb(b_.Path(), logger);
    ASSERT_TRUE(db);
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    auto modes = TradeModeConfigManager::Create(db, users);
    ASSERT_TRUE(AddGroup(*users, *modes, kSeat, TradeMode::SIM));
    std::string err;
    ASSERT_TRUE(DBFrontCore(db).SaveFrontCoreStatus(day_, CoreStatus::TRADING, &err)) << err;
  }

  // A: the seat "Torvane模拟" whose front is B, the identity users file for the seat's login,
  // a PROXY group trading through the backend account, and a sub-account funded by a
  // transfer record of the day (re-applied when the server starts).
  void SetUpA() {
    const fs::path brokers = a_.Path() / "brokers.json";
    std::ofstream(brokers) << R"([{"name":"Torvane","pinyin_index":"T","seats":[{"name":")" << kSeat
                           << R"(","backend":"KDP","endpoints":[{"name":"Loop","trading_fronts":["ws://127.0.0.1:)"
                           << port_ << R"("]}]}]}])";
    const fs::path identity = a_.Path() / "identity_users";
    std::ofstream(identity) << kBackendUser << " " << bcrypt::generateHash(kBackendPassword, 4) << " " << kIdentityId
                            << "\n";
    socket_ = a_.Path() / "trade.sock";
    a_config_ = WriteConfig(a_.Path(), {{"trade_unix_socket_path", Quoted(socket_.string())},
                                        {"user_id", Quoted("u")},
                                        {"individual_mode", "true"},
                                        {"broker_file", Quoted(brokers.string())},
                                        {"secret_key", Quoted(kSecretKey)},
                                        {"identity_users_file", Quoted(identity.string())},
                                        {"md_always_open", "true"},
                                        {"md_quote_file", Quoted((a_.Path() / "quotes.json").string())}});
    ASSERT_EQ(RunServer({"--config", a_config_.string(), "--init", "-y", "--adminid", "admin"}, a_.Path(),
                        {{"LM_ADMIN_PASSWORD", kAdminPassword}})
                  .exit_code,
              0);
    // The backend account's password is stored encrypted with the server's key.
    g_config.secret_key = kSecretKey;
    CConfig broker_config;
    broker_config.user_id = "u";
    broker_config.individual_mode = true;
    broker_config.broker_file = brokers.string();
    BrokerConfig::Install(BrokerConfig::Build(broker_config));
    jotlog::Logger logger;
    auto db = OpenDb(a_.Path(), logger);
    ASSERT_TRUE(db);
    asio::io_context io;
    auto backend = Backend::Create(io, db, logger, nullptr);
    ASSERT_FALSE(backend->GetBackendServerList().empty());
    auto users = UserGroupRole::Create(backend, db, logger, nullptr);
    auto modes = TradeModeConfigManager::Create(db, users);
    auto group = AddGroup(*users, *modes, kProxyGroup, TradeMode::PROXY);
    ASSERT_TRUE(group);
    std::string err;
    Trader owner;
    owner.trader_name = kBackendUser;
    owner.password = kBackendPassword;
    owner.trader_type = TraderType::BACKEND;
    owner.group_id = group->id;
    owner.server_id = backend->GetBackendServerList().front()->id;
    ASSERT_TRUE(users->AddTrader(owner, &err)) << err;
    auto account = backend->GetBackendAccount(kBackendUser);
    ASSERT_TRUE(account);
    ASSERT_TRUE(modes->SetTradeMode(group, static_cast<int>(TradeMode::PROXY), account->id, -1, &err)) << err;
    Trader sub;
    sub.trader_name = "sub1";
    sub.password = "Front123";
    sub.trader_type = TraderType::FRONT;
    sub.group_id = group->id;
    auto stored_sub = users->AddTrader(sub, &err);
    ASSERT_TRUE(stored_sub) << err;
    TransferRecord deposit;
    deposit.date_time = static_cast<int64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    deposit.trading_day = day_;
    deposit.trader_id = stored_sub->id;
    deposit.operator_id = 1;
    deposit.transaction_type = TransferTransactionType::DEPOSIT;
    deposit.amount = 100000000;
    deposit.description = "loop";
    ASSERT_TRUE(db->Insert(deposit, &err)) << err;
  }

  void StartBoth() {
    b_server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", b_config_.string()}, b_.Path());
    ASSERT_TRUE(b_server_->WaitFor("init success, running\n")) << b_server_->Output();
    a_server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", a_config_.string()}, a_.Path());
    ASSERT_TRUE(a_server_->WaitFor("init success, running\n")) << a_server_->Output();
    ASSERT_TRUE(WaitForLog(a_.Path(), {"backend login result", "\"result_code\":0"}, 60s))
        << "A's backend account did not log in through the gateway";
  }

  CConfig saved_;
  ScratchDir a_;
  ScratchDir b_;
  int day_ = 0;
  int port_ = 0;
  fs::path socket_;
  fs::path a_config_;
  fs::path b_config_;
  std::unique_ptr<RunningServer> b_server_;
  std::unique_ptr<RunningServer> a_server_;
};

TEST_F(Loop, FillCancelAndRefusalComeBackFromTheOtherServer) {
  StartBoth();
  Client client;
  ASSERT_TRUE(client.Open(socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn(kProxyGroup, "sub1", "Front123", &told)) << told;
  ASSERT_TRUE(client.PeekUntil({"\"deposit\":100000000"}, &told)) << told;
  client.InsertOrder("o1", "BUY", 4000);
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\"", "\"status\":\"FINISHED\""}, &told))
      << told;
  // Once filled the order is told finished with nothing left, the trade at B's ask once, the
  // long lot in the position and its margin in the account.
  EXPECT_EQ(Count(told, "\"content\":\"成交,SHFE.rb2301,4000,1手,买\""), 1u) << told;
  EXPECT_EQ(LastNumber(told, "volume_left"), "0") << told;
  EXPECT_EQ(LastNumber(told, "volume_long"), "1") << told;
  EXPECT_EQ(LastNumber(told, "open_price_long"), "4000.0") << told;
  EXPECT_EQ(LastNumber(told, "margin"), "3500.0") << told;
  EXPECT_EQ(LastNumber(told, "frozen_margin"), "0.0") << told;
  EXPECT_EQ(LastNumber(told, "available"), "99991500.0") << told;
  EXPECT_EQ(LastNumber(told, "deposit"), "100000000.0") << told;

  // A buy below B's ask rests on B until it is cancelled through the same way.
  client.InsertOrder("o2", "BUY", 3500);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"o2\"[^}]*\"exchange_order_id\":\"[^\"]+\"[^}]*\"status\":\"ALIVE\""},
                               &told))
      << told;
  client.Send(R"({"aid":"cancel_order","user_id":"sub1","order_id":"o2"})");
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"o2\"[^}]*\"status\":\"FINISHED\",\"volume_left\":1,[^}]*\"last_msg\":\"撤单成功\""}, &told))
      << told;
  EXPECT_EQ(Count(told, "\"order_id\":\"o2\",\"exchange_trade_id\""), 0u) << told;

  // More lots than B's account can carry: A admits them, B refuses, and the refusal's text
  // reaches the client with the order finished untraded.
  client.InsertOrder("o3", "BUY", 4000, 1000);
  ASSERT_TRUE(client.PeekUntil(
      {"~\"order_id\":\"o3\",[^}]*\"exchange_order_id\":\"\",\"status\":\"FINISHED\",\"volume_left\":1000,\"last_msg\":\"账户可用余额不足, 无法开仓\""},
      &told))
      << told;
  if (std::getenv("LOOP_DUMP")) std::cout << told;
}

}  // namespace
}  // namespace lm::server_test

namespace lm::server_test {
namespace {

// kill -9 of A's gateway: A notes the crash, waits, starts the gateway again with the last
// login, and orders fill again without anybody logging the backend account in by hand.
TEST_F(Loop, AKilledGatewayIsRestartedAndLoggedInAgain) {
  StartBoth();
  Client client;
  ASSERT_TRUE(client.Open(socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn(kProxyGroup, "sub1", "Front123", &told)) << told;
  const auto first = GatewayChildren(a_server_->Pid());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  ASSERT_TRUE(WaitForLog(a_.Path(), {"gateway crashed", "\"signal\":9"}, 20s));

  // While the gateway is down an order is refused with a reason, not lost.
  client.InsertOrder("d1", "BUY", 4000);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"d1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":1,"}, &told))
      << told;
  EXPECT_TRUE(std::regex_search(told, std::regex("\"order_id\":\"d1\",[^}]*\"last_msg\":\"hwlib: 网关进程"))) << told;

  // Started again after the restart delay, with the last login, which B answers.
  std::vector<pid_t> second;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (second.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    second = GatewayChildren(a_server_->Pid());
  }
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  const auto logins = [&] {
    size_t n = 0;
    for (const auto& line : LogLines(b_.Path())) {
      n += line.find("\"recv message\"") != std::string::npos && line.find("\"aid\":\"req_login\"") != std::string::npos;
    }
    return n;
  };
  const auto login_end = std::chrono::steady_clock::now() + 20s;
  while (logins() < 2 && std::chrono::steady_clock::now() < login_end) std::this_thread::sleep_for(200ms);
  ASSERT_GE(logins(), 2u);

  client.InsertOrder("r1", "BUY", 4000);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"r1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,",
                                "\"content\":\"成交,SHFE.rb2301,4000,1手,买\""},
                               &told))
      << told;
  // The trading day the client works in is the same before and after.
  EXPECT_EQ(Count(told, "\"trading_day\":\"" + std::to_string(day_) + "\""), Count(told, "\"trading_day\":\""));

  // A clean stop takes its gateway and the shared memory of its queues along.
  const pid_t a_pid = a_server_->Pid();
  a_server_->Signal(SIGTERM);
  EXPECT_EQ(a_server_->Wait(), 0) << a_server_->Output();
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(second[0])));
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    EXPECT_NE(entry.path().filename().string().rfind(std::to_string(a_pid) + "_", 0), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace lm::server_test
