#include "front/front_session.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "condition_order/condition_order_service.h"
#include "foundation/config.h"
#include "foundation/http_post_agent.h"
#include "foundation/soft_assert.h"
#include "front/front_inbox.h"
#include "front/front_session_lockout.h"
#include "front/password_check_pool.h"
#include "front/kdp_protocol.h"
#include "front/kdp_user.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_view_manager.h"
#include "market/backend.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "trading_client/jr_api.h"
#include "users/prehashed_traders.h"
#include "users/user_group_role.h"
#include "websocket/websocket_server.h"

namespace lm {

namespace {

constexpr const char kNotLogin[] = "账户未登录";
constexpr const char kWrongOldPassword[] = "原密码错误";
constexpr const char kTooFrequent[] = "操作频繁，请稍后再试";
constexpr const char kConditionOff[] = "系统未开启条件单, 不支持条件单操作";
constexpr const char kLoginPending[] = "登录处理中, 请稍后";
// The reason given for an order shed while too many wait for the trading thread.
constexpr const char kServerBusy[] = "服务器繁忙, 请稍后再试";
// One level below info ("debug"): records of routine requests, written only when asked for.
constexpr jotlog::LogLevel kRoutineLogLevel = static_cast<jotlog::LogLevel>(jotlog::kInfo + 1);
constexpr int64_t kHeartBeatNs = 29999999999;
// Before login a client may send small messages at a modest rate: enough for a login, its
// retries, heart beats and peeks; more closes the session.
constexpr size_t kMaxMessageBytesBeforeLogin = 64u << 10;
constexpr size_t kMaxMessageBytesAfterLogin = 4u << 20;  // the listener's own limit
constexpr double kRequestBurstBeforeLogin = 20;
constexpr double kRequestsPerSecondBeforeLogin = 10;
// Password changes per session: each costs two bcrypt runs (the old password's check and the
// new one's hash) on the listener's password threads, which the logins share.
constexpr double kPasswordChangeBurst = 3;
constexpr double kPasswordChangesPerSecond = 1.0 / 60;
// Pre-insert queries waiting for the next tick, per session: distinct questions (each a call
// of the trade core, which may ask the broker) and the ids asking them.
constexpr size_t kMaxPendingPreInsert = 16;
constexpr size_t kMaxPendingPreInsertIds = 64;

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

std::string ToText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string PriceText(double price) {
  std::ostringstream out;
  out << price;
  return out.str();
}

const char* NoticeLevelWord(hwlib::future::NoticeLevel level) {
  switch (level) {
    case hwlib::future::NoticeLevel::INFO: return "INFO";
    case hwlib::future::NoticeLevel::ORDINARY: return "ORDINARY";
    case hwlib::future::NoticeLevel::WARNING: return "WARNING";
    case hwlib::future::NoticeLevel::ERROR: return "ERROR";
  }
  return "";
}

// The nodes of the user's records of one type, in key order. Every record key starts with
// the user key and "|", so only that range is walked.
template <typename T>
std::vector<std::shared_ptr<hwlib::ContentNode<T>>> UserNodes(FrontCore& core, const std::string& user) {
  std::vector<std::shared_ptr<hwlib::ContentNode<T>>> nodes;
  const std::string prefix = user + "|";
  const auto& map = core.GetDb()->GetReader(0)->template GetNodeMap<T>();
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.substr(0, prefix.size()) == prefix; ++it) {
    const auto& node = it->second;
    if (node && node->content && std::string_view(node->content->user_key) == user) nodes.push_back(node);
  }
  return nodes;
}

}  // namespace

FrontSession::FrontSession(FrontSessionServices services, std::weak_ptr<hwlib::WebsocketSession> connection,
                           jotlog::Logger& logger)
    : services_(std::move(services)),
      connection_(std::move(connection)),
      logger_(logger.With("c2", "front_session").Clone()),
      tree_(std::make_unique<hwlib::future::kdp::User>()),
      prelogin_{kRequestBurstBeforeLogin, 0},
      password_changes_{kPasswordChangeBurst, 0} {
  session_id_ = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  last_heart_beat_ = hwlib::NowAsEpochNano();
  prelogin_.refill_ns = last_heart_beat_;
  password_changes_.refill_ns = last_heart_beat_;
  std::string address;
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
    auto [end, ec] = std::from_chars(first, last, client_port_);
    valid = ec == std::errc() && end == last && first != last;
    if (valid) client_ip_ = address.substr(0, colon);
  }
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

// ---- input ------------------------------------------------------------------------------

bool FrontSession::TokenBucket::Take(double burst, double per_second) {
  const int64_t now = hwlib::NowAsEpochNano();
  const double elapsed = static_cast<double>(now - refill_ns) / 1e9;
  refill_ns = now;
  if (elapsed > 0) tokens = std::min(burst, tokens + elapsed * per_second);
  if (tokens < 1) return false;
  tokens -= 1;
  return true;
}

bool FrontSession::AdmitBeforeLogin(size_t bytes) {
  const char* refusal = nullptr;
  if (bytes > kMaxMessageBytesBeforeLogin) {
    refusal = "message too large before login, session closed";
  } else {
    if (prelogin_.Take(kRequestBurstBeforeLogin, kRequestsPerSecondBeforeLogin)) return true;
    refusal = "too many requests before login, session closed";
  }
  logger_.With("fun", "ProcessInput").With("session_id", session_id_).With("client_ip", client_ip_)
      .With("size", static_cast<long>(bytes)).Warning(refusal);
  CloseSession();
  return false;
}

