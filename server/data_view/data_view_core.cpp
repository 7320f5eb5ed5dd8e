#include "data_view/data_view_core.h"

#include <set>
#include <utility>

#include "data_view/data_view_tables.h"
#include "front_core/lm_view_key.h"
#include "live_table/scalar.h"

namespace lm {

namespace tables = data_view_tables;

namespace {

// The committed records of the nodes; a node without one (never delivered by a view) is skipped.
template <typename T>
std::vector<const T*> Committed(const DataViewCore::NodeList<T>& nodes) {
  std::vector<const T*> records;
  records.reserve(nodes.size());
  for (const auto& node : nodes) {
    if (node->commit_content) records.push_back(node->commit_content.get());
  }
  return records;
}

template <typename T>
DataViewCore::NodeList<T> Members(const hwlib::NodeDbView<T>& view) {
  DataViewCore::NodeList<T> nodes;
  nodes.reserve(view.NodeMap().size());
  for (const auto& [key, node] : view.NodeMap()) nodes.push_back(node);
  return nodes;
}

template <typename T>
DataViewCore::NodeList<T> LastCommit(const hwlib::NodeDbView<T>& view) {
  return DataViewCore::NodeList<T>(view.LastCommitNodes().begin(), view.LastCommitNodes().end());
}

// The table rows a record gives: one per record, four per position.
template <typename T>
std::vector<std::string> RowKeys(const T& record) {
  return {record.GetKey()};
}
template <>
std::vector<std::string> RowKeys(const LmPosition& position) {
  std::vector<std::string> keys;
  for (const auto* sub : tables::SubPositions(position)) keys.push_back(tables::PositionRowKey(position, *sub));
  return keys;
}

std::shared_ptr<ptdb::DataFrame> CreateFrame(const ptdb::DataFrameSchema& schema) {
  return ptdb::DataFrame::Create(nullptr, schema, tables::kKeyColumn);
}

// A list of one batch, moved in (a braced list would copy it).
std::vector<ColumnBatch> One(ColumnBatch batch) {
  std::vector<ColumnBatch> batches;
  batches.push_back(std::move(batch));
  return batches;
}

const std::vector<std::string>& KeysOf(const ColumnBatch& batch) {
  return std::get<std::vector<std::string>>(batch.at(tables::kKeyColumn));
}

}  // namespace

// The probe is an aggregating view on one derived key: the reader runs its aggregate function
// on every write of the type, deletions included, with the record before the write (merge
// false) and after it (merge true). The record before a write names the rows it had.
template <typename T>
struct DataViewCore::Removals {
  explicit Removals(Reader& reader) {
    probe = reader.CreateAdvanceView<T>(
        [](const std::shared_ptr<const T>&) { return std::string(); },
        [this](const std::shared_ptr<hwlib::ContentNode<T>>&, T*, const T* source, bool merge) {
          if (merge) return;
          std::string key = source->GetKey();
          if (!touched.count(key)) touched.emplace(std::move(key), RowKeys(*source));
        },
        {});
    // The derived node exists from the start, so that even a first write that deletes finds it.
    probe->MergeContent(std::make_shared<const T>());
  }

  // The rows of the touched records that the reader no longer holds; forgets the touched set.
  std::vector<std::string> Take(const Reader& reader) {
    std::vector<std::string> removed;
    for (auto& [record_key, rows] : touched) {
      if (reader.GetNode<T>(record_key)) continue;
      for (auto& row : rows) removed.push_back(std::move(row));
    }
    touched.clear();
    return removed;
  }

