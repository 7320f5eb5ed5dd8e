// The expression language: one table of texts and what they give (a value or a refusal
// with its diagnostic), plus the binding rules of the symbol tables.
#include "expr/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lm::expr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Binds names in three tables that are searched in the order constants, variables, shadow. The
// variable tables hold addresses of the fixture's members, so a test changes an input by assigning
// to the member, without compiling again.
class ExpressionTest : public testing::Test {
 protected:
  void SetUp() override {
    // ASSERT rather than EXPECT: a name that failed to bind would turn later rows into undefined
    // symbol errors and hide the cause.
    ASSERT_TRUE(consts_.AddConstant("pi", 3.141592653589793));
    ASSERT_TRUE(consts_.AddConstant("BUY", 1));
    ASSERT_TRUE(vars_.AddVariable("x", &x_));
    ASSERT_TRUE(vars_.AddVariable("OrderVolume", &volume_));
    ASSERT_TRUE(vars_.AddVariable("nan_value", &nan_));
    ASSERT_TRUE(vars_.AddVariable("zero", &zero_));
    ASSERT_TRUE(vars_.AddStringVariable("OrderInstrumentID", &instrument_));
    // A later table's name is hidden by an earlier one's.
    ASSERT_TRUE(shadow_.AddVariable("x", &shadowed_));
    // Bound only in the last table, this name shows that the search goes on past the first two. It
    // gives 100, while x, which is in both vars_ and shadow_, gives 2 from vars_.
    ASSERT_TRUE(shadow_.AddVariable("only_later", &shadowed_));
  }

  std::unique_ptr<Expression> Compile(const std::string& text, std::string* error) {
    // The order of this list decides which table wins for a name held by more than one, so moving
    // shadow_ ahead of vars_ would turn x into 100.
    return Expression::Compile(text, {&consts_, &vars_, &shadow_}, error);
  }

  double x_ = 2, volume_ = 10, nan_ = kNaN, zero_ = 0, shadowed_ = 100;
  std::string instrument_ = "rb2405";
  SymbolTable consts_, vars_, shadow_;
};

// One row of the table: a row with a null error must compile and give value, and any other row
// must be refused, in which case value is ignored. The error text "expected" is a marker that
// accepts any diagnostic that is not empty.
struct Case {
  const char* text;
  double value;           // expected when error is null
  const char* error;      // expected diagnostic (exact) when not null
};

