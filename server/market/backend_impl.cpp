/*
 * Loads the stored broker accounts, logs the live ones in through the trading client and retries
 * failed logins on a timer. Create builds the object and runs Start, which fills accounts_ and
 * servers_, sends the first logins and arms the timer. An attempt goes from MakeAccountOnline
 * through FillLogin to OnLoginDone, which may put the account in relogin_ for the next ReLogin.
 * The login view reports status changes too, and both paths end in SetStatus, which calls the
 * listeners. Account changes are written to the database before memory. The maps and sets have no
 * lock, so calls and callbacks must share io's thread.
 */
#include "market/backend_impl.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "base/base64.h"
#include "db_tables/table_load.h"
#include "db_tables/user_tables.h"
#include "foundation/aes.h"
#include "foundation/config.h"
#include "foundation/crc.h"
#include "foundation/trading_calendar.h"
#include "identity/torvane_id.h"
#include "market/broker_config.h"
#include "foundation/soft_assert.h"
#include "model/model_future_command.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

// Ticks added to each BackendClock reading: after Advance by 60 s, a deadline set 60 s ahead is
// already reached. It is atomic, so now() and Advance may run on different threads.
std::atomic<int64_t> g_clock_offset{0};

constexpr char kSimulatedBroker[] = "Torvane模拟";

// This text ties an account to its endpoint: the names "A", "B" and "C" give "ABC", and an
// account's server_name must equal it exactly. Renaming a broker, seat or endpoint in the list
// leaves accounts stored under the old name without a server.
std::string ServerName(const Broker& broker, const BrokerSeat& seat, const SeatEndpoint& endpoint) {
  return broker.name + seat.name + endpoint.name;
}

// The id is computed from the name and not stored, so it stays the same across restarts as long as
// the three names do.
long ServerId(const std::string& server_name) {
  return static_cast<long>(CalcCRC16(server_name.data(), static_cast<uint8_t>(server_name.size())));
}

// Codes of login replies that another attempt cannot change.
bool IsFinalLoginCode(int code) {
  // Code 3, for example, is in the list and gets no retry, while code 5 is not and does. A code
  // unknown here is therefore retried.
  for (int final_code : {-1, 3, 4, 11, 12, 13, 48, 49, 63, 64, 75}) {
    if (code == final_code) return true;
  }
  return false;
}

// Server and user name together identify an account; the same user name on two servers makes two
// accounts.
bool SameLogin(const BackendAccount& a, const BackendAccount& b) {
  return a.server_name == b.server_name && a.user_name == b.user_name;
}

}  // namespace

BackendClock::time_point BackendClock::now() {
  return time_point(std::chrono::steady_clock::now().time_since_epoch() + duration(g_clock_offset.load()));
}

void BackendClock::Advance(duration d) { g_clock_offset += d.count(); }

// The type is complete only in this file, which is enough for the header's unique_ptr because the
// constructor and destructor are defined here too.
struct BackendImpl::ReloginTimer : boost::asio::basic_waitable_timer<BackendClock> {
  using basic_waitable_timer::basic_waitable_timer;
};

BackendImpl::BackendImpl(boost::asio::io_context& io, std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
                         std::shared_ptr<hwlib::JrApi> api, BackendOptions options)
    : io_(io),
      db_(std::move(db)),
      logger_(logger.With("c2", "backend").Clone()),
      api_(std::move(api)),
      options_(std::move(options)),
      timer_(std::make_unique<ReloginTimer>(io)) {}

// A wait still pending ends with an error code, on which its handler returns. The handler holds
// only a weak reference, so it does not reach the destroyed object.
BackendImpl::~BackendImpl() { timer_->cancel(); }

