/*
 * Checks the JSON mapping of the protocol records by reading literal commands and comparing
 * written replies as exact text. Read and Write give each call its own serializer, so no state
 * passes between checks. The expected strings also fix key order, so reordering the AddItem calls
 * of a written record breaks these tests.
 */
#include "data_view/viewer_messages_json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lm::ptdb {
namespace {

// False covers both text that does not parse and a member of the wrong type. In the second case
// the record may be partly filled, which the mismatch check below relies on.
template <typename Record>
bool Read(const char* text, Record* record) {
  PerspectiveSerializer serializer;
  if (!serializer.FromString(text)) return false;
  return serializer.ToVar(*record);
}

// Takes a mutable reference because DefineStruct does, the same overload serving reading and
// writing.
template <typename Record>
std::string Write(Record& record) {
  PerspectiveSerializer serializer;
  serializer.FromVar(record);
  std::string text;
  serializer.ToString(&text);
  return text;
}

TEST(ViewerMessagesTest, CommandEnvelopesAndMethods) {
  PerspectiveCommandViewMethod method;
  ASSERT_TRUE(Read(R"({"id":7,"cmd":"view_method","name":"order","method":"num_rows"})", &method));
  EXPECT_EQ(method.id, 7);
  EXPECT_EQ(method.cmd, "view_method");
  EXPECT_EQ(method.name, "order");
  EXPECT_EQ(method.method, "num_rows");

  PerspectiveCommandViewMethodUpdate update;
  ASSERT_TRUE(Read(R"({"id":1,"cmd":"view_method","name":"v","method":"on_update","callback_id":12})", &update));
  EXPECT_EQ(update.callback_id, 12);

  PerspectiveCommandViewMethodGetMinMax minmax;
  // Elements after the first are ignored.
  ASSERT_TRUE(Read(R"({"id":1,"args":["price","extra"]})", &minmax));
  EXPECT_EQ(minmax.column_name, "price");
  PerspectiveCommandViewMethodGetMinMax no_column;
  // An empty list is not a failure; the name just stays empty.
  ASSERT_TRUE(Read(R"({"id":1,"args":[]})", &no_column));
  EXPECT_EQ(no_column.column_name, "");

  PerspectiveCommandTableMethodValidateExpressions validate;
  // Each inner list is one argument. The expressions are in args[0], and the escaped quotes must
  // arrive as plain quotes.
  ASSERT_TRUE(Read(R"({"id":2,"cmd":"table_method","name":"order","method":"validate_expressions",)"
                   R"("args":[["1 + 2","\"a\""],["ignored"]]})",
                   &validate));
  ASSERT_FALSE(validate.args.empty());
  EXPECT_EQ(validate.args[0], (std::vector<std::string>{"1 + 2", "\"a\""}));

  PerspectiveCommandTableMethod table;
  // The number under "name" is the mismatch. Members are read in the order id, cmd, name, method,
  // so the first two are set and method is not reached.
  EXPECT_FALSE(Read(R"({"id":3,"cmd":"table_method","name":5,"method":"size"})", &table));
  EXPECT_EQ(table.id, 3) << "members read before the mismatch keep their values";
  EXPECT_EQ(table.cmd, "table_method");
  EXPECT_EQ(table.method, "") << "members after it keep their defaults";
}

TEST(ViewerMessagesTest, Windows) {
  PerspectiveCommandViewMethodToColumns to_json;
  // The second argument is a string where a window is expected; it still yields an entry, so args
  // has two elements.
  ASSERT_TRUE(Read(R"({"id":4,"method":"to_json","args":[{"start_row":0,"end_row":100},"x"]})", &to_json));
  ASSERT_EQ(to_json.args.size(), 2u);
  EXPECT_EQ(to_json.args[0].end_row, 100);
  EXPECT_EQ(to_json.args[0].end_col, 0);
  EXPECT_FALSE(to_json.args[0].id);
  EXPECT_EQ(to_json.args[1].end_row, 0) << "a window that is not an object keeps its defaults";
  PerspectiveCommandViewMethodToColumns fractional;
  // 1.5 does not fit the integer start_row, and the failure inside the nested window makes the
  // whole read fail.
  EXPECT_FALSE(Read(R"({"args":[{"start_row":1.5}]})", &fractional));

  // Positional values follow the member order of ToColumnsArg: start_row, start_col, end_row,
  // end_col, id, leaves_only.
  ToColumnsArg arg{1, 2, 3, 4, true, false};
  EXPECT_EQ(Write(arg), R"({"start_row":1,"start_col":2,"end_row":3,"end_col":4,"id":true,"leaves_only":false})");
}

