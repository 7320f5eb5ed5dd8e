// The expression language of risk rules and computed view columns: pure expressions over
// numbers, texts, booleans and dates, compiled once and evaluated many times against bound
// values.
//
// Low to high precedence:  ?:  |  or nor xor xnor |  and nand &  |  = == != <> < <= > >=
// in like ilike  |  + -  |  * / %  |  unary - + not  |  ^ (right)  |  (..), if(c, a, b),
// calls. Logic yields a boolean (1 or 0 as a number) and takes NaN as true; a comparison with
// NaN or a null yields false; division by 0 follows IEEE. Texts are single-quoted, with the
// escapes \' and \\ ; `in` tests for a substring, `like`/`ilike` match * and ? (ilike
// ignoring ASCII case). Statements, assignment, loops, vectors and user functions do not exist.
//
// Types are decided when compiling: float, integer, boolean, string, date and datetime. Number
// literals are floats; + - * % of integers (or of an integer and a whole literal) stay
// integers, and an overflow gives null; / and ^ give floats. Dates and datetimes are integers
// of milliseconds since the epoch (a date at 00:00 UTC) and compare and count as such. A
// function over a null gives null, except is_null and is_not_null.
//
// Functions: abs ceil floor round trunc frac sgn sqrt exp log log10 pow roundn equal nequal
// clamp inrange min max avg sum mul; concat (any values, as texts) upper lower length;
// bucket(number, size) (floor to a multiple of size) and bucket(date or datetime, 'unit') with
// the units 's' 'm' 'h' (a datetime) and 'D' 'W' (weeks from Monday) 'M' 'Y' (a date), in UTC;
// now() (a datetime) and today() (a date), read at evaluation; is_null is_not_null; integer
// float string (conversions: a text that does not read as the number gives null).
//
// Two dialects. A rule names values bound in symbol tables by bare, case-insensitive names,
// and its value is a number (texts only appear inside comparisons). A column expression names
// columns in double quotes ("price", matched exactly), may start lines with // comments, may
// give any type, and also takes if (c) a else b, with optional braces around branches and
// else if chains.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/symbol_table.h"

namespace lm::expr {

// Limits that bound the work of compiling and evaluating an outside text.
inline constexpr size_t kMaxExpressionBytes = 4096;
inline constexpr int kMaxExpressionDepth = 64;
inline constexpr size_t kMaxExpressionTokens = 1024;

// Why a text does not compile: the problem and its 1-based byte position in the text.
struct Diagnostic {
  std::string problem;
  size_t position = 0;
};

struct Node;

class Expression {
 public:
  // Compiles a rule against tables; a name resolves in the first table that holds it.
  // Null when the text does not compile, with "<problem> at position <n>" in error (when
  // given). The value is a number or a boolean.
  static std::unique_ptr<Expression> Compile(std::string_view text, const std::vector<const SymbolTable*>& tables,
                                             std::string* error);
  // Compiles a column expression against the columns it may name. Null when the text does
  // not compile, with the diagnostic in *error (when given).
  static std::unique_ptr<Expression> CompileColumn(std::string_view text, const ColumnTable& columns,
                                                   Diagnostic* error);
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // The type of every value of the expression.
  Type type() const;

  // Evaluations read the bound values and keep intermediate texts in the expression: one
  // evaluation at a time.

  // The value with the bound values as they are now, as a number: a float as it is, an
  // integer, date or datetime as a double (NaN for null), a boolean 1 or 0, a text NaN.
  double Value() const;
  // The value of an integer, boolean (1 or 0), date or datetime expression in *out; false
  // for null. Requires such a type.
  bool IntegerValue(int64_t* out) const;
  // The value of a string expression in *out; false for null. Requires type() kText.
  bool TextValue(std::string* out) const;

 private:
  explicit Expression(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

// Truth of a value: anything but 0, NaN included.
inline bool IsTrue(double v) { return v != 0; }

}  // namespace lm::expr
