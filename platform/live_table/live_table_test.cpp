/*
 * Exercises tables and their views from the outside: batches go in through Update and Remove,
 * Process applies them, and the views are compared as JSON, CSV or single cells. Two fixtures
 * build small order tables whose numbers the expected texts are worked out from, so changing a
 * fixture row changes many expectations. The first covers updates, grouping, splitting, sorting,
 * filtering, aggregates and output windows. The second covers computed columns, and the
 * free-standing tests build their own tables for lifetimes, generated keys and extreme numbers.
 */
#include "live_table/live_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "live_table/computed_column.h"
#include "live_table/live_view.h"
#include "live_table/live_view_json.h"

// Configurations below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace live_table {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using Doubles = std::vector<double>;
using Bools = std::vector<bool>;

// Float columns store NaN as a null cell, so this is how a batch writes a null price.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The compact text keeps number kinds apart: a double prints as 4.0 and an integer as 4, so the
// expected strings check the cell type as well as the value.
std::string Write(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  EXPECT_TRUE(value.Accept(writer));  // fails on NaN or infinities
  return buffer.GetString();
}

// Writes all rows. The default column end of 1000 lies past the columns of the views used here and
// is clamped to their width.
std::string Rows(const View& view, bool id, bool leaves_only, int32_t start_col = 0, int32_t end_col = 1000) {
  rapidjson::Document doc;
  rapidjson::Value out(rapidjson::kArrayType);
  ToJson(view, &doc, &out, 0, view.NumRows(), start_col, end_col, id, leaves_only);
  return Write(out);
}

// The column-wise counterpart of Rows: one array per column instead of one object per row.
std::string Columns(const View& view, bool id, bool leaves_only) {
  rapidjson::Document doc;
  rapidjson::Value out(rapidjson::kObjectType);
  ToColumns(view, &doc, &out, 0, view.NumRows(), 0, 1000, id, leaves_only);
  return Write(out);
}

// JSON of value column c in the total row of a grouped view.
std::string TotalOf(const View& view, int32_t c) {
  // Cell counts value columns only, so c = 0 is the first aggregate, whereas column 0 of a JSON
  // window on a grouped view is the row path.
  rapidjson::Document doc;
  return Write(ScalarToJsonValue(view.Cell(0, c), &doc));
}

// Orders after a run of updates: o2 partly updated, o4 removed, o5 added.
//   o1 alice rb 10 1.5  true
//   o2 bob   rb 20 2.0  false
//   o3 alice cu  7 null true
//   o5 bob   cu  3 0.5  true
class OrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = Table::Create({{"key", Type::kString},
                            {"user", Type::kString},
                            {"symbol", Type::kString},
                            {"volume", Type::kInt64},
                            {"price", Type::kFloat64},
                            {"active", Type::kBool},
                            {"time", Type::kTime}},
                           "key");
    // Counts callbacks, so tests can tell one Process from several; the fixture itself leaves the
    // count at 2.
    table_->SetUpdateCallback([this] { ++updates_; });
    table_->Update({{"key", Strings{"o1", "o2", "o3", "o4"}},
                    {"user", Strings{"alice", "bob", "alice", "carol"}},
                    {"symbol", Strings{"rb", "rb", "cu", "cu"}},
                    {"volume", Ints{10, 5, 7, 1}},
                    {"price", Doubles{1.5, 2.0, kNan, 4.0}},
                    {"active", Bools{true, false, true, false}},
                    {"time", Ints{100, 200, 300, 400}}});
    // A separate Process, so that the next batches change rows that already exist.
    ASSERT_TRUE(table_->Process());
    // Carries only the key and the volume: o2 goes from 5 to 20 and keeps user, symbol, price and
    // the rest.
    table_->Update({{"key", Strings{"o2"}}, {"volume", Ints{20}}});
    // Removes one present key and one unknown key, which has to be ignored without an error.
    table_->Remove(Strings{"o4", "missing"});
    // Applied after the removal in the same Process, so o5 takes the slot o4 has just freed.
    // Expected rows still come in key order.
    table_->Update({{"key", Strings{"o5"}},
                    {"user", Strings{"bob"}},
                    {"symbol", Strings{"cu"}},
                    {"volume", Ints{3}},
                    {"price", Doubles{0.5}},
                    {"active", Bools{true}},
                    {"time", Ints{500}}});
    ASSERT_TRUE(table_->Process());
  }

  // Errors thrown by View::Create pass through, which the refusal tests rely on.
  std::shared_ptr<View> MakeView(ViewConfig config) { return View::Create(table_, std::move(config), "v"); }

  std::shared_ptr<Table> table_;
  int updates_ = 0;
};

// Follows inserts, partial updates, removals and a returning key through one flat view.
TEST_F(OrdersTest, UpdatesInsertReplaceAndRemoveByIndex) {
  EXPECT_EQ(table_->Size(), 4u);
  // Three of the first four rows remain and o5 joins them; the two Process calls of the fixture
  // gave two callbacks.
  EXPECT_EQ(updates_, 2);
  auto view = MakeView({.columns = {"user", "volume", "price"}});
  EXPECT_EQ(view->kind(), ContextKind::kZero);
  EXPECT_EQ(view->Sides(), 0);
  // Ids are requested, but the row-wise form of a flat view has none; the column-wise form does
  // write them. Asking for leaves drops no row here, as there is no total.
  EXPECT_EQ(Rows(*view, true, true),
            R"([{"user":"alice","volume":10,"price":1.5},{"user":"bob","volume":20,"price":2.0},)"
            R"({"user":"alice","volume":7,"price":null},{"user":"bob","volume":3,"price":0.5}])");

  // The view follows later updates; the removed key can come back as a new row.
  table_->Update({{"key", Strings{"o4", "o1"}}, {"user", Strings{"dave", "erin"}}, {"volume", Ints{1, 2}}});
  // Queued after the upsert above, so o4 comes back before o3 frees its slot and gets a fresh one
  // behind o5.
  table_->Remove(Strings{"o3"});
  EXPECT_TRUE(table_->Process());
  // o4 stands before o5 although its slot number is higher, which shows that key order decides.
  // Its price is null, not the 4.0 of the removed row, while o1 keeps 1.5 because the batch
  // carried no price.
  EXPECT_EQ(Rows(*view, true, true),
            R"([{"user":"erin","volume":2,"price":1.5},{"user":"bob","volume":20,"price":2.0},)"
            R"({"user":"dave","volume":1,"price":null},{"user":"bob","volume":3,"price":0.5}])");
}