void FrontSession::ProcessInput(const std::string& text) {
  if (closing_) return;
  ProcessRequest(FrontRequest::Read(text, is_login_ && jotlog::Enabled(jotlog::kInfo)));
}

void FrontSession::ProcessRequest(const FrontRequest& request) {
  if (closing_) return;
  if (!is_login_ && !AdmitBeforeLogin(request.bytes)) return;
  if (request.shed) {
    // Too many orders wait for the trading thread: refused before any work is spent on them.
    if (request.aid == "insert_exec_order") {
      OutputNotify(INSERT_EXEC_ORDER_FAILED, std::string("行权失败, 原因:") + kServerBusy, "INFO", "MESSAGE");
    } else {
      OutputNotify(INSERT_ORDER_FAILED, std::string("下单失败, 原因:") + kServerBusy, "INFO", "MESSAGE");
    }
    return;
  }
  if (!request.message) return;
  const hwlib::future::kdp::KdpMessage* message = request.message.get();
  const std::string& text = request.text;
  const std::string& aid = request.aid;
  // A peek or a heart beat says nothing the trader did, and comes with every data diff: its
  // record is left out of the info log.
  const bool routine = aid == "peek_message" || aid == "heart_beat";
  if (jotlog::Enabled(routine ? kRoutineLogLevel : jotlog::kInfo)) {
    // Before login the sender is unknown: its words are not copied into the log.
    auto& record = logger_.With("fun", "ProcessInput").With("agent", agent_).With("session_id", session_id_)
                      .With("client_ip", client_ip_).With("aid", aid);
    if (is_login_) {
      const std::string masked = request.masked_text.empty() ? message->MaskedText() : request.masked_text;
      record.With("pack", jotlog::JsonRawMessage<std::string>(masked));
    } else {
      record.With("size", static_cast<long>(request.bytes));
    }
    if (routine) {
      record.With("level", "debug").With("msg", "recv message").Emit(kRoutineLogLevel);
    } else {
      record.Info("recv message");
    }
  }

  // A field of the wrong kind ends the reading there; the handler runs with what was read.
  std::string err;
  auto read = [message, &err](auto& record) { message->Read(&record, &err); };
  using namespace hwlib::future;
  if (aid == "req_login") {
    kdp::KdpReqLogin r;
    read(r);
    OnReqLogin(r);
  } else if (aid == "change_password") {
    kdp::ChangePassword r;
    read(r);
    OnChangePassword(r);
  } else if (aid == "insert_order") {
    InsertOrder r("");
    read(r);
    OnReqInsertOrder(r);
  } else if (aid == "pre_insert_order") {
    kdp::PreInsertOrder r;
    read(r);
    ProcessPreInsertOrder(r);
  } else if (aid == "cancel_order") {
    CancelOrder r("");
    read(r);
    OnReqCancelOrder(r);
  } else if (aid == "req_setmemo") {
    ReqSetMemo r("");
    read(r);
    OnReqSetMemo(r);
  } else if (aid == "req_transfer") {
    TransferMoney r("");
    read(r);
    OnClientReqTransfer(r);
  } else if (aid == "qry_transfer_serial") {
    QueryTransferLog r("");
    read(r);
    OnReqQryTransferSerial(r);
  } else if (aid == "qry_account_info") {
    OnReqQryAccount();
  } else if (aid == "qry_account_register") {
    OnReqQryAccountRegister();
  } else if (aid == "change_trading_account_password") {
    hwlib::future::ChangePassword r("");
    read(r);
    OnChangeTradingAccountPassword(r);
  } else if (aid == "confirm_settlement") {
    ConfirmSettlementInfo r("");
    read(r);
    OnReqConfirmSettlement(r);
  } else if (aid == "qry_settlement_info") {
    QuerySettlementInfo r("");
    read(r);
    OnQuerySettlement(r);
  } else if (aid == "insert_exec_order") {
    InsertExecOrder r("");
    read(r);
    OnInsertExecOrder(r);
  } else if (aid == "cancel_exec_order") {
    CancelExecOrder r("");
    read(r);
    OnCancelExecOrder(r);
  } else if (aid == "insert_condition_order") {
    OnInsertConditionOrder(text);
  } else if (aid == "cancel_condition_order") {
    OnCancelConditionOrder(text);
  } else if (aid == "pause_condition_order") {
    OnPauseConditionOrder(text);
  } else if (aid == "resume_condition_order") {
    OnResumeConditionOrder(text);
  } else if (aid == "qry_his_condition_order") {
    OnQryHisConditionOrder(text);
  } else if (aid == "req_ccos_status") {
    OnChangeCOSStatus(text);
  } else if (aid == "heart_beat") {
    heart_beat_ = true;
  } else if (aid == "peek_message") {
    OnPeekMessage();
  }
}

// ---- login ------------------------------------------------------------------------------

