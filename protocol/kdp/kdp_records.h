// The client protocol's own request records (the other requests read into the framework's
// commands): the login request (kept by the trade core as the user's login context), the
// pre-insert query, which comes back filled in as its own answer, and the trader's own password
// change. Their JSON forms live with the client protocol's serialiser in the front end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_enum.h"
#include "model/model_future_command.h"

namespace hwlib::future::kdp {

struct KdpReqLogin : ReqLogin {
  explicit KdpReqLogin(std::string_view key = {}) : ReqLogin(key) {}

  std::string bid;
  std::string user_name;
  // password, client_app_id, client_system_info, client_mac_address come from ReqLogin.
  std::string broker_id;
  std::string device_brand;
  std::string device_id;
  std::string channel_id;
  std::string front;
  std::string client_real_ip;
  std::vector<std::string> tags;
  std::string app_sys_info_integrity;
  int32_t app_abnormal_type = 0;
  std::string app_login_time;
};

// The trader's own login password change ("change_password").
struct ChangePassword {
  std::string old_password;  // secret
  std::string new_password;  // secret
};

// Request and answer of the margin and maximum-volume estimate of a planned order.
struct PreInsertOrder {
  std::string user_id;
  std::string order_id;
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  int32_t volume = 0;
  PriceType price_type = PriceType::INVALID;
  double limit_price = 0;
  OrderTimeCondition time_condition = OrderTimeCondition::INVALID;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::INVALID;
  double pre_margin = 0;
  int64_t insert_date_time = 0;
  int32_t max_order_volume = 0;
};

}  // namespace hwlib::future::kdp
