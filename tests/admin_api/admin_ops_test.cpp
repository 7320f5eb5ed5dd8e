// The administrator's order, money and control routes of a real lm_server over its admin unix
// socket, on SIM trading against the quote file: who may place and cancel for which account and
// which checks its orders meet, the multi-cancel, memos, deposits and rates that refuse
// non-numbers, the rate-limit ranges, the self-trade rule, mock quotes and the log replay.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "admin_client.h"
#include "admin_server.h"
#include "server_process.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

// Expected wherever a request cannot be read into the route's shape: text that is not JSON, a
// wrong type, a name no table knows (direction "buy", type "GIFT"), and also a malformed order id
// in a DELETE path. A value that parses but is not allowed gets a message of its own.
constexpr char kBadBody[] = "参数错误:请求参数 body param 格式非法.";

// A server with a SIM group holding the account t1, the group's administrator ga1 and the
// administrator ga2 of a sibling group.
class AdminOps : public ::testing::Test, protected ServerUnderTest {
 protected:
  // Hides the base class's Start, so Launch has to call that one by its qualified name. The steps
  // depend on each other: Group, Account and RoleId need token_, the users and t1 need the group
  // ids, and the three logins need their accounts. The ASSERTs leave only this method, so each
  // test wraps the call in ASSERT_NO_FATAL_FAILURE.
  void Start(ConfigValues extra = {}, std::vector<std::string> options = {}) {
    ConfigValues values = {{"md_always_open", "true"}, {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}};
    // Applied after the defaults, so a test's value replaces one of the same key and other keys
    // are added, as test_mode is for the replay test.
    for (auto& [k, v] : extra) values[k] = v;
    Init(values);
    ASSERT_EQ(init_.exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(Launch(options));
    admin_ = std::make_unique<AdminClient>(admin_socket_);
    token_ = admin_->Login("admin", kAdminPassword);
    ASSERT_FALSE(token_.empty());
    gid_ = Group("模拟组", "SIM");
    const std::string g2 = Group("g2", "SIM");
    const int64_t group_admin_role = RoleId(*admin_, token_, "组管理员");
    // Both get the same role; only the group differs. A request that ga1 may make and ga2 may not
    // therefore shows that the group decides.
    for (auto [name, group] : {std::pair{"ga1", gid_}, std::pair{"ga2", g2}}) {
      AdminReply u = Call("POST", "/v1/users",
                          std::string(R"({"user_name":")") + name + R"(","password":"Passw0rd!","group_id":)" + group +
                              R"(,"role_id":)" + std::to_string(group_admin_role) + "}");
      ASSERT_EQ(u.status, 201) << u.body;
    }
    t1_ = Account("t1", gid_);
    ga1_ = admin_->Login("ga1", "Passw0rd!");
    ga2_ = admin_->Login("ga2", "Passw0rd!");
    t1_token_ = admin_->Login("t1", "Front123");
    // Call takes an empty token to mean the administrator's. A failed login that went unnoticed
    // here would make the permission checks run as the administrator.
    ASSERT_FALSE(ga1_.empty() || ga2_.empty() || t1_token_.empty());
  }
  // Starts the server (again) on the stored configuration and data.
  void Launch(const std::vector<std::string>& options) {
    std::string out;
    // Null on the first launch, and also when a test has ended the process itself and reset the
    // pointer; then there is nothing to stop. Otherwise the old process must exit with 0 before a
    // new one opens the same data.
    if (server_) {
      const int status = Stop(&out);
      ASSERT_EQ(status, 0) << out;
    }
    // The options go to this run alone; the configuration file is the one Init wrote.
    ASSERT_TRUE(ServerUnderTest::Start(options)) << server_->Output();
  }
  // Every test thus also checks that the server shuts down with exit code 0. The pointer is null
  // if setup failed before a launch.
  void TearDown() override {
    std::string out;
    if (server_) {
      const int status = Stop(&out);
      EXPECT_EQ(status, 0) << out;
    }
  }

  // Without a token the call is made as the system administrator. A request with no login at all
  // cannot be made through here; the tests use admin_->Call directly for that.
  AdminReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::string& token = "") {
    return admin_->Call(method, target, body, token.empty() ? token_ : token);
  }
  // Creates the group under group 1 and returns its id as text, ready to be put into a path or,
  // unquoted, into a JSON body. Name and mode are pasted in without escaping, so they must hold no
  // quotes or backslashes. A refusal is recorded, but the test goes on.
  std::string Group(const std::string& name, const std::string& mode) {
    AdminReply r = Call("POST", "/v1/groups",
                        R"({"parent_group_id":1,"group_name":")" + name + R"(","trade_mode":")" + mode + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    return std::to_string(r.DataInt("id"));
  }
  // The group id goes in unquoted, as a JSON number. The password is the one Start logs t1 in
  // with.
  std::string Account(const std::string& name, const std::string& group) {
    AdminReply r = Call("POST", "/v1/accounts",
                        R"({"account_name":")" + name + R"(","password":"Front123","account_type":"FRONT","group_id":)" +
                            group + "}");
    EXPECT_EQ(r.status, 201) << r.body;
    return std::to_string(r.DataInt("id"));
  }
  // A resting SIM order of t1 placed by the system administrator; its id, "" when refused.
  std::string Rest(const char* direction, int price) {
    AdminReply r = Call("POST", "/v1/accounts/" + t1_ + "/orders", Order(direction, "OPEN", price));
    EXPECT_EQ(r.status, 201) << r.body;
    // A refused reply may have no data member, so its presence is checked before reading the id.
    // The caller has to test for "" before it uses the id in a path.
    return r.json.IsObject() && r.json.HasMember("data") ? r.json["data"]["order_id"].GetString() : "";
  }
  // Builds a limit order with a whole-number price and leaves out the time, volume and hedge
  // conditions, so the server's defaults for these apply.
  static std::string Order(const char* direction, const char* offset, int price, int volume = 1) {
    return std::string(R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":")") + direction +
           R"(","offset":")" + offset + R"(","volume":)" + std::to_string(volume) +
           R"(,"price_type":"LIMIT","limit_price":)" + std::to_string(price) + "}";
  }
  // The order id as one path segment.
  static std::string Escaped(const std::string& id) {
    // Only the bar is replaced, which is enough for the ids the server gives out: "lm|x|12"
    // becomes "lm%7Cx%7C12". Other reserved characters pass through unchanged.
    std::string out;
    for (char c : id) out += c == '|' ? std::string("%7C") : std::string(1, c);
    return out;
  }
  // How many log records hold every one of texts, once at least at_least do (the log is
  // written behind the server's work) or after a minute.
  size_t Logged(const std::vector<std::string>& texts, size_t at_least = 1) {
    // Waits at most 600 rounds of 100 ms, about a minute, and then returns whatever it last
    // counted, so the caller must still compare the result. With at_least 0 the first read already
    // satisfies the condition and there is no waiting; the tests use that for records that should
    // be absent.
    size_t n = 0;
    for (int round = 0; round < 600; ++round) {
      // Each round reads the log from its beginning, so the count starts over; carried on, it
      // would count the same record once per round.
      n = 0;
      for (const std::string& line : LogLines(dir_.Path())) {
        bool all = true;
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        // Adds 1 for a line that holds all the texts, in any order, and 0 otherwise. An empty list
        // of texts would count every line.
        n += all;
      }
      if (n >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return n;
  }
  // The quotes are part of the search text, so the record must hold "send message" as a complete
  // JSON string and not as a piece of a longer one.
  size_t Sent(const std::string& text, size_t at_least = 1) { return Logged({"\"send message\"", text}, at_least); }

  std::unique_ptr<AdminClient> admin_;
  std::string token_, ga1_, ga2_, t1_token_;
  std::string gid_, t1_;
};

TEST_F(AdminOps, OrdersByWhoAndWhichChecksTheyMeet) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string orders = "/v1/accounts/" + t1_ + "/orders";

  // The account's own login meets every pre-trade check: with no money the order is refused.
  AdminReply own = Call("POST", orders, Order("BUY", "OPEN", 3100), t1_token_);
  EXPECT_EQ(own.status, 400) << own.body;
  // rfind with position 0 can match only at the start, so this tests for a prefix; what follows
  // it, the reason, is left open.
  EXPECT_EQ(own.Message().rfind("下单失败", 0), 0u) << own.body;
  // An overseer of the account's group places it past the checks; a sibling group's may not.
  AdminReply placed = Call("POST", orders, Order("BUY", "OPEN", 3100), ga1_);
  ASSERT_EQ(placed.status, 201) << placed.body;
  const auto& data = placed.json["data"];
  const std::string id = data["order_id"].GetString();
  EXPECT_EQ(id.rfind("lm|", 0), 0u);
  // The request named none of these three conditions; the reply shows the defaults the server
  // filled in.
  EXPECT_EQ(std::string(data["time_condition"].GetString()), "GFD");
  EXPECT_EQ(std::string(data["volume_condition"].GetString()), "ANY");
  EXPECT_EQ(std::string(data["hedge_flag"].GetString()), "SPECULATION");
  // The same body that ga1 just placed, so only the caller can be the reason for the refusal.
  AdminReply sibling = Call("POST", orders, Order("BUY", "OPEN", 3100), ga2_);
  EXPECT_EQ(sibling.status, 403);
  EXPECT_EQ(sibling.Message(), "用户无下单权限");
  EXPECT_EQ(Call("POST", "/v1/accounts/999999/orders", Order("BUY", "OPEN", 3100)).Message(),
            "参数错误:目标账户(999999)不存在");

  // The HTTP status is 400 for each row, but the code inside the body differs: -1 for most, 200
  // for closing today's position on DCE and for closing more than is held.
  struct Case {
    std::string body;
    int code;  // envelope code
    const char* message;
  };
  // Has no braces, so that a row can add its own fields and close the object itself.
  const std::string base = R"("exchange_id":"SHFE","instrument_id":"rb2301")";
  // Rows differ in how far the request gets. Direction "ANY" is a known name that an order may not
  // use and gets the direction's message, while "buy" is no known name and fails as a malformed
  // body. The two rows with code 200 leave the volume out and are still refused for another reason
  // than the volume.
  const std::vector<Case> refusals = {
      {R"({"exchange_id":"SHFE","direction":"BUY","offset":"OPEN","volume":1})", -1,
       "参数错误:交易所合约代码信息不允许为空"},
      {"{" + base + R"(,"direction":"ANY","offset":"OPEN","volume":1})", -1, "参数错误:下单方向输入非法"},
      {"{" + base + R"(,"direction":"buy","offset":"OPEN","volume":1})", -1, kBadBody},
      {"{" + base + R"(,"direction":"BUY","volume":1})", -1, "参数错误:开平标志输入非法"},
      {"{" + base + R"(,"direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT"})", -1,
       "参数错误:限价单价格输入非法"},
      {"{" + base + R"(,"direction":"BUY","offset":"OPEN","volume":1,"volume_condition":"INVALID"})", -1,
       "参数错误:成交量类型输入非法"},
      {"{" + base + R"(,"direction":"BUY","offset":"OPEN","volume":1,"time_condition":"INVALID"})", -1,
       "参数错误:有效期类型输入非法"},
      {"{" + base + R"(,"direction":"BUY","offset":"OPEN","volume":0})", -1, "参数错误:开仓手数输入错误"},
      {"{" + base + R"(,"direction":"BUY","offset":"OPEN","volume":1,"hedge_flag":"INVALID"})", -1,
       "参数错误:投保方向输入错误"},
      {R"({"exchange_id":"DCE","instrument_id":"m2405","direction":"SELL","offset":"CLOSE_TODAY"})", 200,
       "参数错误:只有上期所和能源所支持平今"},
      {R"({"exchange_id":"SHFE","instrument_id":"zz9999","direction":"BUY","offset":"OPEN","volume":1})", -1,
       "合约不存在"},
      {"{" + base + R"(,"direction":"SELL","offset":"CLOSE"})", 200, "报单错误:持仓可平手数不足"},
      {"not json", -1, kBadBody},
  };
  for (const Case& c : refusals) {
    AdminReply r = Call("POST", orders, c.body);
    EXPECT_EQ(r.status, 400) << c.body << " " << r.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
    // The fallback 0 equals neither -1 nor 200, so a reply that is not a JSON object fails the
    // comparison instead of being read as one.
    EXPECT_EQ(r.json.IsObject() ? r.json["code"].GetInt() : 0, c.code) << c.body;
  }
  // A market order without a price is sent at the limit price and reported as given.
  AdminReply market = Call("POST", orders, "{" + base + R"(,"direction":"BUY","offset":"OPEN","volume":1})");
  ASSERT_EQ(market.status, 201) << market.body;
  EXPECT_EQ(std::string(market.json["data"]["price_type"].GetString()), "INVALID");
  const std::string next = market.json["data"]["order_id"].GetString();
  // The last part of an id is a running number. If the first order ended in |5, this one must end
  // in |6: none of the refused orders in between used up a number.
  EXPECT_EQ(std::stoll(next.substr(next.rfind('|') + 1)), std::stoll(id.substr(id.rfind('|') + 1)) + 1);

  // The memo of the resting order, then its cancel by the id written with %7C.
  EXPECT_EQ(Call("POST", orders + "/" + Escaped(id), R"({"user_info":"hello"})").status, 204);
  AdminReply no_order = Call("POST", orders + "/nope", R"({"user_info":"x"})");
  EXPECT_EQ(no_order.status, 400);
  EXPECT_EQ(no_order.Message(), "参数错误:不存在这条委托.");
  // Tried while the order is still alive and with a valid id, so the refusal comes from the
  // caller's group.
  EXPECT_EQ(Call("POST", orders + "/" + Escaped(id), R"({"user_info":"x"})", ga2_).Message(), "用户无修改委托备注权限");
  const struct {
    const char* segment;
    const char* message;
  } bad_ids[] = {{"a=b", kBadBody}, {"a%zz", kBadBody}, {"a&b", kBadBody}, {"nope", "撤单失败"}};
  // The first three segments are rejected as malformed, "a%zz" for its broken percent escape.
  // "nope" is well formed but names no order, so it gets as far as the cancel and fails there.
  for (const auto& b : bad_ids) {
    AdminReply r = Call("DELETE", orders + "/" + b.segment);
    EXPECT_EQ(r.status, 400) << b.segment;
    EXPECT_EQ(r.Message(), b.message) << b.segment;
  }
  // Has to come before the successful cancel, which must still find the order alive. The repeat
  // after it shows that an order already cancelled gets the same answer as an unknown one.
  EXPECT_EQ(Call("DELETE", orders + "/" + Escaped(id), "", ga2_).Message(), "用户无撤单权限");
  EXPECT_EQ(Call("DELETE", orders + "/" + Escaped(id)).status, 204);
  EXPECT_EQ(Call("DELETE", orders + "/" + Escaped(id)).Message(), "撤单失败");
}

TEST_F(AdminOps, MultiCancelTakesTheFilteredAliveOrders) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string orders = "/v1/accounts/" + t1_ + "/orders";
  const std::string multi = "/v1/accounts/" + t1_ + "/cancel-multi-orders";
  // The prices lie far apart so that the three orders stay unfilled; a filled one could not be
  // cancelled and would spoil the checks below.
  const std::string buy1 = Rest("BUY", 3100), buy2 = Rest("BUY", 3200), sell = Rest("SELL", 4900);
  ASSERT_FALSE(buy1.empty() || buy2.empty() || sell.empty());

