/*
 * Converts futures commands to JSON text and lists, per command type, which fields take part.
 * CommandToJson hands a command to a fresh serializer, and the DefineStruct overloads name its
 * fields, usually starting with the shared base part and then adding their own. The same overloads
 * serve reading and writing, with is_save telling the directions apart. The serializer carries one
 * piece of shared state, secret_user_key, which has to hold the right user's key before a secret
 * field is handled; the order of lines inside an overload therefore matters.
 */
#include "model/model_future_json.h"

namespace hwlib::future {

// The template body lives in this source file, so other source files can link only against the
// types instantiated below. The command is taken by non-const reference because the field lists
// bind to mutable members, which reading needs.
template <typename T>
std::string CommandToJson(T& command) {
  // A new serializer per call keeps the secret_user_key of one command from leaking into the next.
  CommandSerializer serializer;
  serializer.FromVar(command);
  std::string text;
  serializer.ToString(&text);
  return text;
}

// A new command type needs a line here as well as a DefineStruct overload. Without the line, a
// call from another source file compiles but fails at link time with an undefined symbol.
template std::string CommandToJson<ReqLogin>(ReqLogin&);
template std::string CommandToJson<InsertOrder>(InsertOrder&);
template std::string CommandToJson<CancelOrder>(CancelOrder&);
template std::string CommandToJson<QuerySettlementInfoConfirm>(QuerySettlementInfoConfirm&);
template std::string CommandToJson<ConfirmSettlementInfo>(ConfirmSettlementInfo&);
template std::string CommandToJson<QuerySettlementInfo>(QuerySettlementInfo&);
template std::string CommandToJson<ChangePassword>(ChangePassword&);
template std::string CommandToJson<InsertExecOrder>(InsertExecOrder&);
template std::string CommandToJson<CancelExecOrder>(CancelExecOrder&);
template std::string CommandToJson<TransferMoney>(TransferMoney&);
template std::string CommandToJson<QueryTransferLog>(QueryTransferLog&);
template std::string CommandToJson<QueryMarginRate>(QueryMarginRate&);
template std::string CommandToJson<QueryCommissionRate>(QueryCommissionRate&);
template std::string CommandToJson<QueryTradingAccount>(QueryTradingAccount&);
template std::string CommandToJson<QueryInvestorPosition>(QueryInvestorPosition&);
template std::string CommandToJson<QueryAccountregister>(QueryAccountregister&);
template std::string CommandToJson<QueryContractBank>(QueryContractBank&);
template std::string CommandToJson<QueryBankBalance>(QueryBankBalance&);
template std::string CommandToJson<ChangePasswordBeforeLogin>(ChangePasswordBeforeLogin&);
template std::string CommandToJson<InsertForQuote>(InsertForQuote&);
template std::string CommandToJson<InsertQuote>(InsertQuote&);
template std::string CommandToJson<CancelQuote>(CancelQuote&);
template std::string CommandToJson<InsertOptionSelfClose>(InsertOptionSelfClose&);
template std::string CommandToJson<CancelOptionSelfClose>(CancelOptionSelfClose&);
template std::string CommandToJson<QueryTradingParam>(QueryTradingParam&);
template std::string CommandToJson<QueryUserInvestor>(QueryUserInvestor&);
template std::string CommandToJson<PositionCombAuto>(PositionCombAuto&);
template std::string CommandToJson<PositionCombInsert>(PositionCombInsert&);
template std::string CommandToJson<SetMarginRate>(SetMarginRate&);
template std::string CommandToJson<SetCommissionRate>(SetCommissionRate&);
template std::string CommandToJson<ResetSimUser>(ResetSimUser&);
template std::string CommandToJson<SubmitUserSystemInfo>(SubmitUserSystemInfo&);
template std::string CommandToJson<QueryInvestorCombPosition>(QueryInvestorCombPosition&);
template std::string CommandToJson<ReqSetMemo>(ReqSetMemo&);
template std::string CommandToJson<ReqCertEnroll>(ReqCertEnroll&);
template std::string CommandToJson<ReqCertDelay>(ReqCertDelay&);
template std::string CommandToJson<ReqCertRevoke>(ReqCertRevoke&);
template std::string CommandToJson<ReqCertResetPin>(ReqCertResetPin&);
template std::string CommandToJson<ReqCertQuery>(ReqCertQuery&);
template std::string CommandToJson<QueryNotice>(QueryNotice&);
template std::string CommandToJson<QueryTradingNotice>(QueryTradingNotice&);
template std::string CommandToJson<QueryCFMMCToken>(QueryCFMMCToken&);
template std::string CommandToJson<QueryMaxVolume>(QueryMaxVolume&);
template std::string CommandToJson<QueryLockPosition>(QueryLockPosition&);
template std::string CommandToJson<ReqLockPosition>(ReqLockPosition&);
template std::string CommandToJson<ReqFlushLog>(ReqFlushLog&);
template std::string CommandToJson<ReqSaveNodeDb>(ReqSaveNodeDb&);
template std::string CommandToJson<ReqChangeOptions>(ReqChangeOptions&);

}  // namespace hwlib::future

