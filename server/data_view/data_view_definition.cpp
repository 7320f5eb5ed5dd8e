/*
 * Turns a view definition into the configuration the live table engine takes, and its slice into a
 * row window. MakeViewConfig drives the translation and calls GetFilterField, which classifies the
 * operator, finds the column in the schema and types the term; the first filter that does not fit
 * ends the whole translation with a message. Fields, pivots and sorts are copied without a check
 * against the schema. GetRowIndex stands apart and needs just the definition's slice and the row
 * count of a snapshot.
 */
#include "data_view/data_view_definition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "data_view/view_bounds.h"

namespace lm::ptdb {

namespace {

enum class TermKind { kList, kNone, kValue };

// Operator texts a definition may name; those the engine cannot apply are refused when the
// view is built.
bool KindOfOperator(const std::string& op, TermKind* kind) {
  static const std::set<std::string> kValueOps = {"<",  "<=",       ">",     ">=",          "==",      "!=",
                                                  "begins with", "startswith", "ends with", "endswith", "contains",
                                                  "in recent",   "inrecent",   "|",         "or",       "&",
                                                  "and"};
  static const std::set<std::string> kNullOps = {"is null", "is None", "is not null", "is not None"};
  if (op == "in" || op == "not in") {
    *kind = TermKind::kList;
  } else if (kNullOps.count(op) != 0) {
    *kind = TermKind::kNone;
  } else if (kValueOps.count(op) != 0) {
    *kind = TermKind::kValue;
  } else {
    // *kind stays unwritten here, so a caller must test the result before reading it.
    return false;
  }
  return true;
}

const live_table::ColumnSpec* FindColumn(const live_table::Schema& schema, const std::string& name) {
  for (const live_table::ColumnSpec& column : schema) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

// One term for a value operator, typed by the column; nullopt when the term does not fit.
std::optional<live_table::Scalar> ValueTerm(live_table::Type type, const DataViewFilter& filter) {
  using live_table::Scalar;
  using live_table::Type;
  const auto& term = filter.filter_term;
  if (const double* number = std::get_if<double>(&term)) {
    // NaN and infinity fit float columns alone. A NaN would also pass the range tests below, since
    // comparing it yields false, and the cast to int64_t would then be undefined.
    if (!std::isfinite(*number) && type != Type::kFloat64) return std::nullopt;
    switch (type) {
      case Type::kInt64:
        // The limit lies just under 2^63, about 9.223e18, so the cast stays in range; 1e30 is
        // refused.
        if (std::fabs(*number) >= 9.2e18) return std::nullopt;
        return Scalar::Int64(static_cast<int64_t>(*number));
      case Type::kTime:
      case Type::kDate:
        if (std::fabs(*number) >= 9.2e18) return std::nullopt;
        return type == Type::kTime ? Scalar::Time(static_cast<int64_t>(*number))
                                   : Scalar::Date(static_cast<int64_t>(*number));
      case Type::kFloat64:
        return Scalar::Float64(*number);
      default:
        return std::nullopt;
    }
  }
  if (const bool* flag = std::get_if<bool>(&term)) {
    if (type == Type::kBool) return Scalar::Bool(*flag);
    return std::nullopt;
  }
  if (const std::string* text = std::get_if<std::string>(&term)) {
    if (type == Type::kString) return Scalar::String(*text);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::vector<std::string>> GetSortField(const DataViewSpecification& view_def) {
  std::vector<std::vector<std::string>> sorts;
  for (const auto& [column, ascending] : view_def.sort_fields) sorts.push_back({column, ascending ? "asc" : "desc"});
  return sorts;
}

// The pointers must not be null. After a refusal, filters still holds the ones accepted before it,
// so use them only when the result is true.
bool GetFilterField(const DataViewSpecification& view_def, const live_table::Schema& schema,
                    std::vector<live_table::Filter>* filters, std::string* error) {
  filters->clear();
  for (const DataViewFilter& f : view_def.filter_fields) {
    const std::string what = "filter \"" + f.column_name + " " + f.filter_op_str + "\"";
    TermKind kind;
    if (!KindOfOperator(f.filter_op_str, &kind)) {
      *error = what + ": unknown operator";
      return false;
    }
    const live_table::ColumnSpec* column = FindColumn(schema, f.column_name);
    if (column == nullptr) {
      *error = what + ": unknown column";
      return false;
    }
    live_table::Filter filter{f.column_name, f.filter_op_str, {}};
    if (kind == TermKind::kList) {
      const auto* list = std::get_if<std::vector<std::string>>(&f.filter_term);
      if (list == nullptr) {
        *error = what + ": the term must be a list of texts";
        return false;
      }
      // An empty list is accepted and leaves the filter with no terms.
      for (const std::string& text : *list) filter.terms.push_back(live_table::Scalar::String(text));
    } else if (kind == TermKind::kValue) {
      std::optional<live_table::Scalar> term = ValueTerm(column->type, f);
      if (!term) {
        *error = what + ": the term does not fit the column";
        return false;
      }
      filter.terms.push_back(std::move(*term));
    }
    filters->push_back(std::move(filter));
  }
  return true;
}

std::shared_ptr<live_table::ViewConfig> MakeViewConfig(const DataViewSpecification& view_def,
                                                      const live_table::Schema& schema, std::string* error) {
  auto config = std::make_shared<live_table::ViewConfig>();
  config->columns = view_def.fields;
  if (config->columns.empty()) {
    for (const live_table::ColumnSpec& column : schema) config->columns.push_back(column.name);
  }
  config->row_pivots = view_def.group_by_fields;
  config->column_pivots = view_def.split_by_fields;
  // column_only marks a key pivot that was added here; a definition that groups by the key itself
  // does not get the flag.
  if (config->row_pivots.empty() && !config->column_pivots.empty()) {
    // A split without grouping shows every table row as its own row.
    config->row_pivots = {live_table::kKeyColumn};
    config->column_only = true;
  }
  // GetFilterField writes its message without a null check, so it gets a local string and the
  // caller may pass null.
  std::string message;
  if (!GetFilterField(view_def, schema, &config->filters, &message)) {
    if (error != nullptr) *error = message;
    return nullptr;
  }
  config->sorts = GetSortField(view_def);
  // Walking the shown columns rather than the map leaves out aggregates of hidden columns and puts
  // the rest in display order.
  for (const std::string& column : config->columns) {
    auto it = view_def.aggregate_fields.find(column);
    if (it != view_def.aggregate_fields.end()) config->aggregates.emplace_back(column, it->second);
  }
  config->filter_op = "and";
  config->max_cells = kMaxViewCells;
  return config;
}

// With count 25, -10 becomes 15, -40 becomes -15 and then 0, and 40 becomes 25. The count itself
// is allowed because the bound may be an exclusive end.
void GetValidIndex(int32_t* index, int32_t count) {
  if (*index < 0) *index += count;
  if (*index < 0) *index = 0;
  *index = std::min(*index, count);
}

namespace {

// Narrowing 2^40 by a plain cast would keep its low 32 bits, which are 0, and turn a start far
// past the end into the first row.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

void GetRowIndex(int32_t* start, int32_t* end, int32_t row_count, const DataViewSpecification& view_def) {
  *start = view_def.slice_start ? Saturate(*view_def.slice_start) : 0;
  *end = view_def.slice_end ? Saturate(*view_def.slice_end) : row_count;
  GetValidIndex(start, row_count);
  GetValidIndex(end, row_count);
  // The bounds are compared after they are resolved: 5 to 3 collapses to 0, 0, while a start of 40
  // in 25 rows stays 25, 25, which is empty too.
  if (*start > *end) {
    *start = 0;
    *end = 0;
  }
}

}  // namespace lm::ptdb
