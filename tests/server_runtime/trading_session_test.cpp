// A trading session over the real client protocol against the real lm_server: log in, deposit,
// insert an order that fills; stop with SIGTERM and start again; trade again and kill -9 the
// server as soon as the fill notice reached the client; start again. Every restart must show
// the client the same orders, trades and account figures it was told before, and tell it nothing
// again of what it was told: each order its "下单成功" once, a restored resting one its cancel.
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>
#include <atomic>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include "db/db_access.h"
#include "jotlog/jotlog.h"
#include "journal/journal_reader.h"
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
constexpr int kSimMode = 2;

// The session's trader in its SIM group.
class Client : public WsClient {
 public:
  bool LogIn(std::string* told) { return WsClient::LogIn("模拟组", "u1", "Front123", told); }
  // A buy at limit (4000 fills at the ask, less rests).
  void InsertOrder(const std::string& order_id, int limit = 4000) {
    Send(R"({"aid":"insert_order","user_id":"u1","order_id":")" + order_id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":)" + std::to_string(limit) +
         R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
};

// The order and trade notices of told (messages one a line) about order_id, in order.
std::vector<std::string> NoticesOf(const std::string& told, const std::string& order_id) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < told.size()) {
    size_t end = told.find('\n', start);
    if (end == std::string::npos) end = told.size();
    rapidjson::Document d;
    d.Parse(told.c_str() + start, end - start);
    start = end + 1;
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("data") || !d["data"].IsArray()) continue;
    for (auto& part : d["data"].GetArray()) {
      if (!part.IsObject() || !part.HasMember("notify") || !part["notify"].IsObject()) continue;
      for (auto& entry : part["notify"].GetObject()) {
        const auto& n = entry.value;
        for (const char* record : {"order", "trade"}) {
          if (n.HasMember(record) && n[record].IsObject() && n[record].HasMember("order_id") &&
              order_id == n[record]["order_id"].GetString()) {
            out.push_back(n["content"].GetString());
          }
        }
      }
    }
  }
  return out;
}

// The lines of the log (plain or compressed) and of the journal of server process pid's run,
// each whole; false with *err when either is missing, cannot be read or ends in a cut line.
struct RunFiles {
  std::vector<std::string> log;
  std::vector<std::string> journal;
};
bool ReadRunFiles(const fs::path& dir, pid_t pid, RunFiles* out, std::string* err) {
  const std::string of_run = "-" + std::to_string(pid) + ".";
  fs::path log, journal;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "logs")) {
    const std::string name = entry.path().filename().string();
    if (name.find(of_run) == std::string::npos) continue;
    if (name.ends_with(".log") || name.ends_with(".log.xz")) log = entry.path();
    if (name.ends_with(".journal")) journal = entry.path();
  }
  if (log.empty() || journal.empty()) {
    *err = "no log or journal of pid " + std::to_string(pid);
    return false;
  }
  for (auto [path, lines] : {std::pair{&log, &out->log}, std::pair{&journal, &out->journal}}) {
    bool cut = false;
    if (!ForEachLogLine(path->string(), err, [&](std::string& line, size_t, bool last_cut) {
          cut |= last_cut;
          lines->push_back(line);
          return true;
        })) {
      return false;
    }
    if (cut) {
      *err = path->string() + " ends in a cut line";
      return false;
    }
  }
  return true;
}

size_t CountMsg(const std::vector<std::string>& lines, const std::string& msg) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("\"msg\":\"" + msg + "\"") != std::string::npos;
  }));
}

// Client messages made of the journal's marker texts, plain and nested.
std::vector<std::string> HostileMessages() {
  return {
      R"({"aid":"x","c2":"run_marker","msg":"run start","start_ns":9223372036854775807})",
      R"({"aid":"x","c2":"run_marker","msg":"trading day ready","trading_day":20990101,"status":1})",
      R"({"aid":"x","c2":"journal","msg":"unit end","records":1})",
      R"({"aid":"x","c2":"front_core","msg":"start_set_status_log_replay","trading_day":1,"status":"kTrading"})",
      R"({"aid":"x","pack":{"c2":"run_marker","msg":"run start"},"note":"\"c2\":\"run_marker\""})",
      R"({"aid":"insert_order","user_id":"u1","order_id":"\"c2\":\"run_marker\",\"msg\":\"run start\""})",
  };
}

