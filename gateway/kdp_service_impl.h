// Implementation of the kdp service. Threads: the driver thread runs ExecuteCommand, the
// command handlers, RunOnce and ProcessMsg and alone touches the node database, the command
// manager and the maps below; the network thread runs the connection's io_context (resolve,
// connect, handshakes, reads, writes). Texts go from the network thread to the driver thread
// through the connection's driver strand, and from the driver thread to the network thread
// through posts to its io_context. The connection (Boost.Asio and Beast) lives in
// kdp_connection.cpp alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "gateway/kdp_service.h"
#include "model/model_future_command.h"

namespace boost::asio {
class io_context;
}
namespace boost::system {
class error_code;
}

namespace hwlib::future::kdp {

class LogReplayer;

// Where and how to connect, fixed at a login and handed to the network thread.
struct KdpEndpoint {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  bool use_tls = false;
  std::string access_token;
  std::string user_agent;
  std::string login_text;  // the req_login message (holds the password; never logged)
};

// Splits a kdp front URL; empty when it does not match "(wss|ws)://host[:port][/path]".
std::optional<KdpEndpoint> ParseKdpUrl(const std::string& url);

// The text with the values of the password fields replaced by "***", for logs. Text that
// is not a JSON object is replaced whole.
std::string MaskSecrets(const std::string& text);

class KdpServiceImpl : public KdpService, public std::enable_shared_from_this<KdpServiceImpl> {
 public:
  // The kinds of insert the server answers each in its own order: orders, exercise orders.
  enum InsertKind : int { kOrderInsert = 0, kExecInsert = 1, kInsertKinds = 2 };

  KdpServiceImpl(boost::asio::io_context* driver_io, const std::string& user_key,
                 const FutureServiceOptions& options, std::shared_ptr<FutureNodeDb> node_db,
                 std::shared_ptr<md::MdServiceShmHelper> md_helper, jotlog::Logger& logger);
  ~KdpServiceImpl() override;

  int GetServiceType() override { return 1; }
  void ExecuteCommand(const std::shared_ptr<UserCommand>& command) override;
  int RunOnce() override;
  // Before the command manager's time-outs: a held command that is about to time out never
  // left, and fails as such (an insert keeps its open outcome: the parent's keeper judges it).
  void ResponseCommand() override;
  // Stops the network thread and drops the connection; effective once.
  void CleanUp() override;

  // One message of the server, on the driver thread, as come over the current connection (the
  // replayer's, a test's). Never throws.
  void ProcessMsg(const std::string& text) { ProcessMsg(text, session_id_.load()); }
  // One message that came over the connection session.
  void ProcessMsg(const std::string& text, int session);

  // For tests and the replayer: whether the trading day moved since the login.
  bool trading_day_changed() const { return trading_day_changed_; }
  CommandManager& command_manager() { return *command_manager_; }

 private:
  friend class KdpServiceTestPeer;

  // Command handlers (driver thread).
  void ReqLogin(const std::shared_ptr<UserCommand>& command);
  void ReqInsertOrder(const std::shared_ptr<UserCommand>& command);
  void ReqCancelOrder(const std::shared_ptr<UserCommand>& command);
  void ReqSettlementInfoConfirm(const std::shared_ptr<UserCommand>& command);
  void ReqQuerySettlementInfo(const std::shared_ptr<UserCommand>& command);
  void ReqChangePassword(const std::shared_ptr<UserCommand>& command);
  void ReqInsertExecOrder(const std::shared_ptr<UserCommand>& command);
  void ReqCancelExecOrder(const std::shared_ptr<UserCommand>& command);
  void ReqTransferMoney(const std::shared_ptr<UserCommand>& command);
  void ReqResetSimUser(const std::shared_ptr<UserCommand>& command);
  void ReqSetMemo(const std::shared_ptr<UserCommand>& command);

