/*
 * Turns a table plus a view configuration into readable rows: a flat list of slots when nothing is
 * pivoted, otherwise a tree of aggregated groups flattened parent first. Creation resolves the
 * configured names into compiled fields, filters and sort keys, then computes once before the view
 * is registered with the table. A computation filters slots in key order, then sorts them through
 * dense integer ranks; pivoted views go on to build groups, and split columns if asked for, within
 * the configured cell bound. The row, column and cell accessors first recompute if the view is
 * marked dirty, so slots, nodes and split combinations are to be read only after that step.
 * Schema, range and CSV output are built on those accessors and on the compiled columns.
 */
#include "live_table/live_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>

namespace live_table {

namespace {

// A column of the table, or the row key (column -1).
struct Field {
  int column = -1;
  Type type = Type::kNone;

  Scalar Get(const Table& table, uint32_t slot) const {
    return column < 0 ? table.Key(slot) : table.column(static_cast<size_t>(column)).Get(slot);
  }
  int Compare(const Table& table, uint32_t a, uint32_t b) const {
    return column < 0 ? table.Key(a).Compare(table.Key(b)) : table.column(static_cast<size_t>(column)).Compare(a, b);
  }
};

constexpr uint32_t kNoRank = UINT32_MAX;

// Dense ranks, in value order, of a field's values over slots given in key order, indexed by
// slot; equal values share a rank, nulls rank first. *count gets the number of ranks.
std::vector<uint32_t> Ranks(const Table& table, const Field& field, const std::vector<uint32_t>& slots,
                            uint32_t* count) {
  // Slots outside the given list keep kNoRank, so a rank vector may only be used with slots from
  // the list it was made for.
  std::vector<uint32_t> rank(table.SlotCount(), kNoRank);
  if (field.column < 0) {  // keys are distinct and the slots already in key order
    for (size_t i = 0; i < slots.size(); ++i) rank[slots[i]] = static_cast<uint32_t>(i);
    *count = static_cast<uint32_t>(slots.size());
    return rank;
  }
  // Rows are grouped by the column's code first, so the value comparison sort below handles one
  // representative per distinct value instead of every row. For slots 5, 2, 7 holding b, a, b the
  // groups are 0, 1, 0 with representatives 5 and 2; sorting the groups gives a before b, and the
  // final ranks are 1, 0, 1.
  const Column& column = table.column(static_cast<size_t>(field.column));
  std::unordered_map<uint64_t, uint32_t> group_of_code;
  std::vector<uint32_t> representative;  // a slot per group
  // Null cells get a group of their own and never reach Code, so they cannot merge with a real
  // value.
  uint32_t null_group = kNoRank;
  for (uint32_t slot : slots) {
    if (!column.Valid(slot)) {
      if (null_group == kNoRank) {
        null_group = static_cast<uint32_t>(representative.size());
        representative.push_back(slot);
      }
      rank[slot] = null_group;
      continue;
    }
    auto [it, added] = group_of_code.try_emplace(column.Code(slot), static_cast<uint32_t>(representative.size()));
    if (added) representative.push_back(slot);
    rank[slot] = it->second;
  }
  std::vector<uint32_t> order(representative.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return column.Compare(representative[a], representative[b]) < 0; });
  // Inverts the sorted order: order lists groups by rank, whereas each slot needs the rank of its
  // group. The loop after it then replaces the provisional group numbers in rank with final ones.
  std::vector<uint32_t> rank_of_group(order.size());
  for (size_t i = 0; i < order.size(); ++i) rank_of_group[order[i]] = static_cast<uint32_t>(i);
  for (uint32_t slot : slots) rank[slot] = rank_of_group[rank[slot]];
  *count = static_cast<uint32_t>(order.size());
  return rank;
}

// Stable counting sort of slots by their rank, reversed for descending.
void SortByRank(std::vector<uint32_t>* slots, const std::vector<uint32_t>& rank, uint32_t count, bool descending) {
  // The extra entry lets counts be stored one place up, so the running sum turns start[k] into the
  // first output position of key k. Ranks 1, 0, 1 with count 2 give 0, 1, 3: the three slots land
  // at positions 1, 0 and 2.
  std::vector<uint32_t> start(static_cast<size_t>(count) + 1, 0);
  // Descending mirrors the key rather than the finished list, so slots with equal ranks keep their
  // incoming order in both directions.
  auto key = [&](uint32_t slot) { return descending ? count - 1 - rank[slot] : rank[slot]; };
  for (uint32_t slot : *slots) ++start[key(slot) + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<uint32_t> sorted(slots->size());
  for (uint32_t slot : *slots) sorted[start[key(slot)]++] = slot;
  slots->swap(sorted);
}

// Stable sort of slots (in key order) by several fields, most significant first.
std::vector<std::vector<uint32_t>> SortByFields(const Table& table, const std::vector<Field>& fields,
                                                std::vector<uint32_t>* slots) {
  std::vector<std::vector<uint32_t>> ranks(fields.size());
  std::vector<uint32_t> counts(fields.size());
  // All ranks must be taken before the first sorting pass, because Ranks numbers the key field by
  // position and so relies on key order. The caller gets them back to tell, by integer comparison,
  // where one group ends and the next begins.
  for (size_t i = 0; i < fields.size(); ++i) ranks[i] = Ranks(table, fields[i], *slots, &counts[i]);
  // Running from the least significant field up works because each pass is stable: a later pass
  // leaves ties in the order the earlier ones gave them, and full ties stay in key order.
  for (size_t i = fields.size(); i-- > 0;) SortByRank(slots, ranks[i], counts[i], false);
  return ranks;
}

// The columns a view may name: the table's and the view's computed ones.
struct Names {
  const Table& table;
  const ViewExpressions& computed;
};

// Computed columns are looked up first, so they win over a table column or a key name spelled the
// same. The key names map to column -1, typed as the index column, or as kInt32 when the table has
// no index. The what text only says in the error which setting held the unknown name.
Field ResolveField(const Names& names, const std::string& name, const char* what) {
  const Table& table = names.table;
  if (const int p = names.computed.Find(name); p >= 0) return Field{p, table.column(static_cast<size_t>(p)).type()};
  if (name == kKeyColumn || name == kPkeyColumn) {
    const int index = table.ColumnIndex(table.index());
    return Field{-1, index < 0 ? Type::kInt32 : table.schema()[static_cast<size_t>(index)].type};
  }
  const int c = table.ColumnIndex(name);
  if (c < 0) throw Error(std::string(what) + " names the unknown column \"" + name + "\"");
  return Field{c, table.schema()[static_cast<size_t>(c)].type};
}

enum class Op { kEq, kNe, kLt, kGt, kLe, kGe, kContains, kBeginsWith, kEndsWith, kIn, kNotIn, kIsNull, kIsNotNull };

Op ParseOp(const std::string& text) {
  static const std::map<std::string, Op> kOps = {
      {"==", Op::kEq},          {"!=", Op::kNe},          {"<", Op::kLt},
      {">", Op::kGt},           {"<=", Op::kLe},          {">=", Op::kGe},
      {"contains", Op::kContains},
      {"begins with", Op::kBeginsWith}, {"startswith", Op::kBeginsWith},
      {"ends with", Op::kEndsWith},     {"endswith", Op::kEndsWith},
      {"in", Op::kIn},          {"not in", Op::kNotIn},
      {"is null", Op::kIsNull}, {"is None", Op::kIsNull},
      {"is not null", Op::kIsNotNull}, {"is not None", Op::kIsNotNull},
  };
  auto it = kOps.find(text);
  if (it == kOps.end()) throw Error("filter operator \"" + text + "\" cannot be applied");
  return it->second;
}

enum class Agg { kSum, kSumAbs, kAbsSum, kCount, kDistinctCount, kMean, kHigh, kLow, kFirst, kLast, kUnique, kMedian, kDominant };

Agg ParseAgg(const std::string& text) {
  static const std::map<std::string, Agg> kAggs = {
      {"sum", Agg::kSum},           {"sum abs", Agg::kSumAbs},   {"abs sum", Agg::kAbsSum},
      {"count", Agg::kCount},       {"distinct count", Agg::kDistinctCount},
      {"avg", Agg::kMean},          {"mean", Agg::kMean},
      {"high", Agg::kHigh},         {"max", Agg::kHigh},         {"low", Agg::kLow},
      {"min", Agg::kLow},           {"first", Agg::kFirst},      {"first by index", Agg::kFirst},
      {"last", Agg::kLast},         {"last by index", Agg::kLast},
      {"unique", Agg::kUnique},     {"median", Agg::kMedian},    {"dominant", Agg::kDominant},
  };
  auto it = kAggs.find(text);
  if (it == kAggs.end()) throw Error("aggregate \"" + text + "\" is not known");
  return it->second;
}

bool NeedsNumbers(Agg agg) {
  return agg == Agg::kSum || agg == Agg::kSumAbs || agg == Agg::kAbsSum || agg == Agg::kMean || agg == Agg::kMedian;
}

// The sums widen integer input to kInt64, and the mean is a double whatever its input. The default
// covers the aggregates that return one of the input cells, which therefore keep the column's
// type.
Type ResultType(Agg agg, Type input) {
  switch (agg) {
    case Agg::kSum:
    case Agg::kSumAbs:
    case Agg::kAbsSum:
      return input == Type::kFloat64 ? Type::kFloat64 : Type::kInt64;
    case Agg::kCount:
    case Agg::kDistinctCount:
      return Type::kInt64;
    case Agg::kMean:
      return Type::kFloat64;
    default:
      return input;
  }
}

// field.type is the type of the source cell and result that of the aggregated cell. Flat views
// show the former and grouped views the latter, as Schema reports.
struct Value {
  Field field;
  Agg agg = Agg::kCount;
  Type result = Type::kNone;
};

struct SortKey {
  Value value;
  bool descending = false;
  bool absolute = false;
};

// CompileFilter guarantees the shape of terms that Passes relies on: none for the null tests, any
// number of valid texts for the list operators, and exactly one fitting value for the others.
struct CompiledFilter {
  Field field;
  Op op = Op::kEq;
  std::vector<Scalar> terms;
};

// Only kInt64 and kFloat64 columns are summed by default; kInt32 is counted, like the types that
// are not numbers.
Agg DefaultAgg(Type type) {
  return type == Type::kInt64 || type == Type::kFloat64 ? Agg::kSum : Agg::kCount;
}

// Serves sort keys as well as shown columns, so a view can sort by a column it doesn't show, using
// the aggregate configured for it. The number check applies to flat views too, although they never
// aggregate.
Value MakeValue(const Names& table, const ViewConfig& config, const std::string& column, const char* what) {
  Value value;
  value.field = ResolveField(table, column, what);
  value.agg = DefaultAgg(value.field.type);
  for (const auto& [name, aggs] : config.aggregates) {
    if (name == column && !aggs.empty()) value.agg = ParseAgg(aggs.front());
  }
  if (NeedsNumbers(value.agg) && !IsNumeric(value.field.type)) {
    throw Error("aggregate of column \"" + column + "\" needs numbers");
  }
  value.result = ResultType(value.agg, value.field.type);
  return value;
}

// A numeric column accepts a term of any numeric type, so an integer column can be compared with
// 2.5. Other columns need the exact type, and a null term never fits.
bool KindFits(Type column, const Scalar& term) {
  if (!term.valid()) return false;
  if (IsNumeric(column)) return IsNumeric(term.type());
  return term.type() == column;
}

CompiledFilter CompileFilter(const Names& table, const Filter& filter) {
  CompiledFilter compiled;
  compiled.field = ResolveField(table, filter.column, "filter");
  compiled.op = ParseOp(filter.op);
  const std::string where = "filter \"" + filter.column + " " + filter.op + "\"";
  switch (compiled.op) {
    case Op::kIsNull:
    case Op::kIsNotNull:
      return compiled;
    // The list operators take texts for a column of any type, because Passes compares them with
    // the cell's text form. An empty list is accepted: "in" then passes no row, and "not in"
    // passes each row whose cell is valid.
    case Op::kIn:
    case Op::kNotIn:
      for (const Scalar& term : filter.terms) {
        if (term.type() != Type::kString || !term.valid()) throw Error(where + " takes a list of texts");
      }
      break;
    case Op::kContains:
    case Op::kBeginsWith:
    case Op::kEndsWith:
      if (compiled.field.type != Type::kString || filter.terms.size() != 1 ||
          filter.terms[0].type() != Type::kString || !filter.terms[0].valid()) {
        throw Error(where + " takes a text column and one text");
      }
      break;
    default:
      if (filter.terms.size() != 1 || !KindFits(compiled.field.type, filter.terms[0])) {
        throw Error(where + " takes one value of the column's kind");
      }
      break;
  }
  compiled.terms = filter.terms;
  return compiled;
}

bool Passes(const CompiledFilter& filter, const Scalar& cell) {
  if (filter.op == Op::kIsNull) return !cell.valid();
  if (filter.op == Op::kIsNotNull) return cell.valid();
  // A null cell fails every operator but the null tests, including "!=" and "not in".
  if (!cell.valid()) return false;
  switch (filter.op) {
    case Op::kIn:
    case Op::kNotIn: {
      const std::string text = cell.ToString();
      const bool found = std::any_of(filter.terms.begin(), filter.terms.end(),
                                     [&](const Scalar& t) { return t.AsString() == text; });
      return found == (filter.op == Op::kIn);
    }
    case Op::kContains:
      return cell.AsString().find(filter.terms[0].AsString()) != std::string::npos;
    case Op::kBeginsWith:
      return cell.AsString().starts_with(filter.terms[0].AsString());
    case Op::kEndsWith:
      return cell.AsString().ends_with(filter.terms[0].AsString());
    default:
      break;
  }
  // NaN has no place in the ordering, so it fails all six comparisons, "!=" among them. The check
  // has to come before Compare turns the pair into a sign.
  if (cell.IsNan()) return false;
  const int c = cell.Compare(filter.terms[0]);
  switch (filter.op) {
    case Op::kEq:
      return c == 0;
    case Op::kNe:
      return c != 0;
    case Op::kLt:
      return c < 0;
    case Op::kGt:
      return c > 0;
    case Op::kLe:
      return c <= 0;
    default:
      return c >= 0;
  }
}

// The median cell as the result type; integer cells stay exact (a trip through double would
// round, and the largest values would not fit back).
Scalar OfType(Type type, const Scalar& cell) {
  if (type == Type::kFloat64) return Scalar::Float64(cell.AsDouble());
  return Scalar::Int64(cell.AsInt64());
}

// Integer sums are taken 128 bits wide and saturated to the int64 range at the end: no row
// count of int64 cells can overflow the wide sum, and extreme values give the nearest int64.
using WideSum = __int128;

// The value is widened before it is negated, because the magnitude of the smallest int64, 2^63,
// does not fit in an int64.
WideSum Magnitude(int64_t v, bool absolute) {
  const WideSum w = v;
  return absolute && w < 0 ? -w : w;
}

int64_t Saturate(WideSum v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// "sum abs" adds magnitudes, while "abs sum" takes the magnitude of the finished total: cells 3
// and -5 give 8 and 2. Null cells are skipped, and a group with no valid cell yields null instead
// of 0.
Scalar SumOf(const Table& table, const Value& value, const uint32_t* slots, size_t n) {
  const bool floats = value.field.type == Type::kFloat64;
  const bool absolute = value.agg == Agg::kSumAbs;
  WideSum isum = 0;
  double fsum = 0;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t slot = slots[i];
    if (value.field.column < 0) {
      isum += Magnitude(table.Key(slot).AsInt64(), absolute);
      any = true;
      continue;
    }
    const Column& column = table.column(static_cast<size_t>(value.field.column));
    if (!column.Valid(slot)) continue;
    any = true;
    if (floats) {
      const double d = column.Double(slot);
      fsum += absolute ? std::fabs(d) : d;
    } else {
      isum += Magnitude(column.Int(slot), absolute);
    }
  }
  if (!any) return Scalar::Null(value.result);
  if (value.agg == Agg::kAbsSum) {
    fsum = std::fabs(fsum);
    isum = isum < 0 ? -isum : isum;
  }
  return floats ? Scalar::Float64(fsum) : Scalar::Int64(Saturate(isum));
}

// The cell of the row with the smallest (first) or largest (last) key among the valid cells.
Scalar FirstOrLast(const Table& table, const Value& value, const uint32_t* slots, size_t n) {
  const bool first = value.agg == Agg::kFirst;
  const uint32_t* best = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const Scalar cell = value.field.Get(table, slots[i]);
    if (!cell.valid() || cell.IsNan()) continue;
    // One test serves both directions: the first aggregate moves best when the new key is smaller,
    // the last when it is not. For keys 3, 1, 2 they settle on 1 and 3. Keys have to be compared
    // because the slots of an outer group are ordered by the deeper pivots, so their position says
    // nothing about key order.
    if (best == nullptr || (table.Key(slots[i]) < table.Key(*best)) == first) best = slots + i;
  }
  return best == nullptr ? Scalar::Null(value.result) : value.field.Get(table, *best);
}

Scalar Aggregate(const Table& table, const Value& value, const uint32_t* slots, size_t n) {
  if (value.agg == Agg::kSum || value.agg == Agg::kSumAbs || value.agg == Agg::kAbsSum) {
    return SumOf(table, value, slots, n);
  }
  if (value.agg == Agg::kFirst || value.agg == Agg::kLast) return FirstOrLast(table, value, slots, n);
  // Count asks only whether the cell is valid and doesn't filter out NaN as the branches below do.
  // The key is present in every row, so there the answer is the number of slots.
  if (value.agg == Agg::kCount) {
    if (value.field.column < 0) return Scalar::Int64(static_cast<int64_t>(n));
    const Column& column = table.column(static_cast<size_t>(value.field.column));
    return Scalar::Int64(std::count_if(slots, slots + n, [&](uint32_t slot) { return column.Valid(slot); }));
  }
  std::vector<Scalar> cells;
  cells.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Scalar cell = value.field.Get(table, slots[i]);
    // Nulls and NaN are dropped together, so the remaining aggregates work on comparable values
    // only: the mean of 1, NaN and 3 is 2.
    if (cell.valid() && !cell.IsNan()) cells.push_back(std::move(cell));
  }
  switch (value.agg) {
    case Agg::kDistinctCount:
      // Has to be answered before the empty check: a group without usable cells has 0 distinct
      // values, whereas the aggregates after the check give null.
      return Scalar::Int64(static_cast<int64_t>(std::set<Scalar>(cells.begin(), cells.end()).size()));
    default:
      break;
  }
  if (cells.empty()) return Scalar::Null(value.result);
  switch (value.agg) {
    case Agg::kMean: {
      double total = 0;
      for (const Scalar& c : cells) total += c.AsDouble();
      return Scalar::Float64(total / static_cast<double>(cells.size()));
    }
    case Agg::kHigh:
      return *std::max_element(cells.begin(), cells.end());
    case Agg::kLow:
      return *std::min_element(cells.begin(), cells.end());
    // Yields the shared value if all usable cells agree and null as soon as one differs. Null
    // cells were dropped earlier and do not count as a difference.
    case Agg::kUnique:
      for (const Scalar& c : cells) {
        if (!(c == cells.front())) return Scalar::Null(value.result);
      }
      return cells.front();
    case Agg::kMedian: {
      std::sort(cells.begin(), cells.end());
      // With an even number of cells this takes the upper of the two middle ones, without
      // averaging: 1, 2, 3, 4 has index 2 and gives 3.
      return OfType(value.result, cells[cells.size() / 2]);
    }
    default: {
      // The map is ordered by value and only a strictly higher count replaces best, so a tie goes
      // to the smallest value. Cells 2, 1, 2, 1, 3 give 1.
      std::map<Scalar, size_t> counts;
      for (const Scalar& c : cells) ++counts[c];
      auto best = counts.begin();
      for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it->second > best->second) best = it;
      }
      return best->first;
    }
  }
}

