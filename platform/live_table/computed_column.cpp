/*
 * Compiles a view's expressions against a table's columns and evaluates them over rows. Compile
 * ties each usable column name to a Datum, and the expression reads its inputs through those
 * datums. Evaluate loads one row's cells into them, asks the expression for its value and stores
 * it before going on to the next row. The datums are scratch space shared by all calls, so two
 * Evaluate calls on one ComputedColumn must not overlap, although the method is const.
 * ViewExpressions adds the compiled columns to the table and removes them again, while
 * CheckExpressions only compiles.
 */
#include "live_table/computed_column.h"

#include <cmath>
#include <limits>

#include "expr/expression.h"
#include "live_table/live_table.h"

namespace live_table {

namespace {

using lm::expr::Datum;
using ExprType = lm::expr::Type;

// False means the type has no counterpart in expressions; Compile then leaves the column out, so
// its name is unknown to the text.
bool ToExprType(Type type, ExprType* out) {
  switch (type) {
    case Type::kInt64:
    case Type::kInt32: *out = ExprType::kInteger; return true;
    case Type::kFloat64: *out = ExprType::kFloat; return true;
    case Type::kString: *out = ExprType::kText; return true;
    case Type::kBool: *out = ExprType::kBool; return true;
    case Type::kTime: *out = ExprType::kDateTime; return true;
    case Type::kDate: *out = ExprType::kDate; return true;
    case Type::kNone: break;
  }
  return false;
}

// Not an exact inverse of ToExprType: an integer result is kInt64 even when its inputs were
// kInt32.
Type FromExprType(ExprType type) {
  switch (type) {
    case ExprType::kFloat: return Type::kFloat64;
    case ExprType::kInteger: return Type::kInt64;
    case ExprType::kBool: return Type::kBool;
    case ExprType::kText: return Type::kString;
    case ExprType::kDate: return Type::kDate;
    case ExprType::kDateTime: return Type::kTime;
  }
  return Type::kNone;
}

// The 0-based line and column of a 1-based byte position in text.
void LineAndColumn(const std::string& text, size_t position, ExpressionCheck* check) {
  const size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  size_t line_start = 0;
  check->line = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++check->line;
      line_start = i + 1;
    }
  }
  // Counts bytes, so a multi-byte character before the place advances the column by more than one.
  check->column = static_cast<int64_t>(at - line_start);
}

void Fail(ExpressionCheck* check, std::string problem) {
  check->type = Type::kNone;
  check->error = std::move(problem);
  check->line = 0;
  check->column = 0;
}

// Why an alias cannot name a new column of the view, or "".
std::string AliasProblem(const Table& table, const std::string& alias,
                         const std::map<std::string, ComputedRef>& earlier) {
  if (alias.empty()) return "the expression has no name";
  if (earlier.count(alias) != 0) return "another expression is named \"" + alias + "\"";
  // The two key names are refused even when the table's schema does not list them.
  if (table.ColumnIndex(alias) >= 0 || alias == kKeyColumn || alias == kPkeyColumn) {
    return "\"" + alias + "\" names a column of the table";
  }
  return std::string();
}

}  // namespace

ComputedColumn::ComputedColumn() = default;
ComputedColumn::~ComputedColumn() = default;

std::unique_ptr<ComputedColumn> ComputedColumn::Compile(const Table& table, const std::string& text,
                                                        const std::map<std::string, ComputedRef>& earlier,
                                                        ExpressionCheck* check) {
  std::unique_ptr<ComputedColumn> computed(new ComputedColumn());
  lm::expr::ColumnTable names;
  std::vector<std::string> bound;  // by input
  // Sized for every candidate name before any address is taken, since a later resize would leave
  // the pointers in names and inputs_ dangling. With 2 earlier aliases and 5 table columns there
  // are 7 datums.
  computed->datums_.resize(earlier.size() + table.schema().size());
  auto bind = [&](const std::string& name, size_t position, Type column_type) {
    ExprType type;
    if (!ToExprType(column_type, &type)) return;
    Datum* datum = &computed->datums_[computed->inputs_.size()];
    computed->inputs_.push_back({position, column_type, datum});
    if (names.Add(name, type, datum)) {
      bound.push_back(name);
    } else {
      // Undoing the push keeps inputs_ and bound in step, index for index, which the filter after
      // compiling relies on; the next name reuses the datum.
      computed->inputs_.pop_back();
    }
  };
  for (const auto& [name, ref] : earlier) bind(name, ref.position, ref.type);
  for (size_t c = 0; c < table.schema().size(); ++c) bind(table.schema()[c].name, c, table.schema()[c].type);
  lm::expr::Diagnostic diagnostic;
  computed->expression_ = lm::expr::Expression::CompileColumn(text, names, &diagnostic);
  if (!computed->expression_) {
    Fail(check, diagnostic.problem);
    // Must follow Fail, which resets the line and column to 0.
    LineAndColumn(text, diagnostic.position, check);
    return nullptr;
  }
  // Rows load only the cells the expression reads.
  std::vector<Input> used;
  // Only the list of inputs shrinks; the datums stay where the expression points. If 2 of 7 names
  // are referenced, Load touches 2 cells per row.
  for (size_t i = 0; i < bound.size(); ++i) {
    if (names.Referenced(bound[i])) used.push_back(computed->inputs_[i]);
  }
  computed->inputs_ = std::move(used);
  computed->type_ = FromExprType(computed->expression_->type());
  *check = ExpressionCheck{computed->type_, std::string(), 0, 0};
  return computed;
}