void FrontSession::OnReqLogin(const hwlib::future::kdp::KdpReqLogin& login) {
  if (is_login_) {
    OutputNotify(LOGIN_FAILED, "已登录", "INFO", "MESSAGE");
    return;
  }
  const std::string name = login.user_name;
  std::string message;
  if (services_.lockout && services_.lockout->IsLocked(name, &message)) {
    OutputNotify(LOGIN_FAILED, message, "INFO", "MESSAGE");
    return;
  }
  auto trader = services_.users->GetTrader(name);
  auto checks = services_.hub ? services_.hub->password_checks : nullptr;
  // Without a trader only kdp mode's first login has a password to hash (it registers one).
  const bool registers = !trader && g_config.system_mode == "kdp";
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
  if (g_config.system_mode == "lm") SaveTraderLoginRecords(login);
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

namespace {

// The trade mode governing the trader's group, or null.
std::shared_ptr<TradeModeConfig> TraderTradeMode(UserGroupRole& users, TradeCore& trade_core,
                                                 const std::string& name) {
  auto trader = users.GetTrader(name);
  if (!trader) return nullptr;
  auto group = users.GetGroup(trader->group_id);
  auto modes = trade_core.GetTradeModeConfigManager();
  if (!group || !modes) return nullptr;
  return modes->GetTradeMode(group);
}

}  // namespace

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

std::string FrontSession::GetUserKey(std::string* error) {
  if (!is_login_) {
    if (error) *error = kNotLogin;
    return "";
  }
  auto account = BackendAccountNamed(user_name_);
  return account ? std::to_string(account->id) : "";
}

// ---- data push --------------------------------------------------------------------------

void FrontSession::InitViews() {
  view_manager_ = services_.front_core->GetViewManager();
  std::weak_ptr<FrontSession> weak = weak_from_this();
  auto& vm = *view_manager_;
  vm.SetViewChangeListener<LmAccount>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->accounts[std::string(node->commit_content->currency)] = node;
  });
  vm.SetViewChangeListener<LmPosition>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->positions[node->commit_content->Symbol()] = node;
  });
  vm.SetViewChangeListener<LmOrder>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    const LmOrder& order = *node->commit_content;
    const LmOrder* prev = node->prev_commit_content.get();
    using hwlib::future::OrderStatus;
    if (!prev && order.status == OrderStatus::ALIVE && order.VolumeTrade() == 0) {
      self->OutputNotifyWithRecord(ORDER_NOTICE, "下单成功", "order", hwlib::future::kdp::ToKdpJson(order), "INFO",
                                   "MESSAGE");
    } else if (order.status == OrderStatus::DEAD && order.volume_left == order.volume_orign &&
               !std::string_view(order.exchange_order_id).empty() &&
               (!prev || prev->status != OrderStatus::DEAD)) {
      // Every order that turns cancelled in the commit is told, whoever owns the last
      // changed node of the commit.
      self->OutputNotifyWithRecord(ORDER_NOTICE, "撤单成功", "order", hwlib::future::kdp::ToKdpJson(order), "INFO",
                                   "MESSAGE");
    }
    self->MarkChanged();
    self->tree_->orders[std::string(order.order_id)] = node;
  });
  vm.SetViewChangeListener<LmTrade>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    const LmTrade& trade = *node->commit_content;
    if (!node->prev_commit_content) {
      std::string content = "成交," + std::string(trade.exchange_id) + "." + std::string(trade.instrument_id) + "," +
                            PriceText(trade.price) + "," + std::to_string(trade.volume) + "手," +
                            (trade.direction == hwlib::future::Direction::BUY ? "买" : "卖");
      self->OutputNotifyWithRecord(TRADE_NOTICE, content, "trade", hwlib::future::kdp::ToKdpJson(trade), "INFO",
                                   "MESSAGE");
    }
    self->MarkChanged();
    self->tree_->trades[trade.GetKey()] = node;
  });
  vm.SetViewChangeListener<LmExecOrder>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self) return;
    if (!node->commit_content) {
      self->logger_.With("fun", "InitViews").Info("exec_order_view_snap_null");
      return;
    }
    LmExecOrder copy = *node->commit_content;
    FrontCoreSerializer s;
    s.FromVar(copy);
    std::string json;
    s.ToString(&json);
    self->logger_.With("fun", "InitViews").With("json", json).With("time", hwlib::NowAsEpochNano())
        .With("size", static_cast<long>(self->tree_->exec_orders.size())).Info("exec_order_view");
    self->MarkChanged();
    self->tree_->exec_orders[std::string(copy.exec_order_id)] = node;
  });
  vm.SetViewChangeListener<LmNotice>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    const LmNotice& notice = *node->commit_content;
    if (notice.source_type == hwlib::future::SourceType::KDP) return;
    self->OutputNotify(notice.kdp_error_code, notice.content, NoticeLevelWord(notice.level), "MESSAGE");
  });
  vm.SetViewChangeListener<LmBank>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->banks[node->commit_content->id] = node;
  });
  vm.SetViewChangeListener<hwlib::future::TransferLog>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->transfers[node->commit_content->GetKey()] = node;
  });
  views_ready_ = true;
}

void FrontSession::InitData() {
  auto& core = *services_.front_core;
  tree_->user_id = user_name_;
  tree_->trading_day = std::to_string(core.GetTradingDay());
  for (auto& node : UserNodes<LmAccount>(core, user_name_)) {
    if (node->content) tree_->accounts[std::string(node->content->currency)] = node;
  }
  for (auto& node : UserNodes<LmPosition>(core, user_name_)) {
    if (node->content) tree_->positions[node->content->Symbol()] = node;
  }
  for (auto& node : UserNodes<LmOrder>(core, user_name_)) {
    if (node->content) tree_->orders[node->content->order_id] = node;
  }
  for (auto& node : UserNodes<LmTrade>(core, user_name_)) {
    if (node->content) tree_->trades[node->content->GetKey()] = node;
  }
  for (auto& node : UserNodes<LmExecOrder>(core, user_name_)) {
    if (node->content) tree_->exec_orders[node->content->exec_order_id] = node;
  }
  if (IsSimAccount()) {
    const std::string key = hwlib::future::Bank::MakeKey(user_name_, "SIM");
    auto existing = core.GetDb()->GetReader(0)->template GetNode<LmBank>(key);
    if (!existing || !existing->content) {
      const std::string user = user_name_;
      core.InputBank(key, [user](std::shared_ptr<LmBank>& bank) {
        bank->user_key = user;
        bank->id = "SIM";
        bank->name = "模拟银行";
        bank->account = "SIM";
        bank->brch_id.clear();
      });
    }
  }
  for (auto& node : UserNodes<LmBank>(core, user_name_)) {
    if (node->content) tree_->banks[node->content->id] = node;
  }
  MarkChanged();
}

