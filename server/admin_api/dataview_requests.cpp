/*
 * Answers a parked request at most once, although a snapshot, a timeout, a newer request for the
 * same view and a trading-day reset compete for it. The entry in pending decides: whoever takes it
 * out answers, and later arrivals find no entry or another exchange and do nothing. Snapshots are
 * fetched on the data server's thread, pass through the ring and meet the pending entry again in
 * the main thread's drain.
 */
#include "admin_api/dataview_requests.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "data_view/data_service.h"
#include "data_view/data_view_feed.h"
#include "serialize/json_text.h"

namespace lm {

namespace {

constexpr const char* kSuperseded = "请求失效: 数据视图更新, 请求失效.";

using brisk_serialize::JsonQuoted;

}  // namespace

// The slots are raw bytes, so unread replies are destroyed by popping them; both threads must be
// done with the ring by then.
DataViewRing::~DataViewRing() {
  DataViewResponse discarded;
  while (Pop(&discarded)) {
  }
}

bool DataViewRing::Push(DataViewResponse reply) {
  const size_t at = write_.load(std::memory_order_relaxed);
  const size_t next = (at + 1) % kSlots;
  // Equal indexes mean empty, which is why one slot stays free: at 10000 the next index wraps to
  // 0, and with read_ at 0 the ring is full. The acquire pairs with Pop's release, so the slot's
  // former reply is destroyed before a new one is built there.
  if (next == read_.load(std::memory_order_acquire)) return false;
  new (slots_ + at * sizeof(DataViewResponse)) DataViewResponse(std::move(reply));
  // Released after the construction, so a consumer that sees the new index sees a whole reply.
  write_.store(next, std::memory_order_release);
  return true;
}

bool DataViewRing::Pop(DataViewResponse* reply) {
  const size_t at = read_.load(std::memory_order_relaxed);
  if (at == write_.load(std::memory_order_acquire)) return false;
  DataViewResponse* slot = Slot(at);
  *reply = std::move(*slot);
  slot->~DataViewResponse();
  read_.store((at + 1) % kSlots, std::memory_order_release);
  return true;
}

struct RequestTimer::Wait {
  explicit Wait(boost::asio::io_context& io) : timer(std::make_shared<boost::asio::steady_timer>(io)) {}
  std::shared_ptr<boost::asio::steady_timer> timer;
};

RequestTimer::RequestTimer(boost::asio::io_context* io, std::shared_ptr<hwlib::HttpExchange> request)
    : wait_(std::make_unique<Wait>(*io)), request_(std::move(request)) {}

RequestTimer::~RequestTimer() { wait_->timer->cancel(); }

void RequestTimer::OnTimer(std::chrono::milliseconds after,
                           std::function<void(std::shared_ptr<hwlib::HttpExchange>)> callback) {
  // A call during a wait is ignored: the first deadline and callback stand.
  if (!done_) return;
  done_ = false;
  wait_->timer->expires_after(after);
  wait_->timer->async_wait([weak = weak_from_this(), callback = std::move(callback)](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->done_ = true;
    callback(self->request_);
  });
}

// The number holds no slash, so the first one ends it: user 7 with view a/b gives 7/a/b, which
// ProcessDataViewChange splits back into a/b.
std::string DataViewKey(int64_t user_id, const std::string& view_id) {
  return std::to_string(user_id) + "/" + view_id;
}

std::string SnapshotForCaller(const std::string& snapshot, const std::string& key, const std::string& view_id) {
  const std::string prefix = "{\"id\":" + JsonQuoted(key);
  if (snapshot.compare(0, prefix.size(), prefix) != 0) return snapshot;
  return "{\"id\":" + JsonQuoted(view_id) + snapshot.substr(prefix.size());
}

void ParkDataViewRequest(AdminContext& ctx, const std::shared_ptr<DataViewRequests>& state, const std::string& key,
                         const AdminCall& call) {
  auto it = state->pending.find(key);
  if (it != state->pending.end()) {
    AdminCall displaced = std::move(it->second);
    state->pending.erase(it);
    ctx.Failed(displaced, kBadRequest, kSuperseded);
  }
  state->pending.emplace(key, call);
  auto timer = std::make_shared<RequestTimer>(ctx.io, call.exchange);
  timer->OnTimer(state->timing.timeout, [ctx = &ctx, alive = std::weak_ptr<const void>(ctx.alive),
                                         weak = std::weak_ptr<DataViewRequests>(state),
                                         key](std::shared_ptr<hwlib::HttpExchange> request) {
    auto state = weak.lock();
    if (!state || alive.expired()) return;
    auto it = state->pending.find(key);
    // A displaced request's timer keeps running; comparing exchanges stops it from ending the
    // newer request under the same key.
    if (it == state->pending.end() || it->second.exchange != request) return;
    AdminCall call = std::move(it->second);
    state->pending.erase(it);
    ctx->Failed(call, kRequestTimeout, "请求超时.");
  });
  // The set holds the timer's only lasting reference; without it the timer would die on return and
  // the timeout never come.
  state->timers.insert(std::move(timer));
}

void ProcessDataViewChange(DataViewRequests& state, ptdb::DataService& service, const std::string& key) {
  auto it = state.listeners.find(key);
  if (it == state.listeners.end()) return;
  std::string snapshot;
  const bool ok = service.GetViewSnap(key, it->second.received_version, &snapshot);
  // Success with no text means nothing newer yet, so the listener stays for the next change.
  if (ok && snapshot.empty()) return;
  const std::string view_id = key.substr(key.find('/') + 1);
  // A full ring drops the reply; the request then ends by its timer.
  state.ring.Push({key, ok, ok ? SnapshotForCaller(snapshot, key, view_id) : snapshot, it->second.request});
  state.listeners.erase(it);
}

void ProcessDataViewResponses(AdminContext& ctx, DataViewRequests& state) {
  std::erase_if(state.timers, [](const std::shared_ptr<RequestTimer>& t) { return t->Done(); });
  DataViewResponse reply;
  while (state.ring.Pop(&reply)) {
    auto it = state.pending.find(reply.view_id);
    if (it == state.pending.end() || it->second.exchange != reply.request) continue;
    AdminCall call = std::move(it->second);
    state.pending.erase(it);
    if (reply.ok) {
      ctx.SendUnlogged(call, kOk, reply.body);
    } else {
      ctx.Failed(call, kBadRequest, reply.body);
    }
  }
}

void EndDataViewRequests(AdminContext& ctx, const std::shared_ptr<DataViewRequests>& state) {
  std::map<std::string, AdminCall> ended;
  ended.swap(state->pending);
  for (auto& [key, call] : ended) ctx.Failed(call, kBadRequest, kSuperseded);
  if (ctx.data_views) {
    // The listeners belong to the other thread, hence the job; its copy of state keeps them alive
    // until it runs.
    ctx.data_views->Post([state] { state->listeners.clear(); });
  }
}

}  // namespace lm
