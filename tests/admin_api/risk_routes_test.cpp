// The trade-mode and risk-rule routes of a real lm_server over its admin unix socket: a rule
// added over HTTP cancels a resting SIM order that the client sees finish and leaves a notice
// on the monitor channel; the routes' refusals, presets and the update's kept fields.

#include <fstream>

#include <gtest/gtest.h>

#include "admin_client.h"
#include "admin_server.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "jotlog/jotlog.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;


// Starts a real server for each test, with a SIM group and a FRONT trader already created over the
// admin socket, and drives the risk-rule routes against them. SetUp leaves behind an admin client,
// a login token and the new group's id; Call sends the token with each request and Rules builds
// the group's route from the id, so both work only after SetUp has got that far. What a rule does
// is then observed from three sides: the HTTP replies, the trader's own connection and the
// server's database. TearDown stops the server and expects a zero exit status, so a test also
// fails when the server ends badly.
class RiskRoutes : public ::testing::Test, protected ServerUnderTest {
 protected:
  // The steps depend on each other: the login needs a started server, the group needs the token,
  // and the trader's body needs the group's id. A fatal failure here makes gtest skip the test
  // body, so tests can use these fields unchecked.
  void SetUp() override {
    Init({{"md_always_open", "true"}, {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}});
    ASSERT_EQ(init_.exit_code, 0);
    ASSERT_TRUE(Start()) << server_->Output();
    admin_ = std::make_unique<AdminClient>(admin_socket_);
    token_ = admin_->Login("admin", kAdminPassword);
    ASSERT_FALSE(token_.empty());
    AdminReply group = Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"模拟组","trade_mode":"SIM"})");
    ASSERT_EQ(group.status, 201) << group.body;
    // Kept as text because it is only spliced into paths and JSON; in the trader's body it stands
    // unquoted, so it is still sent as a number.
    gid_ = std::to_string(group.DataInt("id"));
    AdminReply trader = Call("POST", "/v1/accounts",
                             R"({"account_name":"u1","password":"Front123","account_type":"FRONT","group_id":)" +
                                 gid_ + "}");
    ASSERT_EQ(trader.status, 201) << trader.body;
  }
  void TearDown() override {
    std::string out;
    // gtest runs TearDown even after a fatal failure in SetUp, when there may be no server to
    // stop.
    if (server_) {
      const int status = Stop(&out);
      EXPECT_EQ(status, 0) << out;
    }
  }

  // The default empty body is for GET and DELETE; the reply is returned whatever its status, so
  // refusals can be checked too.
  AdminReply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return admin_->Call(method, target, body, token_);
  }
  std::string Rules() const { return "/v1/groups/" + gid_ + "/risk-control-rule"; }

  std::unique_ptr<AdminClient> admin_;
  std::string token_;
  std::string gid_;
};

