// kill -9 over the whole loop: server A ("lm") with sub-accounts of a PROXY group, its gateway
// child, and server B ("kdp") that the gateway trades on. Each test checks what A told its
// clients against the trees it shows them later, and A's sub-accounts against B's backend
// account, once things have settled:
// - an order whose gateway is killed between sending it and its answer ends in B's state, its
//   money frozen meanwhile and never released twice;
// - orders A took but had not sent when it was killed end, with their money released;
// - every order's history rows end in its final state, across a kill;
// - the gateway's session to a restarted B stays up while orders keep coming;
// - a campaign of kills of A (one during its start-up), of the gateway and of B;
// - a broker that answers the gateway's login late, while the connection lives: an order sent
//   meanwhile ends as B has it, on a sub-account and on a direct account;
// - a broker that refuses a burst's orders as busy, with a notice alone: they end at A as B has
//   them, on sub-accounts and on a direct account, an exercise order among them;
// - a chain: A trades through B, itself trading through its gateway on C, both refusing as
//   busy, C killed once mid-burst: A, B and C agree to the lot;
// - a broker of an earlier version, whose refusal notices name no order: A agrees with it order
//   by order, a slow order it took never told failed.
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db_tables/table_ops.h"
#include "db_tables/trade_route_tables.h"
#include "jotlog/jotlog.h"
#include "loop_servers.h"
#include "server_process.h"
#include "slow_broker_relay.h"
#include "told_tree.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kNotAtBroker[] = "委托未送达柜台, 已失效";
// A login to B, as B logs it.
const std::vector<std::string> kBrokerLogins = {"\"recv message\"", "\"aid\":\"req_login\""};
// B's quote: buys at 4000 and sells at 3000 fill; a buy at 3500 and a sell at 4500 rest.
constexpr double kFillBuy = 4000;
constexpr double kRestBuy = 3500;
constexpr double kFillSell = 3000;
constexpr double kRestSell = 4500;

// Orders sent as their gateway dies: one that rests at B, one that B fills, as each ends.
struct GatewayDeath {
  const char* id;
  double price;
  const char* status;
  double volume_left;
};
constexpr GatewayDeath kGatewayDeaths[] = {
    {"g_rest", kRestBuy, "ALIVE", 1},
    {"g_fill", kFillBuy, "FINISHED", 0},
};

// ---- what a client sees ----------------------------------------------------------------------

struct OrderSeen {
  std::string status;  // "ALIVE" or "FINISHED"
  double volume_orign = 0;
  double volume_left = 0;
  std::string direction;
  std::string offset;
  std::string last_msg;
  std::string exchange_order_id;  // set once the broker's record of it is in
};
struct TradeSeen {
  std::string order_id;
  double volume = 0;
  std::string direction;
};
struct ExecSeen {
  std::string exchange_exec_order_sysid;  // empty while it waits for its answer
  std::string status_msg;
};
// One account's tree: orders by id, trades by key, the rb2301 position and the CNY funds.
struct Book {
  std::map<std::string, OrderSeen> orders;
  std::map<std::string, TradeSeen> trades;
  std::map<std::string, ExecSeen> execs;  // exercise orders by id
  double volume_long = 0;
  double volume_long_frozen = 0;
  double margin = 0;
  double frozen_margin = 0;

  int Alive() const {
    int n = 0;
    for (const auto& [id, o] : orders) n += o.status == "ALIVE";
    return n;
  }
};

double Or0(double v) { return std::isnan(v) ? 0 : v; }

// The book in a line, for a failure's message.
std::string Describe(const Book& b) {
  std::ostringstream out;
  out << "long " << b.volume_long << " (frozen " << b.volume_long_frozen << "), margin " << b.margin << ", frozen "
      << b.frozen_margin << "; orders:";
  for (const auto& [id, o] : b.orders) {
    out << " " << id << "=" << o.status << "/" << o.direction << "-" << o.offset << "/" << o.volume_left << "/"
        << o.volume_orign << " '" << o.last_msg << "'";
  }
  out << "; trades:";
  for (const auto& [key, t] : b.trades) out << " " << t.order_id << "/" << t.direction << "/" << t.volume;
  return out.str();
}

Book BookOf(const Told& told, const std::string& user) {
  Book book;
  const rapidjson::Value& t = told.Of(user);
  if (auto orders = Member(t, "orders"); orders && orders->IsObject()) {
    for (auto& o : orders->GetObject()) {
      OrderSeen seen{Text(o.value, "status"),    Number(o.value, "volume_orign"), Number(o.value, "volume_left"),
                     Text(o.value, "direction"), Text(o.value, "offset"),         Text(o.value, "last_msg"),
                     Text(o.value, "exchange_order_id")};
      book.orders[o.name.GetString()] = seen;
    }
  }
  if (auto trades = Member(t, "trades"); trades && trades->IsObject()) {
    for (auto& tr : trades->GetObject()) {
      book.trades[tr.name.GetString()] = {Text(tr.value, "order_id"), Number(tr.value, "volume"),
                                          Text(tr.value, "direction")};
    }
  }
  if (auto execs = Member(t, "exec_orders"); execs && execs->IsObject()) {
    for (auto& e : execs->GetObject()) {
      book.execs[e.name.GetString()] = {Text(e.value, "exchange_exec_order_sysid"), Text(e.value, "status_msg")};
    }
  }
  if (auto positions = Member(t, "positions"); positions && positions->IsObject()) {
    if (auto rb = Member(*positions, "SHFE.rb2301")) {
      book.volume_long = Or0(Number(*rb, "volume_long"));
      book.volume_long_frozen = Or0(Number(*rb, "volume_long_frozen"));
    }
  }
  if (auto accounts = Member(t, "accounts"); accounts && accounts->IsObject()) {
    if (auto cny = Member(*accounts, "CNY")) {
      book.margin = Or0(Number(*cny, "margin"));
      book.frozen_margin = Or0(Number(*cny, "frozen_margin"));
    }
  }
  return book;
}

// Whether a server message is a data message (a peek's answer), not a notice.
bool IsData(const std::string& message) {
  return message.find("\"rtn_data\"") != std::string::npos && message.find("\"trade\":{") != std::string::npos;
}

// A client of one account (a sub-account on A, or the backend account on B).
class Client : public WsClient {
 public:
  explicit Client(std::string user, std::chrono::seconds read_timeout = 30s)
      : WsClient(read_timeout), user_(std::move(user)) {}

  // Logs in to group bid; the whole tree of the account is told with the login (while the
  // backend account is away, once it is back: "trade_more_data" turns false). logged_in, when
  // given, runs once the login's first tree is in (the session is A's then).
  bool Enter(const std::string& bid, const std::string& password, const std::function<void()>& logged_in = nullptr) {
    if (!ReadUntil({"rtn_brokers"})) return false;
    Send(R"({"aid":"req_login","bid":")" + bid + R"(","user_name":")" + user_ + R"(","password":")" + password +
         R"("})");
    for (bool data = false; !data;) {
      auto m = Read();
      if (!m) return false;
      told_.Add(*m);
      last_ = *m;
      data = IsData(*m);
    }
    if (logged_in) logged_in();
    return PeekFor([this](const Book&) {
      auto more = Member(told_.Of(user_), "trade_more_data");
      return more && more->IsBool() && !more->GetBool();
    });
  }
  // The last message before a failed Enter.
  const std::string& Last() const { return last_; }
  void Order(const std::string& id, const std::string& direction, const std::string& offset, double price) {
    Send(R"({"aid":"insert_order","user_id":")" + user_ + R"(","order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":")" + direction + R"(","offset":")" + offset +
         R"(","volume":1,"price_type":"LIMIT","limit_price":)" + std::to_string(price) +
         R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
  // An exercise of one lot of a call on rb2301, which B does not list.
  void Exercise(const std::string& id) {
    Send(R"({"aid":"insert_exec_order","user_id":")" + user_ + R"(","exec_order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301C3500","volume":1,"direction":"LONG","offset":"CLOSE",)"
         R"("hedge_flag":"SPECULATION","close_flag":"AUTO_CLOSE","exec_action_type":"EXEC"})");
  }
  void Cancel(const std::string& id) {
    Send(R"({"aid":"cancel_order","user_id":")" + user_ + R"(","order_id":")" + id + R"("})");
  }
  void Peek() { Send(R"({"aid":"peek_message"})"); }
  // Peeks until the book satisfies done; false when the messages stop first. A peek is
  // answered by the next data message (notices come by themselves, unasked).
  template <typename Done>
  bool PeekFor(Done done, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
      if (done(Now())) return true;
      Peek();
      for (bool data = false; !data;) {
        auto m = Read();
        if (!m) return false;
        told_.Add(*m);
        data = IsData(*m);
      }
    }
    return done(Now());
  }
  // Takes in whatever comes until the messages stop (the read time-out, or the server's end).
  void Drain() {
    Peek();
    while (auto m = Read()) {
      told_.Add(*m);
      if (IsData(*m)) Peek();
    }
  }
  Book Now() const { return BookOf(told_, user_); }
  const std::vector<std::string>& Notices() const { return told_.Notices(); }
  const std::string& User() const { return user_; }

 private:
  std::string user_;
  Told told_;
  std::string last_;
};

