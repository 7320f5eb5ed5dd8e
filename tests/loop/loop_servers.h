// The two servers of the loop, prepared and started as real processes: B ("kdp" mode) with a
// SIM group named like the seat and its day opened; A ("lm" mode) with the seat whose front is
// B, a PROXY group trading through a backend account, and a funded sub-account "sub1"; A takes
// condition orders (files under <A>/co).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "server_process.h"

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

class LoopServers {
 public:
  LoopServers();
  ~LoopServers();  // kills what still runs; restores the process's configuration

  // Settings added to A's and B's configuration files (before Prepare).
  void AddConfig(ConfigValues a, ConfigValues b) {
    extra_a_ = std::move(a);
    extra_b_ = std::move(b);
  }
  // Initialises and seeds both databases; false with *err on failure.
  bool Prepare(std::string* err);
  // Starts B, then A, and waits until A's backend account is logged in through the gateway.
  bool Start(std::string* err);
  // Starts A again (after it ended) and waits for one more backend login through a gateway.
  bool RestartA(std::string* err);

  RunningServer& A() { return *a_server_; }
  RunningServer& B() { return *b_server_; }
  const std::filesystem::path& ADir() const { return a_.Path(); }
  const std::filesystem::path& BDir() const { return b_.Path(); }
  const std::filesystem::path& ClientSocket() const { return socket_; }
  const std::filesystem::path& AdminSocket() const { return admin_socket_; }
  // B's client port on 127.0.0.1, where A's gateway logs in.
  int BPort() const { return port_; }
  int TradingDay() const { return day_; }

 private:
  bool PrepareB(const std::filesystem::path& quotes, std::string* err);
  bool PrepareA(std::string* err);

  CConfig saved_;
  ConfigValues extra_a_;
  ConfigValues extra_b_;
  ScratchDir a_;
  ScratchDir b_;
  int day_ = 0;
  int port_ = 0;
  std::filesystem::path socket_;
  std::filesystem::path admin_socket_;
  std::filesystem::path a_config_;
  std::filesystem::path b_config_;
  std::unique_ptr<RunningServer> b_server_;
  std::unique_ptr<RunningServer> a_server_;
};

// The gateway processes lm_server pid started (children running program hwlib_kdp).
std::vector<pid_t> GatewayChildren(pid_t parent);

// Whether one line of the logs under dir holds every needle.
bool LogHas(const std::filesystem::path& dir, const std::vector<std::string>& needles);

// Waits until LogHas; false at the timeout.
bool WaitForLog(const std::filesystem::path& dir, const std::vector<std::string>& needles,
                std::chrono::seconds timeout);

}  // namespace lm::server_test
