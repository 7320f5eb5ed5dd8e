#include "rates/front_traders.h"

namespace lm {

std::vector<std::shared_ptr<Trader>> GetFrontTradersByBackendAccount(UserGroupRole& users, TradeModeConfigManager& modes,
                                                                     int64_t backend_account_id) {
  std::vector<std::shared_ptr<Trader>> out;
  if (backend_account_id < 0) return out;
  for (const auto& [id, trader] : users.GetTraderMap()) {
    if (!trader || trader->deleted || trader->trader_type != TraderType::FRONT) continue;
    auto mode = modes.GetTradeMode(users.GetGroup(trader->group_id));
    if (mode && mode->mode == static_cast<int>(TradeMode::PROXY) && mode->backend_id == backend_account_id) {
      out.push_back(trader);
    }
  }
  return out;
}

int64_t BackendAccountIdOfTrader(UserGroupRole& users, const std::string& trader_name) {
  auto trader = users.GetTrader(trader_name);
  if (!trader || trader->trader_type != TraderType::BACKEND) return -1;
  return users.GetBackendAccountId(trader_name);
}

}  // namespace lm
