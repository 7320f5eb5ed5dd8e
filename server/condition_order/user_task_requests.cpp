// The client's condition-order requests on one book, and the check of a new order.
#include <chrono>
#include <cmath>
#include <utility>

#include "base/date_time.h"
#include "base/number.h"
#include "condition_order/condition_order_serializer.h"
#include "condition_order/condition_order_user_task.h"
#include "kdp/kdp_envelope.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "trade_core/trade_core.h"

namespace lm {
namespace {

// Severity and kind passed with each notice of this file. Refusals go out as WARNING and successes
// as INFO, which is what tells the two apart where they share a code, as a cancel's do.
constexpr const char* kInfo = "INFO";
constexpr const char* kWarning = "WARNING";
constexpr const char* kMessage = "MESSAGE";
constexpr const char* kUnreadableOrder = "条件单已被服务器拒绝,原因:下单指令中有不合法的字段值";

// Whole seconds since the epoch, the fraction cut off: 1700000000900000000 ns gives 1700000000.
// Conditions, insert times and status times are all kept in this unit.
int32_t NowSeconds() { return static_cast<int32_t>(hwlib::NowAsEpochNano() / 1000000000); }

// Each comparison with NaN is false, so a price that ReferencePrice could not give meets no
// relation, and neither does a relation outside the four.
bool Compare(double r, EPriceRelationType relation, double p) {
  switch (relation) {
    case EPriceRelationType::G: return r > p;
    case EPriceRelationType::GE: return r >= p;
    case EPriceRelationType::L: return r < p;
    case EPriceRelationType::LE: return r <= p;
  }
  return false;
}

}  // namespace

// The one price an order's conditions are judged on. A combination is judged on the side its first
// order would trade against: with first bid 12 and first ask 14, a BUY is judged at 14 and any
// other direction at 12. Other instruments, and an order with an empty order_list, use the last
// price.
double ConditionOrderUserTask::ReferencePrice(const hwlib::md::Instrument& ins, const ConditionOrder& order) const {
  if (ins.ProductClass() == hwlib::md::ProductClass::COMBINE && !order.order_list.empty()) {
    const auto& levels =
        order.order_list.front().direction == EOrderDirection::BUY ? ins.ask_price : ins.bid_price;
    // NaN for an empty side fails the relation, range and break-even tests alike, so the condition
    // simply stays unmet until a quote fills that side.
    return levels.empty() ? std::nan("") : levels.front();
  }
  return ins.last_price;
}

// Takes a request through parsing, the identity checks and ValidConditionOrder, and only then into
// the book. Refusals made in this method answer the asking session alone; those of
// ValidConditionOrder and the success notice go out through OutputNotifyAll.
void ConditionOrderUserTask::InsertConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase> session) {
  req_insert_condition_order req;
  bool whole = false;
  // Text that cannot be read at all is only logged. A partly read request passes this test with
  // whole left false and is refused further down, with a notice.
  if (!FromJsonText(text, req, &whole)) {
    logger_.With("fun", "InsertConditionOrder").With("user_key", user_key_).Info("not invalid InsertConditionOrder msg!");
    return;
  }
  if (!run_server_) {
    OutputNotify(session, CONDITION_ORDER_FAILED, "条件单已被服务器拒绝,原因:条件单服务器已经暂时停止运行", kWarning, kMessage);
    return;
  }
  // An order read only in part (a value of the wrong kind, or a code outside its enum) would
  // be stored with defaults for the rest: a direction, offset or condition nobody asked for.
  if (!whole) {
    logger_.With("fun", "InsertConditionOrder").With("user_key", user_key_).Info(kUnreadableOrder);
    OutputNotify(session, CONDITION_ORDER_FAILED, kUnreadableOrder, kWarning, kMessage);
    return;
  }
  // The steady clock counts from an unspecified start, so the made-up id says nothing about the
  // time of day. It still has to pass the duplicate test below like an id the client chose.
  if (req.order_id.empty()) {
    req.order_id = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  }
  auto& book = current_data_->condition_orders;
  // An id is taken whatever the status of the order that holds it; without this test the
  // assignment into the book below would overwrite that order.
  if (book.count(req.order_id) > 0) {
    OutputNotify(session, CONDITION_ORDER_FAILED, "条件单已被服务器拒绝,原因:单号重复", kWarning, kMessage);
    return;
  }
  // The whole user id must match: a longer id that merely begins with it is someone else.
  if (req.user_id != current_data_->user_id) {
    OutputNotify(session, CONDITION_ORDER_FAILED, "条件单已被服务器拒绝,原因:下单指令中的用户名错误", kWarning, kMessage);
    return;
  }
  ConditionOrder order;
  order.order_id = req.order_id;
  // The leading digits are read as one number, "20240105" becoming 20240105, and text without any
  // gives 0. ValidConditionOrder compares GTD_date with this number, so both must use the same
  // form.
  order.trading_day = static_cast<int32_t>(std::strtol(current_data_->trading_day.c_str(), nullptr, 10));
  order.insert_date_time = NowSeconds();
  order.condition_list = req.condition_list;
  order.conditions_logic_oper = req.conditions_logic_operator;
  order.order_list = req.order_list;
  order.time_condition_type = req.time_condition_type;
  order.GTD_date = req.GTD_date;
  order.is_cancel_ori_close_order = req.is_cancel_origin_close_order;
  // Must run before the order is serialised and stored, since it may mark conditions as touched in
  // this local copy.
  const bool valid = ValidConditionOrder(order);
  // The discard status reaches only the log: a refused order returns below before it enters the
  // book, the counters or the save.
  order.status = valid ? EConditionOrderStatus::live : EConditionOrderStatus::discard;
  order.changed = true;
  // Despite its name this field holds the time of the latest status change; ChangeOrderStatus and
  // TouchOrder write it too.
  order.touched_time = NowSeconds();
  const std::string req_text = ToJsonText(req);
  const std::string order_text = ToJsonText(order);
  if (!valid) {
    logger_.With("fun", "InsertConditionOrder")
        .With("user_key", user_key_)
        .With("co_req_pack", jotlog::JsonRawMessage<std::string>(req_text))
        .With("co_pack", jotlog::JsonRawMessage<std::string>(order_text))
        .Info("条件单下单失败");
    return;
  }
  // The counters rise only once the order is stored, so a refused one uses up nothing of the two
  // limits.
  book[order.order_id] = order;
  ++today_count_;
  ++valid_count_;
  OutputNotifyAll(CONDITION_ORDER_INSERTED, "条件单下单成功", kInfo, kMessage);
  logger_.With("fun", "InsertConditionOrder")
      .With("user_key", user_key_)
      .With("co_req_pack", jotlog::JsonRawMessage<std::string>(req_text))
      .With("co_pack", jotlog::JsonRawMessage<std::string>(order_text))
      .Info("条件单下单成功");
  // The rebuild has to follow the insertion: the time, price and market-open checks walk index
  // entries rather than the book, and would not visit an id missing from them.
  SaveCurrent();
  BuildConditionOrderIndex();
  OnUserDataChange();
}

