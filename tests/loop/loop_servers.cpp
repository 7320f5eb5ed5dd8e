/*
 * Builds the directories, configuration files and databases of two or three server processes, runs
 * those processes and watches them through their logs. Prepare settles the clock, the trading day
 * and the ports, then seeds each database through in-process objects once an --init run of the
 * server has ended. Start and the restart methods launch processes from the configuration paths
 * Prepare left in the members, so Prepare has to succeed first. Servers come up from the back of
 * the chain to the front, because each one logs in to the next. The free functions at the end poll
 * log lines and /proc to tell how far a server has got.
 */
#include "loop_servers.h"

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/db_test_database.h"
#include "db_tables/trade_route_tables.h"
#include "foundation/bcrypt.h"
#include "foundation/config.h"
#include "foundation/trading_calendar.h"
#include "front_core/db_front_core.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "market/broker_config.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Goes both into the configuration files (LmValuesIn) and into the backend options of OpenAUsers.
// The two have to stay equal, or a server could not decrypt the backend passwords seeded here.
constexpr char kSecretKey[] = "k7Ms8cCv8Rd6Is3H";

// Returns false in every case, so a caller can write `return ok || Fail(...)`. err must not be
// null. Fail(err, "quote file", "denied") sets "quote file: denied"; with an empty detail the
// colon is left out.
bool Fail(std::string* err, const std::string& what, const std::string& detail = "") {
  *err = what + (detail.empty() ? "" : ": " + detail);
  return false;
}

// Runs the server binary to its end, so config must already be written. Callers open the database
// for seeding only after this has returned true.
bool InitDb(const fs::path& config, const fs::path& dir, std::string* err) {
  const auto result = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir,
                                {{"LM_ADMIN_PASSWORD", kLoopAdminPassword}});
  return result.exit_code == 0 || Fail(err, "--init failed", result.out);
}

// Gives the new group its mode with -1 for both ids. A PROXY caller calls SetTradeMode a second
// time with the account's id, since the backend account needs the group's id before it can exist.
// Returns null when either step fails.
std::shared_ptr<Group> AddGroup(UserGroupRole& users, TradeModeConfigManager& modes, const std::string& name,
                                TradeMode mode, std::string* err) {
  Group group;
  group.parent_group_id = 1;
  group.group_name = name;
  auto stored = users.AddGroup(group, err);
  if (!stored || !modes.SetTradeMode(stored, static_cast<int>(mode), -1, -1, err)) return nullptr;
  return stored;
}

// A's users, groups and backend accounts, opened as A opens them.
struct AUsers {
  // Members are destroyed in reverse order: modes and users let go before backend, and backend
  // before the logger and the io context it was created with. Keep this order when adding a
  // member. Nothing here runs io.
  boost::asio::io_context io;
  jotlog::Logger logger;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
};

// Serves a chained B as well as A: both are "lm" servers with a broker file of their own.
std::unique_ptr<AUsers> OpenAUsers(const fs::path& brokers, const std::shared_ptr<DBAccess>& db, std::string* err) {
  // Lets a caller pass on the result of opening the database unchecked; *err then keeps the
  // message of that failure.
  if (!db) return nullptr;
  // Backend accounts' passwords are stored encrypted with the server's key.
  BackendOptions backend_options;
  backend_options.secret_key = kSecretKey;
  CConfig broker_config;
  // These settings repeat those of LmValuesIn, so that seeding reads the broker file under the
  // same settings as the server will.
  broker_config.user_id = "u";
  broker_config.individual_mode = true;
  broker_config.broker_file = brokers.string();
  backend_options.brokers = BrokerConfig::Build(broker_config);
  auto a = std::make_unique<AUsers>();
  a->backend = Backend::Create(a->io, db, a->logger, nullptr, backend_options, err);
  if (!a->backend) return nullptr;
  // AddBackendTrader takes front() of this list, which is undefined on an empty one, so an empty
  // list ends here with a message.
  if (a->backend->GetBackendServerList().empty()) {
    Fail(err, "no backend server from the broker file");
    return nullptr;
  }
  a->users = UserGroupRole::Create(a->backend, db, a->logger, nullptr);
  a->modes = TradeModeConfigManager::Create(db, a->users);
  return a;
}

