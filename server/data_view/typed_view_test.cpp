/*
 * Runs CreateView and the views it returns against a three-row table, checking layout, forwarding,
 * printed text, CSV and JSON. MakeFrame fills the table, and Make wraps CreateView and hands back
 * the concrete type. Expected numbers come from the rows (k1, a, 1, 7), (k2, b, 2, 8) and (k3, a,
 * 3, 9), so changing one of them shifts totals in several tests.
 */
#include "data_view/typed_view.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "data_view/data_frame.h"
#include "data_view/data_service.h"

// Configurations below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lm::ptdb {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using live_table::ContextKind;
using live_table::ViewConfig;

std::shared_ptr<DataFrameImpl> MakeFrame(const std::string& index) {
  DataFrameSchema schema{{{"key", DataFrameSchema::kString},
                          {"x", DataFrameSchema::kString},
                          {"v", DataFrameSchema::kInt64},
                          {"w", DataFrameSchema::kInt64}}};
  auto frame = std::dynamic_pointer_cast<DataFrameImpl>(DataFrame::Create(nullptr, schema, index));
  frame->Input({{"key", Strings{"k1", "k2", "k3"}}, {"x", Strings{"a", "b", "a"}}, {"v", Ints{1, 2, 3}}, {"w", Ints{7, 8, 9}}});
  // Must follow Input: views read the rows as of the table's last update.
  frame->UpdateData();
  return frame;
}

// The cast exposes view and HiddenColCount, which PerspectiveView does not declare. An exception
// from CreateView leaves before the cast, so EXPECT_THROW around Make sees it unchanged.
std::shared_ptr<PerspectiveViewT> Make(const std::shared_ptr<DataFrameImpl>& frame, ViewConfig config) {
  return std::dynamic_pointer_cast<PerspectiveViewT>(
      CreateView(frame, std::make_shared<ViewConfig>(std::move(config)), "view"));
}

