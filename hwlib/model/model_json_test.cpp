#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "model/model_future_json.h"
#include "model/model_md_json.h"
#include "model/model_security_json.h"
#include "base/aes.h"

namespace {

using hwlib::CommandSerializer;
namespace future = hwlib::future;
namespace md = hwlib::md;
namespace security = hwlib::security;

constexpr const char* kBase =
    R"("query_request_id":0,"time_out_interval":10000,"command_id":"","status":"WAITING",)"
    R"("result_code":0,"result_msg":"")";

template <typename T>
bool Read(const std::string& text, T* command, bool* has_null = nullptr) {
  CommandSerializer s;
  if (!s.FromString(text.c_str())) return false;
  bool ok = s.ToVar(*command);
  if (has_null != nullptr) *has_null = s.has_null;
  return ok;
}

TEST(FutureCommandJson, CancelOrderText) {
  future::CancelOrder cancel("u1");
  cancel.command_id = "c1";
  cancel.order_id = "o1";
  EXPECT_EQ(cancel.ToJson(),
            R"({"aid":4,"query_request_id":0,"time_out_interval":10000,"command_id":"c1",)"
            R"("status":"WAITING","result_code":0,"result_msg":"","user_key":"u1",)"
            R"("order_id":"o1","cancel_id":""})");
}

TEST(FutureCommandJson, InsertOrderKeyOrder) {
  future::InsertOrder order("u1");
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2105";
  order.direction = future::Direction::BUY;
  order.offset = future::Offset::OPEN;
  order.volume = 2;
  order.price_type = future::PriceType::LIMIT;
  order.limit_price = 10.5;
  order.volume_condition = future::OrderVolumeCondition::ANY;
  order.time_condition = future::OrderTimeCondition::GFD;
  order.hedge_flag = future::OrderHedgeFlag::SPECULATION;
  order.order_id = "o1";
  std::shared_ptr<hwlib::UserCommand> base = std::make_shared<future::InsertOrder>(order);
  EXPECT_EQ(base->ToJson(),
            std::string(R"({"aid":3,)") + kBase +
                R"(,"user_key":"u1","exchange_id":"SHFE","instrument_id":"cu2105",)"
                R"("is_swap_order":false,"direction":"BUY","offset":"OPEN","volume":2,)"
                R"("price_type":"LIMIT","limit_price":10.5,"volume_condition":"ANY",)"
                R"("min_volume":0,"time_condition":"GFD","hedge_flag":"SPECULATION",)"
                R"("unit_id":0,"order_ref":0,"order_id":"o1","request_id":0})");
}

TEST(FutureCommandJson, SecretsAreMasked) {
  future::ReqLogin login("u1");
  login.backend = future::BackEnd::KDP;
  login.password = "trade-pass";
  login.pin = "";
  login.broker.auth_code = "auth-secret";
  login.broker.sm_info.sm_secret_key = "sm-secret";
  login.kdp_config.front_url = "wss://kdp";
  login.kdp_config.user_name = "name";
  login.kdp_config.access_token = "token-secret";
  login.kdp_config.bid = "9999";
  std::string text = login.ToJson();
  EXPECT_EQ(text.find("trade-pass"), std::string::npos);
  EXPECT_EQ(text.find("auth-secret"), std::string::npos);
  EXPECT_EQ(text.find("sm-secret"), std::string::npos);
  EXPECT_EQ(text.find("token-secret"), std::string::npos);
  EXPECT_EQ(text.find("9999"), std::string::npos);
  EXPECT_NE(text.find(R"("auth_code":"***","sm_info":{"cert_host":"","cert_port":0,)"
                      R"("sm_app_id":"","sm_secret_key":"***","sm_service_id":"","sm_type":"1"}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("kdp_front_url":"wss://kdp","sub_user_type":-1,"group_id":53,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("trade_ratio":0.0,"user_desc":"","password":"***","pin":""})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind(R"({"aid":1,"query_request_id":0,"time_out_interval":30000,)", 0), 0u);
  EXPECT_NE(text.find(R"("user_key":"u1","backend":"KDP","user_id":"","async_login":false,)"
                      R"("entrust_way":"I","license_file_addr":"","broker":{"broker_name":"",)"),
            std::string::npos);

  future::TransferMoney transfer("u1");
  transfer.future_password = "f";
  transfer.bank_password = "b";
  transfer.amount = 100;
  EXPECT_EQ(transfer.ToJson(),
            std::string(R"({"aid":11,)") + kBase +
                R"(,"user_key":"u1","account_id":"","bank_id":"","bank_branch_id":"",)"
                R"("currency":"CNY","amount":100.0,"is_deposit":true,)"
                R"("future_password":"***","bank_password":"***"})");

  future::ChangePassword change("u1");
  change.old_password = "old";
  EXPECT_EQ(change.ToJson(), std::string(R"({"aid":8,)") + kBase +
                                 R"(,"user_key":"u1","password_type":"TRADE",)"
                                 R"("old_password":"***","new_password":""})");
}

TEST(FutureCommandJson, NestedLoginAndCertificates) {
  future::ChangePasswordBeforeLogin change("u1");
  change.req_login->password = "p";
  std::string text = change.ToJson();
  EXPECT_EQ(text.rfind(R"({"aid":20,)", 0), 0u);
  EXPECT_NE(text.find(R"("user_key":"u1","req_login":{"aid":1,)"), std::string::npos);
  EXPECT_EQ(text.find(R"("p")"), std::string::npos);

  // A sender that dropped the nested login gets it refused by Check; logging such a
  // command must not crash.
  change.req_login.reset();
  EXPECT_NE(change.ToJson().find(R"("user_key":"u1","req_login":null,"old_password":"")"),
            std::string::npos);

  future::ReqCertQuery query("u1");
  query.broker_id = "b";
  query.password = "secret";
  EXPECT_EQ(query.ToJson(), R"({"cert_ret":[],"broker_id":"b","broker_name":"","user_id":"",)"
                            R"("password":"***","pin":""})");
  query.cert_ret.push_back(std::make_shared<future::Cert>());
  query.cert_ret[0]->cert_id = "c1";
  query.cert_ret[0]->is_current = 1;
  EXPECT_EQ(query.ToJson().rfind(R"({"cert_ret":[{"cert_info":"","device_id":"","user_id":"",)"
                                 R"("cert_id":"c1","is_current":1}],)",
                                 0),
            0u);
  future::ReqCertRevoke revoke("u1");
  revoke.cert_id = "c9";
  EXPECT_EQ(revoke.ToJson(), R"({"broker_id":"","broker_name":"","user_id":"","cert_id":"c9",)"
                             R"("password":"","pin":""})");
}

TEST(FutureCommandJson, ReadRules) {
  future::CancelOrder cancel("u1");
  cancel.status = hwlib::UserCommand::STARTED;
  bool has_null = false;
  EXPECT_TRUE(Read(R"({"status":"DONE","order_id":"o2"})", &cancel, &has_null));
  EXPECT_EQ(cancel.status, hwlib::UserCommand::STARTED);
  EXPECT_FALSE(has_null);
  EXPECT_EQ(cancel.order_id, "o2");
  EXPECT_TRUE(Read(R"({"status":2})", &cancel, &has_null));
  EXPECT_EQ(cancel.status, hwlib::UserCommand::STARTED);
  EXPECT_TRUE(has_null);
  EXPECT_TRUE(Read(R"({"status":"FINISHED"})", &cancel));
  EXPECT_EQ(cancel.status, hwlib::UserCommand::FINISHED);

  future::InsertOrder order("u1");
  order.hedge_flag = future::OrderHedgeFlag::COVERED;
  EXPECT_NE(order.ToJson().find(R"("hedge_flag":"")"), std::string::npos);
  order.hedge_flag = future::OrderHedgeFlag::HEDGE;
  EXPECT_TRUE(Read(R"({"hedge_flag":"COVERED","direction":""})", &order));
  EXPECT_EQ(order.hedge_flag, future::OrderHedgeFlag::HEDGE);
  EXPECT_FALSE(Read(R"({"is_swap_order":1})", &order));

  future::ReqLogin login("u1");
  EXPECT_TRUE(Read(R"({"entrust_way":"","broker":{"sm_info":{"sm_type":"xy"}}})", &login));
  EXPECT_EQ(login.entrust_way, '\0');
  EXPECT_EQ(login.broker.sm_info.sm_type, 'x');
}

TEST(FutureCommandJson, ProtectedFieldsReadEmptyWhenMissingOrUnreadable) {
  future::ChangePassword change("u1");
  change.old_password = "kept?";
  change.new_password = "kept?";
  EXPECT_TRUE(Read(R"({"new_password":"not-a-cipher"})", &change));
  EXPECT_EQ(change.old_password, "");
  EXPECT_EQ(change.new_password, "");

  future::ChangePasswordBeforeLogin before("u1");
  auto previous = before.req_login;
  previous->user_id = "old";
  EXPECT_TRUE(Read(R"({"user_key":"u2"})", &before));
  ASSERT_TRUE(before.req_login);
  EXPECT_NE(before.req_login, previous);
  EXPECT_EQ(before.req_login->user_key, "u2");
  EXPECT_EQ(before.req_login->user_id, "");
}

std::string Protect(const std::string& plain, const std::string& user_key) {
  std::string text;
  EXPECT_TRUE(hwlib::AESEncrypt(&text, plain, future::GetEncryptKey(user_key)));
  return text;
}

TEST(FutureCommandJson, ProtectedFormReadsBackUnderTheOwnersKey) {
  future::ChangePassword change("ignored");
  std::string text = R"({"user_key":"acct1","old_password":")" + Protect("old-pw", "xx1") +
                     R"(","new_password":")" + Protect("new-pw", "acct2") + R"("})";
  EXPECT_TRUE(Read(text, &change));
  EXPECT_EQ(change.user_key, "acct1");
  EXPECT_EQ(change.old_password, "old-pw");  // only the last character of the user key counts
  EXPECT_EQ(change.new_password, "");        // written under another key

