// The client session's order requests: orders, exercise orders, pre-insert queries and memos.
#include "front/front_session.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/date_time.h"
#include "front/front_session_impl.h"
#include "front/kdp_user.h"
#include "trade_core/trade_core.h"

namespace lm {

using namespace front_session;

namespace {

// Pre-insert queries waiting for the next tick, per session: distinct questions (each a call
// of the trade core, which may ask the broker) and the ids asking them.
constexpr size_t kMaxPendingPreInsert = 16;
constexpr size_t kMaxPendingPreInsertIds = 64;

// What a pre-insert query asks: every field but its order id and time, so that the same
// question under several ids is asked once.
std::string PreInsertQuestion(const hwlib::future::kdp::PreInsertOrder& pre) {
  // Each text is prefixed with its length, so that neighbouring fields cannot run into one
  // another: "ab" then "c" gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc".
  std::string key;
  for (const std::string* text : {&pre.user_id, &pre.exchange_id, &pre.instrument_id}) {
    key += std::to_string(text->size()) + ":" + *text;
  }
  // The price and the margin go in as their bit patterns, so two questions are equal only if these
  // match exactly, with no rounding to decimals. Zero and minus zero therefore count as different
  // questions.
  const int64_t codes[] = {static_cast<int64_t>(pre.direction),       static_cast<int64_t>(pre.offset),
                           pre.volume,
                           static_cast<int64_t>(pre.price_type),      std::bit_cast<int64_t>(pre.limit_price),
                           static_cast<int64_t>(pre.time_condition),  static_cast<int64_t>(pre.volume_condition),
                           std::bit_cast<int64_t>(pre.pre_margin),    pre.max_order_volume};
  for (int64_t code : codes) key += "|" + std::to_string(code);
  return key;
}

}  // namespace

// Gate shared by the four order and exercise order handlers. On false the client has already been
// told why, so the caller just returns. The user id is compared exactly: a session of "u1" is
// refused for "U1" and for an empty id.
bool FrontSession::AdmitOrderRequest(int32_t code, int interface_type, const std::string& user_id,
                                     const char* user_id_text, const std::string& id) {
  if (!is_login_) {
    OutputOrderRefusal(code, kNotLogin, id, "INFO", "MESSAGE");
    return false;
  }
  // AllowRequest reports its own refusal, so a second notice here would tell the client twice. It
  // runs before the user id check, so requests naming a wrong user pass through the limit as well.
  if (!AllowRequest(code, interface_type, id)) return false;
  if (user_id != user_name_) {
    OutputOrderRefusal(code, user_id_text, id, "INFO", "WARNING");
    return false;
  }
  return true;
}

std::string FrontSession::NextOrderId() {
  // With a hub the serial is shared by its sessions: if one session took 1 and 2, the next to ask
  // gets 3, under its own session id. Without a hub each session counts for itself. Orders and
  // exercise orders draw from the same serial, which is raised before use and so skips its
  // starting value.
  const int64_t n = services_.hub ? ++services_.hub->order_serial : ++order_id_counter_;
  // The unsigned cast keeps a minus sign out of the id when the session id is negative.
  return "KDP." + std::to_string(static_cast<uint64_t>(session_id_)) + "." + std::to_string(n);
}

void FrontSession::OnReqInsertOrder(hwlib::future::InsertOrder& order) {
  if (!AdmitOrderRequest(INSERT_ORDER_FAILED, static_cast<int>(InterfaceType::InsertOrder), order.user_key,
                         "报单 user_id 错误，不能下单", order.order_id)) {
    return;
  }
  // Tells whether the front core has a committed order under this user and order id. The lambda
  // holds the order by reference and builds the key anew on each call, which lets the loop below
  // test each fresh id. Another user's order with the same id does not count, and neither does a
  // node without committed content.
  auto held = [this, &order] {
    auto node = services_.front_core->GetDb()->GetReader(0)->template GetNode<LmOrder>(
        hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id));
    return node && node->commit_content;
  };
  if (order.order_id.empty()) {
    // A generated id passes over ids an earlier run of the day left in the front core.
    do {
      order.order_id = NextOrderId();
    } while (held());
  } else if (held()) {
    // Only an id chosen by the client gets here; a generated one that is taken is replaced by the
    // next, so with ".1" held the order goes out as ".2".
    OutputNotify(INSERT_ORDER_FAILED, "报单重复", "INFO", "MESSAGE");
    return;
  }
  // A request without a valid hedge flag is taken as speculation before it reaches the trade core;
  // a valid flag is left as the client sent it.
  if (order.hedge_flag == hwlib::future::OrderHedgeFlag::INVALID) {
    order.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  }
  services_.trade_core->ReqInsertOrder(order, this, false, nullptr);
}