// A BACKEND trader of group on A's seat, with its line in the identity users file (on the
// simulated seat it logs in to B as identity_id, which is also the password it gives there).
std::shared_ptr<BackendAccount> AddBackendTrader(AUsers& a, const fs::path& identity_file, int64_t group_id,
                                                 const char* name, const char* password, const char* identity_id,
                                                 std::string* err) {
  // The file is opened for appending, so the line of AddRealGroup joins the one PrepareA wrote.
  // The temporary stream closes it at the end of the statement. Cost 4 is the lowest bcrypt
  // allows, which keeps the hashing quick.
  std::ofstream(identity_file, std::ios::app) << name << " " << bcrypt::generateHash(password, 4) << " "
                                              << identity_id << "\n";
  Trader owner;
  owner.trader_name = name;
  owner.password = password;
  owner.trader_type = TraderType::BACKEND;
  owner.group_id = group_id;
  owner.server_id = a.backend->GetBackendServerList().front()->id;
  if (!a.users->AddTrader(owner, err)) return nullptr;
  // Callers need the id of the backend account, not of the trader, so the account is looked up by
  // the trader's name after AddTrader.
  auto account = a.backend->GetBackendAccount(name);
  if (!account) Fail(err, "no backend account for the backend trader");
  return account;
}

// A funded FRONT trader of the group: a sub-account.
bool AddSubAccount(AUsers& a, DBAccess& db, int64_t group_id, const std::string& name, const std::string& password,
                   int day, std::string* err) {
  Trader sub;
  sub.trader_name = name;
  sub.password = password;
  sub.trader_type = TraderType::FRONT;
  sub.group_id = group_id;
  auto stored = a.users->AddTrader(sub, err);
  // The deposit needs the id the stored trader got. When AddTrader fails, no deposit is tried and
  // *err keeps its message.
  return stored && StoreDeposit(db, stored->id, day, "loop", err);
}

// Starts the server of config in dir into *server; false with *err when it did not come up.
bool StartServer(std::unique_ptr<RunningServer>* server, const fs::path& config, const fs::path& dir,
                 const std::string& what, std::string* err) {
  *server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config.string()}, dir);
  // On failure *server still holds the process object, so its output can go into the message.
  return (*server)->WaitFor("init success, running\n") || Fail(err, what + " did not start", (*server)->Output());
}

// Kills the server with SIGKILL and waits for its end (nothing of it is cleaned up).
void KillServer(RunningServer& server) {
  server.Signal(SIGKILL);
  // A restart needs the port and the database files that the old process holds until it has ended.
  server.Wait();
}

// The settings every server in "lm" mode of the loop has in its directory dir.
ConfigValues LmValuesIn(const fs::path& dir) {
  // Strings go through Quoted, while numbers and booleans are written bare. Callers lay their
  // extra settings over these afterwards, so a key given there wins.
  return {{"admin_unix_socket_path", Quoted((dir / "admin.sock").string())},
          {"user_id", Quoted("u")},
          {"individual_mode", "true"},
          {"broker_file", Quoted((dir / "brokers.json").string())},
          {"secret_key", Quoted(kSecretKey)},
          {"identity_users_file", Quoted((dir / "identity_users").string())},
          {"md_always_open", "true"},
          {"md_quote_file", Quoted((dir / "quotes.json").string())}};
}

}  // namespace

LoopServers::LoopServers() = default;

LoopServers::~LoopServers() {
  // Front to back, so that each server ends before the one it logs in to. Left to member
  // destruction, C would go first.
  a_server_.reset();
  b_server_.reset();
  c_server_.reset();
  // The offset belongs to the whole process; left in place, it would carry over into the next test
  // of the same binary.
  if (own_clock_) hwlib::OffsetDateTime(0);
}

