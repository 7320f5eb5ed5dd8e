// Clients of the real lm_server over loopback TCP, some of them hostile: oversized and
// flooding messages before login and too many connections from one address close only their
// own sessions; generated order ids never repeat for a client that reconnects; many sessions
// ordering at once each get every answer, in order; orders over the queue's bound are refused at
// once.
#include <signal.h>

#include <map>
#include <memory>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db_tables/user_tables.h"
#include "foundation/bcrypt.h"
#include "jotlog/jotlog.h"
#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

using namespace std::chrono_literals;

class ClientsTest : public ::testing::Test {
 protected:
  void Start(int traders, const ConfigValues& values = {}) {
    std::string err;
    std::filesystem::path config;
    ASSERT_TRUE(PrepareSimServer(dir_.Path(), traders, values, &config, &port_, &err)) << err;
    server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config.string()}, dir_.Path());
    ASSERT_TRUE(server_->WaitFor("init success, running\n")) << server_->Output();
  }
  void TearDown() override {
    if (!server_) return;
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(), 0) << server_->Output();
  }
  // Whether a logged-in client still gets its order filled.
  bool Serves(TcpClient& client, const std::string& user, const std::string& id) {
    client.Send(FillingOrder(user, id, true));
    return client.ReadUntil("\"order_id\":\"" + id + "\"");
  }

  ScratchDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(ClientsTest, HostileClientsBeforeLoginCloseOnlyTheirOwnSessions) {
  Start(1, {{"trade_max_connections_per_ip", "6"}});
  TcpClient good;
  ASSERT_TRUE(good.Open(port_));
  ASSERT_TRUE(good.LogIn("t0"));
  ASSERT_TRUE(good.Deposit("1000000"));

  // A message over 64 KiB before login: the session is closed, its text is not logged.
  {
    TcpClient big;
    ASSERT_TRUE(big.Open(port_));
    ASSERT_TRUE(big.ReadUntil("rtn_brokers"));
    big.Send(R"({"aid":"req_login","user_name":"t0","password":"Front123","pad":")" + std::string(70000, 'Q') +
             "QUIRK\"}");
    EXPECT_FALSE(big.Read());
    EXPECT_TRUE(big.Closed());
  }
  EXPECT_TRUE(Serves(good, "t0", "g1"));

  // A flood of requests before login: closed before the flood ends.
  {
    TcpClient flood;
    ASSERT_TRUE(flood.Open(port_));
    for (int i = 0; i < 500; ++i) {
      if (!flood.Send(R"({"aid":"req_login","user_name":"nobody","password":"x"})")) break;
    }
    bool closed = false;
    for (int i = 0; i < 600 && !closed; ++i) closed = !flood.Read();
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(Serves(good, "t0", "g2"));

  // Connections from one address past the cap are closed before their handshake; the good
  // client is one of the six.
  {
    std::vector<std::unique_ptr<TcpClient>> many;
    int opened = 0;
    for (int i = 0; i < 10; ++i) {
      auto c = std::make_unique<TcpClient>(1000ms);
      if (c->Open(port_)) ++opened;
      many.push_back(std::move(c));
    }
    EXPECT_EQ(opened, 5);
    EXPECT_TRUE(Serves(good, "t0", "g3"));
  }
  // Their places are free again once they left.
  EXPECT_TRUE(hwlib::test::WaitUntil([&] {
    TcpClient again;
    return again.Open(port_) && again.ReadUntil("rtn_brokers");
  }, hwlib::test::kPatience, 100ms));

  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Output();
  server_.reset();
  bool size_logged = false;
  for (const auto& line : LogLines(dir_.Path())) {
    EXPECT_EQ(line.find("QUIRK"), std::string::npos) << line.substr(0, 300);
    size_logged = size_logged || line.find("message too large before login") != std::string::npos ||
                  line.find("inbound message over its limit") != std::string::npos;
  }
  EXPECT_TRUE(size_logged);
}