namespace brisk_serialize {

using hwlib::CommandSerializer;
using hwlib::SecretItem;
using namespace hwlib::future;

// The member name itself becomes the JSON key, so renaming a field in the class changes the
// format. Both macros expect the enclosing function to call its parameters s and c.
#define ITEM(member) s->AddItem(c.member, #member)
// For fields that must not go through the plain AddItem path. No user key is passed along, so
// secret_user_key has to be set on the serializer beforehand.
#define SECRET(member) SecretItem(s, c.member, #member)

// Shared head of the commands that call it. The cast to the base class selects the UserCommand
// overload; passing c unchanged would make this function call itself without end.
void DefineStruct(CommandSerializer* s, FutureCommand& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(user_key);
  // Has to follow the user_key item: when reading, c.user_key holds the incoming value only from
  // that point on. Derived overloads rely on this assignment for their own secrets.
  s->secret_user_key = c.user_key;
}

// Has no user key of its own. sm_secret_key depends on the one the enclosing login has already put
// on the serializer.
void DefineStruct(CommandSerializer* s, ReqLogin::BrokerConfig::SMInfo& c) {
  ITEM(cert_host);
  ITEM(cert_port);
  ITEM(sm_app_id);
  SECRET(sm_secret_key);
  ITEM(sm_service_id);
  ITEM(sm_type);
}

// Like the nested sm_info, it relies on the caller for the user key, so describing it on its own
// would leave auth_code without the right one.
void DefineStruct(CommandSerializer* s, ReqLogin::BrokerConfig& c) {
  ITEM(broker_name);
  ITEM(is_fens);
  ITEM(is_sm);
  ITEM(broker_id);
  ITEM(trading_fronts);
  ITEM(product_info);
  ITEM(app_id);
  SECRET(auth_code);
  ITEM(sm_info);
}

void DefineStruct(CommandSerializer* s, SubmitUserSystemInfo::UfxInfo& c) {
  ITEM(app_abnormal_type);
  ITEM(app_login_time);
  ITEM(app_sys_info_integrity);
}

// Holds no secrets, so it may be described without a user key being set first.
void DefineStruct(CommandSerializer* s, Cert& c) {
  ITEM(cert_info);
  ITEM(device_id);
  ITEM(user_id);
  ITEM(cert_id);
  ITEM(is_current);
}

void DefineStruct(CommandSerializer* s, ReqLogin& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(backend);
  ITEM(user_id);
  ITEM(async_login);
  ITEM(entrust_way);
  ITEM(license_file_addr);
  // The FutureCommand part has set this login's user key by now, so auth_code and the nested
  // sm_secret_key are handled under it. Moving this item above the base call would break that.
  ITEM(broker);
  s->secret_user_key = c.user_key;  // the broker's secrets belong to this login
  ITEM(client_ip);
  ITEM(client_port);
  ITEM(client_system_info);
  ITEM(client_app_id);
  ITEM(client_mac_address);
  ITEM(login_remark);
  // Written by hand because the JSON keeps this value flat at the login's level. ITEM would turn
  // the whole expression into the key "kdp_config.front_url".
  s->AddItem(c.kdp_config.front_url, "kdp_front_url");
  ITEM(sub_user_type);
  ITEM(group_id);
  ITEM(replay_flow_file_name);
  ITEM(mock_api_enable);
  ITEM(pre_stored_quantity);
  ITEM(trade_ratio);
  ITEM(user_desc);
  SECRET(password);
  SECRET(pin);
}

// Two user keys can be in play here, the command's and the nested login's, so the position of each
// step counts. The base part comes first because reading builds the new login from the user key it
// has just loaded.
void DefineStruct(CommandSerializer* s, ChangePasswordBeforeLogin& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  // Reading starts from a fresh login of this command's user key.
  if (!s->is_save) c.req_login = std::make_shared<ReqLogin>(c.user_key);
  // When reading, the pointer has just been set, so the other branch is reached only when writing.
  if (c.req_login) {
    // Dereferenced so that the login's own overload describes it as a nested object. That overload
    // replaces secret_user_key with the login's user key.
    s->AddItem(*c.req_login, "req_login");
  } else {
    // A sender dropped the login (Check refuses the command); write null as for any
    // empty shared record instead of dereferencing it.
    std::shared_ptr<Cert> none;
    s->AddItem(none, "req_login");
  }
  // Takes the key back from the nested login. If the command belongs to "u1" and its login to
  // "u2", the two passwords below would otherwise be handled under "u2".
  s->secret_user_key = c.user_key;
  SECRET(old_password);
  SECRET(new_password);
}

void DefineStruct(CommandSerializer* s, InsertOrder& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(is_swap_order);
  ITEM(direction);
  ITEM(offset);
  ITEM(volume);
  ITEM(price_type);
  // An order with PriceType::ANY passes Check with NaN here, so the value is not bound to be an
  // ordinary number.
  ITEM(limit_price);
  ITEM(volume_condition);
  ITEM(min_volume);
  ITEM(time_condition);
  ITEM(hedge_flag);
  ITEM(unit_id);
  ITEM(order_ref);
  ITEM(order_id);
  ITEM(request_id);
}

void DefineStruct(CommandSerializer* s, CancelOrder& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(order_id);
  ITEM(cancel_id);
}

// Adds nothing to the shared part. A field later added to the class stays out of the JSON until it
// is listed here, and the same holds for the other overloads with only a base call.
void DefineStruct(CommandSerializer* s, QuerySettlementInfoConfirm& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, ConfirmSettlementInfo& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, QuerySettlementInfo& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  // Also part of this command's GetKey, so losing it on reading would change the key.
  ITEM(trading_day);
}

void DefineStruct(CommandSerializer* s, ChangePassword& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(password_type);
  // Both passwords use the user key set by the base call, which therefore has to stay in front of
  // them.
  SECRET(old_password);
  SECRET(new_password);
}

void DefineStruct(CommandSerializer* s, InsertExecOrder& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(direction);
  ITEM(offset);
  ITEM(volume);
  ITEM(hedge_flag);
  // May still be unset for an ABANDON action, which Check accepts; for EXEC it is required.
  ITEM(close_flag);
  ITEM(exec_action_type);
  ITEM(exec_order_ref);
  ITEM(exec_order_id);
  ITEM(request_id);
}

void DefineStruct(CommandSerializer* s, CancelExecOrder& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exec_order_id);
}

