// The admin API of a real lm_server, over its admin unix socket: the quick start of the README,
// the permission matrix of every route for every kind of caller, the login rules, the texts of
// the user and account routes on SQLite and PostgreSQL, secrets in logs, and the listener.
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "admin_api/admin_routes.h"
#include "admin_api/admin_token.h"
#include "admin_client.h"
#include "admin_server.h"
#include "db_tables/db_test_database.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One server with its admin API on a unix socket, on SQLite or on a database of the CTest cluster.
class AdminServer : public ServerUnderTest {
 public:
  explicit AdminServer(bool postgres = false, ConfigValues extra = {}) {
    ConfigValues values = {{"md_always_open", "true"},
                           {"islp_mode", "true"},
                           {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}};
    for (auto& [k, v] : extra) values[k] = v;
    Init(values, postgres, "lm_admin_test_");
  }
};

// ---- the README quick start, step by step ----

TEST(AdminQuickStart, LoginGroupTraderAndAFillThenDeletionRules) {
  AdminServer s;
  ASSERT_TRUE(s.Ready());
  AdminClient admin(s.admin_socket_);

  const std::string token = admin.Login("admin", kAdminPassword);
  ASSERT_FALSE(token.empty());
  AdminReply group = admin.Call("POST", "/v1/groups",
                                R"({"parent_group_id":1,"group_name":"模拟组","trade_mode":"SIM"})", token);
  ASSERT_EQ(group.status, 201) << group.body;
  const int64_t gid = group.DataInt("id");
  AdminReply trader = admin.Call(
      "POST", "/v1/accounts",
      R"({"account_name":"u1","password":"Front123","account_type":"FRONT","group_id":)" + std::to_string(gid) + "}",
      token);
  ASSERT_EQ(trader.status, 201) << trader.body;
  EXPECT_EQ(std::string(trader.json["data"]["password"].GetString()), "");

  WsClient client;
  ASSERT_TRUE(client.Open(s.trade_socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn("模拟组", "u1", "Front123", &told)) << told;
  client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
  ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;
  client.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"o1","exchange_id":"SHFE","instrument_id":"rb2301",)"
              R"("direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":4000,)"
              R"("volume_condition":"ANY","time_condition":"GFD"})");
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\""}, &told)) << told;

  // The account holds a position and money: it stays.
  const std::string u1 = "/v1/accounts/" + std::to_string(trader.DataInt("id"));
  AdminReply refused = admin.Call("DELETE", u1, "", token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Message(), "前端账户存在持仓, 不允许删除.");

  // A second account without money goes, and its open client session with it.
  AdminReply second = admin.Call(
      "POST", "/v1/accounts",
      R"({"account_name":"u2","password":"Front123","account_type":"FRONT","group_id":)" + std::to_string(gid) + "}",
      token);
  ASSERT_EQ(second.status, 201) << second.body;
  WsClient client2;
  ASSERT_TRUE(client2.Open(s.trade_socket_));
  std::string told2;
  ASSERT_TRUE(client2.LogIn("模拟组", "u2", "Front123", &told2)) << told2;
  AdminReply gone = admin.Call("DELETE", "/v1/accounts/" + std::to_string(second.DataInt("id")), "", token);
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) closed = !client2.Read().has_value();
  EXPECT_TRUE(closed);

  // Money left blocks a deletion, a debt as a credit would; less than a cent does not.
  struct Funds {
    std::string name, amount;
    int status;
  };
  const std::vector<Funds> funds = {{"u3", "0.01", 400}, {"u4", "0.009", 204}};
  for (const auto& f : funds) {
    AdminReply made = admin.Call("POST", "/v1/accounts",
                                 R"({"account_name":")" + f.name + R"(","password":"Front123","account_type":"FRONT",)"
                                 R"("group_id":)" + std::to_string(gid) + "}",
                                 token);
    ASSERT_EQ(made.status, 201) << made.body;
    WsClient c;
    ASSERT_TRUE(c.Open(s.trade_socket_));
    std::string seen;
    ASSERT_TRUE(c.LogIn("模拟组", f.name, "Front123", &seen)) << seen;
    c.Send(R"({"aid":"req_transfer","currency":"CNY","amount":)" + f.amount + "}");
    ASSERT_TRUE(c.PeekUntil({"\"deposit\":" + f.amount}, &seen)) << seen;
    AdminReply del = admin.Call("DELETE", "/v1/accounts/" + std::to_string(made.DataInt("id")), "", token);
    EXPECT_EQ(del.status, f.status) << f.name << " " << del.body;
    if (f.status == 400) {
      EXPECT_EQ(del.Message(), "前端账户资金账户余额大于0, 该账户无法删除");
    }
  }

  // Nothing secret in any log: passwords, the token, the key.
  std::ifstream key_file(s.dir_.Path() / "admin_token_key.pem");
  std::string key((std::istreambuf_iterator<char>(key_file)), {});
  const std::string key_line = key.substr(key.find('\n') + 1, 40);
  for (const auto& line : LogLines(s.dir_.Path())) {
    EXPECT_EQ(line.find(kAdminPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("Front123"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(key_line), std::string::npos) << line;
  }
}

// ---- the permission matrix: every route of the table, every kind of caller ----

std::string Hs256WithPublicKey(const std::string& public_pem, const std::string& payload) {
  const std::string input = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), public_pem.data(), static_cast<int>(public_pem.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return input + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), len));
}

