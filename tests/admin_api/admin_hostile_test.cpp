// Hostile callers of a real lm_server's admin API, over its admin unix socket: requests that
// must be answered before their body is read, bodies that are not the JSON the routes read,
// names that are not names, money that stops being a number, the bound of the bodies all
// connections hold, and a request log that no body can forge or read secrets from.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "admin_client.h"
#include "admin_server.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

constexpr char kBadBody[] = "参数错误:请求参数 body param 格式非法.";
constexpr char kFundsNotFinite[] = "出入金后资金超出有效范围";

// A SIM group "模拟组" with the trading account t1, uploads bounded to 4 MiB and the bodies of
// all connections to 4 MiB.
class HostileServer : public ServerUnderTest {
 public:
  HostileServer() {
    Init({{"md_always_open", "true"},
          {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))},
          {"upload_dir", Quoted((dir_.Path() / "upload").string())},
          {"upload_max_bytes", std::to_string(4u << 20)},
          {"admin_bodies_in_flight_bytes", std::to_string(4u << 20)}});
  }

  ::testing::AssertionResult Setup() {
    if (auto ready = Ready(); !ready) return ready;
    api = std::make_unique<AdminClient>(socket());
    admin = api->Login("admin", kAdminPassword);
    AdminReply group = api->Call("POST", "/v1/groups",
                                 R"({"parent_group_id":1,"group_name":"模拟组","trade_mode":"SIM"})", admin);
    gid = std::to_string(group.DataInt("id"));
    AdminReply account = api->Call(
        "POST", "/v1/accounts",
        R"({"account_name":"t1","password":"Front123","account_type":"FRONT","group_id":)" + gid + "}", admin);
    t1 = std::to_string(account.DataInt("id"));
    t1_token = api->Login("t1", "Front123");
    if (admin.empty() || group.status != 201 || account.status != 201 || t1_token.empty()) {
      return ::testing::AssertionFailure() << group.body << account.body;
    }
    return ::testing::AssertionSuccess();
  }

  // Lines of the log holding every one of texts, once one does (the log is written behind the
  // server's work) or after a minute.
  std::vector<std::string> Logged(const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    for (int round = 0; round < 600 && found.empty(); ++round) {
      if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const std::string& line : LogLines(dir_.Path())) {
        bool all = true;
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) found.push_back(line);
      }
    }
    return found;
  }

  std::unique_ptr<AdminClient> api;
  std::string admin, gid, t1, t1_token;
};

// The head of an upload from a caller with the given Authorization value ("" none).
std::string UploadHead(const std::string& authorization, const std::string& length_field) {
  std::string head = "POST /v1/settlement-upload HTTP/1.1\r\nHost: x\r\n"
                     "Content-Type: multipart/form-data; boundary=b\r\n" + length_field + "\r\n";
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  return head + "\r\n";
}

std::string Json(const std::string& key, const std::string& raw_value) {
  return "{\"" + key + "\":" + raw_value + "}";
}

