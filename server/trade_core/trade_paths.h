// The broker-backed execution paths, as the facade routes to them: PROXY (front sub-accounts
// trading through their group's backend account) and REAL (backend accounts trading
// directly). The facade holds them through these interfaces so that they plug in without
// touching the simulated path; a run without them refuses orders of those modes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "trade_core/front_session_base.h"
#include "trade_core/kdp_records.h"

namespace hwlib {
class UserCommand;
}
namespace hwlib::md {
struct Instrument;
}

namespace lm {

struct AbnormalOrder;

class TradeCoreProxy {
 public:
  using Done = std::function<void(bool)>;
  using CommandDone = std::function<void(std::shared_ptr<hwlib::UserCommand>)>;
  using PreAnswer = std::function<void(const hwlib::future::kdp::PreInsertOrder&)>;
  virtual ~TradeCoreProxy() = default;

  virtual void ReqInsertOrder(const hwlib::future::InsertOrder& order, int64_t backend_id, Done done) = 0;
  virtual void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, int64_t backend_id, Done done) = 0;
  virtual void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done done) = 0;
  virtual void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                  Done done) = 0;
  virtual void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                 std::shared_ptr<const hwlib::md::Instrument> instrument, int64_t backend_id,
                                 PreAnswer answer) = 0;
  virtual void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, int64_t backend_id,
                                       CommandDone done) = 0;
  virtual void CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                    CommandDone done) = 0;
  virtual std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() = 0;
  virtual void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) = 0;
  virtual void ResolveAbnormalOrder(std::shared_ptr<AbnormalOrder> order, const std::string& front_user_key) = 0;
};

class TradeCoreReal {
 public:
  using Done = std::function<void(bool)>;
  using CommandDone = std::function<void(std::shared_ptr<hwlib::UserCommand>)>;
  using PreAnswer = std::function<void(const hwlib::future::kdp::PreInsertOrder&)>;
  virtual ~TradeCoreReal() = default;

  virtual void ReqInsertOrder(const hwlib::future::InsertOrder& order, Done done) = 0;
  virtual void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, Done done) = 0;
  virtual void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session, Done done) = 0;
  virtual void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                  Done done) = 0;
  virtual void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                 std::shared_ptr<const hwlib::md::Instrument> instrument, PreAnswer answer) = 0;
  virtual void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session, Done done) = 0;
  // Answers through the backend transfer-log view, not through a callback.
  virtual void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session) = 0;
  virtual void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, CommandDone done) = 0;
  virtual void CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                    CommandDone done) = 0;
};

}  // namespace lm