TEST_F(OrdersTest, ProcessCallsTheCallbackOncePerQueuedWork) {
  // The fixture has emptied the queue, so Process reports no work and the callback count stays at
  // 2.
  EXPECT_FALSE(table_->Process());
  EXPECT_EQ(updates_, 2);
  table_->Update({{"key", Strings{"o1"}}, {"volume", Ints{1}}});
  table_->Update({{"key", Strings{"o1"}}, {"volume", Ints{2}}});
  auto view = MakeView({.columns = {"volume"}});
  EXPECT_EQ(view->Cell(0, 0).AsInt64(), 10) << "queued batches stay invisible until Process";
  EXPECT_TRUE(table_->Process());
  // Two batches were queued but the count rises by one, from 2 to 3.
  EXPECT_EQ(updates_, 3);
  EXPECT_EQ(view->Cell(0, 0).AsInt64(), 2) << "the later batch wins";
  // A batch without rows needs no index column. It counts as queued work, so Process returns true
  // although no row changes.
  table_->Update({});
  EXPECT_TRUE(table_->Process());
  EXPECT_EQ(table_->Size(), 4u);
}

// Separates the two outcomes of a bad batch: errors that queue nothing, and entries of the wrong
// vector kind that are passed over while the rest is written.
TEST_F(OrdersTest, MalformedBatchesAreRefusedWholeAndMismatchedKindsSkipped) {
  // The calls fail in turn for an unknown column, for lengths 2 and 1, for a batch without its
  // key, and for integer keys given to a string index.
  EXPECT_THROW(table_->Update({{"key", Strings{"o9"}}, {"nope", Ints{1}}}), Error);
  EXPECT_THROW(table_->Update({{"key", Strings{"o9", "o8"}}, {"volume", Ints{1}}}), Error);
  EXPECT_THROW(table_->Update({{"volume", Ints{1}}}), Error);
  EXPECT_THROW(table_->Remove(Ints{1}), Error);
  // Proves that the refused calls left no part of a batch behind.
  EXPECT_FALSE(table_->Process()) << "nothing was queued";

  // volume given as doubles is skipped; the user cell of the same batch is written.
  table_->Update({{"key", Strings{"o1"}}, {"user", Strings{"zed"}}, {"volume", Doubles{99.0}}});
  table_->Process();
  auto view = MakeView({.columns = {"user", "volume"}});
  EXPECT_EQ(view->Cell(0, 0).AsString(), "zed");
  // Still the fixture's 10, since the doubles were passed over rather than converted.
  EXPECT_EQ(view->Cell(0, 1).AsInt64(), 10);

  // The schema checks: an index that is no column, a repeated name, and a name reserved for row
  // keys.
  EXPECT_THROW(Table::Create({{"a", Type::kInt64}}, "b"), Error);
  EXPECT_THROW(Table::Create({{"a", Type::kInt64}, {"a", Type::kString}}, ""), Error);
  EXPECT_THROW(Table::Create({{"psp_okey", Type::kInt64}}, ""), Error);
}

TEST_F(OrdersTest, SortedRows) {
  auto view = MakeView({.columns = {"volume"}, .sorts = {{"volume", "desc"}}});
  EXPECT_EQ(Rows(*view, false, false), R"([{"volume":20},{"volume":10},{"volume":7},{"volume":3}])");
  // Sorts by two columns the view does not show. Within alice the price 1.5 comes before the null,
  // and within bob 2.0 before 0.5, which gives volumes 10, 7, 20, 3.
  auto by_hidden = MakeView({.columns = {"volume"}, .sorts = {{"user", "asc"}, {"price", "desc"}}});
  EXPECT_EQ(Rows(*by_hidden, false, false), R"([{"volume":10},{"volume":7},{"volume":20},{"volume":3}])");
  // An unknown direction and an unknown sort column are refused when the view is created.
  EXPECT_THROW(MakeView({.columns = {"volume"}, .sorts = {{"volume", "sideways"}}}), Error);
  EXPECT_THROW(MakeView({.columns = {"volume"}, .sorts = {{"nope", "asc"}}}), Error);
}

TEST_F(OrdersTest, GroupedRowsWithTotalsSortsAndLeaves) {
  auto view = MakeView({.row_pivots = {"user"}, .columns = {"volume", "price"}});
  EXPECT_EQ(view->kind(), ContextKind::kOne);
  // The total row plus one row for alice and one for bob.
  EXPECT_EQ(view->NumRows(), 3);
  // The total comes first with an empty path. alice's volume is 10 + 7 = 17, and her price sum is
  // 1.5 because the null of o3 adds nothing.
  EXPECT_EQ(Rows(*view, true, false),
            R"([{"__ID__":[],"__ROW_PATH__":[],"volume":40,"price":4.0},)"
            R"({"__ID__":["alice"],"__ROW_PATH__":["alice"],"volume":17,"price":1.5},)"
            R"({"__ID__":["bob"],"__ROW_PATH__":["bob"],"volume":23,"price":2.5}])");
  // Asking for leaves drops the total row and keeps the groups.
  EXPECT_EQ(Rows(*view, false, true),
            R"([{"__ROW_PATH__":["alice"],"volume":17,"price":1.5},{"__ROW_PATH__":["bob"],"volume":23,"price":2.5}])");
  // The first column of a window stands for the row path.
  EXPECT_EQ(Rows(*view, false, true, 2, 3), R"([{"__ROW_PATH__":["alice"]},{"__ROW_PATH__":["bob"]}])");

  auto nested = MakeView({.row_pivots = {"user", "symbol"}, .columns = {"volume"}, .sorts = {{"volume", "desc"}}});
  // The sort works within each parent: bob with 23 comes before alice with 17, and inside each
  // user rb comes before cu. A flat sort of the leaves would have put 20, 10, 7, 3.
  EXPECT_EQ(Rows(*nested, false, true),
            R"([{"__ROW_PATH__":["bob","rb"],"volume":20},{"__ROW_PATH__":["bob","cu"],"volume":3},)"
            R"({"__ROW_PATH__":["alice","rb"],"volume":10},{"__ROW_PATH__":["alice","cu"],"volume":7}])");
  // One total, two users and two symbols under each user: 1 + 2 + 4.
  EXPECT_EQ(nested->NumRows(), 7);

  // Group values that are numbers or times are texts in row-wise paths, times are integers
  // in column-wise paths.
  auto by_time = MakeView({.row_pivots = {"time"}, .columns = {"volume"}, .filters = {{"volume", "<", {Scalar::Int64(8)}}}});
  // The filter keeps volumes below 8, which are o3 at time 300 and o5 at time 500.
  EXPECT_EQ(Rows(*by_time, false, true), R"([{"__ROW_PATH__":["300"],"volume":7},{"__ROW_PATH__":["500"],"volume":3}])");
  EXPECT_EQ(Columns(*by_time, false, true), R"({"__ROW_PATH__":[[300],[500]],"volume":[7,3]})");
}

