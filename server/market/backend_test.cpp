#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "db/db_access.h"
#include "db_tables/user_tables.h"
#include "foundation/config.h"
#include "foundation/crc.h"
#include "foundation/http_test_server.h"
#include "foundation/trading_calendar.h"
#include "identity/torvane_id.h"
#include "market/backend_impl.h"
#include "market/backend_test_options.h"
#include "market/broker_config.h"
#include "model/model_future_command.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using hwlib::future::ReqLogin;
using hwlib::future::SubmitUserSystemInfo;

std::string Bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof(salt));
  crypt_data data;
  std::memset(&data, 0, sizeof(data));
  return crypt_r(password.c_str(), salt, &data);
}

// Stands in for the gateway processes: answers logins with a scripted code.
struct ScriptedLink : hwlib::GatewayLink {
  bool Submit(const std::shared_ptr<hwlib::future::FutureCommand>& command) override {
    held.push_back(command);
    if (auto login = std::dynamic_pointer_cast<ReqLogin>(command)) logins.push_back(login);
    return true;
  }
  void Poll(hwlib::TradingNodeDb&) override {
    for (auto& command : held) {
      const bool login = std::dynamic_pointer_cast<ReqLogin>(command) != nullptr;
      hwlib::SetCommandFinished(command, login ? login_code : 0, "code " + std::to_string(login ? login_code : 0));
    }
    held.clear();
  }
  std::vector<std::shared_ptr<hwlib::future::FutureCommand>> held;
  std::vector<std::shared_ptr<ReqLogin>> logins;
  int login_code = 0;
};

// The trading client as the service sees it, remembering what was sent without completion.
struct RecordingApi : hwlib::JrApi {
  explicit RecordingApi(std::shared_ptr<hwlib::JrApi> client) : inner(std::move(client)) {}
  void RunOnce(int wait_ms) override { inner->RunOnce(wait_ms); }
  std::shared_ptr<hwlib::TradingNodeDb> GetNodeDb() override { return inner->GetNodeDb(); }
  void Send(std::shared_ptr<hwlib::UserCommand> command) override {
    if (auto info = std::dynamic_pointer_cast<SubmitUserSystemInfo>(command)) infos.push_back(info);
    inner->Send(std::move(command));
  }
  void Request(std::shared_ptr<hwlib::UserCommand> command, Completion completion) override {
    inner->Request(std::move(command), std::move(completion));
  }
  std::shared_ptr<hwlib::md::QuoteSubscriber> GetQuoteSubscriber() override { return inner->GetQuoteSubscriber(); }
  void SetGatewayLink(std::shared_ptr<hwlib::GatewayLink> link) override { inner->SetGatewayLink(std::move(link)); }
  void CleanUp() override { inner->CleanUp(); }
  bool Withdraw(const std::shared_ptr<hwlib::UserCommand>& command, const std::string& msg) override {
    return inner->Withdraw(command, msg);
  }

  std::shared_ptr<hwlib::JrApi> inner;
  std::vector<std::shared_ptr<SubmitUserSystemInfo>> infos;
};

constexpr char kBrokers[] = R"([{"name":"Fut","pinyin_index":"F","seats":[
  {"name":"Ctp","ctp_broker_id":"9999","ctp_app_id":"app","ctp_auth_code":"auth",
   "endpoints":[{"name":"Tel","trading_fronts":["tcp://10.0.0.1:1"]}]},
  {"name":"ltsim","backend":"KDP","endpoints":[{"name":"Relay","trading_fronts":["wss://127.0.0.1:1"]}]},
  {"name":"Real","backend":"KDP","endpoints":[{"name":"Relay","trading_fronts":["wss://127.0.0.1:2"]}]},
  {"name":"Sim","backend":"LOCALSIM","endpoints":[{"name":"L"}]}]}])";