namespace {

// One input's storage, taken once per call so that each row reads plain arrays.
struct Source {
  Type type;
  const uint8_t* valid;
  const double* floats;
  const int64_t* ints;
  const Column* column;
  Datum* datum;
};

// Points the datums at the row's cells.
inline void Load(const std::vector<Source>& sources, uint32_t slot) {
  for (const Source& s : sources) {
    // A missing cell is told to the expression in three ways: NaN for a float, a null pointer for
    // text, and the valid flag for the rest.
    const bool valid = s.valid[slot] != 0;
    switch (s.type) {
      case Type::kFloat64:
        s.datum->number = valid ? s.floats[slot] : std::numeric_limits<double>::quiet_NaN();
        break;
      case Type::kString:
        // The string is not copied, so the expression must be evaluated before the column's cell
        // changes.
        s.datum->text = valid ? &s.column->Str(slot) : nullptr;
        break;
      default:
        s.datum->valid = valid;
        s.datum->integer = s.ints[slot];
        break;
    }
  }
}

}  // namespace

void ComputedColumn::Evaluate(const std::vector<Column>& columns, const uint32_t* slots, size_t count,
                              Column* out) const {
  std::vector<Source> sources;
  sources.reserve(inputs_.size());
  // An input may itself be a computed column and is read like any other, so its values for these
  // slots must have been written before this call.
  for (const Input& input : inputs_) {
    const Column& c = columns[input.column];
    sources.push_back({input.type, c.ValidData(), c.FloatData(), c.IntData(), &c, input.datum});
  }
  const lm::expr::Expression& e = *expression_;
  switch (type_) {
    case Type::kFloat64:
      for (size_t i = 0; i < count; ++i) {
        Load(sources, slots[i]);
        // There is no null branch here: a missing float input goes in as NaN, and Value hands back
        // a plain double.
        out->SetDouble(slots[i], e.Value());
      }
      return;
    case Type::kString: {
      std::string text;
      for (size_t i = 0; i < count; ++i) {
        Load(sources, slots[i]);
        if (e.TextValue(&text)) {
          out->SetString(slots[i], text);
        } else {
          out->SetNull(slots[i]);
        }
      }
      return;
    }
    // Integers, bools, dates and times all travel as int64 values.
    default:
      for (size_t i = 0; i < count; ++i) {
        Load(sources, slots[i]);
        int64_t v;
        if (e.IntegerValue(&v)) {
          out->SetInt(slots[i], v);
        } else {
          out->SetNull(slots[i]);
        }
      }
      return;
  }
}

ViewExpressions::ViewExpressions(std::shared_ptr<Table> table, const std::vector<ComputedColumnDef>& defs,
                                 size_t max_cells)
    : table_(std::move(table)) {
  // Dividing avoids the overflow that rows times definitions could cause. With max_cells 1000 and
  // 3 definitions the limit is 333 rows: 333 make 999 cells and pass, 334 would make 1002 and are
  // refused.
  if (max_cells != 0 && !defs.empty() && table_->Size() > max_cells / defs.size()) {
    throw Error("the view would hold more than " + std::to_string(max_cells) + " cells");
  }
  try {
    for (const ComputedColumnDef& def : defs) {
      if (std::string problem = AliasProblem(*table_, def.alias, columns_); !problem.empty()) throw Error(problem);
      ExpressionCheck check;
      std::unique_ptr<ComputedColumn> computed = ComputedColumn::Compile(*table_, def.expression, columns_, &check);
      if (!computed) {
        throw Error("expression \"" + def.alias + "\": " + check.error + " (line " + std::to_string(check.line + 1) +
                    ", column " + std::to_string(check.column + 1) + ")");
      }
      // The right side is evaluated before the map entry is created, so if adding the column
      // throws, RemoveAll finds no entry with a false position 0. Later definitions then see this
      // alias through columns_.
      columns_[def.alias] = ComputedRef{table_->AddComputedColumn(std::move(computed)), check.type};
    }
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the columns already added must
    // be taken out here.
    RemoveAll();
    throw;
  }
}

ViewExpressions::~ViewExpressions() { RemoveAll(); }

void ViewExpressions::RemoveAll() {
  // Goes in alias order, not the order of adding, and uses the positions recorded then, so it
  // relies on a removal not shifting the other columns.
  for (const auto& entry : columns_) table_->RemoveComputedColumn(entry.second.position);
  columns_.clear();
}

int ViewExpressions::Find(const std::string& alias) const {
  auto it = columns_.find(alias);
  return it == columns_.end() ? -1 : static_cast<int>(it->second.position);
}

std::map<std::string, std::string> ViewExpressions::Schema() const {
  std::map<std::string, std::string> schema;
  for (const auto& [alias, ref] : columns_) schema[alias] = TypeName(ref.type);
  return schema;
}

// Follows the table's current row count, so it can grow past the max_cells checked at
// construction.
size_t ViewExpressions::Cells() const { return table_->Size() * columns_.size(); }

std::vector<ExpressionCheck> CheckExpressions(const Table& table, const std::vector<ComputedColumnDef>& defs) {
  std::vector<ExpressionCheck> checks(defs.size());
  std::map<std::string, ComputedRef> earlier;  // positions unused: nothing is evaluated
  for (size_t i = 0; i < defs.size(); ++i) {
    ExpressionCheck& check = checks[i];
    if (std::string problem = AliasProblem(table, defs[i].alias, earlier); !problem.empty()) {
      Fail(&check, problem);
      continue;
    }
    // A failed definition does not enter earlier: a later expression cannot read its alias, but a
    // later definition may still take that name. ViewExpressions instead stops at the first
    // failure.
    if (ComputedColumn::Compile(table, defs[i].expression, earlier, &check)) earlier[defs[i].alias] = {0, check.type};
  }
  return checks;
}

}  // namespace live_table
