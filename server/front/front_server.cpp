#include "front/front_server.h"

#include <utility>

#include "foundation/config.h"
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
  Init();
}

FrontServer::~FrontServer() {
  // The transport first, so that no handler runs into a half-destroyed listener.
  websocket_.reset();
  sessions_.clear();
}

void FrontServer::Init() {
  websocket_ = hwlib::WebsocketServer::Create(io_, logger_);
  websocket_->SetOpenHandler([this](std::weak_ptr<hwlib::WebsocketSession> c) { OnOpen(std::move(c)); });
  websocket_->SetCloseHandler([this](std::weak_ptr<hwlib::WebsocketSession> c) { OnClose(std::move(c)); });
  websocket_->SetMessageHandler(
      [this](std::weak_ptr<hwlib::WebsocketSession> c, const std::string& text) { OnMessage(std::move(c), text); });
  std::string err;
  if (!g_config.trade_unix_socket_path.empty()) {
    listening_ = websocket_->ListenLocal(g_config.trade_unix_socket_path, &err);
  } else {
    listening_ = websocket_->Listen(g_config.trade_ip, std::to_string(g_config.trade_port), &err);
  }
  if (!listening_) logger_.With("fun", "Init").With("error", err).Error("client listener not started");
}

uint16_t FrontServer::LocalPort() const { return websocket_ ? websocket_->LocalPort() : 0; }

void FrontServer::RunOnce() {
  // A tick may close sessions (rate limit): walk a copy.
  auto sessions = sessions_;
  for (auto& [address, session] : sessions) session->RunOnce();
}

void FrontServer::StopIntake() {
  if (stopping_) return;
  stopping_ = true;
  // Closing may end a session at once (its close handler erases it): walk a copy.
  auto sessions = sessions_;
  for (auto& [address, session] : sessions) address->Close();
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
