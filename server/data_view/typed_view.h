// Typed views of a live table, kept through one abstract type by the view service and the
// viewer protocol. A view is recomputed by its table's UpdateData, so every operation reads
// the current rows. Views are used on the thread that feeds their table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/fwd.h>

#include "live_table/live_view.h"
#include "live_table/scalar.h"

namespace lm::ptdb {

class DataFrameImpl;

class PerspectiveView {
 public:
  virtual ~PerspectiveView() = default;
  // The live table the view reads.
  virtual std::shared_ptr<DataFrameImpl> DataFrame() const = 0;
  // 0 for table-row views, 1 for grouped, 2 for split views.
  virtual int32_t Sides() const = 0;
  // Rows of the view, the total row of a grouped view included.
  virtual int32_t RowCount() const = 0;
  // Value columns; the row-path column is not counted.
  virtual int32_t ColumnCount() const = 0;
  // Writes every row to standard output: row path elements (own level first) then cells, each
  // followed by ",", one line per row.
  virtual void Print() const = 0;
  // Column name to type name ("integer", "float", "string", "boolean", "datetime").
  virtual std::map<std::string, std::string> GetSchema() const = 0;
  // Computed-column name to type name.
  virtual std::map<std::string, std::string> ExpressionSchema() const = 0;
  // The configuration the view was created with.
  virtual std::shared_ptr<live_table::ViewConfig> GetConfig() const = 0;
  // Smallest and largest value of a view column; throws live_table::Error for other names.
  virtual std::pair<live_table::Scalar, live_table::Scalar> GetMinMax(const std::string& column) const = 0;
  // Column paths joined with "|": "__ROW_PATH__" first for views with row paths, then the
  // value columns ("x|volume" under the split value x).
  virtual std::vector<std::string> GetColumnPaths() const = 0;
  // Column-wise JSON of a window into the object *value (see live_table/live_view_json.h).
  virtual void ToColumns(rapidjson::Document* doc, rapidjson::Value* value, int32_t start_row, int32_t end_row,
                         int32_t start_col, int32_t end_col, bool id, bool leaves_only) const = 0;
  // Row-wise JSON of a window appended to the array *value.
  virtual void ToJson(rapidjson::Document* doc, rapidjson::Value* value, int32_t start_row, int32_t end_row,
                      int32_t start_col, int32_t end_col, bool id, bool leaves_only) const = 0;
  // CSV of a window: a header line, then one line per row.
  virtual std::string ToCsv(int32_t start_row, int32_t end_row, int32_t start_col, int32_t end_col) const = 0;
};

// The one implementation: the engine chooses the row layout itself, so no per-layout types.
class PerspectiveViewT : public PerspectiveView {
 public:
  // Called by CreateView only.
  PerspectiveViewT(std::shared_ptr<DataFrameImpl> frame, std::shared_ptr<live_table::ViewConfig> config,
                   const std::string& name);

  std::shared_ptr<DataFrameImpl> DataFrame() const override { return data_frame; }
  int32_t Sides() const override { return view->Sides(); }
  int32_t RowCount() const override { return view->NumRows(); }
  int32_t ColumnCount() const override { return view->NumColumns(); }
  void Print() const override;
  std::map<std::string, std::string> GetSchema() const override { return view->Schema(); }
  std::map<std::string, std::string> ExpressionSchema() const override { return view->ExpressionSchema(); }
  std::shared_ptr<live_table::ViewConfig> GetConfig() const override { return config; }
  std::pair<live_table::Scalar, live_table::Scalar> GetMinMax(const std::string& column) const override {
    return view->MinMax(column);
  }
  std::vector<std::string> GetColumnPaths() const override;
  void ToColumns(rapidjson::Document* doc, rapidjson::Value* value, int32_t start_row, int32_t end_row,
                 int32_t start_col, int32_t end_col, bool id, bool leaves_only) const override;
  void ToJson(rapidjson::Document* doc, rapidjson::Value* value, int32_t start_row, int32_t end_row,
              int32_t start_col, int32_t end_col, bool id, bool leaves_only) const override;
  std::string ToCsv(int32_t start_row, int32_t end_row, int32_t start_col, int32_t end_col) const override {
    return view->ToCsv(start_row, end_row, start_col, end_col);
  }

  // Row sorts whose column the view does not show, each counted (column sorts are not). The outputs leave such columns
  // out: the engine shows only the configured columns.
  int32_t HiddenColCount() const;

  std::shared_ptr<live_table::View> view;
  std::shared_ptr<DataFrameImpl> data_frame;
  std::shared_ptr<live_table::ViewConfig> config;
};

// Builds a view named name of the frame's table with the configuration. Throws
// live_table::Error when frame or config is null or the engine cannot build the configuration
// (a column, sort or filter it cannot apply); no view exists then.
std::shared_ptr<PerspectiveView> CreateView(std::shared_ptr<DataFrameImpl> frame,
                                            std::shared_ptr<live_table::ViewConfig> config, const std::string& name);

}  // namespace lm::ptdb
