// The broker back end as its users see it: backend accounts (real broker logins), the
// broker servers they log in through, and listeners of their login state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db_tables/service_tables.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace hwlib {
class JrApi;
}  // namespace hwlib

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class BrokerConfig;
class DBAccess;
struct SeatEndpoint;

// What the back end takes from the configuration.
struct BackendOptions {
  // The broker list the servers are built from; null: no servers.
  std::shared_ptr<const BrokerConfig> brokers;
  // AES-128 key and IV of the stored backend passwords (its first 16 bytes).
  std::string secret_key;
  // The identity provider of kdp seats: HTTP at identity_url, else the offline users file.
  std::string identity_client_secret;
  std::string identity_url;
  std::string identity_users_file;
  // The operator's identity, which logs in the backend accounts of real kdp seats.
  std::string torvane_id;
  std::string torvane_password;
};

// Login state of a backend account (BackendAccount::status, kept in memory only).
enum class BackendAccountStatus : int { BEFORE_LOGIN = 0, DISCONNECTED = 1, LOGINED = 2 };

// One selectable broker server: an endpoint of a seat of a broker.
struct BackendServer {
  long id = -1;
  std::string broker;
  std::string seat;
  std::string channel;
  std::string pinyin_index;
};

// Terminal information of one client, submitted to the broker for a backend account.
struct UserSystemInfo {
  std::string client_ip;
  int client_port = 0;
  std::string client_app_id;
  std::string client_mac_address;
  std::string client_system_info;  // base64 text as the client sent it
};

class Backend {
 public:
  using AccountListener = std::function<void(std::shared_ptr<BackendAccount>)>;
  using AccountMap = std::map<long, std::shared_ptr<BackendAccount>>;

  virtual ~Backend() = default;

  // Loads the accounts, builds the server list from the broker list, logs every live account
  // in through api and arms the relogin timer on io. Everything runs on io's thread. Null, with
  // "后端账户读取失败: " and the database's text in err, when the accounts could not be read (no
  // account is logged in then): the PROXY and REAL groups would trade without their broker.
  static std::shared_ptr<Backend> Create(boost::asio::io_context& io, std::shared_ptr<DBAccess> db,
                                         jotlog::Logger& logger, std::shared_ptr<hwlib::JrApi> api,
                                         BackendOptions options, std::string* err);

  // The trading client given at creation.
  virtual std::shared_ptr<hwlib::JrApi> Api() { return nullptr; }

  // Every selectable server, in broker-list order.
  virtual const std::vector<std::shared_ptr<BackendServer>>& GetBackendServerList() {
    static const std::vector<std::shared_ptr<BackendServer>> kNone;
    return kNone;
  }

  // The live (not deleted) account of that id, or null.
  virtual std::shared_ptr<BackendAccount> GetBackendAccount(long /*id*/) { return nullptr; }

  // Every account by id, deleted ones included.
  virtual const AccountMap& GetBackendAccountMap() {
    static const AccountMap kNone;
    return kNone;
  }

  // The broker-list endpoint whose broker, seat and endpoint names joined equal server_name, or null.
  virtual const SeatEndpoint* GetBrokerSeatEndpoint(const std::string& /*server_name*/) { return nullptr; }

  // Sends a client's terminal information for account to its broker; with null info the
  // newest stored client login of the account. Nothing for a null account.
  virtual void SubmitTraderSystemInfo(std::shared_ptr<BackendAccount> /*account*/,
                                      std::shared_ptr<UserSystemInfo> /*info*/) {}

  // The server of that id, or null.
  virtual std::shared_ptr<BackendServer> GetBackendServer(long id) = 0;

  // The first live account (ascending id) whose user_name is user_name, or null.
  virtual std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& user_name) = 0;

  // Stores a new account (id -1, clear password) or revives a deleted one of the same server
  // and user name, and starts its login. Null with the reason in err on refusal.
  virtual std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount& account,
                                                            std::string* err) = 0;

  // Copies values into the live account and logs it in again. With encipher the password in
  // values is clear text; without, it is taken as already enciphered.
  virtual bool UpdateBackendAccount(std::shared_ptr<BackendAccount> account, const BackendAccount& values,
                                    std::string* err, bool encipher) = 0;

  // Marks the live account deleted.
  virtual bool DeleteBackendAccount(std::shared_ptr<BackendAccount> account, std::string* err) = 0;

  // Registers fn under key (replacing an earlier one); it is called on the main thread with
  // the account after each login result, once status and status_msg are set.
  virtual void SetBackendAccountListener(const std::string& key, AccountListener fn) = 0;
  virtual void DeleteBackendAccountListener(const std::string& key) = 0;
};

// True for the simulated broker's seat ("Torvane模拟", also listed as "ltsim"): its logins go
// through the identity provider with the account's own name, and it publishes no statements.
bool IsSimulatedBrokerSeat(const std::string& seat_name);
// True when account logs in on the simulated broker's seat; an account whose server the
// broker list does not know is not.
bool IsSimulatedBrokerAccount(Backend& backend, const BackendAccount& account);

}  // namespace lm