// Checks the conditions first, then the orders to place, the expiry date and last the two limits,
// stopping at the first refusal, which it reports itself. It also changes state: met conditions of
// an AND order are marked as touched, and symbols are subscribed on the way, those before a later
// refusal included.
bool ConditionOrderUserTask::ValidConditionOrder(ConditionOrder& order) {
  // Returns false in each case so that a check can notify, log and leave in one statement. The
  // client's text may carry a detail, such as the limit, that the logged text leaves out.
  auto refuse = [&](const std::string& text, const std::string& logged) {
    OutputNotifyAll(CONDITION_ORDER_FAILED, text, kWarning, kMessage);
    logger_.With("fun", "ValidConditionOrder").With("order_id", order.order_id).Info(logged);
    return false;
  };
  // With one condition, or with OR, a single met condition would fire the order at once, so it is
  // refused. With AND it is just one step: last price 105 against "above 100" refuses a lone
  // condition, but is accepted beside a time condition still to come.
  const bool single_or_or = order.condition_list.size() == 1 || order.conditions_logic_oper == ELogicOperator::OR;
  const int32_t now = NowSeconds();
  for (auto& c : order.condition_list) {
    const std::string symbol = ConditionSymbol(c.exchange_id, c.instrument_id);
    auto ins = parts_.md_service->FindInstrument(symbol);
    if (!ins) {
      const std::string text = "条件单已被服务器拒绝,条件单触发条件中的合约ID不存在";
      OutputNotifyAll(CONDITION_ORDER_FAILED, text + ":" + symbol, kWarning, kMessage);
      logger_.With("fun", "ValidConditionOrder")
          .With("order_id", order.order_id)
          .With("user_key", user_key_)
          .With("symbol", symbol)
          .Info(text);
      return false;
    }
    parts_.md_service->AddSubscribeSymbol(symbol);
    const double r = ReferencePrice(*ins, order);
    // Outside continuous trading a price counts as unmet even when it satisfies the condition, so
    // the order is accepted and CheckPrices judges it later.
    const bool continuous = InstrumentLastTradeStatusIsContinousTrading(c.instrument_id);
    bool met = false;
    switch (c.contingent_type) {
      // Never met at insertion: only the OnMarketOpen event can touch such a condition.
      case EContingentType::market_open:
        break;
      case EContingentType::time:
        // A time equal to now counts as reached. For an AND order the mark matters, because
        // OnCheckTime looks back just 99 seconds: a time one hour ago is marked here and would not
        // be there.
        met = now >= c.contingent_time;
        break;
      case EContingentType::price:
        if (!IsValid(c.contingent_price)) {
          const std::string t = "条件单已被服务器拒绝,价格触发条件指定的触发价格不合法";
          return refuse(t, t);
        }
        met = continuous && Compare(r, c.price_relation, c.contingent_price);
        break;
      case EContingentType::price_range:
        // Equal ends are allowed and describe a single price. Both ends belong to the range, so
        // 100 to 105 is met at 100 and at 105.
        if (!IsValid(c.contingent_price_range_left) || !IsValid(c.contingent_price_range_right) ||
            c.contingent_price_range_left > c.contingent_price_range_right) {
          const std::string t = "条件单已被服务器拒绝,价格区间触发条件指定的价格区间不合法";
          return refuse(t, t);
        }
        met = continuous && c.contingent_price_range_left <= r && r <= c.contingent_price_range_right;
        break;
      case EContingentType::break_even:
        if (!IsValid(c.break_even_price)) {
          const std::string t = "条件单已被服务器拒绝,固定价格止盈触发条件指定的固定价格不合法";
          return refuse(t, t);
        }
        // Strict on both sides: with a break-even price of 100, a BUY is met at 100.5 but not at
        // 100, and any other direction is met only below 100.
        met = continuous && (c.break_even_direction == EOrderDirection::BUY ? r > c.break_even_price
                                                                            : r < c.break_even_price);
        break;
    }
    if (!met) continue;
    if (single_or_or) {
      const std::string t = c.contingent_type == EContingentType::time
                                ? "条件单已被服务器拒绝,时间触发条件指定的触发时间小于当前时间"
                                : "条件单已被服务器拒绝,当前价格已满足设定条件,请重新设置";
      return refuse(t, t);
    }
    // Reached only by an AND order with several conditions. The mark is stored with the order, and
    // the later checks pass over a condition that already carries it.
    c.is_touched = true;
  }
  if (!single_or_or) {
    // An AND order with nothing left to wait for would fire at once, so it is refused like a lone
    // met condition.
    bool all = true;
    for (const auto& c : order.condition_list) all = all && c.is_touched;
    if (all) {
      const std::string t = "条件单已被服务器拒绝,当前所有条件都已满足,请重新设置";
      return refuse(t, t);
    }
  }
  for (const auto& o : order.order_list) {
    const std::string symbol = ConditionSymbol(o.exchange_id, o.instrument_id);
    if (!parts_.md_service->FindInstrument(symbol)) {
      const std::string t = "条件单已被服务器拒绝,条件单触发的订单列表中的合约ID不存在:" + symbol;
      return refuse(t, t);
    }
    parts_.md_service->AddSubscribeSymbol(symbol);
    // Only a volume given as a number is tested, and it must be at least 1. Likewise the price
    // below is tested only for LIMIT, the other price types not using limit_price here.
    if (o.volume_type == EVolumeType::NUM && o.volume < 1) {
      const std::string t = "条件单已被服务器拒绝,条件单触发的订单手数设置不合法";
      return refuse(t, t);
    }
    if (o.price_type == EPriceType::LIMIT && !IsValid(o.limit_price)) {
      const std::string t = "条件单已被服务器拒绝,条件单触发的订单价格设置不合法";
      return refuse(t, t);
    }
  }
  // The trading day itself is still valid: on 20240105 a date of 20240105 passes and 20240104 is
  // refused.
  if (order.time_condition_type == ETimeConditionType::GTD && order.GTD_date < order.trading_day) {
    const std::string t = "条件单已被服务器拒绝,条件单有效日期设置不合法";
    return refuse(t, t);
  }
  // The count does not yet include this order, hence >=. With a maximum of 50, the order that
  // finds 49 is accepted and the one that finds 50 is refused. The same holds for the limit on
  // valid orders below.
  if (today_count_ >= g_condition_order_config.max_new_cos_per_day) {
    const std::string t = "条件单已被服务器拒绝,当前交易日新增条件单数量超过最大数量限制";
    return refuse(t + ":" + std::to_string(g_condition_order_config.max_new_cos_per_day), t);
  }
  if (valid_count_ >= g_condition_order_config.max_valid_cos_all) {
    const std::string t = "条件单已被服务器拒绝,当前有效条件单数量超过最大数量限制";
    return refuse(t + ":" + std::to_string(g_condition_order_config.max_valid_cos_all), t);
  }
  return true;
}

