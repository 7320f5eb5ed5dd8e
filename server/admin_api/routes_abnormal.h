// The routes of pending broker trades and exercise statements that no front account holds:
// their lists (limited to the caller's backend accounts) and their division to a front account.
#pragma once

#include "admin_api/admin_routes.h"

namespace lm {

// GET "/v1/get-abnormal-trades", GET "/v1/get-abnormal-exercise-statement".
void GetAbnormalTradeLog(AdminContext& ctx, AdminCall& call);
void GetAbnormalExerciseStatement(AdminContext& ctx, AdminCall& call);
// POST "/v1/divide-abnormal-trades" {"user_key","trade_schemes":[{"unit_id","volume"}]} and
// POST "/v1/divide-abnormal-exercise-statement" {"user_key","exec_schemes":[...]}: only while
// the front core is SETTLED, on its trading day.
void AllocateAbnormalTradeLog(AdminContext& ctx, AdminCall& call);
void AllocateAbnormalExerciseStatement(AdminContext& ctx, AdminCall& call);

}  // namespace lm
