// The broker back end as its users see it: backend accounts (real broker logins), the
// broker servers they log in through, and listeners of their login state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db_tables/service_tables.h"

namespace lm {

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

class Backend {
 public:
  using AccountListener = std::function<void(std::shared_ptr<BackendAccount>)>;

  virtual ~Backend() = default;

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

}  // namespace lm