void FrontSession::SendTraderDataImd() {
  if (!data_changed_) return;
  tree_->user_id = user_name_;
  Output(hwlib::future::kdp::MakeRtnData(*tree_));
  tree_->ClearChanges();
  peek_ = false;
  data_changed_ = false;
}

void FrontSession::RunOnce() {
  SendMaxOrderVolumeReqs();
  SendHeartBeat();
  if (peek_) SendTraderDataImd();
}

void FrontSession::OnPeekMessage() {
  peek_ = true;
  // A change already waiting goes out at the end of this turn.
  if (data_changed_) Enlist();
}

void FrontSession::EndTurn() {
  if (peek_) SendTraderDataImd();
}

void FrontSession::MarkChanged() {
  data_changed_ = true;
  Enlist();
}

void FrontSession::Enlist() {
  if (enlisted_ || !services_.hub) return;
  enlisted_ = true;
  services_.hub->waiting.push_back(weak_from_this());
  if (services_.hub->request_turn) services_.hub->request_turn();
}

void FrontSession::ReleaseOutput() {
  enlisted_ = false;
  auto conn = connection_.lock();
  if (conn && !outbox_.empty()) conn->SendTexts(std::move(outbox_));
  outbox_.clear();
  if (closing_ && conn) {
    conn->Close();
    return;
  }
  // Data that changed after this turn's diff went out waits for the next turn, not a tick.
  if (data_changed_ && peek_) Enlist();
}

void FrontSession::SendHeartBeat() {
  if (!heart_beat_) return;
  const int64_t now = hwlib::NowAsEpochNano();
  if (now - last_heart_beat_ <= kHeartBeatNs) return;
  logger_.With("fun", "SendHeartBeat").Info("heart beat");
  Output(std::string("{\"heart_beat\": \"") + hwlib::GetStringFromEpochNano(now, 8) + "\"}");
  last_heart_beat_ = now;
}

// ---- output -----------------------------------------------------------------------------

void FrontSession::Output(std::string text) {
  if (closing_) return;
  if (!services_.hub) {
    if (auto conn = connection_.lock()) conn->SendText(text);
    return;
  }
  if (connection_.expired()) return;
  outbox_.push_back(std::move(text));
  Enlist();
}

void FrontSession::OutputNotify(int32_t code, const std::string& content, const char* level, const char* type) {
  OutputNotifyWithRecord(code, content, "", "", level, type);
}

void FrontSession::OutputNotifyWithBusiPack(int32_t code, const std::string& content, const std::string& business_key,
                                            const rapidjson::Value* business_doc, const char* level,
                                            const char* type) {
  const bool attach = !business_key.empty() && business_doc && !business_doc->IsNull();
  OutputNotifyWithRecord(code, content, attach ? business_key : std::string(), attach ? ToText(*business_doc) : "",
                         level, type);
}

void FrontSession::OutputNotifyWithRecord(int32_t code, const std::string& content, const std::string& record_key,
                                          const std::string& record_json, const char* level, const char* type) {
  // Written straight to text: a notice goes out for every order and trade.
  auto cstr = [](const std::string& text) {
    return std::string_view(text.c_str(), std::strlen(text.c_str()));
  };
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  auto key = [&w](std::string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); };
  auto str = [&w](std::string_view v) { w.String(v.data(), static_cast<rapidjson::SizeType>(v.size())); };
  w.StartObject();
  key("aid");
  str("rtn_data");
  key("data");
  w.StartArray();
  w.StartObject();
  key("notify");
  w.StartObject();
  key("N" + std::to_string(notify_counter_++));
  w.StartObject();
  key("type");
  str(type ? type : "");
  key("level");
  str(level ? level : "");
  key("broker_id");
  str(cstr(broker_id_));
  key("account_id");
  str(cstr(user_name_));
  key("session_id");
  w.Int64(session_id_);
  key("error_code");
  w.Int(code);
  key("code");
  w.Int(ReservedErrorCode(code));
  key("content");
  str(cstr(content));
  if (!record_key.empty() && !record_json.empty()) {
    key(record_key);
    w.RawValue(record_json.data(), record_json.size(), rapidjson::kObjectType);
  }
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.EndObject();
  Output(std::string(buffer.GetString(), buffer.GetSize()));
}

void FrontSession::SendBrokers() {
  rapidjson::Document doc;
  auto& a = doc.GetAllocator();
  rapidjson::Value brokers(rapidjson::kArrayType);
  if (auto root = services_.users->GetGroup(1L)) {
    std::set<std::string> seen;
    for (const auto& [id, group] : services_.users->GetDescendantGroups(root)) {
      if (!group || group->deleted || group->id == 1) continue;
      if (!seen.insert(group->group_name).second) continue;
      brokers.PushBack(rapidjson::Value(group->group_name.c_str(), a), a);
    }
  }
  doc.SetObject();
  doc.AddMember("aid", "rtn_brokers", a);
  doc.AddMember("brokers", brokers, a);
  Output(ToText(doc));
}

void FrontSession::SendNotifyToClient(const std::string& type, const std::string& body) {
  if (!is_login_ || !services_.hub || !services_.hub->push_agent) return;
  auto login = services_.trade_core->GetLoginContext(user_name_);
  if (!login || login->device_brand.empty() || login->device_id.empty()) return;
  AppNotify notify;
  notify.device_brand = login->device_brand;
  notify.device_id = login->device_id;
  notify.channel_id = login->channel_id;
  notify.account_id = login->user_key.empty() ? login->user_name : login->user_key;
  notify.body = body;
  notify.type = type;
  services_.hub->push_agent->PostNotify(notify);
}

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

