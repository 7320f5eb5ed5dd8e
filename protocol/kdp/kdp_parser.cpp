#include <cmath>
#include <limits>
#include <string>

#include "kdp/kdp_parser_json.h"

namespace hwlib::future::kdp {
namespace {

void DefaultHedgeToSpeculation(OrderHedgeFlag& flag) {
  if (flag == OrderHedgeFlag::INVALID) flag = OrderHedgeFlag::SPECULATION;
}

void NanToZero(double& value) {
  if (std::isnan(value)) value = 0;
}

}  // namespace

void KdpParser::Number(double& field, const char* key) {
  if (is_save && !std::isfinite(field)) return;
  AddItem(field, key);
}

void KdpParser::TextIfAny(std::string& field, const char* key) {
  if (is_save && field.empty()) return;
  AddItem(field, key);
}

void KdpParser::DefineStruct(Account& r) {
  AddItem(r.investor_id, "user_id");
  AddItem(r.currency, "currency");
  AddItem(r.pre_balance, "pre_balance");
  AddItem(r.deposit, "deposit");
  AddItem(r.withdraw, "withdraw");
  AddItem(r.close_profit, "close_profit");
  AddItem(r.commission, "commission");
  AddItem(r.premium, "premium");
  AddItem(r.position_profit, "position_profit");
  AddItem(r.float_profit, "float_profit");
  AddItem(r.client_equity, "balance");
  AddItem(r.margin, "margin");
  AddItem(r.frozen_margin, "frozen_margin");
  AddItem(r.frozen_commission, "frozen_commission");
  AddItem(r.frozen_premium, "frozen_premium");
  AddItem(r.available, "available");
  AddItem(r.risk_ratio, "risk_ratio");
  AddItem(r.option_market_value, "market_value");
}

void KdpParser::DefineStruct(Order& r) {
  AddItem(r.seq_no, "seqno");
  AddItem(r.user_id, "user_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.is_swap_order, "is_swap_order");
  Word(r.direction, "direction", DirectionWords());
  Word(r.offset, "offset", OrderOffsetWords());
  AddItem(r.volume_orign, "volume_orign");
  Word(r.price_type, "price_type", PriceTypeWords());
  Number(r.limit_price, "limit_price");
  Word(r.time_condition, "time_condition", TimeConditionWords());
  Word(r.volume_condition, "volume_condition", VolumeConditionWords());
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.exchange_order_id, "exchange_order_id");
  Word(r.status, "status", OrderStatusWords());
  AddItem(r.volume_left, "volume_left");
  AddItem(r.status_msg, "last_msg");
  Word(r.hedge_flag, "hedge_flag", OrderHedgeFlagWords());
  if (!is_save) DefaultHedgeToSpeculation(r.hedge_flag);
  AddItem(r.memo.user_info, "memo_user_info");
  AddItem(r.memo.memo_id, "_memo_id");
}

void KdpParser::DefineStruct(Trade& r) {
  AddItem(r.seq_no, "seqno");
  AddItem(r.user_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.exchange_order_id, "order_id");
  Word(r.direction, "direction", DirectionWords());
  Word(r.offset, "offset", OrderOffsetWords());
  AddItem(r.volume, "volume");
  AddItem(r.price, "price");
  AddItem(r.trade_date_time, "trade_date_time");
  AddItem(r.commission, "commission");
  Word(r.hedge_flag, "hedge_flag", OrderHedgeFlagWords());
  if (!is_save) DefaultHedgeToSpeculation(r.hedge_flag);
  AddItem(r.memo.user_info, "memo_user_info");
  AddItem(r.memo.memo_id, "_memo_id");
}

void KdpParser::DefineStruct(Position& r) {
  SubPosition& l = r.subpos_long_spec;
  SubPosition& lo = r.subpos_long_other;
  SubPosition& s = r.subpos_short_spec;
  SubPosition& so = r.subpos_short_other;
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.investor_id, "user_id");
  AddItem(l.volume_today, "pos_long_today");
  AddItem(l.volume_his, "pos_long_his");
  AddItem(lo.volume_today, "volume_long_today_other");
  AddItem(lo.volume_his, "volume_long_his_other");
  AddItem(l.volume_today_frozen, "volume_long_frozen_today");
  AddItem(l.volume_his_frozen, "volume_long_frozen_his");
  AddItem(lo.volume_today_frozen, "volume_long_frozen_today_other");
  AddItem(lo.volume_his_frozen, "volume_long_frozen_his_other");
  AddItem(s.volume_today, "pos_short_today");
  AddItem(s.volume_his, "pos_short_his");
  AddItem(so.volume_today, "volume_short_today_other");
  AddItem(so.volume_his, "volume_short_his_other");
  AddItem(s.volume_today_frozen, "volume_short_frozen_today");
  AddItem(s.volume_his_frozen, "volume_short_frozen_his");
  AddItem(so.volume_today_frozen, "volume_short_frozen_today_other");
  AddItem(so.volume_his_frozen, "volume_short_frozen_his_other");
  AddItem(l.volume_yesterday, "volume_long_yd");
  AddItem(s.volume_yesterday, "volume_short_yd");
  AddItem(lo.volume_yesterday, "volume_long_yd_other");
  AddItem(so.volume_yesterday, "volume_short_yd_other");
  AddItem(l.volume_strike_frozen_today, "volume_strike_frozen_today");
  AddItem(l.volume_strike_frozen_his, "volume_strike_frozen_his");
  AddItem(lo.volume_strike_frozen_today, "volume_strike_frozen_today_other");
  AddItem(lo.volume_strike_frozen_his, "volume_strike_frozen_his_other");
  AddItem(l.open_price, "open_price_long");
  AddItem(s.open_price, "open_price_short");
  AddItem(lo.open_price, "open_price_long_other");
  AddItem(so.open_price, "open_price_short_other");
  AddItem(l._open_cost, "open_cost_long");
  AddItem(s._open_cost, "open_cost_short");
  AddItem(lo._open_cost, "open_cost_long_other");
  AddItem(so._open_cost, "open_cost_short_other");
  AddItem(l.position_price, "position_price_long");
  AddItem(s.position_price, "position_price_short");
  AddItem(lo.position_price, "position_price_long_other");
  AddItem(so.position_price, "position_price_short_other");
  AddItem(l._position_cost, "position_cost_long");
  AddItem(s._position_cost, "position_cost_short");
  AddItem(lo._position_cost, "position_cost_long_other");
  AddItem(so._position_cost, "position_cost_short_other");
  AddItem(r.last_price, "last_price");
  AddItem(l.float_profit, "float_profit_long");
  AddItem(s.float_profit, "float_profit_short");
  AddItem(lo.float_profit, "float_profit_long_other");
  AddItem(so.float_profit, "float_profit_short_other");
  AddItem(l.position_profit, "position_profit_long");
  AddItem(s.position_profit, "position_profit_short");
  AddItem(lo.position_profit, "position_profit_long_other");
  AddItem(so.position_profit, "position_profit_short_other");
  AddItem(l.close_profit, "close_profit_long");
  AddItem(s.close_profit, "close_profit_short");
  AddItem(lo.close_profit, "close_profit_long_other");
  AddItem(so.close_profit, "close_profit_short_other");
  AddItem(l.close_profit_by_open, "close_profit_by_open_long");
  AddItem(s.close_profit_by_open, "close_profit_by_open_short");
  AddItem(lo.close_profit_by_open, "close_profit_by_open_long_other");
  AddItem(so.close_profit_by_open, "close_profit_by_open_short_other");
  AddItem(l.margin, "margin_long");
  AddItem(s.margin, "margin_short");
  AddItem(lo.margin, "margin_long_other");
  AddItem(so.margin, "margin_short_other");
  if (is_save) return;
  for (SubPosition* sub : {&l, &s, &lo, &so}) {
    NanToZero(sub->float_profit);
    NanToZero(sub->position_profit);
    NanToZero(sub->margin);
  }
}