// The order has to rest before the rule exists: the rule's expression is about frozen margin,
// which the resting order supplies, and the cancel is then seen by the client and in the stored
// messages.
TEST_F(RiskRoutes, ARuleAddedOverHttpCancelsARestingOrderAndNotifies) {
  AdminReply mode = Call("GET", "/v1/groups/" + gid_ + "/trade-mode");
  ASSERT_EQ(mode.status, 200) << mode.body;
  EXPECT_EQ(std::string(mode.json["data"]["mode"].GetString()), "SIM");

  WsClient client;
  ASSERT_TRUE(client.Open(trade_socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn("模拟组", "u1", "Front123", &told)) << told;
  // The deposit must be confirmed before the order is sent, or the order could be judged against
  // an account without funds.
  client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
  ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;
  client.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"r1","exchange_id":"SHFE","instrument_id":"rb2301",)"
              R"("direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":3100,)"
              R"("volume_condition":"ANY","time_condition":"GFD"})");
  // Seeing ALIVE first proves that the order was accepted and resting, so its later FINISHED is
  // not a refusal at insertion.
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"r1\"", "\"status\":\"ALIVE\""}, &told)) << told;

  // The body names group 999 on purpose: the reply must carry the group of the path instead.
  AdminReply added = Call("POST", Rules(),
                          R"({"name":"no resting orders","expression":"InvestorFrozenMargin > 0",)"
                          R"("check_time":"REGULAR","actions":{"cancel_order":true},"group_id":999})");
  ASSERT_EQ(added.status, 200) << added.body;
  const auto& rule = added.json["data"];
  EXPECT_EQ(std::to_string(rule["group_id"].GetInt64()), gid_);
  // Fields the body left out come back with defaults: mode DEFAULT, enabled, and forbid_open true
  // although actions named only cancel_order.
  EXPECT_EQ(std::string(rule["mode"].GetString()), "DEFAULT");
  EXPECT_EQ(std::string(rule["when"].GetString()), "INVALID");
  EXPECT_TRUE(rule["enable"].GetBool());
  EXPECT_TRUE(rule["actions"]["forbid_open"].GetBool());
  EXPECT_FALSE(rule.HasMember("version"));

  // The pattern accepts the two fields in either order, and [^}]* cannot cross a closing brace, so
  // the id and the status must belong to the same JSON object.
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"r1\"[^}]*\"status\":\"FINISHED\"|\"status\":\"FINISHED\"[^}]*"
                                "\"order_id\":\"r1\""},
                               &told))
      << told;
  jotlog::Logger logger;
  std::string err;
  // Opens the running server's own database file as a second connection, so the notice is read as
  // stored.
  auto db = DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, &err);
  ASSERT_TRUE(db) << err;
  bool noticed = false;
  // Polls because the notice may be stored after the client has seen the cancel; 600 rounds of 100
  // ms make up the minute.
  for (int i = 0; i < 600 && !noticed; ++i) {  // a minute at most
    for (const Message& m : db->Select<Message>(Where(), nullptr)) {
      noticed = noticed || m.content.text == "u1账户风险检查异常: no resting orders";
    }
    if (!noticed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(noticed);
}

// The steps share one group and build on each other: refusals must leave it empty, then a single
// rule is added, updated, listed and deleted.
TEST_F(RiskRoutes, RefusalsPresetsAndKeptFields) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // Positions in the messages count characters from 1: in "OrderVolume > x" the name takes 1 to
  // 11, the operator is at 13 and x at 15; in "OrderVolume := 1" the assignment starts at 13.
  const Case refusals[] = {
      {R"({"name":"a","expression":"1","mode":"INVALID"})", 400, "参数错误:风控模式字段格式非法."},
      {R"({"name":"a","expression":"1","mode":"FOO"})", 400, "参数错误:请求参数 body param 格式非法."},
      {R"({"name":"a","expression":"1","check_time":"BEFORE"})", 400, "参数错误:请求参数 body param 格式非法."},
      {R"({"name":"a","expression":"1","variable_value":[1]})", 400, "参数错误:风控规则表达式变量值字段需为空."},
      {R"({"name":"a","expression":""})", 400, "表达式不能为空"},
      {R"({"name":"a","expression":"OrderVolume > x"})", 400,
       "参数错误:风控规则表达式不合法:undefined symbol: x at position 15"},
      {R"({"name":"a","expression":"OrderVolume := 1"})", 400,
       "参数错误:风控规则表达式不合法:assignment is not allowed at position 13"},
      {"not json", 400, "参数错误:请求参数 body param 格式非法."},
  };
  for (const Case& c : refusals) {
    AdminReply r = Call("POST", Rules(), c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
  }
  // An empty list shows that no refused body was stored.
  AdminReply none = Call("GET", Rules());
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.json["datas"].Size(), 0u);

  // Mode and enable differ from the defaults (DEFAULT, true), so an update that reset them instead
  // of keeping them would show below.
  AdminReply added = Call("POST", Rules(),
                          R"({"name":"r","expression":"OrderVolume > 5","details":"kept","scope":["rb2301"],)"
                          R"("mode":"ADVANCED","enable":false,"check_time":"INSERT"})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string rid = std::to_string(added.DataInt("id"));
  // The expression is valid here, so the repeated name is the only ground for refusal.
  AdminReply twice = Call("POST", Rules(), R"({"name":"r","expression":"1"})");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.Message(), "用户组模拟组已存在风控规则:r");

  // An update without mode, enable, details or scope keeps them; a bad expression changes nothing.
  AdminReply bad = Call("PUT", Rules() + "/" + rid, R"({"name":"r2","expression":"OrderVolume >"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Message(), "参数错误:风控规则表达式不合法:unexpected end of expression at position 14");
  AdminReply updated = Call("PUT", Rules() + "/" + rid, R"({"name":"r2","expression":"OrderVolume > 9"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  const auto& u = updated.json["data"];
  EXPECT_EQ(std::string(u["name"].GetString()), "r2");
  EXPECT_EQ(std::string(u["expression"].GetString()), "OrderVolume > 9");
  EXPECT_EQ(std::string(u["mode"].GetString()), "ADVANCED");
  EXPECT_FALSE(u["enable"].GetBool());
  EXPECT_EQ(std::string(u["details"].GetString()), "kept");
  EXPECT_EQ(std::string(u["scope"][0].GetString()), "rb2301");
  EXPECT_EQ(std::string(u["check_time"].GetString()), "INSERT");
  // An update has its own wording for an empty expression, unlike the add route's message in the
  // table above.
  EXPECT_EQ(Call("PUT", Rules() + "/" + rid, R"({"name":"","expression":"1"})").Message(),
            "参数错误:风控规则名称不允许为空.");
  EXPECT_EQ(Call("PUT", Rules() + "/" + rid, R"({"name":"x","expression":""})").Message(),
            "参数错误:风控规则表达式不允许为空.");

  AdminReply list = Call("GET", Rules());
  // One entry means that neither the duplicate add nor the updates created a second rule.
  ASSERT_EQ(list.json["datas"].Size(), 1u);
  EXPECT_EQ(std::string(list.json["datas"][0]["name"].GetString()), "r2");

  // Another group's path does not reach the rule; an unknown group is 404.
  AdminReply root_path = Call("DELETE", "/v1/groups/1/risk-control-rule/" + rid);
  EXPECT_EQ(root_path.status, 404);
  EXPECT_EQ(root_path.Message(), "参数错误:目标风控规则(" + rid + ")不存在");
  AdminReply no_group = Call("GET", "/v1/groups/987654/risk-control-rule");
  EXPECT_EQ(no_group.status, 404);
  EXPECT_EQ(no_group.Message(), "参数错误:目标用户组(987654)不存在");

  // Success here also shows that the DELETE through group 1 left the rule in place; repeating it
  // must give 404, not a second 204.
  AdminReply deleted = Call("DELETE", Rules() + "/" + rid);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(Call("GET", Rules()).json["datas"].Size(), 0u);
  EXPECT_EQ(Call("DELETE", Rules() + "/" + rid).status, 404);
}

}  // namespace
}  // namespace lm::server_test
