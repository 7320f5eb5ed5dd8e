// The routes of position-detail lots: their list per account and their move to an account.
#pragma once

#include <vector>

#include "admin_api/admin_routes.h"
#include "allocation/position_divider.h"

namespace lm {

// Body of the position-detail transfer: the lots to move to the account named in the path.
struct TransferPositionDetail {
  std::vector<PositionDetailParam> params;
};

// GET "/v1/position-details?account=a&account=b[&all=true]": the lots of each named account in
// query order ("all" absent or "true": those of its positions; otherwise, for a backend account
// whose lots are kept, the kept ones). A trader-role caller sees only its own account, others
// need PG_READ_OTHERS_ACCOUNT and the account in their subtree.
void GetPositionDetails(AdminContext& ctx, AdminCall& call);
// POST "/v1/position-details/:name" {"params":[...]}: moves each item's lots to the account
// name; every item is tried, the failures are listed in one 400 answer. The target and every
// source must lie in the caller's subtree.
void TransferPositionDetails(AdminContext& ctx, AdminCall& call);

}  // namespace lm