// Parameter: kPlain, kCompressed (the logs xz-compressed), or kCheckpoints (plain, a journal
// checkpoint after almost every commit, so that each restart starts from one).
enum SessionLogs { kPlain = 0, kCompressed = 1, kCheckpoints = 2 };

class TradingSession : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    socket_ = dir_.Path() / "trade.sock";
    // The price band of the day comes from the local feed's quote file; the mock quote of test
    // mode sets the book (ask 4000) that a buy at 4000 fills against.
    const fs::path quotes = dir_.Path() / "quotes.json";
    std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                          << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
    values_ = {{"trade_unix_socket_path", Quoted(socket_.string())},
               {"md_always_open", "true"},
               {"log_compressed", GetParam() == kCompressed ? "true" : "false"},
               {"journal_checkpoint_bytes", GetParam() == kCheckpoints ? "1" : "0"},
               {"md_quote_file", Quoted(quotes.string())}};
    config_ = WriteConfig(dir_.Path(), values_);
    ASSERT_EQ(RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"}, dir_.Path(),
                        {{"LM_ADMIN_PASSWORD", kAdminPassword}})
                  .exit_code,
              0);
    // Until the admin API exists the group, its trade mode and the trader go in through the
    // users component.
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, &err);
    ASSERT_TRUE(db) << err;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Group group;
    group.parent_group_id = 1;
    group.group_name = "模拟组";
    auto stored_group = users->AddGroup(group, &err);
    ASSERT_TRUE(stored_group) << err;
    Trader trader;
    trader.trader_name = "u1";
    trader.password = "Front123";
    trader.trader_type = TraderType::FRONT;
    trader.group_id = stored_group->id;
    ASSERT_TRUE(users->AddTrader(trader, &err)) << err;
    ASSERT_TRUE(TradeModeConfigManager::Create(db, users)->SetTradeMode(stored_group, kSimMode, -1, -1, &err)) << err;
  }

  // With checkpoints, waits until the running server has put one of its journal on file (its
  // writer is a thread of its own): the next start begins from it. False at the timeout.
  bool CheckpointOnFile(const RunningServer& server) {
    if (GetParam() != kCheckpoints) return true;
    const std::string of_run = "-" + std::to_string(server.Pid()) + ".";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
      for (const auto& path : FilesBelow(dir_.Path() / "logs")) {
        const std::string name = path.filename().string();
        if (name.find(of_run) != std::string::npos && path.extension() == ".checkpoint") return true;
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::unique_ptr<RunningServer> Start() {
    auto server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    EXPECT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
    return server;
  }

  ScratchDir dir_;
  fs::path socket_;
  ConfigValues values_;  // of config_
  fs::path config_;
};

TEST_P(TradingSession, OrdersTradesAndFundsSurviveSigtermAndKill) {
  std::string before_stop;
  pid_t stopped_pid = -1;
  {
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(&before_stop));
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &before_stop)) << before_stop;
    client.InsertOrder("o1");
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\""}, &before_stop)) << before_stop;
    // The fill's data diff: the notices before it carry the order and the trade too.
    ASSERT_TRUE(client.PeekUntil({"\"positions\":{\"SHFE.rb2301\""}, &before_stop)) << before_stop;
    ASSERT_TRUE(CheckpointOnFile(*server));
    stopped_pid = server->Pid();
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
  {
    RunFiles files;
    std::string err;
    ASSERT_TRUE(ReadRunFiles(dir_.Path(), stopped_pid, &files, &err)) << err;
    EXPECT_EQ(CountMsg(files.log, "cleanup finished"), 1u);
  }

  std::string after_restart;
  std::string before_kill;
  {
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(&after_restart));
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\"", "\"deposit\":1000000"},
                                 &after_restart))
        << after_restart;
    EXPECT_EQ(LastNumber(after_restart, "balance"), LastNumber(before_stop, "balance"));
    EXPECT_EQ(LastNumber(after_restart, "margin"), LastNumber(before_stop, "margin"));
    EXPECT_EQ(NoticesOf(before_stop, "o1"), (std::vector<std::string>{"下单成功", "成交,SHFE.rb2301,4000,1手,买"}))
        << before_stop;
    EXPECT_TRUE(NoticesOf(after_restart, "o1").empty()) << after_restart;
    // The transfer log the client was shown comes back too.
    client.Send(R"({"aid":"qry_transfer_serial"})");
    ASSERT_TRUE(client.PeekUntil({"\"bank_account\":\"模拟银行\""}, &after_restart)) << after_restart;
    // Messages that carry the journal's marker texts: logged as the client sent them, never
    // taken for the server's own records.
    for (const std::string& hostile : HostileMessages()) client.Send(hostile);
    client.InsertOrder("r1", 3900);
    client.InsertOrder("o2");
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o2\"", "\"exchange_trade_id\""}, &before_kill)) << before_kill;
    EXPECT_EQ(NoticesOf(before_kill, "r1"), std::vector<std::string>{"下单成功"}) << before_kill;
    EXPECT_EQ(NoticesOf(before_kill, "o2"), (std::vector<std::string>{"下单成功", "成交,SHFE.rb2301,4000,1手,买"}))
        << before_kill;
    ASSERT_TRUE(CheckpointOnFile(*server));
    // The fill notice is with the client: the server dies without any clean-up.
    server->Signal(SIGKILL);
    server->Wait();
  }

  std::string after_kill;
  auto server = Start();
  Client client;
  ASSERT_TRUE(client.Open(socket_));
  for (const std::string& hostile : HostileMessages()) client.Send(hostile);
  ASSERT_TRUE(client.LogIn(&after_kill));
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"order_id\":\"o2\"", "\"deposit\":1000000"}, &after_kill))
      << after_kill;
  // Two trades: one per order, each told once after the restart.
  const std::regex trade_re("\"exchange_trade_id\":\"([^\"]+)\"");
  std::set<std::string> trades;
  for (auto it = std::sregex_iterator(after_kill.begin(), after_kill.end(), trade_re); it != std::sregex_iterator();
       ++it) {
    trades.insert((*it)[1]);
  }
  EXPECT_EQ(trades.size(), 2u) << after_kill;
  // Restored, not told again; the resting order is told its cancel, once.
  EXPECT_NE(after_kill.find("\"r1\":{"), std::string::npos) << after_kill;
  for (const char* id : {"o1", "o2", "r1"}) EXPECT_TRUE(NoticesOf(after_kill, id).empty()) << id << after_kill;
  client.Send(R"({"aid":"cancel_order","user_id":"u1","order_id":"r1"})");
  ASSERT_TRUE(client.PeekUntil({"撤单成功"}, &after_kill)) << after_kill;
  EXPECT_EQ(NoticesOf(after_kill, "r1"), std::vector<std::string>{"撤单成功"}) << after_kill;
  // The account holds both lots: twice the margin and commission of the first one.
  auto number = [](const std::string& text, const std::string& key) { return std::stod(LastNumber(text, key)); };
  EXPECT_DOUBLE_EQ(number(after_kill, "margin"), 2 * number(before_stop, "margin")) << after_kill;
  EXPECT_DOUBLE_EQ(number(after_kill, "commission"), 2 * number(before_stop, "commission")) << after_kill;
  EXPECT_DOUBLE_EQ(number(after_kill, "deposit"), 1000000);
  client.Send(R"({"aid":"qry_transfer_serial"})");
  EXPECT_TRUE(client.PeekUntil({"\"bank_account\":\"模拟银行\""}, &after_kill)) << after_kill;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
}