void KdpParser::DefineStruct(Bank& r) {
  AddItem(r.id, "id");
  AddItem(r.name, "name");
}

void KdpParser::DefineStruct(TransferLog& r) {
  AddItem(r.datetime, "datetime");
  AddItem(r.currency, "currency");
  AddItem(r.amount, "amount");
  AddItem(r.error_id, "error_id");
  AddItem(r.error_msg, "error_msg");
}

void KdpParser::DefineStruct(ExecOrder& r) {
  AddItem(r.user_key, "user_id");
  AddItem(r.investor_id, "investor_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.exchange_exec_order_sysid, "exchange_exec_order_sysid");
  AddItem(r.exec_order_id, "exec_order_id");
  AddItem(r.volume, "volume");
  Word(r.direction, "direction", PosiDirectionWords());
  Word(r.offsetflag, "offsetflag", ExecOffsetWords());
  Word(r.hedge_flag, "hedge_flag", ExecHedgeFlagWords());
  Word(r.exec_action_type, "exec_action_type", ExecActionTypeWords());
  Word(r.exec_close_flag, "exec_close_flag", ExecCloseFlagWords());
  Word(r.exec_result, "exec_result", TradeServerExecResultWords());
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.cancel_time, "cancel_time");
  AddItem(r.status_msg, "status_msg");
}

