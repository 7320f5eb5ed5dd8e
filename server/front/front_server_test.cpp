// The listener over real sockets: a blocking Beast client on a thread of its own, the server's
// io_context and 10 ms tick on the test thread (the thread that owns the front core).
#include "front/front_server.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base_test_wait.h"
#include "front/front_server_test_client.h"
#include "front/front_session_test_fixture.h"
#include "users/trader_login_record_writer.h"

namespace lm {
namespace {

namespace asio = boost::asio;
using front_test::SessionTest;
using front_test::WsClient;
using namespace std::chrono_literals;

class ServerTest : public SessionTest {
 protected:
  // A listener with the given address (TCP on a free port of 127.0.0.1 by default).
  std::unique_ptr<FrontServer> Start(FrontServerOptions options = Loopback()) {
    return std::make_unique<FrontServer>(&io_, core_, trade_, users_, backend_, nullptr, std::move(options), logger_);
  }
  static FrontServerOptions Loopback() {
    FrontServerOptions options;
    options.ip = "127.0.0.1";
    return options;
  }
  // Runs the server (io and ticks) on this thread until client returns.
  void Drive(FrontServer& server, std::function<void()> client) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      client();
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + hwlib::test::kPatience;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(10ms);
      server.RunOnce();
      server.ReleaseOutput();
    }
    t.join();
  }
  // u1 logs in (what it is told into *on_login), sends order c1 and peeks until its accounts
  // come (into *on_peek).
  static void LogInOrderAndPeek(WsClient<asio::ip::tcp>& client, std::vector<std::string>* on_login,
                                std::vector<std::string>* on_peek) {
    client.Send(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
    *on_login = client.ReadUntil("\"trade_more_data\"");
    client.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"c1","exchange_id":"SHFE",)"
                R"("instrument_id":"cu2501","direction":"BUY","offset":"OPEN","volume":1,)"
                R"("price_type":"LIMIT","limit_price":71230})");
    client.Send(R"({"aid":"peek_message"})");
    client.Send(R"({"aid":"qry_account_info"})");
    *on_peek = client.ReadUntil("\"accounts\"");
  }
  // Runs the io until cond holds (or a loaded machine's patience is over).
  bool RunUntil(std::function<bool()> cond) {
    const auto deadline = std::chrono::steady_clock::now() + hwlib::test::kPatience;
    while (!cond() && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(10ms);
    }
    return cond();
  }

  asio::io_context io_;
};

TEST_F(ServerTest, ClientsConnectLogInTradeAndLeave) {
  auto server = Start();
  ASSERT_TRUE(server->IsListening());
  const uint16_t port = server->LocalPort();
  ASSERT_NE(port, 0);

  std::vector<std::string> on_connect, on_login, on_peek;
  std::atomic<size_t> pre_inserts_seen{0};
  trade_->on_pre_insert = [&] { ++pre_inserts_seen; };
  Drive(*server, [&] {
    WsClient<asio::ip::tcp> client;
    if (!client.Open({asio::ip::make_address("127.0.0.1"), port})) return;
    on_connect = client.ReadUntil("rtn_brokers");
    LogInOrderAndPeek(client, &on_login, &on_peek);
    // A pre-insert query goes to the trade core at the next tick.
    client.Send(R"({"aid":"pre_insert_order","user_id":"u1","order_id":"p1","exchange_id":"SHFE",)"
                R"("instrument_id":"cu2501","direction":"BUY"})");
    hwlib::test::WaitUntil([&] { return pre_inserts_seen.load() != 0; });
    client.Close();
  });
  ASSERT_EQ(on_connect.size(), 1u);
  EXPECT_NE(on_connect[0].find("模拟组"), std::string::npos);
  ASSERT_EQ(on_login.size(), 3u);
  EXPECT_NE(on_login[0].find("\"error_code\":1010"), std::string::npos);
  EXPECT_NE(on_login[1].find("\"session\""), std::string::npos);
  ASSERT_EQ(trade_->orders.size(), 1u);
  EXPECT_EQ(trade_->orders[0].order_id, "c1");
  // The password was checked off this thread, the login record stored at a tick.
  EXPECT_EQ(trade_->verdicts.size(), 1u);
  EXPECT_TRUE(RunUntil([&] {
    server->RunOnce();
    return db_->Select<TraderLoginRecords>(Where(), nullptr).size() == 1u;
  }));
  EXPECT_EQ(trade_->orders[0].volume, 1);
  EXPECT_FALSE(on_peek.empty());
  ASSERT_EQ(trade_->pre_inserts.size(), 1u);
  EXPECT_EQ(trade_->pre_inserts[0].order_id, "p1");

  // The close drops the session, which unregisters from the trade core.
  EXPECT_TRUE(RunUntil([&] { return server->SessionCount() == 0; }));
  EXPECT_EQ(trade_->unregistered, 1);
}