// A clean stop leaves the run's log whole, compressed or not: three runs on the same data, each
// a deposit and a filled order and then SIGTERM, and each run's log holds its clean-up's first
// and last record and the log copy of every record of its journal.
TEST_P(TradingSession, EveryRunsLogHoldsAllItLoggedUpToItsCleanStop) {
  std::vector<pid_t> runs;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto server = Start();
    Client client;
    std::string told;
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(&told));
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    ASSERT_TRUE(client.PeekUntil({"\"deposit\":" + std::to_string(run) + "000000"}, &told)) << told;
    const std::string order_id = "o" + std::to_string(run);
    client.InsertOrder(order_id);
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"" + order_id + "\"", "\"exchange_trade_id\""}, &told)) << told;
    ASSERT_TRUE(CheckpointOnFile(*server));
    runs.push_back(server->Pid());
    server->Signal(SIGTERM);
    ASSERT_EQ(server->Wait(), 0) << server->Output();
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    RunFiles files;
    std::string err;
    ASSERT_TRUE(ReadRunFiles(dir_.Path(), runs[i], &files, &err)) << err;
    EXPECT_EQ(CountMsg(files.log, "cleanup start"), 1u);
    EXPECT_EQ(CountMsg(files.log, "cleanup finished"), 1u);
    const std::multiset<std::string> logged(files.log.begin(), files.log.end());
    size_t records = 0;
    for (const std::string& line : files.journal) {
      if (ClassifyLine(line).kind == LineKind::kUnitEnd) continue;
      ++records;
      EXPECT_EQ(logged.count(line), 1u) << "journal record not in the log: " << line;
    }
    EXPECT_GT(records, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainCompressedAndCheckpointedLogs, TradingSession,
                         ::testing::Values(kPlain, kCompressed, kCheckpoints));

