/*
 * Turns one touched contingent order into orders for the trade core and follows them to a single
 * outcome. Creation builds and prices the orders and, for a close, may first ask for the
 * cancellation of alive orders that freeze the lots it needs. Repeated RunOnce calls then send the
 * orders once status_ is kReady, and return true when an end state is reached. The trade core
 * answers through callbacks that hold only weak pointers and move status_ on, so an answer
 * arriving after the processor is gone does nothing. Later, TakeBackVerdicts can still correct the
 * outcome from the order records.
 */
#include "condition_order/touched_processor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/number.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_core/lm_records.h"
#include "front_core/lm_view_key.h"
#include "market/md_service.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"
#include "trade_core/trade_core.h"
#include "trade_core/unconfirmed_orders.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderTimeCondition;

constexpr const char* kBadPrice = "价格设置不合法";

// Anything other than SELL becomes BUY.
Direction ToDirection(EOrderDirection d) { return d == EOrderDirection::SELL ? Direction::SELL : Direction::BUY; }

// Best price of one side of the quote. An empty side gives NaN, not 0, so a missing quote cannot
// pass for a real price of zero; the NaN carries through the tick arithmetic of the OVER price.
double First(const std::vector<double>& v) {
  return v.empty() ? std::numeric_limits<double>::quiet_NaN() : v.front();
}

}  // namespace

// Processing starts here and not in the constructor, because a close may call weak_from_this,
// which yields an empty pointer until a shared_ptr owns the object. The returned processor may
// already have failed or be waiting for cancels; no order is inserted before RunOnce.
std::shared_ptr<ConditionOrderTouchedProcessor> ConditionOrderTouchedProcessor::Create(
    const std::string& user_key, std::shared_ptr<TradeCore> trade_core, std::shared_ptr<MdService> md_service,
    std::shared_ptr<FrontCore> front_core, const ContingentOrder& order, jotlog::Logger& logger) {
  std::shared_ptr<ConditionOrderTouchedProcessor> p(new ConditionOrderTouchedProcessor(
      user_key, std::move(trade_core), std::move(md_service), std::move(front_core), order, logger));
  if (order.offset == EOrderOffset::OPEN) {
    p->ProcessOpen();
  } else {
    p->ProcessClose();
  }
  return p;
}

ConditionOrderTouchedProcessor::ConditionOrderTouchedProcessor(const std::string& user_key,
                                                               std::shared_ptr<TradeCore> trade_core,
                                                               std::shared_ptr<MdService> md_service,
                                                               std::shared_ptr<FrontCore> front_core,
                                                               const ContingentOrder& order, jotlog::Logger& logger)
    : user_key_(user_key),
      trade_core_(std::move(trade_core)),
      md_service_(std::move(md_service)),
      front_core_(std::move(front_core)),
      contingent_order_(order),
      logger_(logger.With("c4", "touched_processor").Clone()) {}

ConditionOrderTouchedProcessor::~ConditionOrderTouchedProcessor() = default;

// Every price type ends up as a LIMIT order; they differ only in the price and in how long the
// order stands. False means an unknown instrument or an unhandled price type, and out is then left
// unchanged.
bool ConditionOrderTouchedProcessor::SetConditionOrderPrice(MdService& md, const ContingentOrder& order,
                                                            hwlib::future::InsertOrder& out) {
  auto ins = md.FindInstrument(order.exchange_id + "." + order.instrument_id);
  if (!ins) return false;
  const bool buy = order.direction == EOrderDirection::BUY;
  const double ask = First(ins->ask_price);
  const double bid = First(ins->bid_price);
  double price = 0;
  OrderTimeCondition time = OrderTimeCondition::GFD;
  switch (order.price_type) {
    case EPriceType::LIMIT:
      price = order.limit_price;
      break;
    case EPriceType::CONTINGENT:
      if (ins->ProductClass() == hwlib::md::ProductClass::COMBINE) {
        price = buy ? ask : bid;
      } else {
        price = ins->last_price;
      }
      break;
    case EPriceType::CONSIDERATION:
      price = buy ? ask : bid;
      break;
    // An order at the daily price limit takes whatever the other side offers, and IOC drops the
    // unfilled rest so that it does not stay in the market at that extreme price. ProcessClose
    // replaces the IOC afterwards.
    case EPriceType::MARKET:
      price = buy ? ins->upper_limit : ins->lower_limit;
      time = OrderTimeCondition::IOC;
      break;
    // One tick beyond the opposite quote, kept inside the daily limits. With ask 100, tick 0.5 and
    // upper limit 100.2, a buy comes to 100.5 and is lowered to 100.2.
    case EPriceType::OVER:
      // A missing limit (NaN) compares false and leaves the quote-based price.
      if (buy) {
        price = ask + ins->PriceTick();
        if (price > ins->upper_limit) price = ins->upper_limit;
      } else {
        price = bid - ins->PriceTick();
        if (price < ins->lower_limit) price = ins->lower_limit;
      }
      break;
    default:
      return false;
  }
  out.price_type = hwlib::future::PriceType::LIMIT;
  out.limit_price = price;
  out.time_condition = time;
  return true;
}