// Magnitudes are used only if both values are valid numbers, so -7 ranks above 5. With a null or a
// text on either side the ordinary comparison decides, which keeps nulls where an ordinary sort
// puts them.
int CompareSortValues(const Scalar& a, const Scalar& b, bool absolute) {
  if (absolute && a.valid() && b.valid() && IsNumeric(a.type()) && IsNumeric(b.type())) {
    const double x = std::fabs(a.AsDouble());
    const double y = std::fabs(b.AsDouble());
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  return a.Compare(b);
}

}  // namespace

// The configuration with its names resolved and checked, filled once in the constructor. Later
// recomputations read it without parsing text again. The entries of values run parallel to
// config_.columns.
struct View::Compiled {
  std::vector<Field> row_pivots;
  std::vector<Field> column_pivots;
  std::vector<Value> values;
  std::vector<CompiledFilter> filters;
  bool all_filters = true;  // "and"; false for "or"
  std::vector<SortKey> sorts;
  std::vector<SortKey> column_sorts;  // order the split columns
};

// A row's last group value and its parent's path: the rows below a group share its prefix,
// so deep groupings take memory in proportion to their rows, not to rows times depth.
struct View::PathLink {
  std::shared_ptr<const PathLink> parent;
  Scalar value;
  size_t depth;
};

