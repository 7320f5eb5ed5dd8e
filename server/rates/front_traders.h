// Which front accounts trade through which backend account: the link between a PROXY
// group's trade mode (its backend_id, a BackendAccount id) and the backend trader of the
// same broker login. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db_tables/user_tables.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {

// Front traders served by backend account backend_account_id: members of groups whose effective trade mode (inherited groups included) is PROXY with that backend account.
std::vector<std::shared_ptr<Trader>> GetFrontTradersByBackendAccount(UserGroupRole& users, TradeModeConfigManager& modes, int64_t backend_account_id);
// The BackendAccount id of the backend trader named trader_name, or -1.
int64_t BackendAccountIdOfTrader(UserGroupRole& users, const std::string& trader_name);

}  // namespace lm
