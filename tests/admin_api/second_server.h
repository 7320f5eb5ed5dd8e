// What the end-to-end tests of a second lm_server on the data of a running one share: the first
// server trading (through a relay in front of PostgreSQL too), a second one's configuration on
// its own folders, what a client was told, and the orders sent to see whether a server fills
// them or refuses them for its database hold.
#pragma once

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "admin_client.h"
#include "admin_server.h"
#include "pg_relay.h"
#include "server_process.h"
#include "told_tree.h"
#include "ws_test_client.h"

namespace lm::server_test {

namespace fs = std::filesystem;

inline constexpr char kInitSucceeded[] = "初始化数据库成功完成";
inline constexpr char kRunning[] = "init success, running\n";

inline std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file under dir with its bytes.
inline std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = FileText(e.path());
  }
  return files;
}

// What the client was told of its account: the deposit, its orders' states, its trades' orders.
struct Seen {
  double deposit = 0;
  std::map<std::string, std::string> orders;  // order id -> status
  std::map<std::string, std::string> trades;  // trade id -> order id
};

inline Seen SeenOf(const std::string& messages, const std::string& user) {
  Told told;
  for (size_t at = 0, end; at < messages.size(); at = end + 1) {
    end = messages.find('\n', at);
    if (end == std::string::npos) end = messages.size();
    told.Add(messages.substr(at, end - at));
  }
  Seen seen;
  const rapidjson::Value& t = told.Of(user);
  if (auto accounts = Member(t, "accounts")) {
    if (auto cny = Member(*accounts, "CNY")) seen.deposit = Number(*cny, "deposit");
  }
  if (auto orders = Member(t, "orders"); orders && orders->IsObject()) {
    for (auto& o : orders->GetObject()) seen.orders[o.name.GetString()] = Text(o.value, "status");
  }
  if (auto trades = Member(t, "trades"); trades && trades->IsObject()) {
    for (auto& tr : trades->GetObject()) seen.trades[tr.name.GetString()] = Text(tr.value, "order_id");
  }
  return seen;
}

// Peeks until what the client was told (all of it in *told) satisfies done.
inline bool PeekUntilSeen(WsClient& client, std::string* told, const std::function<bool(const Seen&)>& done) {
  for (int round = 0; round < 40; ++round) {
    if (done(SeenOf(*told, "u1"))) return true;
    client.Send(R"({"aid":"peek_message"})");
    auto m = client.Read();
    if (!m) return false;
    *told += *m + "\n";
  }
  return done(SeenOf(*told, "u1"));
}

inline std::string FillingBuy(const std::string& id) {
  return R"({"aid":"insert_order","user_id":"u1","order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":4000,"volume_condition":"ANY","time_condition":"GFD"})";
}

