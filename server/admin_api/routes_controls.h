// Trading controls: the self-trade rule, the client request-rate limits, mock quotes (test
// mode) and the replay of a front-core journal (replay mode).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "admin_api/admin_routes.h"
#include "db_tables/trade_route_tables.h"

namespace lm {

// Body of the request-rate-limit route; every key is required (the presets mark absence).
struct RateLimitInfo {
  static constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();
  InterfaceType interface_type = static_cast<InterfaceType>(-1);
  int64_t rate = kAbsent;
  int64_t rate_fill = kAbsent;
};

// Body of the mock quote; -1 is a price the body did not give.
struct MockQuoteInfo {
  std::string symbol;
  int64_t ask_price = -1;
  int64_t bid_price = -1;
  int64_t last_price = -1;
};

struct LogReplayParam {
  std::string path;
};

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