  future::ChangePasswordBeforeLogin before("x");
  std::string nested = R"({"user_key":"a9","old_password":")" + Protect("o", "a9") +
                       R"(","req_login":{"user_key":"b7","password":")" + Protect("p", "b7") +
                       R"(","broker":{"auth_code":")" + Protect("auth", "b7") + R"("}}})";
  EXPECT_TRUE(Read(nested, &before));
  EXPECT_EQ(before.old_password, "o");
  EXPECT_EQ(before.req_login->user_key, "b7");
  EXPECT_EQ(before.req_login->password, "p");
  EXPECT_EQ(before.req_login->broker.auth_code, "auth");
}

TEST(MdCommandJson, Texts) {
  md::GenerateInsTable generate;
  EXPECT_EQ(generate.ToJson(), std::string(R"({"aid":20008,)") + kBase + R"(,"start_year":2021})");

  md::SubscribeObjectInfo info;
  info.product_class_filter = {md::ProductClass::FUTURE, md::ProductClass::CONT,
                               md::ProductClass::OPTION, md::ProductClass::COMBINE,
                               md::ProductClass::INDEX, static_cast<md::ProductClass>(12)};
  EXPECT_EQ(info.ToJson(),
            std::string(R"({"aid":20001,)") + kBase +
                R"(,"subscribe_id":"","product_class_filter":["FUTURE","CONT","OPION","COMBINE",)"
                R"("INDEX",""],"instrument_id":[],"exchange_id":[],"product_id":[],)"
                R"("expired_type":"BOTH","has_night":"NOT_SET","local_ins_generator":null})");

  md::MockQuote quote;
  quote.symbol = "SHFE.cu2105";
  quote.subscribe_id = "LM_TEST_MockQuote";
  EXPECT_EQ(quote.ToJson(), std::string(R"({"aid":20009,)") + kBase +
                                R"(,"subscribe_id":"LM_TEST_MockQuote","last_price":0.0,)"
                                R"("ask_price":0.0,"bid_price":0.0,"price_adjust":0.0,)"
                                R"("ask_volume":1,"bid_volume":1})");

  md::SubscribeComboChart chart;
  std::string by_days = chart.ToJson();
  EXPECT_NE(by_days.find(R"("dur_nano":0,"trading_day_start":0,"trading_day_count":0})"),
            std::string::npos);
  EXPECT_EQ(by_days.find("view_width"), std::string::npos);
  chart.view_width = 10;
  std::string by_width = chart.ToJson();
  EXPECT_NE(by_width.find(R"("dur_nano":0,"view_width":10})"), std::string::npos);
  EXPECT_EQ(by_width.find("trading_day"), std::string::npos);
}