bool LoopServers::Prepare(std::string* err) {
  const std::string holidays = std::string("file://") + LM_SOURCE_DIR + "/config/holidays.json";
  // GetTradingDay below reads this process-wide calendar.
  if (!TradingCalendar::Instance().Initialize(holidays, err)) return false;
  const auto has_clock = [](const ConfigValues& v) {
    return v.count("test_clock_offset_seconds") > 0 || v.count("test_clock_file") > 0;
  };
  // Has to be read before the loop below copies B's clock into extra_a_; after that, A would seem
  // to have a clock of its own in every case.
  const bool a_clock = has_clock(extra_a_);
  if (!has_clock(extra_b_)) {
    const long offset = ClockOffsetTo(kLoopClockDay, 10, 0);
    // The setting is in seconds, the in-process offset in nanoseconds: an offset of 60 is written
    // as "60" here and becomes 60,000,000,000 for OffsetDateTime.
    extra_b_["test_clock_offset_seconds"] = std::to_string(offset);
    // B's day is the one of its clock.
    hwlib::OffsetDateTime(offset * 1'000'000'000LL);
    own_clock_ = true;
  }
  // Copies whichever kind of clock B has, given or just set. A that has either key keeps its own
  // and gets nothing from B, so the two kinds are not mixed by this loop. C takes B's value over
  // its own.
  for (const char* key : {"test_clock_offset_seconds", "test_clock_file"}) {
    if (extra_b_.count(key) == 0) continue;
    if (!a_clock) extra_a_[key] = extra_b_[key];
    if (chained_) extra_c_[key] = extra_b_[key];
  }
  // Computed while this process is still on B's fixed clock, if it was moved there; the reset
  // below must stay after this line. Seeding uses day_ for the opened day and the deposits.
  day_ = TradingCalendar::Instance().GetTradingDay(20, 30);
  if (own_clock_ && a_clock) {  // A's own clock is the test's; this process keeps the real one
    hwlib::OffsetDateTime(0);
    own_clock_ = false;
  }
  // Written once in B's directory and copied to the others, so all servers start from the same
  // quotes. The temporary stream has closed the file before the copying starts.
  const fs::path quotes = b_.Path() / "quotes.json";
  // The price band of the day; B's mock quote of test mode sets the book (ask 4000, bid 3000).
  std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                        << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
  std::error_code ec;
  for (const ScratchDir* dir : {&a_, &c_}) {
    if (dir == &c_ && !chained_) continue;
    // Without options copy_file reports an existing target as an error, so Prepare is meant to run
    // once per object.
    fs::copy_file(quotes, dir->Path() / "quotes.json", ec);
    if (ec) return Fail(err, "quote file", ec.message());
  }
  // B listens on this port in both arrangements, so A's broker file is the same whether B is
  // chained or not.
  port_ = FreeLoopbackPort();
  if (!chained_) return PrepareRelay(b_.Path(), port_, extra_b_, quotes, &b_config_, err) && PrepareA(err);
  do {
    // Nothing listens on port_ yet, so the same number could be handed out again; the loop repeats
    // until the two differ.
    c_port_ = FreeLoopbackPort();
  } while (c_port_ == port_);
  return PrepareRelay(c_.Path(), c_port_, extra_c_, c_.Path() / "quotes.json", &c_config_, err) &&
         PrepareChainedB(err) && PrepareA(err);
}

// A kdp-mode server whose SIM group is named like the seat, so that a gateway's login registers
// its account there; its day opened by hand as an operator would.
bool LoopServers::PrepareRelay(const fs::path& dir, int port, const ConfigValues& extra, const fs::path& quotes,
                               fs::path* config, std::string* err) {
  ConfigValues values = {{"system_mode", Quoted("kdp")},
                         {"trade_port", std::to_string(port)},
                         {"md_always_open", "true"},
                         {"md_quote_file", Quoted(quotes.string())}};
  // Applied last, so a setting of the test replaces a default with the same key, for example
  // md_always_open.
  for (const auto& [k, v] : extra) values[k] = v;
  *config = WriteConfig(dir, values);
  if (!InitDb(*config, dir, err)) return false;
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, err);
  if (!db) return false;
  auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
  auto modes = TradeModeConfigManager::Create(db, users);
  if (!AddGroup(*users, *modes, kLoopSeat, TradeMode::SIM, err)) return false;
  // day_ must be set by now: the status is stored under that day, and the server finds it there
  // when it starts.
  return DBFrontCore(db).SaveFrontCoreStatus(day_, CoreStatus::TRADING, err);
}