// One row grouped 300 levels deep: a chain of 301 rows whose paths share their prefixes.
TEST_F(OrdersTest, DeepGroupingsKeepEveryLevelOfTheirPaths) {
  std::vector<std::string> pivots;
  // Naming the same two columns again and again is allowed, and gives depth without needing a wide
  // table.
  for (int i = 0; i < 300; ++i) pivots.push_back(i % 2 == 0 ? "user" : "symbol");
  auto view = MakeView({.row_pivots = pivots, .columns = {"volume"}, .filters = {{"key", "==", {Scalar::String("o1")}}}});
  // The filter leaves only o1, so each of the 300 levels has a single group, and the total row
  // adds one.
  ASSERT_EQ(view->NumRows(), 301);
  EXPECT_TRUE(view->RowPath(0).empty());
  // In a single chain the row number equals the depth of the group. The sample takes both ends and
  // the middle.
  for (int32_t row : {1, 2, 150, 300}) {
    const std::vector<Scalar> path = view->RowPath(row);
    ASSERT_EQ(path.size(), static_cast<size_t>(row));
    // Even levels group by user and odd ones by symbol, so the path has to alternate in the same
    // way.
    for (size_t d = 0; d < path.size(); ++d) EXPECT_EQ(path[d].AsString(), d % 2 == 0 ? "alice" : "rb") << row << " " << d;
    // Every level aggregates the same single row, so its volume stays 10 all the way down.
    EXPECT_EQ(view->Cell(row, 0).AsInt64(), 10);
  }
}

TEST_F(OrdersTest, SplitColumns) {
  auto view = MakeView({.row_pivots = {"user"}, .column_pivots = {"symbol"}, .columns = {"volume"}});
  EXPECT_EQ(view->kind(), ContextKind::kTwo);
  // Two split values times one shown column; the row path is not counted.
  EXPECT_EQ(view->NumColumns(), 2);
  // The total row adds up each split on its own: cu is 7 + 3 = 10 and rb is 10 + 20 = 30. The
  // split columns come in ascending order of symbol.
  EXPECT_EQ(Rows(*view, false, false),
            R"([{"__ROW_PATH__":[],"cu|volume":10,"rb|volume":30},)"
            R"({"__ROW_PATH__":["alice"],"cu|volume":7,"rb|volume":10},)"
            R"({"__ROW_PATH__":["bob"],"cu|volume":3,"rb|volume":20}])");
  std::vector<std::string> paths;
  for (const auto& path : view->ColumnPaths()) paths.push_back(JoinTexts(path));
  // ColumnPaths does include the row path of a grouped view, unlike NumColumns above.
  EXPECT_EQ(paths, (Strings{"__ROW_PATH__", "cu|volume", "rb|volume"}));

  // Column sorts order the split values by the column's total.
  auto by_total = MakeView({.row_pivots = {"user"}, .column_pivots = {"symbol"}, .columns = {"volume"},
                            .sorts = {{"volume", "col desc"}}});
  // rb moves to the front with a total of 30 against 10. The rows themselves keep ascending user
  // order, because a column sort does not touch them.
  EXPECT_EQ(Rows(*by_total, false, false),
            R"([{"__ROW_PATH__":[],"rb|volume":30,"cu|volume":10},)"
            R"({"__ROW_PATH__":["alice"],"rb|volume":10,"cu|volume":7},)"
            R"({"__ROW_PATH__":["bob"],"rb|volume":20,"cu|volume":3}])");
  // user aggregates to a count, which is 2 for cu and 2 for rb, so the column sort ends in a tie.
  // The second sort acts on rows and puts bob with 23 before alice with 17.
  auto by_count = MakeView({.row_pivots = {"user"}, .column_pivots = {"symbol"}, .columns = {"volume"},
                            .sorts = {{"user", "col asc"}, {"volume", "desc"}}});
  EXPECT_EQ(Rows(*by_count, false, true),
            R"([{"__ROW_PATH__":["bob"],"cu|volume":3,"rb|volume":20},)"
            R"({"__ROW_PATH__":["alice"],"cu|volume":7,"rb|volume":10}])")
      << "equal column totals keep split-value order; row sorts still apply";

  // Split without grouping: one row per table row, no total row, empty paths.
  auto column_only = MakeView(
      {.row_pivots = {"psp_okey"}, .column_pivots = {"symbol"}, .columns = {"volume"}, .column_only = true});
  // Each of the four table rows appears and no total is added.
  EXPECT_EQ(column_only->NumRows(), 4);
  // The rows follow key order o1, o2, o3, o5. Each has a value under its own symbol and null under
  // the other, and both id and path stay empty.
  EXPECT_EQ(Rows(*column_only, true, true),
            R"([{"__ID__":[],"__ROW_PATH__":[],"cu|volume":null,"rb|volume":10},)"
            R"({"__ID__":[],"__ROW_PATH__":[],"cu|volume":null,"rb|volume":20},)"
            R"({"__ID__":[],"__ROW_PATH__":[],"cu|volume":7,"rb|volume":null},)"
            R"({"__ID__":[],"__ROW_PATH__":[],"cu|volume":3,"rb|volume":null}])");
  // The column-wise form writes a single empty array for ids and paths instead of one entry per
  // row.
  EXPECT_EQ(Columns(*column_only, true, true),
            R"({"__ID__":[],"__ROW_PATH__":[],"cu|volume":[null,null,7,3],"rb|volume":[10,20,null,null]})");
  // The vector is shared with the check above, so the old names have to go first.
  paths.clear();
  for (const auto& path : column_only->ColumnPaths()) paths.push_back(JoinTexts(path));
  // With column_only there is no row path entry at the front.
  EXPECT_EQ(paths, (Strings{"cu|volume", "rb|volume"}));
}

// Covers how bool and time cells are written, and what is left of the output when the column
// window is empty or too large.
TEST_F(OrdersTest, CellKindsAndEmptyColumnWindows) {
  auto view = MakeView({.columns = {"active", "time"}, .filters = {{"key", "in", {Scalar::String("o1"), Scalar::String("o2")}}}});
  EXPECT_EQ(Rows(*view, true, true), R"([{"active":true,"time":100},{"active":false,"time":200}])");
  // An empty column window still gives one object per row, so the row count survives.
  EXPECT_EQ(Rows(*view, true, true, 1, 1), R"([{},{}])");
  rapidjson::Document doc;
  rapidjson::Value ids_only(rapidjson::kObjectType);
  // Ids do not belong to the column window, so they are written even when it holds no column.
  ToColumns(*view, &doc, &ids_only, 0, 2, 1, 1, true, true);
  EXPECT_EQ(Write(ids_only), R"({"__ID__":[["o1"],["o2"]]})");
  rapidjson::Value nothing(rapidjson::kObjectType);
  // The same empty window without ids leaves nothing to write.
  ToColumns(*view, &doc, &nothing, 0, 2, 1, 1, false, true);
  EXPECT_EQ(Write(nothing), R"({})");
  // Windows beyond the view are clamped.
  rapidjson::Value clamped(rapidjson::kArrayType);
  // Rows -5 to 50 shrink to the two that exist and columns 1 to 50 to column 1, so only time is
  // left.
  ToJson(*view, &doc, &clamped, -5, 50, 1, 50, false, false);
  EXPECT_EQ(Write(clamped), R"([{"time":100},{"time":200}])");
}

