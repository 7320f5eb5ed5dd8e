/*
 * Exercises the futures command classes without a connection: fresh commands are read for their
 * default values, their lookup keys are compared as text, and Check is run for its verdict and
 * message. The validation test is table driven. Small factory functions build commands that are
 * filled in to a known degree, rows of the table alter or omit a field, and one loop runs Check on
 * the result through the base class. A further test pins properties of the key text that
 * GetEncryptKey returns for a user key.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/model_future_command.h"

namespace {

using namespace hwlib::future;

// Later tests lean on these defaults. The entrust way 'I' and sub user type -1 are what the UFX
// and XUNTOU login rows get rejected for, while group 53 lies inside the accepted range 1 to 63,
// so a CTP login may leave it alone.
TEST(FutureCommands, AidsAndDefaults) {
  EXPECT_EQ(ReqLogin("u").aid, 1);
  EXPECT_EQ(ReqLogin("u").time_out_interval, 30000);
  EXPECT_EQ(ReqLogin("u").entrust_way, 'I');
  EXPECT_EQ(ReqLogin("u").broker.sm_info.sm_type, '1');
  EXPECT_EQ(ReqLogin("u").sub_user_type, -1);
  EXPECT_EQ(ReqLogin("u").group_id, 53);
  EXPECT_EQ(InsertOrder("u").aid, 3);
  EXPECT_EQ(InsertOrder("u").time_out_interval, 10000);
  EXPECT_EQ(InsertOrder("u").query_request_id, 0);
  EXPECT_EQ(QuerySettlementInfo("u").query_request_id, -1);
  EXPECT_EQ(QueryTradingAccount("u").currency, "CNY");
  EXPECT_EQ(QueryMarginRate("u").hedge_flag, OrderHedgeFlag::SPECULATION);
  EXPECT_EQ(QueryMaxVolume("u").volume, -1);
  EXPECT_EQ(QueryMaxVolume("u").aid, 44);
  EXPECT_EQ(ChangePassword("u").password_type, PasswordType::TRADE);
  TransferMoney transfer("u");
  // NaN marks an amount that has not been set. It compares unequal even to itself, so EXPECT_EQ
  // could not verify it and isnan is needed.
  EXPECT_TRUE(std::isnan(transfer.amount));
  EXPECT_TRUE(transfer.is_deposit);
  EXPECT_EQ(transfer.currency, "CNY");
  ChangePasswordBeforeLogin change("u9");
  EXPECT_EQ(change.aid, 20);
  EXPECT_EQ(change.time_out_interval, 20000);
  // ASSERT rather than EXPECT, because a null req_login must end the test before the next lines
  // dereference it.
  ASSERT_TRUE(change.req_login);
  EXPECT_EQ(change.req_login->user_key, "u9");
  // The nested login keeps its own 30000 interval instead of taking over the 20000 of the command
  // that owns it.
  EXPECT_EQ(change.req_login->time_out_interval, 30000);
  EXPECT_EQ(InsertForQuote("u").time_out_interval, 2000);
  EXPECT_TRUE(std::isnan(InsertQuote("u").ask_price));
  EXPECT_TRUE(std::isnan(SetMarginRate("u").volume_margin));
  EXPECT_EQ(SetCommissionRate("u").volume_commission.size(), 3u);
  EXPECT_TRUE(ReqChangeOptions(std::string("u")).enable_position_details);
  EXPECT_EQ(ReqChangeOptions(std::string("u")).aid, 49);
  EXPECT_EQ(QueryLockPosition(std::string("u")).query_request_id, -1);
  EXPECT_EQ(ReqLockPosition(std::string("u")).lock_type, PositionLockType::LOCK);
  EXPECT_EQ(ReqCertQuery("u").aid, 40);
  EXPECT_EQ(ReqCertResetPin("u").aid, 39);
}

// A key joins the class name, the user key and, for most commands seen here, the command id with
// '|'. Changing a separator or the order of the parts changes how commands are told apart.
TEST(FutureCommands, Keys) {
  InsertOrder order("u1");
  order.command_id = "c7";
  EXPECT_EQ(order.GetKey(), "InsertOrder|u1|c7");
  QuerySettlementInfo query("u1");
  query.trading_day = "d1";
  query.command_id = "c7";
  // The trading day goes in front of the command id, so the same id used for two days gives two
  // different keys.
  EXPECT_EQ(query.GetKey(), "QuerySettlementInfo|u1|d1|c7");
  ReqLogin login("u1");
  login.command_id = "anything";
  // The command id is left out on purpose of the comparison: two logins of the same user yield the
  // same key whatever their ids are.
  EXPECT_EQ(login.GetKey(), "ReqLogin|u1");
  ReqCertQuery cert("u1");
  cert.command_id = "c1";
  // Certificate commands give an empty key even when a command id is set, so their keys cannot
  // tell two of them apart.
  EXPECT_EQ(cert.GetKey(), "");
  EXPECT_EQ(ReqCertEnroll("u1").GetKey(), "");
  ReqFlushLog flush(std::string("u2"));
  // An empty command id still leaves its separator, hence the trailing '|'.
  EXPECT_EQ(flush.GetKey(), "ReqFlushLog|u2|");
  // Held through the base, the key and check still dispatch to the class.
  std::shared_ptr<hwlib::UserCommand> base = std::make_shared<CancelOrder>("u3");
  EXPECT_EQ(base->GetKey(), "CancelOrder|u3|");
  std::string msg;
  EXPECT_FALSE(base->Check(&msg));
  EXPECT_EQ(msg, "hwlib: 本地单号填写错误");
}

// One row of the validation table. The expected message also shows which path Check took on
// success: "" means it overwrote the caller's text with an empty string, "untouched" means it
// returned without writing to it.
struct CheckCase {
  const char* name;
  // A factory instead of a ready object, so that the row builds its own command when the loop
  // reaches it. The return type also converts the different command classes to the common base
  // pointer.
  std::function<std::shared_ptr<hwlib::UserCommand>()> make;
  bool ok;
  std::string message;
};

// Fills enough for a CTP login to pass, so a CTP row that then spoils one field knows which
// message to expect. Other backends have further demands: UFX also wants a licence file and a
// different entrust way, XUNTOU a sub user type.
std::shared_ptr<ReqLogin> Login(BackEnd backend) {
  auto login = std::make_shared<ReqLogin>("u1");
  login->backend = backend;
  login->user_id = "user";
  login->password = "pw";
  login->broker.trading_fronts = {"tcp://1"};
  login->broker.app_id = "app";
  login->broker.auth_code = "auth";
  return login;
}

// A limit order that passes Check as it stands. Rows change a copy built for them, so the reported
// message can be traced to the field they touched.
std::shared_ptr<InsertOrder> GoodOrder() {
  auto order = std::make_shared<InsertOrder>("u1");
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2105";
  order->direction = Direction::BUY;
  order->offset = Offset::OPEN;
  order->price_type = PriceType::LIMIT;
  order->limit_price = 10;
  order->volume = 1;
  order->volume_condition = OrderVolumeCondition::ANY;
  order->time_condition = OrderTimeCondition::GFD;
  order->hedge_flag = OrderHedgeFlag::SPECULATION;
  return order;
}

// Sets nothing but the amount, which is enough to pass. The rows place the limit between 0.000009,
// which is refused, and 0.00001, which is accepted; zero, -5 and the unset NaN are refused with
// the same message.
std::shared_ptr<TransferMoney> Transfer(double amount) {
  auto transfer = std::make_shared<TransferMoney>("u1");
  transfer->amount = amount;
  return transfer;
}

// The list must hold exactly three values and at least one must be a number: {NaN, 0.1, NaN}
// passes and three NaNs fail. With two NaNs the size message is reported, so the size is judged
// before the contents.
std::shared_ptr<SetCommissionRate> Commission(std::vector<double> values) {
  auto rate = std::make_shared<SetCommissionRate>("u1");
  rate->symbol = "SHFE.cu2105";
  rate->volume_commission = std::move(values);
  return rate;
}

// Leaves the close flag unset. That is accepted for ABANDON but refused for EXEC, so the action
// type decides whether the flag is required.
std::shared_ptr<InsertExecOrder> Exec(ExecActionType action) {
  auto exec = std::make_shared<InsertExecOrder>("u1");
  exec->exchange_id = "SHFE";
  exec->instrument_id = "cu2105C60000";
  exec->volume = 1;
  exec->direction = PosiDirection::LONG;
  exec->offset = Offset::CLOSE;
  exec->hedge_flag = OrderHedgeFlag::SPECULATION;
  exec->exec_action_type = action;
  return exec;
}

TEST(FutureCommands, Checks) {
  // The commission rows capture this by value, so their factories do not depend on the local
  // variable staying alive.
  const double nan = std::nan("");
  const std::vector<CheckCase> cases = {
      {"fresh login", [] { return std::make_shared<ReqLogin>("u1"); }, false,
       "hwlib: API 类型填写错误"},
      {"ufx default entrust way",
       [] {
         auto l = Login(BackEnd::UFX);
         // With the licence supplied, the default entrust way 'I' is what remains to be refused.
         l->license_file_addr = "f";
         return l;
       },
       false, "hwlib: 恒生登录委托方式填写错误"},
      {"ufx without license",
       [] {
         auto l = Login(BackEnd::UFX);
         // '7' gets past the entrust way check, which lets the missing licence file be reported.
         l->entrust_way = '7';
         return l;
       },
       false, "hwlib: 文件路径填写错误"},
      {"ctp group 0",
       [] {
         auto l = Login(BackEnd::CTP);
         // Zero is just below the lower bound of the range 1 to 63.
         l->group_id = 0;
         return l;
       },
       false, "hwlib: YiDa 报单组 ID 范围 [1-63]"},
      {"ctp complete", [] { return Login(BackEnd::CTP); }, true, ""},
      {"ctp without auth code",
       [] {
         auto l = Login(BackEnd::CTP);
         l->broker.auth_code.clear();
         return l;
       },
       false, "hwlib: 认证码填写错误"},
      {"dtp without auth code",
       [] {
         auto l = Login(BackEnd::DTP);
         // The same omission fails for CTP, so the auth code requirement depends on the backend.
         l->broker.auth_code.clear();
         return l;
       },
       true, ""},
      {"xuntou without sub user type", [] { return Login(BackEnd::XUNTOU); }, false,
       "hwlib: Xuntou 子账户类型填写错误"},
      {"local sim without password",
       [] {
         auto l = std::make_shared<ReqLogin>("u1");
         // This backend needs neither a password nor broker settings, and success leaves the
         // message alone.
         l->backend = BackEnd::LOCAL_SIM;
         l->user_id = "user";
         return l;
       },
       true, "untouched"},
      {"kdp without front url",
       [] {
         auto l = std::make_shared<ReqLogin>("u1");
         l->backend = BackEnd::KDP;
         l->user_id = "user";
         l->password = "pw";
         return l;
       },
       false, "hwlib: KDP 服务器信息填写错误"},
      {"kdp without bid",
       [] {
         auto l = std::make_shared<ReqLogin>("u1");
         l->backend = BackEnd::KDP;
         l->user_id = "user";
         l->password = "pw";
         // The previous row lacks both the URL and bid but reports the URL, so the URL is checked
         // first. Supplying it here exposes the missing bid.
         l->kdp_config.front_url = "wss://x";
         return l;
       },
       false, "hwlib: KDP 服务器中定义的期货公司名称填写错误"},
      {"kdp without broker settings",
       [] {
         auto l = std::make_shared<ReqLogin>("u1");
         l->backend = BackEnd::KDP;
         l->user_id = "user";
         l->password = "pw";
         l->kdp_config.front_url = "wss://x";
         l->kdp_config.bid = "9999";
         return l;
       },
       true, "untouched"},
      {"replay without user",
       [] {
         auto l = std::make_shared<ReqLogin>("u1");
         l->backend = BackEnd::CTP;
         // A replay file name lifts the need for a user id, password and broker settings. The row
         // after this one shows that the backend must still be valid.
         l->replay_flow_file_name = "flow";
         return l;
       },
       true, "untouched"},
      {"replay with invalid backend",
       [] {
         auto l = std::make_shared<ReqLogin>("u1");
         l->replay_flow_file_name = "flow";
         return l;
       },
       false, "hwlib: API 类型填写错误"},
      {"change before login without old password",
       [] { return std::make_shared<ChangePasswordBeforeLogin>("u1"); }, false,
       "hwlib: 原密码填写错误"},
      {"change before login checks the login",
       [] {
         auto c = std::make_shared<ChangePasswordBeforeLogin>("u1");
         // Both passwords are present, so the failure comes from the nested login, whose own
         // message is passed up.
         c->old_password = "a";
         c->new_password = "b";
         return c;
       },
       false, "hwlib: API 类型填写错误"},
      {"transfer 0.00001", [] { return Transfer(0.00001); }, true, ""},
      {"transfer 0.000009", [] { return Transfer(0.000009); }, false, "hwlib: 转账金额填写错误"},
      {"transfer 0", [] { return Transfer(0); }, false, "hwlib: 转账金额填写错误"},
      {"transfer negative", [] { return Transfer(-5); }, false, "hwlib: 转账金额填写错误"},
      {"transfer default", [] { return std::make_shared<TransferMoney>("u1"); }, false,
       "hwlib: 转账金额填写错误"},
      {"order complete", [] { return GoodOrder(); }, true, ""},
      {"order limit without price",
       [] {
         auto o = GoodOrder();
         o->limit_price = std::nan("");
         return o;
       },
       false, "hwlib: 报单限价填写错误"},
      {"order any price without price",
       [] {
         auto o = GoodOrder();
         o->price_type = PriceType::ANY;
         // A missing price is fine here because the price type is ANY; the row before shows LIMIT
         // refusing it.
         o->limit_price = std::nan("");
         return o;
       },
       true, ""},
      {"order without volume",
       [] {
         auto o = GoodOrder();
         o->volume = 0;
         return o;
       },
       false, "hwlib: 委托手数填写错误"},
      {"order without hedge flag",
       [] {
         auto o = GoodOrder();
         o->hedge_flag = OrderHedgeFlag::INVALID;
         return o;
       },
       false, "hwlib: 保值标志填写错误"},
      {"commission NaN 0.1 NaN", [nan] { return Commission({nan, 0.1, nan}); }, true, ""},
      {"commission all NaN", [nan] { return Commission({nan, nan, nan}); }, false,
       "hwlib: 手续费率填写错误"},
      {"commission two values", [nan] { return Commission({nan, nan}); }, false,
       "hwlib: volume_commission size != 3"},
      {"abandon without close flag", [] { return Exec(ExecActionType::ABANDON); }, true, ""},
      {"exec without close flag", [] { return Exec(ExecActionType::EXEC); }, false,
       "hwlib: 自动平仓标志填写错误"},
      {"quote without prices", [] {
         auto q = std::make_shared<InsertQuote>("u1");
         q->exchange_id = "SHFE";
         q->instrument_id = "cu";
         return q;
       },
       false, "hwlib: 卖单价格填写错误"},
      {"memo without text",
       [] {
         auto m = std::make_shared<ReqSetMemo>("u1");
         m->order_id = "o1";
         return m;
       },
       false, "hwlib: 用户备注填写错误"},
      {"max volume without hedge flag",
       [] {
         auto q = std::make_shared<QueryMaxVolume>("u1");
         q->instrument_id = "cu2105";
         return q;
       },
       false, "hwlib: 套保字段填写错误"},
      {"lock without volume",
       [] {
         auto l = std::make_shared<ReqLockPosition>(std::string("u1"));
         l->instrument_id = "cu2105";
         l->exchange_id = "SHFE";
         return l;
       },
       false, "hwlib: 锁定手数填写错误"},
      {"system info without port",
       [] {
         auto s = std::make_shared<SubmitUserSystemInfo>("u1");
         s->user_id = "a";
         s->broker_id = "b";
         s->client_ip = "1.2.3.4";
         return s;
       },
       false, "hwlib: 终端 IP 端口填写错误"},
      {"query without checks", [] { return std::make_shared<QueryNotice>("u1"); }, true,
       "untouched"},
  };
  for (const auto& c : cases) {
    // Reset for each row, so text left by an earlier command cannot pass for this one's result.
    std::string msg = "untouched";
    auto command = c.make();
    // EXPECT lets the remaining rows run after a mismatch, and the row name identifies which one
    // failed.
    EXPECT_EQ(command->Check(&msg), c.ok) << c.name;
    EXPECT_EQ(msg, c.message) << c.name;
  }
}

TEST(FutureCommands, EncryptKeyUsesLastCharacterOfUserKey) {
  std::string key = GetEncryptKey("abc1");
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key[0], '1');
  EXPECT_EQ(GetEncryptKey("zzz1"), key);
  EXPECT_EQ(GetEncryptKey("1"), key);
  EXPECT_NE(GetEncryptKey("abc2"), key);
  std::string empty_key = GetEncryptKey("");
  // The length is asserted first because substr(1) throws on an empty string.
  ASSERT_EQ(empty_key.size(), 16u);
  EXPECT_EQ(empty_key.substr(1), key.substr(1));
  for (char c : key) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
}

}  // namespace