// B chained: an "lm" server on port_ whose seat's front is C, A's logins funded sub-accounts of
// its PROXY group, which trades through its backend account on C.
bool LoopServers::PrepareChainedB(std::string* err) {
  const fs::path dir = b_.Path();
  // B's own seat points at C's port, while B itself listens on port_ for A.
  WriteBrokers(dir, c_port_);
  ConfigValues values = LmValuesIn(dir);
  values["trade_port"] = std::to_string(port_);
  for (const auto& [k, v] : extra_b_) values[k] = v;
  b_config_ = WriteConfig(dir, values);
  if (!InitDb(b_config_, dir, err)) return false;
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, err);
  // db may be null here; OpenAUsers then returns null and the check below covers both failures.
  auto b = OpenAUsers(dir / "brokers.json", db, err);
  if (!b) return false;
  auto group = AddGroup(*b->users, *b->modes, kLoopGroup, TradeMode::PROXY, err);
  if (!group) return false;
  auto account = AddBackendTrader(*b, dir / "identity_users", group->id, kLoopChainUser, kLoopChainPassword,
                                  kLoopChainIdentityId, err);
  // Second call for the group, now with the account it trades through. AddGroup could not give it,
  // as the account is created inside the group.
  if (!account || !b->modes->SetTradeMode(group, static_cast<int>(TradeMode::PROXY), account->id, -1, err)) {
    return false;
  }
  // Both logins are seeded although AddRealGroup runs after Prepare, if at all; its account then
  // finds its sub-account on B already there.
  for (const char* login : {kLoopIdentityId, kLoopRealIdentityId}) {
    if (!AddSubAccount(*b, *db, group->id, login, login, day_, err)) return false;
  }
  return true;
}

ConfigValues LoopServers::AValuesIn(const fs::path& dir, const std::string& pg_db) const {
  ConfigValues values = LmValuesIn(dir);
  values["trade_unix_socket_path"] = Quoted((dir / "trade.sock").string());
  values["enable_condition_order"] = "true";
  values["user_file_path"] = Quoted((dir / "co").string());
  // With an empty name no db_ key is written here, matching OpenADb, which then opens lm.db in A's
  // directory.
  if (!pg_db.empty()) {
    db::testing::PgInfo pg;
    db::testing::ReadPgInfo(&pg);
    values["db_driver"] = Quoted("PostgreSQL");
    values["db_server"] = Quoted(pg.host);
    values["db_port"] = Quoted(pg.port);
    values["db_uid"] = Quoted(pg.user);
    values["db_name"] = Quoted(pg_db);
  }
  // Laid on last, so settings from AddConfig or SetAConfig win over the ones above, paths and
  // database keys included.
  for (const auto& [k, v] : extra_a_) values[k] = v;
  return values;
}

// Values add up over calls: after {x: 1} and then {y: 2} the file holds both. A key stays until a
// later call gives it another value. The whole file is written anew.
void LoopServers::SetAConfig(const ConfigValues& values) {
  for (const auto& [k, v] : values) extra_a_[k] = v;
  a_config_ = WriteConfig(a_.Path(), AValuesIn(a_.Path(), pg_db_));
}

// Leaves a_config_ alone, so RestartA still starts A from its own directory.
fs::path LoopServers::WriteAConfigFor(const fs::path& dir, const std::string& pg_db) const {
  return WriteConfig(dir, AValuesIn(dir, pg_db));
}

std::shared_ptr<DBAccess> LoopServers::OpenADb(std::string* err) const {
  jotlog::Logger logger;
  if (pg_db_.empty()) return DBAccess::UseSqlite((a_.Path() / "lm.db").string(), logger, err);
  db::testing::PgInfo pg;
  if (!db::testing::ReadPgInfo(&pg)) {
    *err = "no PostgreSQL cluster";
    return nullptr;
  }
  return DBAccess::UsePostgres(pg.host, pg.port, pg.user, "", pg_db_, logger, err);
}