void KdpParser::DefineStruct(Notice& r) {
  Word(r.level, "level", NoticeLevelWords());
  AddItem(r.kdp_error_code, "code");
  AddItem(r.content, "content");
}

void KdpParser::DefineStruct(ReqLogin& c) {
  AddItem(c.kdp_config.bid, "bid");
  AddItem(c.user_id, "user_name");
  AddItem(c.password, "password");
  TextIfAny(c.client_app_id, "client_app_id");
  TextIfAny(c.client_system_info, "client_system_info");
  TextIfAny(c.client_mac_address, "client_mac_address");
  TextIfAny(c.login_remark, "login_remark");
  TextIfAny(c.broker.broker_id, "broker_id");
  // Commands are only written; the first trading front goes out when there is one.
  if (is_save && !c.broker.trading_fronts.empty()) AddItem(c.broker.trading_fronts.front(), "front");
}

void KdpParser::DefineStruct(InsertOrder& c) {
  AddItem(c.exchange_id, "exchange_id");
  AddItem(c.instrument_id, "instrument_id");
  Word(c.direction, "direction", DirectionWords(), kCommand);
  Word(c.offset, "offset", OrderOffsetWords(), kCommand);
  AddItem(c.volume, "volume");
  Word(c.price_type, "price_type", PriceTypeWords(), kCommand);
  Number(c.limit_price, "limit_price");
  Word(c.volume_condition, "volume_condition", VolumeConditionWords(), kCommand);
  Word(c.time_condition, "time_condition", TimeConditionWords(), kCommand);
  Word(c.hedge_flag, "hedge_flag", OrderHedgeFlagWords(), kCommand);
}

void KdpParser::DefineStruct(CancelOrder& c) { AddItem(c.order_id, "order_id"); }

void KdpParser::DefineStruct(InsertExecOrder& c) {
  AddItem(c.exchange_id, "exchange_id");
  AddItem(c.instrument_id, "instrument_id");
  AddItem(c.volume, "volume");
  Word(c.direction, "direction", PosiDirectionWords());
  Word(c.offset, "offset", ExecOffsetWords());
  Word(c.hedge_flag, "hedge_flag", ExecHedgeFlagWords());
  Word(c.close_flag, "close_flag", ExecCloseFlagWords());
  Word(c.exec_action_type, "exec_action_type", ExecActionTypeWords());
}

void KdpParser::DefineStruct(CancelExecOrder& c) { AddItem(c.exec_order_id, "exec_order_id"); }

void KdpParser::DefineStruct(hwlib::future::ChangePassword& c) {
  AddItem(c.old_password, "old_password");
  AddItem(c.new_password, "new_password");
}

void KdpParser::DefineStruct(QuerySettlementInfo& c) { AddItem(c.trading_day, "trading_day"); }

void KdpParser::DefineStruct(ReqSetMemo& c) {
  AddItem(c.order_id, "order_id");
  AddItem(c.system_memo, "system_memo");
  AddItem(c.user_memo, "user_memo");
  AddItem(c._memo_id, "_memo_id");
}

void KdpParser::DefineStruct(TransferMoney& c) {
  AddItem(c.account_id, "future_account");
  AddItem(c.future_password, "future_password");
  AddItem(c.bank_id, "bank_id");
  AddItem(c.bank_password, "bank_password");
  AddItem(c.currency, "currency");
  // The sign carries the direction: positive into the futures account.
  double signed_amount = c.is_deposit ? c.amount : -c.amount;
  if (is_save) {
    Number(signed_amount, "amount");
    return;
  }
  signed_amount = std::numeric_limits<double>::quiet_NaN();
  AddItem(signed_amount, "amount");
  c.amount = std::fabs(signed_amount);
  if (!std::isnan(signed_amount)) c.is_deposit = signed_amount > 0;
}

}  // namespace hwlib::future::kdp
