// The status, rate and transfer routes: the server's trading day and status, the trade modes a
// group may take, a group's rate adjustments, and deposits and withdrawals.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "admin_api/admin_routes.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"

namespace lm {

// Reply of the status route.
struct ServerStatus {
  int trading_day = 0;
  CoreStatus stage = CoreStatus::NOT_INITED;
};

// One offered trade mode and its label.
struct TradeModeOption {
  int value = 0;
  std::string text;
};

// Body of the deposit and withdrawal route. Amount and type have no usable preset: a body
// without them is refused by the route.
struct TransferCommand {
  int64_t account_id = -1;
  double amount = std::numeric_limits<double>::quiet_NaN();
  TransferTransactionType type = static_cast<TransferTransactionType>(-1);
};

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
