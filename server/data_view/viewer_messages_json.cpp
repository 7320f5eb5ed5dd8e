/*
 * Maps the protocol records to and from JSON, with one DefineStruct per record serving both
 * directions: is_save tells writing from reading, and current is the JSON value being filled or
 * read. Most overloads just pair members with keys through AddItem, and the order of those calls
 * is the key order in written text. Records whose JSON shape differs from their members, such as
 * filters and expressions, work on current directly. The helpers that build values by hand take
 * memory from the serializer's Allocator.
 */
#include "data_view/viewer_messages_json.h"

#include <cmath>
#include <stdexcept>

namespace lm::ptdb {

// Passing the allocator makes RapidJSON copy the characters, so the value does not depend on the
// lifetime of text. The explicit size means text needs no terminating zero.
rapidjson::Value PerspectiveSerializer::Text(std::string_view text) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), Allocator());
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommand& r) {
  AddItem(r.id, "id");
  AddItem(r.cmd, "cmd");
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandTableMethod& r) {
  AddItem(r.id, "id");
  AddItem(r.cmd, "cmd");
  AddItem(r.name, "name");
  AddItem(r.method, "method");
  AddItem(r.subscribe, "subscribe");
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandTableMethodValidateExpressions& r) {
  // The cast selects the base overload; without it the call would resolve to this same function
  // and recurse.
  DefineStruct(static_cast<PerspectiveCommandTableMethod&>(r));
  AddItem(r.args, "args");
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandViewMethod& r) {
  AddItem(r.id, "id");
  AddItem(r.cmd, "cmd");
  AddItem(r.name, "name");
  AddItem(r.method, "method");
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandViewMethodUpdate& r) {
  DefineStruct(static_cast<PerspectiveCommandViewMethod&>(r));
  AddItem(r.callback_id, "callback_id");
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandViewMethodGetMinMax& r) {
  DefineStruct(static_cast<PerspectiveCommandViewMethod&>(r));
  if (is_save) {
    // The record holds one name while the protocol carries an array, so the name is wrapped in a
    // one-element list.
    std::vector<std::string> args = {r.column_name};
    AddItem(args, "args");
    return;
  }
  // Read by hand because just the first element matters: ["price","extra"] gives price. Missing,
  // non-array or empty args leave column_name as it was and are no failure.
  if (current == nullptr || !current->IsObject()) return;
  auto args = current->FindMember("args");
  if (args != current->MemberEnd() && args->value.IsArray() && !args->value.Empty()) {
    Process(r.column_name, args->value[0]);
  }
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandViewMethodToColumns& r) {
  DefineStruct(static_cast<PerspectiveCommandViewMethod&>(r));
  AddItem(r.args, "args");
}

void PerspectiveSerializer::DefineStruct(ToColumnsArg& r) {
  AddItem(r.start_row, "start_row");
  AddItem(r.start_col, "start_col");
  AddItem(r.end_row, "end_row");
  AddItem(r.end_col, "end_col");
  AddItem(r.id, "id");
  AddItem(r.leaves_only, "leaves_only");
}

void PerspectiveSerializer::DefineStruct(PerspectiveCommandView& r) {
  AddItem(r.id, "id");
  AddItem(r.cmd, "cmd");
  AddItem(r.table_name, "table_name");
  AddItem(r.view_name, "view_name");
  AddItem(r.config, "config");
}

void PerspectiveSerializer::DefineStruct(ViewConfigInput& r) {
  AddItem(r.group_by, "group_by");
  AddItem(r.split_by, "split_by");
  AddItem(r.columns, "columns");
  AddItem(r.aggregates, "aggregates");
  AddItem(r.sort, "sort");
  AddItem(r.filter, "filter");
  AddItem(r.expressions, "expressions");
}

void PerspectiveSerializer::DefineStruct(InputFilter& r) {
  if (is_save) return;  // an empty object
  rapidjson::Value& value = *current;
  // An entry that is not an array, or has no operator, leaves the record at its defaults, so it
  // still takes a place in the filter list with an empty column name.
  if (!value.IsArray() || value.Size() < 2) return;
  Process(r.column_name, value[0]);
  Process(r.filter_op_str, value[1]);
  if (value.Size() < 3) return;
  rapidjson::Value& term = value[2];
  // The JSON type of the term picks the variant alternative: 5 becomes the double 5.0, and an
  // array becomes a list of strings. A null or object term matches no branch and leaves the
  // monostate, just like a missing term.
  if (term.IsArray()) {
    std::vector<std::string> list;
    Process(list, term);
    r.filter_term = std::move(list);
  } else if (term.IsBool()) {
    r.filter_term = term.GetBool();
  } else if (term.IsNumber()) {
    r.filter_term = term.GetDouble();
  } else if (term.IsString()) {
    r.filter_term = std::string(term.GetString(), term.GetStringLength());
  }
}