TEST(AdminPermissions, EveryRouteForEveryCaller) {
  AdminServer s;
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.admin_socket_);
  const std::string admin = api.Login("admin", kAdminPassword);
  ASSERT_FALSE(admin.empty());
  auto make_group = [&](const std::string& name) {
    return api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":")" + name + R"(","trade_mode":"SIM"})",
                    admin).DataInt("id");
  };
  const int64_t g1 = make_group("g1");
  const int64_t g2 = make_group("g2");
  const int64_t group_admin_role = RoleId(api, admin, "组管理员");
  auto make_user = [&](const std::string& name, int64_t group) {
    AdminReply r = api.Call("POST", "/v1/users",
                            R"({"user_name":")" + name + R"(","password":"Passw0rd!","group_id":)" +
                                std::to_string(group) + R"(,"role_id":)" + std::to_string(group_admin_role) + "}",
                            admin);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.DataInt("id");
  };
  const int64_t ga1 = make_user("ga1", g1);
  make_user("ga2", g2);
  AdminReply t1 = api.Call("POST", "/v1/accounts",
                           R"({"account_name":"t1","password":"Passw0rd!","account_type":"FRONT","group_id":)" +
                               std::to_string(g1) + "}",
                           admin);
  ASSERT_EQ(t1.status, 201) << t1.body;

  // Forged and broken tokens.
  std::ifstream pub_in(s.dir_.Path() / "admin_token_pub.pem");
  const std::string public_pem((std::istreambuf_iterator<char>(pub_in)), {});
  std::string err;
  auto own_keys = TokenKeys::Load((s.dir_.Path() / "admin_token_key.pem").string(),
                                  (s.dir_.Path() / "admin_token_pub.pem").string(), &err);
  ASSERT_TRUE(own_keys) << err;
  const fs::path other_dir = s.dir_.Path() / "other";
  fs::create_directories(other_dir);
  ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
                         (other_dir / "k.pem").string() + "' 2>/dev/null && openssl pkey -in '" +
                         (other_dir / "k.pem").string() + "' -pubout -out '" + (other_dir / "p.pem").string() + "'")
                            .c_str()),
            0);
  fs::permissions(other_dir / "k.pem", fs::perms::owner_read | fs::perms::owner_write);
  auto other_keys = TokenKeys::Load((other_dir / "k.pem").string(), (other_dir / "p.pem").string(), &err);
  ASSERT_TRUE(other_keys) << err;
  TokenClaims claims;
  claims.iat = NowSeconds();
  claims.exp = claims.iat + 3600;
  claims.user_name = "admin";
  std::string other_signed, expired, tampered;
  other_keys->Sign(claims, &other_signed, &err);
  TokenClaims old = claims;
  old.iat -= 7200;
  old.exp = claims.iat - 10;
  own_keys->Sign(old, &expired, &err);
  const std::string payload = R"({"iat":)" + std::to_string(claims.iat) + R"(,"exp":)" + std::to_string(claims.exp) +
                              R"(,"id":1,"user_name":"admin","descendant_group_id":[1]})";
  const std::string none_token = Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + Base64UrlEncode(payload) + ".";
  // ga1's real token with its payload swapped for one naming admin.
  const std::string ga1_token = api.Login("ga1", "Passw0rd!");
  tampered = ga1_token.substr(0, ga1_token.find('.') + 1) + Base64UrlEncode(payload) +
             ga1_token.substr(ga1_token.rfind('.'));

  struct Caller {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user;  // empty: the token is refused
    std::string refusal;
  };
  auto bearer = [](const std::string& t) { return std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + t}}; };
  const std::vector<Caller> callers = {
      {"no header", {}, "", "认证失败"},
      {"basic", {{"Authorization", "Basic YWRtaW46eA=="}}, "", "认证失败"},
      {"alg none", bearer(none_token), "", "认证失败"},
      {"hs256 with the public key", bearer(Hs256WithPublicKey(public_pem, payload)), "", "认证失败"},
      {"other rsa key", bearer(other_signed), "", "认证失败"},
      {"tampered", bearer(tampered), "", "认证失败"},
      {"expired", bearer(expired), "", "token expired"},
      {"trader role", bearer(api.Login("t1", "Passw0rd!")), "t1", ""},
      {"sibling group admin", bearer(api.Login("ga2", "Passw0rd!")), "ga2", ""},
      {"group admin", bearer(ga1_token), "ga1", ""},
      {"system admin", bearer(admin), "admin", ""},
  };
  const int64_t trader_mask = 0x100;
  const int64_t admin_mask = 0xFFFF0110;  // the group administrators' role
  for (const AdminRoute& route : AdminRoutes()) {
    if (route.mask == kNoToken) continue;
    // Ids name g1's objects (a PUT meets the scope check first) or, for deletions, nothing.
    std::string target = route.pattern;
    const bool is_delete = std::string(route.method) == "DELETE";
    const std::string id = is_delete ? "999999" : (target.find("/users/") != std::string::npos ? std::to_string(ga1)
                                                   : target.find("/accounts/") != std::string::npos
                                                       ? std::to_string(t1.DataInt("id"))
                                                       : std::to_string(g1));
    target = std::regex_replace(target, std::regex(R"(:[a-z_]+\(\\d\{1,18\}\))"), id);
    target = std::regex_replace(target, std::regex(R"(:[a-z_]+)"), "x");
    for (const Caller& c : callers) {
      hwlib::http_test::Client client(s.admin_socket_);
      auto r = client.Send(route.method, target, std::string(route.method) == "GET" ? "" : "not json", c.headers);
      rapidjson::Document doc;
      doc.Parse(r.body.c_str());
      const std::string message = doc.IsObject() && doc.HasMember("message") ? doc["message"].GetString() : "";
      const std::string where = std::string(route.method) + " " + target + " as " + c.name;
      if (c.user.empty()) {
        EXPECT_EQ(r.status, 403) << where;
        EXPECT_EQ(message, c.refusal) << where;
        continue;
      }
      const int64_t held = c.user == "t1" ? trader_mask : c.user == "admin" ? 0xFFFFFFFF : admin_mask;
      auto ends_with = [&](const char* tail) {
        const std::string t(tail);
        return target.size() >= t.size() && target.compare(target.size() - t.size(), t.size(), t) == 0;
      };
      const bool is_get = std::string(route.method) == "GET";
      // Routes whose handler checks the target's scope before the body, for g2's administrator
      // only: a group's rates and transfer list, and the orders of g1's account.
      const bool scope_before_body =
          c.user == "ga2" && ((is_get && (ends_with("/rate") || ends_with("/transfer"))) ||
                              (std::string(route.method) == "POST" && target.find("/orders") != std::string::npos));
      // The server-wide settings also need a caller of the root group.
      if ((route.mask & held) != route.mask || (route.root_group && c.user != "admin")) {
        EXPECT_EQ(r.status, 403) << where;
        EXPECT_EQ(message, "用户" + c.user + "无该操作权限") << where;
      } else if (scope_before_body) {
        EXPECT_EQ(r.status, 403) << where << " " << r.body;
        EXPECT_TRUE(message.rfind("无权限", 0) == 0 || message.rfind("用户无", 0) == 0) << where << " " << message;
      } else if ((c.user == "ga2" || c.user == "t1") &&
                 ((std::string(route.method) == "PUT" && target.find("/server") == std::string::npos &&
                   target.find("/dataviews/") == std::string::npos) ||  // the account kind is checked first
                  // a group's trade mode and risk rules: its scope comes before the body
                  (!is_delete && (target.find("/trade-mode") != std::string::npos ||
                                  target.find("/risk-control-rule") != std::string::npos)))) {
        EXPECT_EQ(r.status, 403) << where << " " << r.body;
        EXPECT_EQ(message.rfind("无权限", 0), 0u) << where << " " << message;
      } else {
        EXPECT_NE(r.status, 403) << where << " " << r.body;
      }
      // Every reply carries exactly these fields besides length and connection.
      std::vector<std::string> names;
      for (const auto& [k, v] : r.headers) {
        if (k != "Connection" && k != "Content-Length") names.push_back(k);
      }
      EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type"})) << where;
    }
  }
}

