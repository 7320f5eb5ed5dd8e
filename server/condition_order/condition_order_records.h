// Condition-order records: the orders with their trigger conditions and orders to place, the
// two per-user files (current book ".co", history ".coh") and the client's requests. Plain
// values; their JSON forms are declared once in SerializerConditionOrderData.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/condition_order_config.h"

namespace lm {

enum class EContingentType : int32_t { market_open = 0, time = 1, price = 2, price_range = 3, break_even = 4 };
enum class EPriceRelationType : int32_t { G = 0, GE = 1, L = 2, LE = 3 };
enum class EOrderDirection : int32_t { BUY = 0, SELL = 1 };
enum class EOrderOffset : int32_t { OPEN = 0, CLOSE = 1, REVERSE = 2 };
enum class EVolumeType : int32_t { NUM = 0, CLOSE_ALL = 1 };
enum class EPriceType : int32_t { CONTINGENT = 0, CONSIDERATION = 1, MARKET = 2, OVER = 3, LIMIT = 4 };
enum class ELogicOperator : int32_t { AND = 0, OR = 1 };
enum class ETimeConditionType : int32_t { GFD = 0, GTD = 1, GTC = 2 };
enum class EConditionOrderStatus : int32_t { live = 0, suspend = 1, cancel = 2, discard = 3, touched = 4 };

// One trigger condition.
struct ContingentCondition {
  EContingentType contingent_type = EContingentType::market_open;
  std::string exchange_id;
  std::string instrument_id;
  bool is_touched = false;
  double contingent_price = 0;
  EPriceRelationType price_relation = EPriceRelationType::G;
  int32_t contingent_time = 0;  // seconds since the epoch
  double contingent_price_range_left = 0;
  double contingent_price_range_right = 0;
  double break_even_price = 0;
  bool m_has_break_event = false;  // armed: the price has moved beyond break_even_price once
  EOrderDirection break_even_direction = EOrderDirection::BUY;
};

// One order placed when its condition order is touched.
struct ContingentOrder {
  std::string exchange_id;
  std::string instrument_id;
  EOrderDirection direction = EOrderDirection::BUY;
  EOrderOffset offset = EOrderOffset::OPEN;
  bool close_today_prior = true;
  EVolumeType volume_type = EVolumeType::NUM;
  int32_t volume = 0;
  EPriceType price_type = EPriceType::LIMIT;
  double limit_price = 0;
};

struct ConditionOrder {
  std::string order_id;
  int32_t trading_day = 0;
  int32_t insert_date_time = 0;  // seconds since the epoch
  std::vector<ContingentCondition> condition_list;
  ELogicOperator conditions_logic_oper = ELogicOperator::AND;
  std::vector<ContingentOrder> order_list;
  ETimeConditionType time_condition_type = ETimeConditionType::GFD;
  int32_t GTD_date = 0;
  bool is_cancel_ori_close_order = false;
  EConditionOrderStatus status = EConditionOrderStatus::live;
  int32_t touched_time = 0;  // seconds since the epoch of the last status change
  // Not in JSON: changed since it was last pushed to the client.
  bool changed = false;
};

// The current-book file ".co".
struct ConditionOrderData {
  std::string broker_id;
  std::string user_id;
  std::string user_password;  // plain in memory; the form the flags name in the file
  std::string client_system_info;
  std::string device_brand;
  std::string device_id;
  std::string channel_id;
  std::string client_ip;
  std::string client_mac_address;
  std::string client_app_id;
  std::string trading_day;
  bool encrypt = false;
  bool encrypt2 = false;
  std::map<std::string, ConditionOrder> condition_orders;
};

// The history file ".coh".
struct ConditionOrderHisData {
  std::string broker_id;
  std::string user_id;
  std::string user_password;
  std::string trading_day;
  bool encrypt = false;
  bool encrypt2 = false;
  std::vector<ConditionOrder> his_condition_orders;
};

struct req_insert_condition_order {
  std::string aid;
  std::string user_id;
  std::string order_id;
  std::vector<ContingentCondition> condition_list;
  ELogicOperator conditions_logic_operator = ELogicOperator::OR;
  std::vector<ContingentOrder> order_list;
  ETimeConditionType time_condition_type = ETimeConditionType::GFD;
  int32_t GTD_date = 0;
  bool is_cancel_origin_close_order = true;
};

struct req_cancel_condition_order {
  std::string aid;
  std::string user_id;
  std::string order_id;
};
struct req_pause_condition_order {
  std::string aid;
  std::string user_id;
  std::string order_id;
};
struct req_resume_condition_order {
  std::string aid;
  std::string user_id;
  std::string order_id;
};

struct qry_histroy_condition_order {
  std::string aid;
  std::string user_id;
  int32_t action_day = 0;
};

struct req_ccos_status {
  std::string aid = "req_ccos_status";
  bool run_server = false;
};

// One automatic login; the password is plain and lives in memory only.
struct req_start_trade_instance {
  std::string aid = "req_start_ctp";
  std::string bid;
  std::string user_name;
  std::string password;
  std::string device_brand;
  std::string device_id;
  std::string channel_id;
  std::string client_system_info;
  std::string client_ip;
  std::string client_mac_address;
  std::string client_app_id;
};

struct req_reconnect_trade_instance {
  std::string aid = "req_reconnect_trade";
  std::vector<int32_t> connIds;
};

}  // namespace lm
