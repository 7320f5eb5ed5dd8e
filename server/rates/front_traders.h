// Which front traders trade through which backend account: the members of groups whose
// effective trade mode (inherited groups included) is PROXY with that backend account.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db_tables/user_tables.h"

namespace lm {

class Backend;
class TradeModeConfigManager;
class UserGroupRole;

// Front traders served by backend account backend_account_id: members of groups whose
// effective trade mode (inherited groups included) is PROXY with that backend account.
// Ascending trader id.
std::vector<std::shared_ptr<Trader>> GetFrontTradersByBackendAccount(UserGroupRole& users,
                                                                     TradeModeConfigManager& modes,
                                                                     int64_t backend_account_id);

// The BackendAccount id of the backend trader named trader_name, or -1 (no such trader, not a
// backend trader, or no backend account registered under its name). The id lives in the
// backend registry, hence the backend argument.
int64_t BackendAccountIdOfTrader(UserGroupRole& users, Backend& backend, const std::string& trader_name);

// True when front's group trades through backend's backend account: the effective trade-mode
// config of front's group links the BackendAccount registered under backend's name (the config
// holds a BackendAccount id, not a Trader id). A missing group or config gives false.
bool IsSameBackendTrader(UserGroupRole& users, TradeModeConfigManager& modes, Backend& backend_registry,
                         const Trader& front, const Trader& backend);

}  // namespace lm
