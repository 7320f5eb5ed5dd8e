#include "front/front_server.h"

#include <algorithm>
#include <utility>

#include "foundation/config.h"
#include "foundation/http_post_agent.h"
#include "front/front_session_lockout.h"
#include "websocket/websocket_server.h"

namespace lm {

FrontServer::FrontServer(boost::asio::io_context* io, std::shared_ptr<FrontCore> front_core,
                         std::shared_ptr<TradeCore> trade_core, std::shared_ptr<UserGroupRole> users,
                         std::shared_ptr<Backend> backend, std::shared_ptr<ConditionOrderService> condition_orders,
                         jotlog::Logger& logger)
    : io_(io), logger_(logger.With("c2", "front_server").Clone()) {
  services_.front_core = std::move(front_core);
  services_.trade_core = std::move(trade_core);
  services_.users = std::move(users);
  services_.backend = std::move(backend);
  services_.condition_orders = std::move(condition_orders);
  services_.lockout = std::make_shared<TraderLoginLockout>();
  services_.hub = std::make_shared<FrontSessionHub>();
  if (!g_config.app_notify_push_url.empty()) {
    services_.hub->push_agent = std::make_shared<HttpPostAgent>();
    services_.hub->push_agent->Start(g_config.app_notify_push_url);
  }
  Init();
}

FrontServer::~FrontServer() {
  // The transport first, so that no handler runs into a half-destroyed listener.
  websocket_.reset();
  sessions_.clear();
  if (services_.hub->push_agent) services_.hub->push_agent->Stop();
}

void FrontServer::Init() {
  // Socket reads, framing and writes on threads of their own: the main loop keeps the trading.
  websocket_ = hwlib::WebsocketServer::Create(io_, logger_, std::clamp(g_config.trade_io_threads, 0, 16));
  hwlib::WebsocketServer::Limits limits;
  limits.max_connections_per_address = static_cast<size_t>(std::max(0, g_config.trade_max_connections_per_ip));
  websocket_->SetLimits(limits);
  websocket_->SetOpenHandler([this](std::weak_ptr<hwlib::WebsocketSession> c) { OnOpen(std::move(c)); });
  websocket_->SetCloseHandler([this](std::weak_ptr<hwlib::WebsocketSession> c) { OnClose(std::move(c)); });
  websocket_->SetMessageHandler(
      [this](std::weak_ptr<hwlib::WebsocketSession> c, const std::string& text) { OnMessage(std::move(c), text); });
  std::string err;
  if (!g_config.trade_unix_socket_path.empty()) {
    listening_ = websocket_->ListenLocal(g_config.trade_unix_socket_path, &err);
  } else {
    // Passwords travel in clear: every interface only when named.
    const std::string host = g_config.trade_ip.empty() ? "127.0.0.1" : g_config.trade_ip;
    listening_ = websocket_->Listen(host, std::to_string(g_config.trade_port), &err);
  }
  if (!listening_) logger_.With("fun", "Init").With("error", err).Error("client listener not started");
}

uint16_t FrontServer::LocalPort() const { return websocket_ ? websocket_->LocalPort() : 0; }

void FrontServer::RunOnce() {
  // Sessions with changes: their diff goes out in this turn rather than at the next tick.
  const auto waiting = services_.hub->waiting;
  for (const auto& weak : waiting) {
    if (auto session = weak.lock()) session->EndTurn();
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - last_sweep_ < std::chrono::milliseconds(10)) return;
  last_sweep_ = now;
  // A tick may close sessions (rate limit): walk a copy.
  auto sessions = sessions_;
  for (auto& [address, session] : sessions) session->RunOnce();
}

void FrontServer::ReleaseOutput() {
  auto waiting = std::move(services_.hub->waiting);
  services_.hub->waiting.clear();
  for (const auto& weak : waiting) {
    if (auto session = weak.lock()) session->ReleaseOutput();
  }
}

void FrontServer::SetTurnRequest(std::function<void()> request) { services_.hub->request_turn = std::move(request); }

void FrontServer::StopIntake() {
  if (stopping_) return;
  stopping_ = true;
  // A session closes once the output queued for it is released (the loop goes on releasing
  // during the stop's grace); closing may end it at once, so walk a copy.
  auto sessions = sessions_;
  for (auto& [address, session] : sessions) session->CloseSession();
}

void FrontServer::OnOpen(std::weak_ptr<hwlib::WebsocketSession> connection) {
  auto conn = connection.lock();
  if (!conn) return;
  if (stopping_) {
    conn->Close();
    return;
  }
  auto session = std::make_shared<FrontSession>(services_, connection, logger_);
  sessions_[conn.get()] = session;
  session->SendBrokers();
}

void FrontServer::OnClose(std::weak_ptr<hwlib::WebsocketSession> connection) {
  auto conn = connection.lock();
  if (!conn) return;
  sessions_.erase(conn.get());
}

void FrontServer::OnMessage(std::weak_ptr<hwlib::WebsocketSession> connection, const std::string& text) {
  auto conn = connection.lock();
  if (!conn || stopping_) return;
  auto it = sessions_.find(conn.get());
  if (it == sessions_.end()) return;
  std::shared_ptr<FrontSession> session = it->second;
  session->ProcessInput(text);
}

}  // namespace lm