// Leaves the price and time condition unset; SetConditionOrderPrice must run on the order before
// it is sent. Volume condition ANY permits partial fills.
std::shared_ptr<hwlib::future::InsertOrder> ConditionOrderTouchedProcessor::NewOrder(int8_t offset, int32_t volume) {
  auto order = std::make_shared<hwlib::future::InsertOrder>(user_key_);
  order->user_key = user_key_;
  order->exchange_id = contingent_order_.exchange_id;
  order->instrument_id = contingent_order_.instrument_id;
  order->direction = ToDirection(contingent_order_.direction);
  order->offset = static_cast<Offset>(offset);
  order->volume = volume;
  order->volume_condition = hwlib::future::OrderVolumeCondition::ANY;
  order->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  return order;
}

void ConditionOrderTouchedProcessor::ProcessOpen() {
  auto order = NewOrder(static_cast<int8_t>(Offset::OPEN), contingent_order_.volume);
  orders_.push_back(order);
  // An open has no position to derive its size from, so only an explicit lot count is accepted.
  if (contingent_order_.volume_type != EVolumeType::NUM) {
    status_ = kFailed;
    message_ = "开仓时必须指定具体手数";
    logger_.With("fun", "ProcessOpen")
        .With("exchange_id", contingent_order_.exchange_id)
        .With("instrument_id", contingent_order_.instrument_id)
        .Warning("has bad volume_type");
    return;
  }
  if (!SetConditionOrderPrice(*md_service_, contingent_order_, *order)) {
    status_ = kFailed;
    message_ = kBadPrice;
    logger_.With("fun", "ProcessOpen")
        .With("exchange_id", contingent_order_.exchange_id)
        .With("instrument_id", contingent_order_.instrument_id)
        .Warning(kBadPrice);
    return;
  }
  status_ = kReady;
}

// Nothing is cancelled until the position, the volume and every price have passed, so a close that
// fails these checks leaves the user's working orders alone.
void ConditionOrderTouchedProcessor::ProcessClose() {
  const std::string symbol = contingent_order_.exchange_id + "." + contingent_order_.instrument_id;
  auto reader = front_core_->GetDb()->GetReader(0);
  auto node = reader->GetNode<LmPosition>(hwlib::future::PositionBase::MakeKey(user_key_, 0, symbol));
  if (!node || !node->content) {
    status_ = kFailed;
    message_ = "目标仓位不存在";
    return;
  }
  // The front core's order view holds every order; only the user's alive ones on the
  // instrument can hold back its volume.
  auto view = reader->CreateView<LmOrder>(LmViewKey::kAliveOrder, true, nullptr);
  for (const auto& [key, order_node] : view->NodeMap()) {
    const auto& o = order_node ? order_node->content : nullptr;
    if (!o || o->status != hwlib::future::OrderStatus::ALIVE) continue;
    if (o->UserKey() != user_key_ || o->InstrumentID() != contingent_order_.instrument_id) continue;
    alive_orders_[o->order_id] = o;
  }
  // PrepareClose has already set the status and message when it returns false.
  if (!PrepareClose(*node->content)) return;
  for (auto& order : orders_) {
    if (!SetConditionOrderPrice(*md_service_, contingent_order_, *order)) {
      status_ = kFailed;
      message_ = kBadPrice;
      return;
    }
    // A close waits for its price: a MARKET close is not cancelled by the exchange at once.
    order->time_condition = OrderTimeCondition::GFD;
  }
  if (!pending_cancels_.empty()) {
    DoCancelOrders();
  } else {
    status_ = kReady;
  }
}