// Exists only while ComputeTree runs: sort_values, one per entry of the compiled sorts, order
// siblings, and only row survives into nodes_.
struct View::TreeNode {
  Node row;
  std::vector<Scalar> sort_values;
  std::vector<TreeNode> children;
};

// kUnit needs an index-free table and a view without pivots, filters, sorts or expressions; it is
// computed the same way as kZero. Column pivots alone already make kTwo, whose tree is then just
// the total row.
ContextKind ChooseContext(const Table& table, const ViewConfig& config) {
  if (table.index().empty() && config.row_pivots.empty() && config.column_pivots.empty() && config.filters.empty() &&
      config.sorts.empty() && config.expressions.empty()) {
    return ContextKind::kUnit;
  }
  if (config.row_pivots.empty() && config.column_pivots.empty()) return ContextKind::kZero;
  return config.column_pivots.empty() ? ContextKind::kOne : ContextKind::kTwo;
}

// Computing before registering means that a configuration which is refused, or a view over the
// cell bound, throws without the table ever learning of it.
std::shared_ptr<View> View::Create(std::shared_ptr<Table> table, ViewConfig config, std::string name) {
  if (!table) throw Error("a view needs a table");
  std::shared_ptr<View> view(new View(std::move(table), std::move(config), std::move(name)));
  view->Recompute();
  view->table_->AddView(view);
  return view;
}

