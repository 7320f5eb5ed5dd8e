// Users, groups, roles, traders, permissions and login records on both back ends: a fresh
// SQLite file and a private database on the test PostgreSQL cluster.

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
#include "db_tables/table_access.h"
#include "db/db_where.h"
#include "foundation/bcrypt.h"
#include "foundation/config.h"
#include "users/default_data.h"
#include "users/user_group_role.h"
#include "users/user_login_records.h"

namespace lm {

namespace {

// The test parameter. pg() turns it into the choice between the two back ends, and EngineName into
// the suffix of the test name.
enum class Engine { kSqlite, kPostgres };

// Reads the connection settings of the test cluster from the file named in the environment, as a
// map from libpq keyword to value. The map is empty when the variable is unset or the text cannot
// be parsed; callers that index it with a missing key then get an empty string.
std::map<std::string, std::string> PgParams() {
  std::map<std::string, std::string> params;
  const char* file = std::getenv("LM_PG_CONNINFO_FILE");
  if (!file) return params;
  std::ifstream in(file);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function instead of a string.
  std::string conninfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  // On a parse error libpq returns null and may leave a message it allocated itself, which has to
  // go back through PQfreemem.
  if (!options) {
    PQfreemem(error);
    return params;
  }
  // The option array ends with an entry whose keyword is null. Options without a value are left
  // out of the map, because a null char pointer cannot become a std::string.
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val) params[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return params;
}

// One database for this test process on the cluster; each test recreates its tables.
std::string PgDatabase() {
  // A static initialised by a lambda, so the database is created once, at the first call, and
  // later calls return the same name. The process id in the name keeps test processes running side
  // by side apart.
  static const std::string name = [] {
    auto p = PgParams();
    std::string db = "lm_users_test_" + std::to_string(getpid());
    std::string conninfo = "host=" + p["host"] + " port=" + p["port"] + " user=" + p["user"] + " dbname=" + p["dbname"];
    // The connection goes to the database named in the settings, since a database cannot be
    // created from within itself. PQconnectdb returns an object even when it fails; the statements
    // then fail too and ok becomes false.
    PGconn* admin = PQconnectdb(conninfo.c_str());
    // Clears a leftover of an earlier process with the same id. The two statements are sent
    // separately because PostgreSQL refuses both inside a transaction block, and several
    // statements in one PQexec share a transaction.
    PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + db).c_str()));
    PGresult* r = PQexec(admin, ("CREATE DATABASE " + db).c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(admin);
    return ok ? db : std::string();
  }();
  return name;
}

// ---- fakes of the components this one calls ----

class FakeBackend : public Backend {
 public:
  // Stores the server under its id and replaces an earlier one with the same id. broker, seat and
  // channel are kept apart here; the tests expect their joined text as server_name of an account.
  std::shared_ptr<BackendServer> AddServer(long id, const std::string& broker, const std::string& seat,
                                           const std::string& channel) {
    auto server = std::make_shared<BackendServer>();
    server->id = id;
    server->broker = broker;
    server->seat = seat;
    server->channel = channel;
    servers[id] = server;
    return server;
  }

  std::shared_ptr<BackendServer> GetBackendServer(long id) override {
    auto it = servers.find(id);
    return it == servers.end() ? nullptr : it->second;
  }
  std::shared_ptr<BackendAccount> GetBackendAccount(const std::string& user_name) override {
    // Deleted accounts stay in the vector but are skipped, so the component under test sees them
    // as gone while a test can still look at them.
    for (auto& a : accounts) {
      if (!a->deleted && a->user_name == user_name) return a;
    }
    return nullptr;
  }
  // With refuse_add set nothing is stored, which lets a test fail a trader's creation at this
  // step. Otherwise ids count from 1 and stay unique, because accounts are not taken out of the
  // vector. The enc: prefix marks a password that arrived in clear and was enciphered here.
  std::shared_ptr<BackendAccount> AddBackendAccount(const BackendAccount& account, std::string* err) override {
    if (refuse_add) {
      if (err) *err = "所要添加的主帐户与原有主帐户重复";
      return nullptr;
    }
    auto added = std::make_shared<BackendAccount>(account);
    added->id = static_cast<long>(accounts.size()) + 1;
    added->password = "enc:" + account.password;
    accounts.push_back(added);
    return added;
  }
  // Overwrites the object in place, so a test that kept the pointer sees the new values. With
  // encipher false the password is stored as given, which lets a caller put back an already
  // enciphered one without a second enc: prefix.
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
  // refuse_delete makes the call fail before anything is changed. A successful deletion only sets
  // the flag, so tests can check it afterwards on the pointer they hold.
  bool DeleteBackendAccount(std::shared_ptr<BackendAccount> account, std::string* err) override {
    if (refuse_delete || !account || account->deleted) {
      if (err) *err = "后端账户不存在";
      return false;
    }
    account->deleted = true;
    return true;
  }
  void SetBackendAccountListener(const std::string& key, AccountListener fn) override { listeners[key] = fn; }
  void DeleteBackendAccountListener(const std::string& key) override { listeners.erase(key); }

  // A login result of the account: status and text set, then every listener called.
  void Report(const std::shared_ptr<BackendAccount>& account, BackendAccountStatus status, const std::string& msg) {
    // Status and text must be set before the loop, because listeners read them from the account.
    // The map is walked in place, so a listener must not remove itself during the call.
    account->status = static_cast<int>(status);
    account->status_msg = msg;
    for (auto& [key, fn] : listeners) fn(account);
  }

  std::map<long, std::shared_ptr<BackendServer>> servers;
  std::vector<std::shared_ptr<BackendAccount>> accounts;
  std::map<std::string, AccountListener> listeners;
  // Both switches are off by default. A test sets them to make one step of a longer operation
  // fail, and clears them again to show that the operation then works.
  bool refuse_add = false;
  bool refuse_delete = false;
  int updates = 0;
};

// Stands in for the message component: it sends nothing and records what it was given. sent and
// transient_flags grow together, so the same index in both belongs to one message.
class FakeMessageCore : public MessageCore {
 public:
  // A title without a channel gives null and a reason in err. Channels exist only when a test
  // added them, so a test decides which traders have somewhere to send a notice.
  std::shared_ptr<Channel> GetChannel(const std::string& title, std::string* err) override {
    auto it = channels.find(title);
    if (it != channels.end()) return it->second;
    if (err) *err = "频道" + title + "不存在";
    return nullptr;
  }
  bool SendLMMessage(const Message& message, std::string*, bool transient) override {
    sent.push_back(message);
    transient_flags.push_back(transient);
    return true;
  }
  void AddChannel(long id, const std::string& title) {
    auto channel = std::make_shared<Channel>();
    channel->id = id;
    channel->title = title;
    channels[title] = channel;
  }

  std::map<std::string, std::shared_ptr<Channel>> channels;
  std::vector<Message> sent;
  std::vector<bool> transient_flags;
};

// ---- fixture ----

