// The server's entry point for trading clients: listens on the configured trade address
// (the unix socket "trade_unix_socket_path" when set, else "trade_ip" and "trade_port"; an
// empty "trade_ip" is the loopback address), keeps one FrontSession per connection and drives
// every session from the loop's turns.
//
// Input: with socket threads ("trade_io_threads"), each message is parsed on its socket thread
// and queued (FrontInbox) with the openings and closings of the connections; the main thread
// takes the queue in batches. While "trade_max_queued_orders" orders wait, further orders are
// refused at once ("下单失败, 原因:服务器繁忙, 请稍后再试") instead of queueing without end.
// Logins check the password on a thread of their own and log the trader in on the main thread.
//
// Output: what the sessions send is held until ReleaseOutput, which the loop calls at the end
// of its turn, once the turn's records are on file; a session with something waiting asks for
// a turn through the handler given to SetTurnRequest.
//
// Threads: the public calls on the main io_context thread only.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front/front_inbox.h"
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

class TraderLoginRecordWriter;

// What the listener and its sessions take from the configuration.
struct FrontServerOptions {
  // Where clients connect: the unix socket when set, else TCP on ip (empty: 127.0.0.1) and
  // port (0: a free one).
  std::string unix_socket_path;
  std::string ip;
  int port = 0;
  int io_threads = 2;                // socket threads (0 to 16; 0: on the main loop's thread)
  int max_connections_per_ip = 64;   // open TCP connections from one address; 0: no cap
  int max_queued_orders = 1000;      // orders waiting for the trading thread (at least 1)
  std::string app_notify_push_url;   // empty: no app push
  SystemMode system_mode = SystemMode::LM;
  bool enable_condition_order = false;
  // Where the trader login records go, written off this thread; null: stored here, through
  // the users' database handle.
  std::shared_ptr<TraderLoginRecordWriter> login_record_writer;
};

class FrontServer {
 public:
  // Stores the services (front_core, trade_core and users required; backend and
  // condition_orders may be null) and starts listening (Init).
  FrontServer(boost::asio::io_context* io, std::shared_ptr<FrontCore> front_core, std::shared_ptr<TradeCore> trade_core,
              std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
              std::shared_ptr<ConditionOrderService> condition_orders, FrontServerOptions options,
              jotlog::Logger& logger);
  // Stops listening and drops every session (each unregisters itself).
  virtual ~FrontServer();
  FrontServer(const FrontServer&) = delete;
  FrontServer& operator=(const FrontServer&) = delete;

  // One loop turn: the data diff of every session with something waiting and a peek
  // pending; at least every 10 ms also the login records collected and the pre-insert
  // queries waiting, and once a second the heart beats due (in ascending connection address).
  void RunOnce();
  // Sends every session's output queued since the last call; nothing reaches a client before.
  void ReleaseOutput();
  // Called (on the main thread, once until the next RunOnce) when a session has output or
  // changed data waiting; the loop answers with a turn.
  void SetTurnRequest(std::function<void()> request);

  // The server is stopping: every session is closed (what is queued for it is still sent),
  // a new connection is closed as it opens and no further message is handled. With a notice,
  // every session is told why first (code 1050, level "WARNING", type "MESSAGE"), so that its
  // client knows to log in again.
  void StopIntake(const std::string& notice = "");

  // False (the reason is logged, and told in err when given) when the configured address could
  // not be listened on.
  bool IsListening(std::string* err = nullptr) const {
    if (!listening_ && err) *err = listen_error_;
    return listening_;
  }
  // The bound TCP port (useful with "trade_port" 0); 0 on a unix socket.
  uint16_t LocalPort() const;
  // Sessions of open connections.
  size_t SessionCount() const { return sessions_.size(); }

 private:
  struct Intake;

  void Init();
  // Where the transport's handlers run: they queue the event for the main thread.
  void Queue(FrontInbox::Entry entry);
  // Main thread: handles a batch of queued events; asks for another when more wait.
  void Drain();
  // Stores the login records the sessions collected, in one transaction.
  void StoreLoginRecords();
  void OnOpen(hwlib::WebsocketSession* key, std::weak_ptr<hwlib::WebsocketSession> connection);
  void OnClose(hwlib::WebsocketSession* key);
  void OnMessage(hwlib::WebsocketSession* key, const FrontRequest& request);

  boost::asio::io_context* io_;
  jotlog::Logger logger_;
  FrontSessionServices services_;
  FrontServerOptions options_;
  // Shared with the socket threads and the drains posted to io (which find it unowned once
  // this server is gone).
  std::shared_ptr<Intake> intake_;
  std::shared_ptr<hwlib::WebsocketServer> websocket_;
  std::map<hwlib::WebsocketSession*, std::shared_ptr<FrontSession>> sessions_;
  std::vector<std::shared_ptr<FrontSession>> tick_sessions_;  // the tick's copy of sessions_
  std::chrono::steady_clock::time_point last_sweep_{};
  std::chrono::steady_clock::time_point last_heart_beat_sweep_{};
  bool listening_ = false;
  std::string listen_error_;
  bool stopping_ = false;
};

}  // namespace lm