// What an account was told across connections: every order and trade, each order at the
// furthest state told. A later tree must hold them all, no order further back.
class Promises {
 public:
  void Fold(const Book& told) {
    for (const auto& [id, o] : told.orders) {
      auto [it, fresh] = orders_.emplace(id, o);
      if (fresh) continue;
      if (o.status == "FINISHED" || o.volume_left < it->second.volume_left) it->second = o;
    }
    for (const auto& [key, t] : told.trades) trades_.insert(key);
  }
  // What of the promises the tree breaks ("" when nothing).
  std::string Broken(const Book& now) const {
    std::ostringstream out;
    for (const auto& [id, o] : orders_) {
      auto it = now.orders.find(id);
      if (it == now.orders.end()) {
        out << "order " << id << " was told and is gone; ";
        continue;
      }
      if (o.status == "FINISHED" && it->second.status != "FINISHED") out << "order " << id << " finished is alive again; ";
      if (it->second.volume_left > o.volume_left) out << "order " << id << " has more left than told; ";
      if (o.status == "FINISHED" && it->second.volume_left != o.volume_left) {
        out << "order " << id << " finished with " << o.volume_left << " left, now " << it->second.volume_left << "; ";
      }
    }
    for (const auto& key : trades_) {
      if (!now.trades.count(key)) out << "trade " << key << " was told and is gone; ";
    }
    return out.str();
  }

 private:
  std::map<std::string, OrderSeen> orders_;
  std::set<std::string> trades_;
};

// What one lot costs: the margin of a held lot and the frozen margin of a resting buy.
struct LotFigures {
  double margin = 0;
  double frozen = 0;
};

// The account's own figures agree with its orders and trades ("" when they do).
std::string Inconsistent(const Book& b, const LotFigures& lot) {
  std::ostringstream out;
  std::map<std::string, double> traded;
  double long_lots = 0;
  for (const auto& [key, t] : b.trades) {
    traded[t.order_id] += t.volume;
    long_lots += t.direction == "BUY" ? t.volume : -t.volume;
  }
  double open_left = 0;
  double close_left = 0;
  for (const auto& [id, o] : b.orders) {
    if (o.volume_orign - o.volume_left != traded[id]) {
      out << "order " << id << " traded " << o.volume_orign - o.volume_left << " with trades of " << traded[id] << "; ";
    }
    if (o.status != "ALIVE") continue;
    (o.offset == "OPEN" ? open_left : close_left) += o.volume_left;
  }
  if (b.volume_long != long_lots) out << "long " << b.volume_long << " but trades make " << long_lots << "; ";
  if (std::fabs(b.margin - lot.margin * b.volume_long) > 1e-6 * (1 + lot.margin * b.volume_long)) {
    out << "margin " << b.margin << " for " << b.volume_long << " lots; ";
  }
  if (std::fabs(b.frozen_margin - lot.frozen * open_left) > 1e-6 * (1 + lot.frozen * open_left)) {
    out << "frozen margin " << b.frozen_margin << " for " << open_left << " alive opening lots; ";
  }
  if (b.volume_long_frozen != close_left) {
    out << "frozen long " << b.volume_long_frozen << " for " << close_left << " alive closing lots; ";
  }
  return out.str();
}

// One line of /proc/net/tcp or tcp6: the ports of an established or other connection, its
// state, the bytes not read yet and its socket's inode.
struct TcpRow {
  int local_port = 0;
  int remote_port = 0;
  std::string state;
  size_t unread = 0;
  std::string inode;
};

std::vector<TcpRow> TcpRows() {
  std::vector<TcpRow> rows;
  auto port = [](const std::string& address) {
    const auto colon = address.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1), nullptr, 16);
  };
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, queues, timer, retransmits, uid, timeout;
      TcpRow row;
      fields >> slot >> local >> remote >> row.state >> queues >> timer >> retransmits >> uid >> timeout >> row.inode;
      row.local_port = port(local);
      row.remote_port = port(remote);
      const auto split = queues.find(':');
      if (split != std::string::npos) row.unread = std::stoul(queues.substr(split + 1), nullptr, 16);
      rows.push_back(row);
    }
  }
  return rows;
}

// Bytes the server listening on port has not read yet from the connections process sender
// opened to it.
size_t UnreadBytesFrom(int port, pid_t sender) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(sender) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  const auto rows = TcpRows();
  std::set<int> sender_ports;
  for (const auto& row : rows) {
    if (row.remote_port == port && inodes.count(row.inode)) sender_ports.insert(row.local_port);
  }
  size_t unread = 0;
  for (const auto& row : rows) {
    if (row.local_port == port && row.state == "01" && sender_ports.count(row.remote_port)) unread += row.unread;
  }
  return unread;
}

// What A shows of a backend account trading directly and B shows of it disagree on ("" when
// nothing): A mirrors B's records.
std::string Differences(const Book& a, const Book& b) {
  std::ostringstream out;
  if (a.volume_long != b.volume_long) out << "A shows " << a.volume_long << " long, B " << b.volume_long << "; ";
  if (a.Alive() != b.Alive()) out << "A shows " << a.Alive() << " alive orders, B " << b.Alive() << "; ";
  if (a.trades.size() != b.trades.size()) out << "A shows " << a.trades.size() << " trades, B " << b.trades.size() << "; ";
  if (std::fabs(a.frozen_margin - b.frozen_margin) > 1e-6 * (1 + std::fabs(b.frozen_margin))) {
    out << "A shows frozen margin " << a.frozen_margin << ", B " << b.frozen_margin << "; ";
  }
  if (std::fabs(a.margin - b.margin) > 1e-6 * (1 + std::fabs(b.margin))) {
    out << "A shows margin " << a.margin << ", B " << b.margin << "; ";
  }
  return out.str();
}

// Each order's last history row (the highest "index", then the latest written) in A's database:
// user|order id -> (status, volume_left).
std::map<std::string, std::pair<std::string, int>> LastOrderRows(const fs::path& db_file) {
  std::map<std::string, std::pair<std::string, int>> last;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return last;
  sqlite3_stmt* st = nullptr;
  const char* sql = R"(SELECT user_key, order_id, status, volume_left FROM OrderLog ORDER BY "index", id)";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto text = [&](int i) {
        const auto* v = sqlite3_column_text(st, i);
        return std::string(v ? reinterpret_cast<const char*>(v) : "");
      };
      last[text(0) + "|" + text(1)] = {text(2), sqlite3_column_int(st, 3)};
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return last;
}

// How many "OrderLog" rows each order (user key|order id) has in the SQLite file.
std::map<std::string, int> OrderRowCounts(const fs::path& db_file) {
  std::map<std::string, int> counts;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return counts;
  sqlite3_stmt* st = nullptr;
  const char* sql = "SELECT user_key, order_id, COUNT(*) FROM OrderLog GROUP BY user_key, order_id";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto text = [&](int i) {
        const auto* v = sqlite3_column_text(st, i);
        return std::string(v ? reinterpret_cast<const char*>(v) : "");
      };
      counts[text(0) + "|" + text(1)] = sqlite3_column_int(st, 2);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return counts;
}

bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// ---- the loop --------------------------------------------------------------------------------

class LoopKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(servers_.Prepare(&err)) << err;
  }

  // More funded sub-accounts in the PROXY group, before the start.
  void AddSubAccounts(const std::vector<std::string>& names) {
    std::string err;
    auto db = servers_.OpenADb(&err);
    ASSERT_TRUE(db) << err;
    jotlog::Logger logger;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    auto group = users->GetGroup(std::string(kLoopGroup));
    ASSERT_TRUE(group);
    for (const auto& name : names) {
      Trader sub;
      sub.trader_name = name;
      sub.password = kLoopSubPassword;
      sub.trader_type = TraderType::FRONT;
      sub.group_id = group->id;
      auto stored = users->AddTrader(sub, &err);
      ASSERT_TRUE(stored) << err;
      ASSERT_TRUE(StoreDeposit(*db, stored->id, servers_.TradingDay(), "loop", &err)) << err;
    }
  }
  // Lets a session send as many orders as it likes, on A and on B (the default bucket holds
  // 100 and refills 10 a second; B, in relay mode, closes a session that sends more).
  void LiftOrderRateLimits() {
    std::string err;
    jotlog::Logger logger;
    std::vector<std::shared_ptr<DBAccess>> dbs = {servers_.OpenADb(&err),
                                                  DBAccess::UseSqlite((servers_.BDir() / "lm.db").string(), logger, &err)};
    if (servers_.CPort() != 0) dbs.push_back(DBAccess::UseSqlite((servers_.CDir() / "lm.db").string(), logger, &err));
    for (const auto& db : dbs) {
      ASSERT_TRUE(db) << err;
      DbRateLimit limit;
      limit.interface = InterfaceType::InsertOrder;
      limit.rate = 1000000;
      limit.refill_rate = 1000000;
      ASSERT_TRUE(db::SaveRateLimit(*db, limit, &err)) << err;
    }
  }
  void StartBoth() {
    std::string err;
    ASSERT_TRUE(servers_.Start(&err)) << err;
  }
  // Starts the loop for bursts of orders: rate limits lifted, a REAL group on A, sub-accounts
  // sub2 and sub3 beside sub1 (*users: the three), the direct account's gateway up.
  void StartForBursts(std::vector<std::string>* users) {
    LiftOrderRateLimits();
    std::string err;
    ASSERT_TRUE(servers_.AddRealGroup(&err)) << err;
    *users = {kLoopSubAccount, "sub2", "sub3"};
    AddSubAccounts({"sub2", "sub3"});
    StartBoth();
    ASSERT_GT(WaitForGatewayOf(servers_.RealAccountKey(), 60s), 0);
  }
  // Holds B still while the clients' burst reaches its sockets (no longer than the gateways'
  // idle limit allows), so that B takes it at once.
  void BurstWhileBIsStill(const std::function<void()>& burst) {
    std::vector<std::pair<pid_t, size_t>> gateways;
    for (pid_t gateway : GatewayChildren(servers_.A().Pid())) {
      gateways.emplace_back(gateway, UnreadBytesFrom(servers_.BPort(), gateway));
    }
    const pid_t b = BPid();
    ASSERT_EQ(kill(b, SIGSTOP), 0);
    burst();
    const auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) {
      bool in = true;
      for (const auto& [gateway, before] : gateways) in = in && UnreadBytesFrom(servers_.BPort(), gateway) > before;
      if (in) break;
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);  // the rest of the burst on its way
    ASSERT_EQ(kill(b, SIGCONT), 0);
  }

  std::unique_ptr<Client> Sub(const std::string& user) {
    auto client = std::make_unique<Client>(user);
    hwlib::test::WaitUntil([&] { return client->Open(servers_.ClientSocket()); }, hwlib::test::kPatience, 100ms);
    EXPECT_TRUE(client->Enter(kLoopGroup, kLoopSubPassword)) << user << ": " << client->Last().substr(0, 500);
    return client;
  }
  // The backend account as B shows it.
  Book OnB() {
    Client b(kLoopIdentityId);
    if (!b.Open(servers_.BPort()) || !b.Enter(kLoopSeat, kLoopIdentityId)) return Book{};
    return b.Now();
  }
  // The gateway child of A (-1 when none runs).
  pid_t Gateway() {
    auto children = GatewayChildren(servers_.A().Pid());
    return children.empty() ? -1 : children.front();
  }
  // The gateway child of A once one runs (-1 when none came within a loaded machine's patience).
  pid_t WaitForGateway() {
    pid_t pid = -1;
    hwlib::test::WaitUntil([&] {
      pid = Gateway();
      return pid > 0;
    }, hwlib::test::kPatience, 50ms);
    return pid;
  }
  void KillA() {
    servers_.A().Signal(SIGKILL);
    servers_.A().Wait();
  }
  void RestartA() {
    std::string err;
    ASSERT_TRUE(servers_.RestartA(&err)) << err;
  }
  // kill -9 of B and a start of it again on the same port, day and files.
  void KillAndRestartB() {
    if (b_) {
      b_->Signal(SIGKILL);
      b_->Wait();
    } else {
      servers_.B().Signal(SIGKILL);
      servers_.B().Wait();
    }
    b_ = std::make_unique<RunningServer>(
        std::vector<std::string>{"--config", (servers_.BDir() / "config.json").string()}, servers_.BDir());
    ASSERT_TRUE(b_->WaitFor("init success, running\n")) << b_->Output();
  }
  pid_t BPid() { return b_ ? b_->Pid() : servers_.B().Pid(); }

  // Waits until every account's tree keeps its promises and agrees with itself, and A's
  // sub-accounts together with B's backend account; then asserts it.
  void ExpectSettled(const std::vector<std::string>& users, std::map<std::string, Promises>& promises,
                     const LotFigures& lot, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string why;
    while (true) {
      why.clear();
      Book total;
      int alive = 0;
      for (const auto& user : users) {
        auto client = Sub(user);
        const Book book = client->Now();
        why += promises[user].Broken(book) + Inconsistent(book, lot);
        total.volume_long += book.volume_long;
        alive += book.Alive();
        for (const auto& [key, t] : book.trades) total.trades[user + "|" + key] = t;
      }
      const Book b = OnB();
      if (b.volume_long != total.volume_long) {
        why += "B holds " + std::to_string(b.volume_long) + " long, the sub-accounts " +
               std::to_string(total.volume_long) + "; ";
      }
      if (b.Alive() != alive) {
        why += "B has " + std::to_string(b.Alive()) + " alive orders, the sub-accounts " + std::to_string(alive) + "; ";
      }
      if (b.trades.size() != total.trades.size()) {
        why += "B has " + std::to_string(b.trades.size()) + " trades, the sub-accounts " +
               std::to_string(total.trades.size()) + "; ";
      }
      if (why.empty() || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(why, "");
  }

  // Sends the order while B is held still, waits until it is in B's socket (within the gateway's
  // idle time-out of 5 s), kills the gateway and lets B go on: B takes the order, its answer to
  // the gateway is lost. *logins: B's count of logins before.
  void KillGatewayWithOrderOnItsWay(Client& client, pid_t gateway, const std::string& id, double price,
                                    size_t* logins) {
    const pid_t b = BPid();
    const size_t unread = UnreadBytesFrom(servers_.BPort(), gateway);
    ASSERT_EQ(kill(b, SIGSTOP), 0);
    client.Order(id, "BUY", "OPEN", price);
    ASSERT_TRUE(client.PeekFor([&](const Book& book) { return book.orders.count(id) > 0; }));
    const auto end = std::chrono::steady_clock::now() + 4s;
    while (UnreadBytesFrom(servers_.BPort(), gateway) < unread + 100 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(UnreadBytesFrom(servers_.BPort(), gateway), unread + 100) << "the order did not go out";
    *logins = LogCount(servers_.BDir(), kBrokerLogins);
    ASSERT_EQ(kill(gateway, SIGKILL), 0);
    ASSERT_EQ(kill(b, SIGCONT), 0);
  }
  // The REAL group's backend account, logged in on A as a client.
  std::unique_ptr<Client> Direct() {
    auto client = std::make_unique<Client>(kLoopRealUser);
    hwlib::test::WaitUntil([&] { return client->Open(servers_.ClientSocket()); }, hwlib::test::kPatience, 100ms);
    EXPECT_TRUE(client->Enter(kLoopRealGroup, kLoopRealPassword)) << client->Last().substr(0, 500);
    return client;
  }
  // The gateway child of A that serves the trading-client key (-1 when none runs yet).
  pid_t WaitForGatewayOf(const std::string& key, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (pid_t pid : GatewayChildren(servers_.A().Pid())) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string program, served;
        std::getline(cmdline, program, '\0');
        std::getline(cmdline, served, '\0');
        if (served == key) return pid;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(50ms);
    }
  }
  // Waits until the REAL account's tree on A keeps its promises (every tree shown counts as told),
  // agrees with itself and shows what B shows of the account; then asserts it.
  void ExpectDirectSettled(Promises& promises, const LotFigures& lot, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string why;
    while (true) {
      const Book on_a = Direct()->Now();
      Client b(kLoopRealIdentityId);
      const Book on_b = b.Open(servers_.BPort()) && b.Enter(kLoopSeat, kLoopRealIdentityId) ? b.Now() : Book{};
      why = promises.Broken(on_a) + Inconsistent(on_a, lot) + Differences(on_a, on_b);
      promises.Fold(on_a);
      if (why.empty() || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(why, "");
  }

  // The margin of a lot and the frozen margin of a resting buy, from one fill and one rest of
  // user (cancelled again), one after the other (a broker may take only one order at a time).
  LotFigures MeasureLot(Client& client, std::map<std::string, Promises>& promises) {
    LotFigures lot;
    client.Order("lot_fill", "BUY", "OPEN", kFillBuy);
    EXPECT_TRUE(client.PeekFor([](const Book& b) { return b.volume_long == 1 && b.margin > 0; }))
        << Describe(client.Now());
    client.Order("lot_rest", "BUY", "OPEN", kRestBuy);
    // Alive on A at once; cancellable once B has it (numbered): the gateway refuses to cancel
    // an order the broker has not reported yet.
    EXPECT_TRUE(client.PeekFor([](const Book& b) {
      auto rest = b.orders.find("lot_rest");
      return b.volume_long == 1 && b.margin > 0 && rest != b.orders.end() && rest->second.status == "ALIVE" &&
             !rest->second.exchange_order_id.empty() && b.frozen_margin > 0;
    }));
    lot.margin = client.Now().margin;
    lot.frozen = client.Now().frozen_margin;
    client.Cancel("lot_rest");
    EXPECT_TRUE(client.PeekFor([](const Book& b) {
      auto rest = b.orders.find("lot_rest");
      return rest != b.orders.end() && rest->second.status == "FINISHED" && b.frozen_margin == 0;
    })) << Describe(client.Now());
    promises[client.User()].Fold(client.Now());
    return lot;
  }

  LoopServers servers_;
  std::unique_ptr<RunningServer> b_;  // B once this test started it again
};

// The gateway is killed between sending an order and hearing its answer, B having taken the
// order (B held still while it arrived and went on once the gateway was gone): A keeps the order
// alive, its margin frozen, until the restarted gateway brings B's records, and it ends as B has
// it, resting or filled. Never is an order told finished alive again, nor its margin released
// twice.
TEST_F(LoopKill, AnOrderWhoseGatewayDiesBeforeItsAnswerEndsInTheBrokersState) {
  StartBoth();
  std::map<std::string, Promises> promises;
  auto client = Sub(kLoopSubAccount);
  const LotFigures lot = MeasureLot(*client, promises);
  for (const auto& c : kGatewayDeaths) {
    SCOPED_TRACE(c.id);
    const pid_t gateway = WaitForGateway();
    ASSERT_GT(gateway, 0);
    size_t logins = 0;
    ASSERT_NO_FATAL_FAILURE(KillGatewayWithOrderOnItsWay(*client, gateway, c.id, c.price, &logins));
    promises[kLoopSubAccount].Fold(client->Now());
    // The gateway is started again after its pause and logs in to B.
    ASSERT_TRUE(WaitForLogCount(servers_.BDir(), kBrokerLogins, logins + 1, 60s));
    ExpectSettled({kLoopSubAccount}, promises, lot);
    client = Sub(kLoopSubAccount);
    const Book now = client->Now();
    ASSERT_TRUE(now.orders.count(c.id));
    EXPECT_EQ(now.orders.at(c.id).status, c.status);
    EXPECT_EQ(now.orders.at(c.id).volume_left, c.volume_left);
    promises[kLoopSubAccount].Fold(now);
  }
}

// The same on the direct path: a REAL group's backend account on A trades on B through a gateway
// of its own, which is killed between sending an order and hearing its answer (B held still
// while the order arrived). A keeps the order alive until the new gateway brings B's records, and
// it ends as B has it, resting or filled; A's account shows B's figures throughout the settling
// and never an order told finished alive again.
TEST_F(LoopKill, ADirectOrderWhoseGatewayDiesBeforeItsAnswerEndsInTheBrokersState) {
  std::string err;
  ASSERT_TRUE(servers_.AddRealGroup(&err)) << err;
  StartBoth();
  std::map<std::string, Promises> promises;
  Promises& told = promises[kLoopRealUser];
  auto client = Direct();
  const LotFigures lot = MeasureLot(*client, promises);
  for (const auto& c : kGatewayDeaths) {
    SCOPED_TRACE(c.id);
    const pid_t gateway = WaitForGatewayOf(servers_.RealAccountKey(), 60s);
    ASSERT_GT(gateway, 0);
    size_t logins = 0;
    ASSERT_NO_FATAL_FAILURE(KillGatewayWithOrderOnItsWay(*client, gateway, c.id, c.price, &logins));
    // What the client hears while the gateway is away and until B's record of the order is in:
    // each state held to all it heard before.
    std::string broken;
    ASSERT_TRUE(client->PeekFor([&](const Book& book) {
      broken += told.Broken(book);
      told.Fold(book);
      auto it = book.orders.find(c.id);
      return it != book.orders.end() && !it->second.exchange_order_id.empty() && it->second.status == c.status &&
             it->second.volume_left == c.volume_left;
    })) << Describe(client->Now());
    EXPECT_EQ(broken, "");
    EXPECT_TRUE(WaitForLogCount(servers_.BDir(), kBrokerLogins, logins + 1, 60s)) << "B's record came through a new session";
    ExpectDirectSettled(told, lot);
    client = Direct();
    const Book now = client->Now();
    ASSERT_TRUE(now.orders.count(c.id));
    EXPECT_EQ(now.orders.at(c.id).status, c.status);
    EXPECT_EQ(now.orders.at(c.id).volume_left, c.volume_left);
    told.Fold(now);
  }
}

// Orders A took ("下单成功") but had not handed to its gateway (held still) when it was killed:
// the restarted A ends each of them once B's whole day shows B never got them, with its margin
// released and the reason in the order. B has none of them.
TEST_F(LoopKill, OrdersTakenButNotSentWhenAWasKilledEndAfterTheRestart) {
  StartBoth();
  std::map<std::string, Promises> promises;
  LotFigures lot;
  {
    auto client = Sub(kLoopSubAccount);
    lot = MeasureLot(*client, promises);
    const pid_t gateway = WaitForGateway();
    ASSERT_GT(gateway, 0);
    ASSERT_EQ(kill(gateway, SIGSTOP), 0);
    const std::vector<std::string> ids = {"s1", "s2", "s3"};
    for (const auto& id : ids) client->Order(id, "BUY", "OPEN", kRestBuy);
    ASSERT_TRUE(client->PeekFor([&](const Book& b) {
      for (const auto& id : ids) {
        if (!b.orders.count(id) || b.orders.at(id).status != "ALIVE") return false;
      }
      return b.frozen_margin > 0;
    }));
    EXPECT_NEAR(client->Now().frozen_margin, 3 * lot.frozen, 1e-6);
    KillA();
    kill(gateway, SIGKILL);
    client->Drain();
    promises[kLoopSubAccount].Fold(client->Now());
    hwlib::test::WaitUntil([&] { return !Alive(gateway); }, hwlib::test::kPatience, 50ms);
    ASSERT_FALSE(Alive(gateway));
  }
  RestartA();
  ExpectSettled({kLoopSubAccount}, promises, lot);
  auto client = Sub(kLoopSubAccount);
  const Book now = client->Now();
  for (const char* id : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(now.orders.count(id)) << id;
    EXPECT_EQ(now.orders.at(id).status, "FINISHED") << id;
    EXPECT_EQ(now.orders.at(id).volume_left, 1) << id;
    EXPECT_EQ(now.orders.at(id).last_msg, kNotAtBroker) << id;
  }
  EXPECT_EQ(now.frozen_margin, 0);
  EXPECT_EQ(OnB().Alive(), 0);
}

// The direct account's client logs in to a restarted A before A's gateway brings B's snapshot (B
// held still until the login's first tree is in), and the snapshot reports the whole day again:
// the client hears only what changed at B while A was down (an order cancelled there), never a
// "下单成功", "撤单成功" or trade notice again for what it was told before, and no order state
// that stayed as it was gets a history row again.
TEST_F(LoopKill, ARestartedServerTellsTheDirectAccountOnlyWhatChangedAtTheBroker) {
  std::string err;
  ASSERT_TRUE(servers_.AddRealGroup(&err)) << err;
  StartBoth();
  auto at_b = [](const Book& b, const char* id, const char* status) {
    auto it = b.orders.find(id);
    return it != b.orders.end() && !it->second.exchange_order_id.empty() && it->second.status == status;
  };
  std::string gone_at_b;  // B's id of the order the account cancels at B while A is down
  {
    auto client = Direct();
    client->Order("r_rest", "BUY", "OPEN", kRestBuy);
    client->Order("r_fill", "BUY", "OPEN", kFillBuy);
    client->Order("r_cxl", "BUY", "OPEN", kRestBuy);
    client->Order("r_gone", "BUY", "OPEN", kRestBuy);
    ASSERT_TRUE(client->PeekFor([&](const Book& b) { return at_b(b, "r_cxl", "ALIVE"); }));
    client->Cancel("r_cxl");
    ASSERT_TRUE(client->PeekFor([&](const Book& b) {
      return at_b(b, "r_rest", "ALIVE") && at_b(b, "r_fill", "FINISHED") && at_b(b, "r_cxl", "FINISHED") &&
             at_b(b, "r_gone", "ALIVE") && b.trades.size() == 1;
    })) << Describe(client->Now());
    gone_at_b = client->Now().orders.at("r_gone").exchange_order_id;
  }
  // A stops cleanly, its history rows on file.
  servers_.A().Signal(SIGTERM);
  ASSERT_EQ(servers_.A().Wait(), 0) << servers_.A().Output();
  const auto rows_before = OrderRowCounts(servers_.ADir() / "lm.db");
  {
    Client b(kLoopRealIdentityId);
    ASSERT_TRUE(b.Open(servers_.BPort()) && b.Enter(kLoopSeat, kLoopRealIdentityId));
    b.Cancel(gone_at_b);
    ASSERT_TRUE(b.PeekFor([&](const Book& book) {
      auto it = book.orders.find(gone_at_b);
      return it != book.orders.end() && it->second.status == "FINISHED";
    })) << Describe(b.Now());
  }
  const pid_t b = BPid();
  ASSERT_EQ(kill(b, SIGSTOP), 0);
  ASSERT_TRUE(servers_.RestartA(&err, false)) << err;
  auto client = std::make_unique<Client>(kLoopRealUser);
  hwlib::test::WaitUntil([&] { return client->Open(servers_.ClientSocket()); }, hwlib::test::kPatience, 100ms);
  const bool entered = client->Enter(kLoopRealGroup, kLoopRealPassword, [&] { kill(b, SIGCONT); });
  kill(b, SIGCONT);  // whatever became of the login
  ASSERT_TRUE(entered) << client->Last().substr(0, 500);
  ASSERT_TRUE(client->PeekFor([&](const Book& book) {
    return at_b(book, "r_rest", "ALIVE") && at_b(book, "r_fill", "FINISHED") && at_b(book, "r_cxl", "FINISHED") &&
           at_b(book, "r_gone", "FINISHED") && book.trades.size() == 1;
  })) << Describe(client->Now());
  std::vector<std::string> told;
  for (const auto& notice : client->Notices()) {
    if (notice == "下单成功" || notice == "撤单成功" || notice.rfind("成交,", 0) == 0) told.push_back(notice);
  }
  EXPECT_EQ(told, std::vector<std::string>{"撤单成功"}) << "only r_gone's cancel at B is news";
  servers_.A().Signal(SIGTERM);
  ASSERT_EQ(servers_.A().Wait(), 0) << servers_.A().Output();
  const auto rows_after = OrderRowCounts(servers_.ADir() / "lm.db");
  auto rows = [](const std::map<std::string, int>& counts, const char* id) {
    auto it = counts.find(std::string(kLoopRealUser) + "|" + id);
    return it == counts.end() ? 0 : it->second;
  };
  for (const char* id : {"r_rest", "r_fill", "r_cxl"}) {
    EXPECT_GT(rows(rows_before, id), 0) << id;
    EXPECT_EQ(rows(rows_after, id), rows(rows_before, id)) << id;
  }
  EXPECT_EQ(rows(rows_after, "r_gone"), rows(rows_before, "r_gone") + 1);
}

// Filled, cancelled and resting orders, a kill -9 of A and a restart, a clean stop: each order's
// last history row holds its final state, as the client was told it.
TEST_F(LoopKill, EveryOrdersHistoryEndsInItsFinalStateAcrossAKill) {
  StartBoth();
  {
    auto client = Sub(kLoopSubAccount);
    auto finished = [](const Book& b, const char* id) {
      return b.orders.count(id) && b.orders.at(id).status == "FINISHED";
    };
    client->Order("h_fill", "BUY", "OPEN", kFillBuy);
    client->Order("h_rest", "BUY", "OPEN", kRestBuy);
    client->Order("h_cancel", "BUY", "OPEN", kRestBuy);
    ASSERT_TRUE(client->PeekFor([&](const Book& b) {
      return finished(b, "h_fill") && b.orders.count("h_cancel") && b.orders.at("h_cancel").status == "ALIVE" &&
             !b.orders.at("h_cancel").exchange_order_id.empty() && b.volume_long == 1;
    }));
    client->Cancel("h_cancel");
    client->Order("h_close", "SELL", "CLOSETODAY", kFillSell);
    client->Order("h_fill2", "BUY", "OPEN", kFillBuy);
    ASSERT_TRUE(client->PeekFor([&](const Book& b) {
      return finished(b, "h_fill2") && finished(b, "h_cancel") && finished(b, "h_close") && b.trades.size() == 3;
    })) << Describe(client->Now());
    KillA();
  }
  RestartA();
  auto client = Sub(kLoopSubAccount);
  client->Order("h_after", "BUY", "OPEN", kFillBuy);
  ASSERT_TRUE(client->PeekFor([](const Book& b) {
    return b.orders.count("h_after") && b.orders.at("h_after").status == "FINISHED";
  }));
  const Book told = client->Now();
  servers_.A().Signal(SIGTERM);
  ASSERT_EQ(servers_.A().Wait(), 0) << servers_.A().Output();
  const auto rows = LastOrderRows(servers_.ADir() / "lm.db");
  for (const auto& [id, order] : told.orders) {
    const std::string key = std::string(kLoopSubAccount) + "|" + id;
    ASSERT_TRUE(rows.count(key)) << key << " has no history row";
    EXPECT_EQ(rows.at(key).first, order.status == "ALIVE" ? "ALIVE" : "DEAD") << key;
    EXPECT_EQ(rows.at(key).second, order.volume_left) << key;
  }
}

// B is killed and started again while a client keeps sending orders as fast as A answers them.
// In relay mode B closes a session that sends more than its request rate allows (lifted here, as
// an operator would for a backend account that many sub-accounts share) or much before its login
// is answered: the gateway's new session sends nothing before that answer, stays up, and B
// answers the orders that come through it.
TEST_F(LoopKill, TheGatewaysSessionToARestartedBrokerStaysUpUnderLoad) {
  LiftOrderRateLimits();
  StartBoth();
  auto client = Sub(kLoopSubAccount);
  int sent = 0;
  // Orders as fast as A answers them (refused while the gateway is away).
  auto flood = [&] {
    for (int i = 0; i < 50; ++i) client->Order("f" + std::to_string(++sent), "BUY", "OPEN", kRestBuy);
    return client->PeekFor([&](const Book& b) { return b.orders.count("f" + std::to_string(sent)) > 0; });
  };
  const size_t logins = LogCount(servers_.BDir(), kBrokerLogins);
  KillAndRestartB();
  // The gateway reconnects after its pause and logs in while the orders keep coming.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (LogCount(servers_.BDir(), kBrokerLogins) <= logins && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(flood()) << Describe(client->Now()).substr(0, 2000);
  }
  ASSERT_GT(LogCount(servers_.BDir(), kBrokerLogins), logins);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(flood());
  }
  EXPECT_FALSE(LogHas(servers_.BDir(), {"too many requests before login"}));
  // B still answers: an order is taken or refused by B itself, not for want of a session.
  client->Order("after", "BUY", "OPEN", kFillBuy);
  ASSERT_TRUE(client->PeekFor([](const Book& b) {
    return b.orders.count("after") && b.orders.at("after").status == "FINISHED";
  }));
  EXPECT_EQ(client->Now().orders.at("after").last_msg.rfind("hwlib:", 0), std::string::npos)
      << client->Now().orders.at("after").last_msg;
}

// The campaign: three funded sub-accounts trade through the one backend account. Each cycle every
// client checks its tree against all it was told, sends a burst (fills at B's quote, resting
// orders, cancels, closes) and, while that is under way, something is killed: A (once while its
// gateway logs in, once right after its gateway), the gateway alone, B (started again). Once
// things settle the trees, A's sub-accounts and B's backend account agree; at the end, after a
// clean stop, every order's last history row is its final state.
TEST_F(LoopKill, ACampaignOfKillsOfTheServerItsGatewayAndTheBroker) {
  const std::vector<std::string> users = {kLoopSubAccount, "sub2", "sub3"};
  AddSubAccounts({"sub2", "sub3"});
  StartBoth();
  std::map<std::string, Promises> promises;
  LotFigures lot;
  {
    auto client = Sub(users[0]);
    lot = MeasureLot(*client, promises);
  }
  enum class Kill { kA, kGateway, kAWhileItsGatewayLogsIn, kB, kGatewayThenA };
  const Kill plan[] = {Kill::kA, Kill::kGateway, Kill::kAWhileItsGatewayLogsIn, Kill::kB, Kill::kGatewayThenA};
  for (size_t cycle = 0; cycle < std::size(plan); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& user : users) {
      clients.push_back(Sub(user));
      EXPECT_EQ(promises[user].Broken(clients.back()->Now()), "") << user;
    }
    const std::string p = "c" + std::to_string(cycle) + "_";
    std::vector<std::vector<std::string>> bursts;
    for (auto& client : clients) {
      const Book book = client->Now();
      std::vector<std::string>& sent = bursts.emplace_back();
      auto order = [&](const std::string& id, const char* direction, const char* offset, double price) {
        client->Order(p + id, direction, offset, price);
        sent.push_back(p + id);
      };
      order("fill1", "BUY", "OPEN", kFillBuy);
      order("rest1", "BUY", "OPEN", kRestBuy);
      order("rest2", "BUY", "OPEN", kRestBuy);
      if (book.volume_long - book.volume_long_frozen >= 2) {
        order("close1", "SELL", "CLOSETODAY", kFillSell);
        order("close2", "SELL", "CLOSETODAY", kRestSell);
      }
      client->Cancel(p + "rest1");
      for (const auto& [id, order] : book.orders) {
        if (order.status == "ALIVE") {
          client->Cancel(id);
          break;
        }
      }
      order("fill2", "BUY", "OPEN", kFillBuy);
      client->Peek();
    }
    const size_t logins = LogCount(servers_.BDir(), kBrokerLogins);
    switch (plan[cycle]) {
      case Kill::kA:
        KillA();
        break;
      case Kill::kGateway:
      case Kill::kGatewayThenA: {
        const pid_t gateway = Gateway();
        ASSERT_GT(gateway, 0);
        ASSERT_EQ(kill(gateway, SIGKILL), 0);
        if (plan[cycle] == Kill::kGatewayThenA) KillA();
        break;
      }
      case Kill::kAWhileItsGatewayLogsIn: {
        KillA();
        RunningServer starting({"--config", servers_.AConfig().string()}, servers_.ADir());
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (GatewayChildren(starting.Pid()).empty() && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(5ms);
        }
        starting.Signal(SIGKILL);
        starting.Wait();
        break;
      }
      case Kill::kB:
        KillAndRestartB();
        break;
    }
    const bool a_killed = plan[cycle] != Kill::kGateway && plan[cycle] != Kill::kB;
    for (size_t i = 0; i < clients.size(); ++i) {
      // All a killed A told; from a live A, every order of the burst as it entered.
      if (a_killed) {
        clients[i]->Drain();
      } else {
        EXPECT_TRUE(clients[i]->PeekFor([&](const Book& b) {
          for (const auto& id : bursts[i]) {
            if (!b.orders.count(id)) return false;
          }
          return true;
        })) << users[i];
      }
      promises[users[i]].Fold(clients[i]->Now());
    }
    clients.clear();
    if (a_killed) {
      RestartA();
    } else {
      // A new gateway, or the old one reconnecting to the new B, logs in after its pause.
      ASSERT_TRUE(WaitForLogCount(servers_.BDir(), kBrokerLogins, logins + 1, 60s));
    }
    ExpectSettled(users, promises, lot);
  }
  std::map<std::string, Book> final_books;
  for (const auto& user : users) final_books[user] = Sub(user)->Now();
  servers_.A().Signal(SIGTERM);
  ASSERT_EQ(servers_.A().Wait(), 0) << servers_.A().Output();
  const auto rows = LastOrderRows(servers_.ADir() / "lm.db");
  for (const auto& [user, book] : final_books) {
    for (const auto& [id, order] : book.orders) {
      const std::string key = user + "|" + id;
      ASSERT_TRUE(rows.count(key)) << key << " has no history row";
      EXPECT_EQ(rows.at(key).first, order.status == "ALIVE" ? "ALIVE" : "DEAD") << key;
      EXPECT_EQ(rows.at(key).second, order.volume_left) << key;
    }
  }
}

