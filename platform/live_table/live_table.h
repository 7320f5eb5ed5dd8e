// The live table engine: keyed, typed, in-memory tables whose views stay current.
//
// A Table holds typed columns and is keyed by an index column: an upserted row whose index
// value is already present replaces the cells its batch carries (a partial update keeps the
// other cells), a new index value adds a row, and a removal deletes the row. Tables without
// an index column key each new row by a generated 32-bit integer. Updates and removals are
// queued and applied together by Process(), which marks every view of the table for
// recomputation (done at the view's next read) and then calls the update callback once.
//
// Views (live_view.h) group by row pivots, split by column pivots, filter, sort and aggregate.
// Choices where the viewer protocol leaves room, made to match what the 1.x browser viewer
// sends and expects:
// - default aggregate: "sum" for int64 and float columns, "count" for every other type;
// - aggregates: "sum", "sum abs", "abs sum", "count" (non-null cells), "distinct count",
//   "avg"/"mean", "high"/"max", "low"/"min", "first"/"first by index", "last"/"last by index"
//   (by key order), "unique" (the value when all cells agree, else null), "median", "dominant";
// - filter operators: "==", "!=", "<", ">", "<=", ">=", "contains", "begins with"/"startswith",
//   "ends with"/"endswith", "in", "not in", "is null"/"is None", "is not null"/"is not None";
//   a null cell passes only "is null". "in" and "not in" compare a cell's text with the terms.
//   Any other operator ("in recent", "or", "and", ...) or a term of the wrong kind is refused
//   with an Error: a filter is never dropped;
// - sorts: "asc", "desc", "asc abs", "desc abs", "none"; grouped rows sort by the aggregate of
//   the sort column, ties keep group-value order. Column sorts ("col asc", "col desc", and
//   their "abs" forms) order the split columns by the column's aggregate over each split
//   value's rows (the total row's values); views without split ignore them. Columns a view is
//   only sorted by are not part of its output;
// - rows of a view without sort come in key order; group rows in ascending group value;
//   split columns in ascending split value;
// - "psp_okey" and "psp_pkey" name a row's key wherever a column name is taken.
//
// A table and its views are used from one thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "live_table/scalar.h"

namespace live_table {

// The names under which a row's key can be named in pivots, sorts and filters.
inline constexpr const char* kKeyColumn = "psp_okey";
inline constexpr const char* kPkeyColumn = "psp_pkey";

struct ColumnSpec {
  std::string name;
  Type type = Type::kNone;
};
using Schema = std::vector<ColumnSpec>;

// One batch of column values: column name to the values of every row of the batch.
using CellVector = std::variant<std::vector<bool>, std::vector<int64_t>, std::vector<double>,
                                std::vector<std::string>>;
using ColumnBatch = std::map<std::string, CellVector>;

// Typed storage of one column, addressed by row slot.
class Column {
 public:
  explicit Column(Type type) : type_(type) {}
  Type type() const { return type_; }
  void Resize(size_t slots);  // no storage for kNone (a free computed column)
  bool Valid(size_t slot) const { return valid_[slot] != 0; }
  Scalar Get(size_t slot) const;
  // Requires a valid slot of a numeric or bool column.
  int64_t Int(size_t slot) const { return ints_[slot]; }
  double Double(size_t slot) const { return type_ == Type::kFloat64 ? floats_[slot] : static_cast<double>(ints_[slot]); }
  // Requires a valid slot of a string column.
  const std::string& Str(size_t slot) const { return dictionary_[ints_[slot]]; }
  // The storage by slot, for loops over many rows: validity, and the values of float columns
  // or of the others (a text's dictionary index).
  const uint8_t* ValidData() const { return valid_.data(); }
  const double* FloatData() const { return floats_.data(); }
  const int64_t* IntData() const { return ints_.data(); }
  void SetNull(size_t slot) {
    if (type_ != Type::kNone) valid_[slot] = 0;
  }
  void SetInt(size_t slot, int64_t v);
  void SetDouble(size_t slot, double v);  // NaN writes a null cell
  void SetString(size_t slot, const std::string& v);
  // The order of Scalar::Compare between two slots, without building scalars.
  int Compare(size_t a, size_t b) const;
  // A code of a valid cell's value: equal codes for equal values, different otherwise.
  uint64_t Code(size_t slot) const;