  EXPECT_EQ(Call("POST", multi, "not json").Message(), kBadBody);
  EXPECT_EQ(Call("POST", multi, "{}", ga2_).Message(), "用户无撤单权限");
  EXPECT_EQ(Call("POST", "/v1/accounts/999999/cancel-multi-orders", "{}").Message(), "参数错误:目标账户(999999)不存在");
  // The instrument alone is not the symbol: nothing matches, nothing is cancelled.
  EXPECT_EQ(Call("POST", multi, R"({"symbol":"rb2301"})").status, 204);
  // Both filters must hold for an order to be taken: the buys share the symbol but not the
  // direction.
  EXPECT_EQ(Call("POST", multi, R"({"symbol":"SHFE.rb2301","direction":"SELL"})").status, 204);
  // There is no direct query here; that a single cancel now fails is the sign that the order is no
  // longer alive.
  EXPECT_EQ(Call("DELETE", orders + "/" + Escaped(sell)).Message(), "撤单失败") << "the sell was cancelled";
  // An empty object sets no filter, so it takes the two buys that are left.
  EXPECT_EQ(Call("POST", multi, "{}").status, 204);
  for (const std::string& id : {buy1, buy2}) {
    EXPECT_EQ(Call("DELETE", orders + "/" + Escaped(id)).Message(), "撤单失败") << id;
  }
  // No failed cancel among them: every answer read "撤单成功".
  EXPECT_GE(Sent("撤单成功", 3), 3u);
  // Needed besides the count above, because "未撤单成功" contains "撤单成功" and a failure message would be
  // counted there too. This check does not wait, but the one above has already waited for three
  // messages to reach the log.
  EXPECT_EQ(Sent("未撤单成功", 0), 0u);
}

