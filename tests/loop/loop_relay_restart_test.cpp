// kill -9 of the relay server B right after it told A's gateway of fills: its restart holds
// every order and trade it reported, and hands out no exchange order id or trade id twice.
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "loop_servers.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

using namespace std::chrono_literals;

class Client : public WsClient {
 public:
  void Buy(const std::string& user, const std::string& order_id, double price) {
    Send(R"({"aid":"insert_order","user_id":")" + user + R"(","order_id":")" + order_id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":)" +
         std::to_string(price) + R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
};

// What a session of a user was told: each order's exchange order id and each trade's id, as
// the last message naming it had them. A trade is named by its order and its key, so that a
// reused id shows as a second trade even where it made the same key.
struct Told {
  std::map<std::string, std::string> orders;  // order id -> exchange order id
  std::map<std::string, std::string> trades;  // "<order id> <trade key>" -> exchange trade id
};

Told ReadTold(const std::string& told, const std::string& user) {
  Told out;
  std::istringstream lines(told);
  std::string line;
  while (std::getline(lines, line)) {
    rapidjson::Document doc;
    if (doc.Parse(line.c_str()).HasParseError() || !doc.IsObject() || !doc.HasMember("data") ||
        !doc["data"].IsArray()) {
      continue;
    }
    for (const auto& part : doc["data"].GetArray()) {
      if (!part.IsObject() || !part.HasMember("trade") || !part["trade"].IsObject()) continue;
      const auto& trade = part["trade"];
      if (!trade.HasMember(user.c_str()) || !trade[user.c_str()].IsObject()) continue;
      const auto& tree = trade[user.c_str()];
      auto text = [](const rapidjson::Value& record, const char* member) {
        return record.IsObject() && record.HasMember(member) && record[member].IsString()
                   ? std::string(record[member].GetString())
                   : std::string();
      };
      auto take = [&](const char* table, const char* id_key, bool by_order, std::map<std::string, std::string>* into) {
        if (!tree.HasMember(table) || !tree[table].IsObject()) return;
        for (const auto& [key, record] : tree[table].GetObject()) {
          const std::string id = text(record, id_key);
          if (id.empty()) continue;
          (*into)[by_order ? text(record, "order_id") + " " + key.GetString() : key.GetString()] = id;
        }
      };
      take("orders", "exchange_order_id", false, &out.orders);
      take("trades", "exchange_trade_id", true, &out.trades);
    }
  }
  return out;
}

// A write transaction held on B's database, so that its history rows wait while it trades:
// what a restart finds on file must then come from the journal.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) == SQLITE_OK) {
      sqlite3_busy_timeout(db_, 10000);  // the data server may be writing right now
      held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  ~HeldDatabase() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// Peeks until what client was told of user holds at least orders orders and trades trades
// with their exchange ids.
bool PeekUntilTold(WsClient& client, const std::string& user, size_t orders, size_t trades, std::string* told) {
  for (int round = 0; round < 40; ++round) {
    const Told now = ReadTold(*told, user);
    if (now.orders.size() >= orders && now.trades.size() >= trades) return true;
    client.Send(R"({"aid":"peek_message"})");
    auto message = client.Read();
    if (!message) return false;
    *told += *message + "\n";
  }
  return false;
}

// The logins B was sent (the gateway's and the watcher's), over all its runs.
size_t BLogins(const std::filesystem::path& b_dir) {
  return LogCount(b_dir, {"\"recv message\"", "\"aid\":\"req_login\""});
}

// No two orders hold one exchange order id, no two trades one trade id.
void ExpectNoIdTwice(const Told& told) {
  std::map<std::string, std::string> order_of;
  for (const auto& [order, id] : told.orders) {
    auto [at, fresh] = order_of.emplace(id, order);
    EXPECT_TRUE(fresh) << "exchange order id " << id << " of " << order << " and " << at->second;
  }
  std::map<std::string, std::string> trade_of;
  for (const auto& [trade, id] : told.trades) {
    auto [at, fresh] = trade_of.emplace(id, trade);
    EXPECT_TRUE(fresh) << "trade id " << id << " of " << trade << " and " << at->second;
  }
}

