// The triggers of one book: time, price and market-open checks, touching orders and
// reporting how their touched-order processors ended.
#include <iterator>
#include <utility>

#include "base/date_time.h"
#include "condition_order/condition_order_serializer.h"
#include "condition_order/condition_order_user_task.h"
#include "condition_order/touched_processor.h"
#include "foundation/utility.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "trade_core/trade_core.h"

namespace lm {
namespace {

int32_t NowSeconds() { return static_cast<int32_t>(hwlib::NowAsEpochNano() / 1000000000); }

// A NaN price, which ReferencePrice gives for a combination with an empty side, fails each
// relation and so touches nothing.
bool Compare(double r, EPriceRelationType relation, double p) {
  switch (relation) {
    case EPriceRelationType::G: return r > p;
    case EPriceRelationType::GE: return r >= p;
    case EPriceRelationType::L: return r < p;
    case EPriceRelationType::LE: return r <= p;
  }
  return false;
}

const char* TouchText(EContingentType type) {
  switch (type) {
    case EContingentType::market_open: return "开盘条件单触发，点击查看 >>";
    case EContingentType::time: return "时间条件单触发，点击查看 >>";
    case EContingentType::price: return "价格条件单触发，点击查看 >>";
    case EContingentType::price_range: return "区间价格条件单触发，点击查看 >>";
    // Break-even conditions have no wording of their own and take this general one.
    default: return "条件单触发，点击查看 >>";
  }
}

// Conditions on a price: a delayed touch judges them again against the quotes of its time.
bool JudgedOnPrice(EContingentType type) {
  return type == EContingentType::price || type == EContingentType::price_range || type == EContingentType::break_even;
}

// What the user is told of a touch that the pause of an unconfirmed database hold delays.
const std::string kDelayedTouchText =
    std::string("条件单暂缓触发, 原因:") + kHoldUnconfirmedReason + ", 交易恢复后重新判断条件";

}  // namespace

// Decides from the touched marks alone, without looking at prices or times. An empty list never
// fires, and a single condition ignores the operator. With marks {true, false}, AND gives false
// and OR gives true.
bool ConditionOrderUserTask::IsContingentConditionTouched(const std::vector<ContingentCondition>& conditions,
                                                          ELogicOperator logic) {
  if (conditions.empty()) return false;
  if (conditions.size() == 1) return conditions.front().is_touched;
  if (logic == ELogicOperator::AND) {
    for (const auto& c : conditions) {
      if (!c.is_touched) return false;
    }
    return true;
  }
  if (logic == ELogicOperator::OR) {
    for (const auto& c : conditions) {
      if (c.is_touched) return true;
    }
  }
  return false;
}

// The one gate between met conditions and orders going out. The status changes before the
// processors are made, so checks that ask for a live order pass over it from then on and it is not
// touched twice. It neither saves nor rebuilds the index: the caller must finish with CloseCheck.
void ConditionOrderUserTask::TouchOrder(ConditionOrder& order, int32_t now) {
  if (parts_.trade_core->HoldPausesOrders()) {
    DelayTouch(order);
    return;
  }
  order.status = EConditionOrderStatus::touched;
  order.changed = true;
  order.touched_time = now;
  OnTouchConditionOrder(order);
}

// Called once at the end of a pass, so that many touches cost one save and one rebuild, and so
// that the index is not replaced while a check is still walking it.
void ConditionOrderUserTask::CloseCheck(bool changed) {
  if (!changed) return;
  SaveCurrent();
  BuildConditionOrderIndex();
  OnUserDataChange();
}

void ConditionOrderUserTask::OnQuoteChanged(const std::string& symbol) {
  // A set, so any number of quotes for one symbol between two RunOnce calls lead to a single
  // check. Symbols without a price condition are ignored.
  if (price_index_.count(symbol) > 0) quoted_symbols_.insert(symbol);
}

// Puts the order back to live to wait out the pause. Price marks are cleared, while time and
// market-open marks stay because those events will not come again: an AND of time and price keeps
// its time and needs the price to be met anew.
void ConditionOrderUserTask::DelayTouch(ConditionOrder& order) {
  order.status = EConditionOrderStatus::live;
  order.changed = true;
  for (auto& c : order.condition_list) {
    if (JudgedOnPrice(c.contingent_type)) c.is_touched = false;
  }
  // Membership in delayed_ also makes the checks skip the order. An id already in the set returns
  // here, so the user is told once per delay.
  if (!delayed_.insert(order.order_id).second) return;
  logger_.With("fun", "DelayTouch")
      .With("order_id", order.order_id)
      .Warning("condition order touch delayed by the pause");
  OutputNotifyAll(CONDITION_ORDER_TOUCH_FAILED, kDelayedTouchText, "INFO", "MESSAGE");
}

void ConditionOrderUserTask::TakeUpDelayedTouches() {
  std::set<std::string> ids;
  // Emptied before the loop for two reasons: TouchOrder may put an id back if the pause returns,
  // and the price check skips ids that are still in the set.
  ids.swap(delayed_);
  // The price conditions are judged by the next price check, against the quotes of now.
  judge_all_ = true;
  bool changed = false;
  const int32_t now = NowSeconds();
  auto& book = current_data_->condition_orders;
  for (const auto& id : ids) {
    auto it = book.find(id);
    // The order may have been cancelled or suspended while it waited.
    if (it == book.end() || it->second.status != EConditionOrderStatus::live) continue;
    ConditionOrder& order = it->second;
    // Fires only orders whose kept marks are enough, such as a lone time condition. Those that
    // need a price again are left to the full price pass, which RunOnce makes later in the same
    // call.
    if (IsContingentConditionTouched(order.condition_list, order.conditions_logic_oper)) {
      TouchOrder(order, now);
      changed = true;
    }
  }
  CloseCheck(changed);
}

// Reports one processor and, after the last one of the order, decides about the whole. With two
// processors, one held and one placed, running goes 2, 1, 0; the order is then not armed again,
// and the user gets the reason of the hold. If both were held, it goes back to waiting.
void ConditionOrderUserTask::OnProcessorFinished(const ConditionOrderTouchedProcessor& processor) {
  const std::string& id = processor.ConditionOrderId();
  TouchProgress& progress = touches_[id];
  --progress.running;
  std::string message;
  if (processor.GetStatus() == ConditionOrderTouchedProcessor::kHeld) {
    // No notice yet: what to say depends on whether another order of the same touch was placed.
    progress.held = true;
  } else if (processor.IsProcessSuccess(message)) {
    progress.placed = true;
    // A message with a success: a split close placed only in part.
    OutputNotifyAll(CONDITION_ORDER_TOUCHED, message.empty() ? "条件单触发成功" : "条件单触发成功, " + message, "INFO",
                    "MESSAGE");
  } else {
    OutputNotifyAll(CONDITION_ORDER_TOUCH_FAILED, message, "INFO", "MESSAGE");
  }
  if (progress.running > 0) return;
  // Copied because progress refers into the map entry that is erased next. The id stays usable, as
  // it belongs to the processor.
  const TouchProgress done = progress;
  touches_.erase(id);
  if (!done.held) return;
  auto& book = current_data_->condition_orders;
  auto it = book.find(id);
  // Armed again only when nothing of it went out: else it would be placed twice.
  if (done.placed || it == book.end() || it->second.status != EConditionOrderStatus::touched) {
    OutputNotifyAll(CONDITION_ORDER_TOUCH_FAILED, kHoldUnconfirmedReason, "INFO", "MESSAGE");
    return;
  }
  DelayTouch(it->second);
  // The status changed outside any check, so the save and the rebuild must be asked for here.
  CloseCheck(true);
}

// One turn of the book. Touches come first and processors after them, so an order touched in this
// call already has its processors run in it. Delayed touches precede the price check, because they
// ask for a full pass.
void ConditionOrderUserTask::RunOnce() {
  if (!delayed_.empty() && run_server_ && !parts_.trade_core->HoldPausesOrders()) TakeUpDelayedTouches();
  OnCheckTime();
  // A full pass covers the quoted symbols as well, so only one of the two branches is needed.
  if (judge_all_) {
    OnCheckPrice();
  } else if (!quoted_symbols_.empty() && run_server_) {
    // Swapped out first: the check may rebuild the index, which asks for a full pass.
    std::set<std::string> symbols;
    symbols.swap(quoted_symbols_);
    CheckPrices(&symbols);
  }
  // Not bound to run_server_: an order already touched is carried to its end even when the book
  // has been stopped.
  for (auto it = processors_.begin(); it != processors_.end();) {
    if (!(*it)->RunOnce()) {
      ++it;
      continue;
    }
    // Must precede the erase, which may release the last reference to the processor. One that
    // still awaits verdicts is kept alive by the copy in the second list.
    OnProcessorFinished(**it);
    if ((*it)->AwaitsVerdicts()) awaiting_verdicts_.push_back(*it);
    it = processors_.erase(it);
  }
  // Here a success notice can follow an earlier failure notice for the same touch. A processor
  // stays listed until it awaits nothing more.
  for (auto it = awaiting_verdicts_.begin(); it != awaiting_verdicts_.end();) {
    for (const auto& text : (*it)->TakeBackVerdicts()) {
      OutputNotifyAll(CONDITION_ORDER_TOUCHED, "条件单触发成功, " + text, "INFO", "MESSAGE");
    }
    it = (*it)->AwaitsVerdicts() ? std::next(it) : awaiting_verdicts_.erase(it);
  }
}

// Marks the time conditions that are due and touches the orders this completes. Marks alone count
// as a change too, so that they are saved.
void ConditionOrderUserTask::OnCheckTime() {
  if (!run_server_) return;
  bool changed = false;
  const int32_t now = NowSeconds();
  auto& book = current_data_->condition_orders;
  for (const auto& id : time_index_) {
    auto it = book.find(id);
    if (it == book.end() || it->second.status != EConditionOrderStatus::live || delayed_.count(id)) continue;
    ConditionOrder& order = it->second;
    for (auto& c : order.condition_list) {
      if (c.contingent_type != EContingentType::time || c.is_touched) continue;
      // 64-bit: the window's end must not wrap near the end of the 32-bit range.
      if (c.contingent_time <= now && static_cast<int64_t>(now) <= static_cast<int64_t>(c.contingent_time) + 99) {
        c.is_touched = true;
        changed = true;
      }
    }
    // Looks at the conditions of all kinds, so a time can complete an AND order whose price was
    // met earlier.
    if (IsContingentConditionTouched(order.condition_list, order.conditions_logic_oper)) {
      TouchOrder(order, now);
      changed = true;
    }
  }
  CloseCheck(changed);
}

void ConditionOrderUserTask::OnCheckPrice() {
  if (!run_server_) return;
  // Cleared before the check and not after it: the rebuild that ends the check may set the flag
  // again, and that request must survive for the next turn.
  judge_all_ = false;
  quoted_symbols_.clear();
  CheckPrices(nullptr);
}

// Judges the index entries of the given symbols, or the whole index for null. Break-even progress
// and touched marks are written into the book's orders and saved together at the end.
void ConditionOrderUserTask::CheckPrices(const std::set<std::string>* symbols) {
  bool changed = false;
  const int32_t now = NowSeconds();
  auto& book = current_data_->condition_orders;
  std::vector<const std::pair<const std::string, std::vector<std::string>>*> entries;
  if (symbols) {
    for (const auto& symbol : *symbols) {
      auto it = price_index_.find(symbol);
      if (it != price_index_.end()) entries.push_back(&*it);
    }
  } else {
    for (const auto& entry : price_index_) entries.push_back(&entry);
  }
  // The index is rebuilt only when the check closes, so the entries stay valid meanwhile.
  for (const auto* entry : entries) {
    const std::string& symbol = entry->first;
    const std::vector<std::string>& ids = entry->second;
    auto ins = parts_.md_service->FindInstrument(symbol);
    if (!ins) continue;
    for (const auto& id : ids) {
      auto it = book.find(id);
      // The index may be behind the book during the pass: an order touched under one symbol is
      // still listed under another, and the live test keeps it from being touched again.
      if (it == book.end() || it->second.status != EConditionOrderStatus::live || delayed_.count(id)) continue;
      ConditionOrder& order = it->second;
      const double r = ReferencePrice(*ins, order);
      for (auto& c : order.condition_list) {
        // An order may have conditions on several symbols; the price r belongs to this one only.
        if (c.is_touched || ConditionSymbol(c.exchange_id, c.instrument_id) != symbol) continue;
        // Not lost, only put off: OnMarketOpen asks for a full pass when the trading status
        // changes.
        if (!InstrumentLastTradeStatusIsContinousTrading(c.instrument_id)) continue;
        switch (c.contingent_type) {
          case EContingentType::price:
            if (Compare(r, c.price_relation, c.contingent_price)) c.is_touched = true;
            break;
          case EContingentType::price_range:
            if (c.contingent_price_range_left <= r && r <= c.contingent_price_range_right) c.is_touched = true;
            break;
          case EContingentType::break_even: {
            const bool buy = c.break_even_direction == EOrderDirection::BUY;
            // Works in two steps on separate checks: the price must first pass the break-even
            // price, then come back to it. For a BUY at 100, a price of 101 sets the flag and a
            // later 100 touches; 100 without the earlier 101 does nothing.
            if (c.m_has_break_event) {
              if (buy ? r <= c.break_even_price : r >= c.break_even_price) c.is_touched = true;
            } else if (buy ? r > c.break_even_price : r < c.break_even_price) {
              c.m_has_break_event = true;
              // The first step counts as a change although nothing is touched, so it is saved with
              // the book.
              changed = true;
            }
            break;
          }
          default:
            break;
        }
        if (c.is_touched) changed = true;
      }
      if (IsContingentConditionTouched(order.condition_list, order.conditions_logic_oper)) {
        TouchOrder(order, now);
        changed = true;
      }
    }
  }
  CloseCheck(changed);
}

// Handles a change of trading status, which arrives for one symbol but applies to its product. The
// part before the dot is the exchange and the rest the instrument; without a dot the instrument is
// empty.
void ConditionOrderUserTask::OnMarketOpen(const std::string& symbol, hwlib::md::TradeStatus status) {
  // A product that trades continuously now may hold price conditions that are met already.
  judge_all_ = true;
  const std::size_t dot = symbol.find('.');
  const std::string exchange = symbol.substr(0, dot);
  const std::string instrument = dot == std::string::npos ? std::string() : symbol.substr(dot + 1);
  std::string product = instrument;
  CutDigital_Ex(product);
  // Recorded before the run_server_ test, so the table keeps up while the book is stopped.
  trade_status_table_[product].last_status = static_cast<int32_t>(status);
  if (!run_server_) return;
  const std::string product_key = exchange + "." + product;
  auto entry = market_open_index_.find(product_key);
  if (entry == market_open_index_.end()) return;
  const bool auction = status == hwlib::md::TradeStatus::AUCTION_ORDERING;
  bool changed = false;
  const int32_t now = NowSeconds();
  auto& book = current_data_->condition_orders;
  const std::vector<std::string> ids = entry->second;
  for (const auto& id : ids) {
    auto it = book.find(id);
    if (it == book.end() || it->second.status != EConditionOrderStatus::live || delayed_.count(id)) continue;
    ConditionOrder& order = it->second;
    // During the auction an order is eligible only if its orders to place are all LIMIT. A single
    // one of another price type leaves the whole order waiting for a later status.
    if (auction) {
      bool only_limit = true;
      for (const auto& o : order.order_list) only_limit = only_limit && o.price_type == EPriceType::LIMIT;
      if (!only_limit) continue;
    }
    for (auto& c : order.condition_list) {
      if (c.contingent_type != EContingentType::market_open || c.is_touched) continue;
      // Combinations are not touched by the auction, only by another status.
      if (IsCombinationInst(c.instrument_id)) {
        if (auction) continue;
      } else if (c.exchange_id == "CZCE" && auction) {
        auto ins = parts_.md_service->FindInstrument(ConditionSymbol(c.exchange_id, c.instrument_id));
        if (!ins) continue;
        // On CZCE a volume above 0 means that the instrument has already traded, so this auction
        // is not taken as its opening.
        if (ins->volume > 0) {
          logger_.With("exchange_id", c.exchange_id)
              .With("instrument_id", c.instrument_id)
              .Info("condition order skip trigger during the auction.");
          continue;
        }
      }
      // Compared by product, so the status of one contract touches market-open conditions on the
      // others of that product.
      if (ConditionProductKey(c.exchange_id, c.instrument_id) == product_key) {
        c.is_touched = true;
        changed = true;
      }
    }
    if (IsContingentConditionTouched(order.condition_list, order.conditions_logic_oper)) {
      TouchOrder(order, now);
      changed = true;
    }
  }
  CloseCheck(changed);
}

// Tells the user and creates one processor for each order to place. An unknown instrument is
// skipped with a warning, and the remaining orders still go ahead.
void ConditionOrderUserTask::OnTouchConditionOrder(const ConditionOrder& order) {
  ConditionOrder copy = order;
  const std::string pack = ToJsonText(copy);
  if (!order.condition_list.empty()) {
    const auto& first = order.condition_list.front();
    SendNotifyToClient("CONDITION", "您有" + first.instrument_id + "的" + TouchText(first.contingent_type));
  }
  logger_.With("fun", "OnTouchConditionOrder")
      .With("order_id", order.order_id)
      .With("co_pack", jotlog::JsonRawMessage<std::string>(pack))
      .Info("condition order is touched");
  for (const auto& o : order.order_list) {
    if (!parts_.md_service->FindInstrument(ConditionSymbol(o.exchange_id, o.instrument_id))) {
      logger_.With("fun", "OnTouchConditionOrder")
          .With("exchange_id", o.exchange_id)
          .With("instrument_id", o.instrument_id)
          .Warning("instrument not exist");
      continue;
    }
    processors_.push_back(ConditionOrderTouchedProcessor::Create(user_key_, parts_.trade_core, parts_.md_service,
                                                                 parts_.front_core, o, logger_));
    // The id and the running count are in place before RunOnce first drives the processor;
    // OnProcessorFinished needs both to find the touch and to know its last processor.
    processors_.back()->SetConditionOrderId(order.order_id);
    ++touches_[order.order_id].running;
  }
}

}  // namespace lm
