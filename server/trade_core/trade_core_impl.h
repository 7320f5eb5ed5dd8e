// The trade core facade's implementation: admission checks, routing by trade mode, login and
// the session registry. Shared by the facade's source files and its tests.
// Main io_context thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "jotlog/jotlog.h"
#include "trade_core/order_risk_rules.h"
#include "trade_core/trade_core.h"

namespace hwlib::md {
struct Instrument;
}

namespace lm {

class SelfTradeManager;
class RateLimiter;
class BackendDispatch;
struct Trader;
struct User;
struct Group;
struct TradeModeConfig;
struct RiskControlRule;

// What the facade uses of the simulated path; TradeCoreSim stands behind it in a server run.
class SimPath {
 public:
  virtual ~SimPath() = default;
  virtual void ReqInsertOrder(const hwlib::future::InsertOrder& order, TradeCore::Done completion) = 0;
  virtual void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, TradeCore::Done completion) = 0;
  virtual void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                 std::shared_ptr<const hwlib::md::Instrument> instrument,
                                 std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) = 0;
  virtual void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session,
                             TradeCore::Done completion) = 0;
  virtual void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                                    std::function<void(TradeCore::TransferLogs&)> result) = 0;
  // Creates the trader and account of a relay-mode first login; false with err.
  // password_hash: the password's hash made already, or empty (hashed here).
  virtual bool RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin& login, const std::string& password_hash,
                                  std::string* err) = 0;
  virtual void LoadUserData(const std::string& user_key) = 0;
};

// The collaborators of one facade.
struct TradeCoreParts {
  boost::asio::io_context* io = nullptr;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<MdService> md;
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<Backend> backend;
  // The numbers of front order states and trades, shared with the simulated path (required).
  std::shared_ptr<OrderIndexTable> indexes;
};

class TradeCoreImpl : public TradeCore {
 public:
  // sim is built by the caller (TradeCoreSim in a server run); the broker-backed paths by
  // options.make_proxy / make_real.
  TradeCoreImpl(TradeCoreParts parts, std::shared_ptr<SimPath> sim, TradeCoreOptions options,
                jotlog::Logger& logger);
  ~TradeCoreImpl() override;
  // False with the reason when the local order numbers or a broker path could not read what
  // their start needs.
  bool Loaded(std::string* err) const;