class UsersTest : public testing::TestWithParam<Engine> {
 protected:
  // Builds an empty database, the two fakes and a captured log for each test. The facade is not
  // made here, because tests differ in the data and settings they need before it starts; they call
  // Init or Open.
  void SetUp() override {
    jotlog::SetOutput(&log_);
    g_config.islp_mode = false;
    // Must stand before the connection is tried. GTEST_SKIP returns from SetUp and the test body
    // does not run, but TearDown does, so it has to cope with members that were not set.
    if (pg() && !std::getenv("LM_PG_CONNINFO_FILE")) GTEST_SKIP() << "no PostgreSQL cluster";
    std::string err;
    if (pg()) {
      auto p = PgParams();
      db_ = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgDatabase(), logger_, &err);
    } else {
      // The name of a parameterised test holds a slash, as in RoleSoftDeleteAndRevival/Sqlite. It
      // becomes an underscore, or the path would gain a further directory level.
      std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
      for (char& c : test) {
        if (c == '/') c = '_';
      }
      // Process id and test name together keep tests apart, also when they run in several
      // processes at once. The directory is removed first in case a run with the same id was
      // broken off.
      dir_ = std::filesystem::temp_directory_path() / ("lm_users_test_" + std::to_string(getpid()) + "_" + test);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      db_ = DBAccess::UseSqlite((dir_ / "lm.db").string(), logger_, &err);
    }
    // A failed assertion in SetUp keeps the test body from running, so the tests can use db_
    // without a check of their own.
    ASSERT_TRUE(db_) << err;
    if (!pg()) Sql("PRAGMA synchronous=OFF");  // a throw-away file: no need to wait for the disk
    RecreateAll();
    backend_ = std::make_shared<FakeBackend>();
    // Server 7 is the default of BackendTrader; 8 is the second server to which the update tests
    // move a trader.
    backend_->AddServer(7, "华泰期货", "主席", "电信");
    backend_->AddServer(8, "中信期货", "次席", "联通");
    messages_ = std::make_shared<FakeMessageCore>();
  }

  // The order matters: the facade goes before the database it writes to, and the database is
  // closed before its directory is removed. Clock, configuration and log output are global to the
  // process and would leak into the next test. The log pointer has to be cleared because log_ dies
  // with the fixture.
  void TearDown() override {
    ugr_.reset();
    db_.reset();
    hwlib::MockDateTime(0);
    g_config.islp_mode = false;
    jotlog::SetOutput(nullptr);
    // dir_ is set for SQLite only, so nothing is removed after a PostgreSQL test.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool pg() const { return GetParam() == Engine::kPostgres; }

  // PostgreSQL tests of one process share a database, so each test drops what the one before it
  // left. Some tests also call this midway to start again from empty tables.
  void RecreateAll() {
    Recreate<Role>();
    Recreate<Group>();
    Recreate<User>();
    Recreate<Trader>();
    Recreate<UserLoginRecord>();
    Recreate<TraderLoginRecords>();
  }

  template <class T>
  void Recreate() {
    // Dropping a table that does not exist has to succeed, as happens with a fresh SQLite file.
    // Dropping also takes away the constraints and triggers that FailWritesWhen added to the
    // table.
    std::string err;
    ASSERT_TRUE(db_->DropTable<T>(&err)) << err;
    ASSERT_TRUE(db_->CreateTable<T>(&err)) << err;
  }

  // Sends a raw statement to whichever engine is in use, beside the typed table calls. A failure
  // marks the test as failed but lets it go on.
  bool Sql(const std::string& sql) {
    std::string err;
    bool ok = pg() ? db_->pg->ExecuteSql(sql, &err) : db_->sqlite->ExecuteSql(sql, &err);
    EXPECT_TRUE(ok) << sql << ": " << err;
    return ok;
  }

  // Makes every later insert or update of the table fail for rows whose column holds
  // value (an SQL literal), so a write can be made to fail part-way through an operation.
  void FailWritesWhen(const std::string& table, const std::string& column, const std::string& value) {
    // PostgreSQL gets one CHECK constraint, SQLite a trigger each for INSERT and UPDATE. Example:
    // Trader, server_id and 8 give CHECK ("server_id" <> 8). PostgreSQL checks existing rows when
    // the constraint is added, so none may hold the value yet. Text values need their own quotes,
    // as in 'b2'.
    if (pg()) {
      Sql("ALTER TABLE \"" + table + "\" ADD CONSTRAINT refuse_" + std::to_string(++refusals_) + " CHECK (\"" +
          column + "\" <> " + value + ")");
    } else {
      for (const char* when : {"INSERT", "UPDATE"}) {
        Sql("CREATE TRIGGER refuse_" + std::to_string(++refusals_) + " BEFORE " + when + " ON [" + table +
            "] WHEN NEW.[" + column + "] = " + value + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
      }
    }
  }

  // The default data, then a facade over the same database.
  std::shared_ptr<UserGroupRole> Init(std::shared_ptr<MessageCore> messages = nullptr) {
    // Writes the default roles, the root group and the administrator before the facade exists, so
    // that the facade loads them. A null messages is replaced by the fake, which is why a test
    // that wants no message core calls Open itself.
    std::string err;
    EXPECT_TRUE(InitUserGroupRoleData(db_, "admin", "Admin1234", logger_, &err)) << err;
    return Open(messages ? messages : messages_);
  }
  std::shared_ptr<UserGroupRole> Open(std::shared_ptr<MessageCore> messages) {
    // Lets go of the old facade before the new one is made, so the two do not overlap on the back
    // end. Calling this again acts as a restart: state comes from the tables, and users, groups or
    // traders fetched earlier are no longer the cached objects.
    ugr_.reset();
    ugr_ = UserGroupRole::Create(backend_, db_, logger_, std::move(messages));
    return ugr_;
  }

  // Returns the cached group that updates and deletions ask for, or null after marking the test as
  // failed.
  std::shared_ptr<Group> AddGroup(const std::string& name, long parent) {
    Group g;
    g.group_name = name;
    g.parent_group_id = parent;
    std::string err;
    auto added = ugr_->AddGroup(g, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }
  // The password chosen also meets the stricter rule, so the helper works with islp_mode on or
  // off. The role is given by name and turned into an id here, because ids come from the database.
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
  // Only fills in values and stores nothing, so a test can spoil one field before it calls
  // AddTrader.
  Trader FrontTrader(const std::string& name, long group_id) {
    Trader t;
    t.trader_name = name;
    t.password = "Front123";
    t.alias_name = name + " alias";
    t.trader_type = TraderType::FRONT;
    t.group_id = group_id;
    return t;
  }
  // Takes the front trader's values and changes type, password and server. The password is the
  // broker's, which may break the password rule.
  Trader BackendTrader(const std::string& name, long group_id, long server_id = 7) {
    Trader t = FrontTrader(name, group_id);
    t.trader_type = TraderType::BACKEND;
    t.password = "broker-pw";
    t.server_id = server_id;
    return t;
  }
  // The root's id is looked up at each call, since it is given by the database and not fixed.
  long RootId() { return ugr_->GetGroup(std::string("ROOT"))->id; }

  template <class T>
  std::vector<T> Rows() {
    // Reads the table itself, past the caches, and includes rows marked deleted.
    return db_->Select<T>(Where(), nullptr);
  }
  template <class T>
  std::vector<T> RowsNamed(const char* column, const std::string& name) {
    // Matches the column by equality and returns deleted rows as well, so a test can see the flag
    // of a soft-deleted row.
    return db_->Select<T>(Where::Eq(column, name), nullptr);
  }

  std::ostringstream log_;
  jotlog::Logger logger_;
  std::filesystem::path dir_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FakeBackend> backend_;
  std::shared_ptr<FakeMessageCore> messages_;
  std::shared_ptr<UserGroupRole> ugr_;
  // Counts the constraints and triggers made so far, so that each gets a name of its own.
  int refusals_ = 0;
};

// The suffix appears in the test name, where googletest accepts letters and digits and requires
// each name to be unique.
std::string EngineName(const testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
}

// ---- default data ----

TEST_P(UsersTest, DefaultDataHoldsRolesRootAndAdministrator) {
  // Checks the initial data twice: as rows in the tables and, for the administrator, through login
  // and permissions.
  Init();
  struct Expected {
    const char* name;
    const char* description;
    long permission;
  };
  // The mixed notation hides little: 4294967295 is 0xFFFFFFFF, the low 32 bits, and 4294902032 is
  // 0xFFFF0110, the upper half of those plus 0x100 and 0x10.
  const Expected roles[] = {
      {"系统管理员", "拥有系统所有权限", 4294967295L},     {"组管理员", "管理所在组下的所有权限", 4294902032L},
      {"风控员", "管理所在组下的所有权限", 0x0C010110L},  {"交易员", "交易员", 0x100L},
      {"运维管理员", "运维管理员", 0x10004L},             {"数据管理员", "通过 api 获取历史交易数据", 0x04010000L},
      {"观察员", "可以观察所有数据", 0x04010010L},
  };
  // Read back from the table, in insertion (id) order.
  auto rows = Rows<Role>();
  // Must be an assertion that stops the test, since the loop indexes roles by the row count.
  ASSERT_EQ(rows.size(), 7u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(roles[i].name);
    EXPECT_EQ(rows[i].role_name, roles[i].name);
    EXPECT_EQ(rows[i].role_description, roles[i].description);
    EXPECT_EQ(rows[i].permission, roles[i].permission);
    EXPECT_FALSE(rows[i].deleted);
  }
  EXPECT_EQ(ugr_->GetRoleMap().size(), 7u);

  auto groups = Rows<Group>();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].group_name, "ROOT");
  EXPECT_EQ(groups[0].parent_group_id, -1);

  auto users = Rows<User>();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_name, "admin");
  EXPECT_EQ(users[0].alias_name, "admin");
  EXPECT_EQ(users[0].group_id, groups[0].id);
  EXPECT_EQ(users[0].role_id, ugr_->GetRole(std::string("系统管理员"))->id);
  // A bcrypt string has 60 characters: 7 for version and cost, 22 for the salt and 31 for the
  // hash. The 04 in the prefix is the cost, meaning 2^4 = 16 rounds of key setup.
  ASSERT_EQ(users[0].password.size(), 60u);
  EXPECT_EQ(users[0].password.substr(0, 7), "$2b$04$");
  EXPECT_TRUE(bcrypt::validatePassword("Admin1234", users[0].password));
  // The clear password must not appear in anything logged while the data was made.
  EXPECT_EQ(log_.str().find("Admin1234"), std::string::npos);

  auto admin = ugr_->GetUser("admin", "Admin1234", true);
  ASSERT_TRUE(admin);
  // 0x80000000 is bit 31, the highest in the administrator's role. 0x100000000 is bit 32 and not
  // granted, so even this role does not answer yes to everything.
  EXPECT_TRUE(ugr_->HasPermission(0x80000000L, admin));
  EXPECT_FALSE(ugr_->HasPermission(0x100000000L, admin));
}

TEST_P(UsersTest, DefaultDataWithoutAdministratorPasswordKeepsRolesAndRoot) {
  std::string err;
  // An administrator who cannot be made fails the call, but the roles and the root group written
  // before that stay. The second half expects the same for an empty name.
  EXPECT_FALSE(InitUserGroupRoleData(db_, "admin", "", logger_, &err));
  EXPECT_EQ(err, "用户名和密码不能为空");
  EXPECT_EQ(Rows<Role>().size(), 7u);
  EXPECT_EQ(Rows<Group>().size(), 1u);
  EXPECT_TRUE(Rows<User>().empty());

  // Starts again from empty tables; otherwise the roles and the root of the first half would be
  // counted in the second.
  RecreateAll();
  EXPECT_FALSE(InitUserGroupRoleData(db_, "", "Admin1234", logger_, &err));
  EXPECT_EQ(err, "用户名和密码不能为空");
  EXPECT_EQ(Rows<Role>().size(), 7u);
  EXPECT_EQ(Rows<Group>().size(), 1u);
  EXPECT_TRUE(Rows<User>().empty());
}

TEST_P(UsersTest, DefaultDataFollowsThePasswordRule) {
  // The rule has to be on before the data is made. The password tried is 6 bytes long, so the
  // length text is expected although it mixes letters and a digit.
  g_config.islp_mode = true;
  std::string err;
  EXPECT_FALSE(InitUserGroupRoleData(db_, "admin", "short1", logger_, &err));
  EXPECT_EQ(err, "密码长度最少为8位");
  EXPECT_EQ(Rows<Role>().size(), 7u);
  EXPECT_EQ(Rows<Group>().size(), 1u);
}

