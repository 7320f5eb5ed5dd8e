// The fixture of the users tests: each test runs on a fresh SQLite file and on a private
// database of the test PostgreSQL cluster, with fakes of the back end and message core.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_test_pg.h"
#include "db_tables/table_access.h"
#include "db/db_where.h"
#include "foundation/bcrypt.h"
#include "message/message_core_impl.h"
#include "users/default_data.h"
#include "users/user_group_role.h"
#include "users/user_login_records.h"

namespace lm::users_test {

// Runs users tests against SQLite or PostgreSQL, with the engine taken from the test parameter.
// SetUp opens the database, recreates the tables and then builds the fake back end and the message
// core on top. A test next calls Init, or Open if the default data is already there; this fills
// ugr_, which the group, operator and root helpers dereference without a check. Rows and RowsNamed
// read the tables through db_ instead of the facade, so a test can compare what was stored with
// what the facade reports.
enum class Engine { kSqlite, kPostgres };

using dbtest::PgParams;

// One database for this test process on the cluster; each test recreates its tables.
inline std::string PgDatabase() {
  // The static is initialised on the first call, so the database is created once per process and
  // later calls return the same name. Tables therefore outlive a test on PostgreSQL, which is why
  // SetUp has to recreate them.
  static const std::string name = dbtest::CreatePgTestDatabase("lm_users_test");
  return name;
}

// ---- fakes of the components this one calls ----

class FakeBackend : public Backend {
 public:
  std::shared_ptr<BackendServer> AddServer(long id, const std::string& broker, const std::string& seat,
                                           const std::string& channel) {
    auto server = std::make_shared<BackendServer>();
    server->id = id;
    server->broker = broker;
    server->seat = seat;
    server->channel = channel;
    // The map and the caller share one object, so a test can change the server after adding it. A
    // second call with the same id replaces the entry.
    servers[id] = server;
    return server;
  }

  std::shared_ptr<BackendServer> GetBackendServer(long id) override {
    auto it = servers.find(id);
    return it == servers.end() ? nullptr : it->second;
  }
  // Deleted accounts stay in the vector and are skipped here, so a name can be added again after
  // its deletion and the lookup finds the new account.
  std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& user_name) override {
    for (auto& a : accounts) {
      if (!a->deleted && a->user_name == user_name) return a;
    }
    return nullptr;
  }
  std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount& account, std::string* err) override {
    // Refusal depends on this flag alone. Names are not compared, so a test that needs the
    // duplicate error must set refuse_add itself.
    if (refuse_add) {
      if (err) *err = "所要添加的主帐户与原有主帐户重复";
      return nullptr;
    }
    auto added = std::make_shared<BackendAccount>(account);
    // Ids follow the vector's size, which never shrinks because deletion just sets a flag. With
    // two accounts stored and one of them deleted, the next id is still 3.
    added->id = static_cast<long>(accounts.size()) + 1;
    // The prefix stands in for encryption in a form a test can read: "broker-pw" is stored as
    // "enc:broker-pw".
    added->password = "enc:" + account.password;
    accounts.push_back(added);
    return added;
  }
  // Overwrites the whole object in place, id and deleted flag included, so values must be complete
  // and holders of the pointer see the change at once. Without encipher the password is kept
  // exactly as given. A refused call leaves updates unchanged.
  bool UpdateBackendAccount(std::shared_ptr<BackendAccount> account, const BackendAccount& values, std::string* err,
                            bool encipher) override {
    if (!account || account->deleted) {
      if (err) *err = "后端账户不存在";
      return false;
    }
    *account = values;
    if (encipher) account->password = "enc:" + values.password;
    ++updates;
    return true;
  }
  bool DeleteBackendAccount(std::shared_ptr<BackendAccount> account, std::string* err) override {
    if (refuse_delete || !account || account->deleted) {
      if (err) *err = "后端账户不存在";
      return false;
    }
    // The object is marked, not erased, so pointers held elsewhere can observe the deletion. A
    // second delete of the same account fails because of this mark.
    account->deleted = true;
    return true;
  }
  void SetBackendAccountListener(const std::string& key, AccountListener fn) override { listeners[key] = fn; }
  void DeleteBackendAccountListener(const std::string& key) override { listeners.erase(key); }

  // A login result of the account: status and text set, then every listener called.
  void Report(const std::shared_ptr<BackendAccount>& account, BackendAccountStatus status, const std::string& msg) {
    account->status = static_cast<int>(status);
    account->status_msg = msg;
    // Listeners run synchronously in key order, after both status fields are set. A listener must
    // not remove its own key while it runs, since that would invalidate the loop's iterator.
    for (auto& [key, fn] : listeners) fn(account);
  }

  std::map<long, std::shared_ptr<BackendServer>> servers;
  std::vector<std::shared_ptr<BackendAccount>> accounts;
  std::map<std::string, AccountListener> listeners;
  bool refuse_add = false;
  bool refuse_delete = false;
  int updates = 0;
};