void DefineStruct(CommandSerializer* s, TransferMoney& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(account_id);
  ITEM(bank_id);
  ITEM(bank_branch_id);
  ITEM(currency);
  // NaN until a caller sets it, and Check then refuses the command.
  ITEM(amount);
  ITEM(is_deposit);
  SECRET(future_password);
  SECRET(bank_password);
}

void DefineStruct(CommandSerializer* s, QueryTransferLog& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(account_id);
  ITEM(bank_id);
  ITEM(currency);
}

void DefineStruct(CommandSerializer* s, QueryMarginRate& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(hedge_flag);
}

void DefineStruct(CommandSerializer* s, QueryCommissionRate& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
}

void DefineStruct(CommandSerializer* s, QueryTradingAccount& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(currency);
  ITEM(query_version);
}

void DefineStruct(CommandSerializer* s, QueryInvestorPosition& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(instrument_id);
  ITEM(query_version);
}

void DefineStruct(CommandSerializer* s, QueryAccountregister& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, QueryContractBank& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

// Handles the same two passwords as a transfer, again under the user key from the base part.
void DefineStruct(CommandSerializer* s, QueryBankBalance& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(bank_id);
  ITEM(currency);
  SECRET(future_password);
  SECRET(bank_password);
}

void DefineStruct(CommandSerializer* s, InsertForQuote& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
}

// Describes both sides of a quote, with price, volume, offset, hedge flag and reference each
// listed once for ask and once for bid. A field added to one side usually needs its twin here.
void DefineStruct(CommandSerializer* s, InsertQuote& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(response_quote_id);
  ITEM(ask_price);
  ITEM(bid_price);
  ITEM(ask_volume);
  ITEM(bid_volume);
  ITEM(ask_offset);
  ITEM(bid_offset);
  ITEM(ask_hedge_flag);
  ITEM(bid_hedge_flag);
  ITEM(unit_id);
  ITEM(quote_ref);
  ITEM(ask_ref);
  ITEM(bid_ref);
  ITEM(quote_id);
}

void DefineStruct(CommandSerializer* s, CancelQuote& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(quote_id);
  ITEM(cancel_id);
}

void DefineStruct(CommandSerializer* s, InsertOptionSelfClose& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(volume);
  ITEM(close_flag);
  ITEM(hedge_flag);
  ITEM(self_close_ref);
}

void DefineStruct(CommandSerializer* s, CancelOptionSelfClose& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(self_close_id);
}

void DefineStruct(CommandSerializer* s, QueryTradingParam& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

// broker_id and user_id are fields of the query itself, separate from the user_key that the base
// part writes.
void DefineStruct(CommandSerializer* s, QueryUserInvestor& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(broker_id);
  ITEM(user_id);
}

void DefineStruct(CommandSerializer* s, PositionCombAuto& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(auto_combi);
}

void DefineStruct(CommandSerializer* s, PositionCombInsert& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(volume);
  ITEM(hedge_flag);
  ITEM(direction);
  ITEM(combi_direction);
  ITEM(insert_id);
}

void DefineStruct(CommandSerializer* s, SetMarginRate& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(symbol);
  // Starts as NaN, the mark for a rate that was not given.
  ITEM(volume_margin);
}

void DefineStruct(CommandSerializer* s, SetCommissionRate& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(symbol);
  // Check wants exactly three entries, of which some may be NaN. The positions carry meaning, so
  // gaps must be kept rather than dropped.
  ITEM(volume_commission);
}

void DefineStruct(CommandSerializer* s, ResetSimUser& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

// Repeats several client fields of the login under the same JSON keys, but as a command of its own
// and without secret fields. ufx_info becomes a nested object.
void DefineStruct(CommandSerializer* s, SubmitUserSystemInfo& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(user_id);
  ITEM(broker_id);
  ITEM(client_ip);
  ITEM(client_port);
  ITEM(client_system_info);
  ITEM(client_app_id);
  ITEM(client_mac_address);
  ITEM(login_remark);
  ITEM(ufx_info);
}

void DefineStruct(CommandSerializer* s, QueryInvestorCombPosition& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(query_version);
}

void DefineStruct(CommandSerializer* s, ReqSetMemo& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(order_id);
  ITEM(user_memo);
  ITEM(system_memo);
  // The leading underscore is part of the JSON key, since ITEM copies the member name as written.
  ITEM(_memo_id);
}

// Skips the FutureCommand part, so user_key does not appear in the JSON. Someone reading such text
// has to give the command its user key beforehand, because nothing in the text supplies it.
void DefineStruct(CommandSerializer* s, ReqCertEnroll& c) {
  // Done by hand here because the base call that normally does it is absent. It must stay above
  // the password and pin.
  s->secret_user_key = c.user_key;  // no base keys in the JSON form
  ITEM(broker_id);
  ITEM(broker_name);
  ITEM(user_id);
  SECRET(password);
  SECRET(pin);
}

void DefineStruct(CommandSerializer* s, ReqCertDelay& c) {
  s->secret_user_key = c.user_key;  // no base keys in the JSON form
  ITEM(broker_id);
  ITEM(broker_name);
  ITEM(user_id);
  SECRET(password);
  SECRET(pin);
}

// Names the certificate by cert_id in addition to the fields that enrolment sends.
void DefineStruct(CommandSerializer* s, ReqCertRevoke& c) {
  s->secret_user_key = c.user_key;  // no base keys in the JSON form
  ITEM(broker_id);
  ITEM(broker_name);
  ITEM(user_id);
  ITEM(cert_id);
  SECRET(password);
  SECRET(pin);
}

void DefineStruct(CommandSerializer* s, ReqCertResetPin& c) {
  s->secret_user_key = c.user_key;  // no base keys in the JSON form
  ITEM(broker_id);
  ITEM(broker_name);
  ITEM(user_id);
  SECRET(password);
  SECRET(pin);
}

// Unlike the other certificate commands it also lists cert_ret. The user key is again taken from
// the object, not from the JSON.
void DefineStruct(CommandSerializer* s, ReqCertQuery& c) {
  s->secret_user_key = c.user_key;  // no base keys in the JSON form
  ITEM(cert_ret);
  ITEM(broker_id);
  ITEM(broker_name);
  ITEM(user_id);
  SECRET(password);
  SECRET(pin);
}

void DefineStruct(CommandSerializer* s, QueryNotice& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, QueryTradingNotice& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, QueryCFMMCToken& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, QueryMaxVolume& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(instrument_id);
  ITEM(hedge_flag);
  ITEM(direction);
  ITEM(offset);
  // A fresh query holds -1 here, so that value stands for a volume nobody has filled in.
  ITEM(volume);
}

void DefineStruct(CommandSerializer* s, QueryLockPosition& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(symbols);
  ITEM(lock_volume);
  ITEM(frozen_volume);
}

void DefineStruct(CommandSerializer* s, ReqLockPosition& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  ITEM(instrument_id);
  ITEM(exchange_id);
  ITEM(volume);
  // LOCK unless the caller chooses otherwise, whereas the volume has no usable default and Check
  // refuses the command without it.
  ITEM(lock_type);
}

void DefineStruct(CommandSerializer* s, ReqFlushLog& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, ReqSaveNodeDb& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
}

void DefineStruct(CommandSerializer* s, ReqChangeOptions& c) {
  DefineStruct(s, static_cast<FutureCommand&>(c));
  // True by default, so a newly built command asks for position details unless the caller turns
  // them off.
  ITEM(enable_position_details);
}

#undef SECRET
#undef ITEM

}  // namespace brisk_serialize
