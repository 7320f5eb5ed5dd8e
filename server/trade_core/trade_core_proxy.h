// The PROXY path: orders of front sub-accounts sent under their group's backend account,
// the key relations between front and broker orders (stored, reloaded at every start), the
// mapping of broker updates back onto the sub-accounts, abnormal orders (broker orders no
// sub-account owns) and pre-insert figures. Main io_context thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jotlog/jotlog.h"
#include "trade_core/key_relation_store.h"
#include "trade_core/trade_paths.h"
#include "trade_core/unconfirmed_orders.h"

namespace hwlib::future {
struct OrderBase;
}

namespace lm {

class TradeCoreProxyImpl : public TradeCoreProxy, public std::enable_shared_from_this<TradeCoreProxyImpl> {
 public:
  TradeCoreProxyImpl(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md, std::shared_ptr<Backend> backend,
                     std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes,
                     std::shared_ptr<DBAccess> db, PathNumbers numbers, const BrokerPathOptions& options,
                     jotlog::Logger& logger);

  bool Loaded(std::string* err) const override;
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, int64_t backend_id, Done done) override;
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, int64_t backend_id, Done done) override;
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done done) override;
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                          Done done) override;
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::shared_ptr<const hwlib::md::Instrument> instrument, int64_t backend_id,
                         PreAnswer answer) override;
  void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, int64_t backend_id,
                               CommandDone done) override;
  void CancelConditionOrder(const std::string& user_key, const std::string& order_id, CommandDone done) override;
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() override;
  void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) override;
  bool ResolveAbnormalOrder(std::shared_ptr<AbnormalOrder> order, const std::string& front_user_key,
                            std::string* error) override;
  void OnBackendOrder(const OrderNode& node) override;
  void OnBackendTrade(const TradeNode& node) override;
  void OnBackendExecOrder(const ExecOrderNode& node) override;
  void OnBackendReady(const std::string& back_user_key) override;
  void SetSessionsOfUser(SessionsOfUser sessions) override { sessions_ = std::move(sessions); }

  // Records one relation (durable before it returns true, its table row following off the
  // main thread), then in memory; false (nothing kept) when it could not be made durable.
  bool SaveKeyRelation(const std::string& front_user_key, const std::string& front_id,
                       const std::string& back_user_key, const std::string& back_id, std::string* err);
  bool SaveExecOrderKeyRelation(const std::string& front_user_key, const std::string& front_id,
                                const std::string& back_user_key, const std::string& back_id, std::string* err);
  // Map look-ups; false with the outputs untouched when there is no relation.
  bool FrontKeyToBackKey(const std::string& front_user_key, const std::string& front_id, std::string* back_user_key,
                         std::string* back_id) const;
  bool BackKeyToFrontKey(const std::string& back_user_key, const std::string& back_id, std::string* front_user_key,
                         std::string* front_id) const;
  bool FrontExecOrderKeyToBackKey(const std::string& front_user_key, const std::string& front_id,
                                  std::string* back_user_key, std::string* back_id) const;
  bool BackExecOrderKeyToFrontKey(const std::string& back_user_key, const std::string& back_id,
                                  std::string* front_user_key, std::string* front_id) const;
  // The broker user name of the backend account with that decimal id, or "".
  std::string GetUserNameById(const std::string& back_user_key);
  // Whether a broker order without relation was placed directly for front account user_key
  // (product text matches custom_product_info) through this very backend account.
  bool IsDirectConnect(const std::string& user_key, const std::string& product, const std::string& back_user_key);

 private:
  template <typename Row>
  bool SaveRelation(KeyRelationStore<Row>* store, const std::string& front_user_key, const std::string& front_id,
                    const std::string& back_user_key, const std::string& back_id, std::string* err);
  void SendOrder(const hwlib::future::InsertOrder& order, int64_t backend_id, UnconfirmedOrders::Answer answer);
  void AddAbnormalOrder(const OrderNode& node);
  // The backend account id a PROXY front account trades through, or -1.
  int64_t ProxyBackendOf(const std::string& front_user_key);
  int64_t FrontAccountId(const std::string& front_user_key);
  // Enters a broker order under its front account; first_sight: alive and untraded.
  void InputFrontOrder(const hwlib::future::OrderBase& base, const std::string& front_user_key,
                       const std::string& front_order_id, bool first_sight);
  void InputFrontTrade(const TradeNode& node, const std::string& front_user_key, const std::string& front_order_id);
  // The order's own trade figures (traded volume and price) from the front trades applied to
  // it, newly numbered when they changed. The broker's order record carries none.
  void CountFrontTrades(const std::string& front_key);
  void FailPreInsert(const std::string& user_key, const std::string& reason);
  // paths::OfEarlierDay for a record whose relation is of relation_day.
  bool OfEarlierDay(int relation_day, const char* what, const std::string& back_id);

  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<LocalOrderSeqManager> seq_;
  std::shared_ptr<OrderIndexTable> indexes_;
  jotlog::Logger logger_;
  const std::string custom_product_info_;
  SessionsOfUser sessions_;
  std::shared_ptr<RelationWriter> relation_writer_;
  KeyRelationStore<ProxyOrderKeyRelation> orders_;
  KeyRelationStore<ProxyExecOrderKeyRelation> exec_orders_;
  std::string load_error_;  // why the start-up load failed; empty when it did not
  UnconfirmedOrders unconfirmed_;
  std::map<std::string, std::shared_ptr<AbnormalOrder>> abnormal_;
  std::vector<std::function<void(std::shared_ptr<AbnormalOrder>)>> subscribers_;
};

}  // namespace lm