bool BackendImpl::Start(std::string* err) {
  LM_SOFT_ASSERT_TEXT(logger_, api_ != nullptr, "m_api != nullptr");
  std::vector<BackendAccount> rows;
  TableLoad load;
  if (!load.Read(*db_, "后端账户", &rows)) return load.Loaded(err);
  for (auto& row : rows) {
    row.status = static_cast<int>(BackendAccountStatus::BEFORE_LOGIN);
    row.status_msg.clear();
    // The right side is evaluated first, but the id is a plain number and keeps its value after
    // the move.
    accounts_[row.id] = std::make_shared<BackendAccount>(std::move(row));
  }
  for (const auto& broker : Brokers()) {
    for (const auto& seat : broker.seats) {
      for (const auto& endpoint : seat.endpoints) {
        auto server = std::make_shared<BackendServer>();
        server->id = ServerId(ServerName(broker, seat, endpoint));
        server->broker = broker.name;
        server->seat = seat.name;
        server->channel = endpoint.name;
        server->pinyin_index = broker.pinyin_index;
        servers_.push_back(std::move(server));
      }
    }
  }
  // Deleted accounts get no login but stay in the map, so that AddBackendAccount can find and
  // revive them.
  for (const auto& [id, account] : accounts_) {
    if (!account->deleted) MakeAccountOnline(account);
  }
  if (api_) {
    login_view_ = api_->GetNodeDb()->GetReader(0)->CreateView<hwlib::future::LoginContent>(
        hwlib::ReuseViewKey::kLogin, true, nullptr);
    // This object owns login_view_, so a strong reference in the view's callback could keep both
    // alive for good.
    std::weak_ptr<BackendImpl> weak = weak_from_this();
    login_view_->AfterCommit(std::to_string(reinterpret_cast<uintptr_t>(this)), [weak](const auto& node, bool) {
      auto self = weak.lock();
      if (!self || !node->content) return;
      // MakeAccountOnline sends the decimal account id as the user key, so the node key "7" leads
      // back to account 7. Keys that match no account are ignored.
      auto it = self->accounts_.find(std::atol(node->key.c_str()));
      if (it == self->accounts_.end()) return;
      if (node->content->session_status == hwlib::future::SessionStatus::LOGINED) {
        self->SetStatus(it->second, BackendAccountStatus::LOGINED, "登录成功");
      } else {
        const std::string& text = node->content->status_msg;
        self->SetStatus(it->second, BackendAccountStatus::DISCONNECTED, text.empty() ? "连接断开" : text);
      }
    });
  }
  ArmRelogin();
  return true;
}

void BackendImpl::ArmRelogin() {
  const auto& calendar = TradingCalendar::Instance();
  // The interval is chosen at each arming from the current date, so a wait begun on a non-trading
  // day still lasts its full 600 s when a trading day starts meanwhile.
  timer_->expires_after(calendar.IsTradingDay(calendar.GetCurrentDate()) ? kReloginTradingDay : kReloginOtherDay);
  std::weak_ptr<BackendImpl> weak = weak_from_this();
  timer_->async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->ReLogin();
  });
}

void BackendImpl::ReLogin() {
  // MakeAccountOnline erases from relogin_ and a failed login inserts into it, so the loop walks a
  // copy. Each account leaves the set before its attempt, deleted ones included, and returns only
  // if the new result asks for a retry.
  auto waiting = relogin_;
  for (const auto& account : waiting) {
    relogin_.erase(account);
    if (!account->deleted) MakeAccountOnline(account);
  }
  // The timer fires once per arming, so the cycle goes on only through this call, even when no
  // account was waiting.
  ArmRelogin();
}

// Lets a bool method refuse in one statement; methods that return a pointer use it for the text
// and return null themselves. A null err is accepted.
bool BackendImpl::Fail(std::string* err, const std::string& text) const {
  if (err != nullptr) *err = text;
  return false;
}

std::shared_ptr<BackendServer> BackendImpl::GetBackendServer(long id) {
  LM_SOFT_ASSERT_TEXT(logger_, id >= 1, "id >= 1");
  for (const auto& server : servers_) {
    if (server->id == id) return server;
  }
  return nullptr;
}

std::shared_ptr<BackendAccount> BackendImpl::GetBackendAccount(long id) {
  LM_SOFT_ASSERT_TEXT(logger_, id >= 1, "id >= 1");
  auto it = accounts_.find(id);
  // A deleted account looks like an unknown one to callers, which is how UpdateBackendAccount and
  // DeleteBackendAccount come to reject it.
  return it == accounts_.end() || it->second->deleted ? nullptr : it->second;
}