// ---- login ----

TEST(AdminLogin, RefusalOrderLifetimeAndLockOut) {
  AdminServer s;
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.admin_socket_);
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not json", 400, "参数错误:请求参数 body param 格式非法."},
      {R"({"user_name":"admin","password":"x","expires_second":"60"})", 400, "参数错误:请求参数 body param 格式非法."},
      {R"({"user_name":"admin","password":"x","expires_second":NaN})", 400, "参数错误:请求参数 body param 格式非法."},
      {R"({"user_name":"admin","password":""})", 400, "参数错误:用户名密码不允许为空"},
      {R"({"user_name":"nobody","password":"x"})", 401, "用户不存在或用户名密码不正确"},
      {R"({"user_name":"admin","password":"wrong"})", 401, "用户不存在或用户名密码不正确"},
  };
  for (const auto& c : cases) {
    AdminReply r = api.Call("POST", "/v1/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
  }
  auto claims_of = [](const std::string& token) {
    std::string payload;
    Base64UrlDecode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1), &payload);
    rapidjson::Document d;
    d.Parse(payload.c_str());
    return d["exp"].GetInt64() - d["iat"].GetInt64();
  };
  AdminReply login;
  const std::string token = api.Login("admin", kAdminPassword, &login);
  ASSERT_FALSE(token.empty()) << login.body;
  EXPECT_EQ(claims_of(token), 86400);
  AdminReply longer = api.Call("POST", "/v1/login", R"({"user_name":"admin","password":")" + std::string(kAdminPassword) +
                                                        R"(","expires_second":99999999})");
  EXPECT_EQ(claims_of(longer.json["token"].GetString()), 604800);  // clamped
  AdminReply zero = api.Call("POST", "/v1/login", R"({"user_name":"admin","password":")" + std::string(kAdminPassword) +
                                                      R"(","expires_second":0})");
  AdminReply expired = api.Call("GET", "/v1/user-profile", "", zero.json["token"].GetString());
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.Message(), "token expired");

  // Bearer in any case; a password change ends the tokens issued before it.
  for (const char* scheme : {"Bearer ", "BEARER ", "bearer "}) {
    hwlib::http_test::Client c(s.admin_socket_);
    EXPECT_EQ(c.Send("GET", "/v1/user-profile", "", {{"Authorization", scheme + token}}).status, 200) << scheme;
  }
  AdminReply profile = api.Call("GET", "/v1/user-profile", "", token);
  const int64_t admin_id = profile.DataInt("id");
  AdminReply changed = api.Call("PUT", "/v1/users/" + std::to_string(admin_id) + "/password",
                                R"({"password":"N3w-secret-pw"})", token);
  EXPECT_EQ(changed.status, 200) << changed.body;
  AdminReply stale = api.Call("GET", "/v1/user-profile", "", token);
  EXPECT_EQ(stale.status, 403);
  EXPECT_EQ(stale.Message(), "用户认证已过期, 请重新登录");
  const std::string fresh = api.Login("admin", "N3w-secret-pw");
  EXPECT_FALSE(fresh.empty());

  // Five failures in a row lock the name, the right password included, unrecorded.
  for (int i = 0; i < 5; ++i) api.Call("POST", "/v1/login", R"({"user_name":"admin","password":"bad"})");
  AdminReply locked;
  api.Login("admin", "N3w-secret-pw", &locked);
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.Message(), "连续登录失败次数超过5次, 请30分钟后重新尝试");
  EXPECT_EQ(api.Call("GET", "/v1/user-profile", "", fresh).status, 200);
}

