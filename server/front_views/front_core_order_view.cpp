/*
 * Keeps the frozen amounts of stored orders in step with what the core reports. An incoming order
 * is copied, given its freeze and stored; a later trade finds that stored order by key and
 * releases its share. The order therefore has to be stored before its trades arrive.
 */
#include "front_views/front_core_order_view.h"
#include "foundation/soft_assert.h"

#include "front_core/front_core.h"
#include "front_views/front_core_calculator.h"
#include "front_views/frozen_amounts.h"
#include "front_views/record_edits.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm {

using namespace front_views_detail;

FrontCoreOrderView::FrontCoreOrderView(std::shared_ptr<FrontCoreInterface> core,
                                       std::shared_ptr<FrontCoreCalculator> calculator, std::shared_ptr<MdService> md,
                                       std::shared_ptr<FrontCoreDb> db, std::shared_ptr<RecordEdits> edits,
                                       jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      db_(std::move(db)),
      edits_(std::move(edits)),
      logger_(logger) {
  // Without a core no callback is registered and the view stays idle. The callbacks hold a raw
  // this, so the view must outlive their use.
  if (!core) return;
  core->RegisterInputOrder([this](const std::shared_ptr<const LmOrder>& order) { InputOrder(order); });
  core->RegisterInputTrade([this](const std::shared_ptr<LmTrade>& trade) { InputTrade(trade); });
}

FrontCoreOrderView::~FrontCoreOrderView() = default;

void FrontCoreOrderView::InputOrder(const std::shared_ptr<const LmOrder>& order) {
  // The sign carries the meaning: a live order freezes its full volume, a dead one gives back what
  // was not traded. An order for 10 with 4 traded passes -6.
  const int v = order->status == hwlib::future::OrderStatus::DEAD ? -order->volume_left : order->volume_orign;
  // The core hands the order over before storing it (see FrontCoreImpl::InputOrder): this store
  // is its only one.
  auto o = std::make_shared<LmOrder>(*order);
  ApplyFrozen(o.get(), edits_->OrderFreeze(*calculator_, *md_, order, v, logger_), 1.0, logger_);
  db_->ReplaceRecord(std::shared_ptr<const LmOrder>(std::move(o)));
}

void FrontCoreOrderView::InputTrade(const std::shared_ptr<LmTrade>& trade) {
  const auto& keys = edits_->KeysOf(*trade);
  LM_SOFT_ASSERT(logger_, !keys.order.empty());
  if (!edits_->Get<LmOrder>(keys.order)) return;  // the core delivers trades of stored orders only
  auto o = edits_->Edit<LmOrder>(keys.order);
  // The factor -1.0 subtracts the traded share.
  ApplyFrozen(o.get(), edits_->TradeRelease(*calculator_, *md_, *trade, keys.trade, *o), -1.0, logger_);
  o->trade_key_set.insert(keys.trade);
}

}  // namespace lm
