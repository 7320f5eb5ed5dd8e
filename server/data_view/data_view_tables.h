// The columns of the data-view core's four tables and the conversion of front-core records
// into column batches. One column list per table gives both the schema and the batch, so the
// two cannot drift apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "data_view/data_frame.h"
#include "front_core/lm_records.h"

namespace lm::data_view_tables {

inline constexpr const char* kKeyColumn = "key";

// One column: its name and how a row gives its value (the value's type is the column's).
template <typename Row>
struct ColumnDef {
  using Getter = std::variant<std::function<int64_t(const Row&)>, std::function<double(const Row&)>,
                              std::function<std::string(const Row&)>, std::function<bool(const Row&)>>;
  std::string name;
  Getter get;
};

// A row of the "position" table: one sub-position of a position.
struct PositionRow {
  const LmPosition* position;
  const hwlib::future::SubPosition* sub;
};

// The columns of each table, in schema order.
const std::vector<ColumnDef<LmOrder>>& OrderColumns();
const std::vector<ColumnDef<LmTrade>>& TradeColumns();
const std::vector<ColumnDef<LmAccount>>& AccountColumns();
const std::vector<ColumnDef<PositionRow>>& PositionColumns();

// The schema of a column list (int64, float64, string and bool columns).
template <typename Row>
ptdb::DataFrameSchema MakeSchema(const std::vector<ColumnDef<Row>>& columns) {
  static constexpr int32_t kCodes[] = {ptdb::DataFrameSchema::kInt64, ptdb::DataFrameSchema::kFloat64,
                                       ptdb::DataFrameSchema::kString, ptdb::DataFrameSchema::kBool};
  ptdb::DataFrameSchema schema;
  for (const auto& column : columns) schema.columns.push_back({column.name, kCodes[column.get.index()]});
  return schema;
}

// Fills one column of the batch: one value per row, in row order, replacing an earlier
// vector under the name.
template <typename Row, typename Value>
void ConvertNodes(ColumnBatch* batch, const std::string& name, const std::vector<const Row*>& rows,
                  const std::function<Value(const Row&)>& value) {
  std::vector<Value> values;
  values.reserve(rows.size());
  for (const Row* row : rows) values.push_back(value(*row));
  (*batch)[name] = std::move(values);
}

// The batch of every column over the rows.
template <typename Row>
ColumnBatch MakeBatch(const std::vector<ColumnDef<Row>>& columns, const std::vector<const Row*>& rows) {
  ColumnBatch batch;
  for (const auto& column : columns) {
    std::visit([&](const auto& get) { ConvertNodes(&batch, column.name, rows, get); }, column.get);
  }
  return batch;
}

// The sub-positions of a position in row order: long speculation, short speculation, long
// other, short other.
std::vector<const hwlib::future::SubPosition*> SubPositions(const LmPosition& position);

// The row key of a sub-position: the position's record key (user key, unit id, symbol), the
// direction text and the hedge text, joined by "|".
std::string PositionRowKey(const LmPosition& position, const hwlib::future::SubPosition& sub);

}  // namespace lm::data_view_tables