rapidjson::Value PerspectiveSerializer::ScalarValue(const live_table::Scalar& scalar) {
  // A default-constructed value is JSON null, so every path below that sets nothing yields null.
  rapidjson::Value value;
  if (!scalar.valid()) return value;
  switch (scalar.type()) {
    case live_table::Type::kInt64:
    case live_table::Type::kInt32:
    case live_table::Type::kTime:
    case live_table::Type::kDate:
      value.SetInt64(scalar.AsInt64());
      break;
    case live_table::Type::kFloat64:
      // JSON has no notation for NaN or infinity, so these stay null.
      if (std::isfinite(scalar.AsDouble())) value.SetDouble(scalar.AsDouble());
      break;
    case live_table::Type::kBool:
      value.SetBool(scalar.AsBool());
      break;
    case live_table::Type::kString:
      value = Text(scalar.AsString());
      break;
    case live_table::Type::kNone:
      break;
  }
  return value;
}

rapidjson::Value PerspectiveSerializer::FilterValue(const live_table::Filter& filter) {
  rapidjson::Value value(rapidjson::kArrayType);
  value.PushBack(Text(filter.column), Allocator());
  value.PushBack(Text(filter.op), Allocator());
  // The list operators get an array whatever the number of terms, so one term is still written as
  // ["a"].
  if (filter.op == "in" || filter.op == "not in") {
    rapidjson::Value terms(rapidjson::kArrayType);
    for (const live_table::Scalar& term : filter.terms) terms.PushBack(ScalarValue(term), Allocator());
    value.PushBack(terms, Allocator());
  } else {
    // A placeholder null keeps the entry at three elements: an "is null" filter without terms
    // becomes ["price","is null",null].
    value.PushBack(filter.terms.empty() ? rapidjson::Value() : ScalarValue(filter.terms.front()), Allocator());
  }
  return value;
}

void PerspectiveSerializer::DefineStruct(ViewConfig& r) {
  if (!is_save) return;
  AddItem(r.expressions, "expressions");
  // Stands in for a null config, so the reply still carries all its keys, with empty values.
  live_table::ViewConfig empty;
  live_table::ViewConfig& config = r.config ? *r.config : empty;
  AddItem(config.columns, "columns");
  AddItem(config.row_pivots, "group_by");
  AddItem(config.column_pivots, "split_by");
  std::map<std::string, std::string> aggregates;
  // One name per column is written, the first of its list: {"count","extra"} becomes "count", and
  // an empty list becomes an empty string. The check is needed because front() on an empty vector
  // is undefined.
  for (const auto& [column, view_def] : config.aggregates) aggregates[column] = view_def.empty() ? std::string() : view_def.front();
  AddItem(aggregates, "aggregates");
  AddItem(config.sorts, "sort");
  rapidjson::Value filters(rapidjson::kArrayType);
  for (const live_table::Filter& filter : config.filters) filters.PushBack(FilterValue(filter), Allocator());
  // AddMember and PushBack move their value arguments, so filters is null after this call and must
  // not be used again.
  current->AddMember(rapidjson::Value("filter", Allocator()), filters, Allocator());
}

void PerspectiveSerializer::DefineStruct(ViewConfig::Expression& r) {
  if (!is_save) return;
  rapidjson::Value& value = *current;
  // Turns the value into an array, since an expression is written by position rather than by key.
  value.SetArray();
  for (const std::string* text : {&r.alias, &r.expression, &r.parsed_expression}) {
    value.PushBack(Text(*text), Allocator());
  }
  rapidjson::Value ids(rapidjson::kObjectType);
  // AddMember does not look for an existing name, so a repeated identifier in column_ids would be
  // written twice.
  for (const auto& [id, column] : r.column_ids) ids.AddMember(Text(id), Text(column), Allocator());
  value.PushBack(ids, Allocator());
}

void PerspectiveSerializer::DefineStruct(ExpressionError& r) {
  AddItem(r.error_message, "error_message");
  AddItem(r.line, "line");
  AddItem(r.column, "column");
}

// The three members are ordered maps, so their entries are written sorted by key.
void PerspectiveSerializer::DefineStruct(ValidateExpressions& r) {
  AddItem(r.expression_alias, "expression_alias");
  AddItem(r.expression_schema, "expression_schema");
  AddItem(r.errors, "errors");
}

}  // namespace lm::ptdb