TEST(LoopRelayRestart, AKilledRelayServerKeepsWhatItReportedAndHandsOutNoIdTwice) {
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  ASSERT_TRUE(servers.Start(&err)) << err;

  Client front;
  ASSERT_TRUE(front.Open(servers.ClientSocket()));
  std::string told;
  ASSERT_TRUE(front.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  ASSERT_TRUE(front.PeekUntil({"\"deposit\":100000000"}, &told)) << told;
  front.Buy(kLoopSubAccount, "o1", 4000);
  ASSERT_TRUE(front.PeekUntil({"~\"order_id\":\"o1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,"}, &told))
      << told;

  // Beside the gateway's session, a session of the same user on B hears what B tells it.
  Client watcher;
  ASSERT_TRUE(watcher.Open(servers.BPort()));
  std::string on_b;
  ASSERT_TRUE(watcher.LogIn(kLoopSeat, kLoopIdentityId, kLoopIdentityId, &on_b)) << on_b;

  // Three fills and a resting order, told to A's client (so through the gateway) while B's
  // history rows cannot be written; then B is killed.
  HeldDatabase held(servers.BDir() / "lm.db");
  ASSERT_TRUE(held.Held());
  for (const char* id : {"f1", "f2", "f3"}) front.Buy(kLoopSubAccount, id, 4000);
  front.Buy(kLoopSubAccount, "r1", 3500);
  ASSERT_TRUE(front.PeekUntil({"~\"order_id\":\"f1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,",
                               "~\"order_id\":\"f2\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,",
                               "~\"order_id\":\"f3\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,",
                               "~\"order_id\":\"r1\",[^}]*\"exchange_order_id\":\"[^\"]+\",[^}]*\"status\":\"ALIVE\""},
                              &told))
      << told;
  ASSERT_TRUE(PeekUntilTold(watcher, kLoopIdentityId, 5, 4, &on_b)) << on_b;  // o1, f1-f3, r1; their trades
  const Told reported = ReadTold(on_b, kLoopIdentityId);
  const size_t logins = BLogins(servers.BDir());
  servers.KillB();
  held.Release();
  ASSERT_TRUE(servers.RestartB(&err)) << err;

  // A's gateway logs in again by itself; then B's restored day holds every order and trade
  // with the ids it told.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (BLogins(servers.BDir()) <= logins && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(BLogins(servers.BDir()), logins) << "A's gateway did not log in to the restarted B";
  Client again;
  ASSERT_TRUE(again.Open(servers.BPort()));
  std::string restored_text;
  ASSERT_TRUE(again.LogIn(kLoopSeat, kLoopIdentityId, kLoopIdentityId, &restored_text)) << restored_text;
  const Told restored = ReadTold(restored_text, kLoopIdentityId);
  for (const auto& [order, id] : reported.orders) {
    EXPECT_EQ(restored.orders.count(order) ? restored.orders.at(order) : "(missing)", id) << "order " << order;
  }
  for (const auto& [trade, id] : reported.trades) {
    EXPECT_EQ(restored.trades.count(trade) ? restored.trades.at(trade) : "(missing)", id) << "trade " << trade;
  }

  // A new fill through the gateway takes ids that were never handed out.
  front.Buy(kLoopSubAccount, "f4", 4000);
  ASSERT_TRUE(front.PeekUntil({"~\"order_id\":\"f4\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,"}, &told))
      << told;
  ASSERT_TRUE(PeekUntilTold(again, kLoopIdentityId, restored.orders.size() + 1, restored.trades.size() + 1,
                            &restored_text))
      << restored_text;
  // Over everything B ever told of the user, before the kill and after it.
  Told ever = reported;
  const Told now = ReadTold(restored_text, kLoopIdentityId);
  for (const auto& [order, id] : now.orders) ever.orders[order] = id;
  for (const auto& [trade, id] : now.trades) ever.trades[trade] = id;
  ExpectNoIdTwice(ever);

  // The resting order is still B's: A cancels it through the gateway.
  front.Send(R"({"aid":"cancel_order","user_id":"sub1","order_id":"r1"})");
  ASSERT_TRUE(front.PeekUntil({"~\"order_id\":\"r1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":1,[^}]*\"last_msg\":\"撤单成功\""},
                              &told))
      << told;
}

}  // namespace
}  // namespace lm::server_test
