// What the settlement benchmarks share: a back end of one backend account and the services of
// one server (users, trade modes, front core) on a fresh SQLite file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm::bench {

// The backend account the users service adds with a BACKEND trader, without broker servers or
// logins.
class OneBackend : public Backend {
 public:
  std::shared_ptr<BackendServer> GetBackendServer(long id) override {
    auto s = std::make_shared<BackendServer>();
    s->id = id;
    return s;
  }
  std::shared_ptr<BackendAccount> GetBackendAccount(long id) override {
    return account && account->id == id ? account : nullptr;
  }
  std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& name) override {
    return account && account->user_name == name ? account : nullptr;
  }
  std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount& a, std::string*) override {
    account = std::make_shared<BackendAccount>(a);
    account->id = 100;
    return account;
  }
  bool UpdateBackendAccount(std::shared_ptr<BackendAccount>, const BackendAccount&, std::string*, bool) override {
    return true;
  }
  bool DeleteBackendAccount(std::shared_ptr<BackendAccount>, std::string*) override { return true; }
  void SetBackendAccountListener(const std::string&, AccountListener) override {}
  void DeleteBackendAccountListener(const std::string&) override {}
  std::shared_ptr<BackendAccount> account;
};

// A server's services on the SQLite file at path (replaced), with the default users.
struct ServerParts {
  ServerParts(const std::string& path, std::shared_ptr<testing::FakeMdService> quotes) : md(std::move(quotes)) {
    std::filesystem::remove(path);
    std::string err;
    db = DBAccess::UseSqlite(path, logger, &err);
    db::InitSchema(*db, &err);
    InitUserGroupRoleData(db, "admin", "admin-pw", logger, &err);
    users = UserGroupRole::Create(backend, db, logger, nullptr);
    modes = TradeModeConfigManager::Create(db, users);
    front = FrontCore::Create(nullptr, db, md, std::make_shared<testing::FakeRateService>(), users, logger,
                              testing::TestBuilder(std::make_shared<testing::Trace>()));
  }

  jotlog::Logger logger;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<OneBackend> backend = std::make_shared<OneBackend>();
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<testing::FakeMdService> md;
  std::shared_ptr<FrontCore> front;
};

}  // namespace lm::bench