TEST_F(ExpressionTest, TableOfTextsAndWhatTheyGive) {
  // Positions count bytes from 1, so in "x + foo(1)" the name foo is at 5. A forbidden symbol is
  // reported ahead of a forbidden word before it: "var a := 1" names the assignment at 7, while
  // "var a" names 'var' at 1. Comparisons group to the left and yield numbers, so "1 < 2 < 3"
  // becomes 1 < 3. A backslash of the language is written twice here because C++ consumes one.
  const Case cases[] = {
      // literals and arithmetic
      {"12", 12, nullptr},
      {"1.5", 1.5, nullptr},
      {".5", 0.5, nullptr},
      {"1e-3", 0.001, nullptr},
      {"2.5E2", 250, nullptr},
      {"1 + 2 * 3", 7, nullptr},
      {"(1 + 2) * 3", 9, nullptr},
      {"7 % 4", 3, nullptr},
      {"2 ^ 3 ^ 2", 512, nullptr},
      {"-2 ^ 2", -4, nullptr},
      {"2 ^ -1", 0.5, nullptr},
      {"- - 3", 3, nullptr},
      {"+x", 2, nullptr},
      {"1 / 0", kInf, nullptr},
      {"-1 / 0", -kInf, nullptr},
      {"0 / 0", kNaN, nullptr},
      {"x / zero", kInf, nullptr},
      // names: case-insensitive, first table wins, constants
      {"X * 2", 4, nullptr},
      {"ORDERVOLUME", 10, nullptr},
      {"orderVolume >= 10", 1, nullptr},
      {"x", 2, nullptr},
      {"only_later", 100, nullptr},
      {"round(PI * 100)", 314, nullptr},
      {"buy", 1, nullptr},
      {"TRUE + false", 1, nullptr},
      // logic and truth of NaN
      {"1 and 0", 0, nullptr},
      {"2 AND 3", 1, nullptr},
      {"0 or 0", 0, nullptr},
      {"0 | 5", 1, nullptr},
      {"1 & 1", 1, nullptr},
      {"1 nand 1", 0, nullptr},
      {"0 nor 0", 1, nullptr},
      {"1 xor 1", 0, nullptr},
      {"1 xor 0", 1, nullptr},
      {"0 xnor 0", 1, nullptr},
      {"not 0", 1, nullptr},
      {"NOT 3", 0, nullptr},
      {"nan_value and 1", 1, nullptr},
      {"not nan_value", 0, nullptr},
      {"nan_value", kNaN, nullptr},
      {"nan_value ? 7 : 8", 7, nullptr},
      {"1 or 0 and 0", 1, nullptr},  // and binds tighter than or
      {"0 and 1 or 1", 1, nullptr},
      {"not 1 = 0", 1, nullptr},  // not binds tighter: (not 1) = 0
      // comparisons, NaN comparisons 0
      {"1 = 1", 1, nullptr},
      {"1 == 2", 0, nullptr},
      {"1 != 2", 1, nullptr},
      {"1 <> 1", 0, nullptr},
      {"nan_value = nan_value", 0, nullptr},
      {"nan_value != 1", 0, nullptr},
      {"nan_value <> nan_value", 0, nullptr},
      {"nan_value < 1", 0, nullptr},
      {"nan_value >= 1", 0, nullptr},
      {"1 < 2 < 3", 1, nullptr},
      {"x + 1 > 2 and x < 3", 1, nullptr},
      // ternary and if
      {"x > 1 ? 10 : 20", 10, nullptr},
      {"0 ? 1 : 0 ? 2 : 3", 3, nullptr},
      {"if(x > 5, 1, 2)", 2, nullptr},
      {"IF(1, 1, 2) + 1", 2, nullptr},
      // texts: case-sensitive except ilike; in is a substring test
      {"OrderInstrumentID = 'rb2405'", 1, nullptr},
      {"OrderInstrumentID == 'RB2405'", 0, nullptr},
      {"orderinstrumentid != 'cu'", 1, nullptr},
      {"'rb' in OrderInstrumentID", 1, nullptr},
      {"'RB' in OrderInstrumentID", 0, nullptr},
      {"'' in OrderInstrumentID", 1, nullptr},
      {"OrderInstrumentID like 'rb*'", 1, nullptr},
      {"OrderInstrumentID like 'rb??05'", 1, nullptr},
      {"OrderInstrumentID like 'rb?05'", 0, nullptr},
      {"OrderInstrumentID like 'RB*'", 0, nullptr},
      {"OrderInstrumentID ilike 'RB*'", 1, nullptr},
      {"OrderInstrumentID ilike '*4?5'", 1, nullptr},
      {"'a\\'b' = 'a''b'", 0, "expected"},  // two adjacent texts
      {"'it\\'s' like 'it?s'", 1, nullptr},
      {"'a\\\\b' like 'a?b'", 1, nullptr},
      {"'abc' < 'abd'", 1, nullptr},
      // functions
      {"abs(-3)", 3, nullptr},
      {"min(3, 1, 2)", 1, nullptr},
      {"max(3, 1, 2)", 3, nullptr},
      {"avg(1, 2, 3, 6)", 3, nullptr},
      {"sum(1, 2, 3)", 6, nullptr},
      {"mul(2, 3, 4)", 24, nullptr},
      {"ceil(1.2)", 2, nullptr},
      {"floor(-1.2)", -2, nullptr},
      {"round(2.5)", 3, nullptr},
      {"round(-2.5)", -3, nullptr},
      {"roundn(3.14159, 2)", 3.14, nullptr},
      {"trunc(-1.7)", -1, nullptr},
      {"frac(1.25)", 0.25, nullptr},
      {"sgn(-4) + sgn(0) + sgn(9)", 0, nullptr},
      {"sqrt(16)", 4, nullptr},
      {"exp(0)", 1, nullptr},
      {"log(1)", 0, nullptr},
      {"log10(1000)", 3, nullptr},
      {"clamp(1, 5, 3)", 3, nullptr},
      {"clamp(1, -5, 3)", 1, nullptr},
      {"inrange(1, 2, 3)", 1, nullptr},
      {"inrange(1, 4, 3)", 0, nullptr},
      {"equal(0.1 + 0.2, 0.3)", 1, nullptr},
      {"nequal(1, 1.1)", 1, nullptr},
      {"ABS(x - 5)", 3, nullptr},
      // refusals
      {"", 0, "empty expression at position 1"},
      {"   ", 0, "empty expression at position 1"},
      {"y > 1", 0, "undefined symbol: y at position 1"},
      {"x + foo(1)", 0, "undefined symbol: foo at position 5"},
      {"x := 1", 0, "assignment is not allowed at position 3"},
      {"x += 1", 0, "assignment is not allowed at position 3"},
      {"var a", 0, "'var' is not allowed here at position 1"},
      {"for (x, x) 1", 0, "'for' is not allowed here at position 1"},
      {"while (1) 1", 0, "'while' is not allowed here at position 1"},
      {"repeat 1 until 1", 0, "'repeat' is not allowed here at position 1"},
      {"switch (x)", 0, "'switch' is not allowed here at position 1"},
      {"break", 0, "'break' is not allowed here at position 1"},
      {"continue", 0, "'continue' is not allowed here at position 1"},
      {"return [1]", 0, "vectors and indexing are not allowed at position 8"},
      {"swap(x, x)", 0, "'swap' is not allowed here at position 1"},
      {"x <=> x", 0, "swap is not allowed at position 3"},
      {"var a := 1", 0, "assignment is not allowed at position 7"},
      {"1; 2", 0, "statement lists are not allowed at position 2"},
      {"{1}", 0, "blocks are not allowed at position 1"},
      {"~{1}", 0, "blocks are not allowed at position 1"},
      {"x[0]", 0, "vectors and indexing are not allowed at position 2"},
      {"OrderInstrumentID[0:1] = 'r'", 0, "vectors and indexing are not allowed at position 18"},
      {"'abc'[0:1] = 'a'", 0, "text ranges are not allowed at position 6"},
      {"OrderInstrumentID + 'x' = 'a'", 0, "text used where a number is needed at position 1"},
      {"'a' + 'b'", 0, "text used where a number is needed at position 1"},
      {"2x", 0, "a number directly followed by 'x' (implicit multiplication) at position 2"},
      {"3pi", 0, "a number directly followed by 'p' (implicit multiplication) at position 2"},
      {"1.2.3", 0, "a number directly followed by '.' (implicit multiplication) at position 4"},
      {"1e", 0, "malformed number at position 1"},
      {"x = 'rb'", 0, "a number compared with a text at position 3"},
      {"1 in 2", 0, "'in' needs texts on both sides at position 3"},
      {"OrderInstrumentID", 0, "the expression gives a text, not a number at position 1"},
      {"not OrderInstrumentID", 0, "text used where a number is needed at position 5"},
      {"'abc", 0, "unterminated text at position 1"},
      {"'a\\nb' = 'a'", 0, "invalid escape in text at position 3"},
      {"x >", 0, "unexpected end of expression at position 4"},
      {"x x", 0, "unexpected 'x' at position 3"},
      {"(1 + 2", 0, "expected ')' but found end of expression at position 7"},
      {"x(1)", 0, "'x' is not a function at position 2"},
      {"abs", 0, "'abs' needs its arguments in parentheses at position 4"},
      {"abs(1, 2)", 0, "abs takes 1 argument at position 1"},
      {"min()", 0, "min takes at least 1 arguments at position 1"},
      {"if(1, 2)", 0, "if takes 3 arguments at position 1"},
      {"x # comment", 0, "unexpected character '#' at position 3"},
      {"x ! 1", 0, "unexpected character '!' at position 3"},
      {"x \xe4\xb8\x80", 0, "unexpected byte 228 at position 3"},
      {"1 ? 'a' : 'b'", 0, "text used where a number is needed at position 5"},
  };
  for (const Case& c : cases) {
    // Adds the text of the row to each failure message, since the assertions below are shared by
    // the whole table.
    SCOPED_TRACE(c.text);
    std::string error;
    auto e = Compile(c.text, &error);
    if (c.error) {
      EXPECT_FALSE(e);
      if (std::string(c.error) == "expected") {
        EXPECT_FALSE(error.empty());
      } else {
        EXPECT_EQ(error, c.error);
      }
      continue;
    }
    // Stops the test on a text that should compile but does not, because the next lines
    // dereference e.
    ASSERT_TRUE(e) << error;
    EXPECT_TRUE(error.empty());
    const double v = e->Value();
    // NaN is unequal to itself, so a NaN row needs its own check. EXPECT_DOUBLE_EQ allows 4 units
    // in the last place, which absorbs rounding in rows such as roundn(3.14159, 2), and it also
    // matches equal infinities.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << v;
    } else {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

// Compiles once and then changes one input at a time, so that each side of the and makes the
// result false in turn: first the volume of 9, then the instrument cu2405 while the volume of 11
// passes.
TEST_F(ExpressionTest, CompiledOnceFollowsTheBoundValues) {
  std::string error;
  auto e = Compile("OrderVolume >= 10 and OrderInstrumentID like 'rb*'", &error);
  ASSERT_TRUE(e) << error;
  EXPECT_EQ(e->Value(), 1);
  volume_ = 9;
  EXPECT_EQ(e->Value(), 0);
  volume_ = 11;
  instrument_ = "cu2405";
  EXPECT_EQ(e->Value(), 0);
  // Assigning replaces the characters inside the same std::string object. The table holds the
  // address of that object, so the binding survives even if its buffer moves.
  instrument_ = "rb2501";
  EXPECT_EQ(e->Value(), 1);
}

TEST_F(ExpressionTest, CapsOnSizeTokensAndDepth) {
  std::string error;
  // A 1 followed by 4095 spaces reaches the byte limit exactly while staying far below the token
  // limit, so only the size check is exercised. One more space is refused, at the first byte past
  // the limit, 4097.
  std::string longest(kMaxExpressionBytes, ' ');
  longest[0] = '1';
  EXPECT_TRUE(Compile(longest, &error)) << error;
  EXPECT_FALSE(Compile(longest + " ", &error));
  EXPECT_EQ(error, "longer than 4096 bytes at position 4097");

  // The start "-1" is 2 tokens and each "+1" adds 2, so 2 + 511 * 2 = 1024. The value is -1 + 511
  // = 510. Each token is one byte long, which is why token 1025 is reported at position 1025. The
  // chain also shows that a long flat sum does not count as nesting.
  std::string tokens = "-1";
  for (int i = 0; i < 511; ++i) tokens += "+1";  // exactly 1024 tokens
  auto e = Compile(tokens, &error);
  ASSERT_TRUE(e) << error;
  EXPECT_EQ(e->Value(), 510);
  EXPECT_FALSE(Compile(tokens + "+1", &error));
  EXPECT_EQ(error, "more than 1024 tokens at position 1025");

  // With 65 pairs the text has 131 tokens, well below the token cap, so the refusal comes from
  // depth alone. It points at the 65th opening parenthesis.
  auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  EXPECT_TRUE(Compile(nested(kMaxExpressionDepth), &error)) << error;
  EXPECT_FALSE(Compile(nested(kMaxExpressionDepth + 1), &error));
  EXPECT_EQ(error, "nesting deeper than 64 at position 65");
  // Unary operators count toward the depth as well: 65 minus signs are refused without any
  // parenthesis in the text.
  EXPECT_FALSE(Compile(std::string(kMaxExpressionDepth + 1, '-') + "1", &error));
  EXPECT_EQ(error, "nesting deeper than 64 at position 65");
}

// Column expressions: one row of typed cells, and per text its type and rendered value (or
// the diagnostic and its position).
class ColumnExpressionTest : public testing::Test {
 protected:
  void SetUp() override {
    // A float cell needs only its number, because NaN is its null. Integer, boolean, date and
    // datetime cells also need valid set, and a text cell needs its pointer.
    price_.number = 2.5;
    volume_.integer = 4;
    volume_.valid = true;
    // The cell points at name_text_ instead of holding the characters, so a test changes the
    // column by assigning to that string.
    name_.text = &name_text_;
    flag_.integer = 1;
    flag_.valid = true;
    time_.integer = 1710510330250;  // 2024-03-15 13:45:30.250 UTC
    time_.valid = true;
    date_.integer = 1710460800000;  // 2024-03-15
    date_.valid = true;
    nan_.number = kNaN;
    // The largest int64_t makes "big" + 1 overflow into null, while "big" + 1.0 is computed as a
    // float and gives 2^63.
    big_.integer = std::numeric_limits<int64_t>::max();
    big_.valid = true;
    ASSERT_TRUE(columns_.Add("price", Type::kFloat, &price_));
    ASSERT_TRUE(columns_.Add("volume", Type::kInteger, &volume_));
    ASSERT_TRUE(columns_.Add("user name", Type::kText, &name_));
    ASSERT_TRUE(columns_.Add("flag", Type::kBool, &flag_));
    ASSERT_TRUE(columns_.Add("t", Type::kDateTime, &time_));
    ASSERT_TRUE(columns_.Add("d", Type::kDate, &date_));
    // This cell and "no text" stay default-constructed and serve as the null integer and the null
    // text.
    ASSERT_TRUE(columns_.Add("no volume", Type::kInteger, &null_int_));
    ASSERT_TRUE(columns_.Add("no text", Type::kText, &null_text_));
    ASSERT_TRUE(columns_.Add("nan", Type::kFloat, &nan_));
    ASSERT_TRUE(columns_.Add("big", Type::kInteger, &big_));
    // A repeated name is refused even with another type, so "price" stays the float column bound
    // above. An empty name is refused too.
    EXPECT_FALSE(columns_.Add("price", Type::kInteger, &volume_));
    EXPECT_FALSE(columns_.Add("", Type::kInteger, &volume_));
  }

  // The value as text: floats shortest, integers, dates and datetimes as integers, "null".
  static std::string Render(const Expression& e) {
    std::string text;
    // The accessor follows the type: IntegerValue requires an integer, boolean, date or datetime
    // expression, and TextValue a string one. The default branch covers integer, date and
    // datetime.
    switch (e.type()) {
      case Type::kFloat: {
        const double v = e.Value();
        if (std::isnan(v)) return "null";
        // std::to_string prints six decimals, so 10 arrives as "10.000000". Stripping zeros stops
        // at the point and leaves "10.", and the next step removes the point. The zero of 10
        // itself is never reached. An expected value with more than six decimals would not compare
        // as written.
        text = std::to_string(v);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
      }
      case Type::kText:
        // TextValue runs before either branch of the conditional, so text is already filled when
        // the quotes are added. The quotes tell a text 'null' from a null value.
        return e.TextValue(&text) ? "'" + text + "'" : "null";
      case Type::kBool: {
        int64_t v;
        return e.IntegerValue(&v) ? (v != 0 ? "true" : "false") : "null";
      }
      default: {
        int64_t v;
        return e.IntegerValue(&v) ? std::to_string(v) : "null";
      }
    }
  }

  // The cells are members because columns_ receives their addresses: they must stay in place while
  // an expression compiled against the table is evaluated.
  Datum price_, volume_, name_, flag_, time_, date_, null_int_, null_text_, nan_, big_;
  std::string name_text_ = "rb2405";
  ColumnTable columns_;
};

TEST_F(ColumnExpressionTest, TypesAndValues) {
  struct Row {
    const char* text;
    const char* type;  // type name, or the diagnostic when position is not 0
    const char* value;
    // Positions start at 1, so the default 0 is free to mean that the text compiles. Rows with a
    // value can leave the field out.
    size_t position = 0;
  };
  // The time rows can be checked by hand. From "d" to "t" is 13:45:30.250, or 46800000 + 2700000 +
  // 30250 = 49530250 ms. 2024-03-15 is a Friday, so its week starts four days earlier:
  // 1710460800000 - 4 * 86400000 = 1710115200000. Number buckets floor toward negative infinity,
  // so -4 with size 3 gives -6 and not -3. An else missing at the end is reported one past the
  // last byte, at 14 for a text of 13 bytes.
  const Row rows[] = {
      // arithmetic keeps integers while it can
      {"\"price\" * \"volume\"", "float", "10"},
      {"\"volume\" * 2 + 1", "integer", "9"},
      {"\"volume\" / 8", "float", "0.5"},
      {"\"volume\" % 3", "integer", "1"},
      {"-\"volume\"", "integer", "-4"},
      {"\"volume\" * 1.5", "float", "6"},
      {"\"big\" + 1", "integer", "null"},  // overflow
      {"\"big\" + 1.0", "float", "9223372036854775808"},
      {"pow(\"volume\", 2)", "float", "16"},
      {"sqrt(\"volume\")", "float", "2"},
      {"abs(-\"volume\")", "integer", "4"},
      {"floor(\"price\")", "float", "2"},
      {"ceil(\"price\")", "float", "3"},
      {"round(\"price\")", "float", "3"},
      {"min(\"volume\", 3)", "integer", "3"},
      {"max(\"volume\", \"price\")", "float", "4"},
      // comparisons and logic are booleans; a null compares false
      {"\"price\" > 2", "boolean", "true"},
      {"\"volume\" == 4 and not \"flag\"", "boolean", "false"},
      {"\"no volume\" == 0", "boolean", "false"},
      {"\"no volume\" != 0", "boolean", "false"},
      {"\"nan\" < 1", "boolean", "false"},
      {"is_null(\"no volume\")", "boolean", "true"},
      {"is_null(\"nan\")", "boolean", "true"},
      {"is_not_null(\"user name\")", "boolean", "true"},
      // nulls and NaN propagate
      {"\"no volume\" + 1", "integer", "null"},
      {"\"nan\" * 2", "float", "null"},
      {"0 / 0", "float", "null"},
      {"upper(\"no text\")", "string", "null"},
      {"concat(\"user name\", '-', \"no volume\")", "string", "null"},
      // if in its three spellings; branches meet in a common type
      {"if(\"price\" > 2, 'high', 'low')", "string", "'high'"},
      {"\"flag\" ? \"volume\" : 0", "integer", "4"},
      {"if (\"price\" > 3) { 1 } else if (\"price\" > 2) { \"volume\" } else { 0 }", "integer", "4"},
      {"if (\"price\" > 3) 1; else 0.5;", "float", "0.5"},
      {"//Big\nif(\"volume\" > 3, \"volume\", 1.5)", "float", "4"},
      // texts
      {"concat(\"user name\", '/', \"volume\", '/', \"flag\")", "string", "'rb2405/4/true'"},
      {"upper(\"user name\")", "string", "'RB2405'"},
      {"lower('AbC')", "string", "'abc'"},
      {"length(\"user name\")", "integer", "6"},
      {"\"user name\" like 'rb*'", "boolean", "true"},
      {"string(\"d\")", "string", "'2024-03-15'"},
      {"string(\"t\")", "string", "'2024-03-15 13:45:30.250'"},
      {"integer('12')", "integer", "12"},
      {"integer('12x')", "integer", "null"},
      {"float(\"volume\")", "float", "4"},
      {"integer(\"price\")", "integer", "2"},
      // buckets of numbers and times (UTC; weeks from Monday)
      {"bucket(\"price\", 2)", "float", "2"},
      {"bucket(\"volume\", 3)", "integer", "3"},
      {"bucket(-\"volume\", 3)", "integer", "-6"},
      {"bucket(\"t\", 's')", "datetime", "1710510330000"},
      {"bucket(\"t\", 'm')", "datetime", "1710510300000"},
      {"bucket(\"t\", 'h')", "datetime", "1710507600000"},
      {"bucket(\"t\", 'D')", "date", "1710460800000"},
      {"bucket(\"t\", 'W')", "date", "1710115200000"},
      {"bucket(\"d\", 'M')", "date", "1709251200000"},
      {"bucket(\"t\", 'Y')", "date", "1704067200000"},
      {"\"t\" > \"d\"", "boolean", "true"},
      {"\"t\" - \"d\"", "integer", "49530250"},
      {"today() <= now()", "boolean", "true"},
      // refusals name the problem and its byte position
      {"\"missing\" + 1", "unknown column \"missing\"", "", 1},
      {"price * 2", "unknown name price (columns are written in double quotes)", "", 1},
      {"1 + hour_of_day(\"t\")", "unknown function: hour_of_day", "", 5},
      {"if(\"flag\", 'a', 1)", "the branches give a text and a float", "", 12},
      {"upper(\"volume\")", "upper takes a text", "", 7},
      {"bucket(\"t\", 'q')", "bucket unit must be one of 's', 'm', 'h', 'D', 'W', 'M', 'Y'", "", 13},
      {"bucket(\"price\", 'D')", "bucket by a unit takes a date or a datetime", "", 8},
      {"if (\"flag\") 1", "if (condition) needs an else", "", 14},
      {"\"\" + 1", "empty column name", "", 1},
      {"//only a comment\n", "empty expression", "", 1},
      {"\"user name\" + 1", "text used where a number is needed", "", 1},
      {"1;2", "unexpected number", "", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Diagnostic error;
    auto e = Expression::CompileColumn(row.text, columns_, &error);
    // In a refusal row the type field holds the expected problem and value is unused. The row ends
    // here, since there is no expression to evaluate.
    if (row.position != 0) {
      EXPECT_FALSE(e);
      EXPECT_EQ(error.problem, row.type);
      EXPECT_EQ(error.position, row.position);
      continue;
    }
    ASSERT_TRUE(e) << error.problem << " at " << error.position;
    // Compares the characters of the two C strings; EXPECT_EQ would compare their addresses. The
    // type is checked apart from the value because an integer 4 and a float 4 render alike.
    EXPECT_STREQ(TypeName(e->type()), row.type);
    EXPECT_EQ(Render(*e), row.value);
  }
}

// Passes nullptr for the diagnostic, which the caller may leave out. The cells then change between
// evaluations of the one compiled expression.
TEST_F(ColumnExpressionTest, CompiledOnceFollowsTheCells) {
  auto e = Expression::CompileColumn("concat(upper(\"user name\"), ':', \"volume\" * 10)", columns_, nullptr);
  ASSERT_TRUE(e);
  std::string text;
  ASSERT_TRUE(e->TextValue(&text));
  EXPECT_EQ(text, "RB2405:40");
  name_text_ = "cu";
  // Only the flag changes and the integer stays 4, so nullness comes from valid alone. The null
  // passes through the product into concat, and the whole text becomes null although the name is
  // present.
  volume_.valid = false;
  EXPECT_FALSE(e->TextValue(&text));
  volume_.valid = true;
  // With the cell valid again the same expression recovers: 7 * 10 gives 70, and the new name
  // gives CU.
  volume_.integer = 7;
  ASSERT_TRUE(e->TextValue(&text));
  EXPECT_EQ(text, "CU:70");
}

// A name must start with a letter and go on with letters, digits or underscores, must not repeat
// one already held in another case, and must not be a function, operator or literal word of the
// language, again in any case. Otherwise a rule could not refer to it.
TEST(SymbolTableTest, RefusesNamesThatCannotBeReferenced) {
  SymbolTable t;
  double v = 0;
  std::string s;
  EXPECT_TRUE(t.AddVariable("Order_Volume1", &v));
  EXPECT_FALSE(t.AddVariable("order_volume1", &v));  // same name in another case
  EXPECT_FALSE(t.AddVariable("1abc", &v));
  EXPECT_FALSE(t.AddVariable("_abc", &v));
  EXPECT_FALSE(t.AddVariable("a-b", &v));
  EXPECT_FALSE(t.AddVariable("", &v));
  EXPECT_FALSE(t.AddVariable("abs", &v));
  EXPECT_FALSE(t.AddStringVariable("Like", &s));
  EXPECT_FALSE(t.AddConstant("true", 1));
  // The name is acceptable here, so the refusal comes from the null address alone.
  EXPECT_FALSE(t.AddVariable("v", nullptr));
  ASSERT_NE(t.Find("ORDER_VOLUME1"), nullptr);
  // Lookup ignores case, but the entry keeps the spelling it was added with. The refused attempt
  // with order_volume1 has not replaced it.
  EXPECT_EQ(t.Find("ORDER_VOLUME1")->name, "Order_Volume1");
  EXPECT_EQ(t.Find("missing"), nullptr);
}

}  // namespace
}  // namespace lm::expr
