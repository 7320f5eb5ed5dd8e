// Field order of every command on the process queues. The order is the wire format
// shared with the parent; it differs from the JSON key order in places on purpose.
#include "base/aes.h"
#include "process/process_binary_serializer.h"

namespace hwlib {

using namespace future;

// Expects user_key to be filled already. The command lists ensure this by running the
// FutureCommand list first, so when reading, v.user_key holds the message's value before any
// password is reached.
void ProcessBinarySerializer::ProcessPassword(std::string& field, const std::string& user_key) {
  std::string key = GetEncryptKey(user_key);
  if (IsWriting()) {
    std::string text;
    // Encrypts into a local text, so writing leaves the caller's command with its plain password.
    AESEncrypt(&text, field, key);
    Process(text);
    return;
  }
  std::string text;
  Process(text);
  // A text that could not be read must not be decrypted: returning here leaves the field as it was
  // and keeps the earlier error instead of replacing it with the decryption message.
  if (Failed()) return;
  if (!AESDecrypt(&field, text, key)) Fail("password field does not decrypt");
}

// The head of every command message. The aid travels here in addition to the type byte, and
// BufferToCommand and BufferIntoCommand reject a message in which the two disagree. The result
// fields go along with the request fields, so the same layout serves a command in either state.
void DefineStruct(ProcessBinarySerializer& s, UserCommand& v) {
  s.Process(v.aid);
  s.Process(v.query_request_id);
  s.Process(v.time_out_interval);
  s.Process(v.command_id);
  s.Process(v.status);
  s.Process(v.result_code);
  s.Process(v.result_msg);
}

void DefineStruct(ProcessBinarySerializer& s, FutureCommand& v) {
  // The cast selects the UserCommand overload. Without it the call would resolve to this same
  // function and recurse without end. It casts to a reference, so fields are read into v itself
  // and not into a sliced copy; the commands below rely on the same cast one level up.
  DefineStruct(s, static_cast<UserCommand&>(v));
  s.Process(v.user_key);
}

void DefineStruct(ProcessBinarySerializer& s, ReqLogin::BrokerConfig::SMInfo& v) {
  s.Process(v.cert_host);
  s.Process(v.cert_port);
  s.Process(v.sm_app_id);
  s.Process(v.sm_secret_key);
  s.Process(v.sm_service_id);
  s.Process(v.sm_type);
}

// Flags such as is_sm do not decide what follows: sm_info is processed even when is_sm is false,
// so the sequence of fields stays the same for every broker.
void DefineStruct(ProcessBinarySerializer& s, ReqLogin::BrokerConfig& v) {
  s.Process(v.broker_name);
  s.Process(v.is_fens);
  s.Process(v.is_sm);
  s.Process(v.broker_id);
  s.Process(v.trading_fronts);
  s.Process(v.product_info);
  s.Process(v.app_id);
  s.Process(v.auth_code);
  s.Process(v.sm_info);
}

// The login is also embedded whole, common head included, in ChangePasswordBeforeLogin, so a field
// added here changes that message too.
void DefineStruct(ProcessBinarySerializer& s, ReqLogin& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.backend);
  s.Process(v.user_id);
  s.Process(v.async_login);
  s.Process(v.entrust_way);
  s.Process(v.license_file_addr);
  s.Process(v.broker);
  s.Process(v.client_ip);
  s.Process(v.client_port);
  s.Process(v.client_system_info);
  s.Process(v.client_app_id);
  s.Process(v.client_mac_address);
  s.Process(v.login_remark);
  // The kdp texts go first, fourth, third, second of their declaration order.
  s.Process(v.kdp_config.front_url);
  // The declaration order is thus front_url, user_name, access_token, bid. Sorting these lines to
  // match it would swap bid and user_name against a peer that keeps the present order, and if both
  // are plain texts the read would succeed with the two values exchanged.
  s.Process(v.kdp_config.bid);
  s.Process(v.kdp_config.access_token);
  s.Process(v.kdp_config.user_name);
  s.Process(v.sub_user_type);
  s.Process(v.group_id);
  s.Process(v.replay_flow_file_name);
  s.Process(v.mock_api_enable);
  s.Process(v.pre_stored_quantity);
  s.Process(v.trade_ratio);
  s.Process(v.user_desc);
  // Both secrets use the key of this login's own user_key and come after all plain fields. If the
  // password does not decrypt, the message has failed, and the call for the pin then stops before
  // decrypting.
  s.ProcessPassword(v.password, v.user_key);
  s.ProcessPassword(v.pin, v.user_key);
}