TEST_F(OrdersTest, ColumnWiseJson) {
  auto rows = MakeView({.columns = {"user", "volume"}});
  // The ids are the row keys, each in an array of its own. o4 is absent because the fixture
  // removed it.
  EXPECT_EQ(Columns(*rows, true, true),
            R"({"__ID__":[["o1"],["o2"],["o3"],["o5"]],"user":["alice","bob","alice","bob"],"volume":[10,20,7,3]})");
  EXPECT_EQ(Columns(*rows, false, true), R"({"user":["alice","bob","alice","bob"],"volume":[10,20,7,3]})");
  auto grouped = MakeView({.row_pivots = {"user"}, .columns = {"volume"}});
  // The total row takes part in every array, with an empty id and an empty path.
  EXPECT_EQ(Columns(*grouped, true, false),
            R"({"__ID__":[[],["alice"],["bob"]],"__ROW_PATH__":[[],["alice"],["bob"]],"volume":[40,17,23]})");
  // Without the total, all arrays shrink together and stay aligned by position.
  EXPECT_EQ(Columns(*grouped, false, true), R"({"__ROW_PATH__":[["alice"],["bob"]],"volume":[17,23]})");
}

TEST_F(OrdersTest, Csv) {
  auto grouped = MakeView({.row_pivots = {"user"}, .columns = {"volume", "price"}});
  // Column 0 is the row path, which is empty for the total row, so that line starts with a comma.
  // Doubles drop a zero fraction here: 4, where JSON has 4.0.
  EXPECT_EQ(grouped->ToCsv(0, 3, 0, 3), "__ROW_PATH__,volume,price\n,40,4\nalice,17,1.5\nbob,23,2.5\n");
  // Row 1 and column 1 alone: alice's volume, with a header cut to the same window.
  EXPECT_EQ(grouped->ToCsv(1, 2, 1, 2), "volume\n17\n");
  // The new name holds both a comma and quotes, the characters that force quoting in CSV.
  table_->Update({{"key", Strings{"o1"}}, {"user", Strings{"a,\"b\""}}});
  table_->Process();
  auto rows = MakeView({.columns = {"user", "price"}});
  // The field is quoted and its inner quotes are doubled. The null price of o3 leaves an empty
  // field after the comma, and the window of 100 stops at the last row.
  EXPECT_EQ(rows->ToCsv(0, 100, 0, 100), "user,price\n\"a,\"\"b\"\"\",1.5\nbob,2\nalice,\nbob,0.5\n");
}

