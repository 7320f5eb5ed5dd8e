/*
 * Writes a step's edited records back to the database and keeps the keys and money amounts that
 * several views need within one step. Edits gather in entries_ until Store, which the trade
 * callback set up by EndEachStep runs. The order callback stores nothing and only drops the kept
 * freeze.
 */
#include "front_views/record_edits.h"

#include "front_core/front_core.h"
#include "front_views/view_util.h"

namespace lm {

void RecordEdits::Store() {
  // Swapped out first: a write's view callbacks may open the next step.
  std::vector<Entry> entries;
  entries.swap(entries_);
  for (auto& entry : entries) {
    std::visit(
        [this](auto& record) {
          using T = typename std::decay_t<decltype(record)>::element_type;
          db_->ReplaceRecord<T>(std::shared_ptr<const T>(std::move(record)));
        },
        entry.record);
  }
  // Edits made by callbacks during the loop belong to the next step and must stay; only an empty
  // list gets the old buffer back.
  if (entries_.empty()) {
    entries.clear();
    entries_.swap(entries);  // keeps the capacity
  }
  release_trade_.clear();
  // The match in KeysOf is by address alone, so a later trade at the same address would otherwise
  // get this one's keys.
  keys_of_ = nullptr;
}

const TradeKeys& RecordEdits::KeysOf(const LmTrade& trade) {
  if (keys_of_ != &trade) {
    keys_.trade = trade.GetKey();
    keys_.order = hwlib::future::OrderBase::MakeKey(trade.user_key, trade.order_id);
    keys_.account = front_views_detail::AccountKey(trade.UserKey());
    keys_.symbol = trade.Symbol();
    keys_.position = front_views_detail::PositionKey(trade.UserKey(), keys_.symbol);
    keys_of_ = &trade;
  }
  return keys_;
}

front_views_detail::FrozenAmounts RecordEdits::OrderFreeze(const FrontCoreCalculator& calc, MdService& md,
                                                           const std::shared_ptr<const LmOrder>& order, int v,
                                                           jotlog::Logger& logger) {
  // The same order with another v, say 1 and then 0, is worked out again.
  if (freeze_order_ != order || freeze_volume_ != v || !order) {
    freeze_ = front_views_detail::OrderFreeze(calc, md, *order, v, logger);
    freeze_order_ = order;
    freeze_volume_ = v;
  }
  return freeze_;
}

front_views_detail::FrozenAmounts RecordEdits::TradeRelease(const FrontCoreCalculator& calc, MdService& md,
                                                            const LmTrade& trade, const std::string& trade_key,
                                                            const LmOrder& order) {
  // An empty trade_key never matches, so its release is computed on each call.
  if (release_trade_.empty() || release_trade_ != trade_key) {
    release_ = front_views_detail::TradeRelease(calc, md, trade, order);
    release_trade_ = trade_key;
  }
  return release_;
}

void RecordEdits::EndEachStep(FrontCoreInterface& core, const std::shared_ptr<RecordEdits>& edits) {
  // A strong pointer here would let the core's callbacks keep edits alive.
  std::weak_ptr<RecordEdits> weak = edits;
  core.RegisterInputTrade([weak](const std::shared_ptr<LmTrade>&) {
    if (auto edits = weak.lock()) edits->Store();
  });
  core.RegisterInputOrder([weak](const std::shared_ptr<const LmOrder>&) {
    if (auto edits = weak.lock()) edits->freeze_order_.reset();
  });
}

}  // namespace lm