// ---- order requests ---------------------------------------------------------------------

bool FrontSession::AllowRequest(int32_t code, int interface_type) {
  if (g_config.system_mode != "kdp") return true;
  if (services_.trade_core->AllowRequest(user_name_, session_id_, static_cast<InterfaceType>(interface_type))) {
    return true;
  }
  OutputNotify(code, kTooFrequent, "INFO", "MESSAGE");
  CloseSession();
  return false;
}

bool FrontSession::AdmitOrderRequest(int32_t code, int interface_type, const std::string& user_id,
                                     const char* user_id_text) {
  if (!is_login_) {
    OutputNotify(code, kNotLogin, "INFO", "MESSAGE");
    return false;
  }
  if (!AllowRequest(code, interface_type)) return false;
  if (user_id != user_name_) {
    OutputNotify(code, user_id_text, "INFO", "WARNING");
    return false;
  }
  return true;
}

std::string FrontSession::NextOrderId() {
  const int64_t n = services_.hub ? ++services_.hub->order_serial : ++order_id_counter_;
  return "KDP." + std::to_string(static_cast<uint64_t>(session_id_)) + "." + std::to_string(n);
}

void FrontSession::OnReqInsertOrder(hwlib::future::InsertOrder& order) {
  if (!AdmitOrderRequest(INSERT_ORDER_FAILED, static_cast<int>(InterfaceType::InsertOrder), order.user_key,
                         "报单 user_id 错误，不能下单")) {
    return;
  }
  auto held = [this, &order] {
    auto node = services_.front_core->GetDb()->GetReader(0)->template GetNode<LmOrder>(
        hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id));
    return node && node->commit_content;
  };
  if (order.order_id.empty()) {
    // A generated id passes over ids an earlier run of the day left in the front core.
    do {
      order.order_id = NextOrderId();
    } while (held());
  } else if (held()) {
    OutputNotify(INSERT_ORDER_FAILED, "报单重复", "INFO", "MESSAGE");
    return;
  }
  if (order.hedge_flag == hwlib::future::OrderHedgeFlag::INVALID) {
    order.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  }
  services_.trade_core->ReqInsertOrder(order, this, false, nullptr);
}

void FrontSession::OnInsertExecOrder(hwlib::future::InsertExecOrder& exec) {
  if (!AdmitOrderRequest(INSERT_EXEC_ORDER_FAILED, static_cast<int>(InterfaceType::InsertExecOrder), exec.user_key,
                         "报单 user_id 错误，不能下单")) {
    return;
  }
  if (exec.exec_order_id.empty()) exec.exec_order_id = NextOrderId();
  if (exec.hedge_flag == hwlib::future::OrderHedgeFlag::INVALID) {
    exec.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  }
  services_.trade_core->ReqInsertExecOrder(exec, this, false, nullptr);
}

void FrontSession::OnReqCancelOrder(const hwlib::future::CancelOrder& cancel) {
  if (!AdmitOrderRequest(CANCEL_ORDER_FAILED, static_cast<int>(InterfaceType::CancelOrder), cancel.user_key,
                         "撤单 user_id 错误，不能撤单")) {
    return;
  }
  services_.trade_core->ReqCancelOrder(cancel, this, nullptr);
}

void FrontSession::OnCancelExecOrder(const hwlib::future::CancelExecOrder& cancel) {
  if (!AdmitOrderRequest(CANCEL_EXEC_ORDER_FAILED, static_cast<int>(InterfaceType::CancelExecOrder),
                         cancel.user_key, "撤单 user_id 错误，不能撤单")) {
    return;
  }
  services_.trade_core->ReqCancelExecOrder(cancel, this, nullptr);
}