// With a login record writer, the trading thread hands the records over and waits on no
// database: a login while the writer's database does not answer is answered, the session trades
// on, and the record is stored once the database answers.
TEST_F(ServerTest, ALoginWhileTheDatabaseDoesNotAnswerIsAnsweredAndItsRecordStoredLater) {
  std::mutex mu;
  std::condition_variable cv;
  bool answers = false;
  TraderLoginRecordWriterOptions writer_options;
  const std::string file = (dir_ / "lm.db").string();
  writer_options.open = [&, file](jotlog::Logger& logger, std::string* err) -> std::shared_ptr<DBAccess> {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return answers; });  // a database that does not answer until told
    return DBAccess::UseSqlite(file, logger, err);
  };
  auto writer = TraderLoginRecordWriter::Create(std::move(writer_options), logger_);
  FrontServerOptions options = Loopback();
  options.login_record_writer = writer;
  auto server = Start(std::move(options));
  ASSERT_TRUE(server->IsListening());
  const uint16_t port = server->LocalPort();
  std::vector<std::string> on_login, on_peek;
  Drive(*server, [&] {
    WsClient<asio::ip::tcp> client;
    if (!client.Open({asio::ip::make_address("127.0.0.1"), port})) return;
    client.ReadUntil("rtn_brokers");
    LogInOrderAndPeek(client, &on_login, &on_peek);
    client.Close();
  });
  // Every check up to the database's answer lets the test go on: the writer waits on this frame.
  EXPECT_EQ(on_login.size(), 3u);
  EXPECT_TRUE(on_login.size() > 1 && on_login[1].find("\"session\"") != std::string::npos);
  EXPECT_FALSE(on_peek.empty());
  EXPECT_EQ(trade_->orders.size(), 1u);
  EXPECT_TRUE(RunUntil([&] {
    server->RunOnce();
    return writer->Pending() == 1u;
  }));
  EXPECT_TRUE(db_->Select<TraderLoginRecords>(Where(), nullptr).empty());
  {
    std::lock_guard<std::mutex> lock(mu);
    answers = true;
  }
  cv.notify_all();
  EXPECT_TRUE(RunUntil([&] { return writer->Pending() == 0u; }));
  writer->Stop();
  const auto rows = db_->Select<TraderLoginRecords>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].user_key, "u1");
}

