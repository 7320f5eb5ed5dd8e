// The server side of one client WebSocket connection: takes each JSON request (parsed by the
// listener), logs the trader in, hands requests to the trade core, the trading client or the
// condition-order service, and sends the client its notices and its user data tree ("rtn_data").
//
// Threads: main io_context thread only, like the trade core and the front core.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/fwd.h>

#include "db_tables/user_tables.h"
#include "front/front_output.h"
#include "foundation/server_modes.h"
#include "jotlog/jotlog.h"
#include "trade_core/front_session_base.h"
#include "kdp/kdp_records.h"

namespace hwlib {
class WebsocketSession;
class JrApi;
}  // namespace hwlib
namespace hwlib::future::kdp {
struct User;
struct ChangePassword;
}  // namespace hwlib::future::kdp


namespace lm {

class FrontCore;
class FrontCoreViewManager;
class UserGroupRole;
class Backend;
class TradeCore;
class ConditionOrderService;
class HttpPostAgent;
class PasswordCheckPool;
class TraderLoginLockout;
struct CheckedPassword;
struct FrontRequest;
struct BackendAccount;

class FrontSession;
struct HeldNotice;

// What the sessions of one listener share during a run.
struct FrontSessionHub {
  // Asked (on the main thread) when a session has output or changed data waiting for the end
  // of the loop turn; may be empty.
  std::function<void()> request_turn;
  // Sessions with output or changed data since the last release, each listed once.
  std::vector<std::weak_ptr<FrontSession>> waiting;
  // Sessions with pre-insert queries for the next tick, each listed once.
  std::vector<std::weak_ptr<FrontSession>> ticking;
  // Generated order ids count per run, so an id never repeats within it (a session id can:
  // it is the session's address, and a freed session's memory is reused).
  int64_t order_serial = 0;
  // The one app push agent of the listener; null without "app_notify_push_url".
  std::shared_ptr<HttpPostAgent> push_agent;
  // Where login passwords are checked; null: on the main thread, within the login.
  std::shared_ptr<PasswordCheckPool> password_checks;
  // Traders' login records waiting to be stored together ("lm" mode); with a hub a login
  // adds its record here instead of storing it at once.
  std::vector<TraderLoginRecords> login_records;
  // Where released output goes (the listener flushes it once per release); null: each
  // session's release writes and sends its output at once.
  std::shared_ptr<FrontOutput> output;
};

// What every session of a listener shares. front_core, users and trade_core are required;
// backend may be null (no backend accounts: a server that only simulates); condition_orders
// may be null (condition orders are then refused as switched off); lockout may be null.
struct FrontSessionServices {
  std::shared_ptr<FrontCore> front_core;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<TradeCore> trade_core;
  std::shared_ptr<ConditionOrderService> condition_orders;
  std::shared_ptr<TraderLoginLockout> lockout;
  // Null: output goes to the connection at once, ids count per session, no app push.
  std::shared_ptr<FrontSessionHub> hub;
  // KDP: requests are rate-checked and a first login may register its trader; LM: trader
  // logins are recorded.
  SystemMode system_mode = SystemMode::LM;
  // Off: every condition-order request is answered as switched off.
  bool enable_condition_order = false;
};

// Split by concern over several files: front_session.cpp (identity, lifetime, shared checks),
// front_session_input.cpp (pre-login throttling and the table of requests by "aid"),
// front_session_login.cpp (login and the trader's password), front_session_output.cpp
// (batching, heart beat, notices), front_session_data.cpp (the user data tree),
// front_session_orders.cpp, front_session_accounts.cpp (transfers, queries, settlement) and
// front_session_condition_orders.cpp. The handlers are private: the route table is their
// only way in.
class FrontSession : public FrontSessionBase, public std::enable_shared_from_this<FrontSession> {
 public:
  // Always made as a shared object. Reads the peer's address and agent from the connection
  // and logs the creation; logs through a clone of logger tagged "c2":"front_session".
  FrontSession(FrontSessionServices services, std::weak_ptr<hwlib::WebsocketSession> connection,
               jotlog::Logger& logger);
  // Unregisters from the trade core, the front core's views and the backend listener when
  // the session had logged in.
  ~FrontSession();
  FrontSession(const FrontSession&) = delete;
  FrontSession& operator=(const FrontSession&) = delete;

  // Whether aid is one of the requests a session handles (with or without a record); any
  // other "aid" is ignored.
  static bool KnownAid(std::string_view aid);

  // One received text message: parsed, logged with its passwords masked and dispatched by
  // its "aid". Malformed messages are dropped; nothing here throws.
  void ProcessInput(const std::string& text);
  // The same for a message parsed already (a shed order is refused as the server being busy).
  void ProcessRequest(const FrontRequest& request);
  // The 10 ms tick: pending pre-insert queries, the heart beat, and the data diff when the
  // client has a "peek_message" pending. With a hub the listener ticks only the sessions with
  // pre-insert queries waiting.
  void RunOnce();
  // The end of a loop turn for a session with something waiting: the data diff when the client
  // has a "peek_message" pending.
  void EndTurn();
  // Writes the output queued since the last release to the connection (with a hub), then
  // closes it when CloseSession was asked for meanwhile.
  void ReleaseOutput();
  // Sends {"heart_beat": "<UTC+8 time>"} every 30 s once the client sent "heart_beat" (when
  // called often enough: the listener calls it once a second).
  void SendHeartBeat();