// ---- roles ----

TEST_P(UsersTest, RoleSoftDeleteAndRevival) {
  // Takes one role through add, refusal of a duplicate, deletion, revival and a reload.
  Init();
  std::string err;
  Role r;
  r.role_name = "审计员";
  r.role_description = "old";
  r.permission = 0x10;
  auto role = ugr_->AddRole(r, &err);
  ASSERT_TRUE(role) << err;
  const long id = role->id;

  EXPECT_FALSE(ugr_->AddRole(r, &err));
  EXPECT_EQ(err, "角色名审计员已经存在");

  // A copy has the same id and the same values but is not the cached object, and both calls must
  // refuse it as unknown.
  Role copy = *role;
  EXPECT_FALSE(ugr_->DeleteRole(std::make_shared<Role>(copy), &err));
  EXPECT_EQ(err, "角色不存在");
  EXPECT_FALSE(ugr_->UpdateRole(std::make_shared<Role>(copy), copy, &err));
  EXPECT_EQ(err, "角色不存在");

  ASSERT_TRUE(ugr_->DeleteRole(role, &err)) << err;
  EXPECT_FALSE(ugr_->GetRole(id));
  EXPECT_FALSE(ugr_->GetRole(std::string("审计员")));
  auto stored = RowsNamed<Role>("role_name", "审计员");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].deleted);

  r.role_description = "new";
  r.permission = 0x20;
  auto revived = ugr_->AddRole(r, &err);
  ASSERT_TRUE(revived) << err;
  // The old row is reused, so the id stays the same while description and permission come from the
  // new request.
  EXPECT_EQ(revived->id, id);
  EXPECT_EQ(revived->role_description, "new");
  stored = RowsNamed<Role>("role_name", "审计员");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].deleted);
  EXPECT_EQ(stored[0].permission, 0x20);

  // A restart loads only live rows.
  ASSERT_TRUE(ugr_->DeleteRole(revived, &err));
  Open(messages_);
  EXPECT_FALSE(ugr_->GetRole(id));
  // The seven default roles only; the deleted one was not loaded.
  EXPECT_EQ(ugr_->GetRoleMap().size(), 7u);
}

TEST_P(UsersTest, UpdateRoleRefusesEmptyDuplicateAndTraderRename) {
  Init();
  auto watcher = ugr_->GetRole(std::string(kDefaultRoleWatcher));
  auto trader = ugr_->GetRole(std::string(kDefaultRoleTrader));
  struct Case {
    std::shared_ptr<Role> role;
    std::string new_name;
    std::string message;
  };
  // An empty name, two names of other live roles, and a rename of the trader role. That last one
  // is refused because code finds this role by its name, for example when it sorts users into
  // operators and traders.
  const Case cases[] = {
      {watcher, "", "角色名不能为空"},
      {watcher, kDefaultRoleOps, std::string("角色名") + kDefaultRoleOps + "已经存在"},
      {watcher, kDefaultRoleTrader, std::string("角色名") + kDefaultRoleTrader + "已经存在"},
      {trader, "柜员", "交易员角色不可改名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name);
    // Starts from the role's current values so that only the name differs and can be the cause of
    // the refusal.
    Role values = *c.role;
    const std::string old_name = c.role->role_name;
    values.role_name = c.new_name;
    std::string err;
    EXPECT_FALSE(ugr_->UpdateRole(c.role, values, &err));
    EXPECT_EQ(err, c.message);
    // A refused update must not have touched the cached object.
    EXPECT_EQ(c.role->role_name, old_name);
  }
  // Keeping its own name, with new bits, is an ordinary update; so is the trader role's.
  Role values = *watcher;
  values.permission = 0x10;
  std::string err;
  ASSERT_TRUE(ugr_->UpdateRole(watcher, values, &err)) << err;
  values = *trader;
  values.role_description = "trading accounts";
  ASSERT_TRUE(ugr_->UpdateRole(trader, values, &err)) << err;
  EXPECT_EQ(RowsNamed<Role>("role_name", kDefaultRoleWatcher)[0].permission, 0x10);
  // Trader creation still finds its role.
  EXPECT_TRUE(ugr_->AddTrader(FrontTrader("t1", RootId()), &err)) << err;
}

TEST_P(UsersTest, FailedRoleWriteLeavesMemoryAsStored) {
  Init();
  auto watcher = ugr_->GetRole(std::string(kDefaultRoleWatcher));
  // The refusal is set up for permission 1, a value no default role has, so the existing rows
  // satisfy the new constraint and only the update below breaks it.
  FailWritesWhen("Role", "permission", "1");
  Role values = *watcher;
  values.permission = 1;
  std::string err;
  EXPECT_FALSE(ugr_->UpdateRole(watcher, values, &err));
  EXPECT_FALSE(err.empty());
  // The cached role still has the watcher's default bits, the same as the row.
  EXPECT_EQ(watcher->permission, 0x04010010L);
}

// ---- groups ----

TEST_P(UsersTest, GroupTreeOperationsAndRefusals) {
  // Builds root with A and D below it, B below A, and C below B. The cases then try moves and
  // renames within this tree.
  Init();
  const long root = RootId();
  auto a = AddGroup("A", root);
  auto b = AddGroup("B", a->id);
  auto c = AddGroup("C", b->id);
  auto d = AddGroup("D", root);

  std::string err;
  Group g;
  g.group_name = "X";
  // No group has the id 0, so the parent lookup must fail before anything else is looked at.
  g.parent_group_id = 0;
  EXPECT_FALSE(ugr_->AddGroup(g, &err));
  EXPECT_EQ(err, "不存在编号为0用户组");
  g.parent_group_id = root;
  g.group_name = "";
  EXPECT_FALSE(ugr_->AddGroup(g, &err));
  EXPECT_EQ(err, "用户组名称不能为空");
  g.group_name = "B";
  EXPECT_FALSE(ugr_->AddGroup(g, &err));
  EXPECT_EQ(err, "组名B已经存在");

  struct Case {
    std::shared_ptr<Group> group;
    std::string name;
    long parent;
    std::string message;  // empty: accepted
  };
  // The cases run in order on the same groups. B stays below A until the last case moves it under
  // D. Putting A below C would close the ring A, C, B, A, which is why a grandchild is refused as
  // parent.
  const Case cases[] = {
      {b, "B", a->id, ""},                                  // own name kept
      {b, "D", a->id, "组名D已经存在"},                     // another live group's name
      {b, "B", b->id, "上级组不能是本组或其下级组"},        // itself as parent
      {a, "A", c->id, "上级组不能是本组或其下级组"},        // a grandchild as parent
      {b, "B2", d->id, ""},                                 // moved to another branch
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + " under " + std::to_string(k.parent));
    Group values = *k.group;
    values.group_name = k.name;
    values.parent_group_id = k.parent;
    // A copy of the state before the call, needed because an accepted update changes the cached
    // group in place.
    const Group before = *k.group;
    bool ok = ugr_->UpdateGroup(k.group, values, &err);
    EXPECT_EQ(ok, k.message.empty()) << err;
    if (!ok) {
      EXPECT_EQ(err, k.message);
      EXPECT_EQ(k.group->group_name, before.group_name);
      EXPECT_EQ(k.group->parent_group_id, before.parent_group_id);
    }
  }
  EXPECT_EQ(RowsNamed<Group>("group_name", "B2")[0].parent_group_id, d->id);
  // C was not touched itself but moved along with B: its chain is now C, B, D, root, and A is no
  // longer on it.
  EXPECT_TRUE(ugr_->IsDescendant(c, d));
  EXPECT_FALSE(ugr_->IsDescendant(c, a));

  // Copies are not the cached group.
  auto copy = std::make_shared<Group>(*a);
  EXPECT_FALSE(ugr_->UpdateGroup(copy, *a, &err));
  EXPECT_EQ(err, "组不存在");
  EXPECT_FALSE(ugr_->DeleteGroup(copy, &err));
  EXPECT_EQ(err, "组不存在");
}

TEST_P(UsersTest, DeleteGroupOnlyWhenEmptyAndRevival) {
  // Three groups are each kept from deletion by a different kind of member: a trader, a child
  // group and a user.
  Init();
  const long root = RootId();
  auto with_trader = AddGroup("with_trader", root);
  auto with_child = AddGroup("with_child", root);
  AddGroup("child", with_child->id);
  auto with_user = AddGroup("with_user", root);
  auto empty = AddGroup("empty", root);
  std::string err;
  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("t1", with_trader->id), &err)) << err;
  AddOperator("op", with_user->id);

  for (auto& group : {with_trader, with_child, with_user}) {
    SCOPED_TRACE(group->group_name);
    EXPECT_FALSE(ugr_->DeleteGroup(group, &err));
    EXPECT_EQ(err, "只允许删除空组");
    EXPECT_TRUE(ugr_->GetGroup(group->id));
  }
  // The id is kept in a variable so that the later checks do not depend on the deleted object.
  const long empty_id = empty->id;
  ASSERT_TRUE(ugr_->DeleteGroup(empty, &err)) << err;
  EXPECT_FALSE(ugr_->GetGroup(empty_id));
  EXPECT_FALSE(ugr_->GetGroup(std::string("empty")));
  EXPECT_TRUE(RowsNamed<Group>("group_name", "empty")[0].deleted);

  // The revived group takes the new parent from the request, not the one it had before the
  // deletion.
  auto revived = AddGroup("empty", with_user->id);
  EXPECT_EQ(revived->id, empty_id);
  EXPECT_EQ(revived->parent_group_id, with_user->id);
  EXPECT_FALSE(RowsNamed<Group>("group_name", "empty")[0].deleted);
}