TEST(AdminHostileRequests, EachGetsItsAnswer) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  AdminClient& api = *s.api;
  const std::string deposit = "/v1/accounts/" + s.t1 + "/transfer";
  ASSERT_EQ(api.Call("POST", deposit, R"({"amount":1.7e308,"type":"DEPOSIT"})", s.admin).status, 200);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[";
  const std::string groups = "/v1/groups";

  struct Case {
    std::string name;
    std::string head;  // a raw head whose body is never sent; empty: a whole request below
    std::string method, target, body, token;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Refused on the head: nothing of the body is waited for, read or held.
      {"tokenless upload announcing the whole limit", UploadHead("", "Content-Length: 4194304"), "", "", "", "", 403,
       "认证失败"},
      {"forged token, chunked upload", UploadHead("Bearer a.b.c", "Transfer-Encoding: chunked"), "", "", "", "", 403,
       "认证失败"},
      {"a trading account's token on the upload route", UploadHead("Bearer " + s.t1_token, "Content-Length: 4194304"),
       "", "", "", "", 403, "用户t1无该操作权限"},
      {"a trading account's head on a server-wide route",
       "POST /v1/mock-quote HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nAuthorization: Bearer " + s.t1_token +
           "\r\n\r\n",
       "", "", "", "", 403, "用户t1无该操作权限"},
      {"tokenless upload sent whole", "", "POST", "/v1/localsim-trader-snap-upload", std::string(3u << 20, 'z'), "",
       403, "认证失败"},
      // Bodies that are not JSON as the routes read it.
      {"JSON body of 2 MiB", "", "POST", groups, Json("group_name", "\"" + std::string(2u << 20, 'g') + "\""),
       s.admin, 413, ""},
      {"zero byte after the object", "", "POST", groups,
       std::string(R"({"parent_group_id":1,"group_name":"nul"})") + '\0' + "tail", s.admin, 400, kBadBody},
      {"lone surrogate in a group name", "", "POST", groups, R"({"parent_group_id":1,"group_name":"g\udc80"})",
       s.admin, 400, kBadBody},
      {"raw bytes that are not UTF-8 in a user name", "", "POST", "/v1/users",
       "{\"user_name\":\"u\xED\xB2\x80\",\"password\":\"Passw0rd!\",\"group_id\":1,\"role_id\":1}", s.admin, 400,
       kBadBody},
      {"nesting 100000 deep", "", "POST", groups, Json("group_name", deep), s.admin, 400, kBadBody},
      {"text after the object", "", "POST", groups, R"({"parent_group_id":1,"group_name":"a"} {})", s.admin, 400,
       kBadBody},
      {"a number beyond the double range", "", "POST", deposit, R"({"amount":7e308,"type":"DEPOSIT"})", s.admin, 400,
       kBadBody},
      // Names that are not names.
      {"escaped zero byte in a group name", "", "POST", groups, R"({"parent_group_id":1,"group_name":"a\u0000b"})",
       s.admin, 400, kBadBody},
      {"line break in an account name", "", "POST", "/v1/accounts",
       R"({"account_name":"a\nb","password":"Front123","account_type":"FRONT","group_id":)" + s.gid + "}", s.admin,
       400, "账户名含有非法字符"},
      {"group name of 900 KB", "", "POST", groups,
       R"({"parent_group_id":1,"group_name":")" + std::string(900u << 10, 'g') + "\"}", s.admin, 400,
       "用户组名称过长(最多64个字符)"},
      // Money that would stop being a number.
      {"a second deposit of 1.7e308", "", "POST", deposit, R"({"amount":1.7e308,"type":"DEPOSIT"})", s.admin, 400,
       kFundsNotFinite},
  };
  for (const Case& c : cases) {
    hwlib::http_test::Client client(s.socket());
    hwlib::http_test::Reply r;
    if (!c.head.empty()) {
      ASSERT_TRUE(client.WriteRaw(c.head)) << c.name;
      r = client.ReadReply();
    } else {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!c.token.empty()) headers.emplace_back("Authorization", "Bearer " + c.token);
      r = client.Send(c.method, c.target, c.body, headers);
    }
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    if (c.message.empty()) continue;
    rapidjson::Document doc;
    doc.Parse(r.body.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("message")) << c.name << ": " << r.body.substr(0, 200);
    EXPECT_EQ(std::string(doc["message"].GetString()), c.message) << c.name;
  }
  // Nothing of the refused bodies was stored.
  const AdminReply list = api.Call("GET", "/v1/groups", "", s.admin);
  EXPECT_EQ(list.json["datas"].Size(), 2u) << list.body;
  EXPECT_EQ(api.Call("GET", "/v1/groups/" + s.gid + "/transfer", "", s.admin).json["datas"].Size(), 1u);
}