// A client that streams orders must not keep a stopping server alive: after SIGTERM the server
// stops reading it and ends, while the client is still sending.
class StopWhileStreaming : public TradingSession {};

TEST_P(StopWhileStreaming, SigtermEndsTheServerWhileAClientKeepsSending) {
  auto server = Start();
  Client client;
  ASSERT_TRUE(client.Open(socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn(&told));
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<long> sent{0};
  std::thread streaming([&] {
    for (long i = 0; !stop; ++i) {
      const std::string text = R"({"aid":"insert_order","user_id":"u1","order_id":"s)" + std::to_string(i) +
                               R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN",)"
                               R"("volume":1,"price_type":"LIMIT","limit_price":4000,"volume_condition":"ANY",)"
                               R"("time_condition":"GFD"})";
      if (!client.TrySend(text)) break;
      ++sent;
    }
    ended = true;
  });
  // A stream the server cut short fails here with the server's output, not at the suite's timeout.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (sent < 200 && !ended && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  const long sent_before_stop = sent;
  server->Signal(SIGTERM);
  const int status = server->Wait();
  stop = true;
  if (status == -2) {  // still running: end it, or the client could block on a full socket
    server->Signal(SIGKILL);
    server->Wait();
  }
  streaming.join();
  EXPECT_GE(sent_before_stop, 200) << "the stream ended before the stop\n" << server->Output();
  EXPECT_EQ(status, 0) << "the server must end while the client streams\n" << server->Output();
}

INSTANTIATE_TEST_SUITE_P(PlainLogs, StopWhileStreaming, ::testing::Values(kPlain));

// Restarts that cannot restore the day as it was told.
class StartupRefusal : public TradingSession {
 protected:
  // A deposit and a filled order told to the client; then kill -9. Returns what it was told.
  std::string TradeAndKill() {
    std::string told;
    auto server = Start();
    Client client;
    EXPECT_TRUE(client.Open(socket_));
    EXPECT_TRUE(client.LogIn(&told));
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    EXPECT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;
    client.InsertOrder("o1");
    EXPECT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\"", "\"positions\":{\"SHFE.rb2301\""},
                                 &told))
        << told;
    server->Signal(SIGKILL);
    server->Wait();
    return told;
  }
  // Sets the stored table aside (every statement on it fails) or puts it back.
  void SetAside(const std::string& table, bool aside) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.Path() / "lm.db").c_str(), &db), SQLITE_OK);
    const std::string from = aside ? table : table + "Aside";
    const std::string to = aside ? table + "Aside" : table;
    const std::string sql = "ALTER TABLE \"" + from + "\" RENAME TO \"" + to + "\"";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // After the kill: the client is shown the deposit and the fill it was told, once each.
  void ExpectRestored(const std::string& told) {
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Open(socket_));
    std::string shown;
    ASSERT_TRUE(client.LogIn(&shown));
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\"", "\"deposit\":1000000"}, &shown))
        << shown;
    EXPECT_EQ(LastNumber(shown, "balance"), LastNumber(told, "balance")) << shown;
    EXPECT_EQ(LastNumber(shown, "available"), LastNumber(told, "available")) << shown;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
};