TEST_F(AdminOps, MoneyAndLimitsRefuseWhatIsNotANumber) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string transfer = "/v1/accounts/" + t1_ + "/transfer";
  const std::string list = "/v1/groups/" + gid_ + "/transfer";
  // A missing amount and one given as a string both read as nan and are refused as an amount.
  // Infinity, NaN and 1e999, which is beyond a double, fail earlier as a malformed body.
  // "DELIVERYDEPOSIT" is a known type not open to this route, "GIFT" an unknown one, hence their
  // different messages.
  const struct {
    const char* body;
    const char* message;
  } transfers[] = {
      {R"({"amount":"100","type":"DEPOSIT"})", "参数错误:非法的出入金金额:nan"},
      {R"({"type":"DEPOSIT"})", "参数错误:非法的出入金金额:nan"},
      {R"({"amount":-0.5,"type":"DEPOSIT"})", "参数错误:非法的出入金金额:-0.500000"},
      {R"({"amount":0,"type":"DEPOSIT"})", "参数错误:非法的出入金金额:0.000000"},
      {R"({"amount":Infinity,"type":"DEPOSIT"})", kBadBody},
      {R"({"amount":NaN,"type":"DEPOSIT"})", kBadBody},
      {R"({"amount":1e999,"type":"DEPOSIT"})", kBadBody},
      {R"({"amount":100,"type":"DELIVERYDEPOSIT"})", "参数错误:转账类型非法"},
      {R"({"amount":100})", "参数错误:转账类型非法"},
      {R"({"amount":100,"type":"GIFT"})", kBadBody},
  };
  for (const auto& t : transfers) {
    AdminReply r = Call("POST", transfer, t.body);
    EXPECT_EQ(r.status, 400) << t.body << " " << r.body;
    EXPECT_EQ(r.Message(), t.message) << t.body;
  }
  // Must be read before the first accepted deposit; it shows that the refusals above left no
  // record.
  EXPECT_EQ(Call("GET", list).json["datas"].Size(), 0u) << "nothing stored";
  EXPECT_EQ(Call("POST", transfer, R"({"amount":100,"type":"DEPOSIT"})", ga2_).Message(),
            "无权限对目标账户(" + t1_ + ")进行出入金操作");
  AdminReply deposit = Call("POST", transfer, R"({"account_id":1,"amount":1000.5,"type":"DEPOSIT"})");
  ASSERT_EQ(deposit.status, 200) << deposit.body;
  // The body named account 1, but the account in the path is the one credited.
  EXPECT_EQ(std::to_string(deposit.DataInt("account_id")), t1_);
  EXPECT_EQ(std::string(deposit.json["data"]["type"].GetString()), "DEPOSIT");
  // One hundredth more than the 1000.5 just deposited, so it probes the edge of the available
  // funds. The lists below still hold one record because this withdrawal is not stored.
  AdminReply over = Call("POST", transfer, R"({"amount":1000.51,"type":"WITHDRAW"})");
  EXPECT_EQ(over.Message(), "可取资金不足, 出金失败");
  // Overseers see the group's records; the account's own login its own; others nothing.
  EXPECT_EQ(Call("GET", list).json["datas"].Size(), 1u);
  EXPECT_EQ(Call("GET", list, "", t1_token_).json["datas"].Size(), 1u);
  // An account asking for another group's records gets an empty list, whereas an administrator of
  // a sibling group is refused outright.
  EXPECT_EQ(Call("GET", "/v1/groups/1/transfer", "", t1_token_).json["datas"].Size(), 0u);
  EXPECT_EQ(Call("GET", list, "", ga2_).Message(), "无权限获取目标用户组(" + gid_ + ")的出入金流水");

  // Rates: a non-number is refused and nothing changes; the path names the group.
  const std::string rate = "/v1/groups/" + gid_ + "/rate";
  // One rate is a string, the other entry lacks rate_by_amount; a missing rate is treated like a
  // non-number and not taken as zero.
  const char* bad_rates[] = {
      R"({"commission_adjust":[{"target":"rb","rate_by_volume":"x","rate_by_amount":0}]})",
      R"({"margin_adjust":[{"target":"rb","rate_by_volume":1}]})",
  };
  for (const char* body : bad_rates) {
    AdminReply r = Call("PUT", rate, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.Message(), "参数错误:费率数值非法") << body;
  }
  // A code that no table names is not a direction, offset or hedge: refused, not stored.
  const char* bad_codes[] = {
      R"({"commission_adjust":[{"target":"rb","direction":"7","offset":"ANY","rate_by_volume":2,"rate_by_amount":0}]})",
      R"({"commission_adjust":[{"target":"rb","direction":"BUY","offset":"9","rate_by_volume":2,"rate_by_amount":0}]})",
      R"({"margin_adjust":[{"target":"rb","direction":"BUY","hedge":"4","rate_by_volume":2,"rate_by_amount":0}]})",
  };
  for (const char* body : bad_codes) {
    AdminReply r = Call("PUT", rate, body);
    EXPECT_EQ(r.status, 400) << body << " " << r.body;
    EXPECT_EQ(r.Message(), "参数错误:请求参数 body param 格式非法.") << body;
  }
  // Read after all the refused bodies and before the accepted one, so empty lists prove that no
  // part of a refused table was kept.
  AdminReply empty = Call("GET", rate);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json["data"]["margin_adjust"].Size(), 0u);
  EXPECT_EQ(empty.json["data"]["commission_adjust"].Size(), 0u);
  // The body claims group 1, yet the reply and the read of group 1 below show that the rate went
  // to the group in the path.
  AdminReply set = Call("PUT", rate,
                        R"({"group_id":1,"commission_adjust":[{"target":"rb","group_id":)" + gid_ +
                            R"(,"direction":"BUY","offset":"ANY","rate_by_volume":2,"rate_by_amount":0.0001}]})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(std::to_string(set.DataInt("group_id")), gid_);
  EXPECT_EQ(set.json["data"]["commission_adjust"][0]["rate_by_volume"].GetDouble(), 2);
  EXPECT_EQ(Call("GET", "/v1/groups/1/rate").json["data"]["commission_adjust"].Size(), 0u);

  // Rate limits: every key required, each value within 1 and 2147483647.
  const struct {
    const char* body;
    int status;
    const char* message;
  } limits[] = {
      {R"({"interface_type":"InsertOrder","rate":200,"rate_fill":20})", 200, "调整成功"},
      {R"({"interface_type":"InsertOrder","rate":2147483647,"rate_fill":1})", 200, "调整成功"},
      {R"({"interface_type":"InsertOrder","rate":0,"rate_fill":20})", 400, "流控参数不能小于等于0"},
      {R"({"interface_type":"InsertOrder","rate":200,"rate_fill":-1})", 400, "流控参数不能小于等于0"},
      {R"({"interface_type":"InsertOrder","rate":2147483648,"rate_fill":20})", 400, "流控参数超出范围"},
      {R"({"interface_type":"InsertOrder","rate":200,"rate_fill":4294967297})", 400, "流控参数超出范围"},
      {R"({"interface_type":"InsertOrder","rate":200})", 400, kBadBody},
      {R"({"rate":200,"rate_fill":20})", 400, kBadBody},
      {R"({"interface_type":"insertorder","rate":200,"rate_fill":20})", 400, kBadBody},
      {R"({"interface_type":"InsertOrder","rate":1.5,"rate_fill":20})", 400, kBadBody},
  };
  // The rows sit on both sides of the limit: 2147483647 is accepted, 2147483648 is not. 4294967297
  // is 2^32 + 1 and would become 1 if cut to 32 bits, so the range has to be checked before any
  // narrowing.
  for (const auto& l : limits) {
    AdminReply r = Call("POST", "/v1/status/rate-limit", l.body);
    EXPECT_EQ(r.status, l.status) << l.body << " " << r.body;
    EXPECT_EQ(r.Message(), l.message) << l.body;
  }
  // Uses a body that was accepted above, so only the caller can cause the 403.
  EXPECT_EQ(Call("POST", "/v1/status/rate-limit", limits[0].body, t1_token_).status, 403);
}