TEST_F(OrdersTest, Filters) {
  // A filter with the keys of the rows it has to keep, in key order.
  struct Case {
    Filter filter;
    Strings keys;
  };
  const Scalar bob = Scalar::String("bob");
  // The volumes are 10, 20, 7 and 3 for o1, o2, o3 and o5. The null price of o3 fails even "!="
  // and passes only the null tests. A double term works on an integer column, "in" compares texts
  // such as "20", an empty "in" list keeps nothing, and a term given to "is None" is ignored.
  const std::vector<Case> cases = {
      {{"volume", ">", {Scalar::Int64(5)}}, {"o1", "o2", "o3"}},
      {{"volume", ">=", {Scalar::Float64(7.0)}}, {"o1", "o2", "o3"}},
      {{"volume", "<", {Scalar::Int64(10)}}, {"o3", "o5"}},
      {{"volume", "<=", {Scalar::Int64(10)}}, {"o1", "o3", "o5"}},
      {{"price", "==", {Scalar::Float64(2.0)}}, {"o2"}},
      {{"price", "!=", {Scalar::Float64(2.0)}}, {"o1", "o5"}},
      {{"user", "==", {bob}}, {"o2", "o5"}},
      {{"symbol", "contains", {Scalar::String("u")}}, {"o3", "o5"}},
      {{"user", "begins with", {Scalar::String("al")}}, {"o1", "o3"}},
      {{"user", "startswith", {Scalar::String("al")}}, {"o1", "o3"}},
      {{"user", "ends with", {Scalar::String("ob")}}, {"o2", "o5"}},
      {{"user", "endswith", {Scalar::String("ob")}}, {"o2", "o5"}},
      {{"user", "in", {Scalar::String("alice"), Scalar::String("carol")}}, {"o1", "o3"}},
      {{"user", "not in", {Scalar::String("alice")}}, {"o2", "o5"}},
      {{"volume", "in", {Scalar::String("20"), Scalar::String("3")}}, {"o2", "o5"}},
      {{"volume", "in", {}}, {}},
      {{"price", "is null", {}}, {"o3"}},
      {{"price", "is None", {Scalar::Int32(0)}}, {"o3"}},
      {{"price", "is not null", {}}, {"o1", "o2", "o5"}},
      {{"price", "is not None", {}}, {"o1", "o2", "o5"}},
      {{"active", "==", {Scalar::Bool(true)}}, {"o1", "o3", "o5"}},
      {{"time", ">", {Scalar::Int64(250)}}, {"o3", "o5"}},
      {{"psp_okey", "==", {Scalar::String("o3")}}, {"o3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.column + " " + c.filter.op);
    // Showing only the key column lets the cells name the rows that passed.
    auto view = MakeView({.columns = {"key"}, .filters = {c.filter}});
    Strings keys;
    for (int32_t r = 0; r < view->NumRows(); ++r) keys.push_back(view->Cell(r, 0).AsString());
    EXPECT_EQ(keys, c.keys);
  }
  // Filters combine with "and" unless "or" is asked for.
  auto both = MakeView({.columns = {"key"},
                        .filters = {{"user", "==", {bob}}, {"volume", ">", {Scalar::Int64(5)}}}});
  // bob has o2 with 20 and o5 with 3, and only o2 is above 5.
  EXPECT_EQ(both->NumRows(), 1);
  auto either = MakeView({.columns = {"key"},
                          .filters = {{"user", "==", {bob}}, {"volume", ">", {Scalar::Int64(5)}}},
                          .filter_op = "or"});
  // o1, o2 and o3 pass by volume and o5 passes by user, so all four rows remain.
  EXPECT_EQ(either->NumRows(), 4);
}

TEST_F(OrdersTest, FiltersTheEngineCannotApplyAreRefused) {
  // The first four entries use operators the engine does not have. The others have a term that
  // does not suit the column or operator, no term at all, or an unknown column.
  const std::vector<Filter> refused = {
      {"time", "in recent", {Scalar::Float64(1)}},
      {"user", "like", {Scalar::String("a")}},
      {"user", "or", {Scalar::String("a")}},
      {"user", "&", {Scalar::String("a")}},
      {"volume", "contains", {Scalar::String("1")}},
      {"price", "==", {Scalar::String("1")}},
      {"user", "==", {Scalar::Int64(1)}},
      {"user", "==", {}},
      {"user", "in", {Scalar::Int64(1)}},
      {"active", "==", {Scalar::Int64(1)}},
      {"nope", "==", {Scalar::Int64(1)}},
  };
  for (const Filter& f : refused) {
    SCOPED_TRACE(f.column + " " + f.op);
    // The error has to come when the view is created, not at its first read.
    EXPECT_THROW(MakeView({.columns = {"key"}, .filters = {f}}), Error);
  }
  // The combining operator is checked too, even when there are no filters to combine.
  EXPECT_THROW(MakeView({.columns = {"key"}, .filter_op = "xor"}), Error);
}

TEST_F(OrdersTest, Aggregates) {
  struct Case {
    std::string column;
    std::string aggregate;
    std::string total;  // JSON of the total row's cell
  };
  // Totals over volumes 10, 20, 7, 3 and prices 1.5, 2.0, 0.5 and one null. The median of an even
  // count is the upper middle value: 3, 7, 10, 20 gives 10. "dominant" with equal counts gives the
  // lowest value, 3 for volume and "alice" for user. The null is not counted, so the average price
  // is 4.0 / 3.
  const std::vector<Case> cases = {
      {"volume", "sum", "40"},           {"volume", "count", "4"},        {"volume", "avg", "10.0"},
      {"volume", "mean", "10.0"},        {"volume", "high", "20"},        {"volume", "max", "20"},
      {"volume", "low", "3"},            {"volume", "min", "3"},          {"volume", "first by index", "10"},
      {"volume", "last by index", "3"},  {"volume", "median", "10"},      {"volume", "distinct count", "4"},
      {"volume", "unique", "null"},      {"volume", "dominant", "3"},     {"volume", "sum abs", "40"},
      {"price", "sum", "4.0"},           {"price", "count", "3"},         {"price", "avg", "1.3333333333333333"},
      {"user", "count", "4"},            {"user", "distinct count", "2"}, {"user", "dominant", "\"alice\""},
      {"user", "high", "\"bob\""},       {"user", "unique", "null"},      {"active", "count", "4"},
      {"symbol", "last", "\"cu\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + c.aggregate);
    // The pivot is there only to get a total row; any grouping would give the same totals.
    auto view = MakeView({.row_pivots = {"symbol"}, .aggregates = {{c.column, {c.aggregate}}}, .columns = {c.column}});
    EXPECT_EQ(TotalOf(*view, 0), c.total);
  }
  // Defaults: sum for numbers, count for everything else.
  auto defaults = MakeView({.row_pivots = {"symbol"}, .columns = {"volume", "price", "user", "active", "time"}});
  // volume and price are summed, and the other three count their four non-null cells.
  const Strings expected = {"40", "4.0", "4", "4", "4"};
  for (int32_t c = 0; c < 5; ++c) EXPECT_EQ(TotalOf(*defaults, c), expected[static_cast<size_t>(c)]) << c;
  // A known aggregate that does not suit a string column and an unknown name are both refused.
  EXPECT_THROW(MakeView({.row_pivots = {"symbol"}, .aggregates = {{"user", {"sum"}}}, .columns = {"user"}}), Error);
  EXPECT_THROW(MakeView({.row_pivots = {"symbol"}, .aggregates = {{"user", {"foo"}}}, .columns = {"user"}}), Error);
}

TEST_F(OrdersTest, SchemaAndMinMax) {
  auto rows = MakeView({.columns = {"user", "volume", "price", "active", "time"}});
  // These are the type names reported to the viewer, with ungrouped columns keeping the type of
  // the table.
  EXPECT_EQ(rows->Schema(), (std::map<std::string, std::string>{{"active", "boolean"},
                                                                 {"price", "float"},
                                                                 {"time", "datetime"},
                                                                 {"user", "string"},
                                                                 {"volume", "integer"}}));
  auto [low, high] = rows->MinMax("volume");
  EXPECT_EQ(low.AsInt64(), 3);
  EXPECT_EQ(high.AsInt64(), 20);
  // The null price of o3 takes no part, so the low end is 0.5.
  auto [plow, phigh] = rows->MinMax("price");
  EXPECT_EQ(plow.AsDouble(), 0.5);
  EXPECT_EQ(phigh.AsDouble(), 2.0);
  // symbol exists in the table but is not a column of this view.
  EXPECT_THROW(rows->MinMax("symbol"), Error);

  auto grouped = MakeView({.row_pivots = {"user"}, .columns = {"volume", "user"}});
  // user turns from string to integer because a grouped view shows its default aggregate, a count.
  EXPECT_EQ(grouped->Schema(), (std::map<std::string, std::string>{{"user", "integer"}, {"volume", "integer"}}));
  auto [glow, ghigh] = grouped->MinMax("volume");
  EXPECT_EQ(glow.AsInt64(), 17) << "the total row is not a value of the column";
  EXPECT_EQ(ghigh.AsInt64(), 23);

  // The cells are 7, 10, 3 and 20. The total row's 10 and 30 are left out, as the high end of 20
  // shows.
  auto split = MakeView({.row_pivots = {"user"}, .column_pivots = {"symbol"}, .columns = {"volume"}});
  auto [slow, shigh] = split->MinMax("volume");
  EXPECT_EQ(slow.AsInt64(), 3);
  EXPECT_EQ(shigh.AsInt64(), 20);

  // The filter lets no row through, so both ends come back as null scalars.
  auto empty = MakeView({.columns = {"volume"}, .filters = {{"volume", ">", {Scalar::Int64(100)}}}});
  auto [elow, ehigh] = empty->MinMax("volume");
  EXPECT_FALSE(elow.valid());
  EXPECT_FALSE(ehigh.valid());
}

// One view combining group-by, split-by, filter, sort and a chosen aggregate, followed through
// inserts, updates by index and removals.
TEST(LiveTableTest, ViewFollowsATableOfUpdates) {
  auto table = Table::Create(
      {{"key", Type::kString}, {"user", Type::kString}, {"symbol", Type::kString}, {"volume", Type::kInt64},
       {"price", Type::kFloat64}},
      "key");
  // Created while the table is still empty, so everything the view shows later has to arrive
  // through Process.
  auto view = View::Create(table,
                           {.row_pivots = {"user"},
                            .column_pivots = {"symbol"},
                            .aggregates = {{"price", {"avg"}}},
                            .columns = {"volume", "price"},
                            .filters = {{"volume", ">", {Scalar::Int64(1)}}},
                            .sorts = {{"volume", "desc"}}},
                           "v");
  // A change to queue, and the full output expected once it has been processed.
  struct Step {
    std::function<void()> change;
    std::string rows;  // ToJson, all rows and columns
  };
  // Steps build on each other and cannot be reordered. Later ones raise o3 to 20 so it passes the
  // filter, giving cu 5 + 20 = 25 and an average price of (2.0 + 3.0) / 2 = 2.5. Removing o4 makes
  // the rb columns disappear, since no row has that symbol any more. Dropping o3 back to 1 leaves
  // a bare total row without value columns.
  const std::vector<Step> steps = {
      {[&] {
         // o3 has volume 1 and fails the filter, so alice shows nothing under cu, although her row
         // is in the table.
         table->Update({{"key", Strings{"o1", "o2", "o3"}},
                        {"user", Strings{"alice", "bob", "alice"}},
                        {"symbol", Strings{"rb", "cu", "cu"}},
                        {"volume", Ints{10, 5, 1}},
                        {"price", Doubles{1.0, 2.0, 3.0}}});
       },
       R"([{"__ROW_PATH__":[],"cu|volume":5,"cu|price":2.0,"rb|volume":10,"rb|price":1.0},)"
       R"({"__ROW_PATH__":["alice"],"cu|volume":null,"cu|price":null,"rb|volume":10,"rb|price":1.0},)"
       R"({"__ROW_PATH__":["bob"],"cu|volume":5,"cu|price":2.0,"rb|volume":null,"rb|price":null}])"},
      {[&] { table->Update({{"key", Strings{"o3"}}, {"volume", Ints{20}}}); },
       R"([{"__ROW_PATH__":[],"cu|volume":25,"cu|price":2.5,"rb|volume":10,"rb|price":1.0},)"
       R"({"__ROW_PATH__":["alice"],"cu|volume":20,"cu|price":3.0,"rb|volume":10,"rb|price":1.0},)"
       R"({"__ROW_PATH__":["bob"],"cu|volume":5,"cu|price":2.0,"rb|volume":null,"rb|price":null}])"},
      {[&] {
         // bob rises to 5 + 40 = 45 and overtakes alice with 30, so the descending sort swaps the
         // two groups.
         table->Update({{"key", Strings{"o4"}}, {"user", Strings{"bob"}}, {"symbol", Strings{"rb"}},
                        {"volume", Ints{40}}, {"price", Doubles{4.0}}});
       },
       R"([{"__ROW_PATH__":[],"cu|volume":25,"cu|price":2.5,"rb|volume":50,"rb|price":2.5},)"
       R"({"__ROW_PATH__":["bob"],"cu|volume":5,"cu|price":2.0,"rb|volume":40,"rb|price":4.0},)"
       R"({"__ROW_PATH__":["alice"],"cu|volume":20,"cu|price":3.0,"rb|volume":10,"rb|price":1.0}])"},
      {[&] { table->Remove(Strings{"o1", "o2"}); },
       R"([{"__ROW_PATH__":[],"cu|volume":20,"cu|price":3.0,"rb|volume":40,"rb|price":4.0},)"
       R"({"__ROW_PATH__":["bob"],"cu|volume":null,"cu|price":null,"rb|volume":40,"rb|price":4.0},)"
       R"({"__ROW_PATH__":["alice"],"cu|volume":20,"cu|price":3.0,"rb|volume":null,"rb|price":null}])"},
      {[&] { table->Remove(Strings{"o4"}); },
       R"([{"__ROW_PATH__":[],"cu|volume":20,"cu|price":3.0},{"__ROW_PATH__":["alice"],"cu|volume":20,"cu|price":3.0}])"},
      {[&] { table->Update({{"key", Strings{"o3"}}, {"volume", Ints{1}}}); }, R"([{"__ROW_PATH__":[]}])"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].change();
    // Stops at the first step that had no work, because later steps would compare against the
    // wrong state.
    ASSERT_TRUE(table->Process());
    EXPECT_EQ(Rows(*view, false, false), steps[i].rows);
  }
}

TEST(LiveTableTest, NonFiniteFloatsAreWrittenAsNull) {
  auto table = Table::Create({{"k", Type::kInt64}, {"x", Type::kFloat64}}, "k");
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN becomes a null cell when it is written, while the infinities stay valid doubles in the
  // table. All three have to come out as null.
  table->Update({{"k", Ints{1, 2, 3}}, {"x", Doubles{inf, -inf, kNan}}});
  table->Process();
  auto view = View::Create(table, {.columns = {"x"}}, "v");
  EXPECT_EQ(Rows(*view, false, false), R"([{"x":null},{"x":null},{"x":null}])");
  EXPECT_EQ(Columns(*view, true, false), R"({"__ID__":[[1],[2],[3]],"x":[null,null,null]})");
  auto total = View::Create(table, {.row_pivots = {"k"}, .columns = {"x"}}, "t");
  // The total adds both infinities, which gives NaN, and that is written as null as well. Integer
  // group values appear as texts in row-wise paths.
  EXPECT_EQ(Rows(*total, false, false),
            R"([{"__ROW_PATH__":[],"x":null},{"__ROW_PATH__":["1"],"x":null},)"
            R"({"__ROW_PATH__":["2"],"x":null},{"__ROW_PATH__":["3"],"x":null}])");
  // The header is followed by three empty lines, one for each row without a printable value.
  EXPECT_EQ(view->ToCsv(0, 3, 0, 1), "x\n\n\n\n");
  // k2 is not in the schema, so the whole batch is refused although its other columns are good.
  EXPECT_THROW(table->Update({{"k", Ints{4}}, {"x", Doubles{1}}, {"k2", Ints{1}}}), Error);
}

// Sums over int64 cells at the ends of the range saturate instead of overflowing (the sanitizer
// build stops on a signed overflow); the exact sum is kept whenever it fits, whatever the order.
TEST(LiveTableTest, IntegerAggregatesOfExtremeValuesAreDefined) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    Ints values;
    std::string aggregate;
    std::string total;
  };
  // The size of kMin is one more than kMax, so "sum abs" of kMin alone already saturates. For "abs
  // sum", kMin + kMin + kMax is -(2^63 + 1), whose size is again out of range. The expected mean
  // follows double arithmetic: kMax rounds to 2^63 and cancels kMin, and 3 / 3 is 1.0.
  const std::vector<Case> cases = {
      {{kMax, kMax, 1}, "sum", std::to_string(kMax)},
      {{kMin, kMin, -1}, "sum", std::to_string(kMin)},
      {{kMax, 1, -2}, "sum", std::to_string(kMax - 1)},  // passes the top on the way, ends inside
      {{kMin, kMax, 0}, "sum", "-1"},
      {{kMin, 0, 0}, "sum abs", std::to_string(kMax)},
      {{kMin, kMin, kMax}, "abs sum", std::to_string(kMax)},
      {{kMin, -1, 1}, "abs sum", std::to_string(kMax)},
      {{kMax, kMax - 1, kMin}, "median", std::to_string(kMax - 1)},  // exact, not via double
      {{kMin, kMax, 3}, "mean", "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aggregate + " " + c.total);
    auto table = Table::Create({{"k", Type::kString}, {"g", Type::kString}, {"v", Type::kInt64}}, "k");
    // Two rows fall in group x and one in group y, so the total has to hold across groups, not
    // just within one.
    table->Update({{"k", Strings{"a", "b", "c"}}, {"g", Strings{"x", "x", "y"}}, {"v", c.values}});
    table->Process();
    auto view = View::Create(table, {.row_pivots = {"g"}, .aggregates = {{"v", {c.aggregate}}}, .columns = {"v"}}, "v");
    EXPECT_EQ(TotalOf(*view, 0), c.total);
  }
}

TEST(LiveTableTest, TablesWithoutIndexAppendRows) {
  // An empty index name makes the table number its rows itself.
  auto table = Table::Create({{"a", Type::kInt64}, {"b", Type::kString}}, "");
  table->Update({{"a", Ints{1, 2}}, {"b", Strings{"x", "y"}}});
  table->Update({{"a", Ints{1}}, {"b", Strings{"x"}}});
  table->Process();
  // The second batch repeats the cells of the first row and still adds a row, since no column acts
  // as key.
  EXPECT_EQ(table->Size(), 3u);
  auto view = View::Create(table, {.columns = {"a", "b"}}, "v");
  // A plain view of a table without index has a kind of its own; the same view on a keyed table is
  // kZero.
  EXPECT_EQ(view->kind(), ContextKind::kUnit);
  // The ids are the generated keys, which go on counting across batches: 0 and 1, then 2.
  EXPECT_EQ(Columns(*view, true, true), R"({"__ID__":[[0],[1],[2]],"a":[1,2,1],"b":["x","y","x"]})");
  // Adding a filter is enough to leave the unit kind.
  EXPECT_EQ(View::Create(table, {.columns = {"a"}, .filters = {{"a", "==", {Scalar::Int64(1)}}}}, "f")->kind(),
            ContextKind::kZero);
  // The generated keys cannot be used for removal.
  EXPECT_THROW(table->Remove(Ints{0}), Error);
}

TEST(LiveTableTest, ViewsStopRecomputingWhenReleased) {
  auto table = Table::Create({{"k", Type::kInt64}}, "k");
  auto view = View::Create(table, {.columns = {"k"}}, "v");
  // Watches the view without keeping it alive.
  std::weak_ptr<View> weak = view;
  view.reset();
  // Holds only if the table has no owning reference to its views.
  EXPECT_TRUE(weak.expired());
  table->Update({{"k", Ints{1}}});
  // Process meets the expired entry in its view list and has to pass over it.
  EXPECT_TRUE(table->Process());
}

// Computed columns: typed, evaluated per row as the table changes, and read by grouping,
// sorting, filtering and aggregates like any column.

ComputedColumnDef Computed(std::string alias, std::string text) { return {std::move(alias), std::move(text), "", {}}; }

// o1 alice 10 lots at 1.5, o2 bob 20 at 2.0, o3 alice 7 at no price, o4 bob 3 at 0.5; times
// in milliseconds, o4 a day later.
class ComputedColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = Table::Create({{"key", Type::kString},
                            {"user", Type::kString},
                            {"volume", Type::kInt64},
                            {"price", Type::kFloat64},
                            {"time", Type::kTime}},
                           "key");
    // o3 has no price, so expressions over price meet a null. The last time is one day in
    // milliseconds plus 5, which gives the day bucket something to cut off.
    table_->Update({{"key", Strings{"o1", "o2", "o3", "o4"}},
                    {"user", Strings{"alice", "bob", "alice", "bob"}},
                    {"volume", Ints{10, 20, 7, 3}},
                    {"price", Doubles{1.5, 2.0, kNan, 0.5}},
                    {"time", Ints{1000, 2000, 3000, 86'400'000 + 5}}});
    ASSERT_TRUE(table_->Process());
  }

  std::shared_ptr<View> MakeView(ViewConfig config) { return View::Create(table_, std::move(config), "v"); }

  std::shared_ptr<Table> table_;
};

