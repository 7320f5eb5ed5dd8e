// The risk-rule expression language: pure expressions over numbers and texts, compiled
// once and evaluated many times against the symbol tables' current values.
//
// Low to high precedence:  ?:  |  or nor xor xnor |  and nand &  |  = == != <> < <= > >=
// in like ilike  |  + -  |  * / %  |  unary - + not  |  ^ (right)  |  (..), if(c, a, b),
// calls. Logic yields 1 or 0 and takes NaN as true; a comparison with NaN yields 0;
// division by 0 follows IEEE. Texts (single-quoted, \' and \\ escapes) appear only in
// comparisons: `in` tests for a substring, `like`/`ilike` match * and ? (ilike ignoring
// ASCII case). Statements, assignment, loops, vectors and user functions do not exist.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "risk/expr/symbol_table.h"

namespace lm::expr {

// Limits that bound the work of compiling and evaluating an outside text.
inline constexpr size_t kMaxExpressionBytes = 4096;
inline constexpr int kMaxExpressionDepth = 64;
inline constexpr size_t kMaxExpressionTokens = 1024;

struct Node;

class Expression {
 public:
  // Compiles text against tables; a name resolves in the first table that holds it.
  // Null when the text does not compile, with a diagnostic naming the problem and its
  // 1-based byte position in error (when given).
  static std::unique_ptr<Expression> Compile(std::string_view text, const std::vector<const SymbolTable*>& tables,
                                             std::string* error);
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // The value with the tables' current values.
  double Value() const;

 private:
  explicit Expression(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

// Truth of a value: anything but 0, NaN included.
inline bool IsTrue(double v) { return v != 0; }

}  // namespace lm::expr