TEST(MdCommandJson, ReadRules) {
  md::SubscribeObjectInfo info;
  bool has_null = false;
  EXPECT_TRUE(Read(R"({"product_class_filter":["FUTURE","XYZ"],"expired_type":"NOT_EXPIRED"})",
                   &info));
  ASSERT_EQ(info.product_class_filter.size(), 2u);
  EXPECT_EQ(info.product_class_filter[0], md::ProductClass::FUTURE);
  EXPECT_EQ(info.product_class_filter[1], md::ProductClass::CONT);
  EXPECT_EQ(info.expired_type, md::ExpiredType::NOT_EXPIRED);
  EXPECT_TRUE(Read(R"({"expired_type":"NEVER"})", &info));
  EXPECT_EQ(info.expired_type, md::ExpiredType::NOT_EXPIRED);
  EXPECT_TRUE(Read(R"({"expired_type":5})", &info, &has_null));
  EXPECT_TRUE(has_null);
  EXPECT_EQ(info.expired_type, md::ExpiredType::NOT_EXPIRED);

  EXPECT_TRUE(Read(R"({"local_ins_generator":{"start_year":2019}})", &info));
  ASSERT_TRUE(info.local_ins_generator);
  EXPECT_EQ(info.local_ins_generator->aid, 20008);
  EXPECT_EQ(info.local_ins_generator->start_year, 2019);

  md::SubscribeComboChart chart;
  chart.weight = {{"b", 2}, {"c", 3}};
  EXPECT_TRUE(Read(R"({"weight":{"a":1.5,"b":null},"view_width":7})", &chart));
  EXPECT_EQ(chart.weight.size(), 2u);
  EXPECT_EQ(chart.weight["a"], 1.5);
  EXPECT_EQ(chart.weight["c"], 3);
  EXPECT_EQ(chart.view_width, 0);  // a zero width reads the trading-day form

  md::SubscribeComboInstrument combo;
  EXPECT_TRUE(Read(R"({"combo_params":{"k":{"x":{"ratio":2,"hedge_type":"HEDGE"}}}})", &combo));
  EXPECT_EQ(combo.combo_params["k"]["x"].ratio, 2);
  EXPECT_EQ(combo.combo_params["k"]["x"].hedge_type, future::PositionHedgeType::HEDGE);
}