 private:
  Type type_;
  std::vector<int64_t> ints_;  // int64, int32, time and bool cells; dictionary index of texts
  std::vector<double> floats_;
  // Texts are stored once, so grouping compares numbers. The dictionary only grows: a table
  // lives one trading day.
  std::vector<std::string> dictionary_;
  std::unordered_map<std::string, int64_t> dictionary_index_;
  std::vector<uint8_t> valid_;
};

class ComputedColumn;
class View;

class Table {
 public:
  // Creates an empty table. index names a column of the schema (not a float or bool column)
  // or is empty. Throws Error for duplicate or reserved column names, columns of type kNone,
  // and an index that is not a usable column.
  static std::shared_ptr<Table> Create(Schema schema, std::string index);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Queues one batch of upserts. Entries whose vector kind does not fit their column are
  // skipped (int64 and time take int64 vectors, float64 doubles, bool bools, strings
  // strings); the written entries must all have one length, and must include the index column
  // when the table has one and the batch has rows. Throws Error for an unknown column, unequal
  // lengths, a missing index column or a NaN index value; nothing is queued then.
  void Update(ColumnBatch batch);
  // Queues the removal of the rows with these index values; unknown values are ignored.
  // Requires an index column; the vector kind must fit it. Throws Error otherwise.
  void Remove(CellVector keys);
  // Applies everything queued, in queue order, recomputes the views, then calls the update
  // callback once. Returns false, calling nobody, when nothing was queued.
  bool Process();
  // The callback Process() calls after a change; replaces any earlier one.
  void SetUpdateCallback(std::function<void()> callback) { on_update_ = std::move(callback); }

  const Schema& schema() const { return schema_; }
  const std::string& index() const { return index_; }
  // Position of the named column in the schema, -1 when there is none.
  int ColumnIndex(const std::string& name) const;

  // Adds a column the table keeps computed for every row: evaluated now for each row, and
  // again for each row a batch writes, after the computed columns added before it. Returns
  // its position among the columns (past the schema's). Used by views (computed_column.h).
  size_t AddComputedColumn(std::unique_ptr<ComputedColumn> computed);
  // Drops a computed column; its position may be reused.
  void RemoveComputedColumn(size_t position);
  // Number of rows.
  size_t Size() const { return slot_of_key_.size(); }

  // Storage access for views: the schema's columns, then the computed ones.
  const Column& column(size_t i) const { return columns_[i]; }
  // Row slots in ascending key order.
  std::vector<uint32_t> SlotsInKeyOrder() const;
  const Scalar& Key(size_t slot) const { return keys_[slot]; }
  size_t SlotCount() const { return keys_.size(); }

 private:
  friend class View;
  struct Pending {
    bool remove = false;
    ColumnBatch batch;
    CellVector keys;
  };

  Table(Schema schema, std::string index, int index_column);
  void ApplyUpdate(const ColumnBatch& batch);
  void ApplyRemove(const CellVector& keys);
  uint32_t SlotFor(const Scalar& key);
  void AddView(const std::shared_ptr<View>& view);
  // Evaluates the computed columns for the rows in slots.
  void Compute(const std::vector<uint32_t>& slots);

  Schema schema_;
  std::string index_;
  int index_column_ = -1;
  std::vector<Column> columns_;
  std::vector<std::unique_ptr<ComputedColumn>> computed_;  // by position past the schema; null when free
  std::vector<size_t> compute_order_;                      // positions, in the order they were added
  std::vector<Scalar> keys_;  // per slot; kNone for a free slot
  std::vector<uint32_t> free_slots_;
  std::map<Scalar, uint32_t> slot_of_key_;
  int32_t next_generated_key_ = 0;
  std::vector<Pending> pending_;
  std::vector<std::weak_ptr<View>> views_;
  std::function<void()> on_update_;
};

}  // namespace live_table