struct BackendFixture : ::testing::Test {
  BackendFixture() {
    options = testing::TestBackendOptions(dir, kBrokers);
    std::ofstream(dir / "users") << "alice " << Bcrypt("apw") << " 1001\noperator " << Bcrypt("oppw") << " 9\n";
    options.identity_users_file = (dir / "users").string();
    options.torvane_id = "operator";
    options.torvane_password = "oppw";
    std::string err;
    db = DBAccess::UseSqlite((dir / "db.sqlite").string(), logger, &err);
    EXPECT_TRUE(db && db->CreateTable<BackendAccount>(&err) && db->CreateTable<TraderLoginRecords>(&err)) << err;
    api->SetGatewayLink(link);
  }
  ~BackendFixture() override {
    fs::remove_all(dir);
  }
  std::shared_ptr<BackendImpl> Make() {
    auto backend = std::make_shared<BackendImpl>(io, db, logger, api, options);
    std::string err;
    EXPECT_TRUE(backend->Start(&err)) << err;
    return backend;
  }
  BackendAccount Values(const std::string& server, const std::string& user, const std::string& password) {
    BackendAccount account;
    account.server_name = server;
    account.user_name = user;
    account.password = password;
    account.alias_name = "alias " + user;
    return account;
  }
  void Pump() {
    api->RunOnce(0);
    api->RunOnce(0);
  }
  // Moves the clock and lets due timers run. The reactor re-reads the clock when a timer
  // becomes the earliest of its queue, so one due at the clock's origin is scheduled.
  void Advance(std::chrono::seconds s) {
    BackendClock::Advance(s);
    boost::asio::basic_waitable_timer<BackendClock> nudge(io);
    nudge.expires_at(BackendClock::time_point());
    nudge.async_wait([](const boost::system::error_code&) {});
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      io.poll();
      io.restart();
    }
    Pump();
  }
  static std::chrono::seconds Interval() {
    const auto& calendar = TradingCalendar::Instance();
    return calendar.IsTradingDay(calendar.GetCurrentDate()) ? BackendImpl::kReloginTradingDay
                                                            : BackendImpl::kReloginOtherDay;
  }

  BackendOptions options;  // what Make's back ends are built with
  fs::path dir = [] {
    auto path = fs::temp_directory_path() / ("backend_test_" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  jotlog::Logger logger;
  boost::asio::io_context io;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<RecordingApi> api = std::make_shared<RecordingApi>(hwlib::JrApi::Create({}, logger));
  std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
};

TEST_F(BackendFixture, AccountsAddChangeSoftDeleteAndRevive) {
  auto backend = Make();
  ASSERT_EQ(backend->GetBackendServerList().size(), 4u);
  const std::string name = "FutCtpTel";
  auto server = backend->GetBackendServer(CalcCRC16(name.data(), static_cast<uint8_t>(name.size())));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->channel, "Tel");
  EXPECT_EQ(server->pinyin_index, "F");

  std::string err;
  auto u1 = backend->AddBackendAccount(Values("FutCtpTel", "u1", "pw1"), &err);
  ASSERT_NE(u1, nullptr) << err;
  EXPECT_GT(u1->id, 0);
  EXPECT_NE(u1->password, "pw1");
  EXPECT_EQ(u1->password.size() % 4, 0u);
  EXPECT_EQ(hwlib::base64url_decode(u1->password).size() % 16, 0u);
  EXPECT_EQ(backend->DecryptPassword(u1->password), "pw1");
  Pump();
  EXPECT_EQ(u1->status, static_cast<int>(BackendAccountStatus::DISCONNECTED));
  EXPECT_EQ(u1->status_msg, "hwlib: 不支持的柜台类型");
  EXPECT_FALSE(backend->InReloginSet(u1));

  const std::pair<BackendAccount, const char*> kRefusals[] = {
      {Values("FutCtpTel", "u1", "x"), "所要添加的主帐户与原有主帐户重复"},
      {Values("Nowhere", "u9", "x"), "所要添加的服务器不存在"},
      {Values("FutCtpTel", "", "x"), "账户名和密码不能为空"},
      {Values("FutCtpTel", "u9", ""), "账户名和密码不能为空"},
  };
  for (const auto& [values, text] : kRefusals) {
    EXPECT_EQ(backend->AddBackendAccount(values, &err), nullptr);
    EXPECT_EQ(err, text);
  }

  auto u2 = backend->AddBackendAccount(Values("FutSimL", "u2", "pw2"), &err);
  ASSERT_NE(u2, nullptr) << err;
  BackendAccount change = *u2;
  change.server_name = "FutCtpTel";
  change.user_name = "u1";
  EXPECT_FALSE(backend->UpdateBackendAccount(u2, change, &err, false));
  EXPECT_EQ(err, "编辑后的账户与其它账户重复");
  change = *u2;
  change.alias_name = "renamed";
  change.password = "new";
  EXPECT_TRUE(backend->UpdateBackendAccount(u2, change, &err, true)) << err;
  EXPECT_EQ(u2->alias_name, "renamed");
  EXPECT_EQ(backend->DecryptPassword(u2->password), "new");

  EXPECT_TRUE(backend->DeleteBackendAccount(u1, &err)) << err;
  EXPECT_EQ(backend->GetBackendAccount(u1->id), nullptr);
  EXPECT_TRUE(backend->GetBackendAccountMap().at(u1->id)->deleted);
  EXPECT_FALSE(backend->DeleteBackendAccount(u1, &err));
  EXPECT_EQ(err, "后端账户不存在");
  change = *u2;
  change.server_name = "FutCtpTel";
  change.user_name = "u1";
  EXPECT_FALSE(backend->UpdateBackendAccount(u2, change, &err, false));  // deleted records count
  EXPECT_EQ(err, "编辑后的账户与其它账户重复");

  auto revived = backend->AddBackendAccount(Values("FutCtpTel", "u1", "pw9"), &err);
  EXPECT_EQ(revived, u1);
  EXPECT_FALSE(u1->deleted);
  EXPECT_EQ(u1->alias_name, "alias u1");
  EXPECT_EQ(backend->DecryptPassword(u1->password), "pw9");
  EXPECT_EQ(backend->GetBackendAccount("u1"), u1);

  // A new run loads what was stored, every account before its login.
  auto again = Make();
  ASSERT_EQ(again->GetBackendAccountMap().size(), 2u);
  EXPECT_EQ(again->GetBackendAccount(u1->id)->status, static_cast<int>(BackendAccountStatus::BEFORE_LOGIN));
  EXPECT_EQ(again->GetBackendAccount(u2->id)->alias_name, "renamed");
  EXPECT_EQ(again->DecryptPassword(again->GetBackendAccount(u1->id)->password), "pw9");
}