TEST(ViewerMessagesTest, ViewConfigurations) {
  PerspectiveCommandView bare;
  // Without a "config" key the nested record keeps its empty lists, and the read still succeeds.
  ASSERT_TRUE(Read(R"({"id":5,"cmd":"view","table_name":"order","view_name":"v1"})", &bare));
  EXPECT_EQ(bare.table_name, "order");
  EXPECT_EQ(bare.view_name, "v1");
  EXPECT_TRUE(bare.config.columns.empty());
  EXPECT_TRUE(bare.config.filter.empty());
  EXPECT_TRUE(bare.config.aggregates.empty());

  PerspectiveCommandView view;
  ASSERT_TRUE(Read(R"({"id":6,"cmd":"view","table_name":"order","view_name":"v2","config":{)"
                   R"("columns":["price","qty"],"group_by":["user"],"split_by":["side"],)"
                   R"("aggregates":{"price":"avg","qty":null},"sort":[["qty","desc"]],)"
                   R"("filter":[["price",">"],["side","in",["BUY","SELL"]],["qty","==",5],{"a":1},["x"],)"
                   R"(["flag","==",true],["name","==","n"]],"expressions":["1 + 2"]}})",
                   &view));
  const ViewConfigInput& c = view.config;
  EXPECT_EQ(c.columns, (std::vector<std::string>{"price", "qty"}));
  EXPECT_EQ(c.group_by, (std::vector<std::string>{"user"}));
  EXPECT_EQ(c.split_by, (std::vector<std::string>{"side"}));
  // The null aggregate of qty leaves no entry in the map rather than an empty name.
  EXPECT_EQ(c.aggregates, (std::map<std::string, std::string>{{"price", "avg"}}));
  EXPECT_EQ(c.sort, (std::vector<std::vector<std::string>>{{"qty", "desc"}}));
  EXPECT_EQ(c.expressions, (std::vector<std::string>{"1 + 2"}));
  // The malformed {"a":1} and ["x"] count too, as entries 3 and 4, so the later filters keep their
  // positions.
  ASSERT_EQ(c.filter.size(), 7u);
  EXPECT_EQ(c.filter[0].column_name, "price");
  EXPECT_EQ(c.filter[0].filter_op_str, ">");
  // Index 0 is the monostate alternative: [">"] after the column has no term behind it.
  EXPECT_EQ(c.filter[0].filter_term.index(), 0u);
  EXPECT_EQ(std::get<std::vector<std::string>>(c.filter[1].filter_term), (std::vector<std::string>{"BUY", "SELL"}));
  // Numbers are held as double even when written as integers; std::get<double> would throw for
  // another alternative.
  EXPECT_EQ(std::get<double>(c.filter[2].filter_term), 5.0);
  EXPECT_EQ(c.filter[3].column_name, "");
  EXPECT_EQ(c.filter[4].column_name, "");
  EXPECT_EQ(std::get<bool>(c.filter[5].filter_term), true);
  EXPECT_EQ(std::get<std::string>(c.filter[6].filter_term), "n");
}

TEST(ViewerMessagesTest, ConfigReplies) {
  using live_table::Scalar;
  ViewConfig reply;
  reply.config = std::make_shared<live_table::ViewConfig>();
  reply.config->columns = {"price", "side"};
  reply.config->row_pivots = {"user"};
  // side is set before price but written after it, because the reply collects the names in an
  // ordered map. The extra name is dropped and the empty list becomes an empty string.
  reply.config->aggregates = {{"side", {"count", "extra"}}, {"price", {}}};
  reply.config->sorts = {{"price", "desc"}};
  // Covers the shapes a filter value can take: an array for "in", a float, NaN written as null, no
  // term also written as null, and a negative integer.
  reply.config->filters = {
      {"side", "in", {Scalar::String("a"), Scalar::String("b"), Scalar::String("c")}},
      {"price", "==", {Scalar::Float64(1.5)}},
      {"price", ">", {Scalar::Float64(std::nan(""))}},
      {"price", "is null", {}},
      {"qty", "<", {Scalar::Int64(-3)}},
  };
  // The braces give the alias, the text as entered, the parsed text and the pairs of identifier
  // and column; the reply holds the pairs as an object.
  reply.expressions = {{"Total", "//Total\n\"p\"", "//Total\nCOLUMN0", {{"COLUMN0", "p"}}}};
  EXPECT_EQ(Write(reply),
            R"({"expressions":[["Total","//Total\n\"p\"","//Total\nCOLUMN0",{"COLUMN0":"p"}]],)"
            R"("columns":["price","side"],"group_by":["user"],"split_by":[],)"
            R"("aggregates":{"price":"","side":"count"},"sort":[["price","desc"]],)"
            R"("filter":[["side","in",["a","b","c"]],["price","==",1.5],["price",">",null],)"
            R"(["price","is null",null],["qty","<",-3]]})");

  ValidateExpressions validation;
  // b is listed first here, yet a comes first in the text, since the map sorts its keys.
  validation.expression_alias = {{"b", "2"}, {"a", "1"}};
  validation.expression_schema = {{"a", "integer"}};
  validation.errors = {{"b", {"bad", 1, 4}}};
  EXPECT_EQ(Write(validation),
            R"({"expression_alias":{"a":"1","b":"2"},"expression_schema":{"a":"integer"},)"
            R"("errors":{"b":{"error_message":"bad","line":1,"column":4}}})");

  PerspectiveCommandView command;
  // Filters are read from arrays but written as empty objects, so a written ViewConfigInput does
  // not read back with its filters.
  command.config.filter = {{"x", "==", 1.0}};
  EXPECT_EQ(Write(command.config).find(R"("filter":[{}])") != std::string::npos, true);
}

}  // namespace
}  // namespace lm::ptdb