// ---- a broker that answers late --------------------------------------------------------------

// A's gateways reach B through a relay that, once told, drops their connections and then holds
// B's data frames on the new ones (B's pongs pass, so the socket stays alive): B has answered the
// gateway's login, and the gateway waits for that answer.
class LoopSlowBroker : public LoopKill {
 protected:
  void SetUp() override {
    LoopKill::SetUp();
    if (HasFatalFailure()) return;
    relay_ = std::make_unique<SlowBrokerRelay>(servers_.BPort());
    ASSERT_GT(relay_->Port(), 0);
    servers_.RouteGatewaysThrough(relay_->Port());
  }

  // Drops the gateways' connections; once each gateway's new one holds B's answer to its login,
  // client sends a buy that B fills, and B's answers go on once A's insert of it has timed out
  // (the gateway's 10 s): a hold that ends on that, not on a clock.
  void BuyWhileTheBrokerIsLate(Client& client, const std::string& id) {
    const size_t gateways = GatewayChildren(servers_.A().Pid()).size();
    ASSERT_GT(gateways, 0u);
    relay_->DropAndHold();
    ASSERT_TRUE(hwlib::test::WaitUntil([&] { return relay_->Holding() >= gateways; }, hwlib::test::kPatience, 50ms));
    client.Order(id, "BUY", "OPEN", kFillBuy);
    ASSERT_TRUE(WaitForLog(servers_.ADir(), {"insert outcome unknown", "\"order_id\":\"" + id + "\""}, 60s))
        << "the insert did not time out";
    relay_->Release();
    ASSERT_TRUE(client.PeekFor([&](const Book& b) { return b.orders.count(id) && b.orders.at(id).status == "FINISHED"; }))
        << Describe(client.Now());
    // The client hears on until its tree agrees with itself (the order's trade in, if any).
    client.PeekFor([&](const Book& b) { return Inconsistent(b, lot_).empty(); });
  }