TEST_F(BackendFixture, FailedStoresLeaveMemoryAsItWasAndStartNoLogin) {
  auto backend = Make();
  std::string err;
  auto u1 = backend->AddBackendAccount(Values("FutRealRelay", "u1", "pw1"), &err);
  auto u2 = backend->AddBackendAccount(Values("FutRealRelay", "u2", "pw2"), &err);
  ASSERT_TRUE(u1 && u2) << err;
  ASSERT_TRUE(backend->DeleteBackendAccount(u1, &err));
  Pump();
  const std::size_t logins = link->logins.size();
  const BackendAccount before1 = *u1;
  const BackendAccount before2 = *u2;
  ASSERT_TRUE(db->DropTable<BackendAccount>(&err));

  EXPECT_EQ(backend->AddBackendAccount(Values("FutRealRelay", "u1", "other"), &err), nullptr);
  EXPECT_FALSE(err.empty());
  BackendAccount change = *u2;
  change.alias_name = "changed";
  EXPECT_FALSE(backend->UpdateBackendAccount(u2, change, &err, false));
  EXPECT_FALSE(backend->DeleteBackendAccount(u2, &err));
  Pump();
  EXPECT_TRUE(u1->deleted);
  EXPECT_EQ(u1->password, before1.password);
  EXPECT_EQ(u2->alias_name, before2.alias_name);
  EXPECT_FALSE(u2->deleted);
  EXPECT_EQ(link->logins.size(), logins);
}

TEST_F(BackendFixture, AtMostFiftyAccountsDeletedOnesIncluded) {
  auto backend = Make();
  std::string err;
  std::shared_ptr<BackendAccount> first;
  for (int i = 0; i < 50; ++i) {
    auto account = backend->AddBackendAccount(Values("FutSimL", "user" + std::to_string(i), "pw"), &err);
    ASSERT_NE(account, nullptr) << i << err;
    if (!first) first = account;
  }
  ASSERT_TRUE(backend->DeleteBackendAccount(first, &err));
  for (const char* user : {"user50", "user0"}) {
    EXPECT_EQ(backend->AddBackendAccount(Values("FutSimL", user, "pw"), &err), nullptr);
    EXPECT_EQ(err, "无法添加主账户,当前主账户数量已经达到上限50");
  }
}

