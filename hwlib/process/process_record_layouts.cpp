// Field order of every data record on the process queues. Only the part a record's
// base class declares crosses; the order is the wire format shared with the parent.
#include "process/process_record_layouts.h"

namespace hwlib {

using namespace future;

// The calls hand over values without names or tags, so position alone decides which field a value
// lands in. Swapping two lines of the same type still compiles, but a peer with the old order
// would then fill the wrong fields. Add, remove or move a line only together with the other
// process. This holds for each function below.
void DefineStruct(ProcessBinarySerializer& s, AccountBase& v) {
  s.Process(v.user_key);
  s.Process(v.investor_id);
  s.Process(v.currency);
  s.Process(v.pre_balance);
  s.Process(v.deposit);
  s.Process(v.withdraw);
  s.Process(v.close_profit);
  s.Process(v.commission);
  s.Process(v.premium);
  s.Process(v.position_profit);
  s.Process(v.float_profit);
  s.Process(v.client_equity);
  s.Process(v.balance);
  s.Process(v.margin);
  // Here the frozen amounts run margin, commission, premium, while OrderBase has margin, premium,
  // commission.
  s.Process(v.frozen_margin);
  s.Process(v.frozen_commission);
  s.Process(v.frozen_premium);
  s.Process(v.available);
  s.Process(v.risk_ratio);
  s.Process(v.ref_risk_ratio);
  s.Process(v.option_market_value);
  s.Process(v.option_buy_market_value);
  s.Process(v.option_sell_market_value);
  s.Process(v.withdraw_quota);
  s.Process(v.reserve);
  s.Process(v.pre_mortgage);
  s.Process(v.pre_credit);
  s.Process(v.credit);
  // account_value_d crosses well before account_value_c; the letters do not give the order.
  s.Process(v.account_value_d);
  s.Process(v.mortgage);
  s.Process(v.pre_fund_mortgagein);
  s.Process(v.pre_fund_mortgageout);
  s.Process(v.fund_mortgagein);
  s.Process(v.fund_mortgageout);
  s.Process(v.fund_mortgageavailable);
  s.Process(v.account_value_c);
  s.Process(v.mortgageablefund);
  s.Process(v.spec_product_margin);
  s.Process(v.spec_product_frozenmargin);
  s.Process(v.spec_product_commission);
  s.Process(v.spec_product_frozen_commission);
  s.Process(v.spec_product_position_profit);
  s.Process(v.spec_product_close_profit);
  s.Process(v.unit_id);
}

// Unlike most records here, this one has no user_key and starts with user_info.
void DefineStruct(ProcessBinarySerializer& s, MemoBase& v) {
  s.Process(v.user_info);
  s.Process(v.memo_id);
}

// Looks close to TradeBase but differs in order: investor_id and user_id match, yet order_id comes
// long before exchange_order_id here and right after it there. Do not copy lines from one to the
// other.
void DefineStruct(ProcessBinarySerializer& s, OrderBase& v) {
  s.Process(v.user_key);
  s.Process(v.investor_id);
  s.Process(v.user_id);
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.order_id);
  s.Process(v.is_swap_order);
  // hedge_flag precedes direction and offset here; in TradeBase it follows them.
  s.Process(v.order_flag);
  s.Process(v.hedge_flag);
  s.Process(v.direction);
  s.Process(v.offset);
  s.Process(v.price_type);
  s.Process(v.limit_price);
  s.Process(v.volume_orign);
  s.Process(v.volume_left);
  s.Process(v.volume_condition);
  s.Process(v.min_volume);
  s.Process(v.time_condition);
  s.Process(v.status);
  s.Process(v.exchange_order_id);
  s.Process(v.insert_date_time);
  s.Process(v.dead_date_time);
  s.Process(v.status_msg);
  s.Process(v.force_close_reason);
  s.Process(v.user_product_info);
  s.Process(v.ctp_order_local_id);
  s.Process(v.ctp_trader_id);
  s.Process(v.ctp_order_ref);
  s.Process(v.ctp_front_id);
  s.Process(v.session_id);
  // unit_id sits in the middle of this record, whereas AccountBase and PositionBase end with it.
  s.Process(v.unit_id);
  s.Process(v.order_int);
  s.Process(v.request_id);
  s.Process(v.frozen_margin);
  s.Process(v.frozen_premium);
  s.Process(v.frozen_commission);
  s.Process(v.request_date_time);
  s.Process(v.receive_date_time);
  s.Process(v.memo);
}