// One table of names that are not names, at every route that gives one; beside them the longest
// name, taken.
TEST(AdminHostileNames, RefusedAtEveryRouteThatNamesSomething) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  AdminClient& api = *s.api;
  const AdminReply rule = api.Call("POST", "/v1/groups/" + s.gid + "/risk-control-rule",
                                   R"({"name":"r","expression":"1","check_time":"INSERT"})", s.admin);
  ASSERT_EQ(rule.status, 200) << rule.body;
  const AdminReply user = api.Call("POST", "/v1/users",
                                   R"({"user_name":"w","password":"Passw0rd!","group_id":)" + s.gid + ",\"role_id\":1}",
                                   s.admin);
  ASSERT_EQ(user.status, 201) << user.body;

  std::string longest;  // 64 characters, 192 bytes
  for (int i = 0; i < 62; ++i) longest += "名";
  std::string too_long;
  for (int i = 0; i < 65; ++i) too_long += "名";
  const std::string refused = "含有非法字符";
  const std::string bounded = "过长(最多64个字符)";
  struct Name {
    const char* name;
    std::string json;    // the JSON string as sent
    std::string answer;  // the tail of the refusal after the field's label, or the whole text
  };
  const std::vector<Name> names = {
      {"escaped zero byte", R"("a\u0000b")", kBadBody},
      {"zero byte at the end", R"("ab\u0000")", kBadBody},
      {"line feed", R"("a\nb")", refused},
      {"carriage return", R"("a\rb")", refused},
      {"tab", R"("a\tb")", refused},
      {"escape", R"("a\u001b[31mb")", refused},
      {"delete", R"("a\u007fb")", refused},
      {"next line (C1)", R"("a\u0085b")", refused},
      {"65 letters", "\"" + std::string(65, 'n') + "\"", bounded},
      {"65 Chinese characters", "\"" + too_long + "\"", bounded},
      {"lone surrogate", R"("a\ud800")", kBadBody},
      {"bytes that are not UTF-8", "\"a\xC0\xAF\"", kBadBody},
  };
  struct Route {
    const char* name;
    std::string method, target;
    std::string before, after;  // the body around the name's JSON string
    std::string label;          // what the refusal calls the field
    int created;                // the status of a good name
  };
  const std::string rules = "/v1/groups/" + s.gid + "/risk-control-rule";
  const std::vector<Route> routes = {
      {"new group", "POST", "/v1/groups", R"({"parent_group_id":1,"trade_mode":"SIM","group_name":)", "}",
       "用户组名称", 201},
      {"renamed group", "PUT", "/v1/groups/" + s.gid + "/name", R"({"group_name":)", "}", "用户组名称", 200},
      {"new user", "POST", "/v1/users", R"({"password":"Passw0rd!","role_id":1,"group_id":)" + s.gid + R"(,"user_name":)",
       "}", "用户名", 201},
      {"user alias", "PUT", "/v1/users/" + std::to_string(user.DataInt("id")) + "/alias", R"({"alias_name":)", "}",
       "别名", 200},
      {"new account", "POST", "/v1/accounts",
       R"({"password":"Front123","account_type":"FRONT","group_id":)" + s.gid + R"(,"account_name":)", "}", "账户名",
       201},
      {"account alias", "PUT", "/v1/accounts/" + s.t1 + "/alias", R"({"alias_name":)", "}", "别名", 200},
      {"new role", "POST", "/v1/roles", R"({"permission":0,"name":)", "}", "角色名", 201},
      {"new risk rule", "POST", rules, R"({"expression":"1","check_time":"INSERT","name":)", "}", "风控规则名称", 200},
      {"changed risk rule", "PUT", rules + "/" + std::to_string(rule.DataInt("id")), R"({"expression":"1","name":)",
       "}", "风控规则名称", 200},
  };
  int unique = 0;
  for (const Route& route : routes) {
    for (const Name& n : names) {
      const AdminReply r = api.Call(route.method, route.target, route.before + n.json + route.after, s.admin);
      const std::string where = std::string(route.name) + ", " + n.name;
      EXPECT_EQ(r.status, 400) << where << ": " << r.body.substr(0, 200);
      EXPECT_EQ(r.Message(), n.answer == kBadBody ? n.answer : route.label + n.answer) << where;
    }
    // The longest name passes (made unique by a two-digit prefix).
    const std::string good = std::to_string(10 + unique++) + longest;
    const AdminReply r = api.Call(route.method, route.target, route.before + "\"" + good + "\"" + route.after, s.admin);
    EXPECT_EQ(r.status, route.created) << route.name << ": " << r.body;
  }
}

