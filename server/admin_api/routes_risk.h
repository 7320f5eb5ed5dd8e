// Routes of a group's trade mode and its risk rules, kept by the trade core's managers.
#pragma once

#include <string>
#include <vector>

#include "admin_api/admin_routes.h"
#include "db_tables/json_columns.h"

namespace lm {

// Body of the risk-rule update route: the fields an administrator may change.
struct RiskControlRuleInfo {
  std::string name;
  std::string expression;
  std::vector<std::string> expression_variables;
  int mode = 0;
  int when = -1;
  std::string check_time;
  std::string details;
  std::vector<std::string> scope;
  Actions actions;
  bool enable = true;
};

void GetTradeMode(AdminContext& ctx, AdminCall& call);            // GET /v1/groups/:gid/trade-mode
void GetRiskControlRuleList(AdminContext& ctx, AdminCall& call);  // GET /v1/groups/:gid/risk-control-rule
void AddRiskControlRule(AdminContext& ctx, AdminCall& call);      // POST /v1/groups/:gid/risk-control-rule
void DeleteRiskControlRule(AdminContext& ctx, AdminCall& call);   // DELETE .../risk-control-rule/:rid
void UpdateRiskControlRule(AdminContext& ctx, AdminCall& call);   // PUT .../risk-control-rule/:rid

}  // namespace lm