  // What client heard of order id and what B holds agree with the account as it settled (settled,
  // the same account's tree after the settling; on_b, the backend account on B): an order that
  // traded was told taken after any failure told of it, none told failed is at B unless told taken
  // after, the account freezes nothing, and B holds every order A numbered and no other.
  void ExpectToldWhatIsTrue(Client& client, const std::string& id, const Book& settled, const Book& on_b) {
    ASSERT_TRUE(settled.orders.count(id));
    EXPECT_TRUE(client.PeekFor([&](const Book& b) {
      return b.orders.count(id) && b.orders.at(id).volume_left == settled.orders.at(id).volume_left &&
             b.trades.size() == settled.trades.size();
    })) << Describe(client.Now());
    const auto& notices = client.Notices();
    const std::string failure = "下单失败, 原因:" + std::string(kNotAtBroker) + " (" + id + ")";
    const auto failed = std::find(notices.begin(), notices.end(), failure);
    const bool taken_after = failed != notices.end() && std::find(failed + 1, notices.end(), "下单成功") != notices.end();
    bool traded = false;
    for (const auto& [key, t] : settled.trades) traded = traded || t.order_id == id;
    const bool at_b = !settled.orders.at(id).exchange_order_id.empty();
    if (failed != notices.end()) {
      EXPECT_TRUE(taken_after || (!traded && !at_b)) << "told it failed, and it is at B";
    }
    EXPECT_EQ(settled.frozen_margin, 0) << Describe(settled);
    EXPECT_EQ(settled.Alive(), 0) << Describe(settled);
    size_t numbered = 0;
    for (const auto& [order, seen] : settled.orders) numbered += !seen.exchange_order_id.empty();
    EXPECT_EQ(on_b.orders.size(), numbered) << "A: " << Describe(settled) << "\nB: " << Describe(on_b);
  }