  // Reports one notice to the client as an "rtn_data" notify entry.
  void OutputNotify(int32_t code, const std::string& content, const char* level, const char* type) override;
  // The same, naming the order by its id member, and the refused order's record attached under
  // "order" (an exercise order's under "exec_order") as the front core holds it now.
  void OutputRefusal(int32_t code, const std::string& content, const std::string& record_key,
                     const std::string& id) override;
  // A refusal of the insert (or cancel) of the order (exercise order) id of no record, named by its id
  // member (none when id is empty), with level and type.
  void OutputOrderRefusal(int32_t code, const std::string& content, const std::string& id, const char* level,
                          const char* type);
  // A notice naming its order by the member named_key (when named_id is not empty), with a record
  // under record_key written when it goes out (when write is set).
  void OutputNotifyNaming(int32_t code, const std::string& content, const char* named_key,
                          const std::string& named_id, const std::string& record_key,
                          std::function<std::string()> write, const char* level, const char* type);
  // The same, with business_doc's root (when it is a parsed value) attached under business_key.
  void OutputNotifyWithBusiPack(int32_t code, const std::string& content, const std::string& business_key,
                                const rapidjson::Value* business_doc, const char* level, const char* type);
  // The same with a record already in its client JSON form (an object) under record_key.
  void OutputNotifyWithRecord(int32_t code, const std::string& content, const std::string& record_key,
                              const std::string& record_json, const char* level, const char* type);
  // The same with the record written (by write, which must read only what it holds) when the
  // notice goes out.
  void OutputNotifyWithRecordLater(int32_t code, const std::string& content, const std::string& record_key,
                                   std::function<std::string()> write, const char* level, const char* type);
  // Sends text as one message (with a hub: queued until ReleaseOutput); dropped when the
  // connection is gone.
  void Output(std::string text);
  // The same for a message whose text may be written later, off the trading thread.
  void Output(OutText text);
  // Output for other components (the condition-order service).
  void SendRawData(const std::string& text) override { Output(text); }
  // Sends {"aid":"rtn_brokers","brokers":[...]}: the names of the live groups below the root.
  void SendBrokers();
  // Pushes a notice to the user's device when a push URL is configured and the user's last
  // login named a device.
  void SendNotifyToClient(const std::string& type, const std::string& body) override;
  // Closes the connection if it is still open (the listener then drops the session); with a
  // hub, after the output queued so far has been released. Later input is ignored.
  void CloseSession();
  // The same, for the components that hold the session by its interface.
  void Close() override { CloseSession(); }

  // Identity and state, for the listener and the other components.
  int64_t SessionId() const { return session_id_; }
  bool IsLogin() const { return is_login_; }
  const std::string& UserName() const { return user_name_; }
  const std::string& BrokerId() const { return broker_id_; }
  const std::string& ClientIp() const { return client_ip_; }
  int32_t ClientPort() const { return client_port_; }

 private:
  // The table of requests by "aid" (front_session_input.cpp).
  struct Routes;

  // ---- request handlers, reached only through Routes ----
  // Login and the trader's own password (front_session_login.cpp).
  void OnReqLogin(const hwlib::future::kdp::KdpReqLogin& login);
  void OnChangePassword(const hwlib::future::kdp::ChangePassword& request);
  // Orders, exercise orders, pre-insert queries and memos (front_session_orders.cpp).
  void OnReqInsertOrder(hwlib::future::InsertOrder& order);
  void ProcessPreInsertOrder(hwlib::future::kdp::PreInsertOrder& pre);
  void OnReqCancelOrder(const hwlib::future::CancelOrder& cancel);
  void OnInsertExecOrder(hwlib::future::InsertExecOrder& exec);
  void OnCancelExecOrder(const hwlib::future::CancelExecOrder& cancel);
  void OnReqSetMemo(const hwlib::future::ReqSetMemo& memo);
  // Money, accounts and settlement, mostly asked of the trading client (front_session_accounts.cpp).
  void OnClientReqTransfer(const hwlib::future::TransferMoney& transfer);
  void OnReqQryTransferSerial(hwlib::future::QueryTransferLog& query);
  void OnReqQryAccount();
  void OnReqQryAccountRegister();
  void OnChangeTradingAccountPassword(const hwlib::future::ChangePassword& request);
  void OnReqConfirmSettlement(const hwlib::future::ConfirmSettlementInfo& request);
  void OnQuerySettlement(const hwlib::future::QuerySettlementInfo& request);
  // Condition orders, handed whole to their service (front_session_condition_orders.cpp).
  void OnInsertConditionOrder(const std::string& text);
  void OnCancelConditionOrder(const std::string& text);
  void OnPauseConditionOrder(const std::string& text);
  void OnResumeConditionOrder(const std::string& text);
  void OnQryHisConditionOrder(const std::string& text);
  void OnChangeCOSStatus(const std::string& text);
  // The client's flow control (front_session_data.cpp, front_session_output.cpp).
  void OnPeekMessage();
  void OnHeartBeat();