void FrontSession::ProcessPreInsertOrder(hwlib::future::kdp::PreInsertOrder& pre) {
  if (user_name_.empty()) {
    OutputNotify(PRE_INSERT_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (pre.order_id.empty()) {
    logger_.With("fun", "ProcessPreInsertOrder").Info("pre_insert_order order_id is empty");
    OutputNotify(PRE_INSERT_FAILED, "预下单, 已被服务器拒绝,原因:预下单指令中的单号为空", "WARNING", "MESSAGE");
    return;
  }
  if (pre.user_id != user_name_) {
    logger_.With("fun", "ProcessPreInsertOrder").With("order_id", pre.order_id)
        .Info("pre_insert_order user_id is wrong");
    OutputNotify(PRE_INSERT_FAILED, "预下单, 已被服务器拒绝, 原因: 预下单指令中的用户名错误", "WARNING", "MESSAGE");
    return;
  }
  if (!pre.instrument_id.empty()) {
    pre.insert_date_time = hwlib::NowAsEpochNano();
    if (!AddPendingPreInsert(pre)) {
      OutputNotify(PRE_INSERT_FAILED, "预下单, 已被服务器拒绝, 原因: 预下单请求过多", "WARNING", "MESSAGE");
      return;
    }
    if (services_.hub && !ticking_) {
      ticking_ = true;
      services_.hub->ticking.push_back(weak_from_this());
    }
    logger_.With("fun", "ProcessPreInsertOrder").With("order id", pre.order_id)
        .With("instrument id", pre.instrument_id).Info("add pre insert order");
  } else {
    DropPendingPreInsert(pre.order_id);
    MarkChanged();
    logger_.With("fun", "ProcessPreInsertOrder").With("order id", pre.order_id)
        .With("instrument id", pre.instrument_id).Info("delete pre insert order");
  }
}

namespace {

// What a pre-insert query asks: every field but its order id and time, so that the same
// question under several ids is asked once.
std::string PreInsertQuestion(const hwlib::future::kdp::PreInsertOrder& pre) {
  std::string key;
  for (const std::string* text : {&pre.user_id, &pre.exchange_id, &pre.instrument_id}) {
    key += std::to_string(text->size()) + ":" + *text;
  }
  const int64_t codes[] = {static_cast<int64_t>(pre.direction),       static_cast<int64_t>(pre.offset),
                           pre.volume,
                           static_cast<int64_t>(pre.price_type),      std::bit_cast<int64_t>(pre.limit_price),
                           static_cast<int64_t>(pre.time_condition),  static_cast<int64_t>(pre.volume_condition),
                           std::bit_cast<int64_t>(pre.pre_margin),    pre.max_order_volume};
  for (int64_t code : codes) key += "|" + std::to_string(code);
  return key;
}

}  // namespace

bool FrontSession::AddPendingPreInsert(const hwlib::future::kdp::PreInsertOrder& pre) {
  // An id asked again leaves its earlier question.
  DropPendingPreInsert(pre.order_id);
  const std::string question = PreInsertQuestion(pre);
  auto it = pending_pre_insert_.find(question);
  if (pending_pre_insert_ids_ >= kMaxPendingPreInsertIds ||
      (it == pending_pre_insert_.end() && pending_pre_insert_.size() >= kMaxPendingPreInsert)) {
    return false;
  }
  auto& asked = pending_pre_insert_[question];
  asked.push_back(pre);
  ++pending_pre_insert_ids_;
  return true;
}

void FrontSession::DropPendingPreInsert(const std::string& order_id) {
  for (auto it = pending_pre_insert_.begin(); it != pending_pre_insert_.end(); ++it) {
    auto& asked = it->second;
    auto found = std::find_if(asked.begin(), asked.end(), [&](const auto& p) { return p.order_id == order_id; });
    if (found == asked.end()) continue;
    asked.erase(found);
    --pending_pre_insert_ids_;
    if (asked.empty()) pending_pre_insert_.erase(it);
    return;
  }
}

void FrontSession::SendMaxOrderVolumeReqs() {
  ticking_ = false;
  if (pending_pre_insert_.empty()) return;
  // Answers may come during the calls; they go to the tree, not to this map.
  auto pending = std::move(pending_pre_insert_);
  pending_pre_insert_.clear();
  pending_pre_insert_ids_ = 0;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  for (auto& [question, asked] : pending) {
    // Asked with the latest of its ids; the answer goes to every one of them.
    const hwlib::future::kdp::PreInsertOrder query = asked.back();
    services_.trade_core->ReqPreInsertOrder(
        query, [weak, asked = std::move(asked)](const hwlib::future::kdp::PreInsertOrder& answer) {
          auto self = weak.lock();
          if (!self) return;
          for (const auto& one : asked) {
            hwlib::future::kdp::PreInsertOrder reply = answer;
            reply.order_id = one.order_id;
            reply.insert_date_time = one.insert_date_time;
            self->tree_->pre_insert_orders[reply.order_id] = std::move(reply);
          }
          self->MarkChanged();
        });
  }
}

// ---- account requests -------------------------------------------------------------------

void FrontSession::OnReqQryAccount() {
  if (!is_login_) {
    OutputNotify(QUERY_ACCOUNT_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_ACCOUNT_FAILED, static_cast<int>(InterfaceType::QueryAccountInfo))) return;
  tree_->user_id = user_name_;
  tree_->trading_day = std::to_string(services_.front_core->GetTradingDay());
  tree_->trade_more_data = false;
  for (auto& node : UserNodes<LmAccount>(*services_.front_core, user_name_)) {
    if (node->content) tree_->accounts[std::string(node->content->currency)] = node;
  }
  MarkChanged();
  SendHeartBeat();
  if (peek_) SendTraderDataImd();
}

void FrontSession::OnReqQryAccountRegister() {
  if (!is_login_) {
    OutputNotify(QUERY_BANK_FAILED, "", "WARNING", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_BANK_FAILED, static_cast<int>(InterfaceType::QueryAccountRegister))) return;
  if (IsSimAccount()) {
    for (auto& node : UserNodes<LmBank>(*services_.front_core, user_name_)) {
      if (node->content) tree_->banks[node->content->id] = node;
    }
    MarkChanged();
    SendHeartBeat();
    if (peek_) SendTraderDataImd();
    return;
  }
  auto account = BackendAccountNamed(user_name_);
  if (!account) {
    OutputNotify(QUERY_BANK_FAILED, "账户不存在", "INFO", "MESSAGE");
    return;
  }
  QueryBankInfoCallback(std::to_string(account->id), nullptr);
}

void FrontSession::QueryBankInfoCallback(const std::string& key, std::function<void()> done) {
  auto api = TradingClient();
  if (!api) {
    OutputNotify(QUERY_BANK_FAILED, "查询银期签约关系失败", "WARNING", "MESSAGE");
    return;
  }
  std::weak_ptr<FrontSession> weak = weak_from_this();
  auto first = std::make_shared<hwlib::future::QueryAccountregister>(key);
  api->AsyncRequest<hwlib::future::QueryAccountregister>(
      first, [weak, key, api, done = std::move(done)](std::shared_ptr<hwlib::future::QueryAccountregister> cmd) {
        auto self = weak.lock();
        if (!self) return;
        if (cmd->result_code != 0) {
          self->OutputNotify(QUERY_BANK_FAILED, "查询银期签约关系失败", "WARNING", "MESSAGE");
          return;
        }
        auto second = std::make_shared<hwlib::future::QueryContractBank>(key);
        api->AsyncRequest<hwlib::future::QueryContractBank>(
            second, [weak, done](std::shared_ptr<hwlib::future::QueryContractBank> bank) {
              auto self = weak.lock();
              if (!self) return;
              if (bank->result_code != 0) {
                self->OutputNotify(QUERY_BANK_FAILED, "查询签约银行失败", "WARNING", "MESSAGE");
              } else if (done) {
                done();
              }
            });
      });
}

void FrontSession::OnClientReqTransfer(const hwlib::future::TransferMoney& transfer) {
  if (!is_login_) {
    OutputNotify(TRANSFER_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (services_.front_core->GetStatus() != CoreStatus::TRADING) {
    OutputNotify(TRANSFER_FAILED, "当前状态不能出入金", "WARNING", "MESSAGE");
    return;
  }
  if (!AllowRequest(TRANSFER_FAILED, static_cast<int>(InterfaceType::TransferMoney))) return;
  if (!services_.users->GetTrader(user_name_)) {
    OutputNotify(TRANSFER_FAILED, "用户不存在", "WARNING", "MESSAGE");
    return;
  }
  if (transfer.amount == 0) {
    OutputNotify(TRANSFER_FAILED, "金额不能为0", "WARNING", "MESSAGE");
    return;
  }
  // A missing or non-numeric amount reads as NaN: no amount of money at all.
  if (!std::isfinite(transfer.amount)) {
    OutputNotify(TRANSFER_FAILED, "金额无效", "WARNING", "MESSAGE");
    return;
  }
  hwlib::future::TransferMoney money = transfer;
  money.user_key = user_name_;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  services_.trade_core->TransferMoney(money, this, [weak](bool ok) {
    auto self = weak.lock();
    if (!self) return;
    if (ok) {
      self->OutputNotify(TRANSFER_SUCCESS, "银期转账成功", "INFO", "MESSAGE");
    } else {
      self->OutputNotify(TRANSFER_FAILED, "转账失败", "WARNING", "MESSAGE");
    }
  });
}

void FrontSession::OnReqQryTransferSerial(hwlib::future::QueryTransferLog& query) {
  if (!is_login_) {
    OutputNotify(QUERY_TRANSFER_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_TRANSFER_FAILED, static_cast<int>(InterfaceType::QueryTransferLog))) return;
  query.user_key = user_name_;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  services_.trade_core->ReqQryTransferSerial(query, this, [weak](TradeCore::TransferLogs& logs) {
    auto self = weak.lock();
    if (!self) return;
    for (auto& node : logs) {
      if (!node || !node->content) continue;
      self->tree_->transfers[node->content->GetKey()] = node;
      self->MarkChanged();
    }
  });
}

void FrontSession::OnReqConfirmSettlement(const hwlib::future::ConfirmSettlementInfo&) {
  if (!is_login_) {
    OutputNotify(CONFIRM_SETTLEMENT, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(CONFIRM_SETTLEMENT, static_cast<int>(InterfaceType::ConfirmSettlementInfo))) return;
  std::string reason;
  std::string key = GetUserKey(&reason);
  if (key.empty()) {
    OutputNotify(CONFIRM_SETTLEMENT, reason, "INFO", "MESSAGE");
    return;
  }
  auto api = TradingClient();
  if (!api) {
    OutputNotify(CONFIRM_SETTLEMENT, "结算单确认发送失败", "WARNING", "MESSAGE");
    return;
  }
  std::weak_ptr<FrontSession> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::ConfirmSettlementInfo>(
      std::make_shared<hwlib::future::ConfirmSettlementInfo>(key),
      [weak](std::shared_ptr<hwlib::future::ConfirmSettlementInfo> cmd) {
        auto self = weak.lock();
        if (!self || !cmd->IsFinished()) return;
        // Told by its result: a refused confirmation is not reported as sent.
        if (cmd->result_code == 0) {
          self->OutputNotify(CONFIRM_SETTLEMENT, "结算单确认发送成功", "INFO", "MESSAGE");
        } else {
          self->OutputNotify(CONFIRM_SETTLEMENT, "结算单确认发送失败", "WARNING", "MESSAGE");
        }
      });
}

void FrontSession::OnQuerySettlement(const hwlib::future::QuerySettlementInfo& request) {
  if (!is_login_) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_SETTLEMENT_FAILED, static_cast<int>(InterfaceType::QuerySettlementInfo))) return;
  auto trader = services_.users->GetTrader(user_name_);
  if (!trader) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "账户不存在", "INFO", "MESSAGE");
    return;
  }
  if (trader->trader_type == TraderType::FRONT) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "前端账户暂不支持查询结算单", "INFO", "MESSAGE");
    return;
  }
  auto account = BackendAccountNamed(user_name_);
  if (!account) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "后端账户不存在", "INFO", "MESSAGE");
    return;
  }
  auto api = TradingClient();
  if (!api) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "未查询到结算单信息", "INFO", "MESSAGE");
    return;
  }
  auto cmd = std::make_shared<hwlib::future::QuerySettlementInfo>(std::to_string(account->id));
  cmd->trading_day = request.trading_day;
  const std::string day_text = request.trading_day;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::QuerySettlementInfo>(
      cmd, [weak, day_text](std::shared_ptr<hwlib::future::QuerySettlementInfo> done) {
        auto self = weak.lock();
        if (!self || !done->IsFinished()) return;
        if (done->result_code != 0 || done->result_msg.empty()) {
          self->OutputNotify(QUERY_SETTLEMENT_FAILED, "未查询到结算单信息", "INFO", "MESSAGE");
          return;
        }
        int day = 0;
        std::from_chars(day_text.data(), day_text.data() + day_text.size(), day);
        self->SendHisSettlementInfo(day, done->result_msg);
      });
}

