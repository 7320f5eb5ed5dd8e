// JSON outputs of live views (RapidJSON). Cells that are null, NaN or infinite are written as
// null, so every output is JSON a browser accepts.
#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "live_table/live_view.h"

namespace live_table {

// The JSON value of one cell: integers and times as int64, floats as double, bools, strings
// copied into the document's allocator; null for no value, NaN and infinities.
rapidjson::Value ScalarToJsonValue(const Scalar& scalar, rapidjson::Document* doc);

// Window columns are numbered as in View::ToCsv: for a view with Sides() > 0 the first column
// of the window stands for the row path. The window is clamped to the view.

// Appends to the array *out one object per row of the window: "__ID__" (Sides() > 0 and id),
// "__ROW_PATH__" (Sides() > 0; group values outermost first as texts, empty without row
// paths), then one member per column keyed by its joined column name. With leaves_only,
// rows above the deepest group level (the total row included) are left out.
void ToJson(const View& view, rapidjson::Document* doc, rapidjson::Value* out, int32_t start_row, int32_t end_row,
            int32_t start_col, int32_t end_col, bool id, bool leaves_only);

// Adds to the object *out one array per column: "__ID__" (with id: the rows' keys for a
// table-row view, else the row paths), "__ROW_PATH__" (Sides() > 0; time elements as
// integers), then the columns by joined name. With leaves_only, grouped rows above the deepest
// level are left out.
void ToColumns(const View& view, rapidjson::Document* doc, rapidjson::Value* out, int32_t start_row, int32_t end_row,
               int32_t start_col, int32_t end_col, bool id, bool leaves_only);

}  // namespace live_table
