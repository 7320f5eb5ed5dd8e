// The backend-account service: accounts stored in table BackendAccount, the servers of the
// broker list, logins through the trading client and their relogin.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "trading_client/jr_api.h"

namespace boost::asio {
class io_context;
}
namespace hwlib {
template <typename T>
class NodeDbView;
class TorvaneId;
namespace future {
class ReqLogin;
}  // namespace future
}  // namespace hwlib

namespace lm {

struct Broker;

// A steady clock that tests can move forward; the relogin timer runs on it.
struct BackendClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BackendClock>;
  static constexpr bool is_steady = true;
  static time_point now();
  // Moves the clock forward by d (tests).
  static void Advance(duration d);
};

class BackendImpl : public Backend, public std::enable_shared_from_this<BackendImpl> {
 public:
  static constexpr std::size_t kMaxAccounts = 50;
  static constexpr std::chrono::seconds kReloginTradingDay{60};
  static constexpr std::chrono::seconds kReloginOtherDay{600};

  BackendImpl(boost::asio::io_context& io, std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
              std::shared_ptr<hwlib::JrApi> api, BackendOptions options);
  ~BackendImpl() override;

  // Load, server list, logins, login view and relogin timer; false with the reason in err, and
  // nothing else done, when the accounts could not be read (see Backend::Create).
  bool Start(std::string* err);

  std::shared_ptr<hwlib::JrApi> Api() override { return api_; }
  const std::vector<std::shared_ptr<BackendServer>>& GetBackendServerList() override { return servers_; }
  std::shared_ptr<BackendServer> GetBackendServer(long id) override;
  std::shared_ptr<BackendAccount> GetBackendAccount(long id) override;
  std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& user_name) override;
  const AccountMap& GetBackendAccountMap() override { return accounts_; }
  std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount& account, std::string* err) override;
  bool UpdateBackendAccount(std::shared_ptr<BackendAccount> account, const BackendAccount& values, std::string* err,
                            bool encipher) override;
  bool DeleteBackendAccount(std::shared_ptr<BackendAccount> account, std::string* err) override;
  const SeatEndpoint* GetBrokerSeatEndpoint(const std::string& server_name) override;
  void SetBackendAccountListener(const std::string& key, AccountListener fn) override;
  void DeleteBackendAccountListener(const std::string& key) override;
  void SubmitTraderSystemInfo(std::shared_ptr<BackendAccount> account, std::shared_ptr<UserSystemInfo> info) override;

  // One login attempt of account (no result; the completion sets the status).
  void MakeAccountOnline(const std::shared_ptr<BackendAccount>& account);
  // The relogin timer's work: logs in again every live account that asked for a retry.
  void ReLogin();
  // Whether account waits for the next relogin.
  bool InReloginSet(const std::shared_ptr<BackendAccount>& account) const { return relogin_.count(account) > 0; }
  // The identity client after its login; *err holds its message.
  std::shared_ptr<hwlib::TorvaneId> GetTorvaneIdAuth(const std::string& user, const std::string& password,
                                                     std::string* err);
  // The stored form of a clear password ("" when it cannot be enciphered).
  std::string EncrytPassword(const std::string& plain) const;
  // The clear password of a stored one ("" when it cannot be deciphered).
  std::string DecryptPassword(const std::string& stored) const;

 private:
  void OnLoginDone(const std::shared_ptr<BackendAccount>& account, int code, const std::string& msg);
  void SetStatus(const std::shared_ptr<BackendAccount>& account, BackendAccountStatus status, const std::string& msg);
  bool FillLogin(const std::shared_ptr<BackendAccount>& account, const SeatEndpoint& endpoint,
                 const std::string& plain, hwlib::future::ReqLogin* login);
  void ArmRelogin();
  bool Fail(std::string* err, const std::string& text) const;
  // The broker list's brokers (none without a list).
  const std::vector<Broker>& Brokers() const;

  boost::asio::io_context& io_;
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  std::shared_ptr<hwlib::JrApi> api_;
  const BackendOptions options_;
  AccountMap accounts_;
  std::vector<std::shared_ptr<BackendServer>> servers_;
  std::map<std::string, AccountListener> listeners_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::future::LoginContent>> login_view_;
  std::set<std::shared_ptr<BackendAccount>> relogin_;
  // The relogin timer on io_, on BackendClock (Asio stays in the .cpp).
  struct ReloginTimer;
  std::unique_ptr<ReloginTimer> timer_;
};

}  // namespace lm