// Members are initialised in the order the class declares them, not the order written here. table_
// and config_ must be declared ahead of kind_ and expressions_, which read them.
View::View(std::shared_ptr<Table> table, ViewConfig config, std::string name)
    : table_(std::move(table)), config_(std::move(config)), name_(std::move(name)),
      kind_(ChooseContext(*table_, config_)), compiled_(std::make_unique<Compiled>()),
      expressions_(std::make_unique<ViewExpressions>(table_, config_.expressions, config_.max_cells)) {
  // Built after the expressions, so pivots, filters, sorts and shown columns can all name computed
  // columns.
  const Names t{*table_, *expressions_};
  for (const std::string& p : config_.row_pivots) compiled_->row_pivots.push_back(ResolveField(t, p, "group-by"));
  for (const std::string& p : config_.column_pivots) compiled_->column_pivots.push_back(ResolveField(t, p, "split-by"));
  for (const std::string& c : config_.columns) {
    if (c == kKeyColumn || c == kPkeyColumn) throw Error("column \"" + c + "\" cannot be shown");
    compiled_->values.push_back(MakeValue(t, config_, c, "column list"));
  }
  for (const Filter& f : config_.filters) compiled_->filters.push_back(CompileFilter(t, f));
  if (config_.filter_op == "or") {
    compiled_->all_filters = false;
  } else if (config_.filter_op != "and") {
    throw Error("filter combinator \"" + config_.filter_op + "\" is not known");
  }
  for (const std::vector<std::string>& s : config_.sorts) {
    if (s.size() != 2) throw Error("a sort is a column and an order");
    // An order of "none" is skipped before its column is looked up, so such an entry is accepted
    // even if the column doesn't exist.
    if (s[1] == "none") continue;
    struct Order {
      bool column, descending, absolute;
    };
    static const std::map<std::string, Order> kOrders = {
        {"asc", {false, false, false}},         {"desc", {false, true, false}},
        {"asc abs", {false, false, true}},      {"desc abs", {false, true, true}},
        {"col asc", {true, false, false}},      {"col desc", {true, true, false}},
        {"col asc abs", {true, false, true}},   {"col desc abs", {true, true, true}}};
    auto order = kOrders.find(s[1]);
    if (order == kOrders.end()) throw Error("sort order \"" + s[1] + "\" is not supported");
    SortKey key{MakeValue(t, config_, s[0], "sort"), order->second.descending, order->second.absolute};
    (order->second.column ? compiled_->column_sorts : compiled_->sorts).push_back(std::move(key));
  }
}