// Parameter: on PostgreSQL (else SQLite).
class SecondServer : public ::testing::TestWithParam<bool>, protected ServerUnderTest {
 protected:
  void SetUp() override {
    values_ = {{"md_always_open", "true"}, {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}};
    Init(values_, GetParam(), "lm_second_server_");
    if (skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
    ASSERT_EQ(init_.exit_code, 0) << init_.out;
  }

  // The configuration of a second server with a log folder, a data folder and sockets of its
  // own, in the folder name, on the same database (changed by changes).
  fs::path OwnLogFolderConfig(const std::string& name = "other", const ConfigValues& changes = {}) {
    const fs::path other = dir_.Path() / name;
    fs::create_directories(other);
    ConfigValues values = values_;
    values["admin_unix_socket_path"] = Quoted((other / "admin.sock").string());
    values["trade_unix_socket_path"] = Quoted((other / "trade.sock").string());
    if (pg_db_.empty()) {
      values["db_name"] = Quoted((dir_.Path() / "lm.db").string());
    } else {
      values["db_driver"] = Quoted("PostgreSQL");
      values["db_server"] = Quoted(pg_.host);
      values["db_port"] = Quoted(pg_.port);
      values["db_uid"] = Quoted(pg_.user);
      values["db_name"] = Quoted(pg_db_);
    }
    for (const auto& [key, value] : changes) values[key] = value;
    return WriteConfig(other, values);
  }
  // What a refusal names the first server's database by.
  std::string HeldDatabase() const {
    return "the database " +
           (pg_db_.empty() ? fs::canonical(dir_.Path() / "lm.db").string() : pg_db_ + " (schema public)");
  }

  // Every byte the first server keeps: its log folder, its data folder and its database (the
  // SQLite file and its write-ahead log; on PostgreSQL every table's rows).
  std::map<std::string, std::string> Kept() {
    std::map<std::string, std::string> kept;
    for (auto& [path, text] : FilesUnder(dir_.Path() / "logs")) kept["logs/" + path] = std::move(text);
    for (auto& [path, text] : FilesUnder(dir_.Path() / "data")) kept["data/" + path] = std::move(text);
    if (pg_db_.empty()) {
      for (const char* name : {"lm.db", "lm.db-wal"}) kept[name] = FileText(dir_.Path() / name);
      return kept;
    }
    const std::string conninfo = "host=" + pg_.host + " port=" + pg_.port + " user=" + pg_.user + " dbname=" + pg_db_;
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* tables = PQexec(conn,
                              "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
                              "ORDER BY table_name");
    for (int i = 0; i < PQntuples(tables); ++i) {
      const std::string table = PQgetvalue(tables, i, 0);
      PGresult* rows = PQexec(conn, ("SELECT coalesce(string_agg(t::text, E'\\n' ORDER BY t::text), '') FROM \"" +
                                     table + "\" t")
                                        .c_str());
      kept["table " + table] = PQntuples(rows) == 1 ? PQgetvalue(rows, 0, 0) : "unreadable";
      PQclear(rows);
    }
    PQclear(tables);
    PQfinish(conn);
    return kept;
  }

  // A deposit and a filled order of u1, told to it.
  void DepositAndFill(WsClient& client, std::string* told, const std::string& amount, double total,
                      const std::string& order) {
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":)" + amount + "}");
    ASSERT_TRUE(PeekUntilSeen(client, told, [&](const Seen& s) { return s.deposit == total; })) << *told;
    client.Send(FillingBuy(order));
    ASSERT_TRUE(PeekUntilSeen(client, told, [&](const Seen& s) {
      for (const auto& [trade, of] : s.trades) {
        if (of == order) return s.orders.count(order) && s.orders.at(order) == "FINISHED";
      }
      return false;
    })) << *told;
  }

  // The first server started (run under the program under, when not empty: see RunningServer),
  // u1 of a SIM group logged in on client, a deposit and a fill told.
  void StartTrading(WsClient& client, std::string* told, const std::vector<std::string>& under = {}) {
    if (under.empty()) {
      ASSERT_TRUE(Start()) << server_->Output();
    } else {
      CloseDb();
      server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path(), 0,
                                                under);
      ASSERT_TRUE(server_->WaitFor(kRunning)) << server_->Output();
    }
    AdminClient admin(admin_socket_);
    const std::string token = admin.Login("admin", kAdminPassword);
    ASSERT_FALSE(token.empty());
    AdminReply group =
        admin.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"模拟组","trade_mode":"SIM"})", token);
    ASSERT_EQ(group.status, 201) << group.body;
    AdminReply account = admin.Call(
        "POST", "/v1/accounts",
        R"({"account_name":"u1","password":"Front123","account_type":"FRONT","group_id":)" +
            std::to_string(group.DataInt("id")) + "}",
        token);
    ASSERT_EQ(account.status, 201) << account.body;
    ASSERT_TRUE(client.Open(trade_socket_));
    ASSERT_TRUE(client.LogIn("模拟组", "u1", "Front123", told)) << *told;
    DepositAndFill(client, told, "1000000", 1000000, "o1");
  }

  ConfigValues values_;
};

