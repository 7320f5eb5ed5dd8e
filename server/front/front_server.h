// The server's entry point for trading clients: listens on the configured trade address
// (the unix socket "trade_unix_socket_path" when set, else "trade_ip" and "trade_port"; an
// empty "trade_ip" is the loopback address), keeps one FrontSession per connection and drives
// every session from the loop's turns.
//
// Output: what the sessions send is held until ReleaseOutput, which the loop calls at the end
// of its turn, once the turn's records are on file; a session with something waiting asks for
// a turn through the handler given to SetTurnRequest.
//
// Threads: main io_context thread only.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "front/front_session.h"
#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}
namespace hwlib {
class WebsocketServer;
class WebsocketSession;
}  // namespace hwlib

namespace lm {

class FrontServer {
 public:
  // Stores the services (front_core, trade_core and users required; backend and
  // condition_orders may be null) and starts listening (Init).
  FrontServer(boost::asio::io_context* io, std::shared_ptr<FrontCore> front_core, std::shared_ptr<TradeCore> trade_core,
              std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
              std::shared_ptr<ConditionOrderService> condition_orders, jotlog::Logger& logger);
  // Stops listening and drops every session (each unregisters itself).
  virtual ~FrontServer();
  FrontServer(const FrontServer&) = delete;
  FrontServer& operator=(const FrontServer&) = delete;

  // One loop turn: the data diff of every session with something waiting and a peek
  // pending; at least every 10 ms also the per-tick work of every session (pre-insert
  // queries, heart beat, diff), in ascending connection address.
  void RunOnce();
  // Sends every session's output queued since the last call; nothing reaches a client before.
  void ReleaseOutput();
  // Called (on the main thread, once until the next RunOnce) when a session has output or
  // changed data waiting; the loop answers with a turn.
  void SetTurnRequest(std::function<void()> request);

  // The server is stopping: every session is closed (what is queued for it is still sent),
  // a new connection is closed as it opens and no further message is handled.
  void StopIntake();

  // False (the reason is logged) when the configured address could not be listened on.
  bool IsListening() const { return listening_; }
  // The bound TCP port (useful with "trade_port" 0); 0 on a unix socket.
  uint16_t LocalPort() const;
  // Sessions of open connections.
  size_t SessionCount() const { return sessions_.size(); }

 private:
  void Init();
  void OnOpen(std::weak_ptr<hwlib::WebsocketSession> connection);
  void OnClose(std::weak_ptr<hwlib::WebsocketSession> connection);
  void OnMessage(std::weak_ptr<hwlib::WebsocketSession> connection, const std::string& text);

  boost::asio::io_context* io_;
  jotlog::Logger logger_;
  FrontSessionServices services_;
  std::shared_ptr<hwlib::WebsocketServer> websocket_;
  std::map<hwlib::WebsocketSession*, std::shared_ptr<FrontSession>> sessions_;
  std::chrono::steady_clock::time_point last_sweep_{};
  bool listening_ = false;
  bool stopping_ = false;
};

}  // namespace lm
