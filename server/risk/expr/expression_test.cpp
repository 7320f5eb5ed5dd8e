// The expression language: one table of texts and what they give (a value or a refusal
// with its diagnostic), plus the binding rules of the symbol tables.
#include "risk/expr/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lm::expr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ExpressionTest : public testing::Test {
 protected:
  // The tables keep the addresses of the members below, so a test that later assigns to volume_ or
  // instrument_ changes what a compiled expression reads. A failed ASSERT_TRUE here is fatal to
  // the set-up, and the test body then does not run against half-filled tables.
  void SetUp() override {
    // Registered in lower case and read as PI in the table of texts, while BUY is read as buy, so
    // lookups are shown to ignore case in both directions.
    ASSERT_TRUE(consts_.AddConstant("pi", 3.141592653589793));
    ASSERT_TRUE(consts_.AddConstant("BUY", 1));
    ASSERT_TRUE(vars_.AddVariable("x", &x_));
    ASSERT_TRUE(vars_.AddVariable("OrderVolume", &volume_));
    ASSERT_TRUE(vars_.AddVariable("nan_value", &nan_));
    ASSERT_TRUE(vars_.AddVariable("zero", &zero_));
    ASSERT_TRUE(vars_.AddStringVariable("OrderInstrumentID", &instrument_));
    // A later table's name is hidden by an earlier one's.
    ASSERT_TRUE(shadow_.AddVariable("x", &shadowed_));
    // Both names in shadow_ share one value, 100. That x gives 2 shows vars_ is asked first; that
    // only_later gives 100 shows the search goes on to the last table.
    ASSERT_TRUE(shadow_.AddVariable("only_later", &shadowed_));
  }

  // The order in the braces is the order of lookup: consts_, then vars_, then shadow_. Swapping
  // the last two would make x give 100.
  std::unique_ptr<Expression> Compile(const std::string& text, std::string* error) {
    return Expression::Compile(text, {&consts_, &vars_, &shadow_}, error);
  }

  // These must outlive the expressions compiled against them; the tests keep those in locals,
  // which die before the fixture does.
  double x_ = 2, volume_ = 10, nan_ = kNaN, zero_ = 0, shadowed_ = 100;
  std::string instrument_ = "rb2405";
  SymbolTable consts_, vars_, shadow_;
};

// One row of the table. With error null the text has to compile and give value; otherwise it has
// to be refused and value is not looked at. The word "expected" as error is a marker for any
// non-empty diagnostic, not a text to match.
struct Case {
  const char* text;
  double value;           // expected when error is null
  const char* error;      // expected diagnostic (exact) when not null
};

TEST_F(ExpressionTest, TableOfTextsAndWhatTheyGive) {
  // Rows worth tracing: 2 ^ 3 ^ 2 groups to the right, 2 ^ 9 = 512, where grouping to the left
  // would give 64; -2 ^ 2 is -(2 ^ 2) = -4, as ^ binds tighter than the sign; 1 < 2 < 3 compares
  // the 1 from 1 < 2 with 3. Positions count bytes from 1, so in x + foo(1) the name is at 5, and
  // a missing operand is reported one past the end, as for 'x >' at 4.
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
    // The rows all fail on the same few lines, so the text is attached to failure messages to tell
    // which one it was.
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
    // Fatal rather than EXPECT, since Value() through a null pointer would crash; the rows after a
    // wrongly refused one are then not run.
    ASSERT_TRUE(e) << error;
    EXPECT_TRUE(error.empty());
    const double v = e->Value();
    // NaN equals nothing, itself included, so an expected NaN needs its own test.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << v;
    } else {
      // Allows a few units in the last place, for results such as that of roundn(3.14159, 2), and
      // still holds for equal infinities.
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

// Compiles once, then changes only the bound members; each Value() has to see the change with no
// new Compile.
TEST_F(ExpressionTest, CompiledOnceFollowsTheBoundValues) {
  std::string error;
  auto e = Compile("OrderVolume >= 10 and OrderInstrumentID like 'rb*'", &error);
  ASSERT_TRUE(e) << error;
  EXPECT_EQ(e->Value(), 1);
  volume_ = 9;
  EXPECT_EQ(e->Value(), 0);
  // Volume is brought back over 10 so that the 0 below can only come from the like side.
  volume_ = 11;
  instrument_ = "cu2405";
  EXPECT_EQ(e->Value(), 0);
  // The table holds the address of the std::string, not of its characters, so a newly assigned
  // text is picked up.
  instrument_ = "rb2501";
  EXPECT_EQ(e->Value(), 1);
}

// Each limit is tried at its last allowed size and just beyond, where the diagnostic points at the
// first byte over.
TEST_F(ExpressionTest, CapsOnSizeTokensAndDepth) {
  std::string error;
  // A 1 and 4095 blanks: blanks count as bytes but not as tokens, or this text would break the
  // limit of 1024 tokens well within its size limit.
  std::string longest(kMaxExpressionBytes, ' ');
  longest[0] = '1';
  EXPECT_TRUE(Compile(longest, &error)) << error;
  EXPECT_FALSE(Compile(longest + " ", &error));
  EXPECT_EQ(error, "longer than 4096 bytes at position 4097");

  // -1 is two tokens and each +1 adds two: 2 + 511 * 2 = 1024. At one byte per token, the first
  // token over the limit sits at byte 1025. The value is -1 + 511 = 510. The chain also shows that
  // a long run of additions does not count as nesting.
  std::string tokens = "-1";
  for (int i = 0; i < 511; ++i) tokens += "+1";  // exactly 1024 tokens
  auto e = Compile(tokens, &error);
  ASSERT_TRUE(e) << error;
  EXPECT_EQ(e->Value(), 510);
  EXPECT_FALSE(Compile(tokens + "+1", &error));
  EXPECT_EQ(error, "more than 1024 tokens at position 1025");

  auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  EXPECT_TRUE(Compile(nested(kMaxExpressionDepth), &error)) << error;
  EXPECT_FALSE(Compile(nested(kMaxExpressionDepth + 1), &error));
  EXPECT_EQ(error, "nesting deeper than 64 at position 65");
  // Signs nest as parentheses do: 65 of them hit the same limit with no parenthesis in the text.
  EXPECT_FALSE(Compile(std::string(kMaxExpressionDepth + 1, '-') + "1", &error));
  EXPECT_EQ(error, "nesting deeper than 64 at position 65");
}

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
  // Words of the language are refused in mixed case too, and for texts as for numbers.
  EXPECT_FALSE(t.AddStringVariable("Like", &s));
  EXPECT_FALSE(t.AddConstant("true", 1));
  // The name is acceptable here; it is the missing value that is refused.
  EXPECT_FALSE(t.AddVariable("v", nullptr));
  ASSERT_NE(t.Find("ORDER_VOLUME1"), nullptr);
  // Lookup ignores case but name keeps the registered spelling, and the refused order_volume1 has
  // not replaced it.
  EXPECT_EQ(t.Find("ORDER_VOLUME1")->name, "Order_Volume1");
  EXPECT_EQ(t.Find("missing"), nullptr);
}

}  // namespace
}  // namespace lm::expr
