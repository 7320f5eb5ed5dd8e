// A back end whose accounts are a list in memory, for tests: no broker servers but the ones a
// test names, no logins; listeners are kept and called only when a test reports a login.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "market/backend.h"

namespace lm::testing {

class ListedAccountsBackend : public Backend {
 public:
  // Added accounts get ids from first_id on, in the order they are added.
  explicit ListedAccountsBackend(long first_id = 1) : first_id_(first_id) {}

  std::shared_ptr<BackendServer> GetBackendServer(long id) override {
    auto server = std::make_shared<BackendServer>();
    server->id = id;
    return server;
  }
  std::shared_ptr<BackendAccount> GetBackendAccount(long id) override {
    for (auto& a : accounts) {
      if (!a->deleted && a->id == id) return a;
    }
    return nullptr;
  }
  std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& user_name) override {
    for (auto& a : accounts) {
      if (!a->deleted && a->user_name == user_name) return a;
    }
    return nullptr;
  }
  std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount& account, std::string*) override {
    auto added = std::make_shared<BackendAccount>(account);
    added->id = first_id_ + static_cast<long>(accounts.size());
    accounts.push_back(added);
    return added;
  }
  bool UpdateBackendAccount(std::shared_ptr<BackendAccount>, const BackendAccount&, std::string*, bool) override {
    return true;
  }
  bool DeleteBackendAccount(std::shared_ptr<BackendAccount> account, std::string*) override {
    account->deleted = true;
    return true;
  }
  void SetBackendAccountListener(const std::string& key, AccountListener fn) override { listeners[key] = fn; }
  void DeleteBackendAccountListener(const std::string& key) override { listeners.erase(key); }
  const AccountMap& GetBackendAccountMap() override {
    by_id_.clear();
    for (auto& a : accounts) by_id_[a->id] = a;
    return by_id_;
  }

  // Sets account's login status and tells the listeners, as a login result would.
  void Report(const std::shared_ptr<BackendAccount>& account, BackendAccountStatus status) {
    account->status = static_cast<int>(status);
    auto copy = listeners;
    for (auto& [key, fn] : copy) fn(account);
  }

  std::vector<std::shared_ptr<BackendAccount>> accounts;
  std::map<std::string, AccountListener> listeners;

 private:
  long first_id_;
  AccountMap by_id_;
};

}  // namespace lm::testing
