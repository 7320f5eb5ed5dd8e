// The broker-backed execution paths, as the facade routes to them: PROXY (front sub-accounts
// trading through their group's backend account) and REAL (backend accounts trading
// directly). The facade holds them through these interfaces so that they plug in without
// touching the simulated path; a run without them refuses orders of those modes.
// Everything here runs on the main io_context thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "trade_core/front_session_base.h"
#include "kdp/kdp_records.h"
#include "trade_core/trade_core.h"

namespace hwlib {
class UserCommand;
template <typename T>
struct ContentNode;
}  // namespace hwlib
namespace hwlib::md {
struct Instrument;
}
namespace hwlib::future {
struct Order;
struct Trade;
struct ExecOrder;
struct Account;
struct Position;
}  // namespace hwlib::future
namespace jotlog {
class Logger;
}

namespace lm {

class FrontCore;
class MdService;
class Backend;
class UserGroupRole;
class TradeModeConfigManager;
class LocalOrderSeqManager;

// A broker order of a PROXY group's backend account that no front account owns.
struct AbnormalOrder {
  int64_t id = 0;  // process-wide, from 1
  // The live node in the trading client's database: always the order's current state.
  std::shared_ptr<hwlib::ContentNode<hwlib::future::Order>> order;
  // Its trades as they arrived: the gateway's order node does not list them.
  std::vector<std::shared_ptr<hwlib::ContentNode<hwlib::future::Trade>>> trades;
};

// What the broker-backed paths take from the configuration.
struct BrokerPathOptions {
  // The folder whose "relations" subfolder holds the key relations' write-ahead files.
  std::string app_data_path;
  // Opens the key relations' writer a connection of its own (on the writer's thread); empty:
  // none, and the relations wait in their files.
  std::function<std::shared_ptr<DBAccess>()> open_relation_db;
  // The client product whose orders, placed for a front account straight on its group's
  // backend account, the proxy path adopts as that front account's.
  std::string custom_product_info;
};

// The open client sessions of a user key (the facade's session registry); expired entries
// may be included.
using SessionsOfUser = std::function<std::map<int64_t, std::weak_ptr<FrontSessionBase>>(const std::string&)>;

class TradeCoreProxy {
 public:
  using Done = std::function<void(bool)>;
  using CommandDone = std::function<void(std::shared_ptr<hwlib::UserCommand>)>;
  using PreAnswer = std::function<void(const hwlib::future::kdp::PreInsertOrder&)>;
  using OrderNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::Order>>;
  using TradeNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::Trade>>;
  using ExecOrderNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::ExecOrder>>;
  virtual ~TradeCoreProxy() = default;

  // The proxy path over the front core, the market data (a combination's legs), the back ends
  // (their trading client), users and groups, the trade modes (which backend account a front
  // account trades through), the database (key relations of all days are loaded here, see
  // Loaded) and the day's numbers (an absent index table: one of its own, restored from the
  // front core and the day's logs; null, with the reason in err, when those cannot be read).
  // logger is cloned.
  static std::shared_ptr<TradeCoreProxy> Create(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md,
                                                std::shared_ptr<Backend> backend, std::shared_ptr<UserGroupRole> users,
                                                std::shared_ptr<TradeModeConfigManager> modes,
                                                std::shared_ptr<DBAccess> db, PathNumbers numbers,
                                                const BrokerPathOptions& options, jotlog::Logger& logger,
                                                std::string* err = nullptr);

  // False, with the reason in err, when the key relations could not be read at creation: the
  // path would not know which broker order answers which front order.
  virtual bool Loaded(std::string* err) const = 0;

  // Sends the order through backend account backend_id. The key relation is stored before
  // the command leaves; if it cannot be stored the command is withdrawn and done(false).
  // done(true) once the broker accepted it; a refusal finishes the front order DEAD first.
  // A result that leaves the broker's answer open (hwlib::OutcomeUnknown) is no refusal: the
  // order stays alive, its money frozen, until the broker's record of it arrives (done(true),
  // or done(false) when the broker refused it) or the broker's whole day shows it never
  // arrived (OnBackendReady: finished DEAD, done(false)).
  virtual void ReqInsertOrder(const hwlib::future::InsertOrder& order, int64_t backend_id, Done done) = 0;
  // As ReqInsertOrder for an exercise order; a refusal marks the front exercise order after
  // done(false). An open outcome waits the same way for the broker's exercise record.
  virtual void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, int64_t backend_id, Done done) = 0;
  // Cancels through the key relation; an unknown order gets notice 2011 (no done call).
  virtual void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done done) = 0;
  // As ReqCancelOrder; an unknown exercise order gets notice 2031 and done(false).
  virtual void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                  Done done) = 0;
  // Margin and maximum volume from the backend account's broker margin rate; answer is
  // called at most once. A failure is told to the user's sessions (4041) instead.
  virtual void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                 std::shared_ptr<const hwlib::md::Instrument> instrument, int64_t backend_id,
                                 PreAnswer answer) = 0;
  // As ReqInsertOrder; done (required) always receives the finished command.
  virtual void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, int64_t backend_id,
                                       CommandDone done) = 0;
  // Cancels a condition order's broker order; done (required) gets every completion, or a
  // blank command at once when the order is unknown.
  virtual void CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                    CommandDone done) = 0;
  // Every recorded abnormal order by id.
  virtual std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() = 0;
  // listener is called once for every newly recorded abnormal order.
  virtual void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) = 0;
  // Books the abnormal order and its trades under front_user_key and relates it for later
  // updates. Refused (false, *error) when it is no longer listed (already resolved) or the
  // front account does not trade through the order's backend account.
  virtual bool ResolveAbnormalOrder(std::shared_ptr<AbnormalOrder> order, const std::string& front_user_key,
                                    std::string* error = nullptr) = 0;

  // Broker-side updates of a PROXY group's backend account (backend update dispatch).
  virtual void OnBackendOrder(const OrderNode& node) = 0;
  virtual void OnBackendTrade(const TradeNode& node) = 0;
  virtual void OnBackendExecOrder(const ExecOrderNode& node) = 0;
  // The trading client holds the whole day of the backend account (a login's snapshot has
  // arrived): the orders and exercise orders whose broker answer is still unknown and that the
  // broker does not show never reached it, and end.
  virtual void OnBackendReady(const std::string& back_user_key) = 0;
  // Where failures that have no callback (pre-insert) are told; empty: nowhere.
  virtual void SetSessionsOfUser(SessionsOfUser sessions) = 0;
};