View::~View() = default;

std::map<std::string, std::string> View::ExpressionSchema() const { return expressions_->Schema(); }

int View::Sides() const {
  switch (kind_) {
    case ContextKind::kOne:
      return 1;
    case ContextKind::kTwo:
      return 2;
    default:
      return 0;
  }
}

std::vector<uint32_t> View::FilteredSlots() const {
  std::vector<uint32_t> slots = table_->SlotsInKeyOrder();
  if (compiled_->filters.empty()) return slots;
  const bool all = compiled_->all_filters;
  // One loop handles both combinators by stopping at the first filter that settles the matter. For
  // "and", a failing filter returns true and the slot is erased; for "or", a passing filter
  // returns false and the slot stays. If nothing settles it, "and" keeps the slot and "or" erases
  // it.
  std::erase_if(slots, [&](uint32_t slot) {
    for (const CompiledFilter& f : compiled_->filters) {
      if (Passes(f, f.field.Get(*table_, slot)) != all) return all;
    }
    return !all;
  });
  return slots;
}

void View::Refresh() const {
  // Views are only ever created non-const (Create), so the cast is sound.
  if (dirty_) const_cast<View*>(this)->Recompute();
}

void View::Recompute() {
  dirty_ = false;
  // A max_cells of 0 means no bound. When the computed columns alone exceed it, old rows are
  // dropped and the view stays dirty, so the next read throws again instead of showing an outdated
  // result.
  if (config_.max_cells != 0 && expressions_->Cells() > config_.max_cells) {
    rows_.clear();
    nodes_.clear();
    dirty_ = true;
    throw Error("the view would hold more than " + std::to_string(config_.max_cells) + " cells");
  }
  std::vector<uint32_t> slots = FilteredSlots();
  if (kind_ == ContextKind::kUnit || kind_ == ContextKind::kZero) {
    ComputeRows(std::move(slots));
  } else {
    ComputeTree(std::move(slots));
  }
}

