/*
 * Holds the single table that ties each admin method and path to its handler, the access it
 * demands and its body limit. The table is data only: the handlers come from the included route
 * families, and the permission bits from the users code. Rows with mask 0 admit any valid login at
 * this stage, so a limit on whose data may be touched has to come from the handler, as the order
 * rows note. Rows for the same path differ by method, and the order of rows matters wherever two
 * patterns can match one request.
 */
#include "admin_api/admin_routes.h"

#include "admin_api/routes_abnormal.h"
#include "admin_api/routes_accounts.h"
#include "admin_api/routes_channels.h"
#include "admin_api/routes_delivery.h"
#include "admin_api/routes_controls.h"
#include "admin_api/routes_core.h"
#include "admin_api/routes_orders.h"
#include "admin_api/routes_position_details.h"
#include "admin_api/routes_risk.h"
#include "admin_api/routes_settlement.h"
#include "admin_api/routes_transfer.h"
#include "admin_api/routes_upload.h"
#include "admin_api/routes_users.h"
#include "admin_api/routes_views.h"
#include "users/permission_manager.h"

namespace lm {

// Bits 16 to 31 with 0x100 and 0x10: the server-wide controls. A group's administrator holds
// them too, so these routes also ask for a caller of the root group.
constexpr int64_t kAdminControls = 0xFFFF0110;

// Rows are filled by position, so a late field needs the ones before it spelled out: "0, false,
// false, kJournaled" means default body limit, trailing '/' tolerated, no root-group demand,
// journaled. The doubled backslash reaches the pattern as \d, and 18 digits at most keep an id
// below 10^18, which fits int64_t; a longer number matches no such row. Example: POST
// /v1/accounts/42/orders runs ReqInsertOrder with id "42", while /v1/accounts/42/orders/7 adds
// order_id "7" and runs SetOrderMemo for POST but ReqCancelOrder for DELETE. Masks joined with |
// ask for the bits of each part together.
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
      {"POST", "/v1/accounts", PG_WRITE_USER, &AddTrader, 0, false, false, kJournaled},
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
      {"POST", "/v1/settlement-adjust-tradelog", PG_WRITE_OTHERS_ACCOUNT, &SettlementAdjustTradeLog, 0, false, false,
       kJournaled},
      {"GET", "/v1/settlement-check/auto-flag", P_WRITE_STATUS, &GetAutoAdjustFlag},
      {"POST", "/v1/settlement-check/auto-flag/:enabled", P_WRITE_STATUS, &SetAutoAdjustFlag, 0, false,
       kRootGroupOnly},
      {"POST", "/v1/regenerate-trades", PG_WRITE_OTHERS_ACCOUNT | PG_READ_OTHERS_ACCOUNT, &RegenerateTrades, 0, false,
       false, kJournaled},
      {"POST", "/v1/get-delivery-schema", PG_READ_OTHERS_ACCOUNT, &GetDeliverySchema},
      {"POST", "/v1/delivery-adjust", PG_WRITE_OTHERS_ACCOUNT, &AdjustDeliverySchema, 0, false, false, kJournaled},
      {"GET", "/v1/abnormal-orders", PG_READ_OTHERS_ACCOUNT, &GetAbnormalOrders},
      {"POST", "/v1/abnormal-orders/:id(\\d{1,18})/resolve", PG_WRITE_OTHERS_ACCOUNT, &ResolveAbnormalOrder, 0, false,
       false, kJournaled},
      {"GET", "/v1/get-abnormal-trades", PG_WRITE_OTHERS_ACCOUNT, &GetAbnormalTradeLog},
      {"GET", "/v1/get-abnormal-exercise-statement", PG_WRITE_OTHERS_ACCOUNT, &GetAbnormalExerciseStatement},
      {"POST", "/v1/divide-abnormal-trades", PG_WRITE_OTHERS_ACCOUNT, &AllocateAbnormalTradeLog, 0, false, false,
       kJournaled},
      {"POST", "/v1/divide-abnormal-exercise-statement", PG_WRITE_OTHERS_ACCOUNT, &AllocateAbnormalExerciseStatement, 0,
       false, false, kJournaled},
      {"PUT", "/v1/dataviews/:id", PG_READ_OTHERS_ACCOUNT, &PutDataviews},
      {"GET", "/v1/dataviews/:id/snap", PG_READ_OTHERS_ACCOUNT, &GetDataviewSnap},
      {"GET", "/v1/channels", 0, &GetChannelList},
      {"GET", "/v1/channels/:id(\\d{1,18})/messages", 0, &GetMessages},
      {"POST", "/v1/channels/:id(\\d{1,18})/messages", 0, &PostMessages},
      {"POST", "/v1/channels/:id(\\d{1,18})/messages/:mid(\\d{1,18})/read", 0, &ReadMessages},
      {"GET", "/v1/direct-messages-users", 0, &GetDirectMessageUserslist},
      {"GET", "/v1/direct-messages", 0, &GetDirectMessageUsers},
      {"GET", "/v1/direct-messages/:name/messages", 0, &GetDirectMessages},
      {"POST", "/v1/direct-messages/:name/messages", 0, &PostDirectMessages},
      // Orders of one account: the handlers check 0x100 (own) or 0x8000000 and scope (other).
      {"POST", "/v1/accounts/:id(\\d{1,18})/orders", 0, &ReqInsertOrder, 0, false, false, kJournaled},
      {"DELETE", "/v1/accounts/:id(\\d{1,18})/orders/:order_id", 0, &ReqCancelOrder, 0, false, false, kJournaled},
      {"POST", "/v1/accounts/:id(\\d{1,18})/orders/:order_id", 0, &SetOrderMemo},
      {"POST", "/v1/accounts/:id(\\d{1,18})/cancel-multi-orders", 0, &ReqCancelMultiOrder, 0, false, false, kJournaled},
      {"GET", "/v1/status", 0, &GetStatus},
      {"GET", "/v1/status/trade-mode-list", kNoToken, &GetTradeModeOptions},
      {"POST", "/v1/status/rate-limit", kAdminControls, &SetTradeInterfaceRateLimit, 0, false, kRootGroupOnly},
      {"GET", "/v1/groups/:id(\\d{1,18})/rate", PG_READ_GROUP, &GetRate},
      {"PUT", "/v1/groups/:id(\\d{1,18})/rate", PG_WRITE_RATE, &SetRate, 0, false, false, kJournaled},
      {"GET", "/v1/groups/:gid(\\d{1,18})/transfer", 0, &GetTransferList},
      {"POST", "/v1/accounts/:id(\\d{1,18})/transfer", PG_WRITE_TRANSFER, &Transfer, 0, false, false, kJournaled},
      {"POST", "/v1/selftrade-rule", kAdminControls, &SetSelfTradeRule, 0, false, kRootGroupOnly},
      {"GET", "/v1/selftrade-rule", 0, &GetSelfTradeRule},
      {"POST", "/v1/mock-quote", P_WRITE_SELF_ACCOUNT, &SetMockQuote, 0, false, kRootGroupOnly},
      {"POST", "/v1/log_replay", kAdminControls, &LogReplay, 0, false, kRootGroupOnly, kJournaled},
      {"POST", "/v1/settlement-upload", 0xFFFF0110, &UploadSettlementInfo, kUploadBody, false, false, kJournaled},
      {"POST", "/v1/localsim-trader-snap-upload", 0xFFFF0110, &UploadSimAccountSnap, kUploadBody, false, false,
       kJournaled},
      {"GET", "/v1/position-details", 0, &GetPositionDetails},
      {"POST", "/v1/position-details/:name", PG_WRITE_OTHERS_ACCOUNT | PG_READ_OTHERS_ACCOUNT | PG_READ_GROUP |
                                                 P_WRITE_SELF_ACCOUNT | P_READ_BACKEND,
       &TransferPositionDetails, 0, false, false, kJournaled},
  };
  // The table is built on the first call, which C++ guards against concurrent initialisation, and
  // later calls return the same object. The reference and pointers to its rows therefore stay
  // valid until static objects are destroyed at program exit, and the vector is const, so no row
  // can move or change while the router holds it. The method and pattern pointers refer to string
  // literals, which outlive the table; a row built from a temporary string would dangle.
  return routes;
}

}  // namespace lm