  int ReqLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message) override;
  int ReqLoginChecked(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                      const CheckedPassword& checked) override;
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, FrontSessionBase* session, bool skip_checks,
                      Done completion) override;
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, FrontSessionBase* session, bool skip_checks,
                          Done completion) override;
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) override;
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done completion) override;
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                          Done completion) override;
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session, Done completion) override;
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                            std::function<void(TransferLogs&)> result) override;
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() override;
  void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) override;
  bool ResolveAbnormalOrderToProxy(std::shared_ptr<AbnormalOrder> order, const std::string& front_user_key,
                                   std::string* err) override;
  std::shared_ptr<RiskControlRuleManager> GetRiskControlRuleManager() override;
  std::shared_ptr<TradeModeConfigManager> GetTradeModeConfigManager() override;
  bool SetSelfTradeRule(const SelfTradeRule& rule, std::string* error) override;
  SelfTradeRule GetSelfTradeRule() override;
  void RegisterSession(const std::string& user_key, int64_t session_id,
                       std::shared_ptr<FrontSessionBase> session) override;
  void UnRegisterSession(const std::string& user_key, int64_t session_id) override;
  bool IsSessionLogin(const std::string& user_key, int64_t session_id) override;
  std::shared_ptr<hwlib::future::kdp::KdpReqLogin> GetLoginContext(const std::string& user_name) override;
  SessionMap GetAliveSessions(const std::string& user_key) override;
  bool InsertConditionOrder(const std::string& key, hwlib::future::InsertOrder& order, CommandDone done) override;
  void CancelConditionOrder(const std::string& user_key, const std::string& order_id, CommandDone done) override;
  bool HoldPausesOrders() override;
  bool AllowRequest(const std::string& user_key, int64_t session_id, InterfaceType type) override;
  bool UpdateRateLimit(InterfaceType type, int rate, int refill_rate, std::string* error) override;
  void ClearSessionRateLimit(int32_t session) override;
  void ResetLocalOrderSeq() override;

  // Admission checks (trade_core_checks.cpp): true when the request may trade; otherwise
  // false with the user-facing reason.
  bool CheckInsertOrder(const hwlib::future::InsertOrder& order, std::string* reason);
  bool CheckInsertExecOrder(const hwlib::future::InsertExecOrder& exec, std::string* reason);
  // Fills an empty order id ("KDP.<run id>.<n>") and an unset hedge flag, then checks.
  bool CheckInsertConditionOrder(hwlib::future::InsertOrder& order, std::string* reason);

 private:
  // The user and trader of a user key, the trader's group and the group's effective trade
  // mode; a missing link leaves the later fields null.
  struct Route {
    std::shared_ptr<User> user;
    std::shared_ptr<Trader> trader;
    std::shared_ptr<Group> group;
    std::shared_ptr<TradeModeConfig> config;
    int Mode() const;
  };
  // The route of user_key, resolved once and kept while users, groups and trade modes stay as
  // they were (an administrator's change takes effect for the next request).
  Route Resolve(const std::string& user_key);
  // Resolve, with the missing links reported as soft assertions.
  Route Lookup(const std::string& user_key, const char* config_text = "trade_mode_config != nullptr");
  bool CheckInsertOrder(const hwlib::future::InsertOrder& order, const Route& route, std::string* reason);

  bool ShouldOrderPass(const Route& route, const hwlib::future::InsertOrder& order,
                       const OrderRiskRules::RuleMap& rules, std::string* reason);
  bool ShouldExecOrderPass(const Route& route, std::string* reason);
  void ExecuteRuleAction(const Trader& trader, const RiskControlRule& rule);
  // The refusal of a mode whose path this run does not have; empty when the path is there.
  std::string MissingPathReason(int mode) const;
  // Enters the front order alive, or dead with the reason; either way with the user's next
  // number.
  void EnterFrontOrder(const hwlib::future::InsertOrder& order, const Route& route, bool ok,
                       const std::string& reason);
  // Stores the order of order_key with its day when the day is already settled.
  void StoreIfDaySettled(const std::string& order_key);

  // checked: the password's verdict from elsewhere, or null to check it here.
  int ProcessLmModeLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                         const CheckedPassword* checked);
  int ProcessKdpModeLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                          const CheckedPassword* checked);
  // Whether login's password is the trader's (the trader must exist).
  bool PasswordMatches(const hwlib::future::kdp::KdpReqLogin& login, const CheckedPassword* checked);
  void UpdateLoginContext(const hwlib::future::kdp::KdpReqLogin& login);

  TradeCoreParts parts_;
  TradeCoreOptions options_;
  jotlog::Logger logger_;
  std::shared_ptr<SimPath> sim_;
  std::shared_ptr<LocalOrderSeqManager> local_order_seq_;
  std::shared_ptr<TradeCoreProxy> proxy_;
  std::shared_ptr<TradeCoreReal> real_;
  std::unique_ptr<SelfTradeManager> self_trade_;
  std::unique_ptr<RateLimiter> rate_limiter_;
  std::shared_ptr<BackendDispatch> backend_dispatch_;
  // Resolved routes by user key, of traders that exist, and the revisions they were resolved at.
  std::unordered_map<std::string, Route> routes_;
  uint64_t routes_users_revision_ = 0;
  uint64_t routes_modes_revision_ = 0;
  std::map<std::string, SessionMap> sessions_;
  std::map<std::string, std::shared_ptr<hwlib::future::kdp::KdpReqLogin>> login_contexts_;
  // Generated condition-order ids: "KDP." + the facade's creation time + "." + counter, unique
  // across restarts and across the facades of one process.
  const int64_t run_id_;
  int32_t condition_order_counter_ = 0;
};

}  // namespace lm
