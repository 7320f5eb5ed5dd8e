// The client session's login and the trader's own password change.
#include "front/front_session.h"

#include <set>
#include <utility>

#include "base/date_time.h"
#include "foundation/name_rule.h"
#include "front/front_session_impl.h"
#include "front/front_session_lockout.h"
#include "front/kdp_protocol.h"
#include "front/kdp_user.h"
#include "front/password_check_pool.h"
#include "market/backend.h"
#include "trade_core/trade_core.h"
#include "users/prehashed_traders.h"
#include "users/user_group_role.h"
#include "websocket/websocket_server.h"

namespace lm {

using namespace front_session;

namespace {

constexpr const char kWrongOldPassword[] = "原密码错误";
constexpr const char kLoginPending[] = "登录处理中, 请稍后";
constexpr const char kNoSuchAccount[] = "用户不存在";

}  // namespace

void FrontSession::OnReqLogin(const hwlib::future::kdp::KdpReqLogin& login) {
  if (is_login_) {
    OutputNotify(LOGIN_FAILED, "已登录", "INFO", "MESSAGE");
    return;
  }
  const std::string name = login.user_name;
  std::string message;
  // A name over the name rule that no account has is refused before it is counted, hashed or
  // stored, as each mode refuses it: "lm" as a name without an account, relay mode as the
  // registration of a first login would. An account that an earlier version stored under such a
  // name logs in by it; the lookup, in memory, stores nothing.
  if (!CheckName(name, "账户名", &message) && !services_.users->GetTrader(name)) {
    OutputNotify(LOGIN_FAILED, services_.system_mode == SystemMode::KDP ? message : kNoSuchAccount, "INFO", "MESSAGE");
    return;
  }
  if (services_.lockout && services_.lockout->IsLocked(name, &message)) {
    OutputNotify(LOGIN_FAILED, message, "INFO", "MESSAGE");
    return;
  }
  auto trader = services_.users->GetTrader(name);
  auto checks = services_.hub ? services_.hub->password_checks : nullptr;
  // Without a trader only kdp mode's first login has a password to hash (it registers one).
  const bool registers = !trader && services_.system_mode == SystemMode::KDP;
  if (!checks || (!trader && !registers) || login.password.empty()) {
    FinishLogin(login, nullptr);
    return;
  }
  // One check at a time per session, so that a burst of guesses cannot fill the checkers.
  if (login_pending_) {
    OutputNotify(LOGIN_FAILED, kLoginPending, "INFO", "MESSAGE");
    return;
  }
  // bcrypt is slow on purpose: checked (or, for a first login, hashed) on a thread of its own,
  // the login finished here.
  login_pending_ = true;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  auto finish = [weak, login](const CheckedPassword& checked) {
    auto self = weak.lock();
    if (!self) return;
    self->login_pending_ = false;
    if (self->closing_) return;
    self->FinishLogin(login, &checked);
  };
  if (registers) {
    checks->Hash(login.password, [finish](std::string hash) { finish(CheckedPassword{std::move(hash), true}); });
    return;
  }
  std::string hash = trader->password;
  checks->Check(login.password, hash, [finish, hash](bool valid) { finish(CheckedPassword{hash, valid}); });
}

void FrontSession::FinishLogin(const hwlib::future::kdp::KdpReqLogin& login, const CheckedPassword* checked) {
  const std::string& name = login.user_name;
  std::string message;
  // A name locked while its check ran stays locked.
  if (checked && services_.lockout && services_.lockout->IsLocked(name, &message)) {
    OutputNotify(LOGIN_FAILED, message, "INFO", "MESSAGE");
    return;
  }
  int code = checked ? services_.trade_core->ReqLoginChecked(login, message, *checked)
                     : services_.trade_core->ReqLogin(login, message);
  // Only names of traders are counted, so made-up names cannot grow the table.
  if (services_.lockout && services_.users->GetTrader(name)) services_.lockout->Record(name, code == LOGIN_SUCCESS);
  if (code != LOGIN_SUCCESS) {
    OutputNotify(code, message, "INFO", "MESSAGE");
    return;
  }
  OnLoginSuccess(login);
}

void FrontSession::OnLoginSuccess(const hwlib::future::kdp::KdpReqLogin& login) {
  if (services_.system_mode == SystemMode::LM) SaveTraderLoginRecords(login);
  is_login_ = true;
  if (auto conn = connection_.lock()) conn->SetMaxMessageBytes(kMaxMessageBytesAfterLogin);
  login_ = login;
  login_.password.clear();
  broker_id_ = login.bid;
  user_name_ = login.user_name;
  services_.trade_core->RegisterSession(user_name_, session_id_, shared_from_this());
  services_.front_core->SetTags(user_name_, std::set<std::string>(login.tags.begin(), login.tags.end()));
  InitViews();
  InitTradeModeDataFlag();
  InitData();
  std::string pack =
      hwlib::future::kdp::MakeSessionPack(user_name_, std::to_string(services_.front_core->GetTradingDay()));
  OutputNotify(LOGIN_SUCCESS, "登录成功", "INFO", "MESSAGE");
  Output(pack);
  SendTraderDataImd();
}

void FrontSession::SaveTraderLoginRecords(const hwlib::future::kdp::KdpReqLogin& login) {
  TraderLoginRecords record;
  record.user_key = login.user_name;
  auto mode = TraderTradeMode(*services_.users, *services_.trade_core, login.user_name);
  if (mode && mode->mode == static_cast<int>(TradeMode::PROXY)) {
    record.backend_id = mode->backend_id;
  } else if (mode && mode->mode == static_cast<int>(TradeMode::REAL)) {
    if (auto account = BackendAccountNamed(login.user_name)) record.backend_id = account->id;
  }
  record.timestamp = hwlib::NowAsEpochNano();
  record.client_ip = client_ip_;
  record.client_port = client_port_;
  record.client_app_id = login.client_app_id;
  record.client_mac_address = login.client_mac_address;
  record.client_system_info = login.client_system_info;
  // With a listener the records of many logins are stored together, at its next tick.
  if (services_.hub) {
    services_.hub->login_records.push_back(std::move(record));
    return;
  }
  services_.users->AddTraderLoginRecords(record, nullptr);
}

void FrontSession::InitTradeModeDataFlag() {
  if (services_.front_core->GetStatus() == CoreStatus::SETTLED) {
    tree_->trade_more_data = false;
    return;
  }
  auto mode = TraderTradeMode(*services_.users, *services_.trade_core, user_name_);
  std::shared_ptr<BackendAccount> account;
  if (mode && mode->mode == static_cast<int>(TradeMode::PROXY)) {
    if (mode->backend_id >= 1 && services_.backend) account = services_.backend->GetBackendAccount(mode->backend_id);
  } else {
    account = BackendAccountNamed(user_name_);
  }
  // A simulated trader without a backend account has nothing more to wait for.
  if (!account) {
    tree_->trade_more_data = false;
    return;
  }
  if (account->status == static_cast<int>(BackendAccountStatus::LOGINED)) {
    tree_->trade_more_data = false;
    return;
  }
  tree_->trade_more_data = true;
  watched_backend_id_ = account->id;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  services_.backend->SetBackendAccountListener(
      std::to_string(session_id_), [weak](std::shared_ptr<BackendAccount> changed) {
        auto self = weak.lock();
        if (!self || !changed) return;
        if (changed->id == self->watched_backend_id_ &&
            changed->status == static_cast<int>(BackendAccountStatus::LOGINED)) {
          self->tree_->trade_more_data = false;
          self->MarkChanged();
        }
      });
}

void FrontSession::OnChangePassword(const hwlib::future::kdp::ChangePassword& request) {
  if (!is_login_) {
    OutputNotify(CHANGE_PASSWORD_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  // An empty old password matches no hash; an empty new one is no password.
  if (request.old_password.empty()) {
    OutputNotify(CHANGE_PASSWORD_FAILED, kWrongOldPassword, "INFO", "MESSAGE");
    return;
  }
  if (request.new_password.empty()) {
    OutputNotify(CHANGE_PASSWORD_FAILED, "修改密码失败, 账户名和密码不能为空", "INFO", "MESSAGE");
    return;
  }
  // One change at a time, a few in a row, then one a minute: each costs two bcrypt runs.
  if (password_change_pending_ || !password_changes_.Take(kPasswordChangeBurst, kPasswordChangesPerSecond)) {
    OutputNotify(CHANGE_PASSWORD_FAILED, kTooFrequent, "INFO", "MESSAGE");
    return;
  }
  auto checks = services_.hub ? services_.hub->password_checks : nullptr;
  auto trader = checks ? services_.users->GetTrader(user_name_)
                       : services_.users->GetTrader(user_name_, request.old_password);  // no listener: here
  if (!trader) {
    OutputNotify(CHANGE_PASSWORD_FAILED, kWrongOldPassword, "INFO", "MESSAGE");
    return;
  }
  const std::string old_hash = trader->password;
  if (!checks) {
    FinishPasswordChange(old_hash, request.new_password, nullptr);
    return;
  }
  // bcrypt is slow on purpose: the old password is checked and the new one hashed on the
  // listener's password threads, the change stored here.
  password_change_pending_ = true;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  std::string password = request.new_password;
  checks->Check(request.old_password, old_hash, [weak, old_hash, password](bool valid) {
    auto self = weak.lock();
    if (!self) return;
    auto pool = self->services_.hub->password_checks;
    if (!valid || !pool || self->closing_) {
      self->password_change_pending_ = false;
      if (!valid) self->OutputNotify(CHANGE_PASSWORD_FAILED, kWrongOldPassword, "INFO", "MESSAGE");
      return;
    }
    pool->Hash(password, [weak, old_hash, password](std::string new_hash) {
      auto self = weak.lock();
      if (!self) return;
      self->password_change_pending_ = false;
      if (self->closing_) return;
      self->FinishPasswordChange(old_hash, password, &new_hash);
    });
  });
}

void FrontSession::FinishPasswordChange(const std::string& old_hash, const std::string& password,
                                        const std::string* new_hash) {
  // Changed meanwhile (another session, an administrator): the old password was checked
  // against a hash the trader no longer has.
  auto trader = services_.users->GetTrader(user_name_);
  if (!trader || trader->password != old_hash) {
    OutputNotify(CHANGE_PASSWORD_FAILED, kWrongOldPassword, "INFO", "MESSAGE");
    return;
  }
  std::string reason;
  PrehashedTraders* prehashed = new_hash ? PrehashedTradersOf(*services_.users) : nullptr;
  const bool changed = prehashed ? prehashed->UpdateTraderPasswordWithHash(trader, password, *new_hash, &reason)
                                 : services_.users->UpdateTraderPassword(trader, password, &reason);
  if (changed) {
    OutputNotify(CHANGE_PASSWORD_SUCCESS, "修改密码成功", "INFO", "MESSAGE");
  } else {
    OutputNotify(CHANGE_PASSWORD_FAILED, "修改密码失败, " + reason, "INFO", "MESSAGE");
  }
}

}  // namespace lm
