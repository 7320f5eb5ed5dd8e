// The two servers of the loop, prepared and started as real processes: B ("kdp" mode) with a
// SIM group named like the seat and its day opened; A ("lm" mode) with the seat whose front is
// B, a PROXY group trading through a backend account, and a funded sub-account "sub1"; A takes
// condition orders (files under <A>/co). Chained (ChainThroughC), B is itself a server in "lm"
// mode trading through a gateway of its own on a third server C, set up as B is otherwise.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "server_process.h"

namespace lm {
class DBAccess;
}  // namespace lm

namespace lm::server_test {

inline constexpr char kLoopGroup[] = "代理组";
inline constexpr char kLoopSubAccount[] = "sub1";
inline constexpr char kLoopSubPassword[] = "Front123";
inline constexpr char kLoopAdminPassword[] = "Adm1n-secret-pw";
inline constexpr char kLoopSeat[] = "Torvane模拟";
// The backend account of the PROXY group on A. On the simulated seat it logs in to B as its
// identity user id, which is also the password it gives there.
inline constexpr char kLoopBackendUser[] = "acct1";
inline constexpr char kLoopBackendPassword[] = "Back3nd-pw";
inline constexpr char kLoopIdentityId[] = "7001";
// A REAL group on A (AddRealGroup): its backend account trades directly, logging in to B as
// its own identity user id.
inline constexpr char kLoopRealGroup[] = "直通组";
inline constexpr char kLoopRealUser[] = "acct2";
inline constexpr char kLoopRealPassword[] = "Dir3ct-pw";
inline constexpr char kLoopRealIdentityId[] = "7002";
// B chained: its PROXY group kLoopGroup holds A's backend accounts' logins as funded
// sub-accounts (kLoopIdentityId and kLoopRealIdentityId, each its id as its password) and trades
// through the backend account kLoopChainUser, which logs in to C as kLoopChainIdentityId.
inline constexpr char kLoopChainUser[] = "bacct";
inline constexpr char kLoopChainPassword[] = "Ch41n-pw";
inline constexpr char kLoopChainIdentityId[] = "8001";
// The day of the servers' fixed test clock (a Tuesday).
inline constexpr int kLoopClockDay = 20270316;

class LoopServers {
 public:
  LoopServers();
  ~LoopServers();  // kills what still runs

  // Settings added to A's and B's configuration files (before Prepare). Without a test clock
  // of its own B runs on a fixed one, kLoopClockDay from 10:00 UTC+8 on, and A without one on
  // B's (so does this process then), so that no test meets the day's settlement or switch
  // because it happens to run in the afternoon or evening.
  void AddConfig(ConfigValues a, ConfigValues b) {
    extra_a_ = std::move(a);
    extra_b_ = std::move(b);
  }
  // Makes B a server in "lm" mode that trades through its gateway on C, a third server in "kdp"
  // mode with the settings c added (before Prepare). B's settings then add to its "lm" ones,
  // and C runs on B's clock.
  void ChainThroughC(ConfigValues c) {
    chained_ = true;
    extra_c_ = std::move(c);
  }
  // A keeps its data in the PostgreSQL database pg_db of the test cluster (before Prepare; the
  // database must exist and be empty).
  void UsePostgres(const std::string& pg_db) { pg_db_ = pg_db; }
  // Rewrites A's configuration with values added to its settings (A reads it at its next start).
  void SetAConfig(const ConfigValues& values);
  // A's configuration for a copy of A's directory at dir, holding its data in the SQLite file
  // dir/lm.db or the PostgreSQL database pg_db (when not empty): its own sockets, logs and files.
  std::filesystem::path WriteAConfigFor(const std::filesystem::path& dir, const std::string& pg_db) const;
  // Opens A's database (SQLite or PostgreSQL); null with *err on failure.
  std::shared_ptr<DBAccess> OpenADb(std::string* err) const;
  // Initialises and seeds both databases; false with *err on failure.
  bool Prepare(std::string* err);
  // Sends A's gateways to 127.0.0.1:port instead of B's port (after Prepare, before Start): a
  // relay there carries them on to B.
  void RouteGatewaysThrough(int port);
  // Adds on A a REAL group whose backend account kLoopRealUser trades directly (after Prepare,
  // before Start); false with *err on failure.
  bool AddRealGroup(std::string* err);
  // The trading-client key (the decimal id) of the REAL group's backend account, once added.
  const std::string& RealAccountKey() const { return real_key_; }
  // Starts B, then A, and waits until A's backend account is logged in through the gateway (with
  // wait_for_login; else only for A's run). Chained: C first, and B's backend account logged in
  // through B's gateway before A starts.
  bool Start(std::string* err, bool wait_for_login = true);
  // Kills C with SIGKILL and waits for its end; starts it again from what it left on file.
  void KillC();
  bool RestartC(std::string* err);
  // Starts A again (after it ended) and waits for one more backend login through a gateway
  // (with wait_for_login; else only for A's run).
  bool RestartA(std::string* err, bool wait_for_login = true);
  // Kills B with SIGKILL and waits for its end (nothing of it is cleaned up).
  void KillB();
  // Starts B again (after it ended) on its day and port, from what it left on file.
  bool RestartB(std::string* err);
  // Stops B (SIGTERM), opens its trading day day (its accounts as they opened the first day, as
  // an operator would open the next one) and starts it again on the same port.
  bool RestartBOnDay(int day, std::string* err);

