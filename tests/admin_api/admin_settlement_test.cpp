// The settlement routes of a real lm_server over its admin socket, its database prepared as an
// operator would: a PROXY group served by backend account "8001" with two front accounts, the
// day's trades and the stored statement of the day.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin_client.h"
#include "admin_server.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "extension/statement_splitter.h"
#include "server_process.h"

namespace lm::server_test {
namespace {

// Runs commission regeneration, the settlement-check flag and the trade-log adjustment against one
// live server. Prepare fills the database, the test then calls the socket as the administrator,
// and Commissions() reads the Trade rows back to show what a call really changed. The steps share
// that server and database, so their order matters: the adjustment cases expect the 2.0 that the
// earlier regeneration left behind. The day is also written as a literal in the request bodies, so
// changing kDay means changing those too.
constexpr int kDay = 20261217;

// The commission goes into both the funds section and the single trade row, so total and detail
// agree. Values belong to titles by position, 13 of each in the funds section, so an added title
// needs a value at the same index.
std::string Statement(const std::string& user_key, const std::string& commission) {
  std::vector<hwlib::extension::StatementSection> s(3);
  s[0].title = "交易结算单";
  s[0].as_pairs = true;
  s[0].content.titles = {"客户号", "日期"};
  s[0].content.rows = {{user_key, std::to_string(kDay)}};
  s[1].title = "资金状况";
  s[1].as_pairs = true;
  s[1].content.titles = {"期初结存", "手续费", "保证金", "平仓盈亏", "持仓盯市盈亏", "客户权益", "期末结存",
                         "可用资金", "风险度", "权利金收入", "权利金支出", "多头期权市值", "空头期权市值"};
  s[1].content.rows = {{"0", commission, "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}};
  s[2].title = "成交记录";
  s[2].content.titles = {"成交序号", "交易所", "合约", "买/卖", "投/保", "开平", "手数", "成交价", "手续费", "平仓盈亏"};
  // The id here is "0012" while the backend's Trade row holds "12", so the expected result depends
  // on ids being matched without regard to leading zeros.
  s[2].content.rows = {{"0012", "上期所", "rb2301", "买", "投机", "开仓", "3", "3500", commission, "0"}};
  return hwlib::extension::SettlementParser::Write(s);
}

class SettlementServer : public ServerUnderTest {
 public:
  SettlementServer() { Init({{"islp_mode", "true"}}); }

  // The operator's rows, written before the server starts.
  bool Prepare(std::string* err) override {
    auto db = Db(err);
    if (!db) return false;
    Group group;
    BackendAccount account;
    if (!AddProxyGroup(*db, &group, &account, err)) return false;
    // The first element names std::pair to fix the element type; the braced ones after it convert
    // to that type.
    for (auto [name, type] : {std::pair{"8001", TraderType::BACKEND}, {"f1", TraderType::FRONT}, {"f2", TraderType::FRONT}}) {
      Trader t;
      if (!AddTrader(*db, name, type, group.id, &t, err)) return false;
    }
    auto trade = [&](const char* user, const char* id, int volume, double commission) {
      DbTrade t;
      t.trading_day = kDay;
      t.user_key = user;
      t.exchange_trade_id = id;
      t.exchange_id = "SHFE";
      t.instrument_id = "rb2301";
      t.direction = hwlib::future::Direction::BUY;
      t.offset = hwlib::future::Offset::OPEN;
      t.volume = volume;
      t.commission = commission;
      return db->Insert(t, err);
    };
    // The chain stops at the first failed write, whose text is left in err. The stored commissions
    // 1.0, 0.4 and 0.4 differ from the expected results, so a regeneration that changed nothing
    // would be noticed.
    return trade("8001", "12", 3, 1.0) && trade("f1", "0012", 1, 0.4) && trade("f2", "12", 2, 0.4) &&
           db::SaveSettlement(*db, DbSettlement{kDay, "8001", SettlementState::INIT, Statement("8001", "2.00")}, err);
  }

  // The commissions of the day's Trade rows by "user:id".
  std::map<std::string, double> Commissions() {
    std::map<std::string, double> out;
    std::string err;
    auto db = Db(&err);
    if (!db) return out;
    for (const auto& t : db->Select<DbTrade>(Where::Eq("trading_day", kDay), &err)) {
      // The id is kept as stored, so "f1:0012" and "f2:12" are looked up with their own spelling.
      // If the database can't be opened the map stays empty, and a lookup then yields 0.0, which
      // fails the comparisons.
      out[std::string(t.user_key) + ":" + t.exchange_trade_id] = t.commission;
    }
    CloseDb();
    return out;
  }
};

TEST(AdminSettlementRoutes, RegenerateFlagAndStatementQuery) {
  SettlementServer s;
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.socket());
  const std::string admin = api.Login("admin", kAdminPassword);
  ASSERT_FALSE(admin.empty());

  // Regeneration: the stored statement's commission, divided between the two front trades.
  AdminReply r = api.Call("POST", "/v1/regenerate-trades", R"({"end_trading_day":20261217,"user_keys":["8001"]})", admin);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Message(), "参数错误:交易日不允许为空.");
  r = api.Call("POST", "/v1/regenerate-trades",
               R"({"start_trading_day":20261217,"end_trading_day":20261217,"user_keys":["8001"]})", admin);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Message(), "重新生成成交记录成功");
  auto commissions = s.Commissions();
  // The statement's 2.00 replaces the backend's 1.0 and is split by volume over 3 lots: f1 with 1
  // lot gets 0.666, rounded to 0.67, and f2 with 2 lots gets 1.33, which together make 2.00 again.
  EXPECT_DOUBLE_EQ(commissions["8001:12"], 2.0);
  EXPECT_DOUBLE_EQ(commissions["f1:0012"], 0.67);
  EXPECT_DOUBLE_EQ(commissions["f2:12"], 1.33);
  r = api.Call("POST", "/v1/regenerate-trades",
               R"({"start_trading_day":20261217,"end_trading_day":20261217,"user_keys":["f1"]})", admin);
  // f1 exists, but as a front account; the route answers as it does for an unknown one.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Message(), "交易账户不存在");