TEST(SecurityCommandJson, TextsAndReads) {
  security::InsertOrder order("u1");
  EXPECT_EQ(order.time_out_interval, 10000);
  EXPECT_EQ(order.ToJson(),
            R"({"aid":10002,"user_key":"u1","exchange_id":"","instrument_id":"",)"
            R"("direction":"INVALID","price_type":"INVALID","volume":0,"unit_id":0,)"
            R"("limit_price":NaN})");
  EXPECT_TRUE(Read(R"({"direction":"SELL"})", &order));
  EXPECT_EQ(order.direction, security::Direction::SELL);
  EXPECT_TRUE(Read(R"({"direction":"LONG"})", &order));
  EXPECT_EQ(order.direction, security::Direction::SELL);

  security::ReqLogin login("u1");
  EXPECT_EQ(login.time_out_interval, 30000);
  login.password = "pw";
  login.kdp_access_token = "tok";
  EXPECT_EQ(login.ToJson(), R"({"aid":10001,"user_key":"u1","backend":"OES","user_id":"",)"
                            R"("password":"***","kdp_front_url":"","kdp_bid":"",)"
                            R"("kdp_user_name":"","kdp_access_token":"***"})");

  security::ReqTransfer transfer("u1");
  transfer.bank_password = "b";
  EXPECT_EQ(transfer.ToJson(), R"({"aid":10004,"user_key":"u1","bank_id":"","future_account":"",)"
                               R"("future_password":"","bank_password":"***","currency":"",)"
                               R"("amount":0.0,"is_deposit":false})");
  EXPECT_FALSE(Read(R"({"is_deposit":"yes"})", &transfer));
  EXPECT_EQ(security::CancelOrder("u1").time_out_interval, 10000);
}

}  // namespace

namespace {

TEST(MdRecordJson, InstrumentBySymbolAlone) {
  hwlib::md::Instrument ins;
  ins.symbol = "SHFE.cu2105";
  ins.last_price = 10;
  CommandSerializer writer;
  writer.FromVar(ins);
  std::string text;
  writer.ToString(&text);
  EXPECT_EQ(text, R"({"symbol":"SHFE.cu2105"})");

  hwlib::md::Instrument read;
  bool has_null = false;
  EXPECT_TRUE(Read(R"({"last_price":5})", &read, &has_null));
  EXPECT_EQ(read.symbol, "");
  EXPECT_TRUE(std::isnan(read.last_price));
  EXPECT_TRUE(Read(R"({"symbol":null})", &read, &has_null));
  EXPECT_TRUE(has_null);
  EXPECT_TRUE(Read(R"({"symbol":"DCE.a2105"})", &read));
  EXPECT_EQ(read.symbol, "DCE.a2105");
}

}  // namespace