  // Builds the message of a command (mapped fields, "aid", then extra members) and posts it
  // to the network thread; false (command finished with -1) when it cannot be formed or no
  // connection is up.
  template <typename C>
  bool SendCommand(const std::shared_ptr<UserCommand>& command, C& typed, const char* aid,
                   const std::map<std::string, std::string>& extra);
  // False, finishing the command with an error, while no connection is up (or too many
  // commands wait for its login's answer).
  bool RequireConnection(const std::shared_ptr<UserCommand>& command);
  // Whether the server answered the current connection's login. Before that the server
  // closes a connection that sends much, so commands are held (held_) until the answer, and
  // refused when the connection goes first.
  bool LoggedIn() const;
  // Sends the held commands of the answered session, except those finished while they waited
  // (timed out): a finished command never leaves.
  void SendHeld();
  void RefuseHeld(const char* msg);
  // Hands a command's text to the network thread, noting an insert as sent on session.
  void Post(const std::shared_ptr<UserCommand>& command, std::string text, int session);
  // Held commands (not inserts) that the next time-out would finish: they never left, and fail.
  void RefuseExpiringHeld();
  void Finish(const std::string& key, int code, const std::string& msg);
  // The same for a command not finished yet: a cancel keeps the first verdict a turn brings (a
  // refusal, then the report of the fill that made it, say).
  void FinishOpen(const std::string& key, int code, const std::string& msg);
  std::string LoginUserId() const;
  std::string KdpUserName() const;

  // Message processing parts (driver thread).
  void ReadMsg(const std::string& text);
  void ProcessNotices(const rapidjson::Value& notify);
  void ProcessTradeData(const rapidjson::Value& trade);
  void ProcessLogin(const rapidjson::Value& session);
  void UpdateOrder(Order& parsed);
  void UpdateTrade(Trade& parsed);
  void UpdatePosition(const rapidjson::Value& value);
  void UpdateExecOrder(const std::string& id, const rapidjson::Value& value);
  // The account's market values from its positions, once per busy turn.
  void UpdateAccountValues();
  // Inserts sent over a connection that went before the server answered them: the server may
  // have taken them, so they finish with their outcome open (-9999), never as refused.
  void SettleLostInserts();
  // Whether an insert sent over the current session still waits for the server's answer: until
  // then the records are not whole (login_flag_b; they would lack it).
  bool InsertsUnanswered() const;
  // After a whole message: the inserts whose records it brought are answered, and so is every
  // insert of the same kind sent before one of them over the message's session. The server
  // answers a kind's requests of a session in order, so such an earlier one it holds no record
  // of was refused with a notice alone: it ends refused (RefuseInsert). These and the refused
  // records take the notices naming no order as their reasons, in the order they came
  // (TakeReason); a refused record keeps its own reason.
  void AnswerInserts();
  // A refusal notice of the server (2001 for orders, 2021 for exercise orders) that came over
  // session. One naming an order by its structure (named: its "order_id" or "exec_order_id", or
  // its attached record's id) refuses that insert while it is unanswered and answers none
  // otherwise (a server tells its verdicts to every session of the user). One naming none is a
  // reason, not a verdict: it ends no insert, and goes to the next refusal what the server sent
  // shows, or to the one that came before it and waits for it.
  void NoteRefusalNotice(int kind, const std::string& content, const std::string& named, int session);
  // The kind's queue, its notices and refusals owed one of the session (an earlier session's go).
  struct InsertQueue;
  InsertQueue& SessionQueue(int kind, int session);
  // The reason of the session's insert seq (command id), refused by what the server sent: the
  // oldest waiting notice naming none that came after it went out. With none yet, the next such
  // notice is owed to it when it was refused by its record (which may come before its notice).
  std::optional<std::string> TakeReason(int kind, int session, uint64_t seq, const std::string& id,
                                        bool recorded);
  // An insert the server refused with a notice alone: its refused record, as the server's would
  // read (DEAD, nothing traded, no exchange id, the notice's reason), so that the parent takes
  // it as the server's refusal also after the command timed out; the command, while open,
  // finishes refused with that reason. A record of the order the server gave is never
  // overwritten: the insert then ends as that record has it.
  void RefuseInsert(const std::string& command_id, const std::optional<std::string>& notice, const char* why);
  // The server's record of the insert command_id's order the gateway holds (not one it wrote
  // itself from a notice): whether it holds one, and into *refused whether it is a refusal.
  bool ServerRecordOf(const std::string& command_id, bool* refused) const;
  // Takes the insert out of the unanswered ones (an insert that had timed out makes the next
  // whole records a new whole day, judge_again_).
  void Answered(const std::string& command_id);

  // The connection's side of construction and CleanUp (driver thread): its io_context, the
  // TLS context and the strand onto driver_io; then stopping its thread and dropping it.
  void CreateConnection(boost::asio::io_context* driver_io);
  void StopConnection();
  // Posts to the network thread: text to send; a new endpoint to connect to (starting the
  // network thread at the first).
  void PostSend(std::string text);
  void PostConnect(KdpEndpoint endpoint);

