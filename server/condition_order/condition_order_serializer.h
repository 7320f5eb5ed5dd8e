// The one JSON mapping of every condition-order record: files, requests, pushes and the
// condition-order configuration. Keys are written in the order listed in each DefineStruct.
#pragma once

#include <string>

#include "condition_order/condition_order_records.h"
#include "serialize/serializer.h"

namespace lm {

class SerializerConditionOrderData : public brisk_serialize::Serializer<SerializerConditionOrderData> {
 public:
  SerializerConditionOrderData() = default;
  ~SerializerConditionOrderData() override = default;

  void DefineStruct(ContingentCondition& d);
  void DefineStruct(ContingentOrder& d);
  void DefineStruct(ConditionOrder& d);
  void DefineStruct(ConditionOrderData& d);
  void DefineStruct(ConditionOrderHisData& d);
  void DefineStruct(req_insert_condition_order& d);
  void DefineStruct(req_cancel_condition_order& d);
  void DefineStruct(req_pause_condition_order& d);
  void DefineStruct(req_resume_condition_order& d);
  void DefineStruct(qry_histroy_condition_order& d);
  void DefineStruct(req_ccos_status& d);
  void DefineStruct(req_start_trade_instance& d);
  void DefineStruct(req_reconnect_trade_instance& d);
  void DefineStruct(condition_order_config& d);
  void DefineStruct(weekday_time_span& d);
  void DefineStruct(time_span& d);

  // Selects the entries of "condition_orders" a push carries: every one while output_all is
  // set, else those marked changed (the mark is cleared as it is read).
  bool FilterMapItem(const std::string& key, ConditionOrder& order);

  bool output_all = false;
};

// The compact JSON text of one record.
template <typename T>
std::string ToJsonText(T& record) {
  SerializerConditionOrderData s;
  std::string text;
  s.WriteString(record, &text);
  return text;
}

// Parses text (a leading UTF-8 byte-order mark skipped) and loads record from it. Returns
// false when the text is not JSON; a value of the wrong type or a name outside its enum's
// table stops the loading, leaving what was read before it, and clears *whole (when given).
template <typename T>
bool FromJsonText(const std::string& text, T& record, bool* whole = nullptr) {
  SerializerConditionOrderData s;
  if (!s.FromString(text.c_str())) return false;
  const bool loaded = s.ToVar(record);
  if (whole != nullptr) *whole = loaded;
  return true;
}

}  // namespace lm