std::shared_ptr<BackendAccount> BackendImpl::GetBackendAccount(const std::string& user_name) {
  LM_SOFT_ASSERT_TEXT(logger_, !user_name.empty(), "!user_name.empty()");
  for (const auto& [id, account] : accounts_) {
    if (!account->deleted && account->user_name == user_name) return account;
  }
  return nullptr;
}

bool IsSimulatedBrokerSeat(const std::string& seat_name) {
  return seat_name == kSimulatedBroker || seat_name == "ltsim";
}

bool IsSimulatedBrokerAccount(Backend& backend, const BackendAccount& account) {
  const SeatEndpoint* endpoint = backend.GetBrokerSeatEndpoint(account.server_name);
  return endpoint && endpoint->seat && IsSimulatedBrokerSeat(endpoint->seat->name);
}

const SeatEndpoint* BackendImpl::GetBrokerSeatEndpoint(const std::string& server_name) {
  for (const auto& broker : Brokers()) {
    for (const auto& seat : broker.seats) {
      for (const auto& endpoint : seat.endpoints) {
        // The pointer leads into the broker list that options_ holds, so callers should not keep
        // it beyond the backend's lifetime.
        if (ServerName(broker, seat, endpoint) == server_name) return &endpoint;
      }
    }
  }
  return nullptr;
}

const std::vector<Broker>& BackendImpl::Brokers() const {
  static const std::vector<Broker> kNone;
  return options_.brokers ? options_.brokers->GetBrokerList() : kNone;
}

std::string BackendImpl::EncrytPassword(const std::string& plain) const {
  // The same bytes serve as key and IV, so DecryptPassword must take them in the same way.
  // Changing this part of secret_key makes the passwords already stored unreadable.
  const std::string key = options_.secret_key.substr(0, 16);
  std::string cipher;
  const int length = AesCbcEncrypt(&cipher, plain, key, key);
  // Callers test for the empty text and refuse the change, so a failed encryption does not reach
  // the database.
  if (length <= 0) return "";
  return hwlib::base64url_encode(cipher.data(), static_cast<uint64_t>(length));
}

std::string BackendImpl::DecryptPassword(const std::string& stored) const {
  const std::string key = options_.secret_key.substr(0, 16);
  std::string plain;
  if (AesCbcDecrypt(&plain, hwlib::base64url_decode(stored), key, key) < 0) return "";
  return plain;
}

std::shared_ptr<BackendAccount> BackendImpl::AddBackendAccount(const BackendAccount& info, std::string* err) {
  LM_SOFT_ASSERT_TEXT(logger_, info.id == -1, "info.id == -1");
  // Deleted accounts stay in accounts_ and count as well: with 50 entries the call is refused even
  // if it would only revive one of them.
  if (accounts_.size() >= kMaxAccounts) {
    Fail(err, "无法添加主账户,当前主账户数量已经达到上限" + std::to_string(kMaxAccounts));
    return nullptr;
  }
  if (GetBrokerSeatEndpoint(info.server_name) == nullptr) {
    Fail(err, "所要添加的服务器不存在");
    return nullptr;
  }
  if (info.user_name.empty() || info.password.empty()) {
    Fail(err, "账户名和密码不能为空");
    return nullptr;
  }
  const std::string stored_password = EncrytPassword(info.password);
  if (!LM_SOFT_ASSERT_TEXT(logger_, !stored_password.empty(), "ciphertext_len")) {
    Fail(err, "主账户密码加密失败");
    return nullptr;
  }
  for (const auto& [id, account] : accounts_) {
    if (!SameLogin(*account, info)) continue;
    if (!account->deleted) {
      Fail(err, "所要添加的主帐户与原有主帐户重复");
      return nullptr;
    }
    // Revival: the row first, memory and login only once it is stored.
    BackendAccount revived = *account;
    // Only the flag and the password change. The account keeps its id and its other stored fields,
    // and the remaining values of info are not used.
    revived.deleted = false;
    revived.password = stored_password;
    std::string db_err;
    if (!db_->Update(revived, &db_err)) {
      Fail(err, db_err);
      return nullptr;
    }
    account->deleted = false;
    account->password = stored_password;
    MakeAccountOnline(account);
    return account;
  }
  auto account = std::make_shared<BackendAccount>(info);
  account->password = stored_password;
  account->status = static_cast<int>(BackendAccountStatus::BEFORE_LOGIN);
  account->status_msg.clear();
  std::string db_err;
  // Insert has to fill in the new id, which becomes the map key below; until then the account
  // carries -1.
  if (!db_->Insert(*account, &db_err)) {
    Fail(err, db_err);
    return nullptr;
  }
  LM_SOFT_ASSERT_TEXT(logger_, account->id != -1, "backend_account->id != -1");
  accounts_[account->id] = account;
  MakeAccountOnline(account);
  return account;
}

