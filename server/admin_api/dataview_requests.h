// The long polls of the data-view routes: requests parked on the main thread until the data
// server's thread has a newer snapshot for them, their timeouts, and the lock-free ring that
// carries finished snapshots from that thread back to the main thread.
//
// Threads: the pending map and the timers belong to the main thread; the listener map and
// the per-user view lists to the data server's thread; the ring has that thread as its only
// producer and the main thread as its only consumer. The state is shared (jobs queued on the
// data server hold it), so it may outlive the API; nothing in it refers back to the API.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "admin_api/admin_routes.h"

namespace boost::asio {
class io_context;
}

namespace lm {

namespace ptdb {
class DataService;
}

// One finished request on its way to the main thread.
struct DataViewResponse {
  std::string view_id;  // the caller's key of the view
  bool ok = false;      // true: body is the snapshot; false: body is the error text
  std::string body;
  std::shared_ptr<hwlib::HttpExchange> request;
};

// A request whose caller already holds the view's current version; data server's thread.
struct DataViewListener {
  std::shared_ptr<hwlib::HttpExchange> request;
  int64_t received_version = -1;
};

// Single-producer single-consumer ring of replies. One slot stays free, so it holds at most
// kSlots - 1 replies. The slots are part of the object: pushing and draining allocate only
// the replies' own strings.
class DataViewRing {
 public:
  static constexpr size_t kSlots = 10001;

  DataViewRing() = default;
  ~DataViewRing();
  DataViewRing(const DataViewRing&) = delete;
  DataViewRing& operator=(const DataViewRing&) = delete;

  // Producer only. False, and the reply dropped, when the ring is full.
  bool Push(DataViewResponse reply);
  // Consumer only. False when the ring is empty.
  bool Pop(DataViewResponse* reply);

 private:
  DataViewResponse* Slot(size_t i) {
    return std::launder(reinterpret_cast<DataViewResponse*>(slots_ + i * sizeof(DataViewResponse)));
  }

  alignas(64) std::atomic<size_t> write_{0};
  alignas(64) std::atomic<size_t> read_{0};
  alignas(64) alignas(DataViewResponse) unsigned char slots_[kSlots * sizeof(DataViewResponse)];
};

// The timeout of one parked request. The wait's completion holds the timer weakly, so a
// timer released before its wait completes calls nothing.
class RequestTimer : public std::enable_shared_from_this<RequestTimer> {
 public:
  RequestTimer(boost::asio::io_context* io, std::shared_ptr<hwlib::HttpExchange> request);
  virtual ~RequestTimer();

  // Arms the timer when it is not waiting; when the wait ends without error, done is set
  // again and callback gets the request.
  void OnTimer(std::chrono::milliseconds after, std::function<void(std::shared_ptr<hwlib::HttpExchange>)> callback);
  bool Done() const { return done_; }

 private:
  struct Wait;
  std::unique_ptr<Wait> wait_;
  std::shared_ptr<hwlib::HttpExchange> request_;
  bool done_ = true;  // no wait pending: just built, or fired
};

class DataViewRequests {
 public:
  // A caller keeps at most this many views.
  static constexpr size_t kMaxViewsPerUser = 32;

  struct Timing {
    std::chrono::milliseconds timeout{60000};  // a parked request's life
    std::chrono::milliseconds drain{50};       // period of the reply drain
  };

  explicit DataViewRequests(Timing timing) : timing(timing) {}

  const Timing timing;

  // ---- main thread ----
  // The one request answered for each view key.
  std::map<std::string, AdminCall> pending;
  std::set<std::shared_ptr<RequestTimer>> timers;

  // ---- data server's thread ----
  std::map<std::string, DataViewListener> listeners;
  // The view keys each user defined, pruned of the views the service no longer has.
  std::map<int64_t, std::set<std::string>> user_views;

  // ---- shared ----
  DataViewRing ring;
};

// The view key of a caller's view: views are kept per user.
std::string DataViewKey(int64_t user_id, const std::string& view_id);

// snapshot with its "id" (the key) replaced by view_id, the name the caller gave the view.
std::string SnapshotForCaller(const std::string& snapshot, const std::string& key, const std::string& view_id);

// Main thread: makes call the pending request of key, answering the one it displaces 400,
// and starts its timeout.
void ParkDataViewRequest(AdminContext& ctx, const std::shared_ptr<DataViewRequests>& state, const std::string& key,
                         const AdminCall& call);

// Data server's thread: answers the parked request of key when the view has a newer version
// than the request holds (or is gone).
void ProcessDataViewChange(DataViewRequests& state, ptdb::DataService& service, const std::string& key);

// Main thread, every drain period: drops fired timers, then answers every reply of the ring
// whose request is still the pending one of its view.
void ProcessDataViewResponses(AdminContext& ctx, DataViewRequests& state);

// Main thread, a new trading day: answers every pending request 400 and queues the emptying
// of the listener map on the data server.
void EndDataViewRequests(AdminContext& ctx, const std::shared_ptr<DataViewRequests>& state);

}  // namespace lm
