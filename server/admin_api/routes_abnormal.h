// The routes of pending broker trades and exercise statements that no front account holds:
// their lists (limited to the caller's backend accounts) and their division to a front account.
#pragma once

#include <cstdint>
#include <string>

#include "admin_api/admin_routes.h"
#include "model/model_future.h"

namespace hwlib::future {
struct Order;
}

namespace lm {

// An abnormal order as listed: its id and a copy of the broker order.
struct AbnormalOrderView {
  int64_t id = 0;
  hwlib::future::OrderBase order;
};

// Body of the abnormal-order resolution.
struct AbnormalOrderResolveInfo {
  std::string front_user_key;
};

struct LmPosition;

// True when position holds enough closable lots for the order: CZCE counts the whole opposite
// side, SHFE and INE the affected sub-position's lots of the order's day (today for
// CLOSE_TODAY, earlier days otherwise), other exchanges its available lots; frozen lots are
// never counted.
bool CheckAbnormalOrder(const std::shared_ptr<const hwlib::future::Order>& order,
                        const std::shared_ptr<const LmPosition>& position);

// GET "/v1/abnormal-orders": the abnormal orders of backend accounts that serve a group of the
// caller's subtree, in ascending id order.
void GetAbnormalOrders(AdminContext& ctx, AdminCall& call);
// POST "/v1/abnormal-orders/:id/resolve" {"front_user_key"}: books the order to that front
// account, which must trade in the same configured group as the order's backend account.
void ResolveAbnormalOrder(AdminContext& ctx, AdminCall& call);

// GET "/v1/get-abnormal-trades", GET "/v1/get-abnormal-exercise-statement".
void GetAbnormalTradeLog(AdminContext& ctx, AdminCall& call);
void GetAbnormalExerciseStatement(AdminContext& ctx, AdminCall& call);
// POST "/v1/divide-abnormal-trades" {"user_key","trade_schemes":[{"unit_id","volume"}]} and
// POST "/v1/divide-abnormal-exercise-statement" {"user_key","exec_schemes":[...]}: only while
// the front core is SETTLED, on its trading day.
void AllocateAbnormalTradeLog(AdminContext& ctx, AdminCall& call);
void AllocateAbnormalExerciseStatement(AdminContext& ctx, AdminCall& call);

}  // namespace lm