bool BackendImpl::UpdateBackendAccount(std::shared_ptr<BackendAccount> account, const BackendAccount& info,
                                       std::string* err, bool encrypt_password) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "backend_account != nullptr")) {
    return Fail(err, "后端账户不存在");
  }
  // Comparing the pointer and not just the id turns away a copy of an account, as well as a
  // deleted or unknown one.
  if (GetBackendAccount(account->id) != account) return Fail(err, "后端账户不存在");
  for (const auto& [id, other] : accounts_) {
    // Deleted accounts are compared too, so an edit cannot take over the server and user name by
    // which AddBackendAccount would revive one of them.
    if (other != account && SameLogin(*other, info)) return Fail(err, "编辑后的账户与其它账户重复");
  }
  // All of info is stored and later copied into the account, with its id, status and deleted flag.
  // The caller must therefore fill every field, the id with the account's own.
  BackendAccount updated = info;
  if (encrypt_password) {
    updated.password = EncrytPassword(info.password);
    if (!LM_SOFT_ASSERT_TEXT(logger_, !updated.password.empty(), "ciphertext_len")) {
      return Fail(err, "主账户密码加密失败");
    }
  }
  // The row first: memory keeps its values when the store fails.
  std::string db_err;
  if (!db_->Update(updated, &db_err)) return Fail(err, db_err);
  *account = updated;
  // The values were assigned into the existing object, so whoever holds the same pointer sees
  // them, and this login already uses the new server and password.
  MakeAccountOnline(account);
  return true;
}

bool BackendImpl::DeleteBackendAccount(std::shared_ptr<BackendAccount> account, std::string* err) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "ba != nullptr")) return Fail(err, "后端账户不存在");
  if (GetBackendAccount(account->id) != account) return Fail(err, "后端账户不存在");
  // The flag is set on a copy first, so a failed store leaves the account live. After a success
  // the object remains in accounts_, and ReLogin drops it if it was waiting for a retry.
  BackendAccount deleted = *account;
  deleted.deleted = true;
  std::string db_err;
  if (!db_->Update(deleted, &db_err)) return Fail(err, db_err);
  account->deleted = true;
  return true;
}

void BackendImpl::SetBackendAccountListener(const std::string& key, AccountListener fn) {
  listeners_[key] = std::move(fn);
}

void BackendImpl::DeleteBackendAccountListener(const std::string& key) { listeners_.erase(key); }

void BackendImpl::SetStatus(const std::shared_ptr<BackendAccount>& account, BackendAccountStatus status,
                            const std::string& msg) {
  account->status = static_cast<int>(status);
  account->status_msg = msg;
  // A listener may register or remove listeners while it runs, which would disturb a loop over
  // listeners_ itself. One removed during this round can still be called once from the copy.
  auto listeners = listeners_;
  for (const auto& [key, listener] : listeners) listener(account);
}