TEST_P(UsersTest, RelationsOverTheTree) {
  // The tree is root, A, B in one line. op_root belongs to root, t_a to A, and op_b and op_b2 to
  // B. The checks below ask about pairs of group, user and trader in both directions.
  Init();
  const long root_id = RootId();
  auto root = ugr_->GetGroup(root_id);
  auto a = AddGroup("A", root_id);
  auto b = AddGroup("B", a->id);
  auto op_root = AddOperator("op_root", root_id);
  auto op_b = AddOperator("op_b", b->id);
  auto op_b2 = AddOperator("op_b2", b->id);
  std::string err;
  auto t_a = ugr_->AddTrader(FrontTrader("t_a", a->id), &err);
  ASSERT_TRUE(t_a) << err;

  // A group counts as its own descendant but not as its own child.
  EXPECT_TRUE(ugr_->IsDescendant(a, a));
  EXPECT_FALSE(ugr_->IsChild(a, a));
  EXPECT_TRUE(ugr_->IsChild(b, a));
  // Two users of the same group count as descendants of each other, since the comparison goes by
  // their groups.
  EXPECT_TRUE(ugr_->IsDescendant(op_b, op_b2));
  EXPECT_TRUE(ugr_->IsDescendant(op_b2, op_b));
  // op_b sits in B, one level below A: a descendant of A, but not a direct child.
  EXPECT_FALSE(ugr_->IsChild(op_b, a));
  EXPECT_TRUE(ugr_->IsDescendant(op_b, a));
  EXPECT_FALSE(ugr_->IsDescendant(a, op_b));
  // A trader on the upper side stands for its group, so B and the users in it are below t_a, while
  // t_a is not below them.
  EXPECT_TRUE(ugr_->IsDescendant(b, t_a));
  EXPECT_TRUE(ugr_->IsDescendant(op_b, t_a));
  EXPECT_FALSE(ugr_->IsDescendant(t_a, op_b));
  EXPECT_TRUE(ugr_->IsChild(t_a, a));
  EXPECT_FALSE(ugr_->IsDescendant(std::shared_ptr<Group>(), a));

  // The three are root, A and B, because the descendants include the starting group. The child
  // query below leaves it out and gives A alone.
  EXPECT_EQ(ugr_->GetDescendantGroups(root).size(), 3u);
  EXPECT_EQ(ugr_->GetChildGroups(root).size(), 1u);
  EXPECT_EQ(ugr_->GetChildGroups(a).count(a->id), 0u);
  EXPECT_EQ(ugr_->GetDescendantUsers(a, false).size(), 2u);  // op_b, op_b2
  EXPECT_EQ(ugr_->GetDescendantUsers(a, true).size(), 3u);   // and t_a's trader user
  EXPECT_EQ(ugr_->GetChildUsers(root, false).size(), 2u);    // admin, op_root
  EXPECT_EQ(ugr_->GetDescendantTraders(root).size(), 1u);
  EXPECT_EQ(ugr_->GetChildTraders(b).size(), 0u);
  // A null group gives an empty result instead of a failure.
  EXPECT_TRUE(ugr_->GetDescendantGroups(nullptr).empty());
  (void)op_root;
}

TEST_P(UsersTest, ParentCycleInTheTableDoesNotHangTheWalks) {
  // A broken tree that UpdateGroup would refuse is written straight into the table, then loaded.
  // The walks have to end although A leads to B and B back to A.
  Init();
  auto a = AddGroup("A", RootId());
  auto b = AddGroup("B", a->id);
  // Written behind the managers' back: A and B parents of each other.
  Group row = *a;
  row.parent_group_id = b->id;
  std::string err;
  ASSERT_TRUE(db_->Update(row, &err)) << err;
  // The row was changed without the facade knowing, so only a reload brings the ring into its
  // memory.
  Open(messages_);
  auto root = ugr_->GetGroup(RootId());
  auto loaded_a = ugr_->GetGroup(a->id);
  EXPECT_FALSE(ugr_->IsDescendant(loaded_a, root));
  // Only the root itself: A and B hang on each other and are not reached from it.
  EXPECT_EQ(ugr_->GetDescendantGroups(root).size(), 1u);
  // Moving the root below A is refused: A's chain never reaches a root.
  Group values = *root;
  values.parent_group_id = a->id;
  EXPECT_FALSE(ugr_->UpdateGroup(root, values, &err));
  EXPECT_EQ(err, "上级组不能是本组或其下级组");
}

// ---- permissions ----

TEST_P(UsersTest, HasPermissionFromRoleBitsAndUserMask) {
  // Combines a role with a single bit and masks set on the user, so each case shows which of the
  // two decides.
  Init();
  std::string err;
  Role r;
  r.role_name = "reader";
  r.permission = PG_READ_GROUP;
  auto reader = ugr_->AddRole(r, &err);
  ASSERT_TRUE(reader) << err;
  auto user = AddOperator("u", RootId(), "reader");

  struct Case {
    long mask;
    long asked;
    bool held;
  };
  // The asked bits must all be held, so one of two is not enough. Asking for nothing succeeds, and
  // a mask on a bit the role lacks changes nothing for the others.
  const Case cases[] = {
      {0, PG_READ_GROUP, true},
      {PG_READ_GROUP, PG_READ_GROUP, false},
      {0, PG_READ_GROUP | PG_WRITE_GROUP, false},
      {0, 0, true},
      {PG_WRITE_GROUP, PG_READ_GROUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + "/" + std::to_string(c.asked));
    // -1 has all bits set, so this clears whatever mask the previous case left.
    ASSERT_TRUE(ugr_->UnmaskUserPermission(user, -1L, &err)) << err;
    ASSERT_TRUE(ugr_->MaskUserPermission(user, c.mask, &err)) << err;
    EXPECT_EQ(ugr_->HasPermission(c.asked, user), c.held);
  }
  // Once the role is deleted even the request for no bits is refused, because the user has no live
  // role left.
  ASSERT_TRUE(ugr_->DeleteRole(reader, &err));
  EXPECT_FALSE(ugr_->HasPermission(0, user));

  const auto& permissions = ugr_->GetPermissionMap();
  ASSERT_EQ(permissions.size(), 14u);
  // The map is ordered by bit value, so the first entry is the lowest bit and the last the
  // highest.
  EXPECT_EQ(permissions.begin()->second->name, "P_WRITE_STATUS");
  EXPECT_EQ(permissions.rbegin()->second->name, "PG_WRITE_ROLE");
  EXPECT_EQ(permissions.at(PG_WRITE_USER)->id, 0x1000000L);
}

TEST_P(UsersTest, PermissionTableListsEveryNamedBitWithItsText) {
  // Compares the whole permission table entry by entry: bit, id, name and text.
  Init();
  struct Entry {
    long bit;
    const char* name;
    const char* description;
  };
  const Entry expected[] = {
      {0x4, "P_WRITE_STATUS", "允许用户执行结算和交易日初始化"},
      {0x10, "P_READ_BACKEND", "允许用户读取后端账户列表"},
      {0x20, "P_WRITE_BACKEND", "允许用户增加/编辑/删除后端账户"},
      {0x100, "P_WRITE_SELF_ACCOUNT", "允许用户在自己的账户中发送交易指令"},
      {0x10000, "PG_READ_GROUP", "允许用户获取组下各种信息"},
      {0x20000, "PG_WRITE_GROUP", "允许用户新增/修改/删除组"},
      {0x40000, "PG_WRITE_TRADE_MODE", "允许用户设置组的交易模式"},
      {0x80000, "PG_WRITE_RATE", "允许用户新增/修改/删除费率配置"},
      {0x100000, "PG_WRITE_RISK_CONTROL_RULE", "允许用户新增/修改/删除风控规则"},
      {0x1000000, "PG_WRITE_USER",
       "允许用户新增/修改/编辑其它用户。创建和编辑用户时，被创建用户的角色必须是操作者角色的下级角色（包含的权限少于操作者的权限）"},
      {0x2000000, "PG_WRITE_TRANSFER", "允许用户对其它人的账户执行出入金"},
      {0x4000000, "PG_READ_OTHERS_ACCOUNT", "允许用户读取其它用户的账户信息"},
      {0x8000000, "PG_WRITE_OTHERS_ACCOUNT", "允许用户对其它用户的账户发送交易指令"},
      {0x10000000, "PG_WRITE_ROLE", "允许用户新增/修改/删除角色信息"},
  };
  const auto& permissions = ugr_->GetPermissionMap();
  // Stops the test when the sizes differ; otherwise the iterator in the loop could run past the
  // end.
  ASSERT_EQ(permissions.size(), std::size(expected));
  auto it = permissions.begin();
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(it->first, e.bit);
    EXPECT_EQ(it->second->id, e.bit);
    EXPECT_EQ(it->second->name, e.name);
    EXPECT_EQ(it->second->description, e.description);
    ++it;
  }
  // Checks the constants themselves: 0x4 + 0x10 + 0x20 + 0x100 = 0x134. Two constants sharing a
  // bit, or one with a wrong value, would give another result.
  EXPECT_EQ(P_WRITE_STATUS | P_READ_BACKEND | P_WRITE_BACKEND | P_WRITE_SELF_ACCOUNT, 0x134L);
  EXPECT_EQ(PG_READ_GROUP | PG_WRITE_GROUP | PG_WRITE_TRADE_MODE | PG_WRITE_RATE | PG_WRITE_RISK_CONTROL_RULE |
                PG_WRITE_USER | PG_WRITE_TRANSFER | PG_READ_OTHERS_ACCOUNT | PG_WRITE_OTHERS_ACCOUNT | PG_WRITE_ROLE,
            0x1F1F0000L);
}