void FrontSession::SendHisSettlementInfo(int trading_day, const std::string& statement) {
  rapidjson::Document doc;
  auto& a = doc.GetAllocator();
  doc.SetObject();
  doc.AddMember("aid", "qry_settlement_info", a);
  doc.AddMember("trading_day", trading_day, a);
  doc.AddMember("user_name", rapidjson::Value(user_name_.c_str(), a), a);
  doc.AddMember("settlement_info",
                rapidjson::Value(statement.data(), static_cast<rapidjson::SizeType>(statement.size()), a), a);
  Output(ToText(doc));
}

// ---- password, memo and condition orders -------------------------------------------------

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

void FrontSession::OnChangeTradingAccountPassword(const hwlib::future::ChangePassword& request) {
  std::string reason;
  std::string key = GetUserKey(&reason);
  if (key.empty()) {
    OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, reason, "INFO", "MESSAGE");
    return;
  }
  if (!services_.trade_core->AllowRequest(user_name_, session_id_, InterfaceType::ChangePassword)) {
    OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, kTooFrequent, "INFO", "MESSAGE");
    return;
  }
  auto api = TradingClient();
  if (!api) {
    OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, "修改资金密码发送失败", "INFO", "MESSAGE");
    return;
  }
  auto cmd = std::make_shared<hwlib::future::ChangePassword>(key);
  cmd->password_type = hwlib::future::PasswordType::TRANSFER;
  cmd->old_password = request.old_password;
  cmd->new_password = request.new_password;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::ChangePassword>(cmd, [weak](std::shared_ptr<hwlib::future::ChangePassword> done) {
    auto self = weak.lock();
    if (!self) return;
    if (done->result_code != 0) {
      self->OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, "修改资金密码发送失败", "INFO", "MESSAGE");
    } else {
      self->OutputNotify(CHANGE_ACCOUNT_PASSWORD_SENT, "修改资金密码发送成功", "INFO", "MESSAGE");
    }
  });
}

