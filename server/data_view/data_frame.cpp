/*
 * Turns a schema of type codes into an engine table and forwards a frame's batches, removals and
 * updates to it. The table has one update callback, which the frame fans out to its keyed
 * subscribers, so UpdateData reaches them through Process. The registry holds frames by rank and
 * drives their UpdateData in that order.
 */
#include "data_view/data_frame.h"

#include <iterator>
#include <utility>

namespace lm::ptdb {

namespace {

live_table::Schema ToEngineSchema(const DataFrameSchema& schema) {
  // Indexed by type code.
  static constexpr live_table::Type kTypes[] = {live_table::Type::kInt64, live_table::Type::kFloat64,
                                                live_table::Type::kString, live_table::Type::kBool,
                                                live_table::Type::kTime};
  live_table::Schema out;
  for (const DataFrameSchema::SchemaItem& item : schema.columns) {
    // Tests the code before it indexes kTypes: 4 selects kTime, while 5 and -1 are dropped without
    // an error.
    if (item.type >= 0 && item.type < static_cast<int32_t>(std::size(kTypes))) {
      out.push_back({item.name, kTypes[item.type]});
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<DataFrame> DataFrame::Create(Ptdb* ptdb, const DataFrameSchema& schema, const std::string& index) {
  auto frame = std::make_shared<DataFrameImpl>(ptdb, ToEngineSchema(schema), index);
  if (ptdb != nullptr) ptdb->AddDataFrame(frame);
  return frame;
}

// The table member is declared before schema and so is built first, from engine_schema while it is
// still whole; the other order would hand Create a moved-from schema.
DataFrameImpl::DataFrameImpl(Ptdb* registry, live_table::Schema engine_schema, const std::string& index)
    : table(live_table::Table::Create(engine_schema, index)), ptdb(registry), schema(std::move(engine_schema)) {
  // A subscriber may unsubscribe itself or others while being called: call a copy.
  table->SetUpdateCallback([this] {
    // A subscriber removed during the round is still called in it, and one added waits for the
    // next update.
    const auto subscribers = update_subscribers;
    for (const auto& entry : subscribers) entry.second();
  });
}

void DataFrameImpl::Input(const ColumnBatch& batch) { table->Update(batch); }

void DataFrameImpl::Input(ColumnBatch&& batch) { table->Update(std::move(batch)); }

void DataFrameImpl::UpdateData() { table->Process(); }

void DataFrameImpl::SubscribeUpdate(const std::string& key, std::function<void()> callback) {
  update_subscribers[key] = std::move(callback);
}

void DataFrameImpl::UnSubscribeUpdate(const std::string& key) { update_subscribers.erase(key); }

void DataFrameImpl::NotifyMissPkey(const live_table::Scalar& key) {
  if (miss_pkey_callback) miss_pkey_callback(key);
}

void DataFrameImpl::Remove(const live_table::CellVector& keys) { table->Remove(keys); }

std::vector<live_table::Type> DataFrameImpl::GetColumnTypeList() const {
  std::vector<live_table::Type> types;
  for (const live_table::ColumnSpec& column : schema) types.push_back(column.type);
  return types;
}

std::vector<std::string> DataFrameImpl::GetColumnNameList() const {
  std::vector<std::string> names;
  for (const live_table::ColumnSpec& column : schema) names.push_back(column.name);
  return names;
}

void PtdbImpl::AddDataFrame(std::shared_ptr<DataFrame> frame) {
  // The rank is read once here, so a later change of it does not move the frame.
  const int32_t rank = frame->GetDependenceRank();
  frames_.emplace(rank, std::move(frame));
}

void PtdbImpl::UpdateAll() {
  for (const auto& entry : frames_) entry.second->UpdateData();
}

}  // namespace lm::ptdb