TEST_F(ComputedColumnTest, TypesAndValuesPerRowWithNullsAndNan) {
  // The expressions mix result types on purpose. One of them starts with a comment line, and
  // another reads an alias defined before it.
  auto view = MakeView({.columns = {"key", "notional", "twice", "label", "big", "day", "root"},
                        .expressions = {Computed("notional", "\"volume\" * \"price\""),
                                        Computed("twice", "//twice\n\"volume\" * 2"),
                                        Computed("label", "concat(\"user\", '-', \"volume\")"),
                                        Computed("big", "\"notional\" > 10"),  // an earlier alias
                                        Computed("day", "bucket(\"time\", 'D')"),
                                        Computed("root", "sqrt(\"price\" - 1)")}});
  EXPECT_EQ(view->kind(), ContextKind::kZero);
  // Types follow from the expression: an integer times an integer stays an integer, while a
  // product with price is a float.
  EXPECT_EQ(view->ExpressionSchema(), (std::map<std::string, std::string>{{"big", "boolean"},
                                                                          {"day", "date"},
                                                                          {"label", "string"},
                                                                          {"notional", "float"},
                                                                          {"root", "float"},
                                                                          {"twice", "integer"}}));
  EXPECT_EQ(view->Schema().at("twice"), "integer");
  // For o3 the missing price makes notional null, but comparing that null with 10 gives false, not
  // null. For o4 the root of 0.5 - 1 is NaN and becomes null, and its time 86400005 falls to
  // 86400000.
  EXPECT_EQ(Rows(*view, false, false),
            R"([{"key":"o1","notional":15.0,"twice":20,"label":"alice-10","big":true,"day":0,"root":0.7071067811865476},)"
            R"({"key":"o2","notional":40.0,"twice":40,"label":"bob-20","big":true,"day":0,"root":1.0},)"
            R"({"key":"o3","notional":null,"twice":14,"label":"alice-7","big":false,"day":0,"root":null},)"
            R"({"key":"o4","notional":1.5,"twice":6,"label":"bob-3","big":false,"day":86400000,"root":null}])");
}