// ---- tokens end with the credentials they were issued for ----

// A database of the version before credential epochs: its "User" table lacks the column.
class OlderDatabase : public AdminServer {
 public:
  explicit OlderDatabase(bool postgres) : AdminServer(postgres) {}
  bool Prepare(std::string* err) override {
    auto db = Db(err);
    if (!db) return false;
    return db->pg ? db->pg->ExecuteSql(R"(ALTER TABLE "User" DROP COLUMN "credential_epoch")", err)
                  : db->sqlite->ExecuteSql("ALTER TABLE [User] DROP COLUMN [credential_epoch]", err);
  }
};

class AdminTokens : public ::testing::TestWithParam<bool> {};

TEST_P(AdminTokens, RefusedAfterDeletionRecreationOrPasswordReset) {
  OlderDatabase s(GetParam());
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.admin_socket_);
  const std::string admin = api.Login("admin", kAdminPassword);
  ASSERT_FALSE(admin.empty());
  const std::string g1 = std::to_string(
      api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"g1","trade_mode":"SIM"})", admin).DataInt("id"));
  const std::string role = std::to_string(RoleId(api, admin, "组管理员"));
  auto add_op = [&](const std::string& password) {
    return api.Call("POST", "/v1/users",
                    R"({"user_name":"op","password":")" + password + R"(","group_id":)" + g1 + R"(,"role_id":)" + role + "}",
                    admin);
  };
  const std::string expired = "用户认证已过期, 请重新登录";
  // Each route kind: mask 0 and a mask the role holds.
  auto refused = [&](const std::string& token, const std::string& message) {
    for (const char* target : {"/v1/user-profile", "/v1/users"}) {
      AdminReply r = api.Call("GET", target, "", token);
      EXPECT_EQ(r.status, 403) << target << " " << r.body;
      EXPECT_EQ(r.Message(), message) << target;
    }
  };

  AdminReply made = add_op("Passw0rd!");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string op_id = std::to_string(made.DataInt("id"));
  const std::string first = api.Login("op", "Passw0rd!");
  EXPECT_EQ(api.Call("GET", "/v1/users", "", first).status, 200);

  // Deleted: the name finds nobody. Taken again by someone else: the earlier token stays refused.
  EXPECT_EQ(api.Call("DELETE", "/v1/users/" + op_id, "", admin).status, 204);
  EXPECT_EQ(api.Call("GET", "/v1/user-profile", "", first).status, 403);
  AdminReply again = add_op("Other-pw-1");
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(std::to_string(again.DataInt("id")), op_id);  // the row comes back under its id
  refused(first, expired);

  // A password reset, by an administrator, ends the tokens issued before it.
  const std::string second = api.Login("op", "Other-pw-1");
  EXPECT_EQ(api.Call("GET", "/v1/users", "", second).status, 200);
  EXPECT_EQ(api.Call("PUT", "/v1/users/" + op_id + "/password", R"({"password":"Third-pw-1"})", admin).status, 200);
  refused(second, expired);
  const std::string third = api.Login("op", "Third-pw-1");
  EXPECT_EQ(api.Call("GET", "/v1/users", "", third).status, 200);

  // A trading account's login, after its account password was reset.
  AdminReply account = api.Call(
      "POST", "/v1/accounts", R"({"account_name":"t1","password":"Passw0rd!","account_type":"FRONT","group_id":)" + g1 + "}",
      admin);
  ASSERT_EQ(account.status, 201) << account.body;
  const std::string t1 = api.Login("t1", "Passw0rd!");
  EXPECT_EQ(api.Call("GET", "/v1/user-profile", "", t1).status, 200);
  EXPECT_EQ(api.Call("PUT", "/v1/accounts/" + std::to_string(account.DataInt("id")) + "/password",
                     R"({"password":"N3w-pw-12"})", admin).status, 200);
  EXPECT_EQ(api.Call("GET", "/v1/user-profile", "", t1).Message(), expired);

  // The epochs are stored: after a restart the current tokens pass and the old ones stay refused.
  std::string out;
  ASSERT_EQ(s.Stop(&out), 0) << out;
  ASSERT_TRUE(s.Start()) << s.server_->Output();
  EXPECT_EQ(api.Call("GET", "/v1/users", "", third).status, 200);
  EXPECT_EQ(api.Call("GET", "/v1/user-profile", "", admin).status, 200);
  refused(second, expired);
}