  RunningServer& A() { return *a_server_; }
  RunningServer& B() { return *b_server_; }
  RunningServer& C() { return *c_server_; }
  const std::filesystem::path& ADir() const { return a_.Path(); }
  const std::filesystem::path& BDir() const { return b_.Path(); }
  const std::filesystem::path& ClientSocket() const { return socket_; }
  const std::filesystem::path& AdminSocket() const { return admin_socket_; }
  const std::filesystem::path& AConfig() const { return a_config_; }
  // B's client port on 127.0.0.1, where A's gateway logs in.
  int BPort() const { return port_; }
  // C's, where B's gateway logs in (chained).
  int CPort() const { return c_port_; }
  const std::filesystem::path& CDir() const { return c_.Path(); }
  int TradingDay() const { return day_; }

 private:
  // A server in "kdp" mode in dir on port, with its SIM group named like the seat.
  bool PrepareRelay(const std::filesystem::path& dir, int port, const ConfigValues& extra,
                    const std::filesystem::path& quotes, std::filesystem::path* config, std::string* err);
  // B chained: in "lm" mode, its seat's front C, its PROXY group's sub-accounts A's logins.
  bool PrepareChainedB(std::string* err);
  bool PrepareA(std::string* err);
  // A server's broker file in dir: the seat whose trading front is ws://127.0.0.1:port.
  static void WriteBrokers(const std::filesystem::path& dir, int port);
  // A's settings for the directory dir (A's own or a copy's).
  ConfigValues AValuesIn(const std::filesystem::path& dir, const std::string& pg_db) const;

  ConfigValues extra_a_;
  ConfigValues extra_b_;
  ConfigValues extra_c_;
  bool chained_ = false;
  std::string pg_db_;
  ScratchDir a_;
  ScratchDir b_;
  ScratchDir c_;  // used only chained
  int day_ = 0;
  bool own_clock_ = false;  // this process's clock moved to the servers' one
  int port_ = 0;
  int c_port_ = 0;
  std::string real_key_;
  std::filesystem::path socket_;
  std::filesystem::path admin_socket_;
  std::filesystem::path a_config_;
  std::filesystem::path b_config_;
  std::filesystem::path c_config_;
  std::unique_ptr<RunningServer> b_server_;
  std::unique_ptr<RunningServer> a_server_;
  std::unique_ptr<RunningServer> c_server_;
};

// Stores a deposit of 100,000,000 for trader_id on trading day `day`, as a transfer row.
bool StoreDeposit(DBAccess& db, int64_t trader_id, int day, const std::string& description, std::string* err);

// The gateway processes lm_server pid started (children running program hwlib_kdp).
std::vector<pid_t> GatewayChildren(pid_t parent);

// Whether one line of the logs under dir holds every needle.
bool LogHas(const std::filesystem::path& dir, const std::vector<std::string>& needles);

// The lines of the logs under dir that hold every needle.
size_t LogCount(const std::filesystem::path& dir, const std::vector<std::string>& needles);

// Waits until LogCount reaches count; false at the timeout.
bool WaitForLogCount(const std::filesystem::path& dir, const std::vector<std::string>& needles, size_t count,
                     std::chrono::seconds timeout);

// Waits until LogHas; false at the timeout.
bool WaitForLog(const std::filesystem::path& dir, const std::vector<std::string>& needles,
                std::chrono::seconds timeout);

}  // namespace lm::server_test