TEST_F(BackendFixture, ReloginTimingAndTheCodesThatAreNotRetried) {
  auto backend = Make();
  std::string err;
  link->login_code = 2;
  auto account = backend->AddBackendAccount(Values("FutRealRelay", "trader1", "tpw"), &err);
  ASSERT_NE(account, nullptr) << err;
  Pump();
  ASSERT_EQ(link->logins.size(), 1u);
  const auto& login = *link->logins[0];
  EXPECT_EQ(login.backend, hwlib::future::BackEnd::KDP);
  EXPECT_EQ(login.user_key, std::to_string(account->id));
  EXPECT_EQ(login.user_id, "trader1");
  EXPECT_EQ(login.password, "tpw");
  EXPECT_EQ(login.kdp_config.bid, "Real");
  EXPECT_EQ(login.kdp_config.front_url, "wss://127.0.0.1:2");
  EXPECT_FALSE(login.kdp_config.access_token.empty());
  EXPECT_EQ(account->status, static_cast<int>(BackendAccountStatus::DISCONNECTED));
  EXPECT_EQ(account->status_msg, "code 2");
  EXPECT_TRUE(backend->InReloginSet(account));

  Advance(Interval() - std::chrono::seconds(1));
  EXPECT_EQ(link->logins.size(), 1u);
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(link->logins.size(), 2u);
  EXPECT_TRUE(backend->InReloginSet(account));

  link->login_code = 3;
  Advance(Interval());
  EXPECT_EQ(link->logins.size(), 3u);
  EXPECT_FALSE(backend->InReloginSet(account));
  Advance(Interval());
  EXPECT_EQ(link->logins.size(), 3u);

  // Waiting for a relogin, then deleted: dropped at the next run without a login.
  link->login_code = 2;
  BackendAccount same = *account;
  ASSERT_TRUE(backend->UpdateBackendAccount(account, same, &err, false));
  Pump();
  EXPECT_EQ(link->logins.size(), 4u);
  ASSERT_TRUE(backend->InReloginSet(account));
  ASSERT_TRUE(backend->DeleteBackendAccount(account, &err));
  Advance(Interval());
  EXPECT_FALSE(backend->InReloginSet(account));
  EXPECT_EQ(link->logins.size(), 4u);
}

TEST_F(BackendFixture, SimulatedBrokerUsesTheIdentityAccount) {
  auto backend = Make();
  std::string err;
  auto alice = backend->AddBackendAccount(Values("FutltsimRelay", "alice", "apw"), &err);
  ASSERT_NE(alice, nullptr) << err;
  Pump();
  ASSERT_EQ(link->logins.size(), 1u);
  EXPECT_EQ(link->logins[0]->kdp_config.bid, "Torvane模拟");
  EXPECT_EQ(link->logins[0]->user_id, "1001");
  EXPECT_EQ(link->logins[0]->password, "1001");
  EXPECT_EQ(alice->status, static_cast<int>(BackendAccountStatus::LOGINED));

  // A refused identity login sends nothing and is not retried by the timer.
  auto wrong = backend->AddBackendAccount(Values("FutltsimRelay", "alice2", "bad"), &err);
  ASSERT_NE(wrong, nullptr) << err;
  EXPECT_EQ(wrong->status, static_cast<int>(BackendAccountStatus::DISCONNECTED));
  EXPECT_EQ(wrong->status_msg, "用户名或密码错误");
  EXPECT_FALSE(backend->InReloginSet(wrong));
  Pump();
  EXPECT_EQ(link->logins.size(), 1u);

  // Without a users file no identity login succeeds.
  backend.reset();
  options.identity_users_file.clear();
  backend = Make();
  alice = backend->GetBackendAccount(alice->id);
  ASSERT_NE(alice, nullptr);
  ASSERT_TRUE(backend->UpdateBackendAccount(alice, *alice, &err, false));
  EXPECT_EQ(alice->status_msg, "身份认证服务未配置");
}