TEST_P(UsersTest, DefaultRolesGrantTheirNamedBits) {
  // Goes through six of the seven default roles with a user for each; the trader role is checked
  // at the end by its bits, since users of that role cannot be added this way.
  Init();
  // Each default role against the bits it is meant to carry, checked through a user of it.
  const std::pair<const char*, long> roles[] = {
      {kDefaultRoleAdmin, 0xFFFFFFFFL},
      {kDefaultRoleGroupAdmin, P_READ_BACKEND | P_WRITE_SELF_ACCOUNT | 0xFFFF0000L},
      {kDefaultRoleRisk,
       P_READ_BACKEND | P_WRITE_SELF_ACCOUNT | PG_READ_GROUP | PG_READ_OTHERS_ACCOUNT | PG_WRITE_OTHERS_ACCOUNT},
      {kDefaultRoleOps, P_WRITE_STATUS | PG_READ_GROUP},
      {kDefaultRoleDataManager, PG_READ_GROUP | PG_READ_OTHERS_ACCOUNT},
      {kDefaultRoleWatcher, P_READ_BACKEND | PG_READ_GROUP | PG_READ_OTHERS_ACCOUNT},
  };
  int n = 0;
  for (auto [name, bits] : roles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ugr_->GetRole(std::string(name))->permission, bits);
    // The counter gives each user a name of its own, since the live names must be unique.
    auto user = AddOperator("u" + std::to_string(n++), RootId(), name);
    // Asks for one bit at a time, those above 31 included, so a right that is missing or granted
    // too much shows up with its bit number.
    for (int bit = 0; bit < 64; ++bit) {
      const long asked = 1L << bit;
      EXPECT_EQ(ugr_->HasPermission(asked, user), (bits & asked) != 0) << bit;
    }
  }
  EXPECT_EQ(ugr_->GetRole(std::string(kDefaultRoleTrader))->permission, P_WRITE_SELF_ACCOUNT);
}

TEST_P(UsersTest, AddRefusalsOfUsersAndRolesCarryTheirTexts) {
  // Each case spoils one field of an otherwise valid user, so the text shows which check refused
  // it. The ids 999 and 998 belong to nothing in a fresh database.
  Init();
  const long watcher = ugr_->GetRole(std::string(kDefaultRoleWatcher))->id;
  AddOperator("taken", RootId());
  struct Case {
    std::string label;
    std::string name;
    long role_id;
    long group_id;
    std::string message;
  };
  const Case cases[] = {
      {"unknown role", "u1", 999, RootId(), "不存在编号为999的角色"},
      {"unknown group", "u1", watcher, 998, "不存在编号为998的用户组"},
      {"empty name", "", watcher, RootId(), "用户名和密码不能为空"},
      {"live name", "taken", watcher, RootId(), "用户名taken已经存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    User u;
    u.user_name = c.name;
    u.password = "Passw0rd";
    u.role_id = c.role_id;
    u.group_id = c.group_id;
    std::string err;
    EXPECT_FALSE(ugr_->AddUser(u, &err));
    EXPECT_EQ(err, c.message);
  }
  // The administrator and taken; none of the refused users left a row.
  EXPECT_EQ(Rows<User>().size(), 2u);

  std::string err;
  Role r;
  EXPECT_FALSE(ugr_->AddRole(r, &err));
  EXPECT_EQ(err, "角色名不能为空");
  r.role_name = kDefaultRoleOps;
  EXPECT_FALSE(ugr_->AddRole(r, &err));
  EXPECT_EQ(err, std::string("角色名") + kDefaultRoleOps + "已经存在");
  EXPECT_EQ(Rows<Role>().size(), 7u);

  // Without the trader role no trader (and no trader user) can be made.
  ASSERT_TRUE(ugr_->DeleteRole(ugr_->GetRole(std::string(kDefaultRoleTrader)), &err)) << err;
  EXPECT_FALSE(ugr_->AddTrader(FrontTrader("t1", RootId()), &err));
  EXPECT_EQ(err, "系统不存在交易员角色");
  EXPECT_FALSE(ugr_->GetUser("t1", true));
  EXPECT_TRUE(Rows<Trader>().empty());
}

TEST_P(UsersTest, MaskThenUnmaskGivesThePreviousMaskAndIsStored) {
  // The mask goes 0, 0x30, 0. Removing 0x400, which was not set, changes nothing but still counts
  // as an update, so the listener is called three times.
  Init();
  auto user = AddOperator("u", RootId());
  int calls = 0;
  ugr_->AddUserUpdateListener("k", [&](std::shared_ptr<const User>) { ++calls; });
  std::string err;
  ASSERT_TRUE(ugr_->MaskUserPermission(user, 0x30, &err));
  EXPECT_EQ(RowsNamed<User>("user_name", "u")[0].permission_mask, 0x30);
  ASSERT_TRUE(ugr_->UnmaskUserPermission(user, 0x30, &err));
  ASSERT_TRUE(ugr_->UnmaskUserPermission(user, 0x400, &err));
  EXPECT_EQ(user->permission_mask, 0);
  EXPECT_EQ(RowsNamed<User>("user_name", "u")[0].permission_mask, 0);
  EXPECT_EQ(calls, 3);
}

// ---- users and passwords ----

TEST_P(UsersTest, OperatorAndTraderUsers) {
  // Separates the two kinds of user: operators are managed through the user calls, a trader's
  // companion user only through the trader calls.
  Init();
  std::string err;
  User u;
  u.user_name = "sneaky";
  // With an empty password and the trader role both wrong, the role refusal must win, so the
  // caller is told to use the other call.
  u.password = "";
  u.group_id = RootId();
  u.role_id = ugr_->GetRole(std::string(kDefaultRoleTrader))->id;
  EXPECT_FALSE(ugr_->AddUser(u, &err));
  EXPECT_EQ(err, "交易账户不可通过用户接口添加, 请调用添加交易账户接口");

  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("t1", RootId()), &err)) << err;
  EXPECT_TRUE(ugr_->GetUser("t1", true));
  // The trader's user exists but is outside the operator scope, and the alias change and the
  // deletion below treat it as missing.
  EXPECT_FALSE(ugr_->GetUser("t1", false));
  auto trader_user = ugr_->GetUser("t1", true);
  EXPECT_FALSE(ugr_->UpdateUserAlias(trader_user, "x", &err));
  EXPECT_EQ(err, "用户不存在");
  EXPECT_FALSE(ugr_->DeleteUser(trader_user, &err));
  EXPECT_EQ(err, "用户不存在");

  auto op = AddOperator("op", RootId());
  EXPECT_FALSE(ugr_->UpdateUserRole(op, ugr_->GetRole(std::string(kDefaultRoleTrader)), &err));
  EXPECT_EQ(err, "用户不可变更角色为交易账户");
  int calls = 0;
  ugr_->AddUserUpdateListener("k", [&](std::shared_ptr<const User> user) {
    ++calls;
    EXPECT_EQ(user->user_name, "op");
  });
  // The same role again passes the check against the trader role, is stored, and reaches the
  // listener once.
  EXPECT_TRUE(ugr_->UpdateUserRole(op, ugr_->GetRole(op->role_id), &err)) << err;
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(ugr_->GetUser("op", "wrong", false));
  EXPECT_FALSE(ugr_->GetUser("nobody", "Passw0rd", true));
  EXPECT_TRUE(ugr_->GetUser("op", "Passw0rd", false));
  // The cast gives the null pointer a type for the overload choice; the result must be no user.
  EXPECT_FALSE(ugr_->GetUser("op", static_cast<const char*>(nullptr), false));
  ASSERT_TRUE(ugr_->UpdateUserPassword(op, "N3wPassword", &err)) << err;
  EXPECT_TRUE(ugr_->GetUser("op", "N3wPassword", true));
  EXPECT_TRUE(bcrypt::validatePassword("N3wPassword", RowsNamed<User>("user_name", "op")[0].password));
}

TEST_P(UsersTest, DeletedUserIsRevivedWithoutListeners) {
  // Deletes a user and adds the name again with another role, alias and password, to see which
  // parts come from the old row and which from the request.
  Init();
  auto op = AddOperator("op", RootId());
  const long id = op->id;
  std::string err;
  ASSERT_TRUE(ugr_->DeleteUser(op, &err)) << err;
  EXPECT_FALSE(ugr_->GetUser(id, true));
  EXPECT_TRUE(RowsNamed<User>("user_name", "op")[0].deleted);

  int calls = 0;
  // Set after the deletion, whose notice would otherwise be counted.
  ugr_->AddUserUpdateListener("k", [&](std::shared_ptr<const User>) { ++calls; });
  User u;
  u.user_name = "op";
  u.password = "Other123";
  u.alias_name = "back";
  u.group_id = RootId();
  u.role_id = ugr_->GetRole(std::string(kDefaultRoleOps))->id;
  auto revived = ugr_->AddUser(u, &err);
  ASSERT_TRUE(revived) << err;
  // The id is the only value checked here that comes from the old row; alias and password hash
  // must be the new ones.
  EXPECT_EQ(revived->id, id);
  EXPECT_EQ(calls, 0);
  auto row = RowsNamed<User>("user_name", "op");
  // A single row shows that the name was revived and not inserted a second time.
  ASSERT_EQ(row.size(), 1u);
  EXPECT_FALSE(row[0].deleted);
  EXPECT_EQ(row[0].alias_name, "back");
  EXPECT_TRUE(bcrypt::validatePassword("Other123", row[0].password));
}