// Fields carry no names in this list, so position alone ties a value to its member. Exchanging two
// neighbours of the same type, such as order_ref and order_id if both are texts, would not be
// noticed while reading; parent and gateway must change together.
void DefineStruct(ProcessBinarySerializer& s, InsertOrder& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.is_swap_order);
  s.Process(v.direction);
  s.Process(v.offset);
  s.Process(v.volume);
  s.Process(v.price_type);
  s.Process(v.limit_price);
  s.Process(v.volume_condition);
  s.Process(v.min_volume);
  s.Process(v.time_condition);
  s.Process(v.hedge_flag);
  s.Process(v.unit_id);
  s.Process(v.order_ref);
  s.Process(v.order_id);
  s.Process(v.request_id);
}

void DefineStruct(ProcessBinarySerializer& s, CancelOrder& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.order_id);
  s.Process(v.cancel_id);
}

// Adds nothing to the common head, so its payload has the same fields as ConfirmSettlementInfo.
// Only the type byte and the aid, 5 here and 6 there, tell the two messages apart.
void DefineStruct(ProcessBinarySerializer& s, QuerySettlementInfoConfirm& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, ConfirmSettlementInfo& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, QuerySettlementInfo& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.trading_day);
}

// Old and new password are encrypted separately under the same key, and one that does not decrypt
// fails the whole message, so no command is delivered with just one of them.
void DefineStruct(ProcessBinarySerializer& s, ChangePassword& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.password_type);
  s.ProcessPassword(v.old_password, v.user_key);
  s.ProcessPassword(v.new_password, v.user_key);
}

void DefineStruct(ProcessBinarySerializer& s, InsertExecOrder& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.exec_action_type);
  s.Process(v.offset);
  s.Process(v.volume);
  s.Process(v.hedge_flag);
  s.Process(v.close_flag);
  s.Process(v.direction);
  s.Process(v.exec_order_ref);
  s.Process(v.exec_order_id);
  s.Process(v.request_id);
}

void DefineStruct(ProcessBinarySerializer& s, CancelExecOrder& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exec_order_id);
}

// The two passwords close the message, futures before bank. QueryBankBalance ends with the same
// pair in the same order.
void DefineStruct(ProcessBinarySerializer& s, TransferMoney& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.account_id);
  s.Process(v.bank_id);
  s.Process(v.bank_branch_id);
  s.Process(v.currency);
  s.Process(v.amount);
  s.Process(v.is_deposit);
  s.ProcessPassword(v.future_password, v.user_key);
  s.ProcessPassword(v.bank_password, v.user_key);
}

void DefineStruct(ProcessBinarySerializer& s, QueryTransferLog& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.account_id);
  s.Process(v.bank_id);
  s.Process(v.currency);
}

void DefineStruct(ProcessBinarySerializer& s, QueryMarginRate& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.hedge_flag);
}

void DefineStruct(ProcessBinarySerializer& s, QueryCommissionRate& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
}

void DefineStruct(ProcessBinarySerializer& s, QueryTradingAccount& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.currency);
  s.Process(v.query_version);
}

void DefineStruct(ProcessBinarySerializer& s, QueryInvestorPosition& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.instrument_id);
  s.Process(v.query_version);
}

void DefineStruct(ProcessBinarySerializer& s, QueryAccountregister& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, QueryContractBank& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, QueryBankBalance& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.bank_id);
  s.Process(v.currency);
  s.ProcessPassword(v.future_password, v.user_key);
  s.ProcessPassword(v.bank_password, v.user_key);
}

// The message holds the command's own head, then a complete login with a head of its own, then the
// two passwords. Only the outer aid is compared with the type byte by the callers; the inner one
// is just read.
void DefineStruct(ProcessBinarySerializer& s, ChangePasswordBeforeLogin& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  // Replacing the pointer also protects BufferIntoCommand, which reads into a copy of the command.
  // A copied shared_ptr still points to the caller's login, so reading into the existing object
  // would alter the original even when the message later fails.
  if (!s.IsWriting()) {
    // Reading always starts from a fresh login for this command's user key.
    v.req_login = std::make_shared<ReqLogin>(v.user_key);
  }
  // After the branch above the pointer is set whenever the message is being read, so the else part
  // runs only when a command without a login is written.
  if (v.req_login) {
    DefineStruct(s, *v.req_login);
  } else {
    // A blank login keeps the fields after it in their places. The reader cannot tell it from a
    // real one: a null req_login arrives as a non-null, blank login.
    ReqLogin empty(v.user_key);
    DefineStruct(s, empty);
  }
  // These use the outer command's user_key, while the password and pin inside the login use the
  // login's own.
  s.ProcessPassword(v.old_password, v.user_key);
  s.ProcessPassword(v.new_password, v.user_key);
}