// The first six fields match PositionDetail in name and order; the hedge flag and the two profits
// are extra.
void DefineStruct(ProcessBinarySerializer& s, CloseLog& v) {
  s.Process(v.open_trading_day);
  s.Process(v.open_datetime);
  s.Process(v.open_price);
  s.Process(v.open_exchange_order_id);
  s.Process(v.open_exchange_trade_id);
  s.Process(v.volume);
  s.Process(v.hedge_flag);
  // close_profit_by_open goes first here, while SubPosition sends close_profit first.
  s.Process(v.close_profit_by_open);
  s.Process(v.close_profit);
}

void DefineStruct(ProcessBinarySerializer& s, TradeBase& v) {
  s.Process(v.user_key);
  s.Process(v.investor_id);
  s.Process(v.user_id);
  s.Process(v.exchange_trade_id);
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.exchange_order_id);
  s.Process(v.order_id);
  s.Process(v.direction);
  s.Process(v.offset);
  s.Process(v.hedge_flag);
  s.Process(v.volume);
  // The today and yesterday volumes cross here, but the spec and other volumes come only near the
  // end, after trade_int.
  s.Process(v.volume_close_today);
  s.Process(v.volume_close_yesterday);
  s.Process(v.price);
  s.Process(v.trade_date_time);
  s.Process(v.commission);
  s.Process(v.ctp_order_local_id);
  s.Process(v.ctp_trader_id);
  s.Process(v.trade_int);
  s.Process(v.volume_close_spec);
  s.Process(v.volume_close_other);
  s.Process(v.close_profit_spec);
  s.Process(v.close_profit_other);
  s.Process(v.close_profit_by_open_spec);
  s.Process(v.close_profit_by_open_other);
  s.Process(v.close_logs);
}

// Describes one side of a position. PositionBase has four members of the subpos kind, so a change
// here is likely to move everything that follows in that record as well.
void DefineStruct(ProcessBinarySerializer& s, SubPosition& v) {
  s.Process(v.direction);
  s.Process(v.hedge_type);
  s.Process(v.volume_yesterday);
  s.Process(v.volume_today);
  s.Process(v.volume_his);
  s.Process(v.volume_comb);
  // The frozen volumes follow the plain ones, today before his, and the strike-frozen pair keeps
  // that order.
  s.Process(v.volume_today_frozen);
  s.Process(v.volume_his_frozen);
  s.Process(v.volume_strike_frozen_today);
  s.Process(v.volume_strike_frozen_his);
  s.Process(v.open_price);
  s.Process(v.float_profit);
  s.Process(v.position_price);
  s.Process(v.position_profit);
  s.Process(v.close_profit);
  s.Process(v.close_profit_by_open);
  s.Process(v.margin);
  s.Process(v.market_value);
  s.Process(v.commission);
  s.Process(v.untrade_profit);
  s.Process(v.premium);
}

// After the key fields and the last price come four sub-positions: long before short, and within
// each side spec before other.
void DefineStruct(ProcessBinarySerializer& s, PositionBase& v) {
  s.Process(v.user_key);
  s.Process(v.investor_id);
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.last_price);
  // A one-byte slot that no field of this system's model fills: written as 0, skipped
  // on reading.
  uint8_t unnamed = 0;
  // Keeps the place between last_price and subpos_long_spec. Without this call the two sides would
  // disagree on where the sub-positions start. The local is new on each call, so a byte read into
  // it is discarded.
  s.Process(unnamed);
  s.Process(v.subpos_long_spec);
  s.Process(v.subpos_long_other);
  s.Process(v.subpos_short_spec);
  s.Process(v.subpos_short_other);
  s.Process(v.unit_id);
}