TEST_P(UsersTest, EmptyPasswordsAreNeverAccepted) {
  // Tries the empty password at each entry: adding a user, changing a password, logging in,
  // reviving a deleted user and the matching trader calls.
  Init();
  auto op = AddOperator("op", RootId());
  std::string err;
  // The refusals carry the texts an empty password of a new user gets: the add refusal's
  // without the rule, the rule's own with it.
  const std::pair<bool, const char*> modes[] = {{false, "用户名和密码不能为空"}, {true, "密码长度最少为8位"}};
  for (auto [islp, message] : modes) {
    SCOPED_TRACE(islp);
    g_config.islp_mode = islp;
    User u;
    u.user_name = "nopw";
    u.group_id = RootId();
    u.role_id = op->role_id;
    EXPECT_FALSE(ugr_->AddUser(u, &err));
    EXPECT_EQ(err, message);
    EXPECT_FALSE(ugr_->UpdateUserPassword(op, "", &err));
    EXPECT_EQ(err, message);
    EXPECT_FALSE(ugr_->GetUser("op", "", true));
  }
  // A deleted user is not revived with an empty password either.
  ASSERT_TRUE(ugr_->DeleteUser(op, &err));
  g_config.islp_mode = false;
  User u;
  u.user_name = "op";
  u.group_id = RootId();
  u.role_id = op->role_id;
  EXPECT_FALSE(ugr_->AddUser(u, &err));
  // The row still being marked deleted shows that the refusal came before the revival.
  EXPECT_TRUE(RowsNamed<User>("user_name", "op")[0].deleted);

  auto trader = ugr_->AddTrader(FrontTrader("t1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  EXPECT_FALSE(ugr_->UpdateTraderPassword(trader, "", &err));
  EXPECT_EQ(err, "账户名和密码不能为空");
  EXPECT_FALSE(ugr_->GetTrader("t1", ""));
  EXPECT_TRUE(ugr_->GetTrader("t1", "Front123"));
}

TEST_P(UsersTest, PasswordRuleWithIslpMode) {
  // Runs passwords just below and just above each limit, with one user throughout; an accepted
  // password replaces the one before.
  Init();
  auto op = AddOperator("op", RootId());
  g_config.islp_mode = true;
  struct Case {
    std::string password;
    std::string message;  // empty: accepted
  };
  // Seven bytes with three classes fail on length. Four Chinese characters make 12 bytes, enough
  // in length, but fall into one class. Letters with a digit, letters with a sign, and digits with
  // a sign each have the two classes needed.
  const Case cases[] = {
      {"ab1!xyz", "密码长度最少为8位"},
      {"abcdefgh", "密码至少包含数字/字母/符号2种及以上"},
      {"12345678", "密码至少包含数字/字母/符号2种及以上"},
      {"交易员密", "密码至少包含数字/字母/符号2种及以上"},  // multi-byte: all symbols
      {"abcdefgh1", ""},
      {"abcdefg!", ""},
      {"1234567!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::string err;
    bool ok = ugr_->UpdateUserPassword(op, c.password, &err);
    EXPECT_EQ(ok, c.message.empty()) << err;
    if (!ok) {
      EXPECT_EQ(err, c.message);
    }
  }
  // Front traders follow the rule; broker passwords of backend traders do not.
  std::string err;
  Trader weak = FrontTrader("t_weak", RootId());
  weak.password = "abcdefgh";
  EXPECT_FALSE(ugr_->AddTrader(weak, &err));
  EXPECT_EQ(err, "密码至少包含数字/字母/符号2种及以上");
  // The companion user must not remain when the trader itself is refused.
  EXPECT_FALSE(ugr_->GetUser("t_weak", true));
  Trader broker = BackendTrader("b_weak", RootId());
  broker.password = "abc";
  EXPECT_TRUE(ugr_->AddTrader(broker, &err)) << err;
}

// ---- login records and lock-out ----

TEST_P(UsersTest, LockOutAfterFiveFailuresAndItsRelease) {
  // Times are counted in nanoseconds from one start value, so each step below can be read as
  // minutes after start.
  auto records = UserLoginRecords::Create(db_, logger_);
  std::string err;
  const long minute = 60L * 1000000000;
  const long start = hwlib::NowAsEpochNano();

  // Off: never locked, every attempt written.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(records->RecordLoginAttempt("off", false, "", &err)) << err;
  EXPECT_FALSE(records->LimitLoginAttempts("off", &err));
  EXPECT_EQ(RowsNamed<UserLoginRecord>("login_user", "off").size(), 10u);

  g_config.islp_mode = true;
  // The clock is set by hand from here on, and the test moves it instead of waiting.
  hwlib::MockDateTime(start);
  for (int i = 0; i < 4; ++i) records->RecordLoginAttempt("u", false, "10.0.0.9", &err);
  EXPECT_FALSE(records->LimitLoginAttempts("u", &err));
  records->RecordLoginAttempt("u", false, "10.0.0.9", &err);
  err.clear();
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  EXPECT_EQ(err, "连续登录失败次数超过5次, 请30分钟后重新尝试");
  // Names are compared exactly.
  EXPECT_FALSE(records->LimitLoginAttempts("U", &err));
  // Released once the oldest of the five is more than 30 minutes old.
  hwlib::MockDateTime(start + 29 * minute);
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  // At 31 minutes all five failures of u have left the window, so no new success is needed for the
  // release.
  hwlib::MockDateTime(start + 31 * minute);
  EXPECT_FALSE(records->LimitLoginAttempts("u", &err));

  // A success among the newest five unlocks.
  hwlib::MockDateTime(start + 60 * minute);
  // Five failures would lock v. The success that follows is second newest after one more failure,
  // so the newest five hold it and the name stays open.
  for (int i = 0; i < 5; ++i) records->RecordLoginAttempt("v", false, "", &err);
  records->RecordLoginAttempt("v", true, "", &err);
  records->RecordLoginAttempt("v", false, "", &err);
  EXPECT_FALSE(records->LimitLoginAttempts("v", &err));

  // Failures spread so that only four lie in the window.
  hwlib::MockDateTime(start + 100 * minute);
  // One failure at minute 100 and four at 120 make five, but at 131 the window begins at 101 and
  // counts only four.
  records->RecordLoginAttempt("w", false, "", &err);
  hwlib::MockDateTime(start + 120 * minute);
  for (int i = 0; i < 4; ++i) records->RecordLoginAttempt("w", false, "", &err);
  hwlib::MockDateTime(start + 131 * minute);
  EXPECT_FALSE(records->LimitLoginAttempts("w", &err));

  // The client's address is kept when known.
  auto rows = RowsNamed<UserLoginRecord>("login_user", "u");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].login_ip, "10.0.0.9");
  EXPECT_EQ(rows[0].login_result, UserLoginResultType::FAILED);
  // The ten of off, five of u, seven of v and five of w: 27 records.
  EXPECT_EQ(records->ListUserLoginRecord().size(), 10u + 5 + 7 + 5);
}

TEST_P(UsersTest, LockOutFailsClosedWhenAttemptsCannotBeRead) {
  // Create runs while the table exists; the drop afterwards makes the later read and write fail.
  auto records = UserLoginRecords::Create(db_, logger_);
  g_config.islp_mode = true;
  std::string err;
  ASSERT_TRUE(db_->DropTable<UserLoginRecord>(&err)) << err;
  err.clear();
  // When the attempts cannot be read the login is refused, with a text of its own so that it is
  // not taken for a lock-out.
  EXPECT_TRUE(records->LimitLoginAttempts("u", &err));
  EXPECT_EQ(err, "无法读取登录记录, 请稍后重新尝试");
  EXPECT_FALSE(records->RecordLoginAttempt("u", false, "", &err));
}

TEST_P(UsersTest, NamesHoldingNulNeverActOnTheShorterName) {
  // Cut at the NUL, "victim\0x" would be the user "victim" in every statement.
  Init();
  // The length is given because the constructor without it stops at the NUL: 6 letters, the NUL
  // and x make 8 bytes.
  const std::string nul_user("victim\0x", 8);
  const std::string nul_trader("tv\0x", 4);
  auto victim = AddOperator("victim", RootId());
  std::string err;
  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("tv", RootId()), &err)) << err;
  // Two rounds, because a shortened name would do different harm in each: with victim live it
  // would be reported as a duplicate, with victim deleted it would revive and overwrite that row.
  for (int deleted = 0; deleted < 2; ++deleted) {
    SCOPED_TRACE(deleted ? "victim deleted" : "victim live");
    User u;
    u.user_name = nul_user;
    u.password = "Passw0rd";
    u.group_id = RootId();
    u.role_id = victim->role_id;
    err.clear();
    EXPECT_FALSE(ugr_->AddUser(u, &err));
    // The text for an existing name would show that the lookup had matched the live victim, so
    // some other refusal is expected.
    EXPECT_NE(err, "用户名" + nul_user + "已经存在");
    EXPECT_FALSE(err.empty());
    Trader t = FrontTrader(nul_trader, RootId());
    err.clear();
    EXPECT_FALSE(ugr_->AddTrader(t, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(ugr_->GetUser(nul_user, true));
    EXPECT_FALSE(ugr_->GetTrader(nul_trader));
    auto users = RowsNamed<User>("user_name", "victim");
    ASSERT_EQ(users.size(), 1u);
    // In both rounds the row must be in the state the test left it in: live in the first, deleted
    // in the second.
    EXPECT_EQ(users[0].deleted, deleted == 1);
    auto traders = RowsNamed<Trader>("trader_name", "tv");
    ASSERT_EQ(traders.size(), 1u);
    EXPECT_EQ(traders[0].deleted, deleted == 1);
    if (!deleted) {
      // The deletion comes at the end of the first round and prepares the second.
      ASSERT_TRUE(ugr_->DeleteUser(victim, &err)) << err;
      ASSERT_TRUE(ugr_->DeleteTrader(ugr_->GetTrader("tv"), &err)) << err;
    }
  }

  // Login attempts of "A\0x" neither lock out nor are counted for "A".
  auto records = UserLoginRecords::Create(db_, logger_);
  g_config.islp_mode = true;
  const std::string nul_login("A\0x", 3);
  // These attempts must be refused as a write, and the check after them finds nothing under A.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(records->RecordLoginAttempt(nul_login, false, "", &err));
  EXPECT_TRUE(RowsNamed<UserLoginRecord>("login_user", "A").empty());
  EXPECT_FALSE(records->LimitLoginAttempts("A", &err));
  // Now A has five real failures. The shortened name would find them and report a lock-out, while
  // the expected text says that the attempts could not be read.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(records->RecordLoginAttempt("A", false, "", &err)) << err;
  // The lock-out check of such a name fails closed instead of reading A's attempts.
  err.clear();
  EXPECT_TRUE(records->LimitLoginAttempts(nul_login, &err));
  EXPECT_EQ(err, "无法读取登录记录, 请稍后重新尝试");
  EXPECT_TRUE(records->LimitLoginAttempts("A", &err));
}

TEST_P(UsersTest, LoginRecordsLoadTheLastThirtyMinutes) {
  // Writes three attempts straight into the table before the records object exists; at 45 minutes
  // one is too old, so two are loaded.
  const long now = hwlib::NowAsEpochNano();
  std::string err;
  for (long age_minutes : {45L, 20L, 1L}) {
    UserLoginRecord r;
    r.login_user = "u";
    r.login_time = now - age_minutes * 60L * 1000000000;
    r.login_result = UserLoginResultType::SUCCEEDED;
    ASSERT_TRUE(db_->Insert(r, &err)) << err;
  }
  auto records = UserLoginRecords::Create(db_, logger_);
  EXPECT_EQ(records->ListUserLoginRecord().size(), 2u);
}

TEST_P(UsersTest, TraderLoginRecordsGetTheirOwnRows) {
  Init();
  TraderLoginRecords r;
  r.user_key = "t1";
  r.backend_id = -1;
  r.timestamp = hwlib::NowAsEpochNano();
  r.client_ip = "10.1.2.3";
  r.client_port = 5555;
  std::string err;
  ASSERT_TRUE(ugr_->AddTraderLoginRecords(r, &err)) << err;
  const long first = r.id;
  // The first call left its row id in r. It is set back to -1 so that the second call adds a row
  // instead of naming the first.
  r.id = -1;
  ASSERT_TRUE(ugr_->AddTraderLoginRecords(r, &err)) << err;
  EXPECT_NE(r.id, first);
  EXPECT_EQ(Rows<TraderLoginRecords>().size(), 2u);
}

// ---- traders ----

TEST_P(UsersTest, FrontAndBackendTradersAreCreatedWithTheirCompanions) {
  // A front trader brings a companion user, a backend trader a companion user and a backend
  // account. Both kinds are created here and then loaded again.
  Init();
  std::string err;
  auto front = ugr_->AddTrader(FrontTrader("f1", RootId()), &err);
  ASSERT_TRUE(front) << err;
  // The trader row holds a bcrypt hash, not the clear password, and the companion user has the
  // trader role and the trader's alias.
  EXPECT_TRUE(bcrypt::validatePassword("Front123", front->password));
  auto front_user = ugr_->GetUser("f1", true);
  ASSERT_TRUE(front_user);
  EXPECT_EQ(front_user->role_id, ugr_->GetRole(std::string(kDefaultRoleTrader))->id);
  EXPECT_EQ(front_user->alias_name, "f1 alias");
  EXPECT_TRUE(ugr_->GetTrader("f1", "Front123"));
  EXPECT_FALSE(ugr_->GetTrader("f1", "wrong"));
  EXPECT_TRUE(backend_->accounts.empty());

  auto back = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(back) << err;
  ASSERT_EQ(backend_->accounts.size(), 1u);
  const auto& account = *backend_->accounts[0];
  EXPECT_EQ(account.user_name, "b1");
  EXPECT_EQ(account.server_id, 7);
  // The text is broker, seat and channel of server 7, joined in this order without separators.
  EXPECT_EQ(account.server_name, "华泰期货主席电信");
  // The prefix appears once, so the back end received the broker password in clear and enciphered
  // it itself.
  EXPECT_EQ(account.password, "enc:broker-pw");
  EXPECT_EQ(account.status, static_cast<int>(BackendAccountStatus::BEFORE_LOGIN));
  EXPECT_EQ(account.alias_name, "b1 alias");

  // A restart takes the status from the back end for backend traders only.
  backend_->Report(backend_->accounts[0], BackendAccountStatus::LOGINED, "登录成功");
  Open(messages_);
  EXPECT_EQ(ugr_->GetTrader(std::string("f1"))->status, static_cast<int>(TraderStatus::INVALID));
  EXPECT_EQ(ugr_->GetTrader(std::string("b1"))->status, static_cast<int>(TraderStatus::LOGINED));
  EXPECT_EQ(ugr_->GetTrader(std::string("b1"))->status_msg, "登录成功");
  EXPECT_EQ(ugr_->GetTraderMap().size(), 2u);
}

TEST_P(UsersTest, TraderCreationRefusalsLeaveNothingBehind) {
  // Collects the refusals of trader creation, then lets later steps fail, and checks each time
  // that no trader, user or account is left over.
  Init();
  AddOperator("taken", RootId());
  struct Case {
    std::string label;
    Trader trader;
    std::string message;
  };
  // Each trader is complete except for one field, so the message belongs to that field. A server
  // id of -1 means none was given, while 42 is an id that no server has.
  Trader no_group = FrontTrader("g", 999);
  Trader no_password = FrontTrader("p", RootId());
  no_password.password = "";
  Trader no_type = FrontTrader("x", RootId());
  no_type.trader_type = TraderType::INVALID;
  Trader no_server = BackendTrader("s", RootId(), -1);
  Trader unknown_server = BackendTrader("u", RootId(), 42);
  const Case cases[] = {
      {"no group", no_group, "不存在编号为999的组"},
      {"no password", no_password, "账户名和密码不能为空"},
      {"invalid type", no_type, "账户类型不能为空"},
      {"operator's name", FrontTrader("taken", RootId()), "用户名taken已经存在"},
      {"no server", no_server, "后端账户的服务器信息不允许为空"},
      {"unknown server", unknown_server, "后端账户的服务器不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    EXPECT_FALSE(ugr_->AddTrader(c.trader, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_FALSE(ugr_->GetTrader(c.trader.trader_name));
    // For taken the user found would be the operator created above, who has to stay, so this check
    // is left out.
    if (c.trader.trader_name != "taken") {
      EXPECT_FALSE(ugr_->GetUser(c.trader.trader_name, true));
    }
  }
  EXPECT_TRUE(Rows<Trader>().empty());
  EXPECT_TRUE(backend_->accounts.empty());

  // Refused by the back end: the trader user is taken back.
  backend_->refuse_add = true;
  std::string err;
  EXPECT_FALSE(ugr_->AddTrader(BackendTrader("b1", RootId()), &err));
  EXPECT_EQ(err, "所要添加的主帐户与原有主帐户重复");
  EXPECT_FALSE(ugr_->GetUser("b1", true));
  backend_->refuse_add = false;

  // The trader row refused: the trader user and the backend account are taken back.
  FailWritesWhen("Trader", "trader_name", "'b2'");
  EXPECT_FALSE(ugr_->AddTrader(BackendTrader("b2", RootId()), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(ugr_->GetUser("b2", true));
  // One account only: the refused b1 was not stored by the fake, and b2 was stored and then marked
  // deleted.
  ASSERT_EQ(backend_->accounts.size(), 1u);
  EXPECT_TRUE(backend_->accounts[0]->deleted);

  // The names stay usable.
  EXPECT_TRUE(ugr_->AddTrader(BackendTrader("b1", RootId()), &err)) << err;
  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("f1", RootId()), &err)) << err;
  EXPECT_FALSE(ugr_->AddTrader(FrontTrader("f1", RootId()), &err));
  // The duplicate is found through the companion user, hence the text about a user name and not
  // about a trader.
  EXPECT_EQ(err, "用户名f1已经存在");
}

TEST_P(UsersTest, DeletedTraderIsRevivedUnderItsId) {
  // Deletes a front trader and adds the name again with another password; trader and companion
  // user must both accept the new one.
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(FrontTrader("f1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  const long id = trader->id;
  ASSERT_TRUE(ugr_->DeleteTrader(trader, &err)) << err;
  EXPECT_FALSE(ugr_->GetTrader(id));
  EXPECT_FALSE(ugr_->GetUser("f1", true));
  EXPECT_TRUE(RowsNamed<Trader>("trader_name", "f1")[0].deleted);

  Trader again = FrontTrader("f1", RootId());
  again.password = "Again456";
  auto revived = ugr_->AddTrader(again, &err);
  ASSERT_TRUE(revived) << err;
  EXPECT_EQ(revived->id, id);
  EXPECT_TRUE(ugr_->GetTrader("f1", "Again456"));
  EXPECT_TRUE(ugr_->GetUser("f1", "Again456", true));
  // The old row was reused under its id, so the name still has one row.
  EXPECT_EQ(RowsNamed<Trader>("trader_name", "f1").size(), 1u);
}

TEST_P(UsersTest, TraderUpdatesKeepCompanionsInStep) {
  // Each update of a backend trader must reach its own row, the companion user and the backend
  // account, and the test reads the other places after each call.
  Init();
  std::string err;
  auto a = AddGroup("A", RootId());
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  // The fake changes accounts in place, so this pointer shows every later update.
  auto account = backend_->accounts[0];

  // Equal values and the same id are not enough: a copy is refused like an unknown trader.
  auto copy = std::make_shared<Trader>(*trader);
  EXPECT_FALSE(ugr_->UpdateTraderAlias(copy, "x", &err));
  EXPECT_EQ(err, "账户不存在");
  EXPECT_FALSE(ugr_->DeleteTrader(copy, &err));
  EXPECT_EQ(err, "账户不存在");

  ASSERT_TRUE(ugr_->UpdateTraderPassword(trader, "new-broker-pw", &err)) << err;
  // The account holds the new password in enciphered form, while trader and user are checked by
  // logging in with it.
  EXPECT_EQ(account->password, "enc:new-broker-pw");
  EXPECT_TRUE(ugr_->GetTrader("b1", "new-broker-pw"));
  EXPECT_TRUE(ugr_->GetUser("b1", "new-broker-pw", true));

  ASSERT_TRUE(ugr_->UpdateTraderGroup(trader, a, &err)) << err;
  EXPECT_EQ(ugr_->GetUser("b1", true)->group_id, a->id);
  EXPECT_EQ(RowsNamed<Trader>("trader_name", "b1")[0].group_id, a->id);

  // Moves the trader to the second server of the fixture; the account's server_name must be built
  // anew from that server's parts. The id 99 belongs to no server.
  ASSERT_TRUE(ugr_->UpdateTraderServer(trader, 8, &err)) << err;
  EXPECT_EQ(account->server_name, "中信期货次席联通");
  EXPECT_FALSE(ugr_->UpdateTraderServer(trader, 99, &err));
  EXPECT_EQ(err, "目标服务器不存在");

  ASSERT_TRUE(ugr_->UpdateTraderAlias(trader, "renamed", &err)) << err;
  EXPECT_EQ(account->alias_name, "renamed");
  EXPECT_EQ(ugr_->GetUser("b1", true)->alias_name, "renamed");

  auto front = ugr_->AddTrader(FrontTrader("f1", RootId()), &err);
  // A front trader has no backend account, so there is no server to change.
  EXPECT_FALSE(ugr_->UpdateTraderServer(front, 8, &err));
  EXPECT_EQ(err, "非后端账户不可修改服务器");
}

TEST_P(UsersTest, FailedTraderRowWriteUndoesTheBackendChange) {
  // Makes the Trader row the step that fails, and expects what was already given to the back end
  // to be put back.
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  auto account = backend_->accounts[0];
  // The trader is on server 7 now, so the existing row fits the constraint and only the move to 8
  // is refused.
  FailWritesWhen("Trader", "server_id", "8");
  EXPECT_FALSE(ugr_->UpdateTraderServer(trader, 8, &err));
  EXPECT_EQ(trader->server_id, 7);
  EXPECT_EQ(account->server_id, 7);
  EXPECT_EQ(account->server_name, "华泰期货主席电信");

  // The refusal is on the Trader table alone. The user table and the back end accept the alias, so
  // their old values can only be there if they were not changed or were put back.
  FailWritesWhen("Trader", "alias_name", "'bad'");
  EXPECT_FALSE(ugr_->UpdateTraderAlias(trader, "bad", &err));
  EXPECT_EQ(trader->alias_name, "b1 alias");
  EXPECT_EQ(account->alias_name, "b1 alias");
  EXPECT_EQ(ugr_->GetUser("b1", true)->alias_name, "b1 alias");
}

TEST_P(UsersTest, DeleteTraderRemovesCompanionsOrNothing) {
  // The deletion must remove trader, companion user and account together or leave all three.
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  auto account = backend_->accounts[0];

  backend_->refuse_delete = true;
  EXPECT_FALSE(ugr_->DeleteTrader(trader, &err));
  EXPECT_EQ(err, "后端账户不存在");
  EXPECT_TRUE(ugr_->GetTrader(std::string("b1")));
  EXPECT_TRUE(ugr_->GetUser("b1", true));
  // Rows are checked as well as lookups, because a rollback done only in memory would show up
  // after the next load.
  EXPECT_FALSE(RowsNamed<Trader>("trader_name", "b1")[0].deleted);
  EXPECT_FALSE(RowsNamed<User>("user_name", "b1")[0].deleted);
  EXPECT_FALSE(account->deleted);

  // With the switch off the same object can be deleted, so the failed attempt left it usable.
  backend_->refuse_delete = false;
  ASSERT_TRUE(ugr_->DeleteTrader(trader, &err)) << err;
  EXPECT_FALSE(ugr_->GetTrader(std::string("b1")));
  EXPECT_FALSE(ugr_->GetUser("b1", true));
  EXPECT_TRUE(account->deleted);
  EXPECT_TRUE(RowsNamed<Trader>("trader_name", "b1")[0].deleted);
}

TEST_P(UsersTest, BackendDropsAreAnnouncedOnce) {
  // The notice goes to a channel whose title contains the trader's name, so the channel must exist
  // before the first drop is reported.
  messages_->AddChannel(31, "账户监控(b1)");
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  Trader front_values = FrontTrader("f1", RootId());
  // This front trader starts with the status INVALID, which the last part of the test relies on.
  front_values.status = static_cast<int>(TraderStatus::INVALID);
  auto front = ugr_->AddTrader(front_values, &err);
  ASSERT_TRUE(front) << err;
  auto account = backend_->accounts[0];

  using S = BackendAccountStatus;
  // Five reports but two notices: the first drop after a login is announced, the repeated one is
  // not, and after the second login the next drop is announced again.
  for (S s : {S::LOGINED, S::DISCONNECTED, S::DISCONNECTED, S::LOGINED, S::DISCONNECTED}) {
    backend_->Report(account, s, s == S::LOGINED ? "登录成功" : "连接断开");
  }
  ASSERT_EQ(messages_->sent.size(), 2u);
  const Message& m = messages_->sent[0];
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.type, "TEXT");
  EXPECT_EQ(m.content.text, "b1 后端账户掉线");
  EXPECT_EQ(m.channel_id, 31);
  auto user = ugr_->GetUser("b1", true);
  EXPECT_EQ(m.sender_user_id, user->id);
  EXPECT_EQ(m.sender_alias, user->alias_name);
  EXPECT_EQ(m.create_date_time, -1);
  // The notice is sent as an ordinary message and not as a transient one.
  EXPECT_FALSE(messages_->transient_flags[0]);
  EXPECT_EQ(trader->status, static_cast<int>(TraderStatus::DISCONNECTED));
  EXPECT_EQ(trader->status_msg, "连接断开");

  // A first login that fails is announced too; accounts without a trader change nothing.
  auto fresh = ugr_->AddTrader(BackendTrader("b2", RootId()), &err);
  ASSERT_TRUE(fresh) << err;
  messages_->AddChannel(32, "账户监控(b2)");
  backend_->Report(backend_->accounts[1], S::DISCONNECTED, "密码错误");
  EXPECT_EQ(messages_->sent.size(), 3u);
  EXPECT_EQ(fresh->status_msg, "密码错误");
  // An account whose name belongs to no trader; the report must pass without a notice.
  auto stray = std::make_shared<BackendAccount>();
  stray->user_name = "nobody";
  backend_->Report(stray, S::DISCONNECTED, "");
  EXPECT_EQ(messages_->sent.size(), 3u);
  // A trader whose status is INVALID gets no notice, only the status.
  messages_->AddChannel(33, "账户监控(f1)");
  // An account that shares its name with the front trader. The status still moves to DISCONNECTED,
  // but the count of notices stays at three.
  auto namesake = std::make_shared<BackendAccount>();
  namesake->user_name = "f1";
  backend_->Report(namesake, S::DISCONNECTED, "连接断开");
  EXPECT_EQ(messages_->sent.size(), 3u);
  EXPECT_EQ(front->status, static_cast<int>(TraderStatus::DISCONNECTED));
}

TEST_P(UsersTest, WithoutMessageCoreADropOnlyUpdatesTheStatus) {
  // Calls the data setup directly, because Init would put the fake message core in place of a null
  // one.
  std::string err;
  ASSERT_TRUE(InitUserGroupRoleData(db_, "admin", "Admin1234", logger_, &err)) << err;
  messages_->AddChannel(31, "账户监控(b1)");
  auto ugr = Open(nullptr);
  auto trader = ugr->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  backend_->Report(backend_->accounts[0], BackendAccountStatus::DISCONNECTED, "连接断开");
  // The channel exists in the fake, so nothing being sent comes from the missing core and not from
  // a missing channel.
  EXPECT_TRUE(messages_->sent.empty());
  EXPECT_EQ(trader->status, static_cast<int>(TraderStatus::DISCONNECTED));
  // The watch leaves with the facade.
  ugr_.reset();
  ugr.reset();
  EXPECT_TRUE(backend_->listeners.empty());
}

TEST_P(UsersTest, CallsFromAnotherThreadAreReported) {
  Init();
  // Empties the captured log, so that what is found below comes from the two calls that follow.
  log_.str("");
  EXPECT_TRUE(ugr_->GetRole(std::string(kDefaultRoleAdmin)));
  EXPECT_EQ(log_.str().find("assert log"), std::string::npos);
  std::thread other([&] { ugr_->GetRole(std::string(kDefaultRoleAdmin)); });
  // The join has to come before the log is read, because the stream is not protected against use
  // by two threads at once.
  other.join();
  // The same call was silent on the main thread, so the report is due to the thread and not to the
  // call.
  EXPECT_NE(log_.str().find("assert log"), std::string::npos);
}

// Runs each test above once per engine; the PostgreSQL runs are skipped in SetUp when no cluster
// is configured.
INSTANTIATE_TEST_SUITE_P(Engines, UsersTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace

}  // namespace lm
