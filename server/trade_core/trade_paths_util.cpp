/*
 * Builds, ends and reopens front order and exercise order records, tells a user's sessions about
 * refusals, and reads what the trading client holds for a backend account, such as its trading day
 * and margin rate. Stored orders are changed through the front core's InputOrder or InputExecOrder
 * with a callback that edits the record, and skip is handed on as given. The Fill functions and
 * CountAppliedTrades write to an object the caller passes instead. Sending numbers a command first
 * and saves its relation second, withdrawing the command when the save fails. No state is kept
 * here between calls.
 */
#include "trade_core/trade_paths_util.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/date_time.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "nodedb/content_node.h"
#include "trade_core/order_index_table.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm::paths {

bool ParseAccountKey(const std::string& key, int64_t* id) {
  // from_chars would take a leading minus sign, so the digit test comes first. "007" passes and
  // gives 7.
  if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) return false;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  // Too many digits, such as 9223372036854775808 (one above the int64_t maximum), end in ec; "0"
  // fails the last test. On each refusal *id keeps its old value.
  if (ec != std::errc() || end != key.data() + key.size() || value < 1) return false;
  *id = value;
  return true;
}

void FillNewOrder(const hwlib::future::InsertOrder& order, LmOrder& o) {
  o.user_key = order.user_key;
  o.investor_id = order.user_key;
  o.user_id = order.user_key;
  hwlib::future::FillOrderRequest(order, o);
  o.unit_id = order.unit_id;
  // Set after the request's fields are copied in, so these values hold whatever the copy wrote.
  o.force_close_reason = hwlib::future::ForceCloseReason::NOT_FORCE_CLOSE;
  o.insert_date_time = hwlib::NowAsEpochNano();
  o.status = hwlib::future::OrderStatus::ALIVE;
}

void FillNewExecOrder(const hwlib::future::InsertExecOrder& exec, LmExecOrder& e) {
  e.user_key = exec.user_key;
  e.investor_id = exec.user_key;
  hwlib::future::FillExecOrderRequest(exec, e);
  e.exec_result = hwlib::future::ExecOrderResultType::UNKNOWN;
  e.insert_date_time = hwlib::NowAsEpochNano();
}

void NotifyUser(const SessionsOfUser& sessions, const std::string& user_key, int32_t code,
                const std::string& content) {
  // An empty callback is allowed and means there is nobody to tell.
  if (!sessions) return;
  for (auto& [id, weak] : sessions(user_key)) {
    // The map holds weak references: a session that has gone is passed over, and the locked
    // pointer keeps a live one in existence during the call.
    if (auto session = weak.lock()) session->OutputNotify(code, content, "WARNING", "MESSAGE");
  }
}

void NotifyUserRefusal(const SessionsOfUser& sessions, const std::string& user_key, int32_t code,
                       const std::string& content, const std::string& record_key, const std::string& id) {
  if (!sessions) return;
  for (auto& [session_id, weak] : sessions(user_key)) {
    if (auto session = weak.lock()) session->OutputRefusal(code, content, record_key, id);
  }
}

void FinishRefusedOrder(FrontCore& front, OrderIndexTable& indexes, const std::string& front_key,
                        const std::string& msg, const std::string& backend_investor_id, bool skip) {
  front.InputOrder(front_key, [&](std::shared_ptr<LmOrder>& o) {
    o->status = hwlib::future::OrderStatus::DEAD;
    o->dead_date_time = hwlib::NowAsEpochNano();
    o->status_msg = msg;
    o->backend_investor_id = backend_investor_id;
    // The number is drawn inside the callback because the user key is read from the stored record,
    // which only the callback sees.
    o->order_int = indexes.Next(o->UserKey());
  }, skip);
}

int BrokerTradingDay(Backend& backend, const std::string& back_user_key) {
  auto api = backend.Api();
  auto login =
      api ? Committed(api->GetNodeDb()->GetReader(0)->GetNode<hwlib::future::LoginContent>(back_user_key)) : nullptr;
  if (!login || login->trading_day.empty()) return 0;
  const std::string& text = login->trading_day;
  int day = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), day);
  // The whole text must be a number: one with separators stops the parse early and counts as
  // unknown, not as its leading digits.
  return ec == std::errc() && end == text.data() + text.size() ? day : 0;
}

