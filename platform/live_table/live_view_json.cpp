/*
 * Turns a window of a view into rapidjson values, either as an array of row objects (ToJson) or as
 * an object of column arrays (ToColumns). Both clamp the window first, then read names, paths and
 * cells from the view and convert each cell through ScalarToJsonValue. Strings and containers are
 * allocated from doc, so doc must outlive out. The caller prepares out: an array for ToJson, an
 * object for ToColumns.
 */
#include "live_table/live_view_json.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace live_table {

namespace {

struct Window {
  int32_t start_row, end_row, start_col, end_col;
  int32_t path_columns;  // 1 when the window's first column stands for the row path
};

// Each end is clamped against its already clamped start, so a reversed window becomes empty: with
// 10 rows, rows [8, 3) become [8, 8). The column span counts the path column: a grouped view with
// 4 value columns has span 5, so columns [2, 99) become [2, 5).
Window Clamp(const View& view, int32_t start_row, int32_t end_row, int32_t start_col, int32_t end_col) {
  Window w;
  w.path_columns = view.Sides() > 0 ? 1 : 0;
  const int32_t span = view.NumColumns() + w.path_columns;
  w.start_row = std::clamp(start_row, 0, view.NumRows());
  w.end_row = std::clamp(end_row, w.start_row, view.NumRows());
  w.start_col = std::clamp(start_col, 0, span);
  w.end_col = std::clamp(end_col, w.start_col, span);
  return w;
}

// Copies the bytes into doc's allocator, because callers pass temporaries that are gone before the
// JSON is written.
rapidjson::Value Text(const std::string& text, rapidjson::Document* doc) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc->GetAllocator());
}

// A row-path element: its text; a time as its integer when asked; null for no value.
rapidjson::Value PathElement(const Scalar& s, bool time_as_integer, rapidjson::Document* doc) {
  if (!s.valid()) return rapidjson::Value();
  // ToColumns asks for integers and ToJson does not, so the same date group is a number in one and
  // text in the other. Other group values become text in both.
  if (time_as_integer && (s.type() == Type::kTime || s.type() == Type::kDate)) return rapidjson::Value(static_cast<int64_t>(s.AsInt64()));
  return Text(s.ToString(), doc);
}

rapidjson::Value PathArray(const View& view, int32_t row, bool time_as_integer, rapidjson::Document* doc) {
  rapidjson::Value path(rapidjson::kArrayType);
  if (!view.HasRowPaths()) return path;
  for (const Scalar& s : view.RowPath(row)) path.PushBack(PathElement(s, time_as_integer, doc), doc->GetAllocator());
  return path;
}

// With two row pivots the total row has path length 0, a first-level group 1 and a leaf 2, so only
// the leaf is not above the leaves.
bool AboveLeaves(const View& view, int32_t row) {
  return view.RowPath(row).size() < view.config().row_pivots.size();
}

}  // namespace

rapidjson::Value ScalarToJsonValue(const Scalar& scalar, rapidjson::Document* doc) {
  if (!scalar.valid()) return rapidjson::Value();
  switch (scalar.type()) {
    case Type::kInt64:
    case Type::kInt32:
    case Type::kTime:
    case Type::kDate:
      return rapidjson::Value(static_cast<int64_t>(scalar.AsInt64()));
    case Type::kFloat64: {
      const double d = scalar.AsDouble();
      // JSON has no NaN or infinity, so both become null.
      return std::isfinite(d) ? rapidjson::Value(d) : rapidjson::Value();
    }
    case Type::kBool:
      return rapidjson::Value(scalar.AsBool());
    case Type::kString:
      return Text(scalar.AsString(), doc);
    case Type::kNone:
      break;
  }
  return rapidjson::Value();
}

void ToJson(const View& view, rapidjson::Document* doc, rapidjson::Value* out, int32_t start_row, int32_t end_row,
            int32_t start_col, int32_t end_col, bool id, bool leaves_only) {
  const Window w = Clamp(view, start_row, end_row, start_col, end_col);
  auto& alloc = doc->GetAllocator();
  std::vector<std::string> keys;
  for (int32_t c = w.start_col; c < w.end_col; ++c) {
    // Names are joined once here rather than per row. The empty entry for the path keeps keys
    // indexed by c - start_col.
    keys.push_back(c < w.path_columns ? std::string() : JoinTexts(view.ColumnName(c - w.path_columns)));
  }
  for (int32_t r = w.start_row; r < w.end_row; ++r) {
    if (leaves_only && AboveLeaves(view, r)) continue;
    rapidjson::Value row(rapidjson::kObjectType);
    for (int32_t c = w.start_col; c < w.end_col; ++c) {
      if (c == w.start_col && w.path_columns > 0) {
        rapidjson::Value path = PathArray(view, r, false, doc);
        // AddMember moves its value and leaves the source null, so the copy for "__ID__" must be
        // made before path is added.
        if (id) row.AddMember("__ID__", rapidjson::Value(path, alloc), alloc);
        row.AddMember("__ROW_PATH__", path, alloc);
        continue;
      }
      const int32_t value_col = c - w.path_columns;
      row.AddMember(Text(keys[static_cast<size_t>(c - w.start_col)], doc), ScalarToJsonValue(view.Cell(r, value_col), doc),
                    alloc);
    }
    out->PushBack(row, alloc);
  }
}

void ToColumns(const View& view, rapidjson::Document* doc, rapidjson::Value* out, int32_t start_row, int32_t end_row,
               int32_t start_col, int32_t end_col, bool id, bool leaves_only) {
  const Window w = Clamp(view, start_row, end_row, start_col, end_col);
  auto& alloc = doc->GetAllocator();
  const bool paths = view.HasRowPaths();
  // Without row paths no row is skipped, so the "__ID__" array below, which does not call this,
  // stays the same length as the cell arrays.
  auto skipped = [&](int32_t r) { return paths && leaves_only && AboveLeaves(view, r); };
  if (id && w.path_columns == 0) {
    rapidjson::Value ids(rapidjson::kArrayType);
    for (int32_t r = w.start_row; r < w.end_row; ++r) {
      // Wrapped in a one-element array, key 7 becomes [7], the same shape as a row path.
      rapidjson::Value key(rapidjson::kArrayType);
      key.PushBack(ScalarToJsonValue(view.PrimaryKey(r), doc), alloc);
      ids.PushBack(key, alloc);
    }
    out->AddMember("__ID__", ids, alloc);
  }
  for (int32_t c = w.start_col; c < w.end_col; ++c) {
    if (c == w.start_col && w.path_columns > 0) {
      rapidjson::Value rows(rapidjson::kArrayType);
      // A column-only split view still gets "__ROW_PATH__" here, as one empty array, while ToJson
      // gives each of its rows an empty path.
      for (int32_t r = w.start_row; r < w.end_row && paths; ++r) {
        if (!skipped(r)) rows.PushBack(PathArray(view, r, true, doc), alloc);
      }
      if (id) out->AddMember("__ID__", rapidjson::Value(rows, alloc), alloc);
      out->AddMember("__ROW_PATH__", rows, alloc);
      continue;
    }
    const int32_t value_col = c - w.path_columns;
    rapidjson::Value cells(rapidjson::kArrayType);
    for (int32_t r = w.start_row; r < w.end_row; ++r) {
      if (!skipped(r)) cells.PushBack(ScalarToJsonValue(view.Cell(r, value_col), doc), alloc);
    }
    out->AddMember(Text(JoinTexts(view.ColumnName(value_col)), doc), cells, alloc);
  }
}

}  // namespace live_table