TEST_F(BackendFixture, IdentityOverHttpOnLoopback) {
  foundation_test::TestHttpServer server;
  server.Route("/token", {200, R"({"access_token":"tok-1","user_id":"77"})"});
  options.identity_url = server.Url("/token");
  options.identity_client_secret = "client-secret";
  auto backend = Make();
  std::string err;
  auto account = backend->AddBackendAccount(Values("FutltsimRelay", "bob", "bpw"), &err);
  ASSERT_NE(account, nullptr) << err;
  Pump();
  ASSERT_EQ(link->logins.size(), 1u);
  EXPECT_EQ(link->logins[0]->kdp_config.access_token, "tok-1");
  EXPECT_EQ(link->logins[0]->user_id, "77");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].body.find("\"client_secret\":\"client-secret\""), std::string::npos);

  server.Route("/token", {401, R"({"message":"账号或密码错误"})"});
  ASSERT_TRUE(backend->UpdateBackendAccount(account, *account, &err, false));
  EXPECT_EQ(account->status_msg, "账号或密码错误");
}

TEST_F(BackendFixture, LoginRecordsAndTerminalInformation) {
  auto backend = Make();
  std::vector<std::string> heard;
  backend->SetBackendAccountListener("k", [&](std::shared_ptr<BackendAccount> a) { heard.push_back(a->status_msg); });
  std::string err;
  auto account = backend->AddBackendAccount(Values("FutRealRelay", "trader1", "tpw"), &err);
  ASSERT_NE(account, nullptr) << err;
  Pump();
  EXPECT_EQ(account->status, static_cast<int>(BackendAccountStatus::LOGINED));
  EXPECT_EQ(heard, std::vector<std::string>{"code 0"});
  EXPECT_TRUE(api->infos.empty());  // no stored client login

  for (auto [ts, ip] : {std::pair<long, const char*>{1, "1.2.3.4"}, {2, "5.6.7.8"}}) {
    TraderLoginRecords row;
    row.timestamp = ts;
    row.backend_id = account->id;
    row.client_ip = ip;
    row.client_mac_address = "mac";
    row.client_app_id = "app";
    row.client_system_info = "YWJj";  // "abc"
    ASSERT_TRUE(db->Insert(row, &err)) << err;
  }
  ASSERT_TRUE(backend->UpdateBackendAccount(account, *account, &err, false));
  Pump();
  Pump();
  ASSERT_EQ(api->infos.size(), 1u);
  EXPECT_EQ(api->infos[0]->client_ip, "5.6.7.8");
  EXPECT_EQ(api->infos[0]->login_remark, "5.6.7.8|mac|app|");
  EXPECT_EQ(api->infos[0]->client_system_info, "abc");
  EXPECT_EQ(api->infos[0]->broker_id, "");
  backend->SubmitTraderSystemInfo(account, std::make_shared<UserSystemInfo>());
  backend->SubmitTraderSystemInfo(nullptr, nullptr);
  Pump();
  ASSERT_EQ(api->infos.size(), 2u);
  EXPECT_EQ(api->infos[1]->login_remark, "|||");

  // Login records of the trading client, deleted accounts included.
  ASSERT_TRUE(backend->DeleteBackendAccount(account, &err));
  heard.clear();
  auto tdb = api->GetNodeDb();
  for (auto status : {hwlib::future::SessionStatus::DISCONNECTED, hwlib::future::SessionStatus::LOGINED}) {
    tdb->ReplaceRecord<hwlib::future::LoginContent>(std::to_string(account->id),
                                                    [&](std::shared_ptr<hwlib::future::LoginContent> l) {
                                                      l->user_key = std::to_string(account->id);
                                                      l->session_status = status;
                                                    });
    tdb->ReplaceRecord<hwlib::future::LoginContent>("999", [&](std::shared_ptr<hwlib::future::LoginContent> l) {
      l->user_key = "999";
    });
    tdb->CommitTransaction();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"连接断开", "登录成功"}));
  backend->DeleteBackendAccountListener("k");
}

}  // namespace
}  // namespace lm
