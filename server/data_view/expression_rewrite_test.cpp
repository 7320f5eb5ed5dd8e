/*
 * The tests run ParseExpression on small inputs and compare alias, original text, rewritten text
 * and column list. Later cases check what expressions share within one call and how the length,
 * count and column bounds cut the output.
 */
#include "data_view/expression_rewrite.h"

#include <gtest/gtest.h>

namespace lm::ptdb {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

TEST(ExpressionRewriteTest, Rewrites) {
  struct Case {
    std::string input;
    std::string alias;
    std::string parsed;
  };
  // The cases start from separate calls, so numbering begins at COLUMN0 in each. A comment gives
  // the alias only when a line feed ends it: "//second" does, "//last line" does not. An unpaired
  // quote is left as it is.
  const std::vector<Case> cases = {
      {"1 + 2", "1 + 2", "1 + 2"},
      {"//Total\n\"price\" * \"qty\"", "Total", "//Total\nCOLUMN0 * COLUMN1"},
      {"\"a\" + \"a\"", "\"a\" + \"a\"", "COLUMN0 + COLUMN0"},
      {"\"x\" == true and false != trueValue or untrue", "\"x\" == true and false != trueValue or untrue",
       "COLUMN0 == True and False != trueValue or untrue"},
      {"'true'", "'true'", "intern('True')"},
      {"if(\"x\" == 'x', 1, 0)", "if(\"x\" == 'x', 1, 0)", "if(COLUMN0 == intern('x'), 1, 0)"},
      {"match(\"x\", 'a.*')", "match(\"x\", 'a.*')", "match(COLUMN0, 'a.*')"},
      {"bucket(\"x\", 'M')", "bucket(\"x\", 'M')", "bucket(COLUMN0, 'M')"},
      {"replace(\"x\", 'a', 'b')", "replace(\"x\", 'a', 'b')", "replace(COLUMN0, 'a', intern('b'))"},
      {"1\n//second\n2", "second", "1\n//second\n2"},
      {"1\n//last line", "1\n//last line", "1\n//last line"},
      {"\"unpaired", "\"unpaired", "\"unpaired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = ParseExpression({c.input});
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(std::get<0>(parsed[0]), c.alias);
    EXPECT_EQ(std::get<1>(parsed[0]), c.input);
    EXPECT_EQ(std::get<2>(parsed[0]), c.parsed);
  }
  EXPECT_TRUE(ParseExpression({}).empty());
}

TEST(ExpressionRewriteTest, IdentifiersAreSharedAcrossOneCall) {
  // The middle expression is dropped before its columns are read, so qty gets COLUMN1, and price
  // keeps COLUMN0 in the third.
  auto parsed = ParseExpression({"\"price\" * 2", "\"\" + 1", "\"qty\" + \"price\""});
  ASSERT_EQ(parsed.size(), 2u) << "an empty column name gives no entry";
  EXPECT_EQ(std::get<2>(parsed[0]), "COLUMN0 * 2");
  EXPECT_EQ(std::get<3>(parsed[0]), (Columns{{"COLUMN0", "price"}}));
  EXPECT_EQ(std::get<2>(parsed[1]), "COLUMN1 + COLUMN0");
  EXPECT_EQ(std::get<3>(parsed[1]), (Columns{{"COLUMN0", "price"}, {"COLUMN1", "qty"}}));

  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "\"c" + std::to_string(i) + "\" + ";
  eleven += "0";
  auto many = ParseExpression({eleven});
  const Columns& ids = std::get<3>(many.at(0));
  ASSERT_EQ(ids.size(), 11u);
  // Identifiers sort as text, so COLUMN10 comes before COLUMN2. Eleven columns are the fewest that
  // show this.
  EXPECT_EQ(ids[0].first, "COLUMN0");
  EXPECT_EQ(ids[1].first, "COLUMN1");
  EXPECT_EQ(ids[2].first, "COLUMN10");
  EXPECT_EQ(ids[3].first, "COLUMN2");
}

TEST(ExpressionRewriteTest, LongInputsAreCappedAndNeverRecurse) {
  // Deeply nested or very long texts are matched without recursion; beyond the cap they are
  // left out.
  const std::string nested = std::string(2000, '(') + "'x'" + std::string(2000, ')');
  // The nested text has 4003 characters and is accepted; the second is one over the cap. The "1"
  // after it shows that a skipped expression does not stop the call.
  auto parsed = ParseExpression({nested, std::string(kMaxExpressionLength + 1, 'a'), "1"});
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(std::get<2>(parsed[0]), std::string(2000, '(') + "intern('x')" + std::string(2000, ')'));
  EXPECT_EQ(std::get<2>(parsed[1]), "1");
  std::string quotes;
  // Stops at 4092 characters, which is 1023 literals and still within the cap.
  for (size_t i = 0; quotes.size() + 4 < kMaxExpressionLength; ++i) quotes += "'a' ";
  auto literal_heavy = ParseExpression({quotes});
  ASSERT_EQ(literal_heavy.size(), 1u);
  // "intern('a') " has 12 characters, so 24 cover the first two literals.
  EXPECT_EQ(std::get<2>(literal_heavy[0]).substr(0, 24), "intern('a') intern('a') ");
}

// Every entry carries the call's whole column list: 39 KB of one-column expressions once made
// 8 M pairs. Past the bounds expressions give no entry, so the output stays linear in the input.
TEST(ExpressionRewriteTest, OutputStaysLinearInTheInput) {
  std::vector<std::string> one_each;
  for (int i = 0; i < 4000; ++i) one_each.push_back("\"c" + std::to_string(i) + "\"");
  auto parsed = ParseExpression(one_each);
  // Both bounds are 256, and the count of accepted expressions ends the loop before a 257th column
  // is tried.
  ASSERT_EQ(parsed.size(), kMaxExpressionColumns);
  size_t pairs = 0;
  for (const auto& entry : parsed) pairs += std::get<3>(entry).size();
  // Entry i, counted from 0, carries i + 1 pairs, and 256 × 257 / 2 is 32896.
  EXPECT_EQ(pairs, kMaxExpressionColumns * (kMaxExpressionColumns + 1) / 2);
  EXPECT_EQ(std::get<2>(parsed.back()), "COLUMN" + std::to_string(kMaxExpressionColumns - 1));

  // One expression naming too many columns is left out whole and takes no identifier.
  std::string wide;
  // 257 distinct names in 1689 characters, so the column bound rejects this text and not the
  // length cap.
  for (size_t i = 0; i <= kMaxExpressionColumns; ++i) wide += "\"w" + std::to_string(i) + "\"+";
  auto skipped = ParseExpression({"\"a\"", wide, "\"b\""});
  ASSERT_EQ(skipped.size(), 2u);
  // "b" gets the number right after "a", so the rejected expression gave all of its numbers back.
  EXPECT_EQ(std::get<2>(skipped[1]), "COLUMN1");
  EXPECT_EQ(std::get<3>(skipped[1]), (Columns{{"COLUMN0", "a"}, {"COLUMN1", "b"}}));

  // Expressions past the count bound give no entry, even without columns.
  auto counted = ParseExpression(std::vector<std::string>(kMaxExpressions + 10, "1"));
  // The input has 266 copies; the last 10 are dropped.
  EXPECT_EQ(counted.size(), kMaxExpressions);
}

}  // namespace
}  // namespace lm::ptdb
