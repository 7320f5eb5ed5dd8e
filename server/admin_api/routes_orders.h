// The routes that act on one trading account's orders: the administrator's order entry and
// cancel, the order memo and the multi-cancel; and the helpers that size a closing order.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "admin_api/admin_routes.h"
#include "front_core/front_core_db.h"
#include "model/model_future.h"
#include "model/model_future_command.h"

namespace lm {

// Body and reply of the administrator's order entry.
struct OrderInfo {
  std::string exchange_id;
  std::string instrument_id;
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  hwlib::future::Offset offset = hwlib::future::Offset::INVALID;
  int32_t volume = 0;
  hwlib::future::PriceType price_type = hwlib::future::PriceType::INVALID;
  double limit_price = std::numeric_limits<double>::quiet_NaN();
  hwlib::future::OrderTimeCondition time_condition = hwlib::future::OrderTimeCondition::GFD;
  hwlib::future::OrderVolumeCondition volume_condition = hwlib::future::OrderVolumeCondition::ANY;
  int32_t min_volume = 0;
  hwlib::future::OrderHedgeFlag hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  std::string order_id;
};

// Body of the multi-cancel: the filter of the orders to cancel; zero values match all.
struct CancelMultiOrder {
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  hwlib::future::Offset offset = hwlib::future::Offset::INVALID;
  std::string symbol;
  hwlib::future::OrderHedgeFlag hedge_flag = hwlib::future::OrderHedgeFlag::INVALID;
};

// POST "/v1/accounts/:id/orders": places an order for the account (201 with the order id).
void ReqInsertOrder(AdminContext& ctx, AdminCall& call);
// DELETE "/v1/accounts/:id/orders/:order_id": cancels one order (204).
void ReqCancelOrder(AdminContext& ctx, AdminCall& call);
// POST "/v1/accounts/:id/orders/:order_id": writes the order's memo (204).
void SetOrderMemo(AdminContext& ctx, AdminCall& call);
// POST "/v1/accounts/:id/cancel-multi-orders": cancels every alive order matching the body's
// filter; answers 204 once the last cancel has completed.
void ReqCancelMultiOrder(AdminContext& ctx, AdminCall& call);

// The part of the account's position that order would close (BUY closes the short side;
// SPECULATION picks the speculation part, any other flag the other part); null without one.
// Points into the record db holds.
const hwlib::future::SubPosition* GetSubPosition(const hwlib::future::InsertOrder* order,
                                                 const std::shared_ptr<FrontCoreDb>& db);
// A CLOSE, CLOSE_TODAY or CLOSE_YESTERDAY order of volume 0 or less gets every lot it can
// close (today's or earlier lots on SHFE and INE, else the available ones); 0 without a
// position. Other orders keep their volume.
void RegulateVolume(hwlib::future::InsertOrder* order, const std::shared_ptr<FrontCoreDb>& db);

}  // namespace lm
