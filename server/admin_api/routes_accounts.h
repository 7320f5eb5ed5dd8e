// Routes of backend servers and trading accounts. Accounts are created and deleted through
// AdminTraderService, which applies the trade-mode rules of their group.
#pragma once

#include "admin_api/admin_routes.h"

namespace lm {

void GetTraderServerList(AdminContext& ctx, AdminCall& call);   // GET /v1/servers
void GetTradersList(AdminContext& ctx, AdminCall& call);        // GET /v1/accounts
void AddTrader(AdminContext& ctx, AdminCall& call);             // POST /v1/accounts
void UpdateTraderPassword(AdminContext& ctx, AdminCall& call);  // PUT /v1/accounts/:id/password
void UpdateTraderGroup(AdminContext& ctx, AdminCall& call);     // PUT /v1/accounts/:id/group
void UpdateTraderServer(AdminContext& ctx, AdminCall& call);    // PUT /v1/accounts/:id/server
void UpdateTraderAlias(AdminContext& ctx, AdminCall& call);     // PUT /v1/accounts/:id/alias
void DeleteTrader(AdminContext& ctx, AdminCall& call);          // DELETE /v1/accounts/:id

}  // namespace lm
