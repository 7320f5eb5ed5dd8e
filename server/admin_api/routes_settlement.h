// The settlement routes: a backend account's statement re-applied to its trades, trades
// regenerated from stored statements, and the switch of the automatic commission adjustment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin_api/admin_routes.h"

namespace lm {

// Body of the statement re-application: the backend account's login name and the day as text.
struct SettlementAdjustInfo {
  std::string user_name;
  std::string trading_day;
};

// Body of the trade regeneration: first and last day (yyyymmdd) and the backend accounts.
struct SettlementAdjustTrades {
  int32_t start_trading_day = 0;
  int32_t end_trading_day = 0;
  std::vector<std::string> user_keys;
};

// POST "/v1/settlement-adjust-tradelog" {"user_name","trading_day"}: fetches the backend
// account's statement of the day from its broker and re-applies it to its trade logs and
// Trade rows. The answer comes when the broker has answered (at most 30 s).
void SettlementAdjustTradeLog(AdminContext& ctx, AdminCall& call);
// POST "/v1/regenerate-trades" {"start_trading_day","end_trading_day","user_keys"}.
void RegenerateTrades(AdminContext& ctx, AdminCall& call);
// GET "/v1/settlement-check/auto-flag": {"data":true|false}.
void GetAutoAdjustFlag(AdminContext& ctx, AdminCall& call);
// POST "/v1/settlement-check/auto-flag/:enabled": true for the segment "enabled" in any case.
void SetAutoAdjustFlag(AdminContext& ctx, AdminCall& call);

}  // namespace lm