void FrontSession::OnReqSetMemo(const hwlib::future::ReqSetMemo& memo) {
  if (!is_login_) {
    OutputNotify(SET_MEMO_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(SET_MEMO_FAILED, static_cast<int>(InterfaceType::ReqSetMemo))) return;
  if (memo.user_key != user_name_) {
    OutputNotify(SET_MEMO_FAILED, "设置备注 user_id 错误，不能设置备注", "INFO", "WARNING");
    return;
  }
  hwlib::future::MemoBase base;
  base.user_info = memo.user_memo;
  services_.front_core->SetOrderMemo(memo.user_key, memo.order_id, base);
}

void FrontSession::ForwardConditionOrder(CondOp op, const std::string& text) {
  struct Entry {
    int32_t code;
    InterfaceType kind;
  };
  static const std::map<CondOp, Entry> kEntries = {
      {CondOp::kInsert, {CONDITION_ORDER_FAILED, InterfaceType::InsertConditionOrder}},
      {CondOp::kCancel, {CONDITION_ORDER_CANCEL, InterfaceType::CancelConditionOrder}},
      {CondOp::kPause, {CONDITION_ORDER_PAUSE_FAILED, InterfaceType::PauseConditionOrder}},
      {CondOp::kResume, {CONDITION_ORDER_RESUME_FAILED, InterfaceType::ResumeConditionOrder}},
      {CondOp::kHistory, {CONDITION_ORDER_HISTORY_FAILED, InterfaceType::QryHisConditionOrder}},
      {CondOp::kStatus, {CONDITION_ORDER_STATUS_FAILED, InterfaceType::ChangeCOSStatus}},
  };
  const Entry& entry = kEntries.at(op);
  // Without a service there is nobody to answer: the same as switched off.
  if (!g_config.enable_condition_order || !services_.condition_orders) {
    OutputNotify(entry.code, kConditionOff, "INFO", "MESSAGE");
    return;
  }
  if (!is_login_) {
    OutputNotify(entry.code, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(entry.code, static_cast<int>(entry.kind))) return;
  auto& service = *services_.condition_orders;
  std::weak_ptr<FrontSessionBase> self = std::static_pointer_cast<FrontSessionBase>(shared_from_this());
  switch (op) {
    case CondOp::kInsert: service.InsertConditionOrder(user_name_, text, self); break;
    case CondOp::kCancel: service.CancelConditionOrder(user_name_, text, self); break;
    case CondOp::kPause: service.PauseConditionOrder(user_name_, text, self); break;
    case CondOp::kResume: service.ResumeConditionOrder(user_name_, text, self); break;
    case CondOp::kHistory: service.QryHisConditionOrder(user_name_, session_id_, text); break;
    case CondOp::kStatus: service.ChangeCOSStatus(user_name_, text, self); break;
  }
}

void FrontSession::OnInsertConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kInsert, text); }
void FrontSession::OnCancelConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kCancel, text); }
void FrontSession::OnPauseConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kPause, text); }
void FrontSession::OnResumeConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kResume, text); }
void FrontSession::OnQryHisConditionOrder(const std::string& text) { ForwardConditionOrder(CondOp::kHistory, text); }
void FrontSession::OnChangeCOSStatus(const std::string& text) { ForwardConditionOrder(CondOp::kStatus, text); }

}  // namespace lm
