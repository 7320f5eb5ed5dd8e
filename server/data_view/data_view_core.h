// The data-view core: four live tables of a view service ("order", "trade", "position",
// "account") kept in step with the front core through a reader of its node database.
//
// The owner (the data server) brings the reader up to date on its IO thread and then calls
// UpdateCommit, every 50 ms; it builds a new core at every trading-day start. The core loads
// every current record when it is built and afterwards takes only the records of the reader's
// last update. Deletions reach the tables too: a deleted record's rows are removed in the
// tick that sees the deletion, so no row outlives its record.
//
// Threads: the core, its reader and its view service belong to the IO thread (the thread that
// updates the reader and runs the io_context). It may be built on another thread only while
// the IO thread does not touch the reader yet (the data server's start-up). Only the owner
// holds a strong pointer; others keep weak ones and lock them on the IO thread. No locks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data_view/data_frame.h"
#include "data_view/data_service.h"
#include "front_core/front_core_db.h"
#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

class DataViewCore {
 public:
  using Reader = FrontCoreDb::Reader;
  template <typename T>
  using NodeList = std::vector<std::shared_ptr<hwlib::ContentNode<T>>>;

  // Creates the view service on io (which must outlive the core), opens the views on the
  // reader (the data server's reader 1, never the front core's own reader 0) and loads the
  // four tables with every current record. Requires a reader.
  DataViewCore(boost::asio::io_context* io, std::shared_ptr<Reader> reader, jotlog::Logger& logger);
  ~DataViewCore();
  DataViewCore(const DataViewCore&) = delete;
  DataViewCore& operator=(const DataViewCore&) = delete;

  // The view service hosting the four tables (shared).
  std::shared_ptr<ptdb::DataService> GetDataService();

  // Feeds the reader's last update into the tables: the changed records' rows are written in
  // full, the deleted records' rows removed; one table update per changed table, none when
  // nothing changed. Call right after the reader's UpdateData.
  void UpdateCommit();

  // Stops the view service: its views go and it lets go of the tables.
  void CleanUp();

 private:
  // Records of one type deleted since the last tick, found through a probe view that sees
  // every write of the type (the reader's ordinary views never report deletions).
  template <typename T>
  struct Removals;

  void InitOrderDataFrame();
  void InitTradeDataFrame();
  void InitPositionDataFrame();
  void InitAccountDataFrame();
  // Write the rows of the nodes' committed records and remove the rows named in removed, in
  // one update of the table; nothing when both are empty.
  void InputOrder(const NodeList<LmOrder>& nodes, std::vector<std::string> removed = {});
  void InputTrade(const NodeList<LmTrade>& nodes, std::vector<std::string> removed = {});
  void InputAccount(const NodeList<LmAccount>& nodes, std::vector<std::string> removed = {});
  void InputPosition(const NodeList<LmPosition>& nodes, std::vector<std::string> removed = {});
  // Queues the removals and the batches on the frame and applies them in one update. Engine
  // errors are logged (they mean a malformed batch, a fault here); what was queued before
  // the error is applied.
  void Apply(ptdb::DataFrame& frame, const std::string& id, std::vector<ColumnBatch> batches,
             std::vector<std::string> removed);

  boost::asio::io_context* io_;
  std::shared_ptr<Reader> reader_;
  jotlog::Logger logger_;
  std::shared_ptr<ptdb::DataService> data_service_;

  std::shared_ptr<hwlib::NodeDbView<LmOrder>> order_view_;
  std::shared_ptr<hwlib::NodeDbView<LmTrade>> trade_view_;
  std::shared_ptr<hwlib::NodeDbView<LmAccount>> account_view_;
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> position_view_;

  std::unique_ptr<Removals<LmOrder>> order_removals_;
  std::unique_ptr<Removals<LmTrade>> trade_removals_;
  std::unique_ptr<Removals<LmAccount>> account_removals_;
  std::unique_ptr<Removals<LmPosition>> position_removals_;

  std::shared_ptr<ptdb::DataFrame> order_frame_;
  std::shared_ptr<ptdb::DataFrame> account_frame_;
  std::shared_ptr<ptdb::DataFrame> position_frame_;
  std::shared_ptr<ptdb::DataFrame> trade_frame_;
};

}  // namespace lm