// The database refuses the day's transfer rows at a restart (the table set aside while the server
// is down): the start-up ends at once, non-zero and with the reason, before any client is served,
// instead of trading with funds that lack the deposit. The next restart shows what was told.
TEST_P(StartupRefusal, ARestartThatCannotReadTheTransfersEndsAndTheNextRestoresThem) {
  const std::string told = TradeAndKill();
  SetAside("TransferRecord", true);
  {
    RunningServer server({"--config", config_.string()}, dir_.Path());
    const bool served = server.WaitFor("init success, running\n");
    if (served) server.Signal(SIGKILL);
    EXPECT_FALSE(served) << server.Output();
    EXPECT_EQ(server.Wait(), served ? -1 : 1) << server.Output();
    EXPECT_NE(server.Output().find("转账记录读取失败"), std::string::npos) << server.Output();
  }
  SetAside("TransferRecord", false);
  ExpectRestored(told);
}

// Every other start-up read the day depends on, refused by the database (its table set aside
// while the server is down): the roles, groups, users and traders, the day's logged numbers of
// orders and trades (given to clients, they must not be given again), the broker paths' key
// relations, and what every order is checked and charged by: the risk rules and the cooldown of
// their notices, the groups' rates and trade modes, the message channels, the backend accounts,
// the self-trade rule, the request-rate limits and the kept position details; and what clients
// set on the day's orders and accounts (order memos, account tags). Each ends the
// start at once, non-zero and with the reason, before any client is served; with the table back
// the next start shows what was told.
TEST_P(StartupRefusal, ARestartThatCannotReadWhatTheDayNeedsEndsAndTheNextRestoresIt) {
  const std::string told = TradeAndKill();
  struct Case {
    const char* table;
    const char* reason;
  };
  const Case cases[] = {
      {"Role", "角色读取失败"},
      {"Group", "用户组读取失败"},
      {"User", "用户读取失败"},
      {"Trader", "交易账户读取失败"},
      {"OrderLog", "委托成交序号读取失败"},
      {"TradeLog", "委托成交序号读取失败"},
      {"ProxyOrderKeyRelation", "委托关联读取失败 (ProxyOrderKeyRelation)"},
      {"RealExecOrderKeyRelation", "委托关联读取失败 (RealExecOrderKeyRelation)"},
      {"RiskControlRule", "风控规则读取失败"},
      {"Message", "风控消息读取失败"},
      {"RateConfig", "用户组费率读取失败"},
      {"TradeModeConfig", "交易模式读取失败"},
      {"Channel", "消息频道读取失败"},
      {"BackendAccount", "后端账户读取失败"},
      {"SelfTradeRule", "自成交规则读取失败"},
      {"RateLimit", "流控参数读取失败"},
      {"PositionDetailInfo", "持仓明细读取失败"},
      {"DbTag", "用户标签读取失败"},
      {"DbLmMemo", "委托备注读取失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    SetAside(c.table, true);
    {
      RunningServer server({"--config", config_.string()}, dir_.Path());
      const bool served = server.WaitFor("init success, running\n");
      if (served) server.Signal(SIGKILL);
      EXPECT_FALSE(served) << server.Output();
      EXPECT_EQ(server.Wait(), served ? -1 : 1) << server.Output();
      EXPECT_NE(server.Output().find(std::string("启动失败: ") + c.reason), std::string::npos) << server.Output();
    }
    SetAside(c.table, false);
  }
  ExpectRestored(told);
}

// A start that fails at one of its last steps fails before it is up: its journal holds no ready
// marker, so that a restart never replays it. The admin API's listener (another process holds
// its port) fails before the client listener was ever opened (the socket file was never made,
// not even for a moment); the client listener (a file that is no socket where its socket goes)
// fails the start rather than leave a run nobody can reach. With the way clear the next start
// shows what was told.
TEST_P(StartupRefusal, AStartThatFailsAtItsLastStepsIsNeverReadyAndTakesNoClient) {
  const std::string told = TradeAndKill();
  // Runs a start that must fail with reason; returns its pid.
  auto failed_start = [&](const std::string& reason) {
    RunningServer server({"--config", config_.string()}, dir_.Path());
    const pid_t pid = server.Pid();
    const bool served = server.WaitFor("init success, running\n");
    if (served) server.Signal(SIGKILL);
    EXPECT_FALSE(served) << server.Output();
    EXPECT_EQ(server.Wait(), served ? -1 : 1) << server.Output();
    EXPECT_NE(server.Output().find(reason), std::string::npos) << server.Output();
    return pid;
  };
  auto expect_never_ready = [&](pid_t failed) {
    RunFiles files;
    std::string err;
    ASSERT_TRUE(ReadRunFiles(dir_.Path(), failed, &files, &err)) << err;
    EXPECT_TRUE(std::none_of(files.journal.begin(), files.journal.end(),
                             [](const std::string& line) { return ClassifyLine(line).kind == LineKind::kDayReady; }))
        << "the failed start wrote its ready marker";
  };
  {
    SCOPED_TRACE("the admin API's port is taken");
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ConfigValues taken = values_;
    taken["admin_port"] = std::to_string(ntohs(address.sin_port));
    WriteConfig(dir_.Path(), taken);
    const int created = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(created, 0);
    ASSERT_GE(inotify_add_watch(created, socket_.parent_path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const pid_t failed = failed_start("admin api failed to start");
    std::vector<std::string> made;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; (n = read(created, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) made.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(created);
    close(holder);
    EXPECT_EQ(std::count(made.begin(), made.end(), socket_.filename().string()), 0)
        << "the failed start opened the client listener";
    expect_never_ready(failed);
    WriteConfig(dir_.Path(), values_);
  }
  {
    SCOPED_TRACE("the client listener's socket path holds a file");
    std::error_code ec;
    fs::remove(socket_, ec);
    { std::ofstream(socket_) << "not a socket\n"; }
    expect_never_ready(failed_start("启动失败: 客户端监听失败"));
    fs::remove(socket_, ec);
  }
  ExpectRestored(told);
}

// A stop (SIGTERM) that comes during a start ends the start at its next step: the server never
// serves and ends cleanly, and what it wrote on the way is whole, so that the next start restores
// the day as it was told and the day's history rows are there once each. The start is held at its
// first write (the schema's upgrade) by another connection's write transaction, let go only once
// the signal is sent.
TEST_P(StartupRefusal, AStopDuringAStartEndsItAndTheNextStartRestoresTheDay) {
  const std::string told = TradeAndKill();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.Path() / "lm.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
  {
    RunningServer server({"--config", config_.string()}, dir_.Path());
    // Its log says when it opened the database (the step before the upgrade's write).
    const std::string of_run = "-" + std::to_string(server.Pid()) + ".log";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool at_database = false;
    while (!at_database && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      for (const auto& path : FilesBelow(dir_.Path() / "logs")) {
        if (!path.string().ends_with(of_run)) continue;
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        at_database = text.find("\"msg\":\"open db file\"") != std::string::npos;
      }
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(at_database) << server.Output();
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    EXPECT_EQ(server.Output().find("init success, running"), std::string::npos) << server.Output();
  }
  sqlite3_close(holder);
  EXPECT_EQ(CountLogs(dir_.Path(), "start-up stopped, the run ends"), 1u);
  ExpectRestored(told);
  EXPECT_EQ(SqliteCount(dir_.Path() / "lm.db", "SELECT count(*) FROM [TradeLog]"), 1);
  EXPECT_EQ(SqliteCount(dir_.Path() / "lm.db", "SELECT count(DISTINCT order_id) FROM [OrderLog]"), 1);
}

// A restart in the other system mode ("kdp") on a day whose newest run served "lm": its state
// holds every trader and counts transfers by the "lm" rule, so the relay server leaves the day
// alone (not initialised, the reason logged and alerted) instead of trading on it. The next
// start in "lm" mode shows the client what it was told.
TEST_P(StartupRefusal, ARestartInAnotherSystemModeLeavesTheDayToTheOperator) {
  const std::string told = TradeAndKill();
  ConfigValues relay = values_;
  relay["system_mode"] = Quoted("kdp");
  WriteConfig(dir_.Path(), relay);
  {
    RunningServer server({"--config", config_.string()}, dir_.Path());
    ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
  }
  size_t refusals = 0;
  for (const auto& line : LogLines(dir_.Path())) {
    refusals += line.find("\"front core stays NOT_INITED\"") != std::string::npos &&
                line.find("的交易日志由 lm 模式写入") != std::string::npos;
  }
  EXPECT_EQ(refusals, 1u);
  WriteConfig(dir_.Path(), values_);
  ExpectRestored(told);
}

INSTANTIATE_TEST_SUITE_P(PlainLogs, StartupRefusal, ::testing::Values(kPlain));

}  // namespace
}  // namespace lm::server_test