void View::ComputeRows(std::vector<uint32_t> slots) {
  const Table& t = *table_;
  const std::vector<SortKey>& sorts = compiled_->sorts;
  std::vector<std::vector<uint32_t>> ranks(sorts.size());  // while slots are in key order
  std::vector<uint32_t> counts(sorts.size());
  for (size_t k = 0; k < sorts.size(); ++k) {
    // Absolute keys get no ranks, since ranks follow the signed order; they take the comparison
    // sort below. Ranks for the rest must be made now, before any pass disturbs the key order.
    if (!sorts[k].absolute) ranks[k] = Ranks(t, sorts[k].value.field, slots, &counts[k]);
  }
  // Least significant key first: each pass is stable.
  for (size_t k = sorts.size(); k-- > 0;) {
    const SortKey& key = sorts[k];
    if (key.absolute) {
      std::stable_sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) {
        const int c = CompareSortValues(key.value.field.Get(t, a), key.value.field.Get(t, b), true);
        // Swapping the comparison, rather than reversing the result, keeps equal rows in the order
        // left by the less significant keys.
        return key.descending ? c > 0 : c < 0;
      });
      continue;
    }
    SortByRank(&slots, ranks[k], counts[k], key.descending);
  }
  rows_ = std::move(slots);
}

// Aggregates the slots in [begin, end) for one tree row. Without splits there is one cell per
// value. With splits, the cell of a value sits at combination * value count + value: with 2
// values, combination 3 and value 1 share index 7, which ColumnName takes apart again.
std::vector<Scalar> View::NodeCells(const std::vector<uint32_t>& slots, size_t begin, size_t end) const {
  const std::vector<Value>& values = compiled_->values;
  if (kind_ == ContextKind::kOne) {
    std::vector<Scalar> cells;
    cells.reserve(values.size());
    for (const Value& v : values) cells.push_back(Aggregate(*table_, v, slots.data() + begin, end - begin));
    return cells;
  }
  std::vector<Scalar> cells(combos_.size() * values.size());
  // A group need not have rows in every combination. Those cells keep this typed null, even for a
  // count, because Aggregate is called only for combinations that occur.
  for (size_t combo = 0; combo < combos_.size(); ++combo) {
    for (size_t c = 0; c < values.size(); ++c) cells[combo * values.size() + c] = Scalar::Null(values[c].result);
  }
  std::vector<uint32_t> part(slots.begin() + static_cast<std::ptrdiff_t>(begin),
                             slots.begin() + static_cast<std::ptrdiff_t>(end));
  // Works on a copy, as the caller's slots must stay in pivot order for the sibling and child
  // groups still to be built.
  std::stable_sort(part.begin(), part.end(), [&](uint32_t a, uint32_t b) { return combo_of_slot_[a] < combo_of_slot_[b]; });
  for (size_t i = 0; i < part.size();) {
    size_t j = i;
    const int32_t combo = combo_of_slot_[part[i]];
    while (j < part.size() && combo_of_slot_[part[j]] == combo) ++j;
    for (size_t c = 0; c < values.size(); ++c) {
      cells[static_cast<size_t>(combo) * values.size() + c] = Aggregate(*table_, values[c], part.data() + i, j - i);
    }
    i = j;
  }
  return cells;
}

namespace {

// Rows of the tree over slots sorted by the row pivots (ranks[d] of pivot d): the total row
// and one per distinct prefix of pivot values. A slot that first differs from the one before
// it at depth d starts a row at d and at every deeper level.
size_t TreeRowCount(const std::vector<uint32_t>& slots, const std::vector<std::vector<uint32_t>>& ranks) {
  size_t rows = 1;
  for (size_t i = 0; i < slots.size(); ++i) {
    size_t d = 0;
    if (i > 0) {
      while (d < ranks.size() && ranks[d][slots[i]] == ranks[d][slots[i - 1]]) ++d;
    }
    rows += ranks.size() - d;
  }
  return rows;
}

}  // namespace

// Builds the group over slots[begin, end), which must already be sorted by the row pivots so that
// every child is one contiguous run. Each level aggregates straight from its slots and never
// combines child results, as means, medians and distinct counts could not be merged from finished
// cells. A null path marks the total row.
View::TreeNode View::BuildNode(const std::vector<uint32_t>& slots, const std::vector<std::vector<uint32_t>>& ranks,
                               size_t begin, size_t end, size_t depth, std::shared_ptr<const PathLink> path) const {
  TreeNode node;
  node.row.cells = NodeCells(slots, begin, end);
  for (const SortKey& key : compiled_->sorts) {
    node.sort_values.push_back(Aggregate(*table_, key.value, slots.data() + begin, end - begin));
  }
  if (depth < compiled_->row_pivots.size()) {
    const Field& pivot = compiled_->row_pivots[depth];
    const std::vector<uint32_t>& rank = ranks[depth];
    for (size_t i = begin; i < end;) {
      size_t j = i + 1;
      while (j < end && rank[slots[i]] == rank[slots[j]]) ++j;
      auto child_path = std::make_shared<const PathLink>(PathLink{path, pivot.Get(*table_, slots[i]), depth + 1});
      node.children.push_back(BuildNode(slots, ranks, i, j, depth + 1, std::move(child_path)));
      i = j;
    }
    // Sorting siblings inside their parent keeps each child under its group. Without sorts, or
    // when all sort values tie, children stay in pivot value order.
    if (!compiled_->sorts.empty()) {
      std::stable_sort(node.children.begin(), node.children.end(), [&](const TreeNode& a, const TreeNode& b) {
        for (size_t k = 0; k < compiled_->sorts.size(); ++k) {
          int c = CompareSortValues(a.sort_values[k], b.sort_values[k], compiled_->sorts[k].absolute);
          if (compiled_->sorts[k].descending) c = -c;
          if (c != 0) return c < 0;
        }
        return false;
      });
    }
  }
  // The parameter is moved only now because the loop above copies it into every child's link.
  node.row.path = std::move(path);
  return node;
}

