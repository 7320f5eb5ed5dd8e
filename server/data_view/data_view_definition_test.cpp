/*
 * Checks how view definitions translate into engine configurations and how slices become row
 * windows, without building a table or a view. Definitions with columns and filters go through
 * Translate against one fixed schema. The filter and window tests walk tables of cases and trace
 * the current one, so a failure names it.
 */
#include "data_view/data_view_definition.h"

#include <gtest/gtest.h>

namespace lm::ptdb {
namespace {

using Strings = std::vector<std::string>;
using live_table::Type;

// The column order counts, as the first test expects it back for a definition without fields.
const live_table::Schema kSchema = {{"key", Type::kString},   {"user_key", Type::kString},
                                    {"volume", Type::kInt64},  {"price", Type::kFloat64},
                                    {"alive", Type::kBool},    {"insert_time", Type::kTime}};

std::shared_ptr<live_table::ViewConfig> Translate(const DataViewSpecification& definition, std::string* error = nullptr) {
  return MakeViewConfig(definition, kSchema, error);
}

TEST(DataViewSpecTest, ColumnsPivotsSortsAndAggregates) {
  DataViewSpecification definition;
  auto all = Translate(definition);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->columns, (Strings{"key", "user_key", "volume", "price", "alive", "insert_time"}));
  EXPECT_FALSE(all->column_only);

  // The expected row pivot is the text of kKeyColumn, which does not come from the schema; the
  // schema's "key" is an ordinary column.
  definition.split_by_fields = {"alive"};
  auto split = Translate(definition);
  EXPECT_EQ(split->row_pivots, (Strings{"psp_okey"}));
  EXPECT_TRUE(split->column_only);

  // The definition is reused, so the split has to go before grouping is tested by itself.
  definition.split_by_fields.clear();
  definition.group_by_fields = {"user_key"};
  definition.fields = {"volume", "price"};
  definition.sort_fields = {{"volume", false}, {"price", true}};
  definition.aggregate_fields = {{"price", {"avg"}}, {"key", {"count"}}};
  auto grouped = Translate(definition);
  EXPECT_EQ(grouped->row_pivots, (Strings{"user_key"}));
  EXPECT_FALSE(grouped->column_only);
  EXPECT_EQ(grouped->sorts, (std::vector<Strings>{{"volume", "desc"}, {"price", "asc"}}));
  ASSERT_EQ(grouped->aggregates.size(), 1u) << "aggregates of columns not shown have no effect";
  EXPECT_EQ(grouped->aggregates[0].first, "price");
  EXPECT_EQ(grouped->aggregates[0].second, (Strings{"avg"}));
  EXPECT_EQ(grouped->filter_op, "and");
}

TEST(DataViewSpecTest, FilterTermsAreTypedByColumnAndMisfitsRefused) {
  struct Case {
    DataViewFilter filter;
    bool accepted;
    std::vector<live_table::Scalar> terms;
  };
  using live_table::Scalar;
  // Texts are wrapped in std::string because under older variant rules a bare literal converts to
  // the bool alternative. The cases stand on both sides of the typing rules: 2.9 and -2.9 both
  // move toward zero, to 2 and -2, and an empty "in" list passes while a single text is refused.
  const std::vector<Case> cases = {
      {{"price", "==", 1.0}, true, {Scalar::Float64(1.0)}},
      {{"price", "==", std::string("1")}, false, {}},
      {{"volume", ">", 2.9}, true, {Scalar::Int64(2)}},
      {{"volume", ">", -2.9}, true, {Scalar::Int64(-2)}},
      {{"volume", ">", 1e30}, false, {}},
      {{"user_key", "contains", std::string("ab")}, true, {Scalar::String("ab")}},
      {{"user_key", "in", std::string("ab")}, false, {}},
      {{"user_key", "in", Strings{}}, true, {}},
      {{"user_key", "not in", Strings{"a", "b"}}, true, {Scalar::String("a"), Scalar::String("b")}},
      {{"price", "is not null", 3.0}, true, {}},
      {{"price", "is None", std::monostate{}}, true, {}},
      {{"alive", "==", true}, true, {Scalar::Bool(true)}},
      {{"alive", "==", 1.0}, false, {}},
      {{"insert_time", ">=", 5.0}, true, {Scalar::Time(5)}},
      {{"insert_time", "==", std::string("x")}, false, {}},
      {{"volume", "==", std::monostate{}}, false, {}},
      {{"user_key", "like", std::string("a")}, false, {}},
      {{"nope", "==", 1.0}, false, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].filter.column_name + " " + cases[i].filter.filter_op_str);
    DataViewSpecification definition;
    definition.filter_fields = {cases[i].filter};
    std::string error;
    auto config = Translate(definition, &error);
    ASSERT_EQ(config != nullptr, cases[i].accepted) << error;
    // A refused case has no configuration to inspect, just a message.
    if (!config) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_EQ(config->filters.size(), 1u);
    EXPECT_EQ(config->filters[0].op, cases[i].filter.filter_op_str);
    ASSERT_EQ(config->filters[0].terms.size(), cases[i].terms.size());
    for (size_t t = 0; t < cases[i].terms.size(); ++t) {
      // The type is compared apart from the value, so a Time of 5 cannot pass for an Int64 of 5,
      // whatever equality does with types.
      EXPECT_EQ(config->filters[0].terms[t].type(), cases[i].terms[t].type());
      EXPECT_EQ(config->filters[0].terms[t], cases[i].terms[t]);
    }
  }
}

TEST(DataViewSpecTest, RowWindow) {
  struct Case {
    std::optional<int64_t> start, end;
    int32_t rows, first, last;  // [first, last)
  };
  // For 25 rows, -40 to -30 clamps both bounds to 0, and 2^40 saturates to the largest int32_t
  // before it is cut to 25. -2^40 saturates the other way; adding 25 still leaves it negative, so
  // it becomes 0.
  const std::vector<Case> cases = {
      {-10, std::nullopt, 25, 15, 25}, {5, 3, 25, 0, 0},   {std::nullopt, -1, 25, 0, 24},
      {40, std::nullopt, 25, 25, 25},  {-40, -30, 25, 0, 0}, {std::nullopt, std::nullopt, 0, 0, 0},
      {int64_t{1} << 40, std::nullopt, 25, 25, 25},        {-(int64_t{1} << 40), 2, 25, 0, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    DataViewSpecification definition;
    definition.slice_start = cases[i].start;
    definition.slice_end = cases[i].end;
    // No case expects -7, so a bound that is not written shows up.
    int32_t start = -7;
    int32_t end = -7;
    GetRowIndex(&start, &end, cases[i].rows, definition);
    EXPECT_EQ(start, cases[i].first);
    EXPECT_EQ(end, cases[i].last);
  }
}

}  // namespace
}  // namespace lm::ptdb