void FrontSession::OnInsertExecOrder(hwlib::future::InsertExecOrder& exec) {
  if (!AdmitOrderRequest(INSERT_EXEC_ORDER_FAILED, static_cast<int>(InterfaceType::InsertExecOrder), exec.user_key,
                         "报单 user_id 错误，不能下单", exec.exec_order_id)) {
    return;
  }
  if (exec.exec_order_id.empty()) exec.exec_order_id = NextOrderId();
  if (exec.hedge_flag == hwlib::future::OrderHedgeFlag::INVALID) {
    exec.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  }
  services_.trade_core->ReqInsertExecOrder(exec, this, false, nullptr);
}

void FrontSession::OnReqCancelOrder(const hwlib::future::CancelOrder& cancel) {
  if (!AdmitOrderRequest(CANCEL_ORDER_FAILED, static_cast<int>(InterfaceType::CancelOrder), cancel.user_key,
                         "撤单 user_id 错误，不能撤单", cancel.order_id)) {
    return;
  }
  services_.trade_core->ReqCancelOrder(cancel, this, nullptr);
}

void FrontSession::OnCancelExecOrder(const hwlib::future::CancelExecOrder& cancel) {
  if (!AdmitOrderRequest(CANCEL_EXEC_ORDER_FAILED, static_cast<int>(InterfaceType::CancelExecOrder), cancel.user_key,
                         "撤单 user_id 错误，不能撤单", cancel.exec_order_id)) {
    return;
  }
  services_.trade_core->ReqCancelExecOrder(cancel, this, nullptr);
}