void View::ComputeTree(std::vector<uint32_t> slots) {
  const Table& t = *table_;
  combos_.clear();
  if (kind_ == ContextKind::kTwo) {
    // A copy is sorted by the split fields, so that slots is still in key order when the row
    // pivots are ranked further down.
    std::vector<uint32_t> by_split = slots;
    const std::vector<std::vector<uint32_t>> split_ranks = SortByFields(t, compiled_->column_pivots, &by_split);
    auto same_split = [&](uint32_t a, uint32_t b) {
      for (const std::vector<uint32_t>& rank : split_ranks) {
        if (rank[a] != rank[b]) return false;
      }
      return true;
    };
    // Filtered-out slots keep -1. Every slot that reaches NodeCells gets a real combination here,
    // which is what lets that method use the number as an index.
    combo_of_slot_.assign(t.SlotCount(), -1);
    for (size_t i = 0; i < by_split.size(); ++i) {
      if (i == 0 || !same_split(by_split[i - 1], by_split[i])) {
        std::vector<Scalar> combo;
        for (const Field& f : compiled_->column_pivots) combo.push_back(f.Get(t, by_split[i]));
        combos_.push_back(std::move(combo));
      }
      combo_of_slot_[by_split[i]] = static_cast<int32_t>(combos_.size() - 1);
    }
    if (!compiled_->column_sorts.empty()) SortCombos(by_split);
  }
  const std::vector<std::vector<uint32_t>> ranks = SortByFields(t, compiled_->row_pivots, &slots);
  // Computed cells count toward the bound.
  const size_t limit = config_.max_cells == 0 ? 0 : std::max<size_t>(config_.max_cells - expressions_->Cells(), 1);
  if (limit != 0) {
    size_t per_row = std::max<size_t>(compiled_->values.size(), 1);
    if (kind_ == ContextKind::kTwo) per_row *= std::max<size_t>(combos_.size(), 1);
    // Checked before the tree is built, so an oversized view costs no cell memory. Dividing avoids
    // overflow in rows * per_row: with a limit of 100 and 6 cells per row, 16 rows pass and 17 are
    // refused.
    if (per_row > limit || TreeRowCount(slots, ranks) > limit / per_row) {
      // Left empty and stale: every read recomputes and refuses again.
      combos_.clear();
      combo_of_slot_.clear();
      nodes_.clear();
      dirty_ = true;
      throw Error("the view would hold more than " + std::to_string(limit) + " cells");
    }
  }
  TreeNode root = BuildNode(slots, ranks, 0, slots.size(), 0, nullptr);
  nodes_.clear();
  // Writes each group directly before its descendants, with the total row at index 0. The lambda
  // receives itself as an argument because it cannot otherwise call itself by name.
  auto flatten = [this](auto& self, TreeNode& node) -> void {
    nodes_.push_back(std::move(node.row));
    for (TreeNode& child : node.children) self(self, child);
  };
  flatten(flatten, root);
  // The total row must be first for this to remove the right one, so it has to follow the
  // flattening.
  if (config_.column_only && !nodes_.empty()) nodes_.erase(nodes_.begin());
}