// Cancel, pause and resume differ only in the kind they hand on. The session goes unused because
// ChangeOrderStatus answers through OutputNotifyAll.
void ConditionOrderUserTask::CancelConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase>) {
  ChangeOrderStatus(text, StatusRequest::kCancel);
}

void ConditionOrderUserTask::PauseConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase>) {
  ChangeOrderStatus(text, StatusRequest::kPause);
}

void ConditionOrderUserTask::ResumeConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase>) {
  ChangeOrderStatus(text, StatusRequest::kResume);
}

// One path for three requests. Resume leads from suspend to live and from nowhere else; pause and
// cancel refuse an order that is touched, cancelled or discarded, and pause also refuses one
// already suspended. A suspended order can still be cancelled.
void ConditionOrderUserTask::ChangeOrderStatus(const std::string& text, StatusRequest kind) {
  // What sets the requests apart in wording and codes, so that the checks below exist once.
  struct Texts {
    const char* fun;
    const char* bad;
    const char* prefix;   // "条件单撤单请求已被服务器拒绝,原因:"
    const char* user;     // the user-check reason
    const char* success;
    int32_t refuse_code;
    int32_t success_code;
  };
  static const Texts kCancel = {"CancelConditionOrder", "not invalid CancelConditionOrder msg!",
                                "条件单撤单请求已被服务器拒绝,原因:", "撤单请求中的用户名错误", "条件单撤单成功",
                                CONDITION_ORDER_CANCEL, CONDITION_ORDER_CANCEL};
  static const Texts kPause = {"PauseConditionOrder", "not invalid PauseConditionOrder msg!",
                               "条件单暂停请求已被服务器拒绝,原因:", "暂停请求中的用户名错误", "条件单暂停成功",
                               CONDITION_ORDER_PAUSE_FAILED, CONDITION_ORDER_PAUSED};
  static const Texts kResume = {"ResumeConditionOrder", "not invalid ResumeConditionOrder msg!",
                                "条件单恢复请求已被服务器拒绝,原因:", "恢复请求中的用户名错误", "条件单恢复成功",
                                CONDITION_ORDER_RESUME_FAILED, CONDITION_ORDER_RESUMED};
  const Texts& t = kind == StatusRequest::kCancel ? kCancel : kind == StatusRequest::kPause ? kPause : kResume;
  req_cancel_condition_order req;
  if (!FromJsonText(text, req)) {
    logger_.With("fun", t.fun).With("user_key", user_key_).Info(t.bad);
    return;
  }
  // Returns nothing, so "return refuse(...)" reports and leaves this void method in one statement.
  auto refuse = [&](const std::string& reason) {
    const std::string content = std::string(t.prefix) + reason;
    OutputNotifyAll(t.refuse_code, content, kWarning, kMessage);
    logger_.With("fun", t.fun).With("user_key", user_key_).With("order_id", req.order_id).Info(content);
  };
  if (!run_server_) return refuse("条件单服务器已经暂时停止运行");
  if (req.user_id != current_data_->user_id) return refuse(t.user);
  auto it = current_data_->condition_orders.find(req.order_id);
  if (it == current_data_->condition_orders.end()) return refuse("单号不存在");
  // A reference into the book: the assignments below change the stored order itself.
  ConditionOrder& order = it->second;
  const EConditionOrderStatus s = order.status;
  EConditionOrderStatus next = s;
  if (kind == StatusRequest::kResume) {
    if (s != EConditionOrderStatus::suspend) return refuse("条件单不是处于暂停状态");
    next = EConditionOrderStatus::live;
  } else {
    if (s == EConditionOrderStatus::touched) return refuse("条件单已触发");
    if (s == EConditionOrderStatus::cancel) return refuse("条件单已撤");
    if (s == EConditionOrderStatus::discard) return refuse("条件单是废单");
    if (kind == StatusRequest::kPause && s == EConditionOrderStatus::suspend) return refuse("条件单已经暂停");
    next = kind == StatusRequest::kCancel ? EConditionOrderStatus::cancel : EConditionOrderStatus::suspend;
  }
  // Only the status changes. Conditions touched before a pause keep their marks, so a resumed AND
  // order goes on from where it stood.
  order.status = next;
  order.changed = true;
  order.touched_time = NowSeconds();
  logger_.With("fun", t.fun)
      .With("user_key", user_key_)
      .With("co_req_pack", jotlog::JsonRawMessage<std::string>(ToJsonText(req)))
      .With("co_pack", jotlog::JsonRawMessage<std::string>(ToJsonText(order)))
      .Info(t.success);
  OutputNotifyAll(t.success_code, t.success, kInfo, kMessage);
  // Only a cancel gives room back under the limits that ValidConditionOrder tests; a suspended
  // order goes on counting.
  if (kind == StatusRequest::kCancel) {
    --today_count_;
    --valid_count_;
  }
  // The saved book must already hold the new status, and the index is then built from it.
  SaveCurrent();
  BuildConditionOrderIndex();
  OnUserDataChange();
}

