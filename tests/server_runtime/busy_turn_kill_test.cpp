// kill -9 of the real lm_server while several traders' orders are being handled in the same
// loop turns, plain and with compressed logs. After each restart every trader must find all it
// was told before the kill, and no input half applied: an order is filled exactly when its
// trade is there, the position holds one lot per trade, and the account's margin and frozen
// margin match its lots and its resting orders.
#include <signal.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_process.h"
#include "sim_server.h"
#include "told_tree.h"

namespace lm::server_test {
namespace {

constexpr int kTraders = 4;
constexpr int kOrdersPerTrader = 40;

std::string RestingOrder(const std::string& user, const std::string& id) {
  return R"({"aid":"insert_order","user_id":")" + user + R"(","order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":3100,"volume_condition":"ANY","time_condition":"GFD"})";
}

// A trader's orders and trades as told: id -> (status, volume_left); trade id -> order id.
struct Book {
  std::map<std::string, std::pair<std::string, double>> orders;
  std::map<std::string, std::string> trades;
  double volume_long = 0;
  double margin = 0;
  double frozen_margin = 0;
  double deposit = 0;
};

Book BookOf(const Told& told, const std::string& user) {
  Book book;
  const rapidjson::Value& t = told.Of(user);
  if (auto orders = Member(t, "orders"); orders && orders->IsObject()) {
    for (auto& o : orders->GetObject()) {
      book.orders[o.name.GetString()] = {Text(o.value, "status"), Number(o.value, "volume_left")};
    }
  }
  if (auto trades = Member(t, "trades"); trades && trades->IsObject()) {
    for (auto& tr : trades->GetObject()) book.trades[tr.name.GetString()] = Text(tr.value, "order_id");
  }
  if (auto positions = Member(t, "positions"); positions && positions->IsObject()) {
    if (auto rb = Member(*positions, "SHFE.rb2301")) book.volume_long = Number(*rb, "volume_long");
  }
  if (auto accounts = Member(t, "accounts"); accounts && accounts->IsObject()) {
    if (auto cny = Member(*accounts, "CNY")) {
      book.margin = Number(*cny, "margin");
      book.frozen_margin = Number(*cny, "frozen_margin");
      book.deposit = Number(*cny, "deposit");
    }
  }
  return book;
}

class BusyTurnKill : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(PrepareSimServer(dir_.Path(), kTraders, {{"log_compressed", GetParam() ? "true" : "false"}}, &config_,
                                 &port_, &err))
        << err;
  }
  std::unique_ptr<RunningServer> Start() {
    auto server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    EXPECT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
    return server;
  }
  // Logs trader i in and deposits amount; returns what it is told until the deposit shows
  // total (so everything the server held before is in it).
  bool Connect(TcpClient& client, int i, long amount, long total, Told* told) {
    if (!client.Open(port_) || !client.ReadUntil("rtn_brokers")) return false;
    client.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + TraderName(i) +
                R"(","password":")" + kTraderPassword + R"("})");
    std::string seen;
    if (!client.ReadUntil("\"trade_more_data\"", &seen)) return false;
    // One message a line.
    for (size_t at = 0, end; at < seen.size(); at = end + 1) {
      end = seen.find('\n', at);
      if (end == std::string::npos) end = seen.size();
      told->Add(seen.substr(at, end - at));
    }
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":)" + std::to_string(amount) + "}");
    for (int round = 0; round < 100; ++round) {
      client.Send(R"({"aid":"peek_message"})");
      auto m = client.Read();
      if (!m) return false;
      told->Add(*m);
      if (BookOf(*told, TraderName(i)).deposit == static_cast<double>(total)) return true;
    }
    return false;
  }

  ScratchDir dir_;
  std::filesystem::path config_;
  uint16_t port_ = 0;
};

