#include "condition_order/condition_order_serializer.h"

#include <map>

namespace lm {
namespace {

template <typename E>
using Names = std::map<E, const char*>;

const Names<EContingentType> kContingentType = {{EContingentType::market_open, "market_open"},
                                                {EContingentType::time, "time"},
                                                {EContingentType::price, "price"},
                                                {EContingentType::price_range, "price_range"},
                                                {EContingentType::break_even, "break_even"}};
const Names<EPriceRelationType> kPriceRelation = {{EPriceRelationType::G, "G"},
                                                  {EPriceRelationType::GE, "GE"},
                                                  {EPriceRelationType::L, "L"},
                                                  {EPriceRelationType::LE, "LE"}};
const Names<EOrderDirection> kDirection = {{EOrderDirection::BUY, "BUY"}, {EOrderDirection::SELL, "SELL"}};
const Names<EOrderOffset> kOffset = {
    {EOrderOffset::OPEN, "OPEN"}, {EOrderOffset::CLOSE, "CLOSE"}, {EOrderOffset::REVERSE, "REVERSE"}};
const Names<EVolumeType> kVolumeType = {{EVolumeType::NUM, "NUM"}, {EVolumeType::CLOSE_ALL, "CLOSE_ALL"}};
const Names<EPriceType> kPriceType = {{EPriceType::CONTINGENT, "CONTINGENT"},
                                      {EPriceType::CONSIDERATION, "CONSIDERATION"},
                                      {EPriceType::MARKET, "MARKET"},
                                      {EPriceType::OVER, "OVER"},
                                      {EPriceType::LIMIT, "LIMIT"}};
const Names<ELogicOperator> kLogic = {{ELogicOperator::AND, "AND"}, {ELogicOperator::OR, "OR"}};
const Names<ETimeConditionType> kTimeCondition = {
    {ETimeConditionType::GFD, "GFD"}, {ETimeConditionType::GTD, "GTD"}, {ETimeConditionType::GTC, "GTC"}};
const Names<EConditionOrderStatus> kStatus = {{EConditionOrderStatus::live, "live"},
                                              {EConditionOrderStatus::suspend, "suspend"},
                                              {EConditionOrderStatus::cancel, "cancel"},
                                              {EConditionOrderStatus::discard, "discard"},
                                              {EConditionOrderStatus::touched, "touched"}};

}  // namespace

void SerializerConditionOrderData::DefineStruct(ContingentCondition& d) {
  AddItemEnum(d.contingent_type, "contingent_type", kContingentType);
  AddItem(d.exchange_id, "exchange_id");
  AddItem(d.instrument_id, "instrument_id");
  AddItem(d.is_touched, "is_touched");
  AddItem(d.contingent_price, "contingent_price");
  AddItemEnum(d.price_relation, "price_relation", kPriceRelation);
  AddItem(d.contingent_time, "contingent_time");
  AddItem(d.contingent_price_range_left, "contingent_price_range_left");
  AddItem(d.contingent_price_range_right, "contingent_price_range_right");
  AddItem(d.break_even_price, "break_even_price");
  AddItem(d.m_has_break_event, "m_has_break_event");
  AddItemEnum(d.break_even_direction, "break_even_direction", kDirection);
}

void SerializerConditionOrderData::DefineStruct(ContingentOrder& d) {
  AddItem(d.exchange_id, "exchange_id");
  AddItem(d.instrument_id, "instrument_id");
  AddItemEnum(d.direction, "direction", kDirection);
  AddItemEnum(d.offset, "offset", kOffset);
  AddItem(d.close_today_prior, "close_today_prior");
  AddItemEnum(d.volume_type, "volume_type", kVolumeType);
  AddItem(d.volume, "volume");
  AddItemEnum(d.price_type, "price_type", kPriceType);
  AddItem(d.limit_price, "limit_price");
}

void SerializerConditionOrderData::DefineStruct(ConditionOrder& d) {
  AddItem(d.order_id, "order_id");
  AddItem(d.trading_day, "trading_day");
  AddItem(d.insert_date_time, "insert_date_time");
  AddItem(d.condition_list, "condition_list");
  // Both spellings of two fields are written; on reading, the later (long) key wins.
  AddItemEnum(d.conditions_logic_oper, "conditions_logic_oper", kLogic);
  AddItemEnum(d.conditions_logic_oper, "conditions_logic_operator", kLogic);
  AddItem(d.order_list, "order_list");
  AddItemEnum(d.time_condition_type, "time_condition_type", kTimeCondition);
  AddItem(d.GTD_date, "GTD_date");
  AddItem(d.is_cancel_ori_close_order, "is_cancel_ori_close_order");
  AddItem(d.is_cancel_ori_close_order, "is_cancel_origin_close_order");
  AddItemEnum(d.status, "status", kStatus);
  AddItem(d.touched_time, "touched_time");
}

void SerializerConditionOrderData::DefineStruct(ConditionOrderData& d) {
  AddItem(d.broker_id, "broker_id");
  AddItem(d.user_id, "user_id");
  AddItem(d.user_password, "user_password");
  AddItem(d.client_system_info, "client_system_info");
  AddItem(d.device_brand, "device_brand");
  AddItem(d.device_id, "device_id");
  AddItem(d.channel_id, "channel_id");
  AddItem(d.client_ip, "client_ip");
  AddItem(d.client_mac_address, "client_mac_address");
  AddItem(d.client_app_id, "client_app_id");
  AddItem(d.trading_day, "trading_day");
  AddItem(d.encrypt, "encrypt");
  AddItem(d.encrypt2, "encrypt2");
  AddItem(d.condition_orders, "condition_orders");
}

void SerializerConditionOrderData::DefineStruct(ConditionOrderHisData& d) {
  AddItem(d.broker_id, "broker_id");
  AddItem(d.user_id, "user_id");
  AddItem(d.user_password, "user_password");
  AddItem(d.trading_day, "trading_day");
  AddItem(d.encrypt, "encrypt");
  AddItem(d.encrypt2, "encrypt2");
  AddItem(d.his_condition_orders, "his_condition_orders");
}

void SerializerConditionOrderData::DefineStruct(req_insert_condition_order& d) {
  AddItem(d.aid, "aid");
  AddItem(d.user_id, "user_id");
  AddItem(d.order_id, "order_id");
  AddItem(d.condition_list, "condition_list");
  AddItemEnum(d.conditions_logic_operator, "conditions_logic_operator", kLogic);
  AddItem(d.order_list, "order_list");
  AddItemEnum(d.time_condition_type, "time_condition_type", kTimeCondition);
  AddItem(d.GTD_date, "GTD_date");
  AddItem(d.is_cancel_origin_close_order, "is_cancel_origin_close_order");
}

void SerializerConditionOrderData::DefineStruct(req_cancel_condition_order& d) {
  AddItem(d.aid, "aid");
  AddItem(d.user_id, "user_id");
  AddItem(d.order_id, "order_id");
}

void SerializerConditionOrderData::DefineStruct(req_pause_condition_order& d) {
  AddItem(d.aid, "aid");
  AddItem(d.user_id, "user_id");
  AddItem(d.order_id, "order_id");
}

void SerializerConditionOrderData::DefineStruct(req_resume_condition_order& d) {
  AddItem(d.aid, "aid");
  AddItem(d.user_id, "user_id");
  AddItem(d.order_id, "order_id");
}

void SerializerConditionOrderData::DefineStruct(qry_histroy_condition_order& d) {
  AddItem(d.aid, "aid");
  AddItem(d.user_id, "user_id");
  AddItem(d.action_day, "action_day");
}

void SerializerConditionOrderData::DefineStruct(req_ccos_status& d) {
  AddItem(d.aid, "aid");
  AddItem(d.run_server, "run_server");
}

void SerializerConditionOrderData::DefineStruct(req_start_trade_instance& d) {
  AddItem(d.aid, "aid");
  AddItem(d.bid, "bid");
  AddItem(d.user_name, "user_name");
  AddItem(d.password, "password");
  AddItem(d.device_brand, "device_brand");
  AddItem(d.device_id, "device_id");
  AddItem(d.channel_id, "channel_id");
  AddItem(d.client_system_info, "client_system_info");
  AddItem(d.client_ip, "client_ip");
  AddItem(d.client_mac_address, "client_mac_address");
  AddItem(d.client_app_id, "client_app_id");
}

void SerializerConditionOrderData::DefineStruct(req_reconnect_trade_instance& d) {
  AddItem(d.aid, "aid");
  AddItem(d.connIds, "connIds");
}

void SerializerConditionOrderData::DefineStruct(condition_order_config& d) {
  AddItem(d.run_server, "run_server");
  AddItem(d.max_new_cos_per_day, "max_new_cos_per_day");
  AddItem(d.max_valid_cos_all, "max_valid_cos_all");
  AddItem(d.auto_start_ctp_time, "auto_start_ctp_time");
  AddItem(d.auto_close_ctp_time, "auto_close_ctp_time");
  AddItem(d.auto_restart_process_time, "auto_restart_process_time");
}

void SerializerConditionOrderData::DefineStruct(weekday_time_span& d) {
  AddItem(d.weekday, "weekday");
  AddItem(d.timespan, "timespan");
}

void SerializerConditionOrderData::DefineStruct(time_span& d) {
  AddItem(d.begin, "begin");
  AddItem(d.end, "end");
}

bool SerializerConditionOrderData::FilterMapItem(const std::string&, ConditionOrder& order) {
  if (output_all) return true;
  const bool selected = order.changed;
  order.changed = false;
  return selected;
}

}  // namespace lm