  enum class CondOp { kInsert, kCancel, kPause, kResume, kHistory, kStatus };

  // Sends the user data tree when something changed since the last send, then empties it.
  void SendTraderDataImd();
  // Queries the trade core for every pending pre-insert order, then forgets them.
  void SendMaxOrderVolumeReqs();
  // Whether the trader's group trades in simulated mode.
  bool IsSimAccount();
  // The decimal id of the backend account named like the session's user; empty with
  // *error = "账户未登录" before login, empty with *error untouched when there is none.
  std::string GetUserKey(std::string* error);
  // Sends the settlement statement reply message.
  void SendHisSettlementInfo(int trading_day, const std::string& statement);

  // The password change once the old password was checked against old_hash: stored (with
  // new_hash, or hashed by the users when null) unless the trader's hash changed meanwhile.
  void FinishPasswordChange(const std::string& old_hash, const std::string& password, const std::string* new_hash);
  // The login once its password was checked (checked null: ReqLogin checks it).
  void FinishLogin(const hwlib::future::kdp::KdpReqLogin& login, const CheckedPassword* checked);
  void OnLoginSuccess(const hwlib::future::kdp::KdpReqLogin& login);
  void SaveTraderLoginRecords(const hwlib::future::kdp::KdpReqLogin& login);
  void InitTradeModeDataFlag();
  void InitViews();
  void InitData();
  // The rate-limit step of kdp mode: false (after the notice and closing) when refused; the notice
  // names the order id of an insert (none when empty).
  bool AllowRequest(int32_t code, int interface_type, const std::string& id = std::string());
  // The login, rate-limit and user-id steps shared by the order handlers; a refusal names the
  // order id of an insert (none when empty).
  bool AdmitOrderRequest(int32_t code, int interface_type, const std::string& user_id, const char* user_id_text,
                         const std::string& id = std::string());
  void ForwardConditionOrder(CondOp op, const std::string& text);
  // Adds a pre-insert query for the next tick; false when too many wait.
  bool AddPendingPreInsert(const hwlib::future::kdp::PreInsertOrder& pre);
  // Forgets the waiting query of that id, if any.
  void DropPendingPreInsert(const std::string& order_id);
  void QueryBankInfoCallback(const std::string& key, std::function<void()> done);
  std::string NextOrderId();
  // A notice's fields as of now, with the next notice id.
  HeldNotice HoldNotice(int32_t code, const std::string& content, const std::string& record_key, const char* level,
                        const char* type);
  // Data for the client changed: the next diff carries it.
  void MarkChanged();
  // Lists the session for the end of the turn (once until the next release).
  void Enlist();
  // Before login: size and rate of the requests. False (after closing) when over a limit.
  bool AdmitBeforeLogin(size_t bytes);
  // Null without a backend service.
  std::shared_ptr<BackendAccount> BackendAccountNamed(const std::string& name);
  std::shared_ptr<hwlib::JrApi> TradingClient();

  FrontSessionServices services_;
  std::weak_ptr<hwlib::WebsocketSession> connection_;
  jotlog::Logger logger_;
  int64_t session_id_ = 0;
  std::string client_ip_;
  int32_t client_port_ = 0;
  std::string agent_;

  bool is_login_ = false;
  bool login_pending_ = false;  // a password check is running
  bool views_ready_ = false;
  std::string broker_id_;
  std::string user_name_;
  hwlib::future::kdp::KdpReqLogin login_;

  std::unique_ptr<hwlib::future::kdp::User> tree_;
  std::shared_ptr<FrontCoreViewManager> view_manager_;
  bool peek_ = false;
  bool data_changed_ = false;
  bool heart_beat_ = false;
  int64_t last_heart_beat_ = 0;
  long watched_backend_id_ = -1;

  // Pending pre-insert queries by what they ask (every field but the order id and time): the
  // ids asking it, in order. Asked once; the answer goes to each id.
  std::map<std::string, std::vector<hwlib::future::kdp::PreInsertOrder>> pending_pre_insert_;
  size_t pending_pre_insert_ids_ = 0;
  int32_t order_id_counter_ = 0;
  int32_t notify_counter_ = 0;

  std::vector<OutText> outbox_;
  bool enlisted_ = false;
  bool ticking_ = false;  // listed for the next tick
  bool closing_ = false;
  // Tokens left of a request kind and when they were last refilled.
  struct TokenBucket {
    double tokens = 0;
    int64_t refill_ns = 0;
    // Refills at per_second up to burst, then takes one token when there is one.
    bool Take(double burst, double per_second);
  };
  TokenBucket prelogin_;  // requests before login
  TokenBucket password_changes_;
  bool password_change_pending_ = false;  // its checks are running
};

}  // namespace lm
