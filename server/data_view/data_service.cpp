/*
 * Serves versioned JSON snapshots of views built over hosted tables. An update of a table raises
 * the version of each view defined on its id and calls that view's on_change; a reader then asks
 * with the version it holds and gets text only when there is a newer one. A timer that rearms
 * itself drops views left idle. The callbacks given to the tables and the timer hold weak
 * pointers, so neither keeps the service alive.
 */
#include "data_view/data_service.h"

#include <map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <rapidjson/document.h>

#include "base/date_time.h"
#include "data_view/view_bounds.h"
#include "serialize/json_text.h"

namespace lm::ptdb {

namespace {

class DataServiceImpl : public DataService, public std::enable_shared_from_this<DataServiceImpl> {
 public:
  DataServiceImpl(boost::asio::io_context* io, Clock clock, std::chrono::nanoseconds sweep_interval)
      : clock_(clock ? std::move(clock) : Clock(&hwlib::NowAsEpochNano)),
        sweep_interval_(sweep_interval),
        timer_(std::make_shared<boost::asio::steady_timer>(*io)) {}

  // Hosted frames may outlive the service; this takes its entries out of their subscriber maps.
  ~DataServiceImpl() override { Unsubscribe(); }

  // Needs a shared_ptr owner already in place for weak_from_this, so it is called after
  // make_shared and not from the constructor. The wait fires once; OnTimer arms the next.
  void StartSweep() {
    if (!timer_) return;
    timer_->expires_after(sweep_interval_);
    timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      // A cancelled wait arrives here with an error and must not start another sweep.
      if (ec) return;
      if (auto self = weak.lock()) self->OnTimer();
    });
  }

  void HostDataFrame(std::shared_ptr<DataFrame> frame, const std::string& id) override {
    frames_[id] = frame;
    // The key is this object's address, so several services can subscribe to one frame without
    // replacing each other.
    frame->SubscribeUpdate(SubscriptionKey(), [weak = weak_from_this(), id] {
      if (auto self = weak.lock()) self->OnDataFrameUpdated(id);
    });
  }

  bool DefineView(const DataViewSpecification& view_def, std::string* error) override {
    auto frame_it = frames_.find(view_def.dataframe_id);
    if (frame_it == frames_.end()) return false;
    auto frame = std::dynamic_pointer_cast<DataFrameImpl>(frame_it->second);
    if (!frame) return false;
    views_.erase(view_def.view_id);  // its engine view goes before a new one takes the name
    std::string message;
    std::shared_ptr<PerspectiveView> view;
    if (auto config = MakeViewConfig(view_def, frame->schema, &message)) {
      try {
        view = CreateView(frame, config, view_def.view_id);
      } catch (const live_table::Error& e) {
        message = e.what();
      }
    }
    if (!view) {
      if (error != nullptr) *error = message;
      return false;
    }
    views_[view_def.view_id] = DataView{view_def, std::move(view), 0, clock_(), false};
    return true;
  }

  bool GetViewSnap(const std::string& view_id, int64_t version, std::string* snapshot) override {
    snapshot->clear();
    auto it = views_.find(view_id);
    if (it == views_.end()) return false;
    DataView& entry = it->second;
    entry.last_access = clock_();
    // Cleared first and set again only when the caller is up to date, so a read that returns data
    // or fails leaves the view open to the idle sweep.
    entry.keep = false;
    if (!entry.view) return false;
    // A caller may hold a higher number from an earlier definition: 1 here against its 5 counts as
    // nothing newer.
    if (entry.version <= version) {
      snapshot->clear();
      entry.keep = true;
      return true;
    }
    const PerspectiveView& view = *entry.view;
    try {
      // Recomputes a view whose table changed: one grown past its bound throws.
      const int32_t rows = view.RowCount();
      const int32_t cols = view.ColumnCount() + (view.Sides() > 0 ? 1 : 0);
      int32_t start = 0;
      int32_t end = 0;
      GetRowIndex(&start, &end, rows, entry.view_def);
      // The cell count follows from the window alone, so an oversized reply is refused before any
      // JSON is built; the byte limit needs the finished text.
      if (std::string refusal = ReplyCellsTooMany(end - start, cols); !refusal.empty()) {
        *snapshot = std::move(refusal);
        return false;
      }
      rapidjson::Document doc(rapidjson::kObjectType);
      auto& alloc = doc.GetAllocator();
      doc.AddMember("id", rapidjson::Value(view_id.c_str(), alloc), alloc);
      doc.AddMember("version", rapidjson::Value(static_cast<int64_t>(entry.version)), alloc);
      doc.AddMember("row_count", rows, alloc);
      rapidjson::Value data(rapidjson::kArrayType);
      view.ToJson(&doc, &data, start, end, 0, cols, true, true);
      doc.AddMember("data", data, alloc);
      *snapshot = JsonObjToString(doc);
    } catch (const live_table::Error& e) {
      *snapshot = e.what();
      return false;
    }
    if (snapshot->size() > kMaxReplyBytes) {
      *snapshot = ReplyTooLarge();
      return false;
    }
    return true;
  }

  bool HasView(const std::string& view_id) const override { return views_.count(view_id) != 0; }

  void CleanUp() override {
    // Dropping the timer also stops a sweep already queued: OnTimer and StartSweep return when it
    // is null.
    if (timer_) {
      timer_->cancel();
      timer_.reset();
    }
    views_.clear();
    // Walks frames_, so it must come before the clear.
    Unsubscribe();
    frames_.clear();
  }

 private:
  std::string SubscriptionKey() const { return std::to_string(reinterpret_cast<uintptr_t>(this)); }

  void Unsubscribe() {
    for (const auto& entry : frames_) entry.second->UnSubscribeUpdate(SubscriptionKey());
  }

  void OnDataFrameUpdated(const std::string& id) {
    for (auto& [view_id, view] : views_) {
      if (view.view_def.dataframe_id != id) continue;
      // Raised before on_change, so a snapshot taken from the callback already sees the new
      // version.
      ++view.version;
      if (view.view_def.on_change) view.view_def.on_change();
    }
  }

  void OnTimer() {
    if (!timer_) return;
    const int64_t now = clock_();
    std::erase_if(views_, [now](const auto& entry) {
      // Strictly more than the limit: a view idle for exactly 300 s survives, and a waited-on view
      // stays however old its last access.
      return !entry.second.keep && now - entry.second.last_access > kIdleLimitNs;
    });
    StartSweep();
  }

  Clock clock_;
  std::chrono::nanoseconds sweep_interval_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::map<std::string, DataView> views_;
  std::map<std::string, std::shared_ptr<DataFrame>> frames_;
};

}  // namespace

std::shared_ptr<DataService> DataService::Create(boost::asio::io_context* io, Clock clock,
                                                 std::chrono::nanoseconds sweep_interval) {
  auto service = std::make_shared<DataServiceImpl>(io, std::move(clock), sweep_interval);
  service->StartSweep();
  return service;
}

std::string JsonObjToString(const rapidjson::Value& value) {
  std::string text;
  return brisk_serialize::WriteJsonText(value, &text) ? text : std::string();
}

}  // namespace lm::ptdb