INSTANTIATE_TEST_SUITE_P(Databases, AdminTokens, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

// ---- the user and account routes: their texts, on both databases ----

class AdminRoutesTexts : public ::testing::TestWithParam<bool> {};

TEST_P(AdminRoutesTexts, UsersGroupsRolesAndAccounts) {
  AdminServer s(GetParam());
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.admin_socket_);
  const std::string admin = api.Login("admin", kAdminPassword);
  const int64_t group_admin_role = RoleId(api, admin, "组管理员");
  const int64_t admin_role = RoleId(api, admin, "系统管理员");
  const int64_t watcher_role = RoleId(api, admin, "观察员");
  auto id_of = [](const AdminReply& r) { return std::to_string(r.DataInt("id")); };
  const std::string g1 = id_of(api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"g1","trade_mode":"SIM"})", admin));
  const std::string g2 = id_of(api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"g2","trade_mode":"SIM"})", admin));
  const std::string real = id_of(api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"real","trade_mode":"REAL"})", admin));
  const std::string none = id_of(api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"none"})", admin));
  auto user_body = [](const std::string& name, const std::string& group, int64_t role) {
    return R"({"user_name":")" + name + R"(","password":"Passw0rd!","group_id":)" + group + R"(,"role_id":)" +
           std::to_string(role) + "}";
  };
  const std::string ga1 = id_of(api.Call("POST", "/v1/users", user_body("ga1", g1, group_admin_role), admin));
  const std::string w1 = id_of(api.Call("POST", "/v1/users", user_body("w1", g1, watcher_role), admin));
  const std::string top = id_of(api.Call("POST", "/v1/users", user_body("top", g1, admin_role), admin));
  const std::string ga1_token = api.Login("ga1", "Passw0rd!");
  const std::string f1 = id_of(api.Call(
      "POST", "/v1/accounts", R"({"account_name":"f1","password":"Passw0rd!","account_type":"FRONT","group_id":)" + g1 + "}",
      admin));
  // The trader role is listed nowhere; an account's own login shows it.
  AdminReply trader_profile = api.Call("GET", "/v1/user-profile", "", api.Login("f1", "Passw0rd!"));
  ASSERT_TRUE(trader_profile.json["data"]["role"].IsObject()) << trader_profile.body;
  const int64_t trader_role = trader_profile.json["data"]["role"]["id"].GetInt64();

  struct Case {
    const char* who;  // "admin" or "ga1"
    std::string method, target, body;
    int status;
    std::string message;  // "" : not checked
  };
  const std::vector<Case> cases = {
      {"admin", "POST", "/v1/roles", R"({"name":""})", 400, "参数错误:角色名不允许为空"},
      {"ga1", "POST", "/v1/roles", R"({"name":"big","permission":4294967295})", 400, "不允许创建比操作者权限更高的角色"},
      {"admin", "POST", "/v1/roles", R"({"name":"观察员"})", 400, "角色名观察员已经存在"},
      {"ga1", "POST", "/v1/groups", R"({"parent_group_id":)" + g2 + R"(,"group_name":"x"})", 403, "无权限操作目标用户组(" + g2 + ")"},
      {"ga1", "POST", "/v1/groups", R"({"group_name":"x"})", 403, "无权限操作目标用户组(-1)"},
      {"admin", "POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"g1"})", 400, "组名g1已经存在"},
      {"admin", "PUT", "/v1/groups/424242/name", "not json", 404, "参数错误:目标用户组(424242)不存在"},
      {"ga1", "PUT", "/v1/groups/" + g2 + "/name", R"({"group_name":"y"})", 403, "无权限修改目标用户组(" + g2 + ")别名"},
      {"admin", "PUT", "/v1/groups/" + g2 + "/name", R"({"group_name":""})", 400, "参数错误:用户组名不能为空"},
      {"ga1", "DELETE", "/v1/groups/" + g1, "", 403, "无权限删除目标用户组(" + g1 + ")"},
      {"admin", "DELETE", "/v1/groups/" + g1, "", 400, "只允许删除空组"},
      {"admin", "POST", "/v1/users", user_body("", g1, watcher_role), 400, "参数错误:用户创建失败, 用户名和密码不允许为空"},
      {"admin", "POST", "/v1/users", user_body("u", "424242", watcher_role), 404, "参数错误:用户创建失败, 用户所在组(424242)不存在"},
      {"ga1", "POST", "/v1/users", user_body("u", g2, watcher_role), 403, "无权限操作目标用户组(" + g2 + ")"},
      {"admin", "POST", "/v1/users", user_body("u", g1, 424242), 400, "参数错误:目标角色(424242)不存在"},
      {"admin", "POST", "/v1/users", user_body("u", g1, trader_role), 400, "接口错误:交易账户不可通过用户接口构建"},
      {"ga1", "POST", "/v1/users", user_body("u", g1, admin_role), 400, "不允许创建比操作者权限更高的用户"},
      {"admin", "POST", "/v1/users", R"({"user_name":"short","password":"a1"})", 400, "密码长度最少为8位"},
      {"admin", "PUT", "/v1/users/424242/alias", R"({"alias_name":"a"})", 404, "参数错误:目标用户(424242)不存在"},
      // A group administrator neither resets a system administrator's password nor deletes one.
      {"ga1", "PUT", "/v1/users/" + top + "/password", R"({"password":"Takeover1!"})", 403, "无权限修改目标用户(" + top + ")密码"},
      {"ga1", "DELETE", "/v1/users/" + top, "", 403, "无权限删除目标用户(" + top + ")"},
      {"ga1", "DELETE", "/v1/users/" + ga1, "", 403, "无权限删除目标用户(" + ga1 + ")"},
      {"ga1", "PUT", "/v1/users/" + w1 + "/role", R"({"role_id":)" + std::to_string(trader_role) + "}", 404, "参数错误:用户不可更改为交易账户"},
      {"ga1", "PUT", "/v1/users/" + w1 + "/group", R"({"group_id":)" + g2 + "}", 403, "无权限操作目标用户组(" + g2 + ")"},
      {"ga1", "PUT", "/v1/users/" + w1 + "/password", R"({"password":""})", 400, "参数错误:用户密码不允许为空"},
      {"ga1", "PUT", "/v1/users/" + w1 + "/alias", R"({"alias_name":"watcher"})", 200, ""},
      {"ga1", "PUT", "/v1/accounts/" + f1 + "/server", R"({"server_id":1})", 404, "参数错误:目标账户(" + f1 + ")不是后端账户"},
      {"admin", "PUT", "/v1/accounts/424242/alias", R"({"alias_name":"a"})", 404, "参数错误:目标账户(424242)不存在"},
      {"ga1", "PUT", "/v1/accounts/" + f1 + "/password", R"({"password":""})", 400, "参数错误:账户密码不允许为空"},
      {"ga1", "PUT", "/v1/accounts/" + f1 + "/group", R"({"group_id":)" + g2 + "}", 403, "无权限操作目标用户组(" + g2 + ")"},
      {"admin", "PUT", "/v1/accounts/" + f1 + "/group", R"({"group_id":)" + real + "}", 400, "账户不可跨交易模式调整组"},
      {"admin", "PUT", "/v1/accounts/" + f1 + "/group", R"({"group_id":)" + g2 + "}", 200, ""},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"","password":"x","account_type":"FRONT"})", 400, "参数错误:账户创建失败, 账户名密码不允许为空"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"x"})", 400, "参数错误:账户创建失败,  账户类型不允许为空"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"x","account_type":"backend"})", 400, "参数错误:账户创建失败, 账户类型格式错误"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"Passw0rd!","account_type":"FRONT","group_id":-7})", 400, "参数错误:账户创建失败, 账户所在组(-7)不存在"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"Passw0rd!","account_type":"FRONT","group_id":)" + real + "}", 400, "直通模式下组内不支持添加前端账户"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"Passw0rd!","account_type":"FRONT","group_id":)" + none + "}", 400, "该交易模式下组内不支持添加前端账户"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"Passw0rd!","account_type":"BACKEND","group_id":)" + real + "}", 400, "参数错误:后端服务器信息不允许为空"},
      {"admin", "POST", "/v1/accounts", R"({"account_name":"a","password":"Passw0rd!","account_type":"BACKEND","server_id":424242})", 400, "参数错误:服务器不存在"},
      {"admin", "DELETE", "/v1/accounts/424242", "", 404, "参数错误:目标账户(424242)不存在"},
      {"ga1", "DELETE", "/v1/accounts/" + f1, "", 403, "无权限删除目标账户(" + f1 + ")"},
      {"admin", "DELETE", "/v1/accounts/" + f1, "", 204, ""},
  };
  for (const Case& c : cases) {
    AdminReply r = api.Call(c.method, c.target, c.body, std::string(c.who) == "admin" ? admin : ga1_token);
    const std::string where = std::string(c.who) + " " + c.method + " " + c.target + " " + c.body;
    EXPECT_EQ(r.status, c.status) << where << " -> " << r.body;
    if (!c.message.empty()) {
      EXPECT_EQ(r.Message(), c.message) << where;
    }
  }
  // Lists stay within the caller's part of the tree and never show trader users.
  AdminReply groups = api.Call("GET", "/v1/groups", "", ga1_token);
  ASSERT_EQ(groups.json["datas"].Size(), 1u) << groups.body;
  AdminReply users = api.Call("GET", "/v1/users", "", admin);
  EXPECT_EQ(users.body.find("\"t1\""), std::string::npos);
  EXPECT_NE(users.body.find("\"w1\""), std::string::npos);
  AdminReply roles = api.Call("GET", "/v1/roles", "", ga1_token);
  EXPECT_EQ(roles.body.find("交易员"), std::string::npos) << roles.body;
}

