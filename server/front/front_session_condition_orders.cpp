// The client session's condition-order requests, handed whole to their service.
#include "front/front_session.h"

#include <map>

#include "condition_order/condition_order_service.h"
#include "front/front_session_impl.h"
#include "trade_core/trade_core.h"

namespace lm {

using namespace front_session;

namespace {

// Shared answer for both cases in which condition orders are unavailable: the switch is off, or no
// service was given.
constexpr const char kConditionOff[] = "系统未开启条件单, 不支持条件单操作";

}  // namespace

// The single path for all condition-order requests. The op picks the notice code and rate-limit
// kind from the table, then the service method from the switch; the message text is passed on
// unparsed.
void FrontSession::ForwardConditionOrder(CondOp op, const std::string& text) {
  struct Entry {
    int32_t code;
    InterfaceType kind;
  };
  // Pairs each op with its refusal code and rate-limit kind: kPause, for example, is refused with
  // CONDITION_ORDER_PAUSE_FAILED and counted as PauseConditionOrder. A new CondOp needs a row here
  // as well as a case below, since at() throws for a missing one.
  static const std::map<CondOp, Entry> kEntries = {
      {CondOp::kInsert, {CONDITION_ORDER_FAILED, InterfaceType::InsertConditionOrder}},
      {CondOp::kCancel, {CONDITION_ORDER_CANCEL, InterfaceType::CancelConditionOrder}},
      {CondOp::kPause, {CONDITION_ORDER_PAUSE_FAILED, InterfaceType::PauseConditionOrder}},
      {CondOp::kResume, {CONDITION_ORDER_RESUME_FAILED, InterfaceType::ResumeConditionOrder}},
      {CondOp::kHistory, {CONDITION_ORDER_HISTORY_FAILED, InterfaceType::QryHisConditionOrder}},
      {CondOp::kStatus, {CONDITION_ORDER_STATUS_FAILED, InterfaceType::ChangeCOSStatus}},
  };
  const Entry& entry = kEntries.at(op);
  // Without a service there is nobody to answer: the same as switched off.
  if (!services_.enable_condition_order || !services_.condition_orders) {
    OutputNotify(entry.code, kConditionOff, "INFO", "MESSAGE");
    return;
  }
  if (!is_login_) {
    OutputNotify(entry.code, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(entry.code, static_cast<int>(entry.kind))) return;
  auto& service = *services_.condition_orders;
  // The service gets a weak reference to the session's interface, so holding it does not prolong
  // the session's life.
  std::weak_ptr<FrontSessionBase> self = std::static_pointer_cast<FrontSessionBase>(shared_from_this());
  switch (op) {
    case CondOp::kInsert: service.InsertConditionOrder(user_name_, text, self); break;
    case CondOp::kCancel: service.CancelConditionOrder(user_name_, text, self); break;
    case CondOp::kPause: service.PauseConditionOrder(user_name_, text, self); break;
    case CondOp::kResume: service.ResumeConditionOrder(user_name_, text, self); break;
    // Unlike the other operations, history identifies the session by its id and passes no
    // reference.
    case CondOp::kHistory: service.QryHisConditionOrder(user_name_, session_id_, text); break;
    case CondOp::kStatus: service.ChangeCOSStatus(user_name_, text, self); break;
  }
}

void FrontSession::OnInsertConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kInsert, text); }
void FrontSession::OnCancelConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kCancel, text); }
void FrontSession::OnPauseConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kPause, text); }
void FrontSession::OnResumeConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kResume, text); }
void FrontSession::OnQryHisConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kHistory, text); }
void FrontSession::OnChangeCOSStatus(const std::string& text) { ForwardConditionOrder(CondOp::kStatus, text); }

}  // namespace lm
