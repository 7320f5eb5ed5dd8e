// A server that switches trading days inside its process against one started fresh on the new day
// from a copy of its database and files. Server A runs day D (Wednesday, on the test clock) with a
// simulated trader (tags, client-chosen order ids with memos, a deposit, an exercise order, a
// good-for-day condition order and the day's whole allowance of condition-order inserts) and a
// sub-account trading through the backend account on the loop's broker server; a transient alert
// is raised; the trader stays connected through settlement and the switch. Right after the switch
// the database and A's files are copied and server F starts from the copy. The same D+1 script
// runs on both; then A and F must agree, as canonical JSON with generated ids and times
// normalised, on what a client sees, the condition-order book, the admin listings and D+1's rows.
// Then A is killed with -9 in the middle of D+1 and restarted, and both are compared again; last
// both settle D+1 and switch to D+2 (on Thursday's clock), and are compared a third time.
#include <libpq-fe.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "admin_client.h"
#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db_tables/db_test_database.h"
#include "db_tables/trade_route_tables.h"
#include "jotlog/jotlog.h"
#include "loop_servers.h"
#include "rates/trade_mode.h"
#include "server_process.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDay = 20270317;   // Wednesday
constexpr int kNext = 20270318;  // Thursday
constexpr int kAfter = 20270319;  // Friday
constexpr char kSimGroup[] = "模拟组";
constexpr char kTrader[] = "t0";
constexpr char kPassword[] = "Front123";
constexpr char kOps[] = "ops";
constexpr char kOpsPassword[] = "Passw0rd!";
// A day's allowance of condition-order inserts per user.
constexpr int kDailyConditionOrders = 20;
// The log record of a backend account's login through its gateway.
const std::vector<std::string> kBackendLoggedIn = {"backend login result", "\"result_code\":0"};

// Seconds from now to yyyymmdd at hour:minute, UTC+8.
long OffsetTo(int yyyymmdd, int hour, int minute) { return ClockOffsetTo(yyyymmdd, hour, minute); }

// ---- canonical JSON ------------------------------------------------------------------------

// What differs between two servers by nature: when things happened, the numbers a server or its
// broker hands out, the client's session and connection.
bool Volatile(const std::string& key) {
  static const std::set<std::string> ids = {
      "id",          "exchange_order_id", "exchange_trade_id", "order_ref",     "session_id",  "seq_no",
      "local_order_seq", "front_id",      "request_id",        "serial",        "bank_serial", "message_id",
      "latest_message_id", "channel_id",  "sender_user_id",    "user_id_of_sender", "notice_id", "exec_order_ref",
      "client_ip",   "client_port",       "mac",               "last_login",    "token",       "version",
      "status_msg"};  // a backend account's connection text of the moment
  if (ids.count(key)) return true;
  return key.find("time") != std::string::npos || key.find("date") != std::string::npos ||
         key.find("created") != std::string::npos || key.find("updated") != std::string::npos;
}

// Maps whose keys are made of generated ids: kept as their values, in canonical order.
bool KeyedByGenerated(const std::string& key) {
  static const std::set<std::string> maps = {"trades", "transfers", "banks", "notify", "close_logs"};
  return maps.count(key) > 0;
}

std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", std::fabs(v) < 5e-7 ? 0.0 : v);
  return text;
}

std::string Canonical(const rapidjson::Value& v, const std::string& key = "");

std::string CanonicalText(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
  return doc.HasParseError() ? "\"" + text + "\"" : Canonical(doc);
}

std::string Canonical(const rapidjson::Value& v, const std::string& key) {
  if (v.IsObject()) {
    if (KeyedByGenerated(key)) {
      std::vector<std::string> items;
      for (const auto& m : v.GetObject()) items.push_back(Canonical(m.value));
      std::sort(items.begin(), items.end());
      std::string out = "[";
      for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
      return out + "]";
    }
    std::map<std::string, std::string> members;
    for (const auto& m : v.GetObject()) {
      const std::string name(m.name.GetString(), m.name.GetStringLength());
      members[name] = Volatile(name) ? "\"~\"" : Canonical(m.value, name);
    }
    std::string out = "{";
    for (const auto& [name, value] : members) out += (out.size() > 1 ? "," : "") + ("\"" + name + "\":" + value);
    return out + "}";
  }
  if (v.IsArray()) {
    std::string out = "[";
    for (const auto& item : v.GetArray()) out += (out.size() > 1 ? "," : "") + Canonical(item, key);
    return out + "]";
  }
  if (v.IsString()) {
    const std::string text(v.GetString(), v.GetStringLength());
    // JSON kept as text (a column of a row, a record in a message).
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) return CanonicalText(text);
    return "\"" + text + "\"";
  }
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  if (v.IsNull()) return "null";
  if (v.IsNumber()) return Number(v.GetDouble());
  return "?";
}

// One line per top-level item, for a readable difference.
std::string Lines(const std::string& canonical) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < canonical.size(); ++i) {
    const char c = canonical[i];
    out += c;
    if (c == '"' && (i == 0 || canonical[i - 1] != '\\')) in_string = !in_string;
    if (in_string) continue;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c == ',' && depth <= 3) out += "\n";
  }
  return out;
}

