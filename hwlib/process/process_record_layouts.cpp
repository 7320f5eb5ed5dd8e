// Field order of every data record on the process queues. Only the part a record's
// base class declares crosses; the order is the wire format shared with the parent.
#include "process/process_data_serialize.h"

namespace hwlib {

using namespace future;

void ProcessBinarySerializer::DefineStruct(AccountBase& v) {
  Process(v.user_key);
  Process(v.investor_id);
  Process(v.currency);
  Process(v.pre_balance);
  Process(v.deposit);
  Process(v.withdraw);
  Process(v.close_profit);
  Process(v.commission);
  Process(v.premium);
  Process(v.position_profit);
  Process(v.float_profit);
  Process(v.client_equity);
  Process(v.balance);
  Process(v.margin);
  Process(v.frozen_margin);
  Process(v.frozen_commission);
  Process(v.frozen_premium);
  Process(v.available);
  Process(v.risk_ratio);
  Process(v.ref_risk_ratio);
  Process(v.option_market_value);
  Process(v.option_buy_market_value);
  Process(v.option_sell_market_value);
  Process(v.withdraw_quota);
  Process(v.reserve);
  Process(v.pre_mortgage);
  Process(v.pre_credit);
  Process(v.credit);
  Process(v.account_value_d);
  Process(v.mortgage);
  Process(v.pre_fund_mortgagein);
  Process(v.pre_fund_mortgageout);
  Process(v.fund_mortgagein);
  Process(v.fund_mortgageout);
  Process(v.fund_mortgageavailable);
  Process(v.account_value_c);
  Process(v.mortgageablefund);
  Process(v.spec_product_margin);
  Process(v.spec_product_frozenmargin);
  Process(v.spec_product_commission);
  Process(v.spec_product_frozen_commission);
  Process(v.spec_product_position_profit);
  Process(v.spec_product_close_profit);
  Process(v.unit_id);
}

void ProcessBinarySerializer::DefineStruct(OrderBase::MemoBase& v) {
  Process(v.user_info);
  Process(v.memo_id);
}

void ProcessBinarySerializer::DefineStruct(OrderBase& v) {
  Process(v.user_key);
  Process(v.investor_id);
  Process(v.user_id);
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.order_id);
  Process(v.is_swap_order);
  Process(v.order_flag);
  Process(v.hedge_flag);
  Process(v.direction);
  Process(v.offset);
  Process(v.price_type);
  Process(v.limit_price);
  Process(v.volume_orign);
  Process(v.volume_left);
  Process(v.volume_condition);
  Process(v.min_volume);
  Process(v.time_condition);
  Process(v.status);
  Process(v.exchange_order_id);
  Process(v.insert_date_time);
  Process(v.dead_date_time);
  Process(v.status_msg);
  Process(v.force_close_reason);
  Process(v.user_product_info);
  Process(v.ctp_order_local_id);
  Process(v.ctp_trader_id);
  Process(v.ctp_order_ref);
  Process(v.ctp_front_id);
  Process(v.session_id);
  Process(v.unit_id);
  Process(v.order_int);
  Process(v.request_id);
  Process(v.frozen_margin);
  Process(v.frozen_premium);
  Process(v.frozen_commission);
  Process(v.request_date_time);
  Process(v.receive_date_time);
  Process(v.memo);
}

void ProcessBinarySerializer::DefineStruct(CloseLog& v) {
  Process(v.open_trading_day);
  Process(v.open_datetime);
  Process(v.open_price);
  Process(v.open_exchange_order_id);
  Process(v.open_exchange_trade_id);
  Process(v.volume);
  Process(v.hedge_flag);
  Process(v.close_profit_by_open);
  Process(v.close_profit);
}

void ProcessBinarySerializer::DefineStruct(TradeBase& v) {
  Process(v.user_key);
  Process(v.investor_id);
  Process(v.user_id);
  Process(v.exchange_trade_id);
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.exchange_order_id);
  Process(v.order_id);
  Process(v.direction);
  Process(v.offset);
  Process(v.hedge_flag);
  Process(v.volume);
  Process(v.volume_close_today);
  Process(v.volume_close_yesterday);
  Process(v.price);
  Process(v.trade_date_time);
  Process(v.commission);
  Process(v.ctp_order_local_id);
  Process(v.ctp_trader_id);
  Process(v.trade_int);
  Process(v.volume_close_spec);
  Process(v.volume_close_other);
  Process(v.close_profit_spec);
  Process(v.close_profit_other);
  Process(v.close_profit_by_open_spec);
  Process(v.close_profit_by_open_other);
  Process(v.close_logs);
}

void ProcessBinarySerializer::DefineStruct(SubPosition& v) {
  Process(v.direction);
  Process(v.hedge_type);
  Process(v.volume_yesterday);
  Process(v.volume_today);
  Process(v.volume_his);
  Process(v.volume_comb);
  Process(v.volume_today_frozen);
  Process(v.volume_his_frozen);
  Process(v.volume_strike_frozen_today);
  Process(v.volume_strike_frozen_his);
  Process(v.open_price);
  Process(v.float_profit);
  Process(v.position_price);
  Process(v.position_profit);
  Process(v.close_profit);
  Process(v.close_profit_by_open);
  Process(v.margin);
  Process(v.market_value);
  Process(v.commission);
  Process(v.untrade_profit);
  Process(v.premium);
}

void ProcessBinarySerializer::DefineStruct(PositionBase& v) {
  Process(v.user_key);
  Process(v.investor_id);
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.last_price);
  // A one-byte slot that no field of this system's model fills: written as 0, skipped
  // on reading.
  uint8_t unnamed = 0;
  Process(unnamed);
  Process(v.subpos_long_spec);
  Process(v.subpos_long_other);
  Process(v.subpos_short_spec);
  Process(v.subpos_short_other);
  Process(v.unit_id);
}