// A login name that no user or account can have is refused as an unknown one, before it is
// looked up or stored, at the admin API and at the client door; a name of the longest valid
// length is handled as before (an unknown one recorded, an existing one logged in).
TEST(AdminHostileNames, ALoginNameNoUserCanHaveIsRefusedAndNotStored) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  AdminClient& api = *s.api;
  std::string longest;  // 64 characters
  for (int i = 0; i < 64; ++i) longest += "名";
  const std::vector<std::string> too_long = {std::string(65, 'n'), longest + "名", std::string(6400, 'n')};
  const auto db = s.dir_.Path() / "lm.db";
  auto recorded = [&](const std::string& condition) {
    return SqliteCount(db, "SELECT count(*) FROM UserLoginRecords WHERE " + condition);
  };
  for (const std::string& name : too_long) {
    SCOPED_TRACE(name.size());
    AdminReply r;
    EXPECT_TRUE(api.Login(name, "Passw0rd!", &r).empty());
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.Message(), "用户不存在或用户名密码不正确");

    WsClient client;
    ASSERT_TRUE(client.Open(s.trade_socket_));
    client.Send(R"({"aid":"req_login","bid":"模拟组","user_name":")" + name + R"(","password":"Front123"})");
    std::string seen;
    EXPECT_TRUE(client.ReadUntil({"\"error_code\":1011", "用户不存在"}, &seen)) << seen;
  }
  EXPECT_EQ(recorded("length(login_user) > 64"), 0);

  // The longest name: unknown, it is recorded; a user and an account of it log in.
  AdminReply r;
  EXPECT_TRUE(api.Login(longest, "Passw0rd!", &r).empty());
  EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_EQ(recorded("login_user = '" + longest + "'"), 1);
  const AdminReply user = api.Call("POST", "/v1/users",
                                   R"({"password":"Passw0rd!","role_id":1,"group_id":)" + s.gid + R"(,"user_name":")" +
                                       longest + R"("})",
                                   s.admin);
  ASSERT_EQ(user.status, 201) << user.body;
  EXPECT_FALSE(api.Login(longest, "Passw0rd!").empty());
  const std::string longest_account(64, 'a');  // users and accounts share their names
  const AdminReply account =
      api.Call("POST", "/v1/accounts",
               R"({"password":"Front123","account_type":"FRONT","group_id":)" + s.gid + R"(,"account_name":")" +
                   longest_account + R"("})",
               s.admin);
  ASSERT_EQ(account.status, 201) << account.body;
  WsClient client;
  ASSERT_TRUE(client.Open(s.trade_socket_));
  std::string told;
  EXPECT_TRUE(client.LogIn("模拟组", longest_account, "Front123", &told)) << told;
}