TEST_F(AdminOps, StatusSelfTradeRuleAndMockQuote) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AdminReply status = Call("GET", "/v1/status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_GT(status.DataInt("trading_day"), 20000000);
  EXPECT_EQ(std::string(status.json["data"]["stage"].GetString()), "TRADING");
  // Goes past the fixture's Call to send no token: this list is answered without a login.
  AdminReply modes = admin_->Call("GET", "/v1/status/trade-mode-list");
  ASSERT_EQ(modes.status, 200) << modes.body;
  std::vector<std::string> seen;
  for (const auto& m : modes.json["data"].GetArray()) {
    seen.push_back(std::string(m["value"].GetString()) + ":" + m["text"].GetString());
  }
  // Compared as a whole vector, so the order of the modes and their texts is fixed too.
  EXPECT_EQ(seen, (std::vector<std::string>{"SIM:模拟交易", "REAL:直通", "PROXY:分账户", "INHERIT:继承父组模式"}));

  AdminReply rule = Call("POST", "/v1/selftrade-rule",
                         R"({"id":77,"proxy_on":true,"backend_rule_map":{"b":"g2","a":"g1"}})");
  EXPECT_EQ(rule.status, 200) << rule.body;
  EXPECT_EQ(rule.Message(), "自成交规则设置成功");
  EXPECT_EQ(Call("POST", "/v1/selftrade-rule", R"({"proxy_on":1})").Message(), kBadBody);
  AdminReply read = Call("GET", "/v1/selftrade-rule", "", t1_token_);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_TRUE(read.json["data"]["proxy_on"].GetBool());
  // The rule was sent without this key; it reads back as false.
  EXPECT_FALSE(read.json["data"]["backend_group_on"].GetBool());
  // The keys were sent as b, a and come back sorted. The refused rule in between, whose proxy_on
  // was a number, has not replaced the stored one.
  EXPECT_EQ(read.body.find(R"("backend_rule_map":{"a":"g1","b":"g2"})") != std::string::npos, true) << read.body;

  // Each row lacks one field or has one bad value. A last price of -1 gets the same message as a
  // missing one would, while the fractional ask price is refused as a malformed body.
  const struct {
    const char* body;
    const char* message;
  } quotes[] = {
      {R"({"ask_price":1,"bid_price":1,"last_price":1})", "参数错误:伪造合约名不允许为空."},
      {R"({"symbol":"SHFE.rb2301","bid_price":1,"last_price":1})", "参数错误:伪造卖一价不允许为空."},
      {R"({"symbol":"SHFE.rb2301","ask_price":1,"last_price":1})", "参数错误:伪造买一价不允许为空."},
      {R"({"symbol":"SHFE.rb2301","ask_price":1,"bid_price":1,"last_price":-1})", "参数错误:伪造最新价不允许为空."},
      {R"({"symbol":"SHFE.rb2301","ask_price":3600.5,"bid_price":3400,"last_price":3500})", kBadBody},
  };
  for (const auto& q : quotes) {
    AdminReply r = Call("POST", "/v1/mock-quote", q.body);
    EXPECT_EQ(r.status, 400) << q.body;
    EXPECT_EQ(r.Message(), q.message) << q.body;
  }
  AdminReply quote = Call("POST", "/v1/mock-quote",
                          R"({"symbol":"SHFE.rb2301","ask_price":3611,"bid_price":3400,"last_price":3512})");
  EXPECT_EQ(quote.status, 200) << quote.body;
  EXPECT_EQ(quote.Message(), "伪造行情完成");
  // The price 3512 is used nowhere else in this test, so it identifies this quote's record.
  EXPECT_EQ(Logged({"mock quote applied", "\"last_price\":3512"}), 1u);
  // Not in replay mode: refused before the body is read.
  AdminReply replay = Call("POST", "/v1/log_replay", "not json");
  EXPECT_EQ(replay.status, 400);
  EXPECT_EQ(replay.Message(), "目前系统模式不支持日志回放，请在回放模式下启动系统");
}