// ---- fixture ----

class UsersTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    // Outside CTest, with no cluster named, the PostgreSQL cases skip; under CTest (and in
    // CI) the fixture always names one, and a cluster that is not there fails them.
    if (pg() && !std::getenv("LM_PG_CONNINFO_FILE")) GTEST_SKIP() << "no PostgreSQL cluster";
    // The assertion leaves SetUp before a connection is tried with missing parameters. GoogleTest
    // still calls TearDown after a skip or a failure here, so TearDown has to cope with a null db_
    // and an empty dir_.
    if (pg()) {
      ASSERT_FALSE(PgParams().empty()) << "LM_PG_CONNINFO_FILE names no readable cluster";
    }
    std::string err;
    if (pg()) {
      auto p = PgParams();
      db_ = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgDatabase(), logger_, &err);
    } else {
      // Names of parameterised tests contain a slash, which would otherwise create a nested
      // directory: "Adds/Sqlite" becomes "Adds_Sqlite".
      std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
      for (char& c : test) {
        if (c == '/') c = '_';
      }
      // The process id keeps test processes running in parallel apart. Removing the directory
      // first clears leftovers of an earlier run that had the same id and test name.
      dir_ = std::filesystem::temp_directory_path() / ("lm_users_test_" + std::to_string(getpid()) + "_" + test);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      db_ = DBAccess::UseSqlite((dir_ / "lm.db").string(), logger_, &err);
    }
    ASSERT_TRUE(db_) << err;
    if (!pg()) Sql("PRAGMA synchronous=OFF");  // a throw-away file: no need to wait for the disk
    RecreateAll();
    backend_ = std::make_shared<FakeBackend>();
    // Id 7 is also the default server_id of BackendTrader, so the two must stay in step.
    backend_->AddServer(7, "远山期货", "主席", "电信");
    backend_->AddServer(8, "青禾期货", "次席", "联通");
    messages_ = std::make_shared<MessageCoreImpl>(db_, logger_);
  }

  void TearDown() override {
    // The facade is released first, while the database, logger and fakes it was created with still
    // exist.
    ugr_.reset();
    db_.reset();
    hwlib::MockDateTime(0);
    // log_ dies with the fixture, so the logger must stop pointing at it before that.
    jotlog::SetOutput(nullptr);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool pg() const { return GetParam() == Engine::kPostgres; }

  void RecreateAll() {
    Recreate<Role>();
    Recreate<Group>();
    Recreate<User>();
    Recreate<Trader>();
    Recreate<UserLoginRecord>();
    Recreate<TraderLoginRecords>();
    Recreate<Channel>();
    Recreate<Message>();
  }

  // Dropping must succeed for a missing table too, as on a new SQLite file. A failed assertion
  // returns from this function alone, so the remaining tables are still attempted, but GoogleTest
  // then skips the test body.
  template <class T>
  void Recreate() {
    std::string err;
    ASSERT_TRUE(db_->DropTable<T>(&err)) << err;
    ASSERT_TRUE(db_->CreateTable<T>(&err)) << err;
  }

  bool Sql(const std::string& sql) {
    std::string err;
    bool ok = pg() ? db_->pg->ExecuteSql(sql, &err) : db_->sqlite->ExecuteSql(sql, &err);
    EXPECT_TRUE(ok) << sql << ": " << err;
    return ok;
  }

  // Makes every later insert or update of the table fail for rows whose column holds
  // value (an SQL literal), so a write can be made to fail part-way through an operation.
  void FailWritesWhen(const std::string& table, const std::string& column, const std::string& value) {
    // value goes into the statement unquoted, so text must bring its own quotes, as in "'bob'".
    // PostgreSQL checks existing rows when the constraint is added, so the call itself fails if a
    // matching row is already stored; the SQLite triggers look at later writes only.
    if (pg()) {
      Sql("ALTER TABLE \"" + table + "\" ADD CONSTRAINT refuse_" + std::to_string(++refusals_) + " CHECK (\"" +
          column + "\" <> " + value + ")");
    } else {
      // A SQLite trigger covers one event, so two are made. The counter keeps their names
      // distinct: a first call creates refuse_1 and refuse_2.
      for (const char* when : {"INSERT", "UPDATE"}) {
        Sql("CREATE TRIGGER refuse_" + std::to_string(++refusals_) + " BEFORE " + when + " ON [" + table +
            "] WHEN NEW.[" + column + "] = " + value + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
      }
    }
  }

  // The default data, then a facade over the same database.
  std::shared_ptr<UserGroupRole> Init(std::shared_ptr<MessageCore> messages = nullptr) {
    std::string err;
    EXPECT_TRUE(InitUserGroupRoleData(db_, "admin", "Admin1234", logger_, &err)) << err;
    return Open(messages ? messages : messages_);
  }
  // islp_mode: the stricter password rule.
  std::shared_ptr<UserGroupRole> Open(std::shared_ptr<MessageCore> messages, bool islp_mode = false) {
    // Drops the fixture's reference before creating the successor. Plain assignment would build
    // the new facade while the old one was still alive.
    ugr_.reset();
    ugr_ = UserGroupRole::Create(backend_, db_, logger_, std::move(messages), islp_mode);
    return ugr_;
  }

  std::shared_ptr<Group> AddGroup(const std::string& name, long parent) {
    Group g;
    g.group_name = name;
    g.parent_group_id = parent;
    std::string err;
    auto added = ugr_->AddGroup(g, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }
  // The role is looked up by name and dereferenced directly, so it must already exist, for
  // instance from Init.
  std::shared_ptr<User> AddOperator(const std::string& name, long group_id, const char* role = kDefaultRoleWatcher) {
    User u;
    u.user_name = name;
    u.password = "Passw0rd";
    u.alias_name = name + " alias";
    u.group_id = group_id;
    u.role_id = ugr_->GetRole(std::string(role))->id;
    std::string err;
    auto added = ugr_->AddUser(u, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }
  // Builds the value and stores nothing; the test passes it on itself, often after changing a
  // field to provoke an error.
  Trader FrontTrader(const std::string& name, long group_id) {
    Trader t;
    t.trader_name = name;
    t.password = "Front123";
    t.alias_name = name + " alias";
    t.trader_type = TraderType::FRONT;
    t.group_id = group_id;
    return t;
  }
  Trader BackendTrader(const std::string& name, long group_id, long server_id = 7) {
    Trader t = FrontTrader(name, group_id);
    t.trader_type = TraderType::BACKEND;
    t.password = "broker-pw";
    t.server_id = server_id;
    return t;
  }
  long RootId() { return ugr_->GetGroup(std::string("ROOT"))->id; }

  template <class T>
  std::vector<T> Rows() {
    return db_->Select<T>(Where(), nullptr);
  }
  template <class T>
  std::vector<T> RowsNamed(const char* column, const std::string& name) {
    return db_->Select<T>(Where::Eq(column, name), nullptr);
  }

  std::ostringstream log_;
  jotlog::Logger logger_;
  std::filesystem::path dir_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FakeBackend> backend_;
  // A channel of that title in the real message core; its id.
  long AddChannel(const std::string& title) {
    Channel c;
    c.title = title;
    c.members = {"admin"};
    std::string err;
    auto channel = messages_->CreateChannel(c, &err);
    EXPECT_TRUE(channel) << err;
    return channel ? channel->id : -1;
  }

  std::shared_ptr<MessageCoreImpl> messages_;
  std::shared_ptr<UserGroupRole> ugr_;
  int refusals_ = 0;
};

// GoogleTest appends this to the test name and accepts only letters, digits and underscores in it.
inline std::string EngineName(const testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
}

}  // namespace lm::users_test
