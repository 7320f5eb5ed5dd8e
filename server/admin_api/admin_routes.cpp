#include "admin_api/admin_routes.h"

#include "admin_api/routes_abnormal.h"
#include "admin_api/routes_accounts.h"
#include "admin_api/routes_core.h"
#include "admin_api/routes_position_details.h"
#include "admin_api/routes_risk.h"
#include "admin_api/routes_settlement.h"
#include "admin_api/routes_users.h"
#include "users/permission_manager.h"

namespace lm {

const std::vector<AdminRoute>& AdminRoutes() {
  // Registration order decides: the static files come before the API, so every GET whose path
  // holds a '.' is a file lookup.
  static const std::vector<AdminRoute> routes = {
      {"GET", "/", kNoToken, &ServeRoot},
      {"GET", "/:path(.*)\\.:ext(.*)", kNoToken, &ServeStatic, 0, true},
      {"POST", "/v1/login", kNoToken, &Login},
      {"GET", "/v1/permissions", 0, &GetPermissions},
      {"GET", "/v1/roles", 0, &GetRoleList},
      {"POST", "/v1/roles", PG_WRITE_ROLE, &AddRole},
      {"GET", "/v1/groups", PG_READ_GROUP, &GetGroupsList},
      {"POST", "/v1/groups", PG_WRITE_GROUP, &AddGroup},
      {"PUT", "/v1/groups/:id(\\d{1,18})/name", PG_WRITE_GROUP, &RenameGroupName},
      {"DELETE", "/v1/groups/:id(\\d{1,18})", PG_WRITE_GROUP, &DeleteGroup},
      {"GET", "/v1/users", PG_READ_GROUP, &GetUsersList},
      {"GET", "/v1/user-profile", 0, &GetUserProfile},
      {"POST", "/v1/users", PG_WRITE_USER, &AddUser},
      {"PUT", "/v1/users/:id(\\d{1,18})/password", PG_WRITE_USER, &UpdateUserPassword},
      {"PUT", "/v1/users/:id(\\d{1,18})/group", PG_WRITE_USER, &UpdateUserGroup},
      {"PUT", "/v1/users/:id(\\d{1,18})/role", PG_WRITE_USER, &UpdateUserRole},
      {"PUT", "/v1/users/:id(\\d{1,18})/alias", PG_WRITE_USER, &UpdateUserAlias},
      {"DELETE", "/v1/users/:id(\\d{1,18})", PG_WRITE_USER, &DeleteUser},
      {"GET", "/v1/servers", P_READ_BACKEND, &GetTraderServerList},
      {"GET", "/v1/accounts", PG_READ_GROUP, &GetTradersList},
      {"POST", "/v1/accounts", PG_WRITE_USER, &AddTrader},
      {"PUT", "/v1/accounts/:id(\\d{1,18})/password", PG_WRITE_USER, &UpdateTraderPassword},
      {"PUT", "/v1/accounts/:id(\\d{1,18})/group", PG_WRITE_USER, &UpdateTraderGroup},
      {"PUT", "/v1/accounts/:id(\\d{1,18})/server", PG_WRITE_USER, &UpdateTraderServer},
      {"PUT", "/v1/accounts/:id(\\d{1,18})/alias", PG_WRITE_USER, &UpdateTraderAlias},
      {"DELETE", "/v1/accounts/:id(\\d{1,18})", PG_WRITE_USER, &DeleteTrader},
      {"GET", "/v1/groups/:gid(\\d{1,18})/trade-mode", PG_READ_GROUP, &GetTradeMode},
      {"GET", "/v1/groups/:gid(\\d{1,18})/risk-control-rule", PG_READ_GROUP, &GetRiskControlRuleList},
      {"POST", "/v1/groups/:gid(\\d{1,18})/risk-control-rule", PG_WRITE_RISK_CONTROL_RULE, &AddRiskControlRule},
      {"DELETE", "/v1/groups/:gid(\\d{1,18})/risk-control-rule/:rid(\\d{1,18})", PG_WRITE_RISK_CONTROL_RULE,
       &DeleteRiskControlRule},
      {"PUT", "/v1/groups/:gid(\\d{1,18})/risk-control-rule/:rid(\\d{1,18})", PG_WRITE_RISK_CONTROL_RULE,
       &UpdateRiskControlRule},
      {"POST", "/v1/settlement-adjust-tradelog", PG_WRITE_OTHERS_ACCOUNT, &SettlementAdjustTradeLog},
      {"GET", "/v1/settlement-check/auto-flag", P_WRITE_STATUS, &GetAutoAdjustFlag},
      {"POST", "/v1/settlement-check/auto-flag/:enabled", P_WRITE_STATUS, &SetAutoAdjustFlag},
      {"POST", "/v1/regenerate-trades", PG_WRITE_OTHERS_ACCOUNT | PG_READ_OTHERS_ACCOUNT, &RegenerateTrades},
      {"GET", "/v1/abnormal-orders", PG_READ_OTHERS_ACCOUNT, &GetAbnormalOrders},
      {"POST", "/v1/abnormal-orders/:id(\\d{1,18})/resolve", PG_WRITE_OTHERS_ACCOUNT, &ResolveAbnormalOrder},
      {"GET", "/v1/get-abnormal-trades", PG_WRITE_OTHERS_ACCOUNT, &GetAbnormalTradeLog},
      {"GET", "/v1/get-abnormal-exercise-statement", PG_WRITE_OTHERS_ACCOUNT, &GetAbnormalExerciseStatement},
      {"POST", "/v1/divide-abnormal-trades", PG_WRITE_OTHERS_ACCOUNT, &AllocateAbnormalTradeLog},
      {"POST", "/v1/divide-abnormal-exercise-statement", PG_WRITE_OTHERS_ACCOUNT, &AllocateAbnormalExerciseStatement},
      {"GET", "/v1/position-details", 0, &GetPositionDetails},
      {"POST", "/v1/position-details/:name", PG_WRITE_OTHERS_ACCOUNT | PG_READ_OTHERS_ACCOUNT | PG_READ_GROUP |
                                                 P_WRITE_SELF_ACCOUNT | P_READ_BACKEND,
       &TransferPositionDetails},
  };
  return routes;
}

}  // namespace lm