// The volume rate goes before the amount rate; swapping them would exchange two rates without any
// visible failure.
void DefineStruct(ProcessBinarySerializer& s, UnitRate& v) {
  s.Process(v.rate_by_volume);
  s.Process(v.rate_by_amount);
}

// The letters follow no alphabetical order and differ between the groups: margins go c, a, d, b
// and commissions b, c, d, a. The identifying fields come last, with instrument_id before
// exchange_id.
void DefineStruct(ProcessBinarySerializer& s, RateBase& v) {
  s.Process(v.margin_c);
  s.Process(v.margin_a);
  s.Process(v.margin_d);
  s.Process(v.margin_b);
  s.Process(v.commission_b);
  s.Process(v.commission_c);
  s.Process(v.commission_d);
  s.Process(v.commission_a);
  s.Process(v.user_key);
  s.Process(v.instrument_id);
  s.Process(v.exchange_id);
}

// Shares its field order with the start of CloseLog, but the two lists are separate, so an edit to
// one does not reach the other.
void DefineStruct(ProcessBinarySerializer& s, PositionDetail& v) {
  s.Process(v.open_trading_day);
  s.Process(v.open_datetime);
  s.Process(v.open_price);
  s.Process(v.open_exchange_order_id);
  s.Process(v.open_exchange_trade_id);
  s.Process(v.volume);
}

// Two numbers describing what goes away cross before the details to be added.
void DefineStruct(ProcessBinarySerializer& s, PositionDetailChangeBase& v) {
  s.Process(v.close_volume);
  s.Process(v.remove_count);
  s.Process(v.add_details);
}

// The his part goes before the today part; a swap would apply each change to the other group.
void DefineStruct(ProcessBinarySerializer& s, PositionDetailChange& v) {
  s.Process(v.his_change);
  s.Process(v.today_change);
}

// first is the position key and second the vector of changes. Its elements are shared pointers to
// PositionDetailChange, so that record's layout is part of this message too.
void DefineStruct(ProcessBinarySerializer& s, PositionDetailMessage& v) {
  s.Process(v.first);
  s.Process(v.second);
}

// instrument_id precedes exchange_id and investor_id here, the reverse of OrderBase, where
// investor_id comes first and instrument_id last of the three.
void DefineStruct(ProcessBinarySerializer& s, ExecOrder& v) {
  s.Process(v.user_key);
  s.Process(v.instrument_id);
  s.Process(v.exchange_id);
  s.Process(v.investor_id);
  s.Process(v.exchange_exec_order_sysid);
  s.Process(v.exec_order_id);
  s.Process(v.volume);
  s.Process(v.direction);
  s.Process(v.offsetflag);
  s.Process(v.hedge_flag);
  s.Process(v.exec_action_type);
  s.Process(v.exec_close_flag);
  s.Process(v.exec_result);
  s.Process(v.insert_date_time);
  s.Process(v.cancel_time);
  s.Process(v.status_msg);
  s.Process(v.ctp_exec_order_ref);
  s.Process(v.exec_int);
  s.Process(v.session_id);
}

// user_key is next to last here, not first as in most records, so code that expects it at the
// front would read content_type.
void DefineStruct(ProcessBinarySerializer& s, Notice& v) {
  s.Process(v.content_type);
  s.Process(v.level);
  s.Process(v.kdp_error_code);
  s.Process(v.content);
  s.Process(v.notice_time);
  s.Process(v.source_type);
  s.Process(v.user_key);
  s.Process(v.notice_id);
}