  std::shared_ptr<hwlib::NodeDbAdvanceView<T>> probe;
  std::map<std::string, std::vector<std::string>> touched;  // record key -> its rows before the write
};

DataViewCore::DataViewCore(boost::asio::io_context* io, std::shared_ptr<Reader> reader, jotlog::Logger& logger)
    : io_(io), reader_(std::move(reader)), logger_(logger.With("c3", "dataview").Clone()) {
  data_service_ = ptdb::DataService::Create(io_);
  order_removals_ = std::make_unique<Removals<LmOrder>>(*reader_);
  trade_removals_ = std::make_unique<Removals<LmTrade>>(*reader_);
  account_removals_ = std::make_unique<Removals<LmAccount>>(*reader_);
  position_removals_ = std::make_unique<Removals<LmPosition>>(*reader_);
  InitOrderDataFrame();
  InitTradeDataFrame();
  InitPositionDataFrame();
  InitAccountDataFrame();
}

DataViewCore::~DataViewCore() = default;

std::shared_ptr<ptdb::DataService> DataViewCore::GetDataService() { return data_service_; }

void DataViewCore::CleanUp() { data_service_->CleanUp(); }

void DataViewCore::InitOrderDataFrame() {
  order_frame_ = CreateFrame(tables::MakeSchema(tables::OrderColumns()));
  data_service_->HostDataFrame(order_frame_, "order");
  order_view_ = reader_->CreateView<LmOrder>(LmViewKey::kLmOrder, true, {});
  InputOrder(Members(*order_view_));
}

void DataViewCore::InitTradeDataFrame() {
  trade_frame_ = CreateFrame(tables::MakeSchema(tables::TradeColumns()));
  data_service_->HostDataFrame(trade_frame_, "trade");
  trade_view_ = reader_->CreateView<LmTrade>(LmViewKey::kLmTrade, true, {});
  InputTrade(Members(*trade_view_));
}

void DataViewCore::InitPositionDataFrame() {
  position_frame_ = CreateFrame(tables::MakeSchema(tables::PositionColumns()));
  data_service_->HostDataFrame(position_frame_, "position");
  position_view_ = reader_->CreateView<LmPosition>(
      [](const std::shared_ptr<const LmPosition>& position) { return !position->doing_delivery; }, {});
  InputPosition(Members(*position_view_));
}

void DataViewCore::InitAccountDataFrame() {
  account_frame_ = CreateFrame(tables::MakeSchema(tables::AccountColumns()));
  data_service_->HostDataFrame(account_frame_, "account");
  account_view_ = reader_->CreateView<LmAccount>(LmViewKey::kLmAccount, true, {});
  InputAccount(Members(*account_view_));
}

void DataViewCore::UpdateCommit() {
  auto feed = [this](const auto& view, auto& removals, auto input) {
    auto nodes = LastCommit(*view);
    std::vector<std::string> removed = removals.Take(*reader_);
    if (!removed.empty() && !nodes.empty()) {
      // A row written in this tick stays, whichever record wrote it.
      std::set<std::string> written;
      for (const auto* record : Committed(nodes)) {
        for (auto& key : RowKeys(*record)) written.insert(std::move(key));
      }
      std::erase_if(removed, [&written](const std::string& row) { return written.count(row) > 0; });
    }
    (this->*input)(nodes, std::move(removed));
  };
  feed(order_view_, *order_removals_, &DataViewCore::InputOrder);
  feed(trade_view_, *trade_removals_, &DataViewCore::InputTrade);
  feed(account_view_, *account_removals_, &DataViewCore::InputAccount);
  feed(position_view_, *position_removals_, &DataViewCore::InputPosition);
}

void DataViewCore::InputOrder(const NodeList<LmOrder>& nodes, std::vector<std::string> removed) {
  if (nodes.empty() && removed.empty()) return;
  Apply(*order_frame_, "order", One(tables::MakeBatch(tables::OrderColumns(), Committed(nodes))), std::move(removed));
}

void DataViewCore::InputTrade(const NodeList<LmTrade>& nodes, std::vector<std::string> removed) {
  if (nodes.empty() && removed.empty()) return;
  Apply(*trade_frame_, "trade", One(tables::MakeBatch(tables::TradeColumns(), Committed(nodes))), std::move(removed));
}

void DataViewCore::InputAccount(const NodeList<LmAccount>& nodes, std::vector<std::string> removed) {
  if (nodes.empty() && removed.empty()) return;
  Apply(*account_frame_, "account", One(tables::MakeBatch(tables::AccountColumns(), Committed(nodes))),
        std::move(removed));
}

void DataViewCore::InputPosition(const NodeList<LmPosition>& nodes, std::vector<std::string> removed) {
  if (nodes.empty() && removed.empty()) return;
  const std::vector<const LmPosition*> positions = Committed(nodes);
  // One batch per sub-position, all applied in one update: no reader of the table sees a
  // position with some of its rows new and others old.
  std::vector<ColumnBatch> batches;
  for (size_t i = 0; i < 4; ++i) {
    std::vector<tables::PositionRow> rows;
    rows.reserve(positions.size());
    for (const LmPosition* position : positions) rows.push_back({position, tables::SubPositions(*position)[i]});
    std::vector<const tables::PositionRow*> row_pointers;
    row_pointers.reserve(rows.size());
    for (const auto& row : rows) row_pointers.push_back(&row);
    batches.push_back(tables::MakeBatch(tables::PositionColumns(), row_pointers));
  }
  Apply(*position_frame_, "position", std::move(batches), std::move(removed));
}

void DataViewCore::Apply(ptdb::DataFrame& frame, const std::string& id, std::vector<ColumnBatch> batches,
                         std::vector<std::string> removed) {
  try {
    if (!removed.empty()) frame.Remove(std::move(removed));
    for (ColumnBatch& batch : batches) {
      if (!KeysOf(batch).empty()) frame.Input(std::move(batch));
    }
  } catch (const live_table::Error& e) {
    logger_.With("fun", "DataViewCore::Apply").With("table", id).With("reason", e.what()).Error("table input failed");
  }
  frame.UpdateData();
}

}  // namespace lm