// Compares the wanted volume with two figures: available, the lots held, and free, those not
// frozen by other orders. More than available ends as kNotPlaced; more than free only marks orders
// for cancelling. With 5 lots held and 3 frozen, a close of 4 passes the first test, but free is
// 2, so the matching alive orders are to be cancelled first.
bool ConditionOrderTouchedProcessor::PrepareClose(const LmPosition& position) {
  // A SELL closes the long side, a BUY the short side.
  const hwlib::future::SubPosition& sub =
      contingent_order_.direction == EOrderDirection::SELL ? position.subpos_long_spec : position.subpos_short_spec;
  const Direction direction = ToDirection(contingent_order_.direction);
  const int32_t volume = contingent_order_.volume;
  const std::string& exchange = contingent_order_.exchange_id;
  // These two exchanges tell closing today's lots from closing earlier ones, so the offset must
  // name the right part of the position. Elsewhere a plain CLOSE covers both.
  const bool split_days = exchange == "SHFE" || exchange == "INE";

  int32_t available = 0;
  int32_t free = 0;
  const char* short_text = "可平手数不足";
  Offset offset = Offset::CLOSE;
  bool any_offset = false;
  if (!split_days) {
    available = sub.Volume();
    free = available - sub.OrderFrozen();
  } else if (contingent_order_.volume_type != EVolumeType::NUM) {
    // Without an explicit lot count both days' lots count together, and the close may be split
    // into two orders below.
    available = sub.Volume();
    free = available - sub.volume_today_frozen - sub.volume_his_frozen;
    any_offset = true;
  } else if (contingent_order_.close_today_prior) {
    available = sub.volume_today;
    free = available - sub.volume_today_frozen;
    short_text = "今仓可平手数不足";
    offset = Offset::CLOSE_TODAY;
  } else {
    available = sub.volume_yesterday;
    free = available - sub.volume_his_frozen;
    short_text = "昨仓可平手数不足";
    offset = Offset::CLOSE_YESTERDAY;
  }
  if (volume > available) {
    status_ = kNotPlaced;
    message_ = short_text;
    return false;
  }
  if (free < volume) {
    // Volumes are not added up: all matching orders are marked, even if cancelling one would free
    // enough lots.
    for (const auto& [id, o] : alive_orders_) {
      if (o->direction != direction) continue;
      if (any_offset || o->offset == offset) pending_cancels_.insert(id);
    }
  }
  if (any_offset) {
    // Today's lots first as CLOSE_TODAY, the rest as CLOSE_YESTERDAY; after the cancels
    // every lot of the position is free.
    const int32_t today = std::clamp(sub.volume_today, 0, volume);
    // For a volume of 5 with 3 lots of today, this gives 3 as CLOSE_TODAY and 2 as
    // CLOSE_YESTERDAY. With 8 lots of today the clamp gives 5, and the second order is left out.
    if (today > 0) orders_.push_back(NewOrder(static_cast<int8_t>(Offset::CLOSE_TODAY), today));
    if (volume - today > 0) orders_.push_back(NewOrder(static_cast<int8_t>(Offset::CLOSE_YESTERDAY), volume - today));
  } else {
    orders_.push_back(NewOrder(static_cast<int8_t>(offset), volume));
  }
  return true;
}

void ConditionOrderTouchedProcessor::DoCancelOrders() {
  status_ = kCancelling;
  // Iterates over a copy, since a callback that runs inside the call erases from pending_cancels_
  // and would invalidate the loop's iterator.
  const std::set<std::string> ids = pending_cancels_;
  std::weak_ptr<ConditionOrderTouchedProcessor> weak = weak_from_this();
  for (const auto& id : ids) {
    trade_core_->CancelConditionOrder(user_key_, id, [weak, id](std::shared_ptr<hwlib::UserCommand> command) {
      auto self = weak.lock();
      // The first refused cancel settles the outcome; answers that come after it are ignored. Only
      // when the last ID is erased does the close become ready to send.
      if (!self || self->status_ != kCancelling) return;
      if (!command || command->result_code != 0) {
        self->status_ = kNotPlaced;
        return;
      }
      self->pending_cancels_.erase(id);
      if (self->pending_cancels_.empty()) self->status_ = kReady;
    });
    // A cancel refused inside the call has already ended the close, so the remaining orders are
    // not cancelled for nothing.
    if (status_ != kCancelling) break;
  }
}

// True means finished and ready to be reported. The call that sends the orders still returns
// false, even if they were answered at once; the next call reports the result.
bool ConditionOrderTouchedProcessor::RunOnce() {
  if (status_ == kNotPlaced || status_ == kAccepted || status_ == kFailed || status_ == kHeld) return true;
  if (status_ == kReady) {
    // The pause began after the touch (a close's cancels took their time): nothing is placed, and
    // the book arms the condition order again.
    if (trade_core_->HoldPausesOrders()) {
      status_ = kHeld;
      message_ = kHoldUnconfirmedReason;
      return true;
    }
    DoInsertOrder();
  }
  return false;
}