// The numeric-looking error_id goes before its text, and the two transfer texts close the record.
void DefineStruct(ProcessBinarySerializer& s, TransferLog& v) {
  s.Process(v.user_key);
  s.Process(v.datetime);
  s.Process(v.currency);
  s.Process(v.amount);
  s.Process(v.bank_id);
  s.Process(v.serial);
  s.Process(v.bank_account);
  s.Process(v.trade_type);
  s.Process(v.error_id);
  s.Process(v.error_msg);
  s.Process(v.transfer_text_a);
  s.Process(v.transfer_text_b);
}

// id precedes brch_id; the bank's own identifier is called bank_id in TransferLog and BankBalance.
void DefineStruct(ProcessBinarySerializer& s, Bank& v) {
  s.Process(v.user_key);
  s.Process(v.id);
  s.Process(v.brch_id);
  s.Process(v.name);
  s.Process(v.account);
}

// user_id comes before investor_id here, while OrderBase and TradeBase have them the other way
// round. The lettered flags and texts are spread among the named fields, so the position of each
// matters more than its letter.
void DefineStruct(ProcessBinarySerializer& s, LoginContent& v) {
  s.Process(v.user_key);
  s.Process(v.user_id);
  s.Process(v.investor_id);
  s.Process(v.investor_name);
  s.Process(v.session_status);
  s.Process(v.login_flag_a);
  s.Process(v.status_msg);
  s.Process(v.login_flag_b);
  s.Process(v.trading_day);
  s.Process(v.login_text_a);
  s.Process(v.broker_id);
  s.Process(v.backend);
  s.Process(v.login_text_b);
  s.Process(v.currency);
  s.Process(v.login_text_c);
  s.Process(v.login_flag_c);
  s.Process(v.login_text_d);
  s.Process(v.login_text_e);
  s.Process(v.session_id);
  s.Process(v.login_int);
  s.Process(v.login_long);
  s.Process(v.user_desc);
}

// Both amounts cross before the currency; in TransferLog the currency comes before the amount.
void DefineStruct(ProcessBinarySerializer& s, BankBalance& v) {
  s.Process(v.user_key);
  s.Process(v.bank_id);
  s.Process(v.bank_amount_a);
  s.Process(v.bank_amount_b);
  s.Process(v.currency);
  s.Process(v.bank_text_a);
  s.Process(v.bank_text_b);
}

// Each ask field is followed directly by its bid partner, from price through volume and offset to
// hedge flag. Keep a new pair in that order.
void DefineStruct(ProcessBinarySerializer& s, Quote& v) {
  s.Process(v.user_key);
  s.Process(v.user_id);
  s.Process(v.investor_id);
  s.Process(v.quote_id);
  s.Process(v.exchange_id);
  s.Process(v.instrument_id);
  s.Process(v.quote_text_a);
  s.Process(v.ask_price);
  s.Process(v.bid_price);
  s.Process(v.ask_volume);
  s.Process(v.bid_volume);
  s.Process(v.ask_offset);
  s.Process(v.bid_offset);
  s.Process(v.ask_hedge_flag);
  s.Process(v.bid_hedge_flag);
  s.Process(v.status);
  s.Process(v.quote_text_b);
  s.Process(v.quote_int);
  s.Process(v.quote_text_c);
  s.Process(v.quote_text_d);
}

// As in ExecOrder, instrument_id goes before exchange_id. broker_id comes between exchange_id and
// investor_id.
void DefineStruct(ProcessBinarySerializer& s, OptionSelfClose& v) {
  s.Process(v.user_key);
  s.Process(v.instrument_id);
  s.Process(v.exchange_id);
  s.Process(v.broker_id);
  s.Process(v.investor_id);
  s.Process(v.self_close_text_a);
  s.Process(v.self_close_id);
  s.Process(v.self_close_volume);
  s.Process(v.self_close_flag_a);
  s.Process(v.self_close_flag_b);
  s.Process(v.self_close_flag_c);
  s.Process(v.self_close_time_a);
  s.Process(v.self_close_time_b);
  s.Process(v.self_close_text_b);
  s.Process(v.self_close_text_c);
  s.Process(v.self_close_int);
  s.Process(v.self_close_long);
}

}  // namespace hwlib