// Settings of the whole server: a group's administrator holds the permission bits, a trading
// account's own login those of the mock quote; only a caller of the root group changes them.
TEST_F(AdminOps, ServerWideControlsNeedTheRootGroup) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // An operations role (settlement status bits) in the account's group.
  AdminReply ops = Call("POST", "/v1/users",
                        R"({"user_name":"ops1","password":"Passw0rd!","group_id":)" + gid_ + R"(,"role_id":)" +
                            std::to_string(RoleId(*admin_, token_, "运维管理员")) + "}");
  ASSERT_EQ(ops.status, 201) << ops.body;
  const std::string ops1 = admin_->Login("ops1", "Passw0rd!");
  const std::string rule = R"({"proxy_on":true,"backend_group_on":true,"backend_rule_map":{"b":"g2"}})";
  const std::string quote = R"({"symbol":"SHFE.rb2301","ask_price":3611,"bid_price":3400,"last_price":3517})";
  const struct {
    const char* target;
    std::string body;
  } controls[] = {
      {"/v1/status/rate-limit", R"({"interface_type":"InsertOrder","rate":1,"rate_fill":1})"},
      {"/v1/selftrade-rule", rule},
      {"/v1/mock-quote", quote},
      {"/v1/log_replay", R"({"path":"x"})"},
      {"/v1/settlement-check/auto-flag/ENABLED", ""},
  };
  // Five controls by three callers. The replay also answers 403 although this server is not in
  // replay mode, which gives 400 to the administrator: the permission is checked before the mode.
  for (const auto& c : controls) {
    for (const auto& [who, token] : {std::pair{"ga1", ga1_}, std::pair{"t1", t1_token_}, std::pair{"ops1", ops1}}) {
      AdminReply r = Call("POST", c.target, c.body, token);
      EXPECT_EQ(r.status, 403) << who << " " << c.target << " " << r.body;
      EXPECT_EQ(r.Message(), std::string("用户") + who + "无该操作权限") << who << " " << c.target;
    }
  }
  // Nothing changed: the rule, the quote, the flag.
  AdminReply read = Call("GET", "/v1/selftrade-rule");
  EXPECT_FALSE(read.json["data"]["proxy_on"].GetBool()) << read.body;
  // Reads the log once without waiting. The exact count of one at the end of the test also covers
  // a refused quote whose record came late, as it carries the same price.
  EXPECT_EQ(Logged({"mock quote applied", "\"last_price\":3517"}, 0), 0u);
  EXPECT_EQ(Call("GET", "/v1/settlement-check/auto-flag").body, R"({"data":false})");
  // The root group's administrator does.
  EXPECT_EQ(Call("POST", "/v1/selftrade-rule", rule).status, 200);
  EXPECT_TRUE(Call("GET", "/v1/selftrade-rule").json["data"]["proxy_on"].GetBool());
  EXPECT_EQ(Call("POST", "/v1/mock-quote", quote).status, 200);
  EXPECT_EQ(Logged({"mock quote applied", "\"last_price\":3517"}), 1u);
}