// The texts of a turn are written and sent on the output lanes: with many sessions each
// ordering at once, every session still hears of its own order, the order's notice before the
// data diff that carries it, and of no other session's order.
TEST_F(ServerTest, ManySessionsOrderingAtOnceEachHearTheirAnswersInOrder) {
  constexpr int kSessions = 24;
  for (int i = 0; i < kSessions; ++i) AddTrader("m" + std::to_string(i), sim_group_->id);
  // The trade core takes each order into the front core in one commit, as the real one does.
  trade_->on_order = [&](const hwlib::future::InsertOrder& order) {
    core_->BeginInputs();
    Order(std::string(order.user_key), std::string(order.order_id), front_test::OrderStatus::ALIVE, 1, 1,
          "E" + std::string(order.order_id));
    core_->EndInputs();
  };
  auto server = Start();
  ASSERT_TRUE(server->IsListening());
  const uint16_t port = server->LocalPort();
  std::vector<std::vector<std::string>> heard(kSessions);
  std::vector<int> logged_in(kSessions, 0);
  Drive(*server, [&] {
    std::vector<std::unique_ptr<WsClient<asio::ip::tcp>>> clients;
    for (int i = 0; i < kSessions; ++i) {
      clients.push_back(std::make_unique<WsClient<asio::ip::tcp>>());
      if (!clients.back()->Open({asio::ip::make_address("127.0.0.1"), port})) return;
      clients.back()->Send(R"({"aid":"req_login","bid":"模拟组","user_name":"m)" + std::to_string(i) +
                           R"(","password":"Front123"})");
    }
    for (int i = 0; i < kSessions; ++i) {
      logged_in[i] = !clients[i]->ReadUntil("\"trade_more_data\"").empty();
    }
    // Every order first, then every peek: the orders' turns overlap across the sessions.
    for (int i = 0; i < kSessions; ++i) {
      const std::string user = "m" + std::to_string(i);
      clients[i]->Send(R"({"aid":"insert_order","user_id":")" + user + R"(","order_id":"o)" + std::to_string(i) +
                       R"(","exchange_id":"SHFE","instrument_id":"cu2501","direction":"BUY","offset":"OPEN",)"
                       R"("volume":1,"price_type":"LIMIT","limit_price":71230})");
    }
    for (int i = 0; i < kSessions; ++i) clients[i]->Send(R"({"aid":"peek_message"})");
    for (int i = 0; i < kSessions; ++i) {
      heard[i] = clients[i]->ReadUntil("\"orders\":{\"o" + std::to_string(i) + "\"");
      clients[i]->Close();
    }
  });
  ASSERT_EQ(trade_->orders.size(), static_cast<size_t>(kSessions));
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE("session " + std::to_string(i));
    ASSERT_TRUE(logged_in[i]);
    const std::string mine = "\"order_id\":\"o" + std::to_string(i) + "\"";
    int notice_at = -1;
    int diff_at = -1;
    for (size_t m = 0; m < heard[i].size(); ++m) {
      const std::string& text = heard[i][m];
      for (int other = 0; other < kSessions; ++other) {
        if (other == i) continue;
        EXPECT_EQ(text.find("\"order_id\":\"o" + std::to_string(other) + "\""), std::string::npos);
      }
      if (text.find("下单成功") != std::string::npos && text.find(mine) != std::string::npos) {
        notice_at = static_cast<int>(m);
      }
      if (text.find("\"orders\":{\"o" + std::to_string(i) + "\"") != std::string::npos) diff_at = static_cast<int>(m);
    }
    EXPECT_GE(notice_at, 0);
    EXPECT_GT(diff_at, notice_at);
  }
}

TEST_F(ServerTest, AnEmptyTradeAddressListensOnLoopbackOnly) {
  auto server = Start(FrontServerOptions());
  ASSERT_TRUE(server->IsListening());
  const uint16_t port = server->LocalPort();
  ASSERT_NE(port, 0);
  bool on_loopback = false;
  bool on_other = true;
  Drive(*server, [&] {
    WsClient<asio::ip::tcp> client;
    on_loopback = client.Open({asio::ip::make_address("127.0.0.1"), port});
    // Another address of this host (a listener on every address would take it).
    asio::io_context io;
    asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({asio::ip::make_address("127.0.0.2"), port}, ec);
    on_other = !ec;
    if (on_loopback) client.Close();
  });
  EXPECT_TRUE(on_loopback);
  EXPECT_FALSE(on_other);
}

TEST_F(ServerTest, UnixSocketWinsOverTheTcpAddress) {
  const auto path = dir_ / "trade.sock";
  FrontServerOptions options = Loopback();
  options.unix_socket_path = path.string();
  auto server = Start(options);
  ASSERT_TRUE(server->IsListening());
  EXPECT_EQ(server->LocalPort(), 0);
  EXPECT_TRUE(std::filesystem::is_socket(path));

  std::vector<std::string> on_connect;
  Drive(*server, [&] {
    WsClient<asio::local::stream_protocol> client;
    if (!client.Open(asio::local::stream_protocol::endpoint(path.string()))) return;
    on_connect = client.ReadUntil("rtn_brokers");
    // A session that never logs in leaves without touching the trade core.
    client.Close();
  });
  ASSERT_EQ(on_connect.size(), 1u);
  EXPECT_TRUE(RunUntil([&] { return server->SessionCount() == 0; }));
  EXPECT_EQ(trade_->unregistered, 0);
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lm