// The first lines where a and b part, with some context.
std::string Difference(const std::string& a, const std::string& b) {
  std::istringstream sa(Lines(a)), sb(Lines(b));
  std::vector<std::string> la, lb;
  for (std::string l; std::getline(sa, l);) la.push_back(l);
  for (std::string l; std::getline(sb, l);) lb.push_back(l);
  size_t at = 0;
  while (at < la.size() && at < lb.size() && la[at] == lb[at]) ++at;
  std::string out;
  for (size_t i = at; i < at + 6; ++i) {
    out += "  A: " + (i < la.size() ? la[i].substr(0, 400) : "<end>") + "\n";
    out += "  F: " + (i < lb.size() ? lb[i].substr(0, 400) : "<end>") + "\n";
  }
  return out;
}

// Merges a data diff into tree: members replace, objects merge, null removes.
void Merge(rapidjson::Value& tree, const rapidjson::Value& diff, rapidjson::Document::AllocatorType& a) {
  if (!diff.IsObject() || !tree.IsObject()) {
    tree.CopyFrom(diff, a);
    return;
  }
  for (const auto& m : diff.GetObject()) {
    auto it = tree.FindMember(m.name);
    if (m.value.IsNull()) {
      if (it != tree.MemberEnd()) tree.RemoveMember(it);
    } else if (it == tree.MemberEnd()) {
      rapidjson::Value name(m.name, a);
      rapidjson::Value value(m.value, a);
      tree.AddMember(name, value, a);
    } else {
      Merge(it->value, m.value, a);
    }
  }
}

// ---- a trader's client ---------------------------------------------------------------------

class Client : public WsClient {
 public:
  Client() { tree_.SetObject(); }

  bool Connect(const fs::path& socket) {
    return hwlib::test::WaitUntil([&] { return Open(socket); }, hwlib::test::kPatience, 100ms);
  }
  // Logs in with tags; false when refused.
  bool Login(const std::string& bid, const std::string& user, const std::string& password,
             const std::vector<std::string>& tags) {
    user_ = user;
    if (!ReadUntil({"rtn_brokers"})) return false;
    std::string list;
    for (const auto& t : tags) list += (list.empty() ? "\"" : ",\"") + t + "\"";
    Send(R"({"aid":"req_login","bid":")" + bid + R"(","user_name":")" + user + R"(","password":")" + password +
         R"(","tags":[)" + list + "]}");
    return Take({"\"trade_more_data\""});
  }
  // Reads until a message holds every needle; every message read is taken in.
  bool Take(const std::vector<std::string>& needles) {
    while (auto m = Read()) {
      Absorb(*m);
      bool all = true;
      for (const auto& n : needles) all = all && m->find(n) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  // Peeks until the tree holds every needle (in its canonical text) and is complete.
  bool PeekFor(const std::vector<std::string>& needles, int rounds = 60) {
    for (int i = 0; i < rounds; ++i) {
      const std::string text = All();
      bool all = Complete();
      for (const auto& n : needles) all = all && text.find(n) != std::string::npos;
      if (all) return true;
      Send(R"({"aid":"peek_message"})");
      if (!Take({"\"rtn_data\""})) return false;
    }
    return false;
  }
  void Order(const std::string& id, const std::string& symbol, bool buy, double price, const std::string& offset) {
    const auto dot = symbol.find('.');
    Send(R"({"aid":"insert_order","user_id":")" + user_ + R"(","order_id":")" + id + R"(","exchange_id":")" +
         symbol.substr(0, dot) + R"(","instrument_id":")" + symbol.substr(dot + 1) + R"(","direction":")" +
         (buy ? "BUY" : "SELL") + R"(","offset":")" + offset + R"(","volume":1,"price_type":"LIMIT","limit_price":)" +
         Number(price) + R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
  // A good-for-day condition order that waits for a price the day never reaches.
  void ConditionOrder(const std::string& id) {
    Send(R"({"aid":"insert_condition_order","user_id":")" + user_ + R"(","order_id":")" + id +
         R"(","condition_list":[{"contingent_type":"price","exchange_id":"SHFE","instrument_id":"rb2301",)"
         R"("contingent_price":9000,"price_relation":"GE"}],"conditions_logic_oper":"AND","order_list":[)"
         R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume_type":"NUM",)"
         R"("volume":1,"price_type":"LIMIT","limit_price":4000}],"time_condition_type":"GFD"})");
  }

  // The user's data tree as canonical JSON (notices left out: they are a session's own).
  std::string Tree() const {
    auto trade = tree_.FindMember("trade");
    if (trade == tree_.MemberEnd()) return "{}";
    auto user = trade->value.FindMember(user_.c_str());
    return user == trade->value.MemberEnd() ? "{}" : Canonical(user->value);
  }
  // The last condition-order book the client was sent.
  const std::string& Book() const { return book_; }
  // Every notice's content, in order.
  const std::vector<std::string>& Notices() const { return notices_; }
  // What was read, as raw text.
  const std::string& Seen() const { return seen_; }

 private:
  std::string All() const { return Tree(); }
  bool Complete() const {
    auto trade = tree_.FindMember("trade");
    if (trade == tree_.MemberEnd()) return false;
    auto user = trade->value.FindMember(user_.c_str());
    if (user == trade->value.MemberEnd()) return false;
    auto more = user->value.FindMember("trade_more_data");
    return more != user->value.MemberEnd() && more->value.IsBool() && !more->value.GetBool();
  }
  void Absorb(const std::string& text) {
    seen_ += text + "\n";
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("aid")) return;
    const std::string aid = doc["aid"].GetString();
    if (aid == "rtn_condition_orders") book_ = Canonical(doc);
    if (aid != "rtn_data" || !doc.HasMember("data") || !doc["data"].IsArray()) return;
    for (const auto& item : doc["data"].GetArray()) {
      if (!item.IsObject()) continue;
      if (item.HasMember("notify") && item["notify"].IsObject()) {
        for (const auto& n : item["notify"].GetObject()) {
          if (n.value.IsObject() && n.value.HasMember("content") && n.value["content"].IsString()) {
            notices_.push_back(n.value["content"].GetString());
          }
        }
      }
      if (item.HasMember("trade")) {
        rapidjson::Value part(rapidjson::kObjectType);
        part.AddMember("trade", rapidjson::Value(item["trade"], tree_.GetAllocator()), tree_.GetAllocator());
        Merge(tree_, part, tree_.GetAllocator());
      }
    }
  }

  std::string user_;
  rapidjson::Document tree_;
  std::string book_;
  std::vector<std::string> notices_;
  std::string seen_;
};