  // The commission switch.
  r = api.Call("GET", "/v1/settlement-check/auto-flag", "", admin);
  EXPECT_EQ(r.body, R"({"data":false})");
  r = api.Call("POST", "/v1/settlement-check/auto-flag/ENABLED", "", admin);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Message(), "设置完成");
  r = api.Call("GET", "/v1/settlement-check/auto-flag", "", admin);
  EXPECT_EQ(r.body, R"({"data":true})");
  // The path value "true" switches the flag off again: ENABLED turned it on, and the word is not
  // read as a boolean.
  api.Call("POST", "/v1/settlement-check/auto-flag/true", "", admin);
  EXPECT_EQ(api.Call("GET", "/v1/settlement-check/auto-flag", "", admin).body, R"({"data":false})");

  // The statement re-application: checks in order, then the broker's (missing) answer.
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"user_name":"","trading_day":""})", "参数错误:用户名不允许为空."},
      {R"({"user_name":"8001","trading_day":""})", "参数错误:交易日不允许为空."},
      {R"({"user_name":"8001","trading_day":20261217})", "参数错误:请求参数 body param 格式非法."},
      {R"({"user_name":"8001","trading_day":"2026-12-17"})", "参数错误:交易日格式非法."},
      {R"({"user_name":"nobody","trading_day":"20261217"})", "交易账户不存在"},
      {R"({"user_name":"8001","trading_day":"20261217"})", "查询结算单失败"},
  };
  // Each body passes the checks of the cases before it and fails the next one, except the numeric
  // day, which is refused as a malformed body because the field must be a string.
  for (const auto& c : cases) {
    r = api.Call("POST", "/v1/settlement-adjust-tradelog", c.body, admin);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
  }
  EXPECT_DOUBLE_EQ(s.Commissions()["8001:12"], 2.0);  // nothing changed

  // A trading account's own login may not use it.
  AdminReply group = api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"sim","trade_mode":"SIM"})", admin);
  AdminReply t = api.Call("POST", "/v1/accounts",
                          R"({"account_name":"t1","password":"Passw0rd!","account_type":"FRONT","group_id":)" +
                              std::to_string(group.DataInt("id")) + "}",
                          admin);
  // The group's own reply is not checked, so a failed group creation shows up here through the id
  // it should have supplied.
  ASSERT_EQ(t.status, 201) << t.body;
  const std::string trader = api.Login("t1", "Passw0rd!");
  ASSERT_FALSE(trader.empty());
  // This is the body that got past all checks for the administrator, so the 403 comes from the
  // login alone.
  r = api.Call("POST", "/v1/settlement-adjust-tradelog", R"({"user_name":"8001","trading_day":"20261217"})", trader);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Message(), "用户t1无该操作权限");
}

}  // namespace
}  // namespace lm::server_test
