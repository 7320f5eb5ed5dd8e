/*
 * A view is created from a frame's table and a configuration, and this class keeps shared
 * ownership of both beside it. Printing, column paths and JSON output are read from the view,
 * while the hidden column count comes from the configuration alone.
 */
#include "data_view/typed_view.h"

#include <algorithm>
#include <iostream>

#include <rapidjson/document.h>

#include "data_view/data_frame.h"
#include "live_table/live_view_json.h"

namespace lm::ptdb {

// view reads frame and cfg before they are moved from. Members are initialised in declaration
// order, whatever the order here, so view must stay declared before data_frame and config.
PerspectiveViewT::PerspectiveViewT(std::shared_ptr<DataFrameImpl> frame, std::shared_ptr<live_table::ViewConfig> cfg,
                                   const std::string& name)
    : view(live_table::View::Create(frame->table, *cfg, name)), data_frame(std::move(frame)), config(std::move(cfg)) {}

void PerspectiveViewT::Print() const {
  const int32_t rows = RowCount();
  const int32_t cols = ColumnCount();
  for (int32_t r = 0; r < rows; ++r) {
    if (view->HasRowPaths()) {
      const std::vector<live_table::Scalar>& path = view->RowPath(r);
      // The row path is printed from its last element to its first, ahead of the cells.
      for (auto it = path.rbegin(); it != path.rend(); ++it) std::cout << it->ToString() << ',';
    }
    for (int32_t c = 0; c < cols; ++c) std::cout << view->Cell(r, c).ToString() << ',';
    std::cout << '\n';
  }
}

std::vector<std::string> PerspectiveViewT::GetColumnPaths() const {
  std::vector<std::string> paths;
  for (const std::vector<live_table::Scalar>& path : view->ColumnPaths()) paths.push_back(live_table::JoinTexts(path));
  return paths;
}

void PerspectiveViewT::ToColumns(rapidjson::Document* doc, rapidjson::Value* value, int32_t start_row, int32_t end_row,
                                 int32_t start_col, int32_t end_col, bool id, bool leaves_only) const {
  live_table::ToColumns(*view, doc, value, start_row, end_row, start_col, end_col, id, leaves_only);
}

void PerspectiveViewT::ToJson(rapidjson::Document* doc, rapidjson::Value* value, int32_t start_row, int32_t end_row,
                              int32_t start_col, int32_t end_col, bool id, bool leaves_only) const {
  live_table::ToJson(*view, doc, value, start_row, end_row, start_col, end_col, id, leaves_only);
}

int32_t PerspectiveViewT::HiddenColCount() const {
  const std::vector<std::string>& columns = config->columns;
  return static_cast<int32_t>(std::count_if(config->sorts.begin(), config->sorts.end(), [&](const auto& sort) {
    // With columns {price} and sorts {qty, desc}, {price, asc} and {qty, "col desc"}, the result
    // is 1: price is shown and the last sorts the column axis. A column sorted twice counts twice.
    const bool column_axis = sort.size() > 1 && sort[1].starts_with("col ");
    return !sort.empty() && !column_axis && std::find(columns.begin(), columns.end(), sort[0]) == columns.end();
  }));
}

std::shared_ptr<PerspectiveView> CreateView(std::shared_ptr<DataFrameImpl> frame,
                                            std::shared_ptr<live_table::ViewConfig> config, const std::string& name) {
  // Must come first, since the constructor dereferences both pointers.
  if (!frame || !config) throw live_table::Error("a view needs a table and a configuration");
  return std::make_shared<PerspectiveViewT>(std::move(frame), std::move(config), name);
}

}  // namespace lm::ptdb
