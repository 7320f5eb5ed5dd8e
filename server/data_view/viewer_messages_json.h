// JSON mapping of the viewer-protocol records. Reading follows the house serializer's rules
// (missing keys keep defaults, a value of the wrong type stops the record with a "type
// dismatch" failure); a filter is read from its array form, the column of "get_min_max" from
// the first element of "args". Scalars are written by type; NaN and infinities as null, so
// every reply is JSON a browser accepts.
#pragma once

#include <string_view>

#include <rapidjson/document.h>

#include "data_view/viewer_messages.h"
#include "live_table/scalar.h"
#include "serialize/serializer.h"

namespace lm::ptdb {

class PerspectiveSerializer : public brisk_serialize::Serializer<PerspectiveSerializer> {
 public:
  using Serializer::Serializer;
  ~PerspectiveSerializer() override = default;

  void DefineStruct(PerspectiveCommand& r);
  void DefineStruct(PerspectiveCommandTableMethod& r);
  void DefineStruct(PerspectiveCommandTableMethodValidateExpressions& r);
  void DefineStruct(PerspectiveCommandViewMethod& r);
  void DefineStruct(PerspectiveCommandViewMethodUpdate& r);
  void DefineStruct(PerspectiveCommandViewMethodGetMinMax& r);
  void DefineStruct(PerspectiveCommandViewMethodToColumns& r);
  void DefineStruct(ToColumnsArg& r);
  void DefineStruct(PerspectiveCommandView& r);
  void DefineStruct(ViewConfigInput& r);
  // Read from the array form; written as an empty object.
  void DefineStruct(InputFilter& r);
  // Written only.
  void DefineStruct(ViewConfig& r);
  // Written only, as [alias, expression, parsed expression, {identifier: column}].
  void DefineStruct(ViewConfig::Expression& r);
  void DefineStruct(ExpressionError& r);
  void DefineStruct(ValidateExpressions& r);

  // The JSON value of a scalar: integers and times as integers, floats as numbers (null when
  // not finite), bools, strings; null for no value.
  rapidjson::Value ScalarValue(const live_table::Scalar& scalar);
  // [column, operator, value]: value is the array of terms for "in"/"not in", else the first
  // term (null when there is none).
  rapidjson::Value FilterValue(const live_table::Filter& filter);

 private:
  rapidjson::Value Text(std::string_view text);
};

}  // namespace lm::ptdb