TEST_F(AdminOps, LogReplayFeedsOnlyJournalsOfTheLogFolder) {
  // The mode is switched off here because the last check expects mock quotes to be refused for it.
  ASSERT_NO_FATAL_FAILURE(Start({{"test_mode", "false"}}));
  // An account whose group no longer trades: its mode is changed in the store between runs.
  const std::string stopped = Group("停用组", "SIM");
  // Created while the group is still in SIM mode; the mode is changed only afterwards, in the
  // database file.
  const std::string t9 = Account("t9", stopped);
  // The server must have ended before its database is edited. Resetting the pointer then tells
  // Launch that there is no process left to stop.
  server_->Signal(SIGTERM);
  ASSERT_EQ(server_->Wait(), 0) << server_->Output();
  server_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.Path() / "lm.db").string().c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE TradeModeConfig SET mode = 1 WHERE group_id = " + stopped;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // An UPDATE that matches no row also returns SQLITE_OK, so the count is what shows that the
  // group's mode was really changed.
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
  // The administrator's token from before the restart is used on: the calls below succeed with it,
  // without a new login.
  ASSERT_NO_FATAL_FAILURE(Launch({"--log_replay"}));
  const fs::path logs = dir_.Path() / "logs";
  const fs::path journal = logs / "replay" / "journal.log";
  fs::create_directories(journal.parent_path());
  {
    // The inner block closes the stream, so both records are on disk before the file is copied and
    // replayed.
    std::ofstream out(journal);
    for (const char* id : {"o1", "o2"}) {
      // input_content is itself JSON held in a JSON string, hence the escaped quotes. The two
      // records differ only in their order id and give t9 two live orders.
      out << R"({"c2":"front_core","msg":"replay_order","is_skip":true,"input_content":"{\"user_key\":\"t9\",)"
          << R"(\"exchange_id\":\"SHFE\",\"instrument_id\":\"rb2301\",\"direction\":\"BUY\",\"offset\":\"OPEN\",)"
          << R"(\"status\":\"ALIVE\",\"volume_orign\":1,\"volume_left\":1,\"order_id\":\")" << id << R"(\"}"})"
          << "\n";
    }
  }
  // The copy has the same content as the journal that is accepted later, so its refusal can only
  // come from where it lies.
  const fs::path outside = dir_.Path() / "outside.log";
  fs::copy_file(journal, outside);
  fs::create_symlink(outside, logs / "link.log");

  EXPECT_EQ(admin_->Call("POST", "/v1/log_replay", R"({"path":")" + journal.string() + R"("})").status, 403);
  EXPECT_EQ(Call("POST", "/v1/log_replay", R"({"path":")" + journal.string() + R"("})", t1_token_).status, 403);
  EXPECT_EQ(Call("POST", "/v1/log_replay", "not json").Message(), kBadBody);
  // The link lies inside the log folder but leads out of it, and the path with ".." begins with
  // the folder's name but ends outside. Comparing the text of the path would let both pass; they
  // must be resolved first.
  const std::string refused[] = {outside.string(), (logs / "link.log").string(), (logs / "missing.log").string(),
                                 logs.string(), (logs / "replay" / ".." / ".." / "outside.log").string(), ""};
  for (const std::string& path : refused) {
    AdminReply r = Call("POST", "/v1/log_replay", R"({"path":")" + path + R"("})");
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.Message(), "log_repaly fail") << path;
  }
  const std::string memo = "/v1/accounts/" + t9 + "/orders/o1";
  // Sent before and after the replay: failing here and succeeding there shows that the order came
  // from the journal and that the refused paths fed nothing.
  EXPECT_EQ(Call("POST", memo, R"({"user_info":"m"})").Message(), "参数错误:不存在这条委托.") << "nothing fed yet";
  AdminReply replayed = Call("POST", "/v1/log_replay", R"({"path":")" + journal.string() + R"("})");
  EXPECT_EQ(replayed.status, 200) << replayed.body;
  EXPECT_EQ(replayed.Message(), "log_repaly success");
  EXPECT_EQ(Call("POST", memo, R"({"user_info":"m"})").status, 204);

  // The account's group may not cancel: the multi-cancel still answers, counting the refusals.
  AdminReply cancelled = Call("POST", "/v1/accounts/" + t9 + "/cancel-multi-orders", "{}");
  EXPECT_EQ(cancelled.status, 204);
  // The number is that of the two replayed orders, and a single message reports both.
  EXPECT_EQ(Sent("2 条未撤单成功"), 1u);
  // The value written to the database reads back as NONE, which confirms that the restarted server
  // works with the changed mode.
  EXPECT_EQ(Call("GET", "/v1/groups/" + stopped + "/trade-mode").json["data"]["mode"].GetString(), std::string("NONE"));

  // Mock quotes only in test mode, checked after the body.
  AdminReply quote = Call("POST", "/v1/mock-quote", R"({"symbol":"SHFE.rb2301","ask_price":1,"bid_price":1,"last_price":1})");
  EXPECT_EQ(quote.status, 400);
  EXPECT_EQ(quote.Message(), "伪造行情需在测试环境下使用");
}

}  // namespace
}  // namespace lm::server_test