TEST_F(ComputedColumnTest, AliasesServeFiltersGroupingSortingAndAggregates) {
  // side reads notional, so the two have to be given and evaluated in this order.
  const std::vector<ComputedColumnDef> expressions = {Computed("notional", "\"volume\" * \"price\""),
                                                       Computed("side", "if(\"notional\" > 10, 'large', 'small')")};
  auto filtered = MakeView({.columns = {"key", "notional"},
                            .filters = {{"notional", ">", {Scalar::Float64(10)}}},
                            .sorts = {{"notional", "asc"}},
                            .expressions = expressions});
  // o4 with 1.5 fails the filter, and so does o3, whose notional is null.
  EXPECT_EQ(Rows(*filtered, false, false), R"([{"key":"o1","notional":15.0},{"key":"o2","notional":40.0}])");

  auto grouped = MakeView({.row_pivots = {"side"},
                           .aggregates = {{"notional", {"avg"}}},
                           .columns = {"notional", "volume"},
                           .sorts = {{"volume", "desc"}},
                           .expressions = expressions});
  // o3 lands in "small" because its comparison is false, adding 7 to the volume but nothing to the
  // average. The total averages the rows, (15 + 40 + 1.5) / 3 = 18.83, and not the two group
  // averages, which would give 14.5.
  EXPECT_EQ(Rows(*grouped, false, false), R"([{"__ROW_PATH__":[],"notional":18.833333333333333,"volume":40},)"
                            R"({"__ROW_PATH__":["large"],"notional":27.5,"volume":30},)"
                            R"({"__ROW_PATH__":["small"],"notional":1.5,"volume":10}])");
}