// Reorders the split combinations and renumbers the slots to match. by_split must hold the slots
// of each combination in one run, and the call has to come before any NodeCells call, since cells
// are placed by combination number.
void View::SortCombos(const std::vector<uint32_t>& by_split) {
  const Table& t = *table_;
  const std::vector<SortKey>& keys = compiled_->column_sorts;
  // The sort values of a combination: the aggregates over its rows, as in the total row.
  std::vector<std::vector<Scalar>> values(combos_.size());
  for (size_t i = 0; i < by_split.size();) {
    size_t j = i;
    const int32_t combo = combo_of_slot_[by_split[i]];
    while (j < by_split.size() && combo_of_slot_[by_split[j]] == combo) ++j;
    for (const SortKey& key : keys) values[static_cast<size_t>(combo)].push_back(Aggregate(t, key.value, by_split.data() + i, j - i));
    i = j;
  }
  std::vector<int32_t> order(combos_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      int c = CompareSortValues(values[static_cast<size_t>(a)][k], values[static_cast<size_t>(b)][k], keys[k].absolute);
      if (keys[k].descending) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  // position is the inverse of order, from old number to new. If order is 2, 0, 1, old combination
  // 2 moves to the front and position becomes 1, 2, 0.
  std::vector<int32_t> position(order.size());
  std::vector<std::vector<Scalar>> sorted(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    position[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
    sorted[i] = std::move(combos_[static_cast<size_t>(order[i])]);
  }
  combos_.swap(sorted);
  for (int32_t& combo : combo_of_slot_) {
    // Slots marked -1 were filtered out and have no entry in position.
    if (combo >= 0) combo = position[static_cast<size_t>(combo)];
  }
}

int32_t View::NumRows() const {
  Refresh();
  return static_cast<int32_t>(Sides() == 0 ? rows_.size() : nodes_.size());
}

int32_t View::NumColumns() const {
  Refresh();
  const size_t columns = config_.columns.size();
  return static_cast<int32_t>(kind_ == ContextKind::kTwo ? combos_.size() * columns : columns);
}

// Gives the split values of the column followed by the configured name, or the name alone without
// splits. c must lie within NumColumns; the quotient picks the combination and the remainder the
// shown column, reversing the layout of NodeCells.
std::vector<Scalar> View::ColumnName(int32_t c) const {
  Refresh();
  const size_t columns = config_.columns.size();
  std::vector<Scalar> name;
  if (kind_ == ContextKind::kTwo) name = combos_[static_cast<size_t>(c) / columns];
  name.push_back(Scalar::String(config_.columns[static_cast<size_t>(c) % columns]));
  return name;
}

std::vector<std::vector<Scalar>> View::ColumnPaths() const {
  std::vector<std::vector<Scalar>> paths;
  if (HasRowPaths()) paths.push_back({Scalar::String("__ROW_PATH__")});
  for (int32_t c = 0; c < NumColumns(); ++c) paths.push_back(ColumnName(c));
  return paths;
}

std::vector<Scalar> View::RowPath(int32_t row) const {
  Refresh();
  std::vector<Scalar> path;
  if (Sides() == 0) return path;
  const PathLink* link = nodes_[static_cast<size_t>(row)].path.get();
  path.resize(link ? link->depth : 0);
  // The links run from the innermost group outwards, so the path is filled from the back. The
  // total row has no link and gives an empty path, as does every row of a flat view.
  for (; link != nullptr; link = link->parent.get()) path[link->depth - 1] = link->value;
  return path;
}

// A flat view stores only slot numbers and reads the value from the table on each call; a grouped
// view returns the aggregate stored at the last computation.
Scalar View::Cell(int32_t row, int32_t c) const {
  Refresh();
  if (Sides() == 0) {
    const Field& field = compiled_->values[static_cast<size_t>(c)].field;
    return field.Get(*table_, rows_[static_cast<size_t>(row)]);
  }
  return nodes_[static_cast<size_t>(row)].cells[static_cast<size_t>(c)];
}

// A grouped row stands for a set of table rows and has no single key, so it gets a default Scalar.
Scalar View::PrimaryKey(int32_t row) const {
  Refresh();
  return Sides() == 0 ? table_->Key(rows_[static_cast<size_t>(row)]) : Scalar();
}

std::map<std::string, std::string> View::Schema() const {
  std::map<std::string, std::string> schema;
  for (size_t c = 0; c < compiled_->values.size(); ++c) {
    const Value& v = compiled_->values[c];
    schema[config_.columns[c]] = TypeName(Sides() == 0 ? v.field.type : v.result);
  }
  return schema;
}

// Covers the column in every split combination and all group levels below the total row, whose
// aggregate would otherwise distort the range. Null and NaN cells are passed over, and both
// results stay default if no usable cell is found.
std::pair<Scalar, Scalar> View::MinMax(const std::string& column) const {
  auto it = std::find(config_.columns.begin(), config_.columns.end(), column);
  if (it == config_.columns.end()) throw Error("the view has no column \"" + column + "\"");
  const size_t columns = config_.columns.size();
  const size_t target = static_cast<size_t>(it - config_.columns.begin());
  const int32_t first_row = HasRowPaths() ? 1 : 0;  // below the total row
  std::pair<Scalar, Scalar> result;
  for (int32_t r = first_row; r < NumRows(); ++r) {
    for (int32_t c = 0; c < NumColumns(); ++c) {
      // Shown columns repeat once per combination, so with 2 columns and target 1 this keeps 1, 3,
      // 5 and so on.
      if (static_cast<size_t>(c) % columns != target) continue;
      const Scalar cell = Cell(r, c);
      if (!cell.valid() || cell.IsNan()) continue;
      if (!result.first.valid() || cell < result.first) result.first = cell;
      if (!result.second.valid() || result.second < cell) result.second = cell;
    }
  }
  return result;
}

namespace {

// Text is quoted only if it holds a comma, a quote or a line break, and inner quotes are doubled:
// 5" is written as "5""".
void AppendCsvText(std::string* out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out->append(text);
    return;
  }
  out->push_back('"');
  for (char ch : text) {
    if (ch == '"') out->push_back('"');
    out->push_back(ch);
  }
  out->push_back('"');
}

}  // namespace

std::string View::ToCsv(int32_t start_row, int32_t end_row, int32_t start_col, int32_t end_col) const {
  // In grouped views column 0 of the requested range is the row path, so value columns are shifted
  // by one and path_columns is taken off again before ColumnName or Cell is called.
  const int32_t path_columns = Sides() > 0 ? 1 : 0;
  const int32_t span = NumColumns() + path_columns;
  start_col = std::clamp(start_col, 0, span);
  // The start is clamped first because it is the lower bound for the end. A reversed or
  // out-of-range request becomes an empty range, and the CSV then still has its header line.
  end_col = std::clamp(end_col, start_col, span);
  start_row = std::clamp(start_row, 0, NumRows());
  end_row = std::clamp(end_row, start_row, NumRows());
  std::string csv;
  for (int32_t c = start_col; c < end_col; ++c) {
    if (c > start_col) csv.push_back(',');
    AppendCsvText(&csv, c < path_columns ? std::string("__ROW_PATH__") : JoinTexts(ColumnName(c - path_columns)));
  }
  csv.push_back('\n');
  for (int32_t r = start_row; r < end_row; ++r) {
    for (int32_t c = start_col; c < end_col; ++c) {
      if (c > start_col) csv.push_back(',');
      if (c < path_columns) {
        // Without row paths the field is left empty, but its comma is still written, so the values
        // stay under their headers.
        if (HasRowPaths()) AppendCsvText(&csv, JoinTexts(RowPath(r)));
        continue;
      }
      const Scalar cell = Cell(r, c - path_columns);
      // Nulls, NaN and infinities become empty fields.
      if (!cell.valid() || (cell.type() == Type::kFloat64 && !std::isfinite(cell.AsDouble()))) continue;
      AppendCsvText(&csv, cell.ToString());
    }
    csv.push_back('\n');
  }
  return csv;
}

}  // namespace live_table
