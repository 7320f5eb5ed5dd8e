// The REAL path: backend accounts trading directly. Orders go to the broker unchanged
// under the account's trading-client key; key relations (front id <-> broker id per
// account) are stored and reloaded at every start; the broker-side accounts, positions,
// orders, trades and exercise orders of every backend account are mirrored as front
// records under the account's user name. A broker still on a day before the front core's
// (the next day's run started while the broker tells of the settled one) has its orders,
// trades and exercise orders left out, but for those this server sent on the front core's
// day. An order this run holds no record of is entered again as an earlier run of the day
// logged it before the broker's report goes over it (LoggedMirrors). Main io_context thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "jotlog/jotlog.h"
#include "trade_core/key_relation_store.h"
#include "trade_core/logged_mirrors.h"
#include "trade_core/trade_paths.h"
#include "trade_core/unconfirmed_orders.h"

namespace lm {

struct BackendAccount;

class TradeCoreRealImpl : public TradeCoreReal, public std::enable_shared_from_this<TradeCoreRealImpl> {
 public:
  TradeCoreRealImpl(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md, std::shared_ptr<Backend> backend,
                    std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db, PathNumbers numbers,
                    const BrokerPathOptions& options, jotlog::Logger& logger);

  bool Loaded(std::string* err) const override;
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, Done done) override;
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, Done done) override;
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done done) override;
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                          Done done) override;
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::shared_ptr<const hwlib::md::Instrument> instrument, PreAnswer answer) override;
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session, Done done) override;
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session) override;
  void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, CommandDone done) override;
  void CancelConditionOrder(const std::string& user_key, const std::string& order_id, CommandDone done) override;
  void OnBackendOrder(const OrderNode& node) override;
  void OnBackendTrade(const TradeNode& node) override;
  void OnBackendExecOrder(const ExecOrderNode& node) override;
  void OnBackendAccount(const AccountNode& node) override;
  void OnBackendPosition(const PositionNode& node) override;
  void OnBackendReady(const std::string& back_user_key) override;
  void SetSessionsOfUser(SessionsOfUser sessions) override { sessions_ = std::move(sessions); }

  // Records one relation (durable before it returns true, its table row following off the
  // main thread), then in memory; false (nothing kept) when it could not be made durable.
  bool SaveKeyRelation(int64_t account_id, const std::string& front_id, const std::string& back_id, std::string* err);
  bool SaveExecOrderKeyRelation(int64_t account_id, const std::string& front_id, const std::string& back_id,
                                std::string* err);
  // Map look-ups; false with the output untouched when there is no relation.
  bool FrontKeyToBackKey(int64_t account_id, const std::string& front_id, std::string* back_id) const;
  bool BackKeyToFrontKey(int64_t account_id, const std::string& back_id, std::string* front_id) const;
  bool FrontExecOrderKeyToBackKey(int64_t account_id, const std::string& front_id, std::string* back_id) const;
  bool BackExecOrderKeyToFrontKey(int64_t account_id, const std::string& back_id, std::string* front_id) const;

 private:
  template <typename Row>
  bool SaveRelation(KeyRelationStore<Row>* store, int64_t account_id, const std::string& front_id,
                    const std::string& back_id, std::string* err);
  // The backend account of a trader's user key (its broker user name), with a soft
  // assertion when there is none.
  std::shared_ptr<BackendAccount> AccountOfUser(const std::string& user_key);
  // Common resolution of a broker record: the account and its front user key; null when
  // the record names no known backend account.
  std::shared_ptr<BackendAccount> AccountOfRecord(const std::string& back_user_key, const char* expression);
  int64_t FrontAccountId(const std::string& front_user_key);
  // Whose an order or trade of the broker is on the front side: the account's user name,
  // the client's order id when related (the broker's otherwise) and the trader's id.
  struct Resolved {
    std::string front_user_key;
    std::string front_order_id;
    int64_t lm_account_id = -1;
  };
  bool ResolveOrderRecord(const std::string& back_user_key, const std::string& back_order_id, Resolved* out);
  // Sends the order; answer hears the verdict once it is known (UnconfirmedOrders).
  void SendOrder(const hwlib::future::InsertOrder& order, UnconfirmedOrders::Answer answer);
  // The account id key (decimal) of the backend account named user_key; "" when there is none.
  std::string AccountKeyOf(const std::string& user_key);
  template <typename Cancel>
  void SendCancel(const std::string& user_key, const std::string& front_id, bool exec,
                  std::function<void(std::shared_ptr<Cancel>)> after);
  void FailPreInsert(const std::string& user_key, const std::string& reason);
  // Whether a broker record is of a day before the front core's (logged then): one of an order
  // sent here (relation_day, 0 when none) is of the day it was sent on, any other of the day the
  // account's broker is on.
  bool OfEarlierDay(const std::string& back_user_key, int relation_day, const char* what, const std::string& back_id);
  // Enters the front order as an earlier run of the day logged it, with its logged trades (no
  // news), when the front core holds no record of it and the broker is not known on another day.
  void RestoreLogged(const std::string& back_user_key, const std::string& front_order_key);

  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<LocalOrderSeqManager> seq_;
  std::shared_ptr<OrderIndexTable> indexes_;
  jotlog::Logger logger_;
  SessionsOfUser sessions_;
  std::shared_ptr<RelationWriter> relation_writer_;
  KeyRelationStore<RealOrderKeyRelation> orders_;
  KeyRelationStore<RealExecOrderKeyRelation> exec_orders_;
  // Trade keys of trades that arrived before their front order, by front order key.
  std::map<std::string, std::set<std::string>> pending_trade_keys_;
  LoggedMirrors logged_;
  std::string load_error_;  // why the start-up load failed; empty when it did not
  UnconfirmedOrders unconfirmed_;
};

}  // namespace lm