INSTANTIATE_TEST_SUITE_P(Databases, AdminRoutesTexts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

// ---- the listener and the keys ----

TEST(AdminListener, BodiesSocketModeAndStartRefusals) {
  {
    AdminServer s;
    ASSERT_TRUE(s.Ready());
    struct stat st {};
    ASSERT_EQ(lstat(s.admin_socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AdminClient api(s.admin_socket_);
    AdminReply big = api.Call("POST", "/v1/login", std::string(2u << 20, ' '));
    EXPECT_EQ(big.status, 413);
    EXPECT_FALSE(api.Login("admin", kAdminPassword).empty());
    AdminReply missing = api.Call("OPTIONS", "/v1/login");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":-1,"message":"Not found"})");
    EXPECT_EQ(api.Call("GET", "/a..b.css").status, 403);
    EXPECT_EQ(api.Call("GET", "/v1/direct-messages/a.b/messages").status, 404);
    EXPECT_EQ(api.Call("POST", "/V1/LOGIN/", "{}").Message(), "参数错误:用户名密码不允许为空");
  }
  struct Refusal {
    std::string name;
    ConfigValues values;
    std::string says;
  };
  const std::vector<Refusal> refusals = {
      {"host name", {{"admin_unix_socket_path", Quoted("")}, {"admin_ip", Quoted("example.com")}}, "not an IP address"},
      {"missing key", {{"admin_token_private_key_file", Quoted("/nonexistent/key.pem")}}, "cannot read"},
  };
  for (const auto& r : refusals) {
    AdminServer s(false, r.values);
    ASSERT_EQ(s.init_.exit_code, 0) << s.init_.out;
    RunResult run = RunServer({"--config", s.config_.string()}, s.dir_.Path());
    EXPECT_EQ(run.exit_code, 1) << r.name << run.out;
    EXPECT_NE(run.out.find(r.says), std::string::npos) << r.name << run.out;
  }
  {
    AdminServer s;
    fs::permissions(s.dir_.Path() / "admin_token_key.pem", fs::perms::owner_read | fs::perms::owner_write |
                                                              fs::perms::group_read | fs::perms::others_read);
    RunResult run = RunServer({"--config", s.config_.string()}, s.dir_.Path());
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("readable by group or others"), std::string::npos) << run.out;
  }
  {
    // TCP with port 0: the chosen address is printed.
    AdminServer s(false, {{"admin_unix_socket_path", Quoted("")}});
    ASSERT_TRUE(s.Start()) << s.server_->Output();
    std::smatch m;
    const std::string out = s.server_->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(admin api listening on 127\.0\.0\.1:(\d+))"))) << out;
    hwlib::http_test::Client c("127.0.0.1", static_cast<unsigned short>(std::stoi(m[1])));
    EXPECT_EQ(c.Send("GET", "/").status, 302);
  }
}

}  // namespace
}  // namespace lm::server_test