TEST_F(ComputedColumnTest, UpdatesOfASourceRowChangeTheComputedValue) {
  auto view = MakeView({.columns = {"key", "notional"},
                        .filters = {{"user", "==", {Scalar::String("bob")}}},
                        .expressions = {Computed("notional", "\"volume\" * \"price\"")}});
  // 20 * 2.0 for o2 and 3 * 0.5 for o4, evaluated when the view was created.
  EXPECT_EQ(Rows(*view, false, false), R"([{"key":"o2","notional":40.0},{"key":"o4","notional":1.5}])");
  table_->Update({{"key", Strings{"o4"}}, {"price", Doubles{10.0}}});  // a partial update
  // A new row with a null price, so its computed cell has to be null as well.
  table_->Update({{"key", Strings{"o5"}}, {"user", Strings{"bob"}}, {"volume", Ints{2}}, {"price", Doubles{kNan}}});
  table_->Remove(Strings{"o2"});
  ASSERT_TRUE(table_->Process());
  // Only the price of o4 was sent, so the 30.0 uses the stored volume: 3 * 10.0.
  EXPECT_EQ(Rows(*view, false, false), R"([{"key":"o4","notional":30.0},{"key":"o5","notional":null}])");
  // o2 comes back in the slot o2 left: its computed cell is its own, not the old one.
  table_->Update({{"key", Strings{"o2"}}, {"user", Strings{"bob"}}, {"volume", Ints{1}}, {"price", Doubles{1.0}}});
  ASSERT_TRUE(table_->Process());
  // 1 * 1.0, where the row that held this slot before had 40.0. The row is back at its place in
  // key order.
  EXPECT_EQ(Rows(*view, false, false), R"([{"key":"o2","notional":1.0},{"key":"o4","notional":30.0},{"key":"o5","notional":null}])");

  // A released view's columns leave the table; a new view's take their place.
  view.reset();
  // The released view has freed its computed position, and this expression of another type moves
  // into it.
  auto other = MakeView({.columns = {"key", "n"}, .expressions = {Computed("n", "length(\"user\")")}});
  table_->Update({{"key", Strings{"o1"}}, {"user", Strings{"alexandra"}}});
  ASSERT_TRUE(table_->Process());
  // Only o1 is evaluated again, from 5 to 9 letters; the other lengths date from the creation of
  // the view.
  EXPECT_EQ(Rows(*other, false, false), R"([{"key":"o1","n":9},{"key":"o2","n":3},{"key":"o3","n":5},{"key":"o4","n":3},{"key":"o5","n":3}])");
}

TEST_F(ComputedColumnTest, RefusalsNameTheProblem) {
  const std::pair<std::vector<ComputedColumnDef>, const char*> cases[] = {
      {{Computed("n", "\"volume\" +")}, "expression \"n\": unexpected end of expression (line 1, column 11)"},
      {{Computed("n", "1"), Computed("m", "//m\n\"nope\" * 2")}, "expression \"m\": unknown column \"nope\" (line 2, column 1)"},
      {{Computed("n", "1"), Computed("n", "2")}, "another expression is named \"n\""},
      {{Computed("price", "1")}, "\"price\" names a column of the table"},
      {{Computed("", "1")}, "the expression has no name"},
  };
  for (const auto& [defs, message] : cases) {
    SCOPED_TRACE(message);
    // EXPECT_THROW would not show the text, and here the exact message is what matters.
    try {
      MakeView({.columns = {"key"}, .expressions = defs});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // The good columns of the refused views were dropped with them.
  table_->Update({{"key", Strings{"o9"}}, {"volume", Ints{1}}});
  // Writing a row evaluates the computed columns the table still has, so this run shows it goes on
  // working after the refusals.
  EXPECT_TRUE(table_->Process());
}

TEST_F(ComputedColumnTest, ComputedCellsCountTowardTheCellCap) {
  const std::vector<ComputedColumnDef> two = {Computed("a", "1"), Computed("b", "2")};
  EXPECT_THROW(MakeView({.columns = {"a"}, .expressions = two, .max_cells = 7}), Error);  // 4 rows x 2
  // The cap is inclusive: 4 rows with 2 computed cells each make exactly 8.
  auto view = MakeView({.columns = {"a"}, .expressions = two, .max_cells = 8});
  EXPECT_EQ(view->NumRows(), 4);
  table_->Update({{"key", Strings{"o5"}}, {"volume", Ints{1}}});
  // A fifth row makes 10 cells, over the cap of 8. Process still succeeds, and the error comes
  // only when the view is next read.
  ASSERT_TRUE(table_->Process());
  EXPECT_THROW(view->NumRows(), Error);
  table_->Remove(Strings{"o5"});
  ASSERT_TRUE(table_->Process());
  // The view recovers once the table is small enough again, without being created anew.
  EXPECT_EQ(view->NumRows(), 4);
  // A grouped view's aggregate cells share the bound with its computed cells.
  EXPECT_THROW(MakeView({.row_pivots = {"user"}, .columns = {"a"}, .expressions = two, .max_cells = 10})->NumRows(),
               Error);
  // 8 computed cells plus one aggregate for each of the 3 group rows make 11, so a cap of 10 fails
  // and 11 is enough.
  EXPECT_EQ(MakeView({.row_pivots = {"user"}, .columns = {"a"}, .expressions = two, .max_cells = 11})->NumRows(), 3);
}

TEST_F(ComputedColumnTest, CheckingExpressionsGivesTypesOrProblemsWithoutViews) {
  // Unlike creating a view, checking goes on after a bad expression and reports on every one.
  const std::vector<ExpressionCheck> checks = CheckExpressions(
      *table_, {Computed("n", "\"volume\" * 2"), Computed("bad", "\"volume\" *\n  foo(1)"), Computed("n", "3"),
                Computed("uses_n", "\"n\" + 1"), Computed("uses_bad", "\"bad\" + 1"), Computed("user", "1")});
  // One result per expression in the order given, which the index checks below depend on.
  ASSERT_EQ(checks.size(), 6u);
  EXPECT_EQ(checks[0].type, Type::kInt64);
  EXPECT_EQ(checks[1].error, "unknown function: foo");
  EXPECT_EQ(checks[1].line, 1);
  EXPECT_EQ(checks[1].column, 2);
  EXPECT_EQ(checks[2].error, "another expression is named \"n\"");
  // Refers to the first "n"; the refused duplicate has not replaced it.
  EXPECT_EQ(checks[3].type, Type::kInt64);
  // An expression that failed provides no alias, so those built on it fail with an unknown column.
  EXPECT_EQ(checks[4].error, "unknown column \"bad\"");
  EXPECT_EQ(checks[5].error, "\"user\" names a column of the table");
}

}  // namespace
}  // namespace live_table