// A: the seat "Torvane模拟" whose front is B, the identity users file for the seat's login, a
// PROXY group trading through the backend account, and a sub-account funded by a transfer
// record of the day (re-applied when the server starts).
void LoopServers::WriteBrokers(const fs::path& dir, int port) {
  std::ofstream(dir / "brokers.json")
      << R"([{"name":"Torvane","pinyin_index":"T","seats":[{"name":")" << kLoopSeat
      << R"(","backend":"KDP","endpoints":[{"name":"Loop","trading_fronts":["ws://127.0.0.1:)" << port
      << R"("]}]}]}])";
}

// port_ stays as it is, so BPort still names the port a relay has to forward to.
void LoopServers::RouteGatewaysThrough(int port) { WriteBrokers(a_.Path(), port); }

bool LoopServers::PrepareA(std::string* err) {
  const fs::path brokers = a_.Path() / "brokers.json";
  WriteBrokers(a_.Path(), port_);
  // These two names repeat those in AValuesIn and LmValuesIn; change them together, or tests would
  // connect to a socket A does not open.
  socket_ = a_.Path() / "trade.sock";
  admin_socket_ = a_.Path() / "admin.sock";
  a_config_ = WriteConfig(a_.Path(), AValuesIn(a_.Path(), pg_db_));
  std::ofstream(a_.Path() / "config-condition-order.json") << "{}";
  if (!InitDb(a_config_, a_.Path(), err)) return false;
  auto db = OpenADb(err);
  auto a = OpenAUsers(brokers, db, err);
  if (!a) return false;
  // The order is fixed by the ids: group, then the account in it, then the group's mode with that
  // account, then the sub-account.
  auto group = AddGroup(*a->users, *a->modes, kLoopGroup, TradeMode::PROXY, err);
  if (!group) return false;
  auto account = AddBackendTrader(*a, a_.Path() / "identity_users", group->id, kLoopBackendUser,
                                  kLoopBackendPassword, kLoopIdentityId, err);
  if (!account) return false;
  if (!a->modes->SetTradeMode(group, static_cast<int>(TradeMode::PROXY), account->id, -1, err)) return false;
  return AddSubAccount(*a, *db, group->id, kLoopSubAccount, kLoopSubPassword, day_, err);
}

// Opens A's database afresh, as the objects PrepareA used are gone. Unlike a PROXY group, the REAL
// one gets no second SetTradeMode call and keeps -1 for its account.
bool LoopServers::AddRealGroup(std::string* err) {
  auto a = OpenAUsers(a_.Path() / "brokers.json", OpenADb(err), err);
  if (!a) return false;
  auto group = AddGroup(*a->users, *a->modes, kLoopRealGroup, TradeMode::REAL, err);
  if (!group) return false;
  auto account = AddBackendTrader(*a, a_.Path() / "identity_users", group->id, kLoopRealUser, kLoopRealPassword,
                                  kLoopRealIdentityId, err);
  if (!account) return false;
  real_key_ = std::to_string(account->id);
  return true;
}

bool StoreDeposit(DBAccess& db, int64_t trader_id, int day, const std::string& description, std::string* err) {
  TransferRecord deposit;
  // Follows this process's clock offset, so the stamp falls on the fixed day while Prepare holds
  // the clock there.
  deposit.date_time = hwlib::NowAsEpochNano();  // the servers' clock
  deposit.trading_day = day;
  deposit.trader_id = trader_id;
  deposit.operator_id = 1;
  deposit.transaction_type = TransferTransactionType::DEPOSIT;
  deposit.amount = 100000000;
  deposit.description = description;
  return db.Insert(deposit, err);
}

bool LoopServers::Start(std::string* err, bool wait_for_login) {
  if (chained_ && !RestartC(err)) return false;
  if (!StartServer(&b_server_, b_config_, b_.Path(), "B", err)) return false;
  // A "running" line does not show that B has reached C, so A is held back until B's log has a
  // successful login.
  if (chained_ && !WaitForLog(b_.Path(), {"backend login result", "\"result_code\":0"}, 60s)) {
    return Fail(err, "B's backend account did not log in to C through B's gateway");
  }
  if (!StartServer(&a_server_, a_config_, a_.Path(), "A", err)) return false;
  if (wait_for_login && !WaitForLog(a_.Path(), {"backend login result", "\"result_code\":0"}, 60s)) {
    return Fail(err, "A's backend account did not log in through the gateway");
  }
  return true;
}

