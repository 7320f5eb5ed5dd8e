/*
 * Describes two tables as plain records, each with a serialize template that names the stored
 * columns for whatever visitor is applied to it.
 */
#pragma once
// Broker settlement statements with their reconciliation state, and named
// system settings.

#include <map>
#include <string>

#include "db_tables/column.h"
#include "serialize/enum_string_map.h"

namespace lm {

// Goes to the database through Col<Enum>, with its words in the map declared at the end, so a new
// value needs a word there too.
enum class SettlementState : int { INIT = 0, UNMATCHED = 1, SUCCESS = 2 };

struct DbSettlement {
  static constexpr const char* TABLENAME = "Settlement";
  int trading_day = 0;
  std::string user_key;
  SettlementState state = SettlementState::INIT;
  std::string settlement;
  // Not among the columns in serialize; SaveSettlement sets it back to -1 before it inserts the
  // replacement row.
  long id = -1;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("trading_day", trading_day) & Col<Text>("user_key", user_key) &
        Col<Enum>("state", state) & Col<Text>("settlement", settlement);
  }
};

struct SysConfig {
  static constexpr const char* TABLENAME = "SysConfig";
  long id = -1;
  std::string config_key;
  std::string config_value;
  std::string config_desc;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("config_key", config_key) & Col<Text>("config_value", config_value) &
        Col<Text>("config_desc", config_desc);
  }
};

}  // namespace lm

// Database words of the enumerations above (enum_words.cpp).
template <>
const std::map<lm::SettlementState, const char*>& GetEnumStringMap<lm::SettlementState>();