// ---- databases -------------------------------------------------------------------------------

// Rows of a query as canonical JSON objects, sorted; on SQLite or PostgreSQL.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual std::vector<std::map<std::string, std::string>> Query(const std::string& sql) = 0;
  // The condition "trading_day is yyyymmdd", whatever the column's type.
  virtual std::string OnDay(int yyyymmdd) const = 0;
  virtual std::string Table(const std::string& name) const = 0;
};

class SqliteRows : public RowReader {
 public:
  explicit SqliteRows(const fs::path& file) { sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
  ~SqliteRows() override { sqlite3_close(db_); }
  std::vector<std::map<std::string, std::string>> Query(const std::string& sql) override {
    std::vector<std::map<std::string, std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::map<std::string, std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* v = sqlite3_column_text(st, i);
        row[sqlite3_column_name(st, i)] = v ? reinterpret_cast<const char*>(v) : "<null>";
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }
  std::string OnDay(int yyyymmdd) const override { return "trading_day = " + std::to_string(yyyymmdd); }
  std::string Table(const std::string& name) const override { return "[" + name + "]"; }

 private:
  sqlite3* db_ = nullptr;
};

std::string PgConnInfo(const db::testing::PgInfo& pg, const std::string& db) {
  return "host=" + pg.host + " port=" + pg.port + " user=" + pg.user + " dbname=" + db;
}

class PgRows : public RowReader {
 public:
  PgRows(const db::testing::PgInfo& pg, const std::string& db) : conn_(PQconnectdb(PgConnInfo(pg, db).c_str())) {}
  ~PgRows() override { PQfinish(conn_); }
  std::vector<std::map<std::string, std::string>> Query(const std::string& sql) override {
    std::vector<std::map<std::string, std::string>> rows;
    PGresult* r = PQexec(conn_, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i) {
        std::map<std::string, std::string> row;
        for (int j = 0; j < PQnfields(r); ++j) {
          row[PQfname(r, j)] = PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j);
        }
        rows.push_back(std::move(row));
      }
    }
    PQclear(r);
    return rows;
  }
  std::string OnDay(int yyyymmdd) const override {
    char text[96];
    std::snprintf(text, sizeof text, "CAST(trading_day AS text) IN ('%04d-%02d-%02d', '%d')", yyyymmdd / 10000,
                  yyyymmdd / 100 % 100, yyyymmdd % 100, yyyymmdd);
    return text;
  }
  std::string Table(const std::string& name) const override { return "\"" + name + "\""; }

 private:
  PGconn* conn_;
};