TEST(PerspectiveViewTest, LayoutFollowsTheConfiguration) {
  struct Case {
    std::string index;
    ViewConfig config;
    ContextKind kind;
    int32_t sides;
  };
  // The second entry is the one plain enough for kUnit; adding a filter or a sort to it gives
  // kZero, with Sides still 0. A column pivot gives kTwo with or without a row pivot.
  const std::vector<Case> cases = {
      {"key", {.columns = {"v"}}, ContextKind::kZero, 0},
      {"", {.columns = {"v"}}, ContextKind::kUnit, 0},
      {"", {.columns = {"v"}, .filters = {{"v", ">", {live_table::Scalar::Int64(1)}}}}, ContextKind::kZero, 0},
      {"", {.columns = {"v"}, .sorts = {{"v", "asc"}}}, ContextKind::kZero, 0},
      {"key", {.row_pivots = {"x"}, .columns = {"v"}}, ContextKind::kOne, 1},
      {"key", {.column_pivots = {"x"}, .columns = {"v"}}, ContextKind::kTwo, 2},
      {"key", {.row_pivots = {"x"}, .column_pivots = {"x"}, .columns = {"v"}}, ContextKind::kTwo, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Entries carry no name, so a failure is identified by its position in cases.
    SCOPED_TRACE(i);
    auto view = Make(MakeFrame(cases[i].index), cases[i].config);
    EXPECT_EQ(view->view->kind(), cases[i].kind);
    EXPECT_EQ(view->Sides(), cases[i].sides);
  }
}

TEST(PerspectiveViewTest, ForwardsToTheEngineView) {
  auto frame = MakeFrame("key");
  // Kept in a variable so that GetConfig can be compared by pointer: the view must return this
  // very object, not an equal copy.
  auto config = std::make_shared<ViewConfig>(ViewConfig{.row_pivots = {"x"}, .columns = {"v", "w"}});
  auto view = CreateView(frame, config, "view");
  EXPECT_EQ(view->DataFrame(), frame);
  EXPECT_EQ(view->GetConfig(), config);
  // The groups a and b plus the total row.
  EXPECT_EQ(view->RowCount(), 3);
  EXPECT_EQ(view->ColumnCount(), 2);
  EXPECT_EQ(view->GetSchema(), (std::map<std::string, std::string>{{"v", "integer"}, {"w", "integer"}}));
  EXPECT_TRUE(view->ExpressionSchema().empty());
  // The sums of v are 1 + 3 = 4 for a and 2 for b; the total, 6, stays outside the range.
  EXPECT_EQ(view->GetMinMax("v").first.AsInt64(), 2);
  EXPECT_EQ(view->GetMinMax("v").second.AsInt64(), 4);
  EXPECT_EQ(view->GetColumnPaths(), (Strings{"__ROW_PATH__", "v", "w"}));
  // The row path takes window column 0, so columns 0 to 2 give the path and v but not w. The total
  // has an empty path, hence its leading comma.
  EXPECT_EQ(view->ToCsv(0, 3, 0, 2), "__ROW_PATH__,v\n,6\na,4\nb,2\n");

  rapidjson::Document doc;
  rapidjson::Value rows(rapidjson::kArrayType);
  // leaves_only drops the total row and id adds __ID__. The ToColumns call below turns both off
  // and gets the total first, under an empty path.
  view->ToJson(&doc, &rows, 0, 3, 0, 3, true, true);
  EXPECT_EQ(JsonObjToString(rows),
            R"([{"__ID__":["a"],"__ROW_PATH__":["a"],"v":4,"w":16},{"__ID__":["b"],"__ROW_PATH__":["b"],"v":2,"w":8}])");
  rapidjson::Value columns(rapidjson::kObjectType);
  view->ToColumns(&doc, &columns, 0, 3, 0, 3, false, false);
  EXPECT_EQ(JsonObjToString(columns), R"({"__ROW_PATH__":[[],["a"],["b"]],"v":[6,4,2],"w":[24,16,8]})");

  // column_only leaves __ROW_PATH__ out of the paths although a row pivot is set.
  auto split = CreateView(frame, std::make_shared<ViewConfig>(ViewConfig{.row_pivots = {"psp_okey"},
                                                                          .column_pivots = {"x"},
                                                                          .columns = {"v"},
                                                                          .column_only = true}),
                          "split");
  EXPECT_EQ(split->GetColumnPaths(), (Strings{"a|v", "b|v"}));
}

TEST(PerspectiveViewTest, PrintWritesPathsOwnLevelFirstThenCells) {
  auto frame = MakeFrame("key");
  // The total has no path elements, so its line is just its cell; a second-level line such as
  // k1,a,1 names the key before its group.
  auto nested = Make(frame, {.row_pivots = {"x", "key"}, .columns = {"v"}});
  testing::internal::CaptureStdout();
  nested->Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "6,\na,4,\nk1,a,1,\nk3,a,3,\nb,2,\nk2,b,2,\n");
  // No v exceeds 10, and a view without pivots adds no total row, so nothing is printed.
  auto empty = Make(frame, {.columns = {"v"}, .filters = {{"v", ">", {live_table::Scalar::Int64(10)}}}});
  testing::internal::CaptureStdout();
  empty->Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PerspectiveViewTest, UnbuildableConfigurationsThrow) {
  auto frame = MakeFrame("key");
  EXPECT_THROW(Make(frame, {.columns = {"nope"}}), live_table::Error);
  EXPECT_THROW(Make(frame, {.row_pivots = {"nope"}, .columns = {"v"}}), live_table::Error);
  EXPECT_THROW(Make(frame, {.columns = {"v"}, .sorts = {{"nope", "asc"}}}), live_table::Error);
  EXPECT_THROW(CreateView(frame, nullptr, "view"), live_table::Error);
  EXPECT_THROW(CreateView(nullptr, std::make_shared<ViewConfig>(), "view"), live_table::Error);
}

TEST(PerspectiveViewTest, HiddenColumnsAreSortsOutsideTheColumns) {
  auto frame = MakeFrame("key");
  struct Case {
    std::vector<std::vector<std::string>> sorts;
    int32_t hidden;
  };
  // The view shows v and x. Sorting by w twice counts 2, because entries are counted rather than
  // distinct names.
  const std::vector<Case> cases = {
      {{{"w", "asc"}, {"v", "desc"}}, 1},
      {{{"w", "asc"}, {"w", "desc"}}, 2},
      {{}, 0},
      {{{"w", "col asc"}}, 0},
  };
  for (const Case& c : cases) {
    auto view = Make(frame, {.columns = {"v", "x"}, .sorts = c.sorts});
    EXPECT_EQ(view->HiddenColCount(), c.hidden);
    EXPECT_EQ(view->ColumnCount(), 2) << "sorted-only columns are not shown";
  }
}

}  // namespace
}  // namespace lm::ptdb
