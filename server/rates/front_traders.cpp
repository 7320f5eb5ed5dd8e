/*
 * Links front traders to backend accounts by going from a trader to its group and on to that
 * group's trade-mode config, whose backend_id is compared with an account id. Nothing is cached
 * here, so each call asks the users, modes and backend objects again. An id of -1 stands for no
 * link, and negative ids are turned away before the comparison.
 */
#include "rates/front_traders.h"

#include "market/backend.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

int64_t ProxyBackendOf(UserGroupRole& users, TradeModeConfigManager& modes, const Trader& trader) {
  auto config = modes.GetTradeMode(users.GetGroup(trader.group_id));
  if (!config || config->mode != static_cast<int>(TradeMode::PROXY)) return -1;
  return config->backend_id;
}

}  // namespace

std::vector<std::shared_ptr<Trader>> GetFrontTradersByBackendAccount(UserGroupRole& users,
                                                                     TradeModeConfigManager& modes,
                                                                     int64_t backend_account_id) {
  std::vector<std::shared_ptr<Trader>> out;
  // ProxyBackendOf answers -1 for a trader without a proxy config, so without this guard a call
  // with -1 would return all of those traders.
  if (backend_account_id < 0) return out;
  for (const auto& [id, trader] : users.GetTraderMap()) {
    if (!trader || trader->deleted || trader->trader_type != TraderType::FRONT) continue;
    if (ProxyBackendOf(users, modes, *trader) == backend_account_id) out.push_back(trader);
  }
  return out;
}

int64_t BackendAccountIdOfTrader(UserGroupRole& users, Backend& backend, const std::string& trader_name) {
  auto trader = users.GetTrader(trader_name);
  // The type is checked before the registry, so a front trader gets -1 even if an account exists
  // under its name.
  if (!trader || trader->trader_type != TraderType::BACKEND) return -1;
  auto account = backend.GetBackendAccount(trader_name);
  return account ? account->id : -1;
}

bool IsSameBackendTrader(UserGroupRole& users, TradeModeConfigManager& modes, Backend& backend_registry,
                         const Trader& front, const Trader& backend) {
  const int64_t account_id = BackendAccountIdOfTrader(users, backend_registry, backend.trader_name);
  if (account_id < 0) return false;
  auto config = modes.GetTradeMode(users.GetGroup(front.group_id));
  return config && config->backend_id == account_id;
}

}  // namespace lm
