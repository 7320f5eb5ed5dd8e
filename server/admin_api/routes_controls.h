// Trading controls: the self-trade rule, the client request-rate limits, mock quotes (test
// mode) and the replay of a front-core journal (replay mode).
#pragma once

#include "admin_api/admin_routes.h"

namespace lm {

// POST and GET "/v1/selftrade-rule".
void SetSelfTradeRule(AdminContext& ctx, AdminCall& call);
void GetSelfTradeRule(AdminContext& ctx, AdminCall& call);
// POST "/v1/status/rate-limit": the token bucket of one client request kind.
void SetTradeInterfaceRateLimit(AdminContext& ctx, AdminCall& call);
// POST "/v1/mock-quote": a made-up quote of one instrument, on a server in test mode.
void SetMockQuote(AdminContext& ctx, AdminCall& call);
// POST "/v1/log_replay": feeds a journal file of the log folder into the front core, on a
// server started with "log_replay".
void LogReplay(AdminContext& ctx, AdminCall& call);

}  // namespace lm
