// The single entry point through which everything that trades reaches the execution paths:
// client sessions, the administration API, condition orders and the periodic risk checker.
// It routes each request by the trade mode of the trader's group (SIM, PROXY, REAL), enters
// the resulting front order into the front core and reports refusals to the session.
// Main io_context thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "db_tables/trade_route_tables.h"
#include "foundation/server_modes.h"
#include "trade_core/front_session_base.h"
#include "kdp/kdp_records.h"

namespace boost::asio {
class io_context;
}
namespace jotlog {
class Logger;
}
namespace hwlib {
class UserCommand;
template <typename T>
struct ContentNode;
}  // namespace hwlib
namespace hwlib::future {
struct TransferLog;
}

namespace lm {

class TradeModeConfigManager;
class MdService;
class FrontCore;
class UserGroupRole;
class Backend;
class MessageCore;
class SettlementManager;
class RiskControlRuleManager;
struct AbnormalOrder;

class TradeCoreProxy;
class TradeCoreReal;
class LocalOrderSeqManager;
class OrderRiskRules;
class OrderIndexTable;

// What the facade shares with the broker-backed paths it builds: the day's local order
// numbers and the per-user numbers of front order states and trades.
struct PathNumbers {
  std::shared_ptr<LocalOrderSeqManager> local_seq;
  std::shared_ptr<OrderIndexTable> indexes;
};

// The refusal of every order, cancel and transfer while the journal cannot be written.
inline constexpr char kJournalFailedReason[] = "日志写入失败, 暂停交易";
// The same while the process's hold on its database is not confirmed (TradeCoreOptions::
// hold_unconfirmed).
inline constexpr char kHoldUnconfirmedReason[] = "数据库连接未确认, 暂停交易";

// A login password checked against the trader's stored bcrypt hash before the login reaches
// the trade core (off the main thread): valid holds while the trader still has that hash.
struct CheckedPassword {
  std::string hash;
  bool valid = false;
};

// Optional collaborators that later components provide; absent means no risk rules are
// configured, no statement state is known, and PROXY and REAL orders are refused.
struct TradeCoreOptions {
  std::shared_ptr<MessageCore> messages;
  std::shared_ptr<SettlementManager> settlement;
  // Order-entry risk rules and their expression context; absent: no rules configured.
  std::shared_ptr<OrderRiskRules> risk_rules;
  // The rule store that GetRiskControlRuleManager hands out; absent: null.
  std::shared_ptr<RiskControlRuleManager> rule_manager;
  // Whether the broker statement behind a user key is UNMATCHED for the day; absent: the
  // state is unknown, which never refuses a login.
  std::function<bool(const std::string& user_key)> statement_unmatched;
  // The login rule and the simulated path's day rules follow it.
  SystemMode system_mode = SystemMode::LM;
  // Relay mode: the start-up replayed the day's journal (or could not, and left the front core
  // NOT_INITED), so the simulated path loads no day from the stored rows; it only applies the
  // day's stored transfers again, which a replay passes over.
  bool day_from_journal = false;
  // True while the process's hold on its database is not confirmed: another process may take the
  // database soon, so orders, exercise orders and transfers are refused as while the journal
  // fails (cancels pass: they add no risk); absent: never.
  std::function<bool()> hold_unconfirmed;
  // Builders of the broker-backed paths, called once by the facade's constructor.
  std::function<std::shared_ptr<TradeCoreProxy>(PathNumbers)> make_proxy;
  std::function<std::shared_ptr<TradeCoreReal>(PathNumbers)> make_real;
};

class TradeCore {
 public:
  using Done = std::function<void(bool)>;
  using CommandDone = std::function<void(std::shared_ptr<hwlib::UserCommand>)>;
  using TransferLogs = std::vector<std::shared_ptr<hwlib::ContentNode<hwlib::future::TransferLog>>>;
  using SessionMap = std::map<int64_t, std::weak_ptr<FrontSessionBase>>;

  virtual ~TradeCore() = default;