// Queues a query or, when the instrument is empty, withdraws the one pending under that order id.
// Nothing is asked here: SendMaxOrderVolumeReqs sends the queue at the tick. The order id is
// checked before the user, so a request wrong in both is refused for its empty id.
void FrontSession::ProcessPreInsertOrder(hwlib::future::kdp::PreInsertOrder& pre) {
  if (user_name_.empty()) {
    OutputNotify(PRE_INSERT_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (pre.order_id.empty()) {
    logger_.With("fun", "ProcessPreInsertOrder").Info("pre_insert_order order_id is empty");
    OutputNotify(PRE_INSERT_FAILED, "预下单, 已被服务器拒绝,原因:预下单指令中的单号为空", "WARNING", "MESSAGE");
    return;
  }
  if (pre.user_id != user_name_) {
    logger_.With("fun", "ProcessPreInsertOrder").With("order_id", pre.order_id)
        .Info("pre_insert_order user_id is wrong");
    OutputNotify(PRE_INSERT_FAILED, "预下单, 已被服务器拒绝, 原因: 预下单指令中的用户名错误", "WARNING", "MESSAGE");
    return;
  }
  if (!pre.instrument_id.empty()) {
    // The server's time replaces whatever the client sent. It is not part of the question, so
    // queries arriving at different moments still merge, and each reply gets its own time back.
    pre.insert_date_time = hwlib::NowAsEpochNano();
    if (!AddPendingPreInsert(pre)) {
      OutputNotify(PRE_INSERT_FAILED, "预下单, 已被服务器拒绝, 原因: 预下单请求过多", "WARNING", "MESSAGE");
      return;
    }
    // The flag keeps the session in the hub's list at most once however many queries arrive before
    // the tick; SendMaxOrderVolumeReqs clears it.
    if (services_.hub && !ticking_) {
      ticking_ = true;
      services_.hub->ticking.push_back(weak_from_this());
    }
    logger_.With("fun", "ProcessPreInsertOrder").With("order id", pre.order_id)
        .With("instrument id", pre.instrument_id).Info("add pre insert order");
  } else {
    // Removes only a question not yet sent. An answer already placed in the tree stays there and
    // still goes to the client.
    DropPendingPreInsert(pre.order_id);
    MarkChanged();
    logger_.With("fun", "ProcessPreInsertOrder").With("order id", pre.order_id)
        .With("instrument id", pre.instrument_id).Info("delete pre insert order");
  }
}

bool FrontSession::AddPendingPreInsert(const hwlib::future::kdp::PreInsertOrder& pre) {
  // An id asked again leaves its earlier question.
  DropPendingPreInsert(pre.order_id);
  const std::string question = PreInsertQuestion(pre);
  auto it = pending_pre_insert_.find(question);
  // The drop above comes first, so an id renewed when 64 are pending frees its own place. At 16
  // questions a new one is refused, but another id may still join a pending one: of 20 different
  // instruments 16 are taken, and a further id for the first of them is accepted.
  if (pending_pre_insert_ids_ >= kMaxPendingPreInsertIds ||
      (it == pending_pre_insert_.end() && pending_pre_insert_.size() >= kMaxPendingPreInsert)) {
    return false;
  }
  auto& asked = pending_pre_insert_[question];
  asked.push_back(pre);
  ++pending_pre_insert_ids_;
  return true;
}

// AddPendingPreInsert keeps an id under one question at most, so the search ends at the first
// match. An unknown id changes nothing. The id count must stay equal to the sum of the list sizes.
void FrontSession::DropPendingPreInsert(const std::string& order_id) {
  for (auto it = pending_pre_insert_.begin(); it != pending_pre_insert_.end(); ++it) {
    auto& asked = it->second;
    auto found = std::find_if(asked.begin(), asked.end(), [&](const auto& p) { return p.order_id == order_id; });
    if (found == asked.end()) continue;
    asked.erase(found);
    --pending_pre_insert_ids_;
    // An emptied question must go: it would use up a place under the cap, and
    // SendMaxOrderVolumeReqs takes the last element of each list. The erase invalidates the
    // iterator, hence the return right after it.
    if (asked.empty()) pending_pre_insert_.erase(it);
    return;
  }
}

void FrontSession::SendMaxOrderVolumeReqs() {
  ticking_ = false;
  if (pending_pre_insert_.empty()) return;
  // Answers may come during the calls; they go to the tree, not to this map.
  auto pending = std::move(pending_pre_insert_);
  // A moved-from map is valid but unspecified, so it is cleared explicitly before new queries are
  // added.
  pending_pre_insert_.clear();
  pending_pre_insert_ids_ = 0;
  // The answer may come after the client has gone. A weak pointer neither keeps the session alive
  // nor leaves the callback with a dangling one.
  std::weak_ptr<FrontSession> weak = weak_from_this();
  for (auto& [question, asked] : pending) {
    // Asked with the latest of its ids; the answer goes to every one of them.
    const hwlib::future::kdp::PreInsertOrder query = asked.back();
    services_.trade_core->ReqPreInsertOrder(
        query, [weak, asked = std::move(asked)](const hwlib::future::kdp::PreInsertOrder& answer) {
          auto self = weak.lock();
          if (!self) return;
          // Each id gets the full answer under its own order id and time. If three ids asked for
          // volume 1 and the answer is 11, all three entries show 11; a later answer for the same
          // id replaces the entry.
          for (const auto& one : asked) {
            hwlib::future::kdp::PreInsertOrder reply = answer;
            reply.order_id = one.order_id;
            reply.insert_date_time = one.insert_date_time;
            self->tree_->pre_insert_orders[reply.order_id] = std::move(reply);
          }
          self->MarkChanged();
        });
  }
}

void FrontSession::OnReqSetMemo(const hwlib::future::ReqSetMemo& memo) {
  if (!is_login_) {
    OutputNotify(SET_MEMO_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(SET_MEMO_FAILED, static_cast<int>(InterfaceType::ReqSetMemo))) return;
  if (memo.user_key != user_name_) {
    OutputNotify(SET_MEMO_FAILED, "设置备注 user_id 错误，不能设置备注", "INFO", "WARNING");
    return;
  }
  hwlib::future::MemoBase base;
  base.user_info = memo.user_memo;
  services_.front_core->SetOrderMemo(memo.user_key, memo.order_id, base);
}

}  // namespace lm
