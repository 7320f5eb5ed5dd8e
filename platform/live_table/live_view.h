// Views of a live table: filtered, grouped, split, sorted and aggregated. A view always shows
// the table as of its last Process(); it recomputes on the first read after a change, so views
// nobody reads cost nothing. See live_table.h for the operators, aggregates and orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "live_table/computed_column.h"
#include "live_table/live_table.h"
#include "live_table/scalar.h"

namespace live_table {

struct Filter {
  std::string column;
  std::string op;
  std::vector<Scalar> terms;
};

// What a view shows. columns are the value columns in output order; aggregates name the
// aggregate of some of them (only the first name of each list is used); sorts are
// [column, order] pairs, most significant first; filter_op combines the filters ("and" or
// "or"). column_only marks a split view whose rows are the table's rows: it has no total row.
// expressions are computed columns (computed_column.h) that the view's columns, pivots,
// sorts and filters may name by alias. max_cells bounds the cells of a view: the aggregate
// cells of a grouped or split view (its rows times its value columns, every split value
// counted) plus its computed cells (the table's rows times its expressions); 0: no bound.
// Above it the view throws Error when created or (re)computed, before it makes any cell, and
// on every read after until the table shrinks.
struct ViewConfig {
  std::vector<std::string> row_pivots;
  std::vector<std::string> column_pivots;
  std::vector<std::pair<std::string, std::vector<std::string>>> aggregates;
  std::vector<std::string> columns;
  std::vector<Filter> filters;
  std::vector<std::vector<std::string>> sorts;
  std::string filter_op = "and";
  std::vector<ComputedColumnDef> expressions;
  bool column_only = false;
  size_t max_cells = 0;
};

// How a view lays out its rows: kUnit and kZero show table rows (kUnit for tables without
// index column and a bare configuration), kOne groups rows, kTwo also splits columns.
enum class ContextKind { kUnit, kZero, kOne, kTwo };
ContextKind ChooseContext(const Table& table, const ViewConfig& config);

class View {
 public:
  // Builds a view of the table and registers it for recomputation. Throws Error when the
  // configuration names a column the table lacks, an operator, aggregate or sort it cannot
  // apply, a filter term of the wrong kind, or an expression that does not compile.
  static std::shared_ptr<View> Create(std::shared_ptr<Table> table, ViewConfig config, std::string name);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  ContextKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const ViewConfig& config() const { return config_; }
  const std::shared_ptr<Table>& table() const { return table_; }
  // 0 for table-row views, 1 for grouped, 2 for split views.
  int Sides() const;
  bool IsColumnOnly() const { return config_.column_only; }
  // Whether rows carry their group values: grouped or split, and not column-only.
  bool HasRowPaths() const { return Sides() > 0 && !config_.column_only; }

  // Rows, the total row of a grouped view included.
  int32_t NumRows() const;
  // Value columns: for a split view one per split value combination and column.
  int32_t NumColumns() const;
  // The name of value column c: the split values followed by the column name.
  std::vector<Scalar> ColumnName(int32_t c) const;
  // "__ROW_PATH__" first when the view has row paths, then every ColumnName in order.
  std::vector<std::vector<Scalar>> ColumnPaths() const;
  // Group values of a row, outermost first; empty for the total row and for table-row views.
  // A column-only row's path is its key.
  std::vector<Scalar> RowPath(int32_t row) const;
  // The cell of value column c in a row (0 <= row < NumRows, 0 <= c < NumColumns).
  Scalar Cell(int32_t row, int32_t c) const;
  // The key of a row of a table-row view; kNone for other views.
  Scalar PrimaryKey(int32_t row) const;

  // Column name to type name ("integer", "float", ...) of each value column, aggregated.
  std::map<std::string, std::string> Schema() const;
  // Alias to type name of each computed column.
  std::map<std::string, std::string> ExpressionSchema() const;
  // Smallest and largest cell of the named value column over the rows below the total row,
  // kNone scalars when it has no value. Throws Error when the view has no such column.
  std::pair<Scalar, Scalar> MinMax(const std::string& column) const;

  // CSV of a window [start_row, end_row) x [start_col, end_col) of the view's columns, where
  // for a view with Sides() > 0 column 0 is the row path (elements joined by "|") and value
  // column c is column c + 1. A header line of column names, then one line per row; texts
  // are quoted when they hold a comma, quote or line break; nulls are empty. The window is
  // clamped to the view.
  std::string ToCsv(int32_t start_row, int32_t end_row, int32_t start_col, int32_t end_col) const;

  // Called by Table::Process(): the next read recomputes the view.
  void MarkDirty() { dirty_ = true; }

 private:
  struct Compiled;
  struct PathLink;
  struct Node {
    std::shared_ptr<const PathLink> path;  // null for the total row
    std::vector<Scalar> cells;
  };
  struct TreeNode;

  View(std::shared_ptr<Table> table, ViewConfig config, std::string name);
  // Recomputes the rows when the table changed since they were computed.
  void Refresh() const;
  void Recompute();
  std::vector<uint32_t> FilteredSlots() const;
  void ComputeRows(std::vector<uint32_t> slots);
  void ComputeTree(std::vector<uint32_t> slots);
  // The node of slots[begin, end), whose slots are sorted by the row pivots' ranks.
  TreeNode BuildNode(const std::vector<uint32_t>& slots, const std::vector<std::vector<uint32_t>>& ranks, size_t begin,
                     size_t end, size_t depth, std::shared_ptr<const PathLink> path) const;
  // Reorders the split combinations by the column sorts; by_split holds the slots grouped by
  // combination.
  void SortCombos(const std::vector<uint32_t>& by_split);
  std::vector<Scalar> NodeCells(const std::vector<uint32_t>& slots, size_t begin, size_t end) const;

  std::shared_ptr<Table> table_;
  ViewConfig config_;
  std::string name_;
  ContextKind kind_;
  std::unique_ptr<Compiled> compiled_;
  std::unique_ptr<ViewExpressions> expressions_;  // its columns live in the table while the view does
  std::vector<uint32_t> rows_;                  // table-row views: slots in view order
  std::vector<Node> nodes_;                     // grouped views: rows in view order
  std::vector<std::vector<Scalar>> combos_;     // split views: split value combinations
  std::vector<int32_t> combo_of_slot_;
  bool dirty_ = true;
};

}  // namespace live_table
