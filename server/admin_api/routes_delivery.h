// The delivery-schema routes: the default division of the past year's physical deliveries
// and an administrator's balanced adjustment of one delivery among front accounts.
#pragma once

#include "admin_api/admin_routes.h"
// The body record shares its name with the route: it must be declared first.
#include "allocation/front_account_delivery_processor.h"

namespace lm {

// POST "/v1/get-delivery-schema": the merged delivery rows of the accounts of the caller's
// subtree on their backend account's delivery day of the past year. The body is not read.
void GetDeliverySchema(AdminContext& ctx, AdminCall& call);
// POST "/v1/delivery-adjust" {"backend_user_key","delivery_trading_day","exchange_id",
// "instrument_id","direction","adjust_schema":[{"user_key","adjust_volume"}]}: only while the
// front core is SETTLED; the delivery day and, when later, the front core's day are stored
// together.
void AdjustDeliverySchema(AdminContext& ctx, AdminCall& call);

}  // namespace lm
