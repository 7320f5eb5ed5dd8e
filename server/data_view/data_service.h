// The view service: hosts live tables under ids, builds named views over them, keeps a version
// per view that rises with every update of its table, and hands out JSON snapshots only to
// callers holding an older version. Views nobody read for more than 300 s, and that no
// caller waits on, are swept every 60 s.
//
// Every operation runs on the thread that runs the io_context given to Create; table updates
// reach the service synchronously inside their UpdateData. No locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <rapidjson/fwd.h>

#include "data_view/data_frame.h"
#include "data_view/data_view_definition.h"
#include "data_view/typed_view.h"

namespace boost::asio {
class io_context;
}

namespace lm::ptdb {

struct DataView {
  DataViewSpecification view_def;
  std::shared_ptr<PerspectiveView> view;
  int64_t version = 0;      // rises by 1 with every update of the view's table
  int64_t last_access = 0;  // epoch ns of the definition or the last GetViewSnap
  bool keep = false;        // a caller holds the current version and waits for the next
};

class DataService {
 public:
  // Epoch nanoseconds; the default reads hwlib::NowAsEpochNano.
  using Clock = std::function<int64_t()>;
  static constexpr int64_t kIdleLimitNs = 300'000'000'000;

  virtual ~DataService() = default;

  // Creates a service on io, which must outlive it; the idle sweep runs every sweep_interval
  // on it and reads the clock.
  static std::shared_ptr<DataService> Create(boost::asio::io_context* io, Clock clock = {},
                                             std::chrono::nanoseconds sweep_interval = std::chrono::seconds(60));

  // Hosts the frame under the id (replacing an earlier one) and subscribes to its updates.
  virtual void HostDataFrame(std::shared_ptr<DataFrame> frame, const std::string& id) = 0;
  // Builds, or rebuilds with version 0, the view named view_def.view_id. Returns false when the
  // table id is not hosted (the existing view stays, *error untouched) or when the engine
  // cannot build the view (the old view of that id is gone; the engine's reason goes to
  // *error when error is not null).
  virtual bool DefineView(const DataViewSpecification& view_def, std::string* error) = 0;
  // False with *snapshot empty when there is no such view; false with the reason in
  // *snapshot when the view cannot be shown within the bounds of view_bounds.h (its table
  // grew past kMaxViewCells, or the window holds more than kMaxReplyCells cells or its text
  // more than kMaxReplyBytes). Otherwise true: when the view's version is newer than version,
  // *snapshot is the compact JSON {"id","version","row_count","data"} over the definition's
  // row window (leaf rows only, with "__ID__"); else *snapshot is empty and the view is kept
  // until the next call.
  virtual bool GetViewSnap(const std::string& view_id, int64_t version, std::string* snapshot) = 0;
  // True when a view of that id exists; touches nothing (neither its access time nor keep).
  virtual bool HasView(const std::string& view_id) const = 0;
  // Stops the sweep, drops every view and unsubscribes from and drops every table.
  virtual void CleanUp() = 0;
};

// value as compact JSON text; empty when value holds NaN or an infinity, which JSON cannot
// carry (the views write those cells as null).
std::string JsonObjToString(const rapidjson::Value& value);

}  // namespace lm::ptdb