std::shared_ptr<hwlib::TorvaneId> BackendImpl::GetTorvaneIdAuth(const std::string& user, const std::string& password,
                                                                std::string* err) {
  auto client = hwlib::TorvaneId::Create(logger_, "torvane_pc", options_.identity_client_secret,
                                         options_.identity_url, options_.identity_users_file);
  if (!LM_SOFT_ASSERT_TEXT(logger_, client != nullptr, "auth")) return nullptr;
  // The outcome is not examined here: the client is returned either way, and FillLogin judges by
  // whether it yields an access token.
  client->Login(user, password, err, "");
  return client;
}

bool BackendImpl::FillLogin(const std::shared_ptr<BackendAccount>& account, const SeatEndpoint& endpoint,
                            const std::string& plain, hwlib::future::ReqLogin* login) {
  const BrokerSeat& seat = *endpoint.seat;
  if (seat.backend == "KDP") {
    login->backend = hwlib::future::BackEnd::KDP;
    if (seat.endpoints.empty() || seat.endpoints.front().trading_fronts.empty()) {
      SetStatus(account, BackendAccountStatus::DISCONNECTED, "服务器地址未配置");
      return false;
    }
    // KDP takes the first front of the seat's first endpoint, whichever endpoint the account
    // names; the CTP branch below uses the account's own endpoint.
    login->kdp_config.front_url = seat.endpoints.front().trading_fronts.front();
    const bool simulated = IsSimulatedBrokerSeat(seat.name);
    login->kdp_config.bid = simulated ? kSimulatedBroker : seat.name;
    std::string err;
    // On the simulated seat the account's own name and password obtain the token, and the
    // resulting UserId is sent as both user and password. On a real seat the operator's identity
    // obtains the token, while the account's name and password are sent for the login itself.
    auto auth = simulated ? GetTorvaneIdAuth(account->user_name, plain, &err)
                          : GetTorvaneIdAuth(options_.torvane_id, options_.torvane_password, &err);
    const std::string token = auth ? auth->AccessToken() : std::string();
    // A null auth also gives an empty token, so past this return auth can be dereferenced.
    if (token.empty()) {
      SetStatus(account, BackendAccountStatus::DISCONNECTED, err);
      return false;
    }
    login->kdp_config.access_token = token;
    login->user_id = simulated ? auth->UserId() : account->user_name;
    login->password = simulated ? auth->UserId() : plain;
  } else if (seat.backend == "LOCALSIM") {
    login->backend = hwlib::future::BackEnd::LOCAL_SIM;
    login->user_id = account->user_name;
  } else {
    // Every backend text other than the two above ends up here, not just one that names CTP.
    login->backend = hwlib::future::BackEnd::CTP;
    login->user_id = account->user_name;
    login->password = plain;
    login->broker.broker_name = endpoint.name;
    login->broker.broker_id = seat.ctp_broker_id;
    login->broker.app_id = seat.ctp_app_id;
    login->broker.auth_code = seat.ctp_auth_code;
    login->broker.product_info = "TORVANELM";
    login->broker.trading_fronts = endpoint.trading_fronts;
    login->broker.is_fens = false;
  }
  return true;
}

void BackendImpl::MakeAccountOnline(const std::shared_ptr<BackendAccount>& account) {
  // This attempt replaces a waiting one, so the timer does not send a second login for it;
  // OnLoginDone queues the account again if needed.
  relogin_.erase(account);
  const SeatEndpoint* endpoint = GetBrokerSeatEndpoint(account->server_name);
  if (endpoint == nullptr || endpoint->seat == nullptr || !api_) return;
  auto login = std::make_shared<hwlib::future::ReqLogin>(std::to_string(account->id));
  const std::string plain = DecryptPassword(account->password);
  LM_SOFT_ASSERT_TEXT(logger_, !plain.empty(), "!plain_password.empty()");
  // On false, FillLogin has already set the status with its reason and told the listeners, so no
  // request is sent and nothing more is reported.
  if (!FillLogin(account, *endpoint, plain, login.get())) return;
  std::weak_ptr<BackendImpl> weak = weak_from_this();
  // The account is held strongly and the backend weakly: the reply still finds its account, but a
  // pending request does not keep the backend alive.
  api_->AsyncRequest<hwlib::future::ReqLogin>(login, [weak, account](std::shared_ptr<hwlib::future::ReqLogin> done) {
    if (auto self = weak.lock()) self->OnLoginDone(account, done->result_code, done->result_msg);
  });
  logger_.With("fun", "MakeAccountOnline").With("user_key", login->user_key).With("user_id", login->user_id)
      .Info("backend login sent");
}

