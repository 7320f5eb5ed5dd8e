// The status, rate and transfer routes: the server's trading day and status, the trade modes a
// group may take, a group's rate adjustments, and deposits and withdrawals.
#pragma once

#include "admin_api/admin_routes.h"

namespace lm {

// GET "/v1/status".
void GetStatus(AdminContext& ctx, AdminCall& call);
// GET "/v1/status/trade-mode-list" (no token).
void GetTradeModeOptions(AdminContext& ctx, AdminCall& call);
// GET and PUT "/v1/groups/:id/rate".
void GetRate(AdminContext& ctx, AdminCall& call);
void SetRate(AdminContext& ctx, AdminCall& call);
// GET "/v1/groups/:gid/transfer": the transfers of the group's own accounts.
void GetTransferList(AdminContext& ctx, AdminCall& call);
// POST "/v1/accounts/:id/transfer": a deposit or a withdrawal.
void Transfer(AdminContext& ctx, AdminCall& call);

}  // namespace lm