void DefineStruct(ProcessBinarySerializer& s, InsertForQuote& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
}

// Each ask field precedes its bid counterpart, from price to ref. Both sides of a pair look alike
// on the wire, so turning one pair round would quote the wrong side without a read error.
void DefineStruct(ProcessBinarySerializer& s, InsertQuote& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.response_quote_id);
  s.Process(v.ask_price);
  s.Process(v.bid_price);
  s.Process(v.ask_volume);
  s.Process(v.bid_volume);
  s.Process(v.ask_offset);
  s.Process(v.bid_offset);
  s.Process(v.ask_hedge_flag);
  s.Process(v.bid_hedge_flag);
  s.Process(v.unit_id);
  s.Process(v.quote_ref);
  s.Process(v.ask_ref);
  s.Process(v.bid_ref);
  s.Process(v.quote_id);
}

void DefineStruct(ProcessBinarySerializer& s, CancelQuote& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.quote_id);
  s.Process(v.cancel_id);
}

// Here close_flag comes before hedge_flag, whereas InsertExecOrder has hedge_flag first. The two
// lists cannot be copied from each other.
void DefineStruct(ProcessBinarySerializer& s, InsertOptionSelfClose& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.volume);
  s.Process(v.close_flag);
  s.Process(v.hedge_flag);
  s.Process(v.self_close_ref);
}

void DefineStruct(ProcessBinarySerializer& s, CancelOptionSelfClose& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.self_close_id);
}

void DefineStruct(ProcessBinarySerializer& s, QueryTradingParam& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

// Broker before user; SubmitUserSystemInfo below sends the user first.
void DefineStruct(ProcessBinarySerializer& s, QueryUserInvestor& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.broker_id);
  s.Process(v.user_id);
}

void DefineStruct(ProcessBinarySerializer& s, PositionCombAuto& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.auto_combi);
}

void DefineStruct(ProcessBinarySerializer& s, PositionCombInsert& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.volume);
  s.Process(v.hedge_flag);
  s.Process(v.direction);
  s.Process(v.combi_direction);
  s.Process(v.insert_id);
}

void DefineStruct(ProcessBinarySerializer& s, SetMarginRate& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.symbol);
  s.Process(v.volume_margin);
}

void DefineStruct(ProcessBinarySerializer& s, SetCommissionRate& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.symbol);
  s.Process(v.volume_commission);
}

void DefineStruct(ProcessBinarySerializer& s, ResetSimUser& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, SubmitUserSystemInfo::UfxInfo& v) {
  s.Process(v.app_abnormal_type);
  s.Process(v.app_login_time);
  s.Process(v.app_sys_info_integrity);
}

// The run from client_ip to login_remark has the same order as in ReqLogin, but this list is
// separate, so a change there does not carry over.
void DefineStruct(ProcessBinarySerializer& s, SubmitUserSystemInfo& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.user_id);
  s.Process(v.broker_id);
  s.Process(v.client_ip);
  s.Process(v.client_port);
  s.Process(v.client_system_info);
  s.Process(v.client_app_id);
  s.Process(v.client_mac_address);
  s.Process(v.login_remark);
  s.Process(v.ufx_info);
}

void DefineStruct(ProcessBinarySerializer& s, QueryInvestorCombPosition& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.query_version);
}

void DefineStruct(ProcessBinarySerializer& s, ReqSetMemo& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.order_id);
  s.Process(v.user_memo);
  s.Process(v.system_memo);
  s.Process(v._memo_id);
}

void DefineStruct(ProcessBinarySerializer& s, QueryNotice& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, QueryTradingNotice& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, QueryCFMMCToken& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

void DefineStruct(ProcessBinarySerializer& s, QueryMaxVolume& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.instrument_id);
  s.Process(v.hedge_flag);
  s.Process(v.direction);
  s.Process(v.offset);
  s.Process(v.volume);
}

void DefineStruct(ProcessBinarySerializer& s, QueryLockPosition& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.symbols);
  s.Process(v.frozen_volume);
  s.Process(v.lock_volume);
}

// Unlike the order commands, this one sends instrument_id before exchange_id. Bringing it into
// line with them would exchange the two for a peer that still uses this order.
void DefineStruct(ProcessBinarySerializer& s, ReqLockPosition& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
  s.Process(v.instrument_id);
  s.Process(v.exchange_id);
  s.Process(v.volume);
  s.Process(v.lock_type);
}

// The request is complete with the common head; its type says all there is to say.
void DefineStruct(ProcessBinarySerializer& s, ReqFlushLog& v) {
  DefineStruct(s, static_cast<FutureCommand&>(v));
}

}  // namespace hwlib
