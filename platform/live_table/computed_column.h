// Computed columns: a view's expressions over the columns of a row (platform/expr, column
// dialect: columns named in double quotes). Each is compiled once, its type decided then, and
// kept by the table as a column of its own that it evaluates for every row a batch writes,
// so grouping, sorting, filtering and aggregates read it like any column. Datetimes are
// milliseconds since the epoch, as the browser viewer reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "live_table/scalar.h"

namespace lm::expr {
class Expression;
struct Datum;
}  // namespace lm::expr

namespace live_table {

class Column;
class Table;

// One computed column of a view configuration: its name, the text that is compiled, and the
// viewer's rewritten text with its column identifiers, kept to be reported back.
struct ComputedColumnDef {
  std::string alias;
  std::string expression;
  std::string parsed_expression;
  std::vector<std::pair<std::string, std::string>> column_ids;
};

// The outcome of compiling one expression: its type, or why it does not compile with the
// 0-based line and column of the place in its text.
struct ExpressionCheck {
  Type type = Type::kNone;
  std::string error;
  int64_t line = 0;
  int64_t column = 0;
};

// A computed column of a table: its position among the table's columns and its type.
struct ComputedRef {
  size_t position = 0;
  Type type = Type::kNone;
};

// An expression compiled against a table's columns and evaluated row by row.
class ComputedColumn {
 public:
  // Compiles text. It may name the table's columns and the computed columns in earlier (by
  // alias). Null with *check holding the problem when it does not compile; else *check holds
  // the type.
  static std::unique_ptr<ComputedColumn> Compile(const Table& table, const std::string& text,
                                                 const std::map<std::string, ComputedRef>& earlier,
                                                 ExpressionCheck* check);
  ~ComputedColumn();
  ComputedColumn(const ComputedColumn&) = delete;
  ComputedColumn& operator=(const ComputedColumn&) = delete;

  Type type() const { return type_; }
  // Writes the values for the rows in slots[0, count) into out (a column of type()), reading
  // the rows' cells from columns (the table's columns by position).
  void Evaluate(const std::vector<Column>& columns, const uint32_t* slots, size_t count, Column* out) const;

 private:
  struct Input {
    size_t column;
    Type type;
    lm::expr::Datum* datum;  // in datums_
  };
  ComputedColumn();

  Type type_ = Type::kNone;
  std::vector<Input> inputs_;
  std::vector<lm::expr::Datum> datums_;  // never resized after compiling: expressions point into it
  std::unique_ptr<lm::expr::Expression> expression_;
};

// The computed columns of one view, kept by the table while this object lives.
class ViewExpressions {
 public:
  // Compiles the definitions in order (a later one may name an earlier alias) and adds them to the
  // table. Throws Error, adding nothing, for an empty, repeated or table column's alias, an
  // expression that does not compile, or max_cells (0: no bound) below the table's rows times
  // the number of definitions.
  ViewExpressions(std::shared_ptr<Table> table, const std::vector<ComputedColumnDef>& defs, size_t max_cells);
  ~ViewExpressions();
  ViewExpressions(const ViewExpressions&) = delete;
  ViewExpressions& operator=(const ViewExpressions&) = delete;

  // Column position in the table of an alias, -1 when it is not one.
  int Find(const std::string& alias) const;
  // Alias to type name.
  std::map<std::string, std::string> Schema() const;
  // Cells the columns hold: the table's rows times the expressions.
  size_t Cells() const;

 private:
  void RemoveAll();

  std::shared_ptr<Table> table_;
  std::map<std::string, ComputedRef> columns_;
};

// Each definition checked in order as a view would compile it (later ones see the aliases of the
// earlier good ones), without changing the table: the type or the problem per definition.
std::vector<ExpressionCheck> CheckExpressions(const Table& table, const std::vector<ComputedColumnDef>& defs);

}  // namespace live_table
