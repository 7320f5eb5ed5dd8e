// A SIM-mode lm_server prepared as an operator would for client tests and the load benchmark:
// a fresh database, one simulated group, traders in it, a quote that fills buys at 4000 and
// sells at 3000, and a client listener on loopback TCP.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server_process.h"

namespace lm {
class DBAccess;
}  // namespace lm

namespace lm::server_test {

constexpr char kSimGroup[] = "模拟组";
constexpr char kTraderPassword[] = "Front123";
constexpr char kSimAdminPassword[] = "Adm1n-secret-pw";  // of "admin", made by the init

// The name of trader i.
inline std::string TraderName(int i) { return "t" + std::to_string(i); }

// Adds the simulated group kSimGroup (trade mode SIM) to the initialised database db, and the
// traders (password kTraderPassword) to it.
bool AddSimTraders(const std::shared_ptr<DBAccess>& db, const std::vector<std::string>& traders, std::string* err);

// Writes the configuration (values override), initialises the database and adds the traders
// (password kTraderPassword) to the simulated group.
bool PrepareSimServer(const std::filesystem::path& dir, const std::vector<std::string>& traders,
                      const ConfigValues& values, std::filesystem::path* config, std::string* err);

// The same with traders TraderName(0) .. TraderName(traders - 1) and a client listener on
// loopback TCP; *port is a free port the listener will use.
bool PrepareSimServer(const std::filesystem::path& dir, int traders, const ConfigValues& values,
                      std::filesystem::path* config, uint16_t* port, std::string* err);

// An insert_order of one lot of SHFE.rb2301 that fills at once (buy opens at the ask, sell
// closes at the bid).
std::string FillingOrder(const std::string& user, const std::string& order_id, bool buy);
// The same at limit_price: it waits for a quote that reaches it.
std::string LimitOrder(const std::string& user, const std::string& order_id, bool buy, int limit_price);

// A blocking WebSocket client over loopback TCP (Beast lives in sim_server.cpp). A read waits
// 30 s by default: what a loaded machine may take for an answer that comes.
class TcpClient {
 public:
  explicit TcpClient(std::chrono::milliseconds read_timeout = std::chrono::seconds(30));
  ~TcpClient();
  bool Open(uint16_t port);
  bool Send(const std::string& text);
  // The next message; nothing after the timeout, or when the server closed the connection.
  std::optional<std::string> Read();
  // Reads until a message holds needle; what was read on the way in *seen.
  bool ReadUntil(const std::string& needle, std::string* seen = nullptr) {
    while (auto m = Read()) {
      if (seen) *seen += *m + "\n";
      if (m->find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Waits for the broker list, logs in and waits for the first data tree.
  bool LogIn(const std::string& user) {
    if (!ReadUntil("rtn_brokers")) return false;
    Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + user +
         R"(","password":")" + kTraderPassword + R"("})");
    return ReadUntil("\"trade_more_data\"");
  }
  // Deposits money and waits until the account shows it.
  bool Deposit(const std::string& amount) {
    Send(R"({"aid":"req_transfer","currency":"CNY","amount":)" + amount + "}");
    for (int i = 0; i < 50; ++i) {
      Send(R"({"aid":"peek_message"})");
      std::string seen;
      if (!ReadUntil("rtn_data", &seen)) return false;
      if (seen.find("\"deposit\":" + amount) != std::string::npos) return true;
    }
    return false;
  }
  // Peeks until what was read (into *seen) holds every needle; false when the messages stop
  // first or after 50 peeks.
  bool PeekUntil(const std::vector<std::string>& needles, std::string* seen) {
    for (int i = 0; i < 50; ++i) {
      bool all = true;
      for (const auto& n : needles) all = all && seen->find(n) != std::string::npos;
      if (all) return true;
      Send(R"({"aid":"peek_message"})");
      if (!ReadUntil("rtn_data", seen)) return false;
    }
    return false;
  }
  bool Closed() const { return closed_; }
  // True when the server sent something within wait (nothing is consumed).
  bool Readable(std::chrono::milliseconds wait);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::chrono::milliseconds read_timeout_;
  bool closed_ = false;
};

}  // namespace lm::server_test