bool LoopServers::RestartA(std::string* err, bool wait_for_login) {
  const std::vector<std::string> login = {"backend login result", "\"result_code\":0"};
  // Counted before the start, because the log still holds the logins of earlier runs. With one old
  // login before is 1 and the wait is for 2; waiting for just any such line would end at once.
  // Counted after the start, a quick login could already be included and the wait would run out.
  const size_t before = LogCount(a_.Path(), login);
  if (!StartServer(&a_server_, a_config_, a_.Path(), "A", err)) return false;
  if (!wait_for_login) return true;
  if (!WaitForLogCount(a_.Path(), login, before + 1, 60s)) return Fail(err, "A's backend account did not log in again");
  return true;
}

bool LoopServers::RestartBOnDay(int day, std::string* err) {
  b_server_->Signal(SIGTERM);
  // Insists on exit code 0, so the new day is not written behind a server that ended badly.
  if (b_server_->Wait() != 0) return Fail(err, "B did not stop", b_server_->Output());
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((b_.Path() / "lm.db").string(), logger, err);
  if (!db) return false;
  // The accounts open the new day as they opened the first.
  DBFrontCore store(db);
  auto snap = std::make_shared<FrontCoreSnap>();
  // The snapshot is read under day_ and saved under day. day_ itself does not change, so
  // TradingDay still returns the first day and a later call copies from the first day again.
  if (!store.LoadInitSnap(day_, snap, err) || !store.SaveInitSnap(day, snap, err) ||
      !store.SaveFrontCoreStatus(day, CoreStatus::TRADING, err)) {
    return false;
  }
  db.reset();
  return RestartB(err);
}

// Needs a chained setup that was started; otherwise c_server_ is null.
void LoopServers::KillC() { KillServer(*c_server_); }

// Also makes the first start, from Start. For a later one the old process must have ended, since
// StartServer launches the new process before it drops the old object.
bool LoopServers::RestartC(std::string* err) { return StartServer(&c_server_, c_config_, c_.Path(), "C", err); }

void LoopServers::KillB() { KillServer(*b_server_); }

bool LoopServers::RestartB(std::string* err) { return StartServer(&b_server_, b_config_, b_.Path(), "B", err); }

std::vector<pid_t> GatewayChildren(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process directories have purely numeric names; the rest of /proc is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    // The name may itself contain parentheses, so it runs from the first '(' to the last ')'. In
    // "4321 (hwlib_kdp) S 4300", open is 5 and close is 15: the name is the 9 characters between,
    // and the state starts at 17.
    const auto open = line.find('(');
    // substr throws when its start lies beyond the end, so a line cut short is skipped first.
    if (close == std::string::npos || open == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // State Z is a child that has ended but was not yet waited for; it is still listed in /proc
    // but no longer works as a gateway.
    if (ppid == parent && line.substr(open + 1, close - open - 1) == "hwlib_kdp" && state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

bool LogHas(const fs::path& dir, const std::vector<std::string>& needles) {
  for (const auto& line : LogLines(dir)) {
    bool all = true;
    // All needles must be in the same line; spread over several lines they do not match. An empty
    // list matches any line.
    for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
    if (all) return true;
  }
  return false;
}

size_t LogCount(const fs::path& dir, const std::vector<std::string>& needles) {
  size_t n = 0;
  for (const auto& line : LogLines(dir)) {
    bool all = true;
    for (const auto& needle : needles) all = all && line.find(needle) != std::string::npos;
    // Adds 1 for a matching line, however often a needle occurs in it.
    n += all;
  }
  return n;
}

bool WaitForLogCount(const fs::path& dir, const std::vector<std::string>& needles, size_t count,
                     std::chrono::seconds timeout) {
  // A steady clock, so the limit does not move with changes of the system time.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (LogCount(dir, needles) < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
  // Counts once more, so a line that arrived during the last sleep still makes the wait succeed.
  return LogCount(dir, needles) >= count;
}

bool WaitForLog(const fs::path& dir, const std::vector<std::string>& needles, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Looks before it sleeps, so a line already in the log returns at once, even one from an
    // earlier run. RestartA therefore waits on a count instead.
    if (LogHas(dir, needles)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace lm::server_test