void ConditionOrderTouchedProcessor::DoInsertOrder() {
  // Waiting before the call: the simulated path answers inside it.
  status_ = kWaiting;
  // The count and the slots cover all orders before the first is sent. Counting up per order
  // instead would let an immediate first answer of a two-order close reach zero and settle the
  // outcome with the second order unsent.
  pending_inserts_ = static_cast<int>(orders_.size());
  outcomes_.assign(orders_.size(), Outcome{});
  std::weak_ptr<ConditionOrderTouchedProcessor> weak = weak_from_this();
  for (size_t i = 0; i < orders_.size(); ++i) {
    trade_core_->InsertConditionOrder(user_key_, *orders_[i], [weak, i](std::shared_ptr<hwlib::UserCommand> command) {
      if (auto self = weak.lock()) {
        // A missing command counts as a refusal with an empty message.
        self->OnInsertDone(i, command ? command->result_code : -1, command ? command->result_msg : std::string());
      }
    });
  }
}

namespace {

// How a report names one order of a split close: "平今2手" and the like.
std::string PartText(const hwlib::future::InsertOrder& order) {
  const char* offset = order.offset == Offset::CLOSE_TODAY       ? "平今"
                       : order.offset == Offset::CLOSE_YESTERDAY ? "平昨"
                       : order.offset == Offset::OPEN            ? "开仓"
                                                                 : "平仓";
  return offset + std::to_string(order.volume) + "手";
}

}  // namespace

void ConditionOrderTouchedProcessor::OnInsertDone(size_t index, int32_t code, const std::string& message) {
  // A second answer for the same order must not lower the count again, or the outcome would be
  // settled while another order is still unanswered.
  if (status_ != kWaiting || pending_inserts_ <= 0 || index >= outcomes_.size() || outcomes_[index].answered) return;
  outcomes_[index] = Outcome{true, code == 0, message};
  if (--pending_inserts_ > 0) return;
  // Accepted when any of its orders was: a split close with one part refused says what was
  // placed and why the rest was not, since an order is live.
  std::string placed, refused;
  for (size_t i = 0; i < orders_.size(); ++i) {
    const Outcome& outcome = outcomes_[i];
    if (outcome.accepted) {
      placed += (placed.empty() ? "" : "、") + PartText(*orders_[i]);
    } else if (refused.empty()) {
      // Only the first refusal gives its reason. It stays as the whole message when nothing was
      // accepted.
      message_ = outcome.message;
      refused = PartText(*orders_[i]) + "未下单, 原因:" + outcome.message;
    }
  }
  // The verdict ended the front order before its answer came: its state tells the verdict from
  // a refusal.
  for (size_t i = 0; i < orders_.size(); ++i) {
    if (outcomes_[i].accepted) continue;
    auto order = FrontOrder(orders_[i]->order_id);
    // Stores positions in orders_, so that list must keep its order and size from here on.
    if (order && UnconfirmedOrders::EndedByVerdict(*order)) awaiting_verdicts_.push_back(i);
  }
  if (placed.empty()) {
    status_ = kFailed;
    return;
  }
  status_ = kAccepted;
  // If 2 lots of today are accepted and 3 of yesterday refused, the text reads "已下单平今2手; 平昨3手未下单,
  // 原因:" followed by the reason. It is empty when all were accepted.
  message_ = refused.empty() ? std::string() : "已下单" + placed + "; " + refused;
}

// Looks the order up again on each call instead of keeping a copy, which is how TakeBackVerdicts
// notices a changed state. Null for an empty ID or an absent record.
std::shared_ptr<const LmOrder> ConditionOrderTouchedProcessor::FrontOrder(const std::string& order_id) const {
  if (order_id.empty()) return nullptr;
  auto node =
      front_core_->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user_key_, order_id));
  return node ? node->content : nullptr;
}

// Meant to be called repeatedly: an order still under the verdict stays on the list, and any other
// leaves it, so each is reported at most once. One refused by the broker, or no longer found, is
// dropped without a report.
std::vector<std::string> ConditionOrderTouchedProcessor::TakeBackVerdicts() {
  std::vector<std::string> taken;
  std::erase_if(awaiting_verdicts_, [&](size_t i) {
    auto order = FrontOrder(orders_[i]->order_id);
    if (order && UnconfirmedOrders::EndedByVerdict(*order)) return false;
    // Out of the verdict, the order holds the broker's state: anything but a refusal was taken.
    if (order && !UnconfirmedOrders::RefusedAtBroker(*order)) {
      taken.push_back(PartText(*orders_[i]) + "委托已送达柜台 (" + orders_[i]->order_id + ")");
    }
    return true;
  });
  return taken;
}

// The message is filled in either way. True with a non-empty message means a split close was
// placed only in part.
bool ConditionOrderTouchedProcessor::IsProcessSuccess(std::string& message) const {
  message = message_;
  return status_ == kAccepted;
}

}  // namespace lm