void ProcessBinarySerializer::DefineStruct(UnitRate& v) {
  Process(v.rate_by_volume);
  Process(v.rate_by_amount);
}

void ProcessBinarySerializer::DefineStruct(RateBase& v) {
  Process(v.margin_c);
  Process(v.margin_a);
  Process(v.margin_d);
  Process(v.margin_b);
  Process(v.commission_b);
  Process(v.commission_c);
  Process(v.commission_d);
  Process(v.commission_a);
  Process(v.user_key);
  Process(v.instrument_id);
  Process(v.exchange_id);
}

void ProcessBinarySerializer::DefineStruct(PositionDetail& v) {
  Process(v.open_trading_day);
  Process(v.open_datetime);
  Process(v.open_price);
  Process(v.open_exchange_order_id);
  Process(v.open_exchange_trade_id);
  Process(v.volume);
}

void ProcessBinarySerializer::DefineStruct(PositionDetailChangeBase& v) {
  Process(v.close_volume);
  Process(v.remove_count);
  Process(v.add_details);
}

void ProcessBinarySerializer::DefineStruct(PositionDetailChange& v) {
  Process(v.his_change);
  Process(v.today_change);
}

void ProcessBinarySerializer::DefineStruct(PositionDetailMessage& v) {
  Process(v.first);
  Process(v.second);
}

void ProcessBinarySerializer::DefineStruct(ExecOrder& v) {
  Process(v.user_key);
  Process(v.instrument_id);
  Process(v.exchange_id);
  Process(v.investor_id);
  Process(v.exchange_exec_order_sysid);
  Process(v.exec_order_id);
  Process(v.volume);
  Process(v.direction);
  Process(v.offsetflag);
  Process(v.hedge_flag);
  Process(v.exec_action_type);
  Process(v.exec_close_flag);
  Process(v.exec_result);
  Process(v.insert_date_time);
  Process(v.cancel_time);
  Process(v.status_msg);
  Process(v.ctp_exec_order_ref);
  Process(v.exec_int);
  Process(v.session_id);
}

void ProcessBinarySerializer::DefineStruct(Notice& v) {
  Process(v.content_type);
  Process(v.level);
  Process(v.kdp_error_code);
  Process(v.content);
  Process(v.notice_time);
  Process(v.source_type);
  Process(v.user_key);
  Process(v.notice_id);
}

void ProcessBinarySerializer::DefineStruct(TransferLog& v) {
  Process(v.user_key);
  Process(v.datetime);
  Process(v.currency);
  Process(v.amount);
  Process(v.bank_id);
  Process(v.serial);
  Process(v.bank_account);
  Process(v.trade_type);
  Process(v.error_id);
  Process(v.error_msg);
  Process(v.transfer_text_a);
  Process(v.transfer_text_b);
}

void ProcessBinarySerializer::DefineStruct(Bank& v) {
  Process(v.user_key);
  Process(v.id);
  Process(v.brch_id);
  Process(v.name);
  Process(v.account);
}

void ProcessBinarySerializer::DefineStruct(LoginContent& v) {
  Process(v.user_key);
  Process(v.user_id);
  Process(v.investor_id);
  Process(v.investor_name);
  Process(v.session_status);
  Process(v.login_flag_a);
  Process(v.status_msg);
  Process(v.login_flag_b);
  Process(v.trading_day);
  Process(v.login_text_a);
  Process(v.broker_id);
  Process(v.backend);
  Process(v.login_text_b);
  Process(v.currency);
  Process(v.login_text_c);
  Process(v.login_flag_c);
  Process(v.login_text_d);
  Process(v.login_text_e);
  Process(v.session_id);
  Process(v.login_int);
  Process(v.login_long);
  Process(v.user_desc);
}

void ProcessBinarySerializer::DefineStruct(BankBalance& v) {
  Process(v.user_key);
  Process(v.bank_id);
  Process(v.bank_amount_a);
  Process(v.bank_amount_b);
  Process(v.currency);
  Process(v.bank_text_a);
  Process(v.bank_text_b);
}

void ProcessBinarySerializer::DefineStruct(Quote& v) {
  Process(v.user_key);
  Process(v.user_id);
  Process(v.investor_id);
  Process(v.quote_id);
  Process(v.exchange_id);
  Process(v.instrument_id);
  Process(v.quote_text_a);
  Process(v.ask_price);
  Process(v.bid_price);
  Process(v.ask_volume);
  Process(v.bid_volume);
  Process(v.ask_offset);
  Process(v.bid_offset);
  Process(v.ask_hedge_flag);
  Process(v.bid_hedge_flag);
  Process(v.status);
  Process(v.quote_text_b);
  Process(v.quote_int);
  Process(v.quote_text_c);
  Process(v.quote_text_d);
}

void ProcessBinarySerializer::DefineStruct(OptionSelfClose& v) {
  Process(v.user_key);
  Process(v.instrument_id);
  Process(v.exchange_id);
  Process(v.broker_id);
  Process(v.investor_id);
  Process(v.self_close_text_a);
  Process(v.self_close_id);
  Process(v.self_close_volume);
  Process(v.self_close_flag_a);
  Process(v.self_close_flag_b);
  Process(v.self_close_flag_c);
  Process(v.self_close_time_a);
  Process(v.self_close_time_b);
  Process(v.self_close_text_b);
  Process(v.self_close_text_c);
  Process(v.self_close_int);
  Process(v.self_close_long);
}

}  // namespace hwlib