class TradeCoreReal {
 public:
  using Done = std::function<void(bool)>;
  using CommandDone = std::function<void(std::shared_ptr<hwlib::UserCommand>)>;
  using PreAnswer = std::function<void(const hwlib::future::kdp::PreInsertOrder&)>;
  using OrderNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::Order>>;
  using TradeNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::Trade>>;
  using ExecOrderNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::ExecOrder>>;
  using AccountNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::Account>>;
  using PositionNode = std::shared_ptr<hwlib::ContentNode<hwlib::future::Position>>;
  virtual ~TradeCoreReal() = default;

  // The direct path; arguments as TradeCoreProxy::Create.
  static std::shared_ptr<TradeCoreReal> Create(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md,
                                               std::shared_ptr<Backend> backend, std::shared_ptr<UserGroupRole> users,
                                               std::shared_ptr<TradeModeConfigManager> modes,
                                               std::shared_ptr<DBAccess> db, PathNumbers numbers,
                                               const BrokerPathOptions& options, jotlog::Logger& logger,
                                               std::string* err = nullptr);

  // False, with the reason in err, when the key relations or the day's logged rows of the
  // backend accounts could not be read at creation.
  virtual bool Loaded(std::string* err) const = 0;

  // Sends the order of a backend account (its user key is the account's user name). The key
  // relation is stored before the command leaves (withdrawn and done(false) otherwise); a
  // broker refusal finishes the front order DEAD (views not run) before done(false). A result
  // that leaves the broker's answer open is no refusal, as on the proxy path: the order stays
  // alive until the broker's record of it arrives or its whole day lacks it (OnBackendReady).
  virtual void ReqInsertOrder(const hwlib::future::InsertOrder& order, Done done) = 0;
  // As ReqInsertOrder for an exercise order: a refusal marks the front exercise order after
  // done(false); an open outcome waits for the broker's exercise record.
  virtual void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, Done done) = 0;
  // Cancels by the related broker id (the front id itself when none); done on FINISHED only.
  virtual void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done done) = 0;
  virtual void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                  Done done) = 0;
  // Broker max volume and margin rate; answer at most once, failures told to the user's sessions (4041).
  virtual void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                 std::shared_ptr<const hwlib::md::Instrument> instrument, PreAnswer answer) = 0;
  // Bank-futures transfer at the broker; done on FINISHED: true for result 0.
  virtual void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session, Done done) = 0;
  // Answers through the backend transfer-log view, not through a callback; a failed query
  // gives the session notice 4031 while it is still registered under the user key.
  virtual void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session) = 0;
  virtual void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, CommandDone done) = 0;
  virtual void CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                    CommandDone done) = 0;

  // Mirrors broker-side records of any known backend account as front records.
  virtual void OnBackendOrder(const OrderNode& node) = 0;
  virtual void OnBackendTrade(const TradeNode& node) = 0;
  virtual void OnBackendExecOrder(const ExecOrderNode& node) = 0;
  virtual void OnBackendAccount(const AccountNode& node) = 0;
  virtual void OnBackendPosition(const PositionNode& node) = 0;
  // As TradeCoreProxy::OnBackendReady, for what this path sent through the backend account.
  virtual void OnBackendReady(const std::string& back_user_key) = 0;
  virtual void SetSessionsOfUser(SessionsOfUser sessions) = 0;
};

// What the runtime puts into TradeCoreOptions::make_proxy / make_real: builders that
// create the paths over these collaborators once the facade hands them the day's numbers.
// logger must outlive the paths.
std::function<std::shared_ptr<TradeCoreProxy>(PathNumbers)> MakeTradeCoreProxyFactory(
    std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md, std::shared_ptr<Backend> backend,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<DBAccess> db,
    BrokerPathOptions options, jotlog::Logger& logger);
std::function<std::shared_ptr<TradeCoreReal>(PathNumbers)> MakeTradeCoreRealFactory(
    std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md, std::shared_ptr<Backend> backend,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<DBAccess> db,
    BrokerPathOptions options, jotlog::Logger& logger);

}  // namespace lm
