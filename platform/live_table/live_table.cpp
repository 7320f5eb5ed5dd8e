/*
 * Stores rows in typed columns addressed by slot and applies queued batches to them. Update and
 * Remove check their input and append it to the queue; Process then applies the queue in order,
 * marks the live views dirty and calls the callback. A map from key to slot gives key order and
 * finds the row of an upsert, and slots freed by removals are reused. The key list, the key map,
 * the free list and the columns have to change together. Computed columns sit behind the schema's
 * columns and are evaluated after a batch's cells are written.
 */
#include "live_table/live_table.h"

#include <cmath>
#include <cstring>
#include <set>

#include "live_table/computed_column.h"
#include "live_table/live_view.h"

namespace live_table {

// New slots start with validity 0, so a cell reads as null until a setter marks it valid.
void Column::Resize(size_t slots) {
  if (type_ == Type::kNone) return;
  valid_.resize(slots, 0);
  if (type_ == Type::kFloat64) {
    floats_.resize(slots);
  } else {
    ints_.resize(slots);
  }
}

Scalar Column::Get(size_t slot) const {
  if (!valid_[slot]) return Scalar::Null(type_);
  switch (type_) {
    case Type::kInt64:
      return Scalar::Int64(ints_[slot]);
    case Type::kInt32:
      return Scalar::Int32(static_cast<int32_t>(ints_[slot]));
    case Type::kTime:
      return Scalar::Time(ints_[slot]);
    case Type::kDate:
      return Scalar::Date(ints_[slot]);
    case Type::kBool:
      return Scalar::Bool(ints_[slot] != 0);
    case Type::kFloat64:
      return Scalar::Float64(floats_[slot]);
    case Type::kString:
      return Scalar::String(Str(slot));
    case Type::kNone:
      break;
  }
  return Scalar();
}

void Column::SetInt(size_t slot, int64_t v) {
  ints_[slot] = v;
  valid_[slot] = 1;
}

void Column::SetDouble(size_t slot, double v) {
  floats_[slot] = v;
  // The NaN itself stays in floats_, so readers of the raw data have to check validity first.
  valid_[slot] = std::isnan(v) ? 0 : 1;
}

void Column::SetString(size_t slot, const std::string& v) {
  // The next index is the dictionary's current size, so both containers have to grow together:
  // "rb", "cu", "rb" get 0, 1, 0.
  auto [it, added] = dictionary_index_.try_emplace(v, static_cast<int64_t>(dictionary_.size()));
  if (added) dictionary_.push_back(v);
  ints_[slot] = it->second;
  valid_[slot] = 1;
}

int Column::Compare(size_t a, size_t b) const {
  // Null sorts below every value: null against valid gives 0 - 1 = -1, and two nulls give 0.
  if (!valid_[a] || !valid_[b]) return int{valid_[a] != 0} - int{valid_[b] != 0};
  switch (type_) {
    case Type::kFloat64:
      return floats_[a] < floats_[b] ? -1 : (floats_[b] < floats_[a] ? 1 : 0);
    case Type::kString: {
      // A text has one index per column, so equal indexes prove equal texts. Indexes follow
      // arrival, not alphabet, so unequal ones need the text comparison.
      if (ints_[a] == ints_[b]) return 0;
      const int c = Str(a).compare(Str(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return ints_[a] < ints_[b] ? -1 : (ints_[b] < ints_[a] ? 1 : 0);
  }
}

uint64_t Column::Code(size_t slot) const {
  // A text's code is its dictionary index, so codes of strings can be compared only within one
  // column.
  if (type_ != Type::kFloat64) return static_cast<uint64_t>(ints_[slot]);
  const double d = floats_[slot] == 0.0 ? 0.0 : floats_[slot];  // -0.0 equals 0.0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

namespace {

// Whether a vector of this kind writes cells of a column of this type.
bool Fits(Type type, const CellVector& cells) {
  switch (type) {
    case Type::kInt64:
    case Type::kInt32:
    case Type::kTime:
    case Type::kDate:
      return std::holds_alternative<std::vector<int64_t>>(cells);
    case Type::kFloat64:
      return std::holds_alternative<std::vector<double>>(cells);
    case Type::kBool:
      return std::holds_alternative<std::vector<bool>>(cells);
    case Type::kString:
      return std::holds_alternative<std::vector<std::string>>(cells);
    case Type::kNone:
      break;
  }
  return false;
}

size_t Length(const CellVector& cells) {
  return std::visit([](const auto& v) { return v.size(); }, cells);
}

Scalar CellAt(Type type, const CellVector& cells, size_t i) {
  // The case numbers follow the order of the alternatives in CellVector: bool, int64, double,
  // string. Reordering the variant would break this switch and the one in WriteCell.
  switch (cells.index()) {
    case 0:
      return Scalar::Bool(std::get<0>(cells)[i]);
    case 1:
      if (type == Type::kTime) return Scalar::Time(std::get<1>(cells)[i]);
      // Updates and removals both build their keys here, so a removal key has the same scalar type
      // as the stored one.
      return type == Type::kDate ? Scalar::Date(std::get<1>(cells)[i]) : Scalar::Int64(std::get<1>(cells)[i]);
    case 2:
      return Scalar::Float64(std::get<2>(cells)[i]);
    default:
      return Scalar::String(std::get<3>(cells)[i]);
  }
}

void WriteCell(Column& column, size_t slot, const CellVector& cells, size_t i) {
  switch (cells.index()) {
    case 0:
      column.SetInt(slot, std::get<0>(cells)[i] ? 1 : 0);
      break;
    case 1:
      column.SetInt(slot, std::get<1>(cells)[i]);
      break;
    case 2:
      column.SetDouble(slot, std::get<2>(cells)[i]);
      break;
    default:
      column.SetString(slot, std::get<3>(cells)[i]);
      break;
  }
}

bool HasNan(const CellVector& cells) {
  if (const auto* v = std::get_if<std::vector<double>>(&cells)) {
    for (double d : *v) {
      if (std::isnan(d)) return true;
    }
  }
  return false;
}

}  // namespace

std::shared_ptr<Table> Table::Create(Schema schema, std::string index) {
  std::set<std::string> names;
  int index_column = -1;
  for (size_t i = 0; i < schema.size(); ++i) {
    const ColumnSpec& column_def = schema[i];
    // kNone marks a free computed column, for which Column allocates no storage.
    if (column_def.type == Type::kNone) throw Error("column \"" + column_def.name + "\" has no type");
    if (column_def.name == kKeyColumn || column_def.name == kPkeyColumn) throw Error("column name \"" + column_def.name + "\" is reserved");
    if (!names.insert(column_def.name).second) throw Error("duplicate column \"" + column_def.name + "\"");
    if (column_def.name == index) index_column = static_cast<int>(i);
  }
  if (!index.empty()) {
    if (index_column < 0) throw Error("index column \"" + index + "\" is not in the schema");
    const Type type = schema[static_cast<size_t>(index_column)].type;
    if (type == Type::kBool || type == Type::kFloat64) throw Error("index column \"" + index + "\" cannot be a key");
  }
  // The constructor is private, so std::make_shared cannot be used.
  return std::shared_ptr<Table>(new Table(std::move(schema), std::move(index), index_column));
}

Table::Table(Schema schema, std::string index, int index_column)
    : schema_(std::move(schema)), index_(std::move(index)), index_column_(index_column) {
  columns_.reserve(schema_.size());
  for (const ColumnSpec& column_def : schema_) columns_.emplace_back(column_def.type);
}

// Defined here because the header only forward declares ComputedColumn, and destroying the
// unique_ptrs needs the complete type.
Table::~Table() = default;

int Table::ColumnIndex(const std::string& name) const {
  for (size_t i = 0; i < schema_.size(); ++i) {
    if (schema_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

void Table::Update(ColumnBatch batch) {
  bool have_length = false;
  size_t length = 0;
  bool have_index = false;
  // All checks run before the push at the end, so a throw leaves the queue as it was.
  for (const auto& [name, cells] : batch) {
    const int c = ColumnIndex(name);
    if (c < 0) throw Error("batch column \"" + name + "\" is not in the table");
    // A skipped entry does not set the batch length. If the index entry is skipped while others
    // have rows, the check after the loop throws.
    if (!Fits(schema_[static_cast<size_t>(c)].type, cells)) continue;
    if (!have_length) {
      length = Length(cells);
      have_length = true;
    } else if (Length(cells) != length) {
      throw Error("batch column \"" + name + "\" has " + std::to_string(Length(cells)) + " values, not " +
                  std::to_string(length));
    }
    if (c == index_column_) {
      have_index = true;
      if (HasNan(cells)) throw Error("batch has a NaN index value");
    }
  }
  // A batch with no rows passes without an index and is still queued, so the next Process returns
  // true.
  if (index_column_ >= 0 && length > 0 && !have_index) throw Error("batch lacks the index column \"" + index_ + "\"");
  pending_.push_back(Pending{false, std::move(batch), {}});
}

void Table::Remove(CellVector keys) {
  if (index_column_ < 0) throw Error("rows of a table without index column cannot be removed");
  if (!Fits(schema_[static_cast<size_t>(index_column_)].type, keys)) throw Error("removal keys do not fit the index column");
  pending_.push_back(Pending{true, {}, std::move(keys)});
}

bool Table::Process() {
  if (pending_.empty()) return false;
  std::vector<Pending> work;
  // With the queue swapped out first, a batch queued from the update callback waits for the next
  // Process.
  work.swap(pending_);
  for (const Pending& p : work) {
    if (p.remove) {
      ApplyRemove(p.keys);
    } else {
      ApplyUpdate(p.batch);
    }
  }
  // Expired views drop out of the list here. The others are marked before the callback runs, so a
  // read from inside it finds them already dirty.
  std::vector<std::weak_ptr<View>> live;
  for (const std::weak_ptr<View>& weak : views_) {
    if (std::shared_ptr<View> view = weak.lock()) {
      view->MarkDirty();
      live.push_back(weak);
    }
  }
  views_.swap(live);
  if (on_update_) on_update_();
  return true;
}

uint32_t Table::SlotFor(const Scalar& key) {
  auto it = slot_of_key_.find(key);
  if (it != slot_of_key_.end()) return it->second;
  uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(keys_.size());
    keys_.emplace_back();
    // Computed columns grow too, since every column with storage must cover all slots of keys_.
    for (Column& column : columns_) column.Resize(keys_.size());
  }
  // A new row starts all null, so columns its batch does not carry read as null.
  for (Column& column : columns_) column.SetNull(slot);
  keys_[slot] = key;
  slot_of_key_.emplace(key, slot);
  return slot;
}

void Table::ApplyUpdate(const ColumnBatch& batch) {
  std::vector<std::pair<size_t, const CellVector*>> written;
  const CellVector* index_cells = nullptr;
  size_t length = 0;
  for (const auto& [name, cells] : batch) {
    const size_t c = static_cast<size_t>(ColumnIndex(name));
    // The same test as in Update skips the same entries, so the common length checked there holds
    // here.
    if (!Fits(schema_[c].type, cells)) continue;
    written.emplace_back(c, &cells);
    length = Length(cells);
    if (static_cast<int>(c) == index_column_) index_cells = &cells;
  }
  std::vector<uint32_t> slots;
  if (!compute_order_.empty()) slots.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // Without an index column each row takes the next counter value, so rows with equal cells stay
    // separate.
    const Scalar key = index_cells != nullptr ? CellAt(schema_[static_cast<size_t>(index_column_)].type, *index_cells, i)
                                              : Scalar::Int32(next_generated_key_++);
    const uint32_t slot = SlotFor(key);
    // When a key repeats within the batch, the later row overwrites the cells of the earlier one.
    for (const auto& [c, cells] : written) WriteCell(columns_[c], slot, *cells, i);
    if (!compute_order_.empty()) slots.push_back(slot);
  }
  // Evaluation waits until all rows are written, so expressions read the final cells of the batch.
  Compute(slots);
}

void Table::Compute(const std::vector<uint32_t>& slots) {
  // The order matters: an expression may read a computed column added earlier, which must already
  // hold its new value.
  for (size_t position : compute_order_) {
    computed_[position - schema_.size()]->Evaluate(columns_, slots.data(), slots.size(), &columns_[position]);
  }
}

size_t Table::AddComputedColumn(std::unique_ptr<ComputedColumn> computed) {
  size_t index = 0;
  while (index < computed_.size() && computed_[index]) ++index;
  if (index == computed_.size()) {
    computed_.emplace_back();
    // columns_ and computed_ grow in step, so computed_[i] belongs to columns_[schema_.size() +
    // i].
    columns_.emplace_back(Type::kNone);
  }
  const size_t position = schema_.size() + index;
  // Taken after the emplace_back above, which may reallocate columns_ and invalidate earlier
  // references.
  Column& column = columns_[position];
  column = Column(computed->type());
  // Covers free slots too, although only live rows are evaluated below.
  column.Resize(keys_.size());
  computed_[index] = std::move(computed);
  const std::vector<uint32_t> slots = SlotsInKeyOrder();
  computed_[index]->Evaluate(columns_, slots.data(), slots.size(), &column);
  // A reused position goes to the end of the order: with positions 5 and 6, dropping 5 and adding
  // a column again gives 6, 5.
  compute_order_.push_back(position);
  return position;
}

void Table::RemoveComputedColumn(size_t position) {
  if (position < schema_.size() || position >= columns_.size()) return;
  computed_[position - schema_.size()].reset();
  // An empty kNone column holds the place, so the positions behind it do not shift.
  columns_[position] = Column(Type::kNone);
  std::erase(compute_order_, position);
}

void Table::ApplyRemove(const CellVector& keys) {
  const Type type = schema_[static_cast<size_t>(index_column_)].type;
  for (size_t i = 0; i < Length(keys); ++i) {
    auto it = slot_of_key_.find(CellAt(type, keys, i));
    // A key repeated in the list also ends here, because its first occurrence erased the entry;
    // its slot is freed once.
    if (it == slot_of_key_.end()) continue;
    const uint32_t slot = it->second;
    slot_of_key_.erase(it);
    keys_[slot] = Scalar();
    for (Column& column : columns_) column.SetNull(slot);
    free_slots_.push_back(slot);
  }
}

std::vector<uint32_t> Table::SlotsInKeyOrder() const {
  std::vector<uint32_t> slots;
  slots.reserve(slot_of_key_.size());
  for (const auto& entry : slot_of_key_) slots.push_back(entry.second);
  return slots;
}

// Held weakly, so the table does not keep a view alive.
void Table::AddView(const std::shared_ptr<View>& view) { views_.push_back(view); }

}  // namespace live_table
