// The client session: its identity and lifetime, and the checks its handlers share.
#include "front/front_session.h"

#include <charconv>
#include <utility>

#include "base/date_time.h"
#include "foundation/soft_assert.h"
#include "front/front_session_impl.h"
#include "front/kdp_user.h"
#include "front_core/front_core_view_manager.h"
#include "market/backend.h"
#include "serialize/json_text.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"
#include "websocket/websocket_server.h"

namespace lm {

namespace front_session {

std::string ToText(const rapidjson::Value& value) {
  return brisk_serialize::JsonText(value, brisk_serialize::NonFinite::kWrite);
}

// Follows the trader to its group and the group to its trade mode. Null when the trader, the group
// or the mode manager is missing, so callers test the result before reading it.
std::shared_ptr<TradeModeConfig> TraderTradeMode(UserGroupRole& users, TradeCore& trade_core,
                                                 const std::string& name) {
  auto trader = users.GetTrader(name);
  if (!trader) return nullptr;
  auto group = users.GetGroup(trader->group_id);
  auto modes = trade_core.GetTradeModeConfigManager();
  if (!group || !modes) return nullptr;
  return modes->GetTradeMode(group);
}

}  // namespace front_session

using namespace front_session;

// Sets up the identity the session is known by and the limits that hold before login; nothing is
// registered with the other services here, which is why the destructor can skip its clean-up for a
// session that got no further.
FrontSession::FrontSession(FrontSessionServices services, std::weak_ptr<hwlib::WebsocketSession> connection,
                           jotlog::Logger& logger)
    : services_(std::move(services)),
      connection_(std::move(connection)),
      logger_(logger.With("c2", "front_session").Clone()),
      tree_(std::make_unique<hwlib::future::kdp::User>()),
      prelogin_{kRequestBurstBeforeLogin, 0},
      password_changes_{kPasswordChangeBurst, 0} {
  // The object's own address is the id: distinct among live sessions, but a later session may get
  // the same one, so registrations under it must not outlive this object.
  session_id_ = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  last_heart_beat_ = hwlib::NowAsEpochNano();
  // Both allowances start at their burst size, with the creation time as their refill time.
  prelogin_.refill_ns = last_heart_beat_;
  password_changes_.refill_ns = last_heart_beat_;
  std::string address;
  // A connection already gone leaves the address empty, which ends in the invalid address branch
  // below.
  if (auto conn = connection_.lock()) {
    conn->SetMaxMessageBytes(kMaxMessageBytesBeforeLogin);
    address = conn->RemoteEndpoint();
    auto headers = conn->RequestHeaders();
    auto agent = headers.find("User-Agent");
    if (agent != headers.end()) agent_ = agent->second;
  }
  // IPv6 peers come as "[addr]:port": the port follows the last colon.
  auto colon = address.rfind(':');
  bool valid = false;
  if (colon != std::string::npos) {
    const char* first = address.data() + colon + 1;
    const char* last = address.data() + address.size();
    // The port must be the whole rest of the text: "host:80x" stops at the x, "host:" has no
    // digits, and a number too large for the field sets ec. "[addr]:5000" gives port 5000 and the
    // ip "[addr]", brackets kept.
    auto [end, ec] = std::from_chars(first, last, client_port_);
    valid = ec == std::errc() && end == last && first != last;
    if (valid) client_ip_ = address.substr(0, colon);
  }
  // Both fields are reset because a rejected text may have set the port already, as "host:80x"
  // does with 80.
  if (!valid) {
    client_ip_ = "0.0.0.0";
    client_port_ = 0;
    logger_.With("fun", "FrontSession").With("session_id", session_id_).With("client_address", address)
        .Warning("invalid client address");
  }
  logger_.With("fun", "FrontSession").With("agent", agent_).With("session_id", session_id_)
      .With("client_ip", client_ip_).Info("user session created");
}

FrontSession::~FrontSession() {
  if (views_ready_) {
    if (services_.backend) services_.backend->DeleteBackendAccountListener(std::to_string(session_id_));
    // View listeners are keyed by user name and session id, so user_name_ must still be the name
    // they were added under. A type listened to elsewhere needs its removal here too.
    if (is_login_) {
      view_manager_->DeleteViewChangeListener<LmAccount>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<LmPosition>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<LmOrder>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<LmTrade>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<LmExecOrder>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<LmNotice>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<LmBank>(user_name_, session_id_);
      view_manager_->DeleteViewChangeListener<hwlib::future::TransferLog>(user_name_, session_id_);
    }
    services_.trade_core->UnRegisterSession(user_name_, session_id_);
    services_.trade_core->ClearSessionRateLimit(static_cast<int32_t>(session_id_));
    logger_.With("fun", "~FrontSession").With("agent", agent_).With("session_id", session_id_)
        .With("client_ip", client_ip_).Info("user session destroyed");
  }
}

// Repeated calls do nothing. Without a hub the connection is closed at once; with one, the session
// is only enlisted and marked, and the connection stays open on return.
void FrontSession::CloseSession() {
  if (closing_) return;
  if (!services_.hub) {
    closing_ = true;
    if (auto conn = connection_.lock()) conn->Close();
    return;
  }
  // What was said before the close still goes out first, at the release.
  Enlist();
  closing_ = true;
}

// Outside KDP mode every request passes without asking the trade core. False means the session is
// closing as well, so the caller must drop the request.
bool FrontSession::AllowRequest(int32_t code, int interface_type, const std::string& id) {
  if (services_.system_mode != SystemMode::KDP) return true;
  if (services_.trade_core->AllowRequest(user_name_, session_id_, static_cast<InterfaceType>(interface_type))) {
    return true;
  }
  // The refusal goes before the close, since without a hub CloseSession shuts the connection
  // immediately.
  OutputOrderRefusal(code, kTooFrequent, id, "INFO", "MESSAGE");
  CloseSession();
  return false;
}

// An unknown trade mode trips the soft assert and counts as not simulated.
bool FrontSession::IsSimAccount() {
  auto mode = TraderTradeMode(*services_.users, *services_.trade_core, user_name_);
  if (!LM_SOFT_ASSERT(logger_, mode != nullptr)) return false;
  return mode->mode == static_cast<int>(TradeMode::SIM);
}

std::shared_ptr<BackendAccount> FrontSession::BackendAccountNamed(const std::string& name) {
  return services_.backend && !name.empty() ? services_.backend->GetBackendAccount(name) : nullptr;
}

std::shared_ptr<hwlib::JrApi> FrontSession::TradingClient() {
  return services_.backend ? services_.backend->Api() : nullptr;
}

// The backend account's id as text, 42 giving "42". Empty has two meanings: before login error is
// filled in, while a logged-in user with no backend account leaves error untouched.
std::string FrontSession::GetUserKey(std::string* error) {
  if (!is_login_) {
    if (error) *error = kNotLogin;
    return "";
  }
  auto account = BackendAccountNamed(user_name_);
  return account ? std::to_string(account->id) : "";
}

}  // namespace lm