// Users and accounts that an earlier version stored under names the rule now refuses (over 64
// characters, or with a control character: the rule came later) log in by those names at both
// doors; a name over the rule that no one has is still refused and not recorded.
TEST(AdminHostileNames, NamesStoredBeforeTheRuleLogIn) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  AdminClient& api = *s.api;
  std::string long_user;  // 100 characters
  for (int i = 0; i < 100; ++i) long_user += "长";
  struct Stored {
    std::string what;
    std::string placeholder;  // the name it is created under, then renamed in the database
    std::string name;         // the stored name, as SQL
    std::string json;         // and as a JSON text
    bool account;
  };
  const std::vector<Stored> stored = {
      {"an over-long user", "ulong", "'" + long_user + "'", long_user, false},
      {"a user with a control character", "uctl", "'ctl' || char(1) || 'user'", "ctl\\u0001user", false},
      {"an over-long account", "along", "'" + std::string(200, 'a') + "'", std::string(200, 'a'), true},
      {"an account with a control character", "actl", "'ctl' || char(31) || 'acct'", "ctl\\u001facct", true},
  };
  for (const auto& k : stored) {
    const AdminReply made =
        k.account ? api.Call("POST", "/v1/accounts",
                             R"({"password":"Front123","account_type":"FRONT","group_id":)" + s.gid +
                                 R"(,"account_name":")" + k.placeholder + R"("})",
                             s.admin)
                  : api.Call("POST", "/v1/users",
                             R"({"password":"Passw0rd!","role_id":1,"group_id":)" + s.gid + R"(,"user_name":")" +
                                 k.placeholder + R"("})",
                             s.admin);
    ASSERT_EQ(made.status, 201) << k.what << made.body;
  }
  ASSERT_EQ(s.Stop(), 0);
  std::string err;
  auto db = s.Db(&err);
  ASSERT_TRUE(db && db->sqlite) << err;
  for (const auto& k : stored) {
    const std::string where = " = " + k.name + " WHERE {} = '" + k.placeholder + "'";
    auto rename = [&](const std::string& table, const std::string& column) {
      std::string sql = "UPDATE [" + table + "] SET [" + column + "]" + where;
      sql.replace(sql.find("{}"), 2, "[" + column + "]");
      return db->sqlite->ExecuteSql(sql, &err);
    };
    ASSERT_TRUE(rename("User", "user_name")) << err;
    if (k.account) {
      ASSERT_TRUE(rename("Trader", "trader_name")) << err;
    }
  }
  s.CloseDb();
  ASSERT_TRUE(s.Start());

  for (const auto& k : stored) {
    SCOPED_TRACE(k.what);
    if (!k.account) {
      AdminReply r;
      EXPECT_FALSE(api.Login(k.json, "Passw0rd!", &r).empty()) << r.status << " " << r.body;
      continue;
    }
    WsClient client;
    ASSERT_TRUE(client.Open(s.trade_socket_));
    std::string told;
    EXPECT_TRUE(client.LogIn("模拟组", k.json, "Front123", &told)) << told;
  }

  const std::string unknown = long_user + "x";
  AdminReply r;
  EXPECT_TRUE(api.Login(unknown, "Passw0rd!", &r).empty());
  EXPECT_EQ(r.status, 401) << r.body;
  WsClient client;
  ASSERT_TRUE(client.Open(s.trade_socket_));
  client.Send(R"({"aid":"req_login","bid":"模拟组","user_name":")" + std::string(201, 'a') + R"(","password":"Front123"})");
  std::string seen;
  EXPECT_TRUE(client.ReadUntil({"\"error_code\":1011", "用户不存在"}, &seen)) << seen;
  EXPECT_EQ(SqliteCount(s.dir_.Path() / "lm.db", "SELECT count(*) FROM UserLoginRecords WHERE login_user = '" + unknown + "'"), 0);
}

// The bound of the bodies that all connections hold: an upload announced and being sent holds
// its share until its request ends.
TEST(AdminHostileRequests, BodiesInFlightAreBoundedAcrossConnections) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  const std::string head = UploadHead("Bearer " + s.admin, "Content-Length: 4194304\r\nExpect: 100-continue");
  hwlib::http_test::Client first(s.socket());
  ASSERT_TRUE(first.WriteRaw(head));
  ASSERT_EQ(first.ReadReply().status, 100) << "the first upload may go on";
  {
    hwlib::http_test::Client second(s.socket());
    ASSERT_TRUE(second.WriteRaw(head));
    const hwlib::http_test::Reply r = second.ReadReply();
    EXPECT_EQ(r.status, 503) << r.body;
  }
  ASSERT_TRUE(first.WriteRaw(std::string(4u << 20, 'x')));
  EXPECT_EQ(first.ReadReply().status, 400) << "not a form";
  hwlib::http_test::Client third(s.socket());
  ASSERT_TRUE(third.WriteRaw(head));
  EXPECT_EQ(third.ReadReply().status, 100) << "the first one's share is free again";
}