  // One trade core per server run, on the main io_context. Null with the reason in err when a
  // start-up read fails: the day's highest order and trade numbers (OrderIndexTable), the
  // simulated path's loads (TradeCoreSim::Loaded), the local order numbers, the broker paths'
  // loads (their Loaded), the self-trade rule or the request-rate limits.
  static std::shared_ptr<TradeCore> Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                           std::shared_ptr<TradeModeConfigManager> modes,
                                           std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                                           std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
                                           TradeCoreOptions options, jotlog::Logger& logger, std::string* err);

  // Login rule of the system mode: 1010 success, 1011 refused, 1014 wrong name or password;
  // message holds the refusal text.
  virtual int ReqLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message) = 0;
  // The same with the password already checked: the check is not repeated while the
  // trader's stored hash is still checked.hash (else the password is checked here).
  virtual int ReqLoginChecked(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                              const CheckedPassword& /*checked*/) {
    return ReqLogin(login, message);
  }
  // Checks (unless skip_checks), routes and enters the front order; a refusal is told to the
  // session (2001) and to completion(false). order_id must be filled in by the caller.
  virtual void ReqInsertOrder(const hwlib::future::InsertOrder& order, FrontSessionBase* session,
                              bool skip_checks, Done completion) = 0;
  virtual void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, FrontSessionBase* session,
                                  bool skip_checks, Done completion) = 0;
  // Margin and maximum volume of a planned order; answer is called only when a path answers.
  virtual void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                 std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) = 0;
  virtual void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session,
                              Done completion) = 0;
  virtual void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                  Done completion) = 0;
  // Bank-futures transfer of the request's account (SIM and REAL groups; others: no answer).
  virtual void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session,
                             Done completion) = 0;
  virtual void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                                    std::function<void(TransferLogs&)> result) = 0;

  virtual std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() = 0;
  virtual void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) = 0;
  // Books the abnormal order to front_user_key through the proxy path; false with the path's
  // reason in err (when given) when it refused.
  virtual bool ResolveAbnormalOrderToProxy(std::shared_ptr<AbnormalOrder> order, const std::string& front_user_key,
                                           std::string* err) = 0;
  virtual std::shared_ptr<RiskControlRuleManager> GetRiskControlRuleManager() = 0;
  virtual std::shared_ptr<TradeModeConfigManager> GetTradeModeConfigManager() = 0;
  virtual bool SetSelfTradeRule(const SelfTradeRule& rule, std::string* error) = 0;
  virtual SelfTradeRule GetSelfTradeRule() = 0;

  // Session registry: one entry per logged-in client session of a user key.
  virtual void RegisterSession(const std::string& user_key, int64_t session_id,
                               std::shared_ptr<FrontSessionBase> session) = 0;
  virtual void UnRegisterSession(const std::string& user_key, int64_t session_id) = 0;
  virtual bool IsSessionLogin(const std::string& user_key, int64_t session_id) = 0;
  // The last successful login of the user in this run (passwords blanked), or null.
  virtual std::shared_ptr<hwlib::future::kdp::KdpReqLogin> GetLoginContext(const std::string& user_name) = 0;
  // A copy of the user's entries; expired ones included (callers skip them when lock fails).
  virtual SessionMap GetAliveSessions(const std::string& user_key) = 0;

  // Called by the condition-order service when an order fires; returns the check result.
  virtual bool InsertConditionOrder(const std::string& key, hwlib::future::InsertOrder& order,
                                    CommandDone done) = 0;
  virtual void CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                    CommandDone done) = 0;
  // True while orders are refused for the pause of an unconfirmed database hold alone (not for a
  // failing journal): a condition order that comes due meanwhile waits for trading to resume.
  virtual bool HoldPausesOrders() { return false; }

  virtual bool AllowRequest(const std::string& user_key, int64_t session_id, InterfaceType type) = 0;
  virtual bool UpdateRateLimit(InterfaceType type, int rate, int refill_rate, std::string* error) = 0;
  virtual void ClearSessionRateLimit(int32_t session) = 0;
  virtual void ResetLocalOrderSeq() = 0;
};

}  // namespace lm