  std::unique_ptr<SlowBrokerRelay> relay_;
  LotFigures lot_;
};

// A sub-account's buy at the ask, sent while B's answer to the gateway's login is held past the
// insert's time-out: A ends it as B has it, filled or never sent, and never tells it failed
// while B fills it; its margin is never released twice, and the sub-account and B's backend
// account agree.
TEST_F(LoopSlowBroker, ABuySentWhileTheBrokerAnswersTheLoginLateEndsAsTheBrokerHasIt) {
  StartBoth();
  std::map<std::string, Promises> promises;
  auto client = Sub(kLoopSubAccount);
  lot_ = MeasureLot(*client, promises);
  ASSERT_NO_FATAL_FAILURE(BuyWhileTheBrokerIsLate(*client, "slow1"));
  promises[kLoopSubAccount].Fold(client->Now());
  ExpectSettled({kLoopSubAccount}, promises, lot_);
  ExpectToldWhatIsTrue(*client, "slow1", Sub(kLoopSubAccount)->Now(), OnB());
}

// The same for a REAL group's backend account trading directly: its figures are B's, and what
// it is told of its order holds against what B has.
TEST_F(LoopSlowBroker, ADirectBuySentWhileTheBrokerAnswersTheLoginLateEndsAsTheBrokerHasIt) {
  std::string err;
  ASSERT_TRUE(servers_.AddRealGroup(&err)) << err;
  StartBoth();
  std::map<std::string, Promises> promises;
  auto client = Direct();
  lot_ = MeasureLot(*client, promises);
  ASSERT_NO_FATAL_FAILURE(BuyWhileTheBrokerIsLate(*client, "slow2"));
  promises[kLoopRealUser].Fold(client->Now());
  ExpectDirectSettled(promises[kLoopRealUser], lot_);
  Client b(kLoopRealIdentityId);
  ASSERT_TRUE(b.Open(servers_.BPort()) && b.Enter(kLoopSeat, kLoopRealIdentityId));
  ExpectToldWhatIsTrue(*client, "slow2", Direct()->Now(), b.Now());
}

// ---- a broker that refuses as busy -----------------------------------------------------------

// B's order queue cut to one waiting order: orders that find it full are refused at once with
// B's busy notice alone ("服务器繁忙"), which names no order.
class LoopBusyBroker : public LoopKill {
 protected:
  void SetUp() override {
    servers_.AddConfig({}, {{"trade_max_queued_orders", "1"}});
    LoopKill::SetUp();
  }
};

constexpr char kBusy[] = "服务器繁忙, 请稍后再试";

// Three sub-accounts of the PROXY group and the REAL group's backend account send buys at B's
// ask in a burst that reaches B at once, the direct account an exercise order among them: B
// takes some and refuses the rest as busy, with its notice alone. Every order and the exercise
// order end at A as B has them, twice over (the second burst after the sessions' records were
// whole again): nothing alive or waiting at A that B does not hold alive, a refused order
// finished untraded with B's reason and its margin released once, the sub-accounts and B's
// backend account agreeing to the lot, and the direct account on A and on B.
TEST_F(LoopBusyBroker, OrdersTheBrokerRefusesAsBusyEndAtAAsTheBrokerHasThem) {
  std::vector<std::string> users;
  ASSERT_NO_FATAL_FAILURE(StartForBursts(&users));
  std::map<std::string, Promises> promises;
  LotFigures lot;
  LotFigures direct_lot;
  {
    auto client = Sub(users[0]);
    lot = MeasureLot(*client, promises);
    auto direct = Direct();
    direct_lot = MeasureLot(*direct, promises);
  }
  constexpr int kBurst = 20;
  int refused = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string p = "b" + std::to_string(round) + "_";
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& user : users) clients.push_back(Sub(user));
    auto direct = Direct();
    ASSERT_NO_FATAL_FAILURE(BurstWhileBIsStill([&] {
      for (int i = 0; i < kBurst; ++i) {
        for (auto& client : clients) client->Order(p + std::to_string(i), "BUY", "OPEN", kFillBuy);
        direct->Order(p + std::to_string(i), "BUY", "OPEN", kFillBuy);
        if (i == kBurst / 2) direct->Exercise(p + "x");
      }
    }));
    for (size_t i = 0; i < clients.size(); ++i) {
      EXPECT_TRUE(clients[i]->PeekFor([&](const Book& b) { return b.orders.count(p + std::to_string(kBurst - 1)) > 0; }))
          << users[i];
      promises[users[i]].Fold(clients[i]->Now());
    }
    clients.clear();
    ExpectSettled(users, promises, lot);
    ExpectDirectSettled(promises[kLoopRealUser], direct_lot);
    // What each account shows once settled: every order finished, each refused one as B refused
    // it, its margin released; the exercise order answered.
    std::vector<Book> books;
    for (const auto& user : users) books.push_back(Sub(user)->Now());
    books.push_back(Direct()->Now());
    for (const Book& book : books) {
      EXPECT_EQ(book.Alive(), 0) << Describe(book);
      EXPECT_EQ(book.frozen_margin, 0) << Describe(book);
      for (const auto& [id, o] : book.orders) {
        if (o.last_msg != kBusy || id.rfind(p, 0) != 0) continue;
        ++refused;
        EXPECT_EQ(o.status, "FINISHED") << id;
        EXPECT_EQ(o.volume_left, o.volume_orign) << id;
        EXPECT_EQ(o.exchange_order_id, "") << id;
      }
    }
    const Book& on_a = books.back();
    ASSERT_TRUE(on_a.execs.count(p + "x")) << Describe(on_a);
    const ExecSeen& exec = on_a.execs.at(p + "x");
    EXPECT_EQ(exec.exchange_exec_order_sysid, p + "x") << "refused, by B's record or its notice: " << exec.status_msg;
    EXPECT_FALSE(exec.status_msg.empty());
    ASSERT_FALSE(HasFailure()) << "the next round would start from a state that did not settle";
  }
  EXPECT_GT(refused, 0) << "B refused no order as busy";
}

// ---- a broker of an earlier version ----------------------------------------------------------