TEST_F(ClientsTest, GeneratedOrderIdsNeverRepeatForAReconnectingClient) {
  Start(1);
  std::set<std::string> ids;
  const std::regex id_re("\"order_id\":\"(KDP\\.[0-9]+\\.[0-9]+)\"");
  for (int round = 0; round < 6; ++round) {
    TcpClient client;
    ASSERT_TRUE(client.Open(port_));
    ASSERT_TRUE(client.LogIn("t0"));
    if (round == 0) {
      ASSERT_TRUE(client.Deposit("10000000"));
    }
    // Without order ids: the server generates them.
    std::string told;
    for (int i = 0; i < 3; ++i) client.Send(FillingOrder("t0", "", true));
    std::set<std::string> this_round;
    while (this_round.size() < 3) {
      auto m = client.Read();
      ASSERT_TRUE(m) << told;
      told += *m + "\n";
      for (auto it = std::sregex_iterator(m->begin(), m->end(), id_re); it != std::sregex_iterator(); ++it) {
        this_round.insert((*it)[1]);
      }
    }
    EXPECT_EQ(told.find("报单重复"), std::string::npos) << told;
    ids.insert(this_round.begin(), this_round.end());
  }
  EXPECT_EQ(ids.size(), 18u);
}

TEST_F(ClientsTest, ManySessionsOrderingAtOnceGetEveryAnswerInOrder) {
  constexpr int kSessions = 12;
  constexpr int kOrders = 25;
  Start(kSessions);
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int s = 0; s < kSessions; ++s) {
    clients.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(clients.back()->Open(port_));
    ASSERT_TRUE(clients.back()->LogIn(TraderName(s)));
    ASSERT_TRUE(clients.back()->Deposit("10000000"));
  }
  // Everybody sends everything before anybody reads.
  for (int n = 0; n < kOrders; ++n) {
    for (int s = 0; s < kSessions; ++s) {
      clients[s]->Send(FillingOrder(TraderName(s), "o" + std::to_string(n), n % 2 == 0));
    }
  }
  // The first notice naming each order, in the order the notices came.
  const std::regex id_re("\"order_id\":\"(o[0-9]+)\"");
  for (int s = 0; s < kSessions; ++s) {
    std::vector<std::string> order;
    std::set<std::string> seen;
    while (order.size() < kOrders) {
      auto m = clients[s]->Read();
      ASSERT_TRUE(m) << "session " << s << " got " << order.size() << " answers";
      for (auto it = std::sregex_iterator(m->begin(), m->end(), id_re); it != std::sregex_iterator(); ++it) {
        if (seen.insert((*it)[1]).second) order.push_back((*it)[1]);
      }
    }
    for (int n = 0; n < kOrders; ++n) EXPECT_EQ(order[n], "o" + std::to_string(n)) << "session " << s;
  }
}

// Orders faster than the trading thread takes them: over the queue's bound (2 here) they are
// refused at once as the server being busy, every order gets exactly one first answer in the
// order sent, and the server goes on serving.
TEST_F(ClientsTest, AnOverloadedServerRefusesOrdersAtOnceAndAnswersEachInOrder) {
  constexpr int kSessions = 4;
  constexpr int kOrders = 60;
  Start(kSessions, {{"trade_max_queued_orders", "2"}});
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int s = 0; s < kSessions; ++s) {
    clients.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(clients.back()->Open(port_));
    ASSERT_TRUE(clients.back()->LogIn(TraderName(s)));
    ASSERT_TRUE(clients.back()->Deposit("10000000"));
  }
  // Each session's orders in one burst, all sessions before anybody reads. Only buys: an
  // order refused must not leave a later close without its position.
  for (int s = 0; s < kSessions; ++s) {
    for (int n = 0; n < kOrders; ++n) clients[s]->Send(FillingOrder(TraderName(s), "o" + std::to_string(n), true));
  }
  const std::string busy = "下单失败, 原因:服务器繁忙, 请稍后再试";
  const std::regex id_re("\"order_id\":\"(o[0-9]+)\"");
  int refused = 0;
  for (int s = 0; s < kSessions; ++s) {
    // Each order's first answer: its id, or the refusal (which names none).
    std::vector<std::string> answers;
    std::set<std::string> seen;
    while (answers.size() < kOrders) {
      auto m = clients[s]->Read();
      ASSERT_TRUE(m) << "session " << s << " got " << answers.size() << " answers";
      if (m->find(busy) != std::string::npos) {
        answers.push_back("busy");
        continue;
      }
      for (auto it = std::sregex_iterator(m->begin(), m->end(), id_re); it != std::sregex_iterator(); ++it) {
        if (seen.insert((*it)[1]).second) answers.push_back((*it)[1]);
      }
    }
    for (int n = 0; n < kOrders; ++n) {
      const std::string id = "o" + std::to_string(n);
      EXPECT_TRUE(answers[n] == id || answers[n] == "busy") << "session " << s << " answer " << n << ": " << answers[n];
      refused += answers[n] == "busy";
    }
  }
  // A burst of 60 in one go cannot all pass a bound of 2 (the trading thread would have to
  // take each before the next is read off the socket).
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, kSessions * kOrders);
  EXPECT_TRUE(Serves(*clients[0], TraderName(0), "after"));
}