void BackendImpl::OnLoginDone(const std::shared_ptr<BackendAccount>& account, int code, const std::string& msg) {
  SetStatus(account, code == 0 ? BackendAccountStatus::LOGINED : BackendAccountStatus::DISCONNECTED, msg);
  logger_.With("fun", "OnLoginDone").With("user_key", std::to_string(account->id)).With("result_code", code)
      .With("result_msg", msg).Info("backend login result");
  if (code == 0) {
    // Null info makes the call look up the stored client login, as no client is at hand when a
    // login completes.
    SubmitTraderSystemInfo(account, nullptr);
  } else if (!IsFinalLoginCode(code)) {
    // The set holds an account once however often it fails. One deleted while its login was
    // pending can enter too, and ReLogin then drops it without an attempt.
    relogin_.insert(account);
  }
}

void BackendImpl::SubmitTraderSystemInfo(std::shared_ptr<BackendAccount> account,
                                         std::shared_ptr<UserSystemInfo> info) {
  if (!account || !api_) return;
  const SeatEndpoint* endpoint = GetBrokerSeatEndpoint(account->server_name);
  if (endpoint == nullptr || endpoint->seat == nullptr) return;
  if (!info) {
    std::string err;
    std::vector<TraderLoginRecords> rows;
    // A read that throws only skips the submission; the login status set earlier stays as it is.
    try {
      rows = db_->SelectSlice<TraderLoginRecords>(Where::Eq("backend_id", account->id), &err, -1, kSliceNoEnd,
                                                  "timestamp");
    } catch (const std::exception&) {
      return;
    }
    if (rows.empty()) return;
    // The query orders by timestamp, so the last row is the newest login.
    const TraderLoginRecords& row = rows.back();
    info = std::make_shared<UserSystemInfo>(UserSystemInfo{row.client_ip, row.client_port, row.client_app_id,
                                                           row.client_mac_address, row.client_system_info});
  }
  auto command = std::make_shared<hwlib::future::SubmitUserSystemInfo>(std::to_string(account->id));
  command->user_id = account->user_name;
  command->broker_id = endpoint->seat->ctp_broker_id;
  command->client_ip = info->client_ip;
  command->client_port = info->client_port;
  command->client_app_id = info->client_app_id;
  command->client_mac_address = info->client_mac_address;
  // UserSystemInfo carries base64 text, while the command takes the decoded bytes.
  std::string decoded;
  hwlib::Base64_Decode(info->client_system_info, decoded, true);
  command->client_system_info = decoded;
  // Each part is followed by a bar, the last one too: IP a, MAC b and app id c give "a|b|c|".
  command->login_remark = info->client_ip + "|" + info->client_mac_address + "|" + info->client_app_id + "|";
  api_->Send(command);
  logger_.With("fun", "SubmitTraderSystemInfo").With("user_id", command->user_id).With("broker_id", command->broker_id)
      .With("client_app_id", command->client_app_id).With("client_ip", command->client_ip)
      .With("client_port", command->client_port).With("client_mac_address", command->client_mac_address)
      .With("client_system_info", command->client_system_info).With("login_remark", command->login_remark)
      .Info("submit user system info");
}

std::shared_ptr<Backend> Backend::Create(boost::asio::io_context& io, std::shared_ptr<DBAccess> db,
                                         jotlog::Logger& logger, std::shared_ptr<hwlib::JrApi> api,
                                         BackendOptions options, std::string* err) {
  // Start calls weak_from_this, so a shared_ptr must own the object before it runs; that is why
  // this work is not in the constructor. If Start fails, the object is released here.
  auto backend = std::make_shared<BackendImpl>(io, std::move(db), logger, std::move(api), std::move(options));
  if (!backend->Start(err)) return nullptr;
  return backend;
}

}  // namespace lm