// B's price band is narrower than A's: a buy at kOverBand A takes and B refuses, with its record
// and its notice.
constexpr double kOverBand = 5500;
constexpr char kOverBandReason[] = "下单价格超出当日涨跌停范围, 无法下单";
// A buy at kSlowFill fills at B as one at kFillBuy does; its records may be held back.
constexpr double kSlowFill = 4100;

// B's messages as an earlier version of B wrote them: its refusal notices name no order (no
// "order_id" or "exec_order_id" member, no record attached). Once told to hold, B's records of
// the orders bought at kSlowFill and their trades are held back (the rest of each message goes
// on) until Release hands them over as one message of B's.
class EarlierBroker {
 public:
  std::vector<std::string> operator()(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsArray()) return {text};
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& element : doc["data"].GetArray()) {
      if (!element.IsObject()) continue;
      if (element.HasMember("notify") && element["notify"].IsObject()) {
        for (auto& notice : element["notify"].GetObject()) Unname(notice.value);
      }
      if (holding_ && element.HasMember("trade") && element["trade"].IsObject()) {
        for (auto& user : element["trade"].GetObject()) Hold(Name(user.name), user.value);
      }
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    return {std::string(out.GetString(), out.GetSize())};
  }
  void HoldSlowFills() {
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = true;
    held_.SetObject();
  }
  // What was held, as B's message; nothing is held from then on.
  std::string Release() {
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = false;
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    held_.Accept(writer);
    return R"({"aid":"rtn_data","data":[{"trade":)" + std::string(out.GetString(), out.GetSize()) + "}]}";
  }
  size_t Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return slow_.size();
  }

 private:
  static std::string Name(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }
  static void Unname(rapidjson::Value& notice) {
    if (!notice.IsObject()) return;
    const char* code_key = notice.HasMember("error_code") ? "error_code" : "code";
    if (!notice.HasMember(code_key) || !notice[code_key].IsInt()) return;
    const int code = notice[code_key].GetInt();
    if (code != 2001 && code != 2021) return;
    for (const char* key : {"order_id", "exec_order_id", "order", "exec_order"}) notice.RemoveMember(key);
  }
  // Moves user's slow orders and their trades out of its part of the message into held_.
  void Hold(const std::string& user, rapidjson::Value& part) {
    if (!part.IsObject()) return;
    auto& a = held_.GetAllocator();
    auto take = [&](const char* kind, auto is_slow) {
      if (!part.HasMember(kind) || !part[kind].IsObject()) return;
      std::vector<std::string> ids;
      for (auto& record : part[kind].GetObject()) {
        if (record.value.IsObject() && is_slow(record.value)) ids.push_back(Name(record.name));
      }
      for (const auto& id : ids) {
        if (!held_.HasMember(user.c_str())) held_.AddMember(rapidjson::Value(user.c_str(), a), rapidjson::Value(rapidjson::kObjectType), a);
        auto& mine = held_[user.c_str()];
        if (!mine.HasMember(kind)) mine.AddMember(rapidjson::StringRef(kind), rapidjson::Value(rapidjson::kObjectType), a);
        mine[kind].RemoveMember(id.c_str());
        mine[kind].AddMember(rapidjson::Value(id.c_str(), a), rapidjson::Value(part[kind][id.c_str()], a), a);
        part[kind].RemoveMember(id.c_str());
      }
    };
    take("orders", [&](const rapidjson::Value& o) {
      const bool slow = o.HasMember("limit_price") && o["limit_price"].IsNumber() &&
                        o["limit_price"].GetDouble() == kSlowFill && o.HasMember("order_id") && o["order_id"].IsString();
      if (slow) slow_.insert(Name(o["order_id"]));
      return slow;
    });
    take("trades", [&](const rapidjson::Value& t) {
      return t.HasMember("order_id") && t["order_id"].IsString() && slow_.count(Name(t["order_id"])) > 0;
    });
  }

  std::mutex mu_;
  bool holding_ = false;
  std::set<std::string> slow_;  // B's ids of the slow orders
  rapidjson::Document held_;    // by user: "orders" and "trades"
};

// A's gateways reach B through a relay that makes B an earlier version (EarlierBroker); B's band
// is A's narrowed (A's upper limit 6000, B's 5000).
class LoopEarlierBroker : public LoopKill {
 protected:
  void SetUp() override {
    LoopKill::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(servers_.ADir() / "quotes.json")
        << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
        << R"("upper_limit":6000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
    relay_ = std::make_unique<SlowBrokerRelay>(servers_.BPort());
    ASSERT_GT(relay_->Port(), 0);
    relay_->RewriteFromB([broker = broker_](const std::string& text) { return (*broker)(text); });
    servers_.RouteGatewaysThrough(relay_->Port());
  }

  std::shared_ptr<EarlierBroker> broker_ = std::make_shared<EarlierBroker>();
  std::unique_ptr<SlowBrokerRelay> relay_;
};

// B, an earlier version, refuses an order with its record and a notice naming none, and takes
// the next one, whose records reach A only after A's insert of it timed out: A keeps it open and
// it fills, never told failed. Then a burst mixing orders B takes (filled) and orders it refuses:
// A agrees with B order by order, each refused one finished untraded with B's reason, each taken
// one filled, no order finished and then changed, and the sub-account agrees with B's account.
TEST_F(LoopEarlierBroker, ABrokerWhoseRefusalNoticesNameNoOrderIsFollowedOrderByOrder) {
  LiftOrderRateLimits();
  StartBoth();
  std::map<std::string, Promises> promises;
  auto client = Sub(kLoopSubAccount);
  const LotFigures lot = MeasureLot(*client, promises);
  auto fold = [&] { promises[kLoopSubAccount].Fold(client->Now()); };

  broker_->HoldSlowFills();
  client->Order("e_refused", "BUY", "OPEN", kOverBand);
  client->Order("e_slow", "BUY", "OPEN", kSlowFill);
  ASSERT_TRUE(WaitForLog(servers_.ADir(), {"insert outcome unknown", "\"order_id\":\"e_slow\""}, 60s))
      << "the insert did not time out with its outcome open (told refused?): " << Describe(client->Now());
  ASSERT_GT(broker_->Held(), 0u) << "B's records of the slow order were not held";
  // What A tells of both meanwhile is a promise.
  EXPECT_TRUE(client->PeekFor([](const Book& b) {
    return b.orders.count("e_slow") && b.orders.count("e_refused") && b.orders.at("e_refused").status == "FINISHED";
  })) << Describe(client->Now());
  fold();
  std::this_thread::sleep_for(1s);
  const Book meanwhile = Sub(kLoopSubAccount)->Now();
  promises[kLoopSubAccount].Fold(meanwhile);
  ASSERT_TRUE(meanwhile.orders.count("e_slow")) << Describe(meanwhile);
  EXPECT_EQ(meanwhile.orders.at("e_slow").status, "ALIVE") << "its outcome is open: " << Describe(meanwhile);
  relay_->SendAsB(broker_->Release());

  std::map<std::string, bool> refused;  // the burst's orders: whether B refuses it
  refused["e_refused"] = true;
  refused["e_slow"] = false;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "e" + std::to_string(i);
    refused[id] = i % 3 == 0;
    client->Order(id, "BUY", "OPEN", refused[id] ? kOverBand : kFillBuy);
  }
  EXPECT_TRUE(client->PeekFor([&](const Book& b) {
    for (const auto& [id, no] : refused) {
      if (!b.orders.count(id) || b.orders.at(id).status != "FINISHED") return false;
    }
    return true;
  })) << Describe(client->Now());
  fold();
  client.reset();
  ExpectSettled({kLoopSubAccount}, promises, lot);
  const Book book = Sub(kLoopSubAccount)->Now();
  std::set<std::string> traded;
  for (const auto& [key, t] : book.trades) traded.insert(t.order_id);
  for (const auto& [id, no] : refused) {
    ASSERT_TRUE(book.orders.count(id)) << id;
    const OrderSeen& o = book.orders.at(id);
    EXPECT_EQ(o.status, "FINISHED") << id;
    if (no) {
      EXPECT_EQ(o.volume_left, o.volume_orign) << id;
      EXPECT_EQ(o.exchange_order_id, "") << id;
      EXPECT_EQ(o.last_msg, kOverBandReason) << id;
      EXPECT_FALSE(traded.count(id)) << id;
    } else {
      EXPECT_EQ(o.volume_left, 0) << id << " '" << o.last_msg << "'";
      EXPECT_TRUE(traded.count(id)) << id;
    }
  }
  EXPECT_EQ(book.frozen_margin, 0) << Describe(book);
}

// ---- a chain of servers ----------------------------------------------------------------------

// A trades through B, a server in "lm" mode whose group for A's backend accounts is PROXY and
// trades through B's gateway on C, in relay mode; B's order queue is cut to four waiting orders,
// C's to one. A's gateway hears B's own busy refusals as notices alone, the refusals of B's
// gateway (C's among them) as B's records alone, and B's verdicts, told to every session of the
// user, as notices naming orders.
class LoopChain : public LoopKill {
 protected:
  void SetUp() override {
    servers_.ChainThroughC({{"trade_max_queued_orders", "1"}});
    servers_.AddConfig({}, {{"trade_max_queued_orders", "4"}});
    LoopKill::SetUp();
  }

  // The tree of user (whose password is its name) on B or C (port).
  Book At(int port, const std::string& user) {
    Client client(user);
    if (!client.Open(port) || !client.Enter(kLoopSeat, user)) return Book{};
    return client.Now();
  }