bool PgCommand(const db::testing::PgInfo& pg, const std::string& sql) {
  PGconn* conn = PQconnectdb(PgConnInfo(pg, pg.dbname).c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(conn);
  return ok;
}

// The rows of day in the history and snapshot tables, canonical, per table.
std::string DayRows(RowReader& db, int day) {
  std::string out;
  for (const char* table : {"OrderLog", "TradeLog", "CloseLog", "ExecOrderLog", "DbTag", "DbLmMemo", "AccountSnap",
                            "PositionSnap", "FrontCoreStatus", "TransferRecord"}) {
    const bool status = std::string(table) == "FrontCoreStatus";
    const bool order_log = std::string(table) == "OrderLog";
    auto rows = db.Query("SELECT * FROM " + db.Table(table) + (status ? "" : " WHERE " + db.OnDay(day)) +
                         (order_log ? " ORDER BY id" : ""));
    // The order log samples an order's states once per tick of the data server: only each
    // order's last state is the same on two servers (of rows with one number, the last
    // written: a change that leaves what the client sees keeps its number).
    if (order_log) {
      std::map<std::string, std::map<std::string, std::string>> last;
      for (auto& row : rows) {
        auto& kept = last[row["user_key"] + "|" + row["order_id"]];
        if (kept.empty() || std::stol(row["index"]) >= std::stol(kept["index"])) kept = row;
      }
      rows.clear();
      for (auto& [key, row] : last) rows.push_back(row);
    }
    std::vector<std::string> lines;
    for (auto& row : rows) {
      // In-day snapshots are taken on a clock of their own.
      auto kind = row.find("snap_type");
      if (kind != row.end() && (kind->second == "1" || kind->second == "INDAY")) {
        continue;
      }
      std::string line = "{";
      for (const auto& [column, value] : row) {
        if (Volatile(column) || column == "index") continue;
        line += "\"" + column + "\":" + CanonicalText(value) + ",";
      }
      lines.push_back(line + "}");
    }
    std::sort(lines.begin(), lines.end());
    out += std::string("\"") + table + "\":[";
    for (const auto& l : lines) out += l + ",";
    out += "],";
  }
  return "{" + out + "}";
}

// ---- the comparison ------------------------------------------------------------------------

// One lm_server of the comparison: its directory, configuration and database.
struct Side {
  std::string name;
  fs::path dir;
  fs::path config;
  std::string pg_db;  // empty: SQLite dir/lm.db
  RunningServer* process = nullptr;
  std::unique_ptr<RunningServer> owned;

  fs::path ClientSocket() const { return dir / "trade.sock"; }
  fs::path AdminSocket() const { return dir / "admin.sock"; }
};

class Days : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      if (!db::testing::ReadPgInfo(&pg_)) GTEST_SKIP() << "no PostgreSQL cluster";
      std::random_device rd;
      a_.pg_db = "lm_days_a_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
      f_.pg_db = "lm_days_f_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
      ASSERT_TRUE(PgCommand(pg_, "CREATE DATABASE " + a_.pg_db));
      ASSERT_TRUE(PgCommand(pg_, "CREATE DATABASE " + f_.pg_db));
      servers_.UsePostgres(a_.pg_db);
    }
    a_.name = "A";
    f_.name = "F";
  }
  void TearDown() override {
    f_.owned.reset();
    if (!pg_.host.empty()) {
      for (const auto& db : {a_.pg_db, f_.pg_db}) {
        if (!db.empty()) PgCommand(pg_, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
      }
    }
  }

  // A's settings: the clock follows a file both servers read, the day cycle runs every 200 ms.
  ConfigValues Settings(int settle_time) const {
    return {{"test_clock_file", Quoted(clock_.string())},
            {"test_routine_pass_ms", "200"},
            {"settle_time", std::to_string(settle_time)}};
  }
  // Moves both servers' clock to yyyymmdd at hour:minute.
  void SetClock(int day, int hour, int minute) const {
    const fs::path next = clock_.string() + ".next";
    std::ofstream(next) << OffsetTo(day, hour, minute) << "\n";
    fs::rename(next, clock_);
  }

  // The simulated group with its trader, and an operator whose monitor channel takes alerts.
  void AddSimTrader() {
    std::string err;
    auto db = servers_.OpenADb(&err);
    ASSERT_TRUE(db) << err;
    jotlog::Logger logger;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Group group;
    group.parent_group_id = 1;
    group.group_name = kSimGroup;
    auto stored = users->AddGroup(group, &err);
    ASSERT_TRUE(stored) << err;
    ASSERT_TRUE(TradeModeConfigManager::Create(db, users)->SetTradeMode(stored, static_cast<int>(TradeMode::SIM), -1,
                                                                        -1, &err))
        << err;
    Trader trader;
    trader.trader_name = kTrader;
    trader.password = kPassword;
    trader.trader_type = TraderType::FRONT;
    trader.group_id = stored->id;
    ASSERT_TRUE(users->AddTrader(trader, &err)) << err;
    // The sub-account's funds, deposited on the test clock's day.
    auto sub = users->GetTrader(kLoopSubAccount);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(StoreDeposit(*db, sub->id, kDay, "days", &err)) << err;
  }

  // The quote file; the local feed applies it again whenever its text changes (a new day's
  // roll clears the settlement prices), so each writing differs by its serial.
  void WriteQuotes(const fs::path& dir, bool settlement) {
    std::ofstream(dir / "quotes.json")
        << R"({"serial":)" << ++quote_serial_
        << R"(,"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,"upper_limit":5000,)"
        << R"("lower_limit":2000,"pre_settlement":3500,"pre_close":3500)" << (settlement ? R"(,"settlement":3500)" : "")
        << R"(},"SHFE.rb2101C3500":{"last_price":100,"ask_price":110,"bid_price":90,"upper_limit":500,)"
        << R"("lower_limit":1,"pre_settlement":100,"pre_close":100)" << (settlement ? R"(,"settlement":100)" : "")
        << "}}";
  }

  bool Started(Side& side, std::string* err) {
    if (!side.process->WaitFor("init success, running\n", 90s)) {
      *err = side.name + " did not start: " + side.process->Output();
      return false;
    }
    return true;
  }
  void StartF() {
    f_.owned = std::make_unique<RunningServer>(std::vector<std::string>{"--config", f_.config.string()}, f_.dir);
    f_.process = f_.owned.get();
    std::string err;
    ASSERT_TRUE(Started(f_, &err)) << err;
  }

  // Records of the logs under dir with message msg.
  static size_t Records(const fs::path& dir, const std::string& msg) {
    return LogCount(dir, {"\"msg\":\"" + msg + "\""});
  }
  static bool WaitForRecords(const fs::path& dir, const std::string& msg, size_t count, std::chrono::seconds timeout) {
    return WaitForLogCount(dir, {"\"msg\":\"" + msg + "\""}, count, timeout);
  }
  // Waits until side's current run serves clients (a login answers).
  static bool Serving(const Side& side) {
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      WsClient probe;
      if (probe.Open(side.ClientSocket()) && probe.ReadUntil({"rtn_brokers"})) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Copies A's files and database into F right after the switch (A serves its new day).
  void CopyAToF() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(a_.dir, ec)) {
      const fs::path rel = fs::relative(entry.path(), a_.dir);
      const std::string first = rel.begin()->string();
      if (first == "trade.sock" || first == "admin.sock" || rel.filename().string().rfind("lm.db", 0) == 0 ||
          first == "config.json") {
        continue;
      }
      if (entry.is_directory()) {
        fs::create_directories(f_.dir / rel);
      } else if (entry.is_regular_file()) {
        fs::copy_file(entry.path(), f_.dir / rel, fs::copy_options::overwrite_existing, ec);
      }
    }
    if (f_.pg_db.empty()) {
      // The online backup: a consistent copy of a database in use.
      sqlite3* from = nullptr;
      sqlite3* to = nullptr;
      ASSERT_EQ(sqlite3_open((a_.dir / "lm.db").c_str(), &from), SQLITE_OK);
      ASSERT_EQ(sqlite3_open((f_.dir / "lm.db").c_str(), &to), SQLITE_OK);
      sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
      ASSERT_TRUE(backup);
      sqlite3_backup_step(backup, -1);
      ASSERT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
      sqlite3_close(to);
      sqlite3_close(from);
      fs::permissions(f_.dir / "lm.db", fs::perms::owner_read | fs::perms::owner_write);
    } else {
      const std::string dump = "pg_dump --no-owner -h " + pg_.host + " -p " + pg_.port + " -U " + pg_.user + " " +
                               a_.pg_db + " | psql -q -h " + pg_.host + " -p " + pg_.port + " -U " + pg_.user + " " +
                               f_.pg_db + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(dump.c_str()), 0);
    }
    f_.config = servers_.WriteAConfigFor(f_.dir, f_.pg_db);
  }

  std::unique_ptr<RowReader> Rows(const Side& side) {
    if (side.pg_db.empty()) return std::make_unique<SqliteRows>(side.dir / "lm.db");
    return std::make_unique<PgRows>(pg_, side.pg_db);
  }

  // What the admin API lists: channels with their messages (as the operator sees them), the
  // accounts, the groups' risk rules.
  std::string AdminView(const Side& side) {
    AdminClient api(side.AdminSocket().string());
    std::string token;
    hwlib::test::WaitUntil([&] {
      token = api.Login(kOps, kOpsPassword);
      return !token.empty();
    }, hwlib::test::kPatience, 200ms);
    std::map<std::string, std::string> parts;
    AdminReply channels = api.Call("GET", "/v1/channels", "", token);
    if (channels.json.IsObject() && channels.json.HasMember("datas")) {
      for (const auto& c : channels.json["datas"].GetArray()) {
        const std::string title = c["title"].GetString();
        AdminReply messages =
            api.Call("GET", "/v1/channels/" + std::to_string(c["id"].GetInt64()) + "/messages", "", token);
        parts["channel " + title] = Canonical(messages.json);
      }
    }
    parts["accounts"] = Canonical(api.Call("GET", "/v1/accounts", "", token).json);
    AdminReply groups = api.Call("GET", "/v1/groups", "", token);
    parts["groups"] = Canonical(groups.json);
    if (groups.json.IsObject() && groups.json.HasMember("datas") && groups.json["datas"].IsArray()) {
      for (const auto& g : groups.json["datas"].GetArray()) {
        if (!g.IsObject() || !g.HasMember("id") || !g["id"].IsInt64()) continue;
        const std::string id = std::to_string(g["id"].GetInt64());
        parts["risk rules " + id] = Canonical(api.Call("GET", "/v1/groups/" + id + "/risk-control-rule", "", token).json);
      }
    }
    std::string out = "{";
    for (const auto& [k, v] : parts) out += "\"" + k + "\":" + v + ",";
    return out + "}";
  }

  // A fresh login's view: the data tree (with the transfer serial asked for) and the
  // condition-order book.
  struct View {
    std::string tree;
    std::string book;
  };
  // transfers: the day has transfers, which the serial's answer lists.
  View FreshView(const Side& side, const std::vector<std::string>& tags, bool transfers) {
    Client client;
    View view;
    EXPECT_TRUE(client.Connect(side.ClientSocket())) << side.name;
    EXPECT_TRUE(client.Login(kSimGroup, kTrader, kPassword, tags)) << side.name << client.Seen();
    EXPECT_TRUE(client.PeekFor({})) << side.name << client.Seen();
    if (transfers) {
      client.Send(R"({"aid":"qry_transfer_serial"})");
      EXPECT_TRUE(client.PeekFor({"\"transfers\":[{"})) << side.name << client.Seen();
    }
    view.tree = client.Tree();
    // The book as the condition-order service keeps it.
    std::ifstream in(side.dir / "co" / kSimGroup / (std::string("_") + kSimGroup + "_" + kTrader + ".co"));
    view.book = CanonicalText(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return view;
  }

  // Threads and open files of a server process: a run that left something of an earlier one
  // behind holds more than a process that started fresh.
  static std::string Holdings(pid_t pid) {
    auto count = [](const fs::path& dir) {
      std::error_code ec;
      size_t n = 0;
      for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
      return n;
    };
    const fs::path proc = "/proc/" + std::to_string(pid);
    return "threads " + std::to_string(count(proc / "task")) + ", open files " + std::to_string(count(proc / "fd"));
  }

  void ExpectSame(const std::string& what, const std::string& a, const std::string& f) {
    EXPECT_EQ(a == f, true) << what << " differs between A and F:\n" << Difference(a, f);
  }

  // The order states side's history rows of day hold, "<order id>:<status>" each.
  std::set<std::string> OrderStates(const Side& side, int day) {
    auto rows = Rows(side);
    std::set<std::string> states;
    for (auto& row : rows->Query("SELECT order_id, status FROM " + rows->Table("OrderLog") + " WHERE " + rows->OnDay(day))) {
      states.insert(row["order_id"] + ":" + row["status"]);
    }
    return states;
  }
  // True when side's history rows of day hold the final state (DEAD, which a client sees as
  // FINISHED) of each order of finished: the data server writes it once the order's trades are in.
  bool HoldsFinished(const Side& side, int day, const std::vector<std::string>& finished) {
    const std::set<std::string> states = OrderStates(side, day);
    return std::all_of(finished.begin(), finished.end(),
                       [&](const std::string& order_id) { return states.count(order_id + ":DEAD") > 0; });
  }
  // Waits until both servers' rows hold the orders the last script finished on day (each data
  // server writes its rows on ticks of its own, and two servers that wrote nothing yet agree as
  // well), then until the two agree on the rows of days and on the admin listings. Compare then
  // asserts them.
  void WaitForAgreement(const std::vector<int>& days, int day = 0, const std::vector<std::string>& finished = {}) {
    EXPECT_TRUE(hwlib::test::WaitUntil(
        [&] { return HoldsFinished(a_, day, finished) && HoldsFinished(f_, day, finished); }, hwlib::test::kPatience,
        200ms))
        << "the final states of " << ::testing::PrintToString(finished) << " on " << day << "; A holds "
        << ::testing::PrintToString(OrderStates(a_, day)) << ", F " << ::testing::PrintToString(OrderStates(f_, day));
    hwlib::test::WaitUntil([&] {
      for (int day : days) {
        if (DayRows(*Rows(a_), day) != DayRows(*Rows(f_), day)) return false;
      }
      return AdminView(a_) == AdminView(f_);
    }, hwlib::test::kPatience, 200ms);
  }
  // Waits until both servers have read the clock file written last (they look every 200 ms).
  void WaitForClock(size_t a_moves, size_t f_moves) {
    ASSERT_TRUE(WaitForRecords(a_.dir, "test clock moved", a_moves + 1, 60s));
    ASSERT_TRUE(WaitForRecords(f_.dir, "test clock moved", f_moves + 1, 60s));
  }

  void Compare(const std::string& when, int day, const std::vector<std::string>& tags, bool transfers) {
    SCOPED_TRACE(when);
    const View a = FreshView(a_, tags, transfers);
    const View f = FreshView(f_, tags, transfers);
    ExpectSame("the client's tree", a.tree, f.tree);
    ExpectSame("the condition-order book", a.book, f.book);
    ExpectSame("the admin listings", AdminView(a_), AdminView(f_));
    ExpectSame("the day's rows", DayRows(*Rows(a_), day), DayRows(*Rows(f_), day));
  }

  db::testing::PgInfo pg_;
  LoopServers servers_;
  int quote_serial_ = 0;
  ScratchDir clock_dir_;
  fs::path clock_ = clock_dir_.Path() / "clock";
  Side a_;
  Side f_;
  ScratchDir f_dir_;
};

