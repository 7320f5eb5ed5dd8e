// Field order of every command on the process queues. The order is the wire format
// shared with the parent; it differs from the JSON key order in places on purpose.
#include "process/aes.h"
#include "process/process_data_serialize.h"

namespace hwlib {

using namespace future;

void ProcessBinarySerializer::ProcessPassword(std::string& field, const std::string& user_key) {
  std::string key = GetEncryptKey(user_key);
  if (IsWriting()) {
    std::string text;
    AESEncrypt(&text, field, key);
    Process(text);
    return;
  }
  std::string text;
  Process(text);
  if (Failed()) return;
  if (!AESDecrypt(&field, text, key)) Fail("password field does not decrypt");
}

void ProcessBinarySerializer::DefineStruct(UserCommand& v) {
  Process(v.aid);
  Process(v.query_request_id);
  Process(v.time_out_interval);
  Process(v.command_id);
  Process(v.status);
  Process(v.result_code);
  Process(v.result_msg);
}

void ProcessBinarySerializer::DefineStruct(FutureCommand& v) {
  DefineStruct(static_cast<UserCommand&>(v));
  Process(v.user_key);
}

void ProcessBinarySerializer::DefineStruct(ReqLogin::BrokerConfig::SMInfo& v) {
  Process(v.cert_host);
  Process(v.cert_port);
  Process(v.sm_app_id);
  Process(v.sm_secret_key);
  Process(v.sm_service_id);
  Process(v.sm_type);
}

void ProcessBinarySerializer::DefineStruct(ReqLogin::BrokerConfig& v) {
  Process(v.broker_name);
  Process(v.is_fens);
  Process(v.is_sm);
  Process(v.broker_id);
  Process(v.trading_fronts);
  Process(v.product_info);
  Process(v.app_id);
  Process(v.auth_code);
  Process(v.sm_info);
}

void ProcessBinarySerializer::DefineStruct(ReqLogin& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.backend);
  Process(v.user_id);
  Process(v.async_login);
  Process(v.entrust_way);
  Process(v.license_file_addr);
  Process(v.broker);
  Process(v.client_ip);
  Process(v.client_port);
  Process(v.client_system_info);
  Process(v.client_app_id);
  Process(v.client_mac_address);
  Process(v.login_remark);
  // The kdp texts go first, fourth, third, second of their declaration order.
  Process(v.kdp_config.front_url);
  Process(v.kdp_config.bid);
  Process(v.kdp_config.access_token);
  Process(v.kdp_config.user_name);
  Process(v.sub_user_type);
  Process(v.group_id);
  Process(v.replay_flow_file_name);
  Process(v.mock_api_enable);
  Process(v.pre_stored_quantity);
  Process(v.trade_ratio);
  Process(v.user_desc);
  ProcessPassword(v.password, v.user_key);
  ProcessPassword(v.pin, v.user_key);
}

void ProcessBinarySerializer::DefineStruct(InsertOrder& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.is_swap_order);
  Process(v.direction);
  Process(v.offset);
  Process(v.volume);
  Process(v.price_type);
  Process(v.limit_price);
  Process(v.volume_condition);
  Process(v.min_volume);
  Process(v.time_condition);
  Process(v.hedge_flag);
  Process(v.unit_id);
  Process(v.order_ref);
  Process(v.order_id);
  Process(v.request_id);
}

void ProcessBinarySerializer::DefineStruct(CancelOrder& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.order_id);
  Process(v.cancel_id);
}

void ProcessBinarySerializer::DefineStruct(QuerySettlementInfoConfirm& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(ConfirmSettlementInfo& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QuerySettlementInfo& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.trading_day);
}

void ProcessBinarySerializer::DefineStruct(ChangePassword& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.password_type);
  ProcessPassword(v.old_password, v.user_key);
  ProcessPassword(v.new_password, v.user_key);
}

void ProcessBinarySerializer::DefineStruct(InsertExecOrder& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.exec_action_type);
  Process(v.offset);
  Process(v.volume);
  Process(v.hedge_flag);
  Process(v.close_flag);
  Process(v.direction);
  Process(v.exec_order_ref);
  Process(v.exec_order_id);
  Process(v.request_id);
}

void ProcessBinarySerializer::DefineStruct(CancelExecOrder& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exec_order_id);
}

void ProcessBinarySerializer::DefineStruct(TransferMoney& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.account_id);
  Process(v.bank_id);
  Process(v.bank_branch_id);
  Process(v.currency);
  Process(v.amount);
  Process(v.is_deposit);
  ProcessPassword(v.future_password, v.user_key);
  ProcessPassword(v.bank_password, v.user_key);
}

void ProcessBinarySerializer::DefineStruct(QueryTransferLog& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.account_id);
  Process(v.bank_id);
  Process(v.currency);
}