  // The burst with B held still (BurstWhileBIsStill). With at_c, C is held still as well and,
  // once B's gateway has passed on into C's socket what B took, handed over to at_c (let go, or
  // killed); the holds stay within the gateways' idle limit.
  void BurstThroughTheChain(const std::function<void()>& burst, const std::function<void()>& at_c = nullptr) {
    if (!at_c) return BurstWhileBIsStill(burst);
    const std::vector<pid_t> b_gateways = GatewayChildren(servers_.B().Pid());
    ASSERT_FALSE(b_gateways.empty());
    auto to_c = [&] {
      size_t unread = 0;
      for (pid_t gateway : b_gateways) unread += UnreadBytesFrom(servers_.CPort(), gateway);
      return unread;
    };
    ASSERT_EQ(kill(servers_.C().Pid(), SIGSTOP), 0);
    const size_t before = to_c();  // C, held, reads none of it
    ASSERT_NO_FATAL_FAILURE(BurstWhileBIsStill(burst));
    const auto end = std::chrono::steady_clock::now() + 2000ms;
    while (to_c() <= before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_GT(to_c(), before) << "B passed no order on to C";
    std::this_thread::sleep_for(100ms);  // what else B passes on
    at_c();
  }

  // Waits until A's accounts keep their promises and agree with themselves, B's sub-accounts
  // (A's backend accounts) and C's account (B's) too, and A, B and C agree to the lot: A's
  // sub-accounts with B's account of A's PROXY backend account, A's direct account with B's of
  // it, and B's two with C's. Then asserts it. lots: the figures of a lot of each account.
  void ExpectChainSettled(const std::vector<std::string>& users, std::map<std::string, Promises>& promises,
                          const std::map<std::string, LotFigures>& lots, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string why;
    auto agree = [&why](const std::string& what, double a, double b) {
      if (a != b) why += what + ": " + std::to_string(a) + " against " + std::to_string(b) + "; ";
    };
    while (true) {
      why.clear();
      Book subs;
      int subs_alive = 0;
      for (const auto& user : users) {
        const Book book = Sub(user)->Now();
        why += promises[user].Broken(book) + Inconsistent(book, lots.at(user));
        subs.volume_long += book.volume_long;
        subs_alive += book.Alive();
        for (const auto& [key, t] : book.trades) subs.trades[user + "|" + key] = t;
      }
      const Book direct = Direct()->Now();
      why += promises[kLoopRealUser].Broken(direct) + Inconsistent(direct, lots.at(kLoopRealUser));
      promises[kLoopRealUser].Fold(direct);
      const Book b_proxy = At(servers_.BPort(), kLoopIdentityId);
      const Book b_direct = At(servers_.BPort(), kLoopRealIdentityId);
      const Book c = At(servers_.CPort(), kLoopChainIdentityId);
      why += Inconsistent(b_proxy, lots.at(kLoopIdentityId)) + Inconsistent(b_direct, lots.at(kLoopRealIdentityId)) +
             Inconsistent(c, lots.at(kLoopChainIdentityId)) + Differences(direct, b_direct);
      agree("long, A's sub-accounts and B", subs.volume_long, b_proxy.volume_long);
      agree("alive, A's sub-accounts and B", subs_alive, b_proxy.Alive());
      agree("trades, A's sub-accounts and B", subs.trades.size(), b_proxy.trades.size());
      agree("long, B and C", b_proxy.volume_long + b_direct.volume_long, c.volume_long);
      agree("alive, B and C", b_proxy.Alive() + b_direct.Alive(), c.Alive());
      agree("trades, B and C", b_proxy.trades.size() + b_direct.trades.size(), c.trades.size());
      if (why.empty() || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(why, "");
  }
};

// Three sub-accounts and the REAL group's backend account on A send buys at C's ask in three
// waves that reach B at once, the direct account an exercise order in each: B takes some and
// refuses the rest as busy, passing on what it took to C, which does the same with the first
// wave, is killed before it reads the second and started again after the third (B's verdicts on
// what never reached C reach A's gateway as notices naming the orders). Every order and exercise
// order ends at A as B and C have it: A, B and C agree to the lot, nothing alive or frozen
// anywhere, a refused order finished untraded, its money released once, with B's reason, each
// exercise order refused.
TEST_F(LoopChain, OrdersThroughAServerThatTradesThroughAnotherEndAsTheLastHasThem) {
  std::vector<std::string> users;
  ASSERT_NO_FATAL_FAILURE(StartForBursts(&users));
  std::map<std::string, Promises> promises;
  std::map<std::string, LotFigures> lots;
  {
    auto client = Sub(users[0]);
    const LotFigures lot = MeasureLot(*client, promises);
    for (const auto& user : users) lots[user] = lot;
    auto direct = Direct();
    lots[kLoopRealUser] = MeasureLot(*direct, promises);
  }
  // A lot each on B's two accounts and two on C's, from the fills of the measures.
  for (const auto& [port, user, held] : {std::make_tuple(servers_.BPort(), std::string(kLoopIdentityId), 1.0),
                                         std::make_tuple(servers_.BPort(), std::string(kLoopRealIdentityId), 1.0),
                                         std::make_tuple(servers_.CPort(), std::string(kLoopChainIdentityId), 2.0)}) {
    const Book book = At(port, user);
    ASSERT_EQ(book.volume_long, held) << user << ": " << Describe(book);
    lots[user] = LotFigures{book.margin / held, 0};
  }

  constexpr int kBurst = 20;
  std::vector<std::unique_ptr<Client>> clients;
  for (const auto& user : users) clients.push_back(Sub(user));
  auto direct = Direct();
  auto burst = [&](const std::string& wave) {
    return [&, wave] {
      for (int i = 0; i < kBurst; ++i) {
        for (auto& client : clients) client->Order(wave + std::to_string(i), "BUY", "OPEN", kFillBuy);
        direct->Order(wave + std::to_string(i), "BUY", "OPEN", kFillBuy);
        if (i == kBurst / 2) direct->Exercise(wave + "x");
      }
    };
  };
  // C takes at once what B passes on of the first wave, so it refuses some as busy; it is
  // killed before it reads the second; while it is away, B's gateway refuses at once what B
  // passes on of the third, so that B reports some refusals before A's gateway heard the order
  // taken.
  ASSERT_NO_FATAL_FAILURE(BurstThroughTheChain(burst("w1_"), [&] { ASSERT_EQ(kill(servers_.C().Pid(), SIGCONT), 0); }));
  ASSERT_NO_FATAL_FAILURE(BurstThroughTheChain(burst("w2_"), [&] { servers_.KillC(); }));
  ASSERT_NO_FATAL_FAILURE(BurstThroughTheChain(burst("w3_")));
  std::string err;
  ASSERT_TRUE(servers_.RestartC(&err)) << err;
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->PeekFor([&](const Book& b) { return b.orders.count("w3_" + std::to_string(kBurst - 1)) > 0; }))
        << users[i];
    promises[users[i]].Fold(clients[i]->Now());
  }
  clients.clear();
  direct.reset();
  ExpectChainSettled(users, promises, lots, 90s);
  EXPECT_TRUE(LogHas(servers_.BDir(), {"order never reached the broker; finished"})) << "B told no verdict";

  // What each account on A shows once settled: every order finished, each refused one untraded
  // and unnumbered, its margin released, with the reason B has for it: B's records' (its own
  // refusals, C's it relays, its verdicts) and B's busy refusals told by notices alone; each
  // exercise order refused.
  std::map<std::string, int> refused_at_a;
  std::vector<Book> books;
  for (const auto& user : users) books.push_back(Sub(user)->Now());
  books.push_back(Direct()->Now());
  auto refused = [](const OrderSeen& o) {
    return o.status == "FINISHED" && o.volume_left == o.volume_orign && o.exchange_order_id.empty();
  };
  for (const Book& book : books) {
    EXPECT_EQ(book.Alive(), 0) << Describe(book);
    EXPECT_EQ(book.frozen_margin, 0) << Describe(book);
    for (const auto& [id, o] : book.orders) {
      if (id.rfind("w", 0) != 0 || o.volume_left != o.volume_orign) continue;
      EXPECT_TRUE(refused(o)) << id << " '" << o.last_msg << "'";
      ++refused_at_a[o.last_msg];
    }
  }
  std::map<std::string, int> refused_at_b;
  for (const char* login : {kLoopIdentityId, kLoopRealIdentityId}) {
    for (const auto& [id, o] : At(servers_.BPort(), login).orders) refused_at_b[o.last_msg] += refused(o);
  }
  EXPECT_GT(refused_at_a[kBusy], 0) << "B refused nothing as busy";
  EXPECT_GE(refused_at_a[kBusy], refused_at_b[kBusy]);
  std::set<std::string> reasons;
  for (const auto& [reason, n] : refused_at_a) reasons.insert(reason);
  for (const auto& [reason, n] : refused_at_b) reasons.insert(reason);
  for (const auto& reason : reasons) {
    if (reason == kBusy) continue;
    EXPECT_EQ(refused_at_a[reason], refused_at_b[reason]) << "refused with '" << reason << "'";
  }
  for (const char* wave : {"w1_", "w2_", "w3_"}) {
    const std::string id = std::string(wave) + "x";
    ASSERT_TRUE(books.back().execs.count(id)) << Describe(books.back());
    const ExecSeen& exec = books.back().execs.at(id);
    EXPECT_EQ(exec.exchange_exec_order_sysid, id) << "refused: " << exec.status_msg;
    EXPECT_FALSE(exec.status_msg.empty()) << id;
  }
}

}  // namespace
}  // namespace lm::server_test