  // Network thread.
  void DoResolve();
  void OnResolve(const boost::system::error_code& ec);
  void OnConnect(const boost::system::error_code& ec);
  void OnSslHandshake(const boost::system::error_code& ec);
  void OnHandshake(const boost::system::error_code& ec);
  void DoRead();
  void OnRead(const boost::system::error_code& ec, std::size_t bytes);
  void OnMessage(const std::string& text);
  void SendTextMsg(const std::string& text);
  void DoWrite();
  void OnWrite(const boost::system::error_code& ec, std::size_t bytes);
  void Reconnect();
  void ConnectionFailed(const char* msg, const boost::system::error_code& ec);

  // Set up at creation.
  std::string user_key_;
  FutureServiceOptions options_;
  std::shared_ptr<FutureNodeDb> node_db_;
  std::shared_ptr<md::MdServiceShmHelper> md_helper_;
  jotlog::Logger logger_;       // network thread
  jotlog::Logger main_logger_;  // driver thread
  std::shared_ptr<NodeDbView<Order>> order_view_;
  std::shared_ptr<NodeDbView<Position>> position_view_;
  std::string access_token_;
  std::string user_agent_;

  // Driver thread.
  std::shared_ptr<future::ReqLogin> login_command_;
  std::deque<std::pair<int, std::string>> received_messages_;  // with the session they came over
  std::map<std::string, std::string> order_ref_by_order_id_;
  std::map<std::string, std::string> exec_order_ref_by_id_;
  std::map<std::string, int64_t> insert_time_by_order_id_;
  // The connection (session id) each insert went out on, the order it went out in and its kind
  // (InsertKind), by its command id, until the server answers it.
  struct SentInsert {
    int session;
    uint64_t seq;
    int kind;
    bool timed_out = false;  // its caller heard the time-out (an open outcome)
  };
  std::map<std::string, SentInsert> unanswered_inserts_;
  uint64_t inserts_sent_ = 0;
  // Per kind of insert: its unanswered inserts' command ids by send order; the refusal notices
  // naming no order that came over notice_session and no refusal has taken yet, oldest first,
  // each with the count of inserts sent before it came (it can be only theirs); and the refusals
  // told before their notice came (sequence and command id), oldest first.
  struct WaitingNotice {
    std::string content;
    uint64_t sent_before;
  };
  struct InsertQueue {
    std::map<uint64_t, std::string> unanswered;
    int notice_session = -1;
    std::deque<WaitingNotice> notices;
    std::deque<std::pair<uint64_t, std::string>> owed;
  };
  std::array<InsertQueue, kInsertKinds> insert_queues_;
  // The command ids of the inserts whose records the message being read brought, per kind, and
  // the connection it came over.
  std::array<std::vector<std::string>, kInsertKinds> answered_in_message_;
  int reading_session_ = -1;
  // Inserts whose gateway record the gateway wrote itself from a notice, until the server's own
  // record of the order comes or the session ends.
  std::set<std::string> refused_from_notice_;
  // An insert that had timed out was answered since the records were last marked whole: the
  // next whole records are marked again (login_long), a new whole day for the parent's keeper.
  bool judge_again_ = false;
  std::list<int64_t> pending_memo_ids_;
  // Orders whose latest report did not read whole: they finish no insert command.
  std::set<std::string> partly_read_orders_;
  std::shared_ptr<ContentNode<LoginContent>> login_record_;
  std::shared_ptr<LogReplayer> replayer_;
  bool snapshot_complete_ = false;  // the current session's snapshot has arrived whole
  // The session whose login the server answered, and the commands (with their texts) waiting
  // for the current session's answer.
  int logged_in_session_ = -1;
  struct Held {
    std::shared_ptr<UserCommand> command;
    int session;  // the connection it waits on
    std::string text;
  };
  std::vector<Held> held_;
  bool trading_day_changed_ = false;
  bool yesterday_values_taken_ = false;
  bool live_ = false;  // a live login started the connection
  std::string system_info_;
  bool system_info_tried_ = false;

  // Shared between the threads.
  std::atomic<bool> link_broken_{false};
  std::atomic<bool> online_{false};  // a WebSocket connection is up and req_login was sent
  std::atomic<int> session_id_{0};

  // Network thread.
  struct Connection;  // the Asio and Beast objects, in kdp_connection.cpp
  struct DropConnection {
    void operator()(Connection* connection) const;
  };
  std::unique_ptr<Connection, DropConnection> net_;
  std::thread network_thread_;
  bool trust_store_loaded_ = false;
  KdpEndpoint endpoint_;
  std::list<std::string> write_queue_;
  bool connected_ = false;
};

}  // namespace hwlib::future::kdp
