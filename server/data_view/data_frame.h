// Live tables of the data views: keyed, typed tables fed with column batches.
//
// A frame queues batches with Input and makes them visible with UpdateData, which calls every
// subscriber once, in key order. The engine's errors (live_table::Error: a batch column the
// table lacks, unequal column lengths) reach the caller, which passes only schema columns.
// A frame is used from one thread; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "live_table/live_table.h"
#include "live_table/scalar.h"

namespace lm {

// Column name to the values of every row of one batch (bool, int64, double or string vectors).
using ColumnBatch = live_table::ColumnBatch;

namespace ptdb {

struct DataFrameSchema {
  enum TypeCode : int32_t { kInt64 = 0, kFloat64 = 1, kString = 2, kBool = 3, kTime = 4 };
  struct SchemaItem {
    std::string name;
    int32_t type = kInt64;
  };
  std::vector<SchemaItem> columns;
};

class Ptdb;

class DataFrame {
 public:
  virtual ~DataFrame() = default;

  // Creates an empty table of the schema keyed by the index column (a column of the schema;
  // the server passes "key"). Items with a type code outside 0..4 add no column. Registers
  // the frame with the registry when one is given. Throws live_table::Error when the index
  // is not a usable column.
  static std::shared_ptr<DataFrame> Create(Ptdb* ptdb, const DataFrameSchema& schema, const std::string& index);

  // Queues one batch: rows whose index value is present replace that row's cells, new index
  // values add rows. Float NaN becomes a null cell; a vector whose kind does not fit its
  // column is skipped. Nothing is visible before UpdateData.
  virtual void Input(const ColumnBatch& batch) = 0;
  // The same, taking over the batch's storage instead of copying it.
  virtual void Input(ColumnBatch&& batch) { Input(static_cast<const ColumnBatch&>(batch)); }
  // Applies the queued batches and removals; when any were queued, calls the subscribers once.
  virtual void UpdateData() = 0;
  // Stores the callback under the key, replacing an earlier one of the same key.
  virtual void SubscribeUpdate(const std::string& key, std::function<void()> callback) = 0;
  // Removes the subscriber of the key; no effect when there is none.
  virtual void UnSubscribeUpdate(const std::string& key) = 0;
  // The frame's rank in the registry's update order (0).
  virtual int32_t GetDependenceRank() const = 0;
  // Calls the missing-key callback with the key when one is set.
  virtual void NotifyMissPkey(const live_table::Scalar& key) = 0;
  // Queues the removal of the rows with these index values (a vector of the index column's
  // kind); unknown values are ignored. Visible after UpdateData like a batch.
  virtual void Remove(const live_table::CellVector& keys) = 0;
};

class DataFrameImpl : public DataFrame {
 public:
  DataFrameImpl(Ptdb* ptdb, live_table::Schema schema, const std::string& index);

  void Input(const ColumnBatch& batch) override;
  void Input(ColumnBatch&& batch) override;
  void UpdateData() override;
  void SubscribeUpdate(const std::string& key, std::function<void()> callback) override;
  void UnSubscribeUpdate(const std::string& key) override;
  int32_t GetDependenceRank() const override { return dependence_rank; }
  void NotifyMissPkey(const live_table::Scalar& key) override;
  void Remove(const live_table::CellVector& keys) override;

  // Number of rows.
  size_t Size() const { return table->Size(); }
  const std::string& GetIndexColumnName() const { return table->index(); }
  // Types and names of the columns in schema order.
  std::vector<live_table::Type> GetColumnTypeList() const;
  std::vector<std::string> GetColumnNameList() const;

  int32_t dependence_rank = 0;
  std::shared_ptr<live_table::Table> table;
  Ptdb* ptdb = nullptr;
  std::function<void(const live_table::Scalar&)> miss_pkey_callback;
  std::map<std::string, std::function<void()>> update_subscribers;
  live_table::Schema schema;
};

// Updates several frames in dependence order. The server creates none; it exists for owners
// of frames that depend on each other.
class Ptdb {
 public:
  virtual ~Ptdb() = default;
  // Registers the frame after the frames of the same rank.
  virtual void AddDataFrame(std::shared_ptr<DataFrame> frame) = 0;
  // Calls UpdateData on every frame, ascending rank, registration order within a rank.
  virtual void UpdateAll() = 0;
};

class PtdbImpl : public Ptdb {
 public:
  void AddDataFrame(std::shared_ptr<DataFrame> frame) override;
  void UpdateAll() override;

 private:
  std::multimap<int32_t, std::shared_ptr<DataFrame>> frames_;
};

}  // namespace ptdb
}  // namespace lm
