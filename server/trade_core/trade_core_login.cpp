// Trader login by the system mode's rule, the login contexts and the session registry.
#include <string>

#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "foundation/config.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core_impl.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

constexpr const char* kWrongPassword = "用户名或密码错误";

}  // namespace

int TradeCoreImpl::ReqLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message) {
  if (options_.system_mode == SystemMode::LM) return ProcessLmModeLogin(login, message, nullptr);
  if (options_.system_mode == SystemMode::KDP) return ProcessKdpModeLogin(login, message, nullptr);
  return LOGIN_FAILED;
}

int TradeCoreImpl::ReqLoginChecked(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                                   const CheckedPassword& checked) {
  if (options_.system_mode == SystemMode::LM) return ProcessLmModeLogin(login, message, &checked);
  if (options_.system_mode == SystemMode::KDP) return ProcessKdpModeLogin(login, message, &checked);
  return LOGIN_FAILED;
}

bool TradeCoreImpl::PasswordMatches(const hwlib::future::kdp::KdpReqLogin& login, const CheckedPassword* checked) {
  if (login.password.empty()) return false;
  if (checked) {
    // The hash may have changed while the check ran (an administrator set a new password).
    auto trader = parts_.users->GetTrader(login.user_name);
    if (trader && trader->password == checked->hash) return checked->valid;
  }
  return parts_.users->GetTrader(login.user_name, login.password) != nullptr;
}

int TradeCoreImpl::ProcessLmModeLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                                      const CheckedPassword* checked) {
  auto trader = parts_.users->GetTrader(login.user_name);
  if (!trader) {
    message = "用户不存在";
    return LOGIN_FAILED;
  }
  const Route route = Lookup(login.user_name);
  if (!route.config) {
    message = "组未指定交易模式, 不能登录";
    return LOGIN_FAILED;
  }
  const bool backend_trader = trader->trader_type == TraderType::BACKEND;
  const bool real = route.config->mode == static_cast<int>(TradeMode::REAL);
  if (real && !backend_trader) {
    message = "直通模式只允许使用后端账户登录";
    return LOGIN_FAILED;
  }
  if (!real && backend_trader) {
    message = "非直通模式不允许使用后端账户登录";
    return LOGIN_FAILED;
  }
  if (parts_.front->GetStatus() == CoreStatus::SETTLED && options_.statement_unmatched &&
      options_.statement_unmatched(login.user_name)) {
    message = "对账失败, 请完成持仓划转后再次登录";
    return LOGIN_FAILED;
  }
  if (!PasswordMatches(login, checked)) {
    message = kWrongPassword;
    return LOGIN_WRONG_PASSWORD;
  }
  // Every login leaves a context (the condition orders find their user by it); only a login
  // through a broker seat names a back end.
  hwlib::future::kdp::KdpReqLogin copy = login;
  copy.backend = hwlib::future::BackEnd::INVALID;
  UpdateLoginContext(copy);
  // Accounts of SIM groups have no backend account: nothing to submit, no broker context.
  if (!parts_.backend) return LOGIN_SUCCESS;
  auto account = route.config->mode == static_cast<int>(TradeMode::PROXY)
                     ? parts_.backend->GetBackendAccount(route.config->backend_id)
                     : parts_.backend->GetBackendAccount(trader->trader_name);
  if (!account) return LOGIN_SUCCESS;
  auto info = std::make_shared<UserSystemInfo>();
  info->client_ip = login.client_real_ip;
  info->client_app_id = login.client_app_id;
  info->client_mac_address = login.client_mac_address;
  info->client_system_info = login.client_system_info;
  parts_.backend->SubmitTraderSystemInfo(account, info);
  const SeatEndpoint* seat = parts_.backend->GetBrokerSeatEndpoint(account->server_name);
  if (seat) {
    copy.backend = login.backend;
    if (seat->seat && seat->seat->backend == "CTP") copy.backend = hwlib::future::BackEnd::CTP;
    UpdateLoginContext(copy);
  }
  return LOGIN_SUCCESS;
}

int TradeCoreImpl::ProcessKdpModeLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                                       const CheckedPassword* checked) {
  auto group = parts_.users->GetGroup(login.bid);
  if (!group) {
    message = "期货公司" + login.bid + "不在授权登录期货公司列表中";
    return LOGIN_FAILED;
  }
  auto config = parts_.modes->GetTradeMode(group);
  if (!config || config->mode != static_cast<int>(TradeMode::SIM)) {
    message = "中继模式下仅支持模拟模式";
    return LOGIN_FAILED;
  }
  if (login.password.empty()) {
    message = kWrongPassword;
    return LOGIN_WRONG_PASSWORD;
  }
  // The first login registers the account with its password (stored hashed); later logins
  // must give the same password, so that a gateway's reconnects keep working and nobody
  // else gets in.
  if (!parts_.users->GetTrader(login.user_name)) {
    // A valid check's hash is a hash of this password (made off the main thread for a first
    // login): stored as it is.
    const std::string hash = checked && checked->valid ? checked->hash : std::string();
    if (!sim_->RegisterSimAccount(login, hash, &message)) return LOGIN_FAILED;
  } else if (!PasswordMatches(login, checked)) {
    message = kWrongPassword;
    return LOGIN_WRONG_PASSWORD;
  }
  sim_->LoadUserData(login.user_name);
  hwlib::future::kdp::KdpReqLogin copy = login;
  copy.backend = hwlib::future::BackEnd::LOCAL_SIM;
  UpdateLoginContext(copy);
  return LOGIN_SUCCESS;
}

void TradeCoreImpl::UpdateLoginContext(const hwlib::future::kdp::KdpReqLogin& login) {
  auto copy = std::make_shared<hwlib::future::kdp::KdpReqLogin>(login);
  // A context outlives the check: it keeps no secret of the login.
  copy->password.clear();
  copy->pin.clear();
  copy->broker.auth_code.clear();
  copy->broker.sm_info.sm_secret_key.clear();
  copy->kdp_config.access_token.clear();
  login_contexts_[login.user_name] = std::move(copy);
}

std::shared_ptr<hwlib::future::kdp::KdpReqLogin> TradeCoreImpl::GetLoginContext(const std::string& user_name) {
  auto it = login_contexts_.find(user_name);
  return it == login_contexts_.end() ? nullptr : it->second;
}

void TradeCoreImpl::RegisterSession(const std::string& user_key, int64_t session_id,
                                    std::shared_ptr<FrontSessionBase> session) {
  sessions_[user_key][session_id] = session;
}

void TradeCoreImpl::UnRegisterSession(const std::string& user_key, int64_t session_id) {
  auto it = sessions_.find(user_key);
  if (it == sessions_.end()) return;
  it->second.erase(session_id);
  if (!it->second.empty()) return;
  sessions_.erase(it);
  // The route lives as long as the user's sessions; a later request resolves it afresh.
  routes_.erase(user_key);
}

bool TradeCoreImpl::IsSessionLogin(const std::string& user_key, int64_t session_id) {
  auto it = sessions_.find(user_key);
  return it != sessions_.end() && it->second.count(session_id) > 0;
}

TradeCore::SessionMap TradeCoreImpl::GetAliveSessions(const std::string& user_key) {
  auto it = sessions_.find(user_key);
  return it == sessions_.end() ? SessionMap() : it->second;
}

}  // namespace lm