// What a request's body may do to the log: a secret under a key spelled with escapes is masked,
// a body holding a zero byte is logged by its size only and cannot add a line of its own, and
// every request and reply record stays one JSON object.
TEST(AdminRequestLog, WrittenFromTheParsedBodyOnly) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  AdminClient& api = *s.api;
  api.Call("POST", "/v1/login", R"({"user_name":"logged-user","pass\u0077ord":"hunter2-value"})");
  api.Call("POST", "/v1/login", R"({"user_name":"upper-user","PASSWORD":"hunter3-value"})");
  const std::string forged = R"({"level":"error","msg":"forged by a client"})";
  const std::string nul_body = std::string(R"({"user_name":"nul-user"})") + '\0' + "\n" + forged + "\n";
  EXPECT_EQ(api.Call("POST", "/v1/login", nul_body).Message(), kBadBody);
  EXPECT_EQ(api.Call("POST", "/v1/login", "{\"user_name\":\"x\"}\n" + forged).Message(), kBadBody);
  EXPECT_EQ(api.Call("POST", "/v1/login", R"({"user_name":"x","expires_second":7e308})").Message(), kBadBody);

  const auto masked = s.Logged({"\"received message\"", "logged-user"});
  ASSERT_EQ(masked.size(), 1u);
  EXPECT_NE(masked[0].find(R"("body":{"user_name":"logged-user","password":"******"})"), std::string::npos)
      << masked[0];
  ASSERT_EQ(s.Logged({"\"received message\"", "upper-user", "\"PASSWORD\":\"******\""}).size(), 1u);
  const size_t nul_size = nul_body.size();
  ASSERT_EQ(s.Logged({"\"received message\"", "\"body_bytes\":" + std::to_string(nul_size)}).size(), 1u);
  for (const std::string& line : LogLines(s.dir_.Path())) {
    if (line.find("\"received message\"") != std::string::npos || line.find("\"send message\"") != std::string::npos) {
      rapidjson::Document record;
      record.Parse<rapidjson::kParseNanAndInfFlag>(line.c_str(), line.size());
      EXPECT_TRUE(!record.HasParseError() && record.IsObject()) << line;
    }
    EXPECT_EQ(line.find("hunter2-value"), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter3-value"), std::string::npos) << line;
    EXPECT_EQ(line.find("nul-user"), std::string::npos) << line;
    EXPECT_EQ(line.find("forged by a client"), std::string::npos) << line;
  }
}

// A client's own deposits in SIM: the one that would make the funds infinite is refused, and
// what the account shows stays a number.
TEST(AdminHostileRequests, ClientDepositsKeepTheFundsFinite) {
  HostileServer s;
  ASSERT_TRUE(s.Setup());
  WsClient client;
  ASSERT_TRUE(client.Open(s.trade_socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn("模拟组", "t1", "Front123", &told)) << told;
  client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1.7e308})");
  ASSERT_TRUE(client.PeekUntil({R"(~"deposit":1\.7e\+?308)"}, &told)) << told;
  client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1.7e308})");
  ASSERT_TRUE(client.PeekUntil({kFundsNotFinite}, &told)) << told;
  EXPECT_EQ(std::stod(LastNumber(told, "balance")), 1.7e308);
  EXPECT_EQ(std::stod(LastNumber(told, "deposit")), 1.7e308);
}

}  // namespace
}  // namespace lm::server_test
