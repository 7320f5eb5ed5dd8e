#pragma once
// Relations between a front order and the broker-side order that carries it,
// kept so that they survive a restart.

#include <string>

#include "db_tables/column.h"

namespace lm {

// Trade mode PROXY: front account's key and order id to the backend account's.
struct ProxyOrderKeyRelation {
  static constexpr const char* TABLENAME = "ProxyOrderKeyRelation";
  long id = -1;
  int trading_day = 0;
  std::string front_user_key;
  std::string front_order_id;
  std::string back_user_key;
  std::string back_order_id;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("trading_day", trading_day) & Col<Text>("front_user_key", front_user_key) &
        Col<Text>("front_order_id", front_order_id) & Col<Text>("back_user_key", back_user_key) &
        Col<Text>("back_order_id", back_order_id);
  }
};

struct ProxyExecOrderKeyRelation : ProxyOrderKeyRelation {
  static constexpr const char* TABLENAME = "ProxyExecOrderKeyRelation";
};

// Trade mode REAL: the backend account id decides both user keys.
struct RealOrderKeyRelation {
  static constexpr const char* TABLENAME = "RealOrderKeyRelation";
  long id = -1;
  int trading_day = 0;
  long back_account_id = 0;
  std::string front_order_id;
  std::string back_order_id;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("trading_day", trading_day) & Col<Integer>("back_account_id", back_account_id) &
        Col<Text>("front_order_id", front_order_id) & Col<Text>("back_order_id", back_order_id);
  }
};

struct RealExecOrderKeyRelation : RealOrderKeyRelation {
  static constexpr const char* TABLENAME = "RealExecOrderKeyRelation";
};

}  // namespace lm
