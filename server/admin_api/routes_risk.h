// Routes of a group's trade mode and its risk rules, kept by the trade core's managers.
#pragma once

#include "admin_api/admin_routes.h"

namespace lm {

void GetTradeMode(AdminContext& ctx, AdminCall& call);            // GET /v1/groups/:gid/trade-mode
void GetRiskControlRuleList(AdminContext& ctx, AdminCall& call);  // GET /v1/groups/:gid/risk-control-rule
void AddRiskControlRule(AdminContext& ctx, AdminCall& call);      // POST /v1/groups/:gid/risk-control-rule
void DeleteRiskControlRule(AdminContext& ctx, AdminCall& call);   // DELETE .../risk-control-rule/:rid
void UpdateRiskControlRule(AdminContext& ctx, AdminCall& call);   // PUT .../risk-control-rule/:rid

}  // namespace lm