bool OfEarlierDay(FrontCore& front, jotlog::Logger& logger, int record_day, const char* what,
                  const std::string& back_id) {
  const int day = front.GetTradingDay();
  // yyyymmdd numbers sort like the days they name, so a plain comparison is enough. A record of
  // the same or a later day is let through, as is one of unknown day.
  if (record_day == 0 || record_day >= day) return false;
  logger.With("fun", "OfEarlierDay").With("record", what).With("back_id", back_id).With("record_day", record_day)
      .With("trading_day", day).Info("broker record of an earlier trading day not taken");
  return true;
}

void TellRefusedCancel(const SessionsOfUser& sessions, const std::string& user_key, int32_t code, const std::string& id,
                       const hwlib::UserCommand& finished) {
  if (finished.result_code == 0 || hwlib::OutcomeUnknown(finished)) return;
  NotifyUserRefusal(sessions, user_key, code, "撤单失败, 原因:" + finished.result_msg, std::string(), id);
}

void ReopenOrder(FrontCore& front, OrderIndexTable& indexes, const std::string& front_key, bool skip) {
  // Undoes the status, time and reason that FinishRefusedOrder sets; backend_investor_id stays on
  // the record.
  front.InputOrder(front_key, [&](std::shared_ptr<LmOrder>& o) {
    o->status = hwlib::future::OrderStatus::ALIVE;
    o->dead_date_time = 0;
    o->status_msg.clear();
    o->order_int = indexes.Next(o->UserKey());
  }, skip);
}

