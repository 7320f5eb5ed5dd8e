// View definitions of the data views and their translation into engine view configurations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "live_table/live_table.h"
#include "live_table/live_view.h"

namespace lm::ptdb {

struct DataViewFilter {
  std::string column_name;
  std::string filter_op_str;
  std::variant<std::monostate, std::string, bool, double, std::vector<std::string>> filter_term;
};

struct DataViewSpecification {
  std::string view_id;
  std::string dataframe_id;
  std::vector<std::string> fields;           // empty: every column in schema order
  std::vector<std::string> group_by_fields;  // outermost first
  std::vector<std::string> split_by_fields;
  std::vector<std::pair<std::string, bool>> sort_fields;  // (column, ascending)
  std::vector<DataViewFilter> filter_fields;              // all must pass
  std::map<std::string, std::vector<std::string>> aggregate_fields;
  std::optional<int64_t> slice_start;  // negative counts from the end
  std::optional<int64_t> slice_end;
  std::function<void()> on_change;  // called after the view's version rose
};

// [column, "asc"] or [column, "desc"] per sort pair, most significant first.
std::vector<std::vector<std::string>> GetSortField(const DataViewSpecification& view_def);

// The filters of the definition with terms typed for their columns: "in"/"not in" take a list
// of texts, "is null"/"is not null" (and "is None"/"is not None") ignore the term, every other
// operator takes one number (int64 columns truncate it toward zero; time columns take it as
// their integer), bool or text matching its column. Returns false with a message when a
// filter names an unknown column or operator, or its term does not fit: such a filter is
// refused, never dropped.
bool GetFilterField(const DataViewSpecification& view_def, const live_table::Schema& schema,
                    std::vector<live_table::Filter>* filters, std::string* error);

// The engine configuration of a definition over a table of that schema, or null with a
// message in *error (may be null) when a filter is refused. Columns the table lacks are
// left for the engine to refuse when the view is built, as is a view above kMaxViewCells.
std::shared_ptr<live_table::ViewConfig> MakeViewConfig(const DataViewSpecification& view_def,
                                                      const live_table::Schema& schema, std::string* error);

// The row window [*start, *end) of a snapshot of row_count rows from the definition's slice:
// negative bounds count from the end, bounds are clamped to [0, row_count], and a start past
// the end gives the empty window 0, 0.
void GetRowIndex(int32_t* start, int32_t* end, int32_t row_count, const DataViewSpecification& view_def);

// Clamps one bound as GetRowIndex does.
void GetValidIndex(int32_t* index, int32_t count);

}  // namespace lm::ptdb