// Scans the whole history for one day. Refusals go through OutputNotifyAll, while the result goes
// only to the session that asked, found by its id.
void ConditionOrderUserTask::QryHisConditionOrder(int64_t session_id, const std::string& text) {
  qry_histroy_condition_order req;
  if (!FromJsonText(text, req)) {
    logger_.With("fun", "QryHisConditionOrder").With("user_key", user_key_).Info("not invalid QryHisConditionOrder msg!");
    return;
  }
  auto refuse = [&](const std::string& reason) {
    const std::string content = "历史条件单查询请求已被服务器拒绝,原因:" + reason;
    OutputNotifyAll(CONDITION_ORDER_HISTORY_FAILED, content, kWarning, kMessage);
    logger_.With("fun", "QryHisConditionOrder").With("user_key", user_key_).Info(content);
  };
  if (!run_server_) return refuse("条件单服务器已经暂时停止运行");
  if (req.user_id != history_data_->user_id) return refuse("查询请求中的用户名错误");
  if (req.action_day <= 0) return refuse("查询请求中的日期输入有误");
  std::vector<ConditionOrder> selected;
  for (const auto& order : history_data_->his_condition_orders) {
    // The day is that of the order's insertion, not of its touch. A day without orders is no
    // refusal: an empty list is sent.
    if (EpochToTradeDate(order.insert_date_time) == req.action_day) selected.push_back(order);
  }
  logger_.With("fun", "QryHisConditionOrder")
      .With("user_key", user_key_)
      .With("user_id", history_data_->user_id)
      .With("qry_day", req.action_day)
      .With("his_co_size", static_cast<int>(selected.size()))
      .Info("历史条件单查询成功");
  const auto sessions = parts_.trade_core->GetAliveSessions(user_key_);
  auto it = sessions.find(session_id);
  // The session may be gone by now, either missing from the map or with an expired weak pointer.
  // The result is then dropped without a notice.
  if (it == sessions.end()) return;
  auto session = it->second.lock();
  if (!session) return;
  SerializerConditionOrderData s;
  std::string user_text, orders_text;
  s.WriteString(current_data_->user_id, &user_text);
  s.WriteString(selected, &orders_text);
  session->SendRawData(hwlib::future::kdp::AidReply("rtn_his_condition_orders")
                           .Raw("user_id", user_text)
                           .Int("action_day", req.action_day)
                           .Raw("his_condition_orders", orders_text)
                           .Text());
}

// Switches this book's condition orders on or off. While off, requests are refused and the time,
// price and market-open checks return early, but processors already created are still driven to
// their end by RunOnce.
void ConditionOrderUserTask::ChangeCOSStatus(const std::string& text, std::weak_ptr<FrontSessionBase>) {
  req_ccos_status req;
  if (!FromJsonText(text, req)) {
    logger_.With("fun", "ChangeCOSStatus").With("user_key", user_key_).Info("not invalid ChangeCOSStatus msg!");
    return;
  }
  run_server_ = req.run_server;
  // Prices may have moved while the checks stood still, so a full pass is asked for. OnCheckPrice
  // leaves the flag set while the book is stopped, so the request lasts until the restart.
  judge_all_ = true;
  logger_.With("fun", "ChangeCOSStatus").With("user_key", user_key_).Info(run_server_ ? "cos is started!" : "cos is stoped!");
}

}  // namespace lm