namespace {

int32_t ClampVolume(int64_t volume) {
  // Sums are kept in 64 bits and narrowed only here: 3000000000 becomes 2147483647, and a negative
  // sum becomes 0.
  return static_cast<int32_t>(std::clamp<int64_t>(volume, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Counts anew from the whole trade key set and assigns the totals, so calling it again for the
// same trades does not count them twice.
void CountAppliedTrades(FrontCore& front, MdService& md, LmOrder& o) {
  auto reader = front.GetDb()->GetReader(0);
  std::map<std::string, std::pair<int64_t, double>> by_symbol;  // volume and amount per traded symbol
  for (std::string_view key : o.trade_key_set) {
    auto node = reader->GetNode<LmTrade>(std::string(key));
    // A key whose trade has no record adds nothing to the totals.
    if (!node || !node->content) continue;
    auto& [volume, amount] = by_symbol[node->content->Symbol()];
    volume += node->content->volume;
    // Price times lots, without the contract multiplier, so that dividing by the volume gives a
    // price again.
    amount += node->content->price * node->content->volume;
  }
  // The legs as the views take them: the market data's, not a reading of the id.
  auto ins = md.GetInstrument(o.Symbol(), false);
  // With either leg key empty the order is counted under its own symbol, like a plain one.
  const bool combination = ins && ins->ProductClass() == hwlib::md::ProductClass::COMBINE &&
                           !ins->base->leg1.key.empty() && !ins->base->leg2.key.empty();
  if (combination) {
    const std::string leg1(ins->base->leg1.key);
    const std::string leg2(ins->base->leg2.key);
    // A lot is traded once both legs' trades are in: a leg without any counts 0.
    auto volume_of = [&](const std::string& leg) {
      auto it = by_symbol.find(leg);
      return it == by_symbol.end() ? int64_t{0} : it->second.first;
    };
    o.trade_volume_leg1 = ClampVolume(volume_of(leg1));
    o.trade_volume_leg2 = ClampVolume(volume_of(leg2));
    // With 5 lots traded on the first leg and 3 on the second, 3 whole lots are done.
    o.trade_volume = std::min(o.trade_volume_leg1, o.trade_volume_leg2);
    return;
  }
  auto own = by_symbol.find(o.Symbol());
  const int64_t volume = own == by_symbol.end() ? 0 : own->second.first;
  // 2 lots at 100 and 3 at 110 give an amount of 530 and an average of 106. Without volume the
  // division is skipped and the earlier price stays.
  if (volume > 0) o.trade_price = own->second.second / static_cast<double>(volume);
  o.trade_volume = ClampVolume(volume);
}

void MarkRefusedExecOrder(FrontCore& front, const std::string& front_key, const std::string& front_exec_id,
                          const std::string& msg, bool skip) {
  front.InputExecOrder(front_key, [&](std::shared_ptr<LmExecOrder> e) {
    e->exec_result = hwlib::future::ExecOrderResultType::UNKNOWN;
    // A waiting exercise order has the result UNKNOWN as well, so it is the filled exchange id
    // that sets a refused one apart; ReopenExecOrder clears it again.
    e->exchange_exec_order_sysid = front_exec_id;
    e->status_msg = msg;
  }, skip);
}

void ReopenExecOrder(FrontCore& front, const std::string& front_key, bool skip) {
  front.InputExecOrder(front_key, [](std::shared_ptr<LmExecOrder> e) {
    e->exec_result = hwlib::future::ExecOrderResultType::UNKNOWN;
    e->exchange_exec_order_sysid.clear();
    e->status_msg.clear();
  }, skip);
}

template <typename Command>
void SendRelated(hwlib::JrApi& api, const std::shared_ptr<Command>& command,
                 std::function<void(std::shared_ptr<Command>)> after,
                 const std::function<bool(const std::string& back_id, std::string* err)>& save) {
  // Must come before save, since the command's id is assigned within this call; after is moved
  // away here and cannot be used below.
  api.AsyncRequest<Command>(command, std::move(after));
  std::string back_id;
  // Only the chosen branch is compiled for a given command, so each type needs just its own id
  // field.
  if constexpr (std::is_same_v<Command, hwlib::future::InsertExecOrder>) {
    back_id = command->exec_order_id;
  } else {
    back_id = command->order_id;
  }
  std::string err;
  if (!save(back_id, &err)) api.Withdraw(command, kRelationNotStored);
}

// The template's body is in this source file, so other sources can link only to the instantiations
// listed here; a further command type needs its own entry.
template void SendRelated<hwlib::future::InsertOrder>(
    hwlib::JrApi&, const std::shared_ptr<hwlib::future::InsertOrder>&,
    std::function<void(std::shared_ptr<hwlib::future::InsertOrder>)>,
    const std::function<bool(const std::string&, std::string*)>&);
template void SendRelated<hwlib::future::InsertExecOrder>(
    hwlib::JrApi&, const std::shared_ptr<hwlib::future::InsertExecOrder>&,
    std::function<void(std::shared_ptr<hwlib::future::InsertExecOrder>)>,
    const std::function<bool(const std::string&, std::string*)>&);

std::shared_ptr<const hwlib::future::Rate> PreInsertRate(hwlib::JrApi& api, const std::string& key,
                                                         const hwlib::md::Instrument& instrument,
                                                         const hwlib::future::QueryMarginRate& c,
                                                         const hwlib::future::kdp::PreInsertOrder& pre,
                                                         jotlog::Logger& log,
                                                         const std::function<void(const std::string&)>& fail) {
  // Each path that returns null calls fail once, so a caller need only stop on null and not report
  // the reason again.
  if (c.result_code != 0) {
    log.With("fun", "ReqPreInsertOrder").With("result_msg", c.result_msg).With("user_key", pre.user_id)
        .With("order_id", pre.order_id).With("instrument_id", pre.instrument_id).Info("query margin rate");
    fail(c.result_msg);
    return nullptr;
  }
  // The query command carries only the outcome; the rate itself is read from the client's node
  // store.
  auto rate = BackendMarginRate(api, key, instrument);
  if (!rate) {
    log.With("fun", "ReqPreInsertOrder").With("instrument_id", instrument.InstrumentID()).With("user_key", pre.user_id)
        .Info("get margin_rate fail");
    fail("没有保证金率");
  }
  return rate;
}

std::shared_ptr<const hwlib::future::Rate> BackendMarginRate(hwlib::JrApi& api, const std::string& key,
                                                             const hwlib::md::Instrument& instrument) {
  auto node = api.GetNodeDb()->GetReader(0)->GetNode<hwlib::future::Rate>(
      hwlib::future::RateBase::MakeKey(key, instrument.InstrumentID()));
  return node ? node->content : nullptr;
}

void SetPreInsertMargin(const hwlib::md::Instrument& instrument, const hwlib::future::Rate& rate,
                        hwlib::future::kdp::PreInsertOrder& result, double* per_lot) {
  using hwlib::future::Direction;
  using hwlib::future::Offset;
  if (result.offset == Offset::OPEN && (result.direction == Direction::BUY || result.direction == Direction::SELL)) {
    // A buy is charged by margin_a and a sell by margin_b.
    const hwlib::future::UnitRate& unit = result.direction == Direction::BUY ? rate.margin_a : rate.margin_b;
    const double lot =
        instrument.pre_settlement * instrument.VolumeMultiple() * unit.rate_by_amount + unit.rate_by_volume;
    result.pre_margin = result.volume * lot;
    // Written for an opening order only: in the other cases the caller's variable keeps what it
    // held.
    if (per_lot) *per_lot = lot;
  } else if (result.offset == Offset::CLOSE) {
    result.pre_margin = 0;
  }
}

}  // namespace lm::paths