// On PostgreSQL: the first server's hold when its own connection goes.
class LostHold : public SecondServer {
 protected:
  // The first value of a query on the test database ("" when it fails or finds no row).
  std::string Value(const std::string& sql) {
    const std::string conninfo = "host=" + pg_.host + " port=" + pg_.port + " user=" + pg_.user + " dbname=" + pg_db_;
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(conn);
    return value;
  }
  // The condition on pg_stat_activity a of the sessions of process pid (their application name).
  static std::string SessionsOf(pid_t pid) {
    return "a.datname = current_database() AND a.application_name LIKE 'lm_server " + std::to_string(pid) + " %'";
  }
  static constexpr char kHoldsTheHold[] =
      " AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid AND l.locktype = 'advisory' AND l.granted "
      "AND l.mode = 'ExclusiveLock')";
  // Ends the sessions of process pid on the test database (only the one holding the holder's
  // lock, with holder_only), each waited for; how many.
  int EndSessions(pid_t pid, bool holder_only) {
    return std::atoi(Value("SELECT count(pg_terminate_backend(a.pid, 10000)) FROM pg_stat_activity a WHERE " +
                           SessionsOf(pid) + (holder_only ? kHoldsTheHold : ""))
                         .c_str());
  }
  // The database session that holds the hold of process pid: its server process and the port its
  // connection comes from; {0, 0} when none does.
  std::pair<int, int> HoldSession(pid_t pid) {
    const std::string row = Value("SELECT a.pid || ' ' || coalesce(a.client_port, 0) FROM pg_stat_activity a WHERE " +
                                  SessionsOf(pid) + kHoldsTheHold);
    std::pair<int, int> session{0, 0};
    if (!row.empty()) session = {std::atoi(row.c_str()), std::atoi(row.c_str() + row.find(' '))};
    return session;
  }
  // How many database sessions of process pid hold a lock of the hold (either key).
  long HoldingSessionsOf(pid_t pid) {
    return std::atol(Value("SELECT count(*) FROM pg_stat_activity a WHERE " + SessionsOf(pid) +
                           " AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid AND l.locktype = 'advisory')")
                         .c_str());
  }
  // The configuration, rewritten so that the server reaches PostgreSQL at port.
  void ReachThrough(int port) {
    ConfigValues values = values_;
    values["admin_unix_socket_path"] = Quoted(admin_socket_);
    values["trade_unix_socket_path"] = Quoted(trade_socket_);
    values["db_driver"] = Quoted("PostgreSQL");
    values["db_server"] = Quoted("127.0.0.1");
    values["db_port"] = Quoted(std::to_string(port));
    values["db_uid"] = Quoted(pg_.user);
    values["db_name"] = Quoted(pg_db_);
    config_ = WriteConfig(dir_.Path(), values);
  }
  // StartTrading, the server reaching PostgreSQL through relay.
  void StartTradingThrough(const PgRelay& relay, WsClient& client, std::string* told) {
    ASSERT_GT(relay.Port(), 0);
    ReachThrough(relay.Port());
    StartTrading(client, told);
  }
  // StartTradingThrough, u1 then funded for every order a server that never stops trading would
  // fill.
  void StartFundedThrough(const PgRelay& relay, WsClient& client, std::string* told) {
    StartTradingThrough(relay, client, told);
    if (HasFatalFailure()) return;
    DepositAndFill(client, told, "99000000", 100000000, "o2");
  }
};

// What the first server answered to an order of u1: it filled, it was refused because the hold
// on the database is not confirmed, or nothing came.
enum class Answer { kFilled, kRefused, kNone };

inline constexpr char kUnconfirmedRefusal[] = "下单失败, 原因:数据库连接未确认, 暂停交易";

inline size_t Refusals(const std::string& told) {
  size_t count = 0;
  for (size_t at = told.find(kUnconfirmedRefusal); at != std::string::npos; at = told.find(kUnconfirmedRefusal, at + 1)) {
    ++count;
  }
  return count;
}

inline Answer Order(WsClient& client, std::string* told, const std::string& id) {
  const size_t before = Refusals(*told);
  client.Send(FillingBuy(id));
  Answer answer = Answer::kNone;
  PeekUntilSeen(client, told, [&](const Seen& s) {
    for (const auto& [trade, of] : s.trades) {
      if (of == id && s.orders.count(id) && s.orders.at(id) == "FINISHED") answer = Answer::kFilled;
    }
    if (answer == Answer::kNone && Refusals(*told) > before) answer = Answer::kRefused;
    return answer != Answer::kNone;
  });
  return answer;
}

}  // namespace lm::server_test