void ProcessBinarySerializer::DefineStruct(QueryMarginRate& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.hedge_flag);
}

void ProcessBinarySerializer::DefineStruct(QueryCommissionRate& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
}

void ProcessBinarySerializer::DefineStruct(QueryTradingAccount& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.currency);
  Process(v.query_version);
}

void ProcessBinarySerializer::DefineStruct(QueryInvestorPosition& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.instrument_id);
  Process(v.query_version);
}

void ProcessBinarySerializer::DefineStruct(QueryAccountregister& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QueryContractBank& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QueryBankBalance& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.bank_id);
  Process(v.currency);
  ProcessPassword(v.future_password, v.user_key);
  ProcessPassword(v.bank_password, v.user_key);
}

void ProcessBinarySerializer::DefineStruct(ChangePasswordBeforeLogin& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  if (!IsWriting()) {
    // Reading always starts from a fresh login for this command's user key.
    v.req_login = std::make_shared<ReqLogin>(v.user_key);
  }
  if (v.req_login) {
    DefineStruct(*v.req_login);
  } else {
    ReqLogin empty(v.user_key);
    DefineStruct(empty);
  }
  ProcessPassword(v.old_password, v.user_key);
  ProcessPassword(v.new_password, v.user_key);
}

void ProcessBinarySerializer::DefineStruct(InsertForQuote& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
}

void ProcessBinarySerializer::DefineStruct(InsertQuote& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.response_quote_id);
  Process(v.ask_price);
  Process(v.bid_price);
  Process(v.ask_volume);
  Process(v.bid_volume);
  Process(v.ask_offset);
  Process(v.bid_offset);
  Process(v.ask_hedge_flag);
  Process(v.bid_hedge_flag);
  Process(v.unit_id);
  Process(v.quote_ref);
  Process(v.ask_ref);
  Process(v.bid_ref);
  Process(v.quote_id);
}

void ProcessBinarySerializer::DefineStruct(CancelQuote& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.quote_id);
  Process(v.cancel_id);
}

void ProcessBinarySerializer::DefineStruct(InsertOptionSelfClose& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.volume);
  Process(v.close_flag);
  Process(v.hedge_flag);
  Process(v.self_close_ref);
}

void ProcessBinarySerializer::DefineStruct(CancelOptionSelfClose& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.self_close_id);
}

void ProcessBinarySerializer::DefineStruct(QueryTradingParam& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QueryUserInvestor& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.broker_id);
  Process(v.user_id);
}

void ProcessBinarySerializer::DefineStruct(PositionCombAuto& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.auto_combi);
}

void ProcessBinarySerializer::DefineStruct(PositionCombInsert& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.volume);
  Process(v.hedge_flag);
  Process(v.direction);
  Process(v.combi_direction);
  Process(v.insert_id);
}

void ProcessBinarySerializer::DefineStruct(SetMarginRate& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.symbol);
  Process(v.volume_margin);
}

void ProcessBinarySerializer::DefineStruct(SetCommissionRate& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.symbol);
  Process(v.volume_commission);
}

void ProcessBinarySerializer::DefineStruct(ResetSimUser& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(SubmitUserSystemInfo::UfxInfo& v) {
  Process(v.app_abnormal_type);
  Process(v.app_login_time);
  Process(v.app_sys_info_integrity);
}

void ProcessBinarySerializer::DefineStruct(SubmitUserSystemInfo& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.user_id);
  Process(v.broker_id);
  Process(v.client_ip);
  Process(v.client_port);
  Process(v.client_system_info);
  Process(v.client_app_id);
  Process(v.client_mac_address);
  Process(v.login_remark);
  Process(v.ufx_info);
}

void ProcessBinarySerializer::DefineStruct(QueryInvestorCombPosition& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.query_version);
}

void ProcessBinarySerializer::DefineStruct(ReqSetMemo& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.order_id);
  Process(v.user_memo);
  Process(v.system_memo);
  Process(v._memo_id);
}

void ProcessBinarySerializer::DefineStruct(QueryNotice& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QueryTradingNotice& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QueryCFMMCToken& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

void ProcessBinarySerializer::DefineStruct(QueryMaxVolume& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.instrument_id);
  Process(v.hedge_flag);
  Process(v.direction);
  Process(v.offset);
  Process(v.volume);
}

void ProcessBinarySerializer::DefineStruct(QueryLockPosition& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.symbols);
  Process(v.frozen_volume);
  Process(v.lock_volume);
}

void ProcessBinarySerializer::DefineStruct(ReqLockPosition& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
  Process(v.instrument_id);
  Process(v.exchange_id);
  Process(v.volume);
  Process(v.lock_type);
}

void ProcessBinarySerializer::DefineStruct(ReqFlushLog& v) {
  DefineStruct(static_cast<FutureCommand&>(v));
}

}  // namespace hwlib