TEST_P(BusyTurnKill, EveryToldInputIsBackAndNoneIsHalfApplied) {
  constexpr long kDeposit = 100000000;
  // The margin of one lot and the frozen margin of one resting order, from trader 0's first
  // fill and first resting order.
  double lot_margin = 0;
  double order_frozen = 0;
  // Each connection deposits (the first one the working money, later ones 1) and waits to be
  // told the day's deposit: then it has been told all the server holds.
  std::vector<long> deposits(kTraders, 0);
  auto connect = [&](TcpClient& client, int i, Told* told) {
    const long amount = deposits[i] == 0 ? kDeposit : 1;
    deposits[i] += amount;
    return Connect(client, i, amount, deposits[i], told);
  };
  for (int kill = 0; kill < 2; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto server = Start();
    std::vector<std::unique_ptr<TcpClient>> clients;
    std::vector<Told> told(kTraders);
    for (int i = 0; i < kTraders; ++i) {
      clients.push_back(std::make_unique<TcpClient>());
      ASSERT_TRUE(connect(*clients[i], i, &told[i]));
    }
    if (kill == 0) {
      // Also checks the figures are what one lot and one resting order cost.
      clients[0]->Send(FillingOrder(TraderName(0), "first_fill", true));
      clients[0]->Send(RestingOrder(TraderName(0), "first_rest"));
      for (int round = 0; round < 100; ++round) {
        clients[0]->Send(R"({"aid":"peek_message"})");
        auto m = clients[0]->Read();
        ASSERT_TRUE(m);
        told[0].Add(*m);
        const Book b = BookOf(told[0], TraderName(0));
        if (b.volume_long == 1 && b.orders.count("first_rest") && b.orders.at("first_rest").first == "ALIVE" &&
            b.frozen_margin > 0 && b.margin > 0) {
          lot_margin = b.margin;
          order_frozen = b.frozen_margin;
          break;
        }
      }
      ASSERT_GT(lot_margin, 0);
      ASSERT_GT(order_frozen, 0);
    }
    // Every trader sends all its orders, half filling and half resting, with peeks between,
    // before anybody reads; the server dies as soon as trader 0 is told of a fill of this
    // round, while the other traders' orders are still being handled.
    const std::string prefix = "k" + std::to_string(kill) + "_";
    for (int n = 0; n < kOrdersPerTrader; ++n) {
      for (int i = 0; i < kTraders; ++i) {
        const std::string id = prefix + std::to_string(n);
        clients[i]->Send(n % 2 == 0 ? FillingOrder(TraderName(i), id, true) : RestingOrder(TraderName(i), id));
        if (n % 4 == 3) clients[i]->Send(R"({"aid":"peek_message"})");
      }
    }
    clients[0]->Send(R"({"aid":"peek_message"})");
    for (bool filled = false; !filled;) {
      auto m = clients[0]->Read();
      ASSERT_TRUE(m) << "no fill before the kill";
      told[0].Add(*m);
      for (const auto& [trade, order] : BookOf(told[0], TraderName(0)).trades) filled |= order.rfind(prefix, 0) == 0;
      if (!filled) clients[0]->Send(R"({"aid":"peek_message"})");
    }
    server->Signal(SIGKILL);
    server->Wait();
    // What reached each client before the kill is what it was told.
    for (int i = 0; i < kTraders; ++i) {
      while (auto m = clients[i]->Read()) told[i].Add(*m);
    }
    clients.clear();

    server = Start();
    for (int i = 0; i < kTraders; ++i) {
      SCOPED_TRACE(TraderName(i));
      TcpClient client;
      Told after;
      ASSERT_TRUE(connect(client, i, &after));
      const Book before = BookOf(told[i], TraderName(i));
      const Book now = BookOf(after, TraderName(i));
      for (const auto& [id, state] : before.orders) {
        ASSERT_TRUE(now.orders.count(id)) << "order " << id << " was told and is gone; " << now.orders.size()
                                          << " orders now, " << before.orders.size() << " before";
        if (state.first == "FINISHED") {
          EXPECT_EQ(now.orders.at(id), state) << id;
        }
      }
      for (const auto& [trade, order] : before.trades) EXPECT_TRUE(now.trades.count(trade)) << trade;
      std::map<std::string, int> trades_of;
      for (const auto& [trade, order] : now.trades) ++trades_of[order];
      int alive = 0;
      for (const auto& [id, state] : now.orders) {
        const bool filled = state.second == 0;
        EXPECT_EQ(trades_of[id], filled ? 1 : 0) << id << " " << state.first;
        if (filled) {
          EXPECT_EQ(state.first, "FINISHED") << id;
        }
        alive += state.first == "ALIVE";
      }
      EXPECT_EQ(now.volume_long, static_cast<double>(now.trades.size()));
      EXPECT_NEAR(now.margin, lot_margin * static_cast<double>(now.trades.size()), 1e-6 * lot_margin);
      EXPECT_NEAR(now.frozen_margin, order_frozen * alive, 1e-6 * order_frozen);
    }
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressedLogs, BusyTurnKill, ::testing::Bool());

}  // namespace
}  // namespace lm::server_test