// Relay ("kdp") mode: a first login registers the trader with its password, hashed off the
// trading thread. First logins of several names at once all get in; two first logins of one
// new name with different passwords at once register one of them, the other is refused; later
// logins need that password; the stored hashes of the trader and its user are the password's.
TEST_F(ClientsTest, RelayModeFirstLoginsRegisterTheirPasswords) {
  Start(0, {{"system_mode", Quoted("kdp")}});
  auto login = [](const std::string& user, const std::string& password) {
    return std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + user +
           R"(","password":")" + password + R"("})";
  };
  auto open = [&] {
    auto c = std::make_unique<TcpClient>();
    EXPECT_TRUE(c->Open(port_));
    EXPECT_TRUE(c->ReadUntil("rtn_brokers"));
    return c;
  };
  // The first answer to a login: "ok", "wrong" or what else was said.
  auto answer = [](TcpClient& c) -> std::string {
    std::string seen;
    while (auto m = c.Read()) {
      seen += *m;
      if (m->find("登录成功") != std::string::npos) return "ok";
      if (m->find("用户名或密码错误") != std::string::npos) return "wrong";
    }
    return seen;
  };
  constexpr int kNames = 6;
  std::vector<std::unique_ptr<TcpClient>> firsts;
  for (int i = 0; i < kNames; ++i) firsts.push_back(open());
  for (int i = 0; i < kNames; ++i) firsts[i]->Send(login("k" + std::to_string(i), "Relay-pw" + std::to_string(i)));
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(answer(*firsts[i]), "ok") << "k" << i;

  auto a = open();
  auto b = open();
  a->Send(login("racer", "Racer-pw-a1"));
  b->Send(login("racer", "Racer-pw-b1"));
  const std::string told_a = answer(*a);
  const std::string told_b = answer(*b);
  ASSERT_TRUE((told_a == "ok" && told_b == "wrong") || (told_a == "wrong" && told_b == "ok")) << told_a << " / "
                                                                                              << told_b;
  const std::string kept = told_a == "ok" ? "Racer-pw-a1" : "Racer-pw-b1";
  const std::string lost = told_a == "ok" ? "Racer-pw-b1" : "Racer-pw-a1";

  struct Later {
    std::string user, password, outcome;
  };
  for (const Later& k : {Later{"k0", "Relay-pw0", "ok"}, Later{"k0", "Relay-pw1", "wrong"},
                         Later{"racer", kept, "ok"}, Later{"racer", lost, "wrong"}}) {
    auto c = open();
    c->Send(login(k.user, k.password));
    EXPECT_EQ(answer(*c), k.outcome) << k.user << " " << k.password;
  }

  jotlog::Logger logger;
  std::string err;
  auto db = DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, &err);
  ASSERT_TRUE(db) << err;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "k" + std::to_string(i);
    const std::string password = "Relay-pw" + std::to_string(i);
    auto traders = db->Select<Trader>(Where::Eq("trader_name", name), &err);
    auto users = db->Select<User>(Where::Eq("user_name", name), &err);
    ASSERT_EQ(traders.size(), 1u) << name;
    ASSERT_EQ(users.size(), 1u) << name;
    EXPECT_TRUE(bcrypt::validatePassword(password, traders[0].password)) << name;
    EXPECT_TRUE(bcrypt::validatePassword(password, users[0].password)) << name;
    EXPECT_FALSE(bcrypt::validatePassword("Relay-pw", traders[0].password)) << name;
  }
}

}  // namespace
}  // namespace lm::server_test
