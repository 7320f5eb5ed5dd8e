#include "front/front_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "foundation/http_post_agent.h"
#include "front/front_session_lockout.h"
#include "front/password_check_pool.h"
#include "users/trader_login_record_writer.h"
#include "users/user_group_role.h"
#include "websocket/websocket_server.h"

namespace lm {

namespace {

// A drain takes the queue in chunks and hands the loop back (so that the turn commits and sends
// what the drain caused) once the queue is empty, or after kDrainBudget of work or kDrainMost
// events: at a low rate a turn follows each request, at a high one a turn serves many, and no
// answer waits behind much more than the budget's work.
constexpr size_t kDrainChunk = 16;
constexpr size_t kDrainMost = 256;
constexpr std::chrono::microseconds kDrainBudget{1000};
// The listener's own limit on a message before login (a session raises it after login).
constexpr size_t kMaxMessageBytesBeforeLogin = 64u << 10;

}  // namespace

// The queue and the listener's presence, shared with the socket threads and posted drains.
struct FrontServer::Intake {
  explicit Intake(size_t max_orders) : inbox(max_orders) {}
  FrontInbox inbox;
  FrontServer* owner = nullptr;  // main thread only; null once the server is gone
};

FrontServer::FrontServer(boost::asio::io_context* io, std::shared_ptr<FrontCore> front_core,
                         std::shared_ptr<TradeCore> trade_core, std::shared_ptr<UserGroupRole> users,
                         std::shared_ptr<Backend> backend, std::shared_ptr<ConditionOrderService> condition_orders,
                         FrontServerOptions options, jotlog::Logger& logger)
    : io_(io),
      logger_(logger.With("c2", "front_server").Clone()),
      intake_(std::make_shared<Intake>(static_cast<size_t>(std::max(1, options.max_queued_orders)))) {
  options_ = std::move(options);
  intake_->owner = this;
  services_.front_core = std::move(front_core);
  services_.trade_core = std::move(trade_core);
  services_.users = std::move(users);
  services_.backend = std::move(backend);
  services_.condition_orders = std::move(condition_orders);
  services_.lockout = std::make_shared<TraderLoginLockout>();
  services_.hub = std::make_shared<FrontSessionHub>();
  services_.system_mode = options_.system_mode;
  services_.enable_condition_order = options_.enable_condition_order;
  if (!options_.app_notify_push_url.empty()) {
    services_.hub->push_agent = std::make_shared<HttpPostAgent>();
    services_.hub->push_agent->Start(options_.app_notify_push_url);
  }
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  services_.hub->password_checks = std::make_shared<PasswordCheckPool>(io_, static_cast<int>(std::min(4u, cores / 2)));
  // The diff and notice texts are written and sent off the trading thread, one lane per
  // socket thread (without socket threads, the sends stay on this thread).
  services_.hub->output = std::make_shared<FrontOutput>(static_cast<size_t>(std::clamp(options_.io_threads, 0, 16)));
  Init();
}

FrontServer::~FrontServer() {
  // What was released goes out before the transport goes (the lanes hold connections);
  // then the transport, so that no handler runs into a half-destroyed listener; drains
  // already posted find no owner.
  services_.hub->output.reset();
  websocket_.reset();
  intake_->owner = nullptr;
  services_.hub->password_checks.reset();
  StoreLoginRecords();
  sessions_.clear();
  if (services_.hub->push_agent) services_.hub->push_agent->Stop();
}

void FrontServer::Init() {
  // Socket reads, framing and writes on threads of their own: the main loop keeps the trading.
  // Socket reads, framing, request parsing and writes on threads of their own: the main loop
  // keeps the trading. The handlers run there and queue for the main thread.
  websocket_ = hwlib::WebsocketServer::Create(io_, logger_, std::clamp(options_.io_threads, 0, 16),
                                              hwlib::WebsocketServer::HandlerThread::kSocket);
  hwlib::WebsocketServer::Limits limits;
  limits.max_connections_per_address = static_cast<size_t>(std::max(0, options_.max_connections_per_ip));
  // Nothing larger is read before the session has raised it at login.
  limits.max_message_bytes = kMaxMessageBytesBeforeLogin;
  websocket_->SetLimits(limits);
  using Entry = FrontInbox::Entry;
  using Kind = FrontInbox::Kind;
  websocket_->SetOpenHandler([this](std::weak_ptr<hwlib::WebsocketSession> c) {
    Entry entry;
    entry.kind = Kind::kOpen;
    entry.key = c.lock().get();
    entry.connection = std::move(c);
    Queue(std::move(entry));
  });
  websocket_->SetCloseHandler([this](std::weak_ptr<hwlib::WebsocketSession> c) {
    Entry entry;
    entry.kind = Kind::kClose;
    entry.key = c.lock().get();
    Queue(std::move(entry));
  });
  websocket_->SetMessageHandler([this](std::weak_ptr<hwlib::WebsocketSession> c, const std::string& text) {
    Entry entry;
    entry.kind = Kind::kMessage;
    entry.key = c.lock().get();
    // The masked copy for the log is made here too (a session logs only the size of what
    // it gets before login, which is little and rate-limited).
    entry.request = FrontRequest::Read(text, jotlog::Enabled(jotlog::kInfo));
    Queue(std::move(entry));
  });
  std::string err;
  if (!options_.unix_socket_path.empty()) {
    listening_ = websocket_->ListenLocal(options_.unix_socket_path, &err);
  } else {
    // Passwords travel in clear: every interface only when named.
    const std::string host = options_.ip.empty() ? "127.0.0.1" : options_.ip;
    listening_ = websocket_->Listen(host, std::to_string(options_.port), &err);
  }
  if (!listening_) {
    listen_error_ = err;
    logger_.With("fun", "Init").With("error", err).Error("client listener not started");
  }
}

uint16_t FrontServer::LocalPort() const { return websocket_ ? websocket_->LocalPort() : 0; }

void FrontServer::Queue(FrontInbox::Entry entry) {
  if (!entry.key) return;
  if (!intake_->inbox.Push(std::move(entry))) return;
  // The first of a batch asks for a drain; the drain asks again while entries remain.
  boost::asio::post(*io_, [weak = std::weak_ptr<Intake>(intake_)] {
    auto intake = weak.lock();
    if (intake && intake->owner) intake->owner->Drain();
  });
}

void FrontServer::Drain() {
  const auto start = std::chrono::steady_clock::now();
  size_t handled = 0;
  bool more = true;
  while (more) {
    std::deque<FrontInbox::Entry> batch;
    more = intake_->inbox.Take(kDrainChunk, &batch);
    for (auto& entry : batch) {
      switch (entry.kind) {
        case FrontInbox::Kind::kOpen: OnOpen(entry.key, std::move(entry.connection)); break;
        case FrontInbox::Kind::kClose: OnClose(entry.key); break;
        case FrontInbox::Kind::kMessage: {
          const bool counted = entry.request.counted;
          OnMessage(entry.key, entry.request);
          if (counted) intake_->inbox.OrderDone();
          break;
        }
      }
    }
    handled += batch.size();
    // The requests were parsed (allocated) on the socket threads: freed on an output lane.
    if (auto& output = services_.hub->output) {
      output->Retire(std::make_shared<std::deque<FrontInbox::Entry>>(std::move(batch)));
    }
    if (handled >= kDrainMost || std::chrono::steady_clock::now() - start >= kDrainBudget) break;
  }
  if (!more) return;
  boost::asio::post(*io_, [weak = std::weak_ptr<Intake>(intake_)] {
    auto intake = weak.lock();
    if (intake && intake->owner) intake->owner->Drain();
  });
}

void FrontServer::StoreLoginRecords() {
  auto& records = services_.hub->login_records;
  if (records.empty()) return;
  // The trading thread never waits on the database for them.
  if (options_.login_record_writer) {
    options_.login_record_writer->Add(std::move(records));
    records.clear();
    return;
  }
  std::string err;
  if (!services_.users->AddTraderLoginRecordBatch(records, &err)) {
    logger_.With("fun", "StoreLoginRecords").With("records", static_cast<long>(records.size()))
        .With("error", err).Error("trader login records not stored");
  }
  records.clear();
}

void FrontServer::RunOnce() {
  // Sessions with changes: their diff goes out in this turn rather than at the next tick.
  const auto waiting = services_.hub->waiting;
  for (const auto& weak : waiting) {
    if (auto session = weak.lock()) session->EndTurn();
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - last_sweep_ < std::chrono::milliseconds(10)) return;
  last_sweep_ = now;
  StoreLoginRecords();
  // Only sessions with pre-insert queries waiting have work every tick (a diff goes out at the
  // end of the turn that changed the data).
  auto ticking = std::move(services_.hub->ticking);
  services_.hub->ticking.clear();
  for (const auto& weak : ticking) {
    if (auto session = weak.lock()) session->RunOnce();
  }
  // Heart beats are due every 30 s: every session is looked at once a second. A heart beat may
  // close nothing, but walk a copy all the same, kept for the next time.
  if (now - last_heart_beat_sweep_ < std::chrono::seconds(1)) return;
  last_heart_beat_sweep_ = now;
  tick_sessions_.reserve(sessions_.size());
  for (auto& [address, session] : sessions_) tick_sessions_.push_back(session);
  for (auto& session : tick_sessions_) session->SendHeartBeat();
  tick_sessions_.clear();
}

void FrontServer::ReleaseOutput() {
  auto waiting = std::move(services_.hub->waiting);
  services_.hub->waiting.clear();
  for (const auto& weak : waiting) {
    if (auto session = weak.lock()) session->ReleaseOutput();
  }
  // One hand-over per lane for the whole turn.
  if (services_.hub->output) services_.hub->output->Flush();
}

void FrontServer::SetTurnRequest(std::function<void()> request) { services_.hub->request_turn = std::move(request); }

void FrontServer::StopIntake(const std::string& notice) {
  if (stopping_) return;
  stopping_ = true;
  // A session closes once the output queued for it is released (the loop goes on releasing
  // during the stop's grace); closing may end it at once, so walk a copy.
  auto sessions = sessions_;
  for (auto& [address, session] : sessions) {
    if (!notice.empty()) session->OutputNotify(SESSION_CLOSED, notice, "WARNING", "MESSAGE");
    session->CloseSession();
  }
}

void FrontServer::OnOpen(hwlib::WebsocketSession* key, std::weak_ptr<hwlib::WebsocketSession> connection) {
  auto conn = connection.lock();
  if (!conn) return;  // closed already: its close follows in the queue
  if (stopping_) {
    conn->Close();
    return;
  }
  auto session = std::make_shared<FrontSession>(services_, connection, logger_);
  sessions_[key] = session;
  session->SendBrokers();
}

void FrontServer::OnClose(hwlib::WebsocketSession* key) { sessions_.erase(key); }

void FrontServer::OnMessage(hwlib::WebsocketSession* key, const FrontRequest& request) {
  if (stopping_) return;
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return;
  std::shared_ptr<FrontSession> session = it->second;
  session->ProcessRequest(request);
}

}  // namespace lm