TEST_P(Days, ASwitchedServerAgreesWithOneStartedFreshOnTheNewDay) {
  std::string err;
  SetClock(kDay, 10, 0);
  servers_.AddConfig(Settings(235959), {});
  ASSERT_TRUE(servers_.Prepare(&err)) << err;
  a_.dir = servers_.ADir();
  f_.dir = f_dir_.Path();
  WriteQuotes(a_.dir, false);
  AddSimTrader();

  // Wednesday before the close: the trader opens the position that holds settlement back until
  // the day's settlement prices come; an operator joins whose channel takes the alerts.
  ASSERT_TRUE(servers_.Start(&err)) << err;
  a_.process = &servers_.A();
  {
    AdminClient api(a_.AdminSocket().string());
    const std::string admin = api.Login("admin", kLoopAdminPassword);
    ASSERT_FALSE(admin.empty());
    const int64_t role = RoleId(api, admin, "组管理员");
    AdminReply added = api.Call("POST", "/v1/users",
                                std::string(R"({"user_name":")") + kOps + R"(","password":")" + kOpsPassword +
                                    R"(","group_id":1,"role_id":)" + std::to_string(role) + "}",
                                admin);
    ASSERT_EQ(added.status, 201) << added.body;
    Client t;
    ASSERT_TRUE(t.Connect(a_.ClientSocket()));
    ASSERT_TRUE(t.Login(kSimGroup, kTrader, kPassword, {"d", "wed"}));
    t.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    ASSERT_TRUE(t.PeekFor({"\"deposit\":1000000.000000"})) << t.Seen();
    t.Order("hold", "SHFE.rb2301", true, 4000, "OPEN");
    ASSERT_TRUE(t.PeekFor({"\"order_id\":\"hold\"", "\"volume_long\":1.000000"})) << t.Seen();
  }
  a_.process->Signal(SIGTERM);
  ASSERT_EQ(a_.process->Wait(), 0) << a_.process->Output();

  // Day D proper: settlement waits for the prices.
  servers_.SetAConfig(Settings(100000));
  ASSERT_TRUE(servers_.RestartA(&err)) << err;
  a_.process = &servers_.A();
  Client t;
  ASSERT_TRUE(t.Connect(a_.ClientSocket()));
  ASSERT_TRUE(t.Login(kSimGroup, kTrader, kPassword, {"d", "wed"}));
  t.Send(R"({"aid":"req_transfer","currency":"CNY","amount":500000})");
  t.Order("c1", "SHFE.rb2301", true, 4000, "OPEN");
  ASSERT_TRUE(t.PeekFor({"\"order_id\":\"c1\"", "\"volume_long\":2.000000"})) << t.Seen();
  t.Send(R"({"aid":"req_setmemo","user_id":"t0","order_id":"c1","user_memo":"wednesday memo"})");
  t.Order("opt", "SHFE.rb2101C3500", true, 110, "OPEN");
  ASSERT_TRUE(t.PeekFor({"\"order_id\":\"opt\""})) << t.Seen();
  t.Send(R"({"aid":"insert_exec_order","user_id":"t0","exec_order_id":"x1","exchange_id":"SHFE",)"
         R"("instrument_id":"rb2101C3500","volume":1,"direction":"LONG","offset":"CLOSE","hedge_flag":"SPECULATION",)"
         R"("close_flag":"AUTO_CLOSE","exec_action_type":"EXEC"})");
  ASSERT_TRUE(t.PeekFor({"\"exec_order_id\":\"x1\""})) << t.Seen();
  // The day's whole allowance of condition-order inserts; one good-for-day order stays live.
  for (int i = 0; i < kDailyConditionOrders; ++i) {
    t.ConditionOrder("w" + std::to_string(i));
    ASSERT_TRUE(t.Take({"rtn_condition_orders", "\"w" + std::to_string(i) + "\""})) << t.Seen();
    if (i > 0) {
      t.Send(R"({"aid":"cancel_condition_order","user_id":"t0","order_id":"w)" + std::to_string(i) + "\"}");
      ASSERT_TRUE(t.Take({"rtn_condition_orders"})) << t.Seen();
    }
  }
  // The sub-account trades through the backend account.
  {
    Client sub;
    ASSERT_TRUE(sub.Connect(a_.ClientSocket()));
    ASSERT_TRUE(sub.Login(kLoopGroup, kLoopSubAccount, kLoopSubPassword, {}));
    ASSERT_TRUE(sub.PeekFor({"\"deposit\":100000000.000000"})) << sub.Seen();
    sub.Order("p1", "SHFE.rb2301", true, 4000, "OPEN");
    ASSERT_TRUE(sub.PeekFor({"\"order_id\":\"p1\"", "\"volume_long\":1.000000"})) << sub.Seen();
  }
  // A transient alert: the history table is away for a moment, the data server's write fails.
  {
    auto rows = Rows(a_);
    const std::string rename_away =
        "ALTER TABLE " + rows->Table("OrderLog") + " RENAME TO " + rows->Table("OrderLogAway");
    const std::string rename_back =
        "ALTER TABLE " + rows->Table("OrderLogAway") + " RENAME TO " + rows->Table("OrderLog");
    auto exec = [&](const std::string& sql) {
      if (a_.pg_db.empty()) {
        sqlite3* db = nullptr;
        sqlite3_open((a_.dir / "lm.db").c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc == SQLITE_OK;
      }
      db::testing::PgInfo on = pg_;
      on.dbname = a_.pg_db;
      return PgCommand(on, sql);
    };
    ASSERT_TRUE(exec(rename_away));
    t.Order("c2", "SHFE.rb2301", true, 4000, "OPEN");
    ASSERT_TRUE(t.PeekFor({"\"order_id\":\"c2\"", "\"volume_long\":3.000000"})) << t.Seen();
    ASSERT_TRUE(WaitForRecords(a_.dir, "data_server tick failed", 1, 60s));
    ASSERT_TRUE(exec(rename_back));
    hwlib::test::WaitUntil([&] { return AdminView(a_).find("数据服务写入失败") != std::string::npos; },
                           hwlib::test::kPatience, 200ms);
    ASSERT_NE(AdminView(a_).find("数据服务写入失败"), std::string::npos) << "the alert is listed on its day";
  }

  // The day's prices come: A settles and switches unattended; the connected trader is told.
  const size_t runs_before = Records(a_.dir, "run start");
  const size_t a_logins = LogCount(a_.dir, kBackendLoggedIn);
  WriteQuotes(a_.dir, true);
  ASSERT_TRUE(WaitForRecords(a_.dir, "auto settlement success", 1, 60s)) << a_.process->Output();
  ASSERT_TRUE(WaitForRecords(a_.dir, "trading day switched, restart run", 1, 90s)) << a_.process->Output();
  ASSERT_TRUE(t.Take({"\"error_code\":1050", "交易日已切换至" + std::to_string(kNext)})) << t.Seen();
  EXPECT_FALSE(t.Read()) << "the session is closed after the notice";
  ASSERT_TRUE(WaitForRecords(a_.dir, "run start", runs_before + 1, 60s));
  ASSERT_TRUE(Serving(a_));
  ASSERT_TRUE(WaitForLogCount(a_.dir, kBackendLoggedIn, a_logins + 1, 60s));

  // F starts from a copy taken right after the switch.
  CopyAToF();
  const size_t f_logins = LogCount(f_.dir, kBackendLoggedIn);
  StartF();
  ASSERT_TRUE(Serving(f_));
  ASSERT_TRUE(WaitForLogCount(f_.dir, kBackendLoggedIn, f_logins + 1, 60s));

  // The same D+1 script on both: a new tag set, the same order id without a memo, a deposit,
  // a condition order (a new day's allowance), then a look at what each shows.
  std::map<std::string, std::unique_ptr<Client>> kept;
  for (Side* side : {&a_, &f_}) {
    auto c = std::make_unique<Client>();
    ASSERT_TRUE(c->Connect(side->ClientSocket()));
    ASSERT_TRUE(c->Login(kSimGroup, kTrader, kPassword, {"thu"})) << side->name << c->Seen();
    ASSERT_TRUE(c->PeekFor({"\"trading_day\":\"" + std::to_string(kNext) + "\""})) << side->name << c->Seen();
    c->Order("c1", "SHFE.rb2301", true, 4000, "OPEN");
    ASSERT_TRUE(c->PeekFor({"\"order_id\":\"c1\"", "\"status\":\"FINISHED\""})) << side->name << c->Seen();
    c->Send(R"({"aid":"req_transfer","currency":"CNY","amount":20000})");
    ASSERT_TRUE(c->PeekFor({"\"deposit\":20000.000000"})) << side->name << c->Seen();
    c->ConditionOrder("th1");
    ASSERT_TRUE(c->Take({"rtn_condition_orders", "\"th1\""})) << side->name << c->Seen();
    kept[side->name] = std::move(c);
  }
  // Written by the data servers before anything is compared.
  WaitForAgreement({kNext}, kNext, {"c1"});
  kept["A"]->Send(R"({"aid":"qry_transfer_serial"})");
  ASSERT_TRUE(kept["A"]->PeekFor({"\"transfers\":[{"})) << kept["A"]->Seen();
  ExpectSame("the connected client's tree", kept["A"]->Tree(), FreshView(f_, {"thu"}, true).tree);
  {
    // A session that just ended may still hold its socket for a moment (the server closes it on
    // its own thread); a leak stays, so the two are read again until they agree or time runs out.
    std::string a, f;
    hwlib::test::WaitUntil([&] {
      a = Holdings(a_.process->Pid());
      f = Holdings(f_.process->Pid());
      return a == f;
    }, hwlib::test::kPatience, 200ms);
    ExpectSame("what the process holds", a, f);
  }
  Compare("after the D+1 script", kNext, {"thu"}, true);
  EXPECT_EQ(Records(a_.dir, "component of the previous run still alive"), 0u);

  // kill -9 of A in the middle of D+1 (still Wednesday by the calendar): the day comes back.
  const size_t a_logins_before_kill = LogCount(a_.dir, kBackendLoggedIn);
  a_.process->Signal(SIGKILL);
  a_.process->Wait();
  ASSERT_TRUE(servers_.RestartA(&err)) << err;
  a_.process = &servers_.A();
  ASSERT_TRUE(Serving(a_));
  // The listings show the backend account's state: compared once the new run has logged it in.
  ASSERT_TRUE(WaitForLogCount(a_.dir, kBackendLoggedIn, a_logins_before_kill + 1, 60s));
  WaitForAgreement({kNext}, kNext, {"c1"});
  Compare("after A's kill -9 and restart", kNext, {"thu"}, true);

  // Thursday's clock: both settle D+1 and switch to Friday, unattended.
  const size_t a_switches = Records(a_.dir, "trading day switched, restart run");
  const size_t f_switches = Records(f_.dir, "trading day switched, restart run");
  const size_t a_logins_before_switch = LogCount(a_.dir, kBackendLoggedIn);
  const size_t f_logins_before_switch = LogCount(f_.dir, kBackendLoggedIn);
  const size_t a_moves = Records(a_.dir, "test clock moved");
  const size_t f_moves = Records(f_.dir, "test clock moved");
  SetClock(kNext, 10, 0);
  ASSERT_NO_FATAL_FAILURE(WaitForClock(a_moves, f_moves));
  WriteQuotes(a_.dir, true);
  WriteQuotes(f_.dir, true);
  ASSERT_TRUE(WaitForRecords(a_.dir, "trading day switched, restart run", a_switches + 1, 120s)) << a_.process->Output();
  ASSERT_TRUE(WaitForRecords(f_.dir, "trading day switched, restart run", f_switches + 1, 120s)) << f_.process->Output();
  ASSERT_TRUE(Serving(a_));
  ASSERT_TRUE(Serving(f_));
  // The book is written when it changes: a condition order of the new day on both (the day's
  // allowance counted anew).
  for (Side* side : {&a_, &f_}) {
    Client c;
    ASSERT_TRUE(c.Connect(side->ClientSocket()));
    ASSERT_TRUE(c.Login(kSimGroup, kTrader, kPassword, {"fri"})) << side->name << c.Seen();
    c.ConditionOrder("fr1");
    ASSERT_TRUE(c.Take({"rtn_condition_orders", "\"fr1\""})) << side->name << c.Seen();
  }
  // Each new run logs its backend account in again on its own time; a fixed pause raced it.
  ASSERT_TRUE(WaitForLogCount(a_.dir, kBackendLoggedIn, a_logins_before_switch + 1, 60s));
  ASSERT_TRUE(WaitForLogCount(f_.dir, kBackendLoggedIn, f_logins_before_switch + 1, 60s));
  WaitForAgreement({kNext, kAfter});
  Compare("after D+1's settlement and the switch to D+2", kNext, {"fri"}, false);
  ExpectSame("D+2's rows", DayRows(*Rows(a_), kAfter), DayRows(*Rows(f_), kAfter));
  EXPECT_EQ(Records(a_.dir, "component of the previous run still alive"), 0u);
  EXPECT_EQ(Records(f_.dir, "component of the previous run still alive"), 0u);

  a_.process->Signal(SIGTERM);
  EXPECT_EQ(a_.process->Wait(), 0) << a_.process->Output();
  f_.process->Signal(SIGTERM);
  EXPECT_EQ(f_.process->Wait(), 0) << f_.process->Output();
}

INSTANTIATE_TEST_SUITE_P(SqliteAndPostgres, Days, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
}  // namespace lm::server_test
